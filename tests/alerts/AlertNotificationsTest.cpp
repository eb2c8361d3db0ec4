/*
 * Checks that AppState posts one desktop notification per price-alert crossing, in a fixed order,
 * with the expected title, body and hints. A private dbus-daemon hosts NotificationServer, which
 * owns the freedesktop notifications name through its own connection and records every call. A
 * scripted HTTP server feeds one bootstrap document per refresh. Each test seeds a fresh
 * preferences file and builds an AppState on it. The test drives refreshes one at a time. Then it
 * posts a sentinel through the same notification center and takes everything the server recorded
 * before it.
 */
#include "AlertFixtures.h"
#include "state/AppSettingsStore.h"
#include "state/AppState.h"
#include "Await.h"
#include "platform/NotificationCenter.h"
#include "PrivateSessionBus.h"
#include "TestHttpServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

const QString kNotificationsService = u"org.freedesktop.Notifications"_s;
const QString kNotificationsPath = u"/org/freedesktop/Notifications"_s;
// Used as the summary of the last notification drain posts, marking the end of what a test
// produced.
const QString kSentinel = u"sentinel"_s;

} // namespace

// The desktop's notification server as far as the application uses it: records every call.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One recorded Notify call, field for field in the order the D-Bus method passes its
    // arguments.
    struct Notification
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    QList<Notification> notifications;
    // Counts GetCapabilities calls, so tests can tell when the center first asks the server what
    // it supports.
    int capabilityQueries = 0;
    // Reset by init; the markup test appends "body-markup" to make the center escape bodies.
    QStringList capabilities{u"body"_s, u"sound"_s};

    // Everything received before the sentinel, once the sentinel has arrived.
    QList<Notification> beforeSentinel() const
    {
        QList<Notification> result;
        for (const auto &n : notifications) {
            if (n.summary == kSentinel)
                break;
            result.append(n);
        }
        return result;
    }
    bool sawSentinel() const
    {
        return std::any_of(notifications.cbegin(), notifications.cend(),
                           [](const Notification &n) { return n.summary == kSentinel; });
    }

public Q_SLOTS:
    // Returns the running count as the notification id, so ids start at 1 and are never 0.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int timeout)
    {
        notifications.append(
            {appName, replacesId, appIcon, summary, body, actions, hints, timeout});
        return uint(notifications.size());
    }
    QStringList GetCapabilities()
    {
        ++capabilityQueries;
        return capabilities;
    }
};

class AlertNotificationsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The test fails here if no private dbus-daemon address came back.
        const QString address = m_bus.start();
        QVERIFY2(!address.isEmpty(), "dbus-daemon did not start");
        // Before anything in this process opens the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        // A second, named connection lets the server appear on the bus as a peer separate from the
        // application's session-bus connection, which owns no notification name. cleanupTestCase
        // closes it by that name.
        m_serverBus.emplace(QDBusConnection::connectToBus(address, u"notification-server"_s));
        QVERIFY(m_serverBus->isConnected());
        QVERIFY(m_serverBus->registerObject(kNotificationsPath, &m_server,
                                            QDBusConnection::ExportAllSlots));
        QVERIFY(m_serverBus->registerService(kNotificationsService));

        QVERIFY(m_http.listen());
        // Set before any AppState exists, so every refresh goes to the scripted HTTP server.
        qputenv("VANTIX_API_BASE_URL", m_http.url().toString().toUtf8());
        QVERIFY(m_dir.isValid());
    }

    void cleanupTestCase() { QDBusConnection::disconnectFromBus(u"notification-server"_s); }

    // Server records and capabilities are reset, and a new center is made per test so nothing it
    // learned from the server carries over. Each test also gets its own numbered preferences file,
    // so starts with only the alerts it seeds.
    void init()
    {
        m_server.notifications.clear();
        m_server.capabilityQueries = 0;
        m_server.capabilities = {u"body"_s, u"sound"_s};
        m_center = createDesktopNotificationCenter();
        m_path = m_dir.filePath(u"prefs-%1.json"_s.arg(++m_counter));
    }

    // alerts are "id direction price" triples separated by semicolons, given ids ALERT-1, ALERT-2
    // and so on in order. Each step is one refresh. A crossing fires when the previous price was
    // on the far side of the target and the new one reaches it. For example, an above-100 alert
    // fires on 99→100, but 100→101 does not fire. A first refresh, an instrument missing from a
    // step, and a quote without a price all leave no previous price, so the next refresh cannot
    // fire. When several alerts fire at once, instruments follow quote order and alerts follow
    // list order within each.
    void postsOneNotificationPerCrossingInOrder_data()
    {
        QTest::addColumn<QString>("alerts");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected"); // "<alert id>|<title>|<body>"

        QTest::newRow("above: reaching the target fires")
            << u"a above 100"_s << QStringList{u"a=99"_s, u"a=100"_s}
            << QStringList{u"ALERT-1|A above $100.00|Name of a is now $100.00."_s};
        QTest::newRow("above: moving on from the target does not")
            << u"a above 100"_s << QStringList{u"a=100"_s, u"a=101"_s} << QStringList{};
        QTest::newRow("below: reaching the target fires")
            << u"a below 100"_s << QStringList{u"a=101"_s, u"a=100"_s}
            << QStringList{u"ALERT-1|A below $100.00|Name of a is now $100.00."_s};
        QTest::newRow("below: moving on from the target does not")
            << u"a below 100"_s << QStringList{u"a=100"_s, u"a=99"_s} << QStringList{};
        QTest::newRow("the first refresh fires nothing")
            << u"a above 100; a below 600"_s << QStringList{u"a=500"_s} << QStringList{};
        QTest::newRow("crossed together: quote order, then list order")
            << u"b below 5; a above 100; b below 3; a above 90"_s
            << QStringList{u"a=80 b=10"_s, u"a=120 b=1"_s}
            << QStringList{u"ALERT-2|A above $100.00|Name of a is now $120.00."_s,
                           u"ALERT-4|A above $90.00|Name of a is now $120.00."_s,
                           u"ALERT-1|B below $5.00|Name of b is now $1.00."_s,
                           u"ALERT-3|B below $3.00|Name of b is now $1.00."_s};
        QTest::newRow("staying beyond is quiet, crossing again fires again")
            << u"a above 100"_s
            << QStringList{u"a=99"_s, u"a=101"_s, u"a=102"_s, u"a=99"_s, u"a=100"_s}
            << QStringList{u"ALERT-1|A above $100.00|Name of a is now $101.00."_s,
                           u"ALERT-1|A above $100.00|Name of a is now $100.00."_s};
        QTest::newRow("selected again after a pause: skipped once")
            << u"a above 100"_s
            << QStringList{u"a=99 b=1"_s, u"b=1"_s, u"a=101 b=1"_s, u"a=99 b=1"_s, u"a=101 b=1"_s}
            << QStringList{u"ALERT-1|A above $100.00|Name of a is now $101.00."_s};
        QTest::newRow("a quote without a price is skipped once")
            << u"a above 100; b above 10"_s
            << QStringList{u"a=99 b=9"_s, u"a=- b=9"_s, u"a=101 b=11"_s}
            << QStringList{u"ALERT-2|B above $10.00|Name of b is now $11.00."_s};
        QTest::newRow("an unselected instrument never fires")
            << u"c above 100"_s << QStringList{u"a=1 c!=99"_s, u"a=1 c!=101"_s} << QStringList{};
        // 2400→2600.4 fires the 2500 alert, and the body shows "$2,600" because amounts of a
        // thousand or more drop their fractions. 2600.4→999.5 then fires the below alert.
        QTest::newRow("thousands without fraction digits, hundreds with two")
            << u"a above 2500; a below 999.5"_s
            << QStringList{u"a=2400"_s, u"a=2600.4"_s, u"a=999.5"_s}
            << QStringList{u"ALERT-1|A above $2,500|Name of a is now $2,600."_s,
                           u"ALERT-2|A below $999.50|Name of a is now $999.50."_s};
    }

    void postsOneNotificationPerCrossingInOrder()
    {
        QFETCH(QString, alerts);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);

        // Builds the alerts from the row's text; priceAlertDirection is dereferenced unchecked, so
        // the data must only use valid direction words.
        QList<PriceAlert> stored;
        for (const QString &text : alerts.split(u';', Qt::SkipEmptyParts)) {
            const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
            stored.append({u"ALERT-%1"_s.arg(stored.size() + 1), parts[0],
                           *priceAlertDirection(parts[1]), parts[2].toDouble()});
        }
        AppSettingsStore(m_path).setPriceAlerts(stored);
        alertfixtures::script(m_http, steps);

        AppState state(environment());
        // Confirms the AppState loaded exactly the seeded alerts from the file before any refresh
        // runs.
        QCOMPARE(state.priceAlerts(), stored);
        // The identifier ends in seconds since the epoch. Bracketing all refreshes with before and
        // after proves it was taken during this test's run.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        for (qsizetype i = 0; i < steps.size(); ++i)
            refreshOnce(state);
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        QList<NotificationServer::Notification> received;
        QVERIFY(drain(received));
        QStringList seen;
        for (const auto &n : received) {
            const QString identifier = n.hints.value(u"x-vantix-identifier"_s).toString();
            const auto match =
                QRegularExpression(u"^price-alert-(ALERT-\\d+)-(\\d+)$"_s).match(identifier);
            QVERIFY2(match.hasMatch(), qPrintable(identifier));
            QVERIFY(match.captured(2).toLongLong() >= before);
            QVERIFY(match.captured(2).toLongLong() <= after);
            seen.append(match.captured(1) + u'|' + n.summary + u'|' + n.body);

            // Every alert notification is new, not a replacement (replacesId 0), carries no
            // actions and asks for a sound.
            QCOMPARE(n.appName, u"VANTIX"_s);
            QCOMPARE(n.replacesId, 0u);
            QVERIFY(n.actions.isEmpty());
            QVERIFY(!n.hints.value(u"sound-name"_s).toString().isEmpty());
        }
        QCOMPARE(seen, expected);
        QCOMPARE(state.lastError(), std::nullopt);
    }

    // The alert is added after a refresh has already seen a at 99.5. The crossing on the next
    // refresh is judged against that earlier price.
    void aRefreshAcrossATargetPostsExactlyOneNotification()
    {
        alertfixtures::script(m_http, QStringList{u"a=99.5 b=7"_s, u"a=100.25 b=7"_s});
        AppState state(environment());
        refreshOnce(state);
        // Nothing is asked of the server at start or by a quiet refresh.
        QCOMPARE(m_server.capabilityQueries, 0);

        // "zzz" is not in the catalogue and is refused; "$100" is accepted as a price of 100.
        state.addPriceAlert(u"zzz"_s, PriceAlertDirection::above, u"100"_s);
        state.addPriceAlert(u"a"_s, PriceAlertDirection::above, u"$100"_s);
        QCOMPARE(state.priceAlerts().size(), 1);
        // The authorisation step follows the successful add, not the refused one.
        QTRY_COMPARE(m_server.capabilityQueries, 1);

        const qint64 before = QDateTime::currentSecsSinceEpoch();
        refreshOnce(state);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QList<NotificationServer::Notification> received;
        QVERIFY(drain(received));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].summary, u"A above $100.00"_s);
        QCOMPARE(received[0].body, u"Name of a is now $100.25."_s);
        const QString identifier = received[0].hints.value(u"x-vantix-identifier"_s).toString();
        // The id was generated by AppState, so it is read back from the state, not known ahead of
        // time.
        const QString prefix = u"price-alert-"_s + state.priceAlerts().first().id + u'-';
        QVERIFY2(identifier.startsWith(prefix), qPrintable(identifier));
        const qint64 seconds = identifier.mid(prefix.size()).toLongLong();
        QVERIFY(seconds >= before && seconds <= after);
    }

    // Each case pairs a server capability with the body text that server should receive.
    void escapesTheBodyOnlyForServersThatReadMarkup_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain text server") << false << u"S&P <500> is now $101.00."_s;
        QTest::newRow("markup server") << true << u"S&amp;P &lt;500&gt; is now $101.00."_s;
    }

    void escapesTheBodyOnlyForServersThatReadMarkup()
    {
        QFETCH(bool, markup);
        QFETCH(QString, body);
        if (markup)
            m_server.capabilities.append(u"body-markup"_s);
        // Only the first quote's name, instrument a, is replaced in both documents. The summary
        // uses the symbol and stays unescaped in both cases.
        QList<wire::BootstrapResponse> documents{alertfixtures::document(u"a=99"_s),
                                                 alertfixtures::document(u"a=101"_s)};
        for (auto &document : documents)
            document.quotes[0].instrument.name = u"S&P <500>"_s;
        alertfixtures::script(m_http, documents);
        AppSettingsStore(m_path).setPriceAlerts(
            {{u"X"_s, u"a"_s, PriceAlertDirection::above, 100}});

        AppState state(environment());
        refreshOnce(state);
        refreshOnce(state);
        QList<NotificationServer::Notification> received;
        QVERIFY(drain(received));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].summary, u"A above $100.00"_s);
        QCOMPARE(received[0].body, body);
    }

    // While no one owns the notifications name, the crossing on the second refresh and the
    // addition's capability step both go unheard, and neither sets an error. The third refresh
    // goes back below the target. Only the fourth refresh's crossing arrives, so the missed one is
    // not delivered later.
    void withoutANotificationServerNothingHappensAndLaterOnesArrive()
    {
        alertfixtures::script(m_http, QStringList{u"a=99"_s, u"a=101"_s, u"a=99"_s, u"a=101"_s});
        AppSettingsStore(m_path).setPriceAlerts(
            {{u"X"_s, u"a"_s, PriceAlertDirection::above, 100}});
        AppState state(environment());
        refreshOnce(state);

        QVERIFY(m_serverBus->unregisterService(kNotificationsService));
        refreshOnce(state); // crosses, nobody listens
        state.addPriceAlert(u"b"_s, PriceAlertDirection::below, u"1"_s);
        QCOMPARE(state.lastError(), std::nullopt);
        refreshOnce(state);

        QVERIFY(m_serverBus->registerService(kNotificationsService));
        refreshOnce(state); // crosses again, heard this time
        QList<NotificationServer::Notification> received;
        QVERIFY(drain(received));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].body, u"Name of a is now $101.00."_s);
        QCOMPARE(state.lastError(), std::nullopt);
    }

