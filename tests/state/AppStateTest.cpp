/*
 * Tests AppState against a local TestHttpServer whose address reaches the state through
 * VANTIX_API_BASE_URL, with preferences kept in a fresh temporary folder per test. Each test
 * routes the bootstrap path and builds a state with makeState(). It then drives refresh, toggles,
 * headline choice or key saving, and checks the state, its signals, the requests the server
 * recorded and the preferences file. init clears recorded requests and routes bootstrap to a 500,
 * so a refresh a test does not set up fails.
 */
#include "state/AppState.h"
#include "platform/BootClock.h"
#include "Await.h"
#include "TestHttpServer.h"
#include "PayloadFixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// Path of every refresh request; tests route it and count requests by it.
const QByteArray kBootstrap = "/api/v1/app/bootstrap";

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class AppStateTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        // Set once for the run. States built afterwards read their base URL from it, as
        // choosesTheBaseAddress shows.
        qputenv("VANTIX_API_BASE_URL", m_server.url().toString().toUtf8());
    }

    void init()
    {
        // A new directory per test, so each state starts without a preferences file.
        m_dir = std::make_unique<QTemporaryDir>();
        m_server.clearRequests();
        // The default answer is a server error, so an unrouted refresh fails rather than
        // succeeding by accident.
        m_server.route(kBootstrap, {500, "{}"});
    }

    void startsFromDefaultsAndWritesNothing()
    {
        auto state = makeState();
        QVERIFY(state->selectedInstrumentIDs().isEmpty());
        QCOMPARE(state->headlineInstrumentID(), QString());
        // 3600 seconds is the default interval.
        QCOMPARE(state->refreshIntervalSeconds(), 3600.0);
        QCOMPARE(state->appKey(), QString());
        QCOMPARE(state->accountEmail(), QString());
        QVERIFY(state->priceAlerts().isEmpty());
        QCOMPARE(state->summary(), MenuBarSummary::placeholder());
        QVERIFY(!state->lastError());
        // The install ID is generated at once as an upper-case hyphenated UUID, yet the missing
        // file shows it is not written until something persists.
        QVERIFY(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                    .match(state->installID()).hasMatch());
        QVERIFY(!QFile::exists(prefsPath()));
        QVERIFY(m_server.requests().isEmpty()); // creation starts nothing
    }

    void loadsStoredSettingsByTheirRules_data()
    {
        QTest::addColumn<QVariant>("selection");
        QTest::addColumn<QVariant>("interval");
        QTest::addColumn<QVariant>("installID");
        QTest::addColumn<QStringList>("expectedSelection");
        QTest::addColumn<double>("expectedInterval");
        QTest::addColumn<bool>("keepsInstallID");
        // Each row stores raw values and what loading makes of them. Duplicate ids collapse into a
        // set, while a list with a non-string entry, or a lone string, gives no selection. A zero,
        // negative or missing interval falls back to 3600, but the text "120" reads as 120. An
        // empty or absent install ID is replaced by a generated one, while a stored 7.0 is kept as
        // whatever Preferences reads back for it.
        QTest::newRow("duplicates collapse") << QVariant(QStringList{u"b"_s, u"a"_s, u"a"_s}) << QVariant(900.0)
                                             << QVariant(u"ID-1"_s) << QStringList{u"a"_s, u"b"_s} << 900.0 << true;
        QTest::newRow("a number among strings") << QVariant(QVariantList{u"a"_s, 1.0}) << QVariant(0.0)
                                                << QVariant(QString()) << QStringList() << 3600.0 << false;
        QTest::newRow("negative interval, text id") << QVariant(u"a"_s) << QVariant(-5.0)
                                                    << QVariant(7.0) << QStringList() << 3600.0 << true;
        QTest::newRow("interval as text") << QVariant() << QVariant(u"120"_s) << QVariant()
                                          << QStringList() << 120.0 << false;
    }

    void loadsStoredSettingsByTheirRules()
    {
        QFETCH(QVariant, selection);
        QFETCH(QVariant, interval);
        QFETCH(QVariant, installID);
        QFETCH(QStringList, expectedSelection);
        QFETCH(double, expectedInterval);
        QFETCH(bool, keepsInstallID);
        {
            // Scoped so this Preferences object is gone before the state opens the same file.
            Preferences p(prefsPath());
            p.set(keys::selectedInstrumentIDs, selection);
            p.set(keys::refreshIntervalSeconds, interval);
            p.set(keys::installID, installID);
        }
        auto state = makeState();
        QCOMPARE(state->selectedInstrumentIDs(),
                 QSet<QString>(expectedSelection.begin(), expectedSelection.end()));
        QCOMPARE(state->refreshIntervalSeconds(), expectedInterval);
        // When the ID is not kept, only its length is checked: 36 characters, the size of a
        // generated hyphenated UUID.
        if (keepsInstallID)
            QCOMPARE(state->installID(), Preferences(prefsPath()).string(keys::installID).value());
        else
            QCOMPARE(state->installID().size(), 36);
    }

    void aSuccessfulRefreshMergesAndPersists()
    {
        // The catalogue is a, b and c, with c and a selected and a 30-second interval. Quotes are
        // given for a and b, and c has no price.
        serve(fixtures::document({u"a"_s, u"b"_s, u"c"_s}, {u"c"_s, u"a"_s},
                                 {fixtures::quote(u"a"_s, 10, 9), fixtures::quote(u"b"_s, 20),
                                  fixtures::quote(u"c"_s, std::nullopt)},
                                 30));
        auto state = makeState();
        const QString generatedID = state->installID();
        QSignalSpy refreshing(state.get(), &AppState::isRefreshingChanged);
        QSignalSpy finished(state.get(), &AppState::refreshFinished);
        awaitTask(state->refresh());

        // Two emissions: on at the start of the refresh, off at the end.
        QCOMPARE(refreshing.size(), 2);
        QVERIFY(!state->isRefreshing());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        // The first request carries the generated ID; the INSTALL-1 the service returns replaces
        // it afterwards.
        QCOMPARE(m_server.requests().first().header("X-Vantix-Install-Id"), generatedID.toUtf8());
        QCOMPARE(state->instruments().size(), 3);
        QCOMPARE(state->selectedInstrumentIDs(), (QSet<QString>{u"a"_s, u"c"_s}));
        QCOMPARE(state->headlineInstrumentID(), u"a"_s);
        QCOMPARE(state->quotes().size(), 1); // b is not selected, c has no price
        QCOMPARE(state->quotes().first().previousRefreshPrice, std::nullopt);
        QCOMPARE(state->unavailableInstrumentIDs(), QSet<QString>{u"c"_s});
        QCOMPARE(state->lastError(), std::optional<QString>(u"Some quotes are currently unavailable from VANTIX.app."_s));
        QCOMPARE(state->refreshIntervalSeconds(), 30.0); // as received
        // The install ID returned by the service, INSTALL-1, now replaces the generated one.
        QCOMPARE(state->installID(), u"INSTALL-1"_s);
        QCOMPARE(state->summary().priceText, u"$10.00"_s);
        // With no previous refresh price, the trend is flat.
        QCOMPARE(state->summary().trend, TrendDirection::flat);

        // Everything persists after success: the empty app key as an empty string, and the alerts
        // as an empty JSON array.
        const Preferences stored(prefsPath());
        QCOMPARE(stored.stringArray(keys::selectedInstrumentIDs), std::optional<QStringList>({u"a"_s, u"c"_s}));
        QCOMPARE(stored.string(keys::headlineInstrumentID), std::optional<QString>(u"a"_s));
        QCOMPARE(stored.doubleValue(keys::refreshIntervalSeconds), 30.0);
        QCOMPARE(stored.string(keys::appKey), std::optional<QString>(QString()));
        QCOMPARE(stored.string(keys::accountEmail), std::optional<QString>(u"user@example.com"_s));
        QCOMPARE(stored.string(keys::installID), std::optional<QString>(u"INSTALL-1"_s));
        QCOMPARE(stored.data(keys::priceAlerts), std::optional<QByteArray>("[]"));
    }

    void theNextRefreshCarriesThePreviousPrice()
    {
        serve(fixtures::document({u"a"_s}, {u"a"_s}, {fixtures::quote(u"a"_s, 10, 9)}));
        auto state = makeState();
        awaitTask(state->refresh());
        serve(fixtures::document({u"a"_s}, {u"a"_s}, {fixtures::quote(u"a"_s, 9.5, 9)}));
        awaitTask(state->refresh());
        // The second refresh at 9.5 carries the first refresh's 10 as its previous price, which
        // gives a down trend.
        QCOMPARE(state->quotes().first().previousRefreshPrice, std::optional<double>(10));
        QCOMPARE(state->summary().trend, TrendDirection::down);
    }

    void aFailureKeepsTheLastGoodState()
    {
        serve(fixtures::document({u"a"_s}, {u"a"_s}, {fixtures::quote(u"a"_s, 10)}));
        auto state = makeState();
        awaitTask(state->refresh());
        // Snapshot of the file after success, compared later to show that failure writes nothing.
        const QByteArray storedAfterSuccess = readAll(prefsPath());

        m_server.route(kBootstrap, {503, "down"});
        QSignalSpy finished(state.get(), &AppState::refreshFinished);
        awaitTask(state->refresh());
        QCOMPARE(finished.first().first().toBool(), false);
        // The error names the full bootstrap URL on the test server.
        QCOMPARE(state->lastError(), std::optional<QString>(u"Request failed for "_s + m_server.url().toString() + u"/api/v1/app/bootstrap"_s));
        QCOMPARE(state->quotes().size(), 1);
        QCOMPARE(state->summary().priceText, u"$10.00"_s);
        QCOMPARE(readAll(prefsPath()), storedAfterSuccess); // no persist step after a failure

        // One later success clears the error again.
        serve(fixtures::document({u"a"_s}, {u"a"_s}, {fixtures::quote(u"a"_s, 11)}));
        awaitTask(state->refresh());
        QVERIFY(!state->lastError());
    }

    void everyFaultKeepsTheLastGoodQuotes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // Each row is one failure mode after a good refresh, with a fragment the error must
        // contain. For 429, only the message prefix is checked.
        const auto good = fixtures::document({u"a"_s}, {u"a"_s}, {fixtures::quote(u"a"_s, 10)});
        QTest::newRow("401") << 401 << QByteArray() << u"This copy of the app is not authorized to use the VANTIX API."_s;
        QTest::newRow("403 with message") << 403 << QByteArray("{\"message\":\"Key disabled.\"}") << u"Key disabled."_s;
        QTest::newRow("429") << 429 << QByteArray("{\"retryAfterSeconds\":1e40}") << u"Next refresh available in "_s;
        QTest::newRow("empty 200") << 200 << QByteArray() << u"could not be read"_s;
        // A good document with one field removed or retyped, to show that decoding rejects it and
        // names the field's path.
        QTest::newRow("quote without fetchedAt") << 200 << fixtures::edited(good, [](QJsonObject &d) {
            QJsonArray quotes = d[u"quotes"_s].toArray();
            QJsonObject q = quotes[0].toObject();
            q.remove(u"fetchedAt"_s);
            quotes[0] = q;
            d[u"quotes"_s] = quotes;
        }) << u"quotes[0].fetchedAt is missing"_s;
        QTest::newRow("1 instead of true") << 200 << fixtures::edited(good, [](QJsonObject &d) {
            QJsonArray list = d[u"instruments"_s].toArray();
            QJsonObject entry = list[0].toObject();
            // An integer where a boolean belongs is rejected rather than coerced.
            entry[u"enabledByDefault"_s] = 1;
            list[0] = entry;
            d[u"instruments"_s] = list;
        }) << u"instruments[0].enabledByDefault"_s;
    }

    void everyFaultKeepsTheLastGoodQuotes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        serve(fixtures::document({u"a"_s}, {u"a"_s}, {fixtures::quote(u"a"_s, 10)}));
        auto state = makeState();
        awaitTask(state->refresh());
        const QList<QuoteSnapshot> quotes = state->quotes();
        m_server.route(kBootstrap, {status, body});
        awaitTask(state->refresh());
        QVERIFY(state->lastError());
        // contains rather than equality, since some messages carry more text, such as the wait
        // after the 429 prefix.
        QVERIFY2(state->lastError()->contains(error), qPrintable(*state->lastError()));
        QCOMPARE(state->quotes(), quotes);
        QCOMPARE(state->instruments().size(), 1);
        QCOMPARE(state->summary().priceText, u"$10.00"_s);
    }

    void theBootClockWaitEnds()
    {
        QElapsedTimer timer;
        timer.start();
        awaitTask(sleepOnBootClock(0.05));
        // 50 ms is requested and 40 ms accepted, leaving slack for timer coarseness.
        QVERIFY(timer.elapsed() >= 40); // it waited, rather than returning at once
    }

    void overlappingRefreshesApplyInArrivalOrder()
    {
        int count = 0;
        m_server.route(kBootstrap, [&count](const TestHttpServer::Request &) {
            // The first request answers late with the older selection.
            const bool first = count++ == 0;
            TestHttpServer::Response response{
                200, fixtures::body(fixtures::document({u"a"_s, u"b"_s}, {first ? u"a"_s : u"b"_s},
                                                       {fixtures::quote(u"a"_s, 1), fixtures::quote(u"b"_s, 2)}))};
            response.delayMs = first ? 400 : 0;
            return response;
        });
        auto state = makeState();
        QSignalSpy finished(state.get(), &AppState::refreshFinished);
        auto slow = state->refresh();
        auto fast = state->refresh();
        QVERIFY(finished.wait(5000));
        QCOMPARE(state->selectedInstrumentIDs(), QSet<QString>{u"b"_s});
        QVERIFY(!state->isRefreshing()); // a plain flag: the first to end clears it
        QVERIFY(finished.wait(5000));
        // Results are applied as they arrive, so b lands first and a, arriving last, stays.
        QCOMPARE(state->selectedInstrumentIDs(), QSet<QString>{u"a"_s}); // applied last wins
    }

    void togglingPersistsAndAsksTheService()
    {
        serve(fixtures::document({u"a"_s, u"b"_s, u"c"_s}, {u"b"_s},
                                 {fixtures::quote(u"b"_s, 2)}));
        auto state = makeState();
        awaitTask(state->refresh());
        m_server.clearRequests();
        QSignalSpy finished(state.get(), &AppState::refreshFinished);
        QSignalSpy summary(state.get(), &AppState::summaryChanged);

        // Turning b off leaves a as both the selection and the headline, and the selection is
        // saved at once.
        state->toggleInstrument(u"b"_s, false);
        QCOMPARE(state->selectedInstrumentIDs(), QSet<QString>{u"a"_s});
        QCOMPARE(state->headlineInstrumentID(), u"a"_s);
        QCOMPARE(state->quotes().size(), 1); // untouched until the answer arrives
        // The new headline has no quote yet, so the tray still shows b's: nothing to announce.
        QCOMPARE(summary.size(), 0);
        QCOMPARE(Preferences(prefsPath()).stringArray(keys::selectedInstrumentIDs),
                 std::optional<QStringList>(QStringList{u"a"_s}));
        QVERIFY(finished.wait(5000));
        // The refresh that follows sends the new selection, a, in its header; the service then
        // replies with its own selection.
        QCOMPARE(m_server.requests().first().header("X-Vantix-Selected-Instruments"), QByteArray("a"));
        // The service answered with its own selection: it wins.
        QCOMPARE(state->selectedInstrumentIDs(), QSet<QString>{u"b"_s});

        state->toggleInstrument(u"c"_s, true); // even an unchanged toggle persists and asks
        QVERIFY(finished.wait(5000));
        // The sent list here is b,c: the service's b plus the toggled c, comma-joined.
        QCOMPARE(m_server.requests().last().header("X-Vantix-Selected-Instruments"), QByteArray("b,c"));
    }

    void choosingTheHeadlineIsLocal()
    {
        serve(fixtures::document({u"a"_s, u"b"_s}, {u"a"_s, u"b"_s},
                                 {fixtures::quote(u"a"_s, 1), fixtures::quote(u"b"_s, 2000)}));
        auto state = makeState();
        awaitTask(state->refresh());
        m_server.clearRequests();
        state->selectHeadline(u"b"_s);
        // The price comes from the quote already held: 2000 shows as $2,000, with no cents.
        QCOMPARE(state->summary().priceText, u"$2,000"_s);
        QCOMPARE(Preferences(prefsPath()).string(keys::headlineInstrumentID), std::optional<QString>(u"b"_s));
        // The short wait gives any request time to arrive before checking there was none.
        QTest::qWait(50);
        QVERIFY(m_server.requests().isEmpty());
    }

    void savesTheAppKeyCleanedAndRefreshes()
    {
        m_server.route(kBootstrap, {403, "{\"message\":\"Unknown app key.\"}"});
        auto state = makeState();
        awaitTask(state->saveAppKey(u"\u00A0 vantixapp-abc stra\u00DFe \n"_s));
        // The key is trimmed of surrounding whitespace, the no-break space and newline included,
        // and upper-cased; ß upper-cases to SS.
        QCOMPARE(state->appKey(), u"VANTIXAPP-ABC STRASSE"_s);
        QCOMPARE(Preferences(prefsPath()).string(keys::appKey), std::optional<QString>(u"VANTIXAPP-ABC STRASSE"_s));
        // Exactly one request: saving refreshes once with the new key, and the 403 message becomes
        // lastError.
        QCOMPARE(m_server.requests().size(), 1);
        QCOMPARE(m_server.requests().first().header("X-Vantix-App-Key"), QString(u"VANTIXAPP-ABC STRASSE"_s).toUtf8());
        QCOMPARE(state->lastError(), std::optional<QString>(u"Unknown app key."_s));
    }

    void findsTheAccountPage()
    {
        auto state = makeState();
        // With no key, the fallback is /account on the base URL, returned without any request.
        const QUrl fallback(m_server.url().toString() + u"/account"_s);
        QCOMPARE(awaitTask(state->accountPageURL()), fallback);
        QVERIFY(m_server.requests().isEmpty()); // no key, no request

        m_server.route(kBootstrap, {401, "{}"});
        awaitTask(state->saveAppKey(u"KEY"_s));
        m_server.route("/api/v1/app/account-link", {200, "{\"url\":\"https://pay.example.com/x\"}"});
        // With a key, the account-link answer is used as given.
        QCOMPARE(awaitTask(state->accountPageURL()), QUrl(u"https://pay.example.com/x"_s));
        m_server.route("/api/v1/app/account-link", {500, "{}"});
        const auto errorBefore = state->lastError();
        QCOMPARE(awaitTask(state->accountPageURL()), fallback);
        // A failed account-link request falls back to /account and leaves lastError untouched.
        QCOMPARE(state->lastError(), errorBefore);
    }

    void choosesTheBaseAddress()
    {
        const QByteArray saved = qgetenv("VANTIX_API_BASE_URL");
        // Empty, unparseable or scheme-less values all fall back to the built-in address.
        for (const char *bad : {"", "not a url", "://x"}) {
            qputenv("VANTIX_API_BASE_URL", bad);
            QCOMPARE(makeState()->serverBaseURL(), Environment::builtInServiceBaseURL());
        }
        qunsetenv("VANTIX_API_BASE_URL");
        QCOMPARE(makeState()->serverBaseURL(), Environment::builtInServiceBaseURL());
        qputenv("VANTIX_API_BASE_URL", "https://quotes.example.com/base");
        QCOMPARE(makeState()->serverBaseURL(), QUrl(u"https://quotes.example.com/base"_s));
        // Restored so later tests keep talking to the test server.
        qputenv("VANTIX_API_BASE_URL", saved);

        // An address given by the surroundings wins over the process's.
        AppState::Environment environment;
        environment.preferencesPath = m_dir->filePath(u"other.json"_s);
        environment.quit = [] {};
        environment.serviceBaseURL = QUrl(u"https://elsewhere.example.com"_s);
        // An Environment with its own serviceBaseURL overrides the process variable.
        QCOMPARE(AppState(environment).serverBaseURL(), QUrl(u"https://elsewhere.example.com"_s));
    }

    void startRefreshesAtOnceThenWaits()
    {
        // The served interval is 1 second; start() refreshes at once.
        serve(fixtures::document({u"a"_s}, {u"a"_s}, {fixtures::quote(u"a"_s, 1)}, 1));
        auto state = makeState();
        QSignalSpy finished(state.get(), &AppState::refreshFinished);
        state->start();
        QVERIFY(finished.wait(5000));
        // An interval of 1 s still waits at least a minute: no second request soon after.
        QTest::qWait(1500);
        QCOMPARE(finished.size(), 1);
        qsizetype bootstraps = 0;
        // Only requests to the bootstrap path are counted.
        for (const auto &request : m_server.requests())
            bootstraps += request.target == kBootstrap;
        QCOMPARE(bootstraps, 1);
    }

private:
    // Both makeState and the Preferences checks use this file inside the per-test directory.
    QString prefsPath() const { return m_dir->filePath(u"VANTIX/preferences.json"_s); }

    std::unique_ptr<AppState> makeState()
    {
        AppState::Environment environment;
        environment.preferencesPath = prefsPath();
        // quit is a no-op, so nothing in the state can end the test run.
        environment.quit = [] {};
        return std::make_unique<AppState>(environment);
    }

    void serve(const wire::BootstrapResponse &document)
    {
        // Replaces the bootstrap route with a 200 carrying the document encoded by fixtures::body.
        m_server.route(kBootstrap, {200, fixtures::body(document)});
    }

    // One server for the whole run, listening from initTestCase. Its URL is what every state built
    // by makeState targets.
    TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// GUI-less main: AppState needs an event loop but no windows.
QTEST_GUILESS_MAIN(AppStateTest)
#include "AppStateTest.moc"