private:
    // Shares m_center with drain, so the sentinel follows the same queue as the state's alert
    // notifications.
    AppState::Environment environment() const
    {
        AppState::Environment environment;
        environment.preferencesPath = m_path;
        environment.notifications = m_center;
        return environment;
    }

    // Exactly one refreshFinished with a true first argument is required for every step, so a
    // failed refresh fails the test at that step.
    void refreshOnce(AppState &state)
    {
        QSignalSpy finished(&state, &AppState::refreshFinished);
        awaitTask(state.refresh());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
    }

    // Everything the center posted so far: a last notification through the same center
    // arrives after all earlier ones.
    bool drain(QList<NotificationServer::Notification> &received)
    {
        m_center->post(kSentinel, kSentinel, kSentinel);
        // Gives up after ten seconds; drain then returns false, which fails the caller's QVERIFY.
        if (!QTest::qWaitFor([this] { return m_server.sawSentinel(); }, 10000))
            return false;
        received = m_server.beforeSentinel();
        return true;
    }

    PrivateSessionBus m_bus;
    std::optional<QDBusConnection> m_serverBus;
    // Exported on m_serverBus in initTestCase, so its slots answer calls to the notifications
    // path.
    NotificationServer m_server;
    TestHttpServer m_http;
    std::shared_ptr<NotificationCenter> m_center;
    QTemporaryDir m_dir;
    QString m_path;
    // Incremented by init to give each test function a different preferences file name.
    int m_counter = 0;
};

QTEST_GUILESS_MAIN(AlertNotificationsTest)
#include "AlertNotificationsTest.moc"
