/*
 * Checks the tray's StatusNotifierItem and its exported menu on a private session bus started in
 * initTestCase. The test process and any child program reach that bus through
 * DBUS_SESSION_BUS_ADDRESS. TestWatcher plays a panel's watcher on a connection of its own and
 * records each registration. The free functions send calls from that connection as a host would
 * and decode the replies into the item's property types. Each test builds a fresh StateFixture
 * with a three-instrument selection, then usually calls startWatcher before startTray, so the tray
 * can register with the watcher. It then reads back properties, layouts and labels, compares the
 * exported menu with the in-process QMenu, and checks the fallback to a QSystemTrayIcon when the
 * watcher is absent, refuses the item or goes away.
 */
#include "artwork/AppIconFactory.h"
#include "tray/StatusNotifierItem.h"
#include "tray/MenuBarContentView.h"
#include "tray/TrayController.h"
#include "tray/TrayImage.h"
#include "PrivateSessionBus.h"
#include "StateFixture.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QtEndian>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// Well-known names of the watcher service and of the two interfaces the item exports.
const QString kWatcher = u"org.kde.StatusNotifierWatcher"_s;
const QString kItemInterface = u"org.kde.StatusNotifierItem"_s;
const QString kMenuInterface = u"com.canonical.dbusmenu"_s;

// A panel's watcher, written for the test: it takes the watcher's name on a connection of its
// own and records the items that register.
class TestWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // The static counter gives each watcher a connection name of its own. connectToBus with a name
    // already in use returns that existing connection, so a new watcher created after a reset
    // would otherwise share the old one.
    explicit TestWatcher(const QString &address)
        : m_name(u"host-%1"_s.arg(++s_connections)),
          m_bus(QDBusConnection::connectToBus(address, m_name))
    {
    }
    ~TestWatcher() override { stop(); }

    bool start()
    {
        // The object is exported before the name is taken, so an item that sees the name appear
        // can register at once.
        return m_bus.registerObject(u"/StatusNotifierWatcher"_s, this,
                                    QDBusConnection::ExportAllSlots |
                                        QDBusConnection::ExportAllProperties) &&
               m_bus.registerService(kWatcher);
    }
    // The panel goes away: its connection closes, its name with it.
    void stop()
    {
        // Disconnecting the named connection also drops the watcher name on the bus, which is what
        // the item watches for.
        if (m_bus.isConnected()) {
            m_bus.unregisterService(kWatcher);
            QDBusConnection::disconnectFromBus(m_name);
        }
    }

    QDBusConnection &bus() { return m_bus; }
    // A host is always reported as registered, and the protocol version is a fixed 0.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // Every service passed to RegisterStatusNotifierItem, in arrival order, including refused
    // ones.
    QStringList registered;
    // Unique bus name of the latest registration's caller, later compared with the owner of the
    // item's service.
    QString sender;
    bool refuses = false;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        registered.append(service);
        // message() comes from QDBusContext and is valid only inside a slot invoked over D-Bus.
        sender = message().service();
        // A refused registration is still recorded, but the caller receives a Failed error instead
        // of an empty reply.
        if (refuses)
            sendErrorReply(QDBusError::Failed, u"No room in this panel"_s);
    }

private:
    static inline int s_connections = 0;
    QString m_name;
    QDBusConnection m_bus;
};

// One call to the item's service as a host makes it; an error reply comes back as it is.
QDBusMessage call(QDBusConnection &bus, const QString &service, const QString &path,
                  const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // The item answers from this thread: the call waits in an event loop.
    return bus.call(message, QDBus::BlockWithGui, 5000);
}

QDBusMessage getProperty(QDBusConnection &bus, const QString &service, const QString &name)
{
    // Reads one item property through the standard Properties interface at /StatusNotifierItem.
    return call(bus, service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s,
                u"Get"_s, {kItemInterface, name});
}

// The value of a reply that holds one variant, as the given type.
template<typename T>
T unwrap(const QDBusMessage &reply)
{
    // An error reply is only logged, so the caller's comparison fails on the empty value with the
    // error name printed alongside.
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning() << "error reply" << reply.errorName() << reply.errorMessage();
    // Get answers with a single variant holding the value.
    const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
    // Structured values such as the icon list arrive still marshalled and need qdbus_cast with
    // their registered type; plain values convert directly.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

DBusMenuLayoutItem layoutOf(const QDBusMessage &reply)
{
    // GetLayout answers with the revision first and the layout tree second, hence index 1.
    return qdbus_cast<DBusMenuLayoutItem>(reply.arguments().value(1).value<QDBusArgument>());
}

// The menu as the user sees it, in the same notation for both views: "---" for a separator,
// "[x]" before a disabled text.
QStringList shown(const QMenu *menu)
{
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            lines.append(u"---"_s);
            continue;
        }
        QString text = action->text().replace(u"&&"_s, u"&"_s);
        lines.append(action->isEnabled() ? text : u"[x] "_s + text);
    }
    return lines;
}

QStringList shown(const DBusMenuLayoutItem &root)
{
    QStringList lines;
    for (const DBusMenuLayoutItem &item : root.children) {
        // Items whose visible property is false are skipped. A missing visible or enabled property
        // counts as true, the menu protocol's default.
        if (!item.properties.value(u"visible"_s, true).toBool())
            continue;
        if (item.properties.value(u"type"_s) == u"separator"_s) {
            lines.append(u"---"_s);
            continue;
        }
        // Exported labels write a literal underscore as '__', since a single '_' marks a mnemonic.
        QString text = item.properties.value(u"label"_s).toString().replace(u"__"_s, u"_"_s);
        lines.append(item.properties.value(u"enabled"_s, true).toBool() ? text
                                                                         : u"[x] "_s + text);
    }
    return lines;
}

// Only direct children are searched, and the raw label is compared without unescaping. -1 means
// not found, and the checks below expect real items to have ids above 0, the root's id.
int idOf(const DBusMenuLayoutItem &root, const QString &label)
{
    for (const DBusMenuLayoutItem &item : root.children) {
        if (item.properties.value(u"label"_s).toString() == label)
            return item.id;
    }
    return -1;
}

// The picture's first opaque pixel of the a(iiay) form read back as ARGB.
QRgb pixelAt(const IconPixmap &pixmap, int x, int y)
{
    // The bytes are ARGB32 words in network byte order. For example, in a 22-pixel-wide picture,
    // pixel (11, 4) is word 4 * 22 + 11 = 99, and qFromBigEndian turns it into a host QRgb.
    const auto *data = reinterpret_cast<const quint32 *>(pixmap.bytes.constData());
    return qFromBigEndian(data[y * pixmap.width + x]);
}

} // namespace

// The tray item as a StatusNotifierItem on a private session bus, read by a watcher and host
// written here as a panel would.
class StatusNotifierItemTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // start yields the new bus's address, or an empty string on failure.
        m_address = m_bus.start();
        QVERIFY(!m_address.isEmpty());
        // Set before the first use of sessionBus, so Qt's default session connection and every
        // StateFixture connect to the private bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // The item's D-Bus types must be registered before any reply is demarshalled with
        // qdbus_cast.
        registerStatusNotifierTypes();
    }

    void init()
    {
        m_fixture = std::make_unique<fixture::StateFixture>();
        // Every test serves the same selection, with gold unpriced; tests that need prices call
        // refresh themselves.
        m_fixture->serve(fixture::document({u"btc"_s, u"gold"_s, u"spx"_s},
                                           {{u"btc"_s, 23460.5}, {u"spx"_s, 5120.25}}));
    }
    void cleanup()
    {
        // The tray is built on the fixture's state, so it goes first.
        m_tray.reset();
        m_watcher.reset();
        m_fixture.reset();
    }

    void placeholderUntilTheFirstQuote()
    {
        // The watcher comes first so startTray can wait for the registration.
        startWatcher();
        startTray();
        // value(0) gives an empty name instead of asserting when nothing registered.
        const QString service = m_watcher->registered.value(0);
        QCOMPARE(unwrap<QString>(getProperty(m_watcher->bus(), service, u"XAyatanaLabel"_s)),
                 u"VANTIX"_s);
        // Until a quote arrives the icon is the brand's.
        const auto icon =
            unwrap<IconPixmapList>(getProperty(m_watcher->bus(), service, u"IconPixmap"_s));
        QVERIFY(!icon.isEmpty());
        const IconPixmap &first = icon.first();
        // The brand icon drawn at the first pixmap's width must match it byte for byte.
        QCOMPARE(first.bytes, IconPixmap::fromImage(AppIconFactory::make(first.width)).bytes);
    }

    void everyPropertyReadsBack()
    {
        startWatcher();
        startTray();
        m_fixture->refresh();
        AppState &state = m_fixture->state();
        QCOMPARE(m_watcher->registered.size(), 1);
        const QString service = m_watcher->registered.first();
        // The service name is the item interface name, a dash, this process's id, a dash and a
        // number.
        QVERIFY2(QRegularExpression(u"^org\\.kde\\.StatusNotifierItem-%1-\\d+$"_s.arg(
                                        QCoreApplication::applicationPid()))
                     .match(service)
                     .hasMatch(),
                 qPrintable(service));
        // The name is owned by the connection that asked the watcher.
        QCOMPARE(m_watcher->bus().interface()->serviceOwner(service).value(), m_watcher->sender);

        // The watcher's connection also serves as the host that reads the properties.
        QDBusConnection &host = m_watcher->bus();
        QCOMPARE(unwrap<QString>(getProperty(host, service, u"Category"_s)),
                 u"ApplicationStatus"_s);
        QCOMPARE(unwrap<QString>(getProperty(host, service, u"Id"_s)), u"vantix-bar"_s);
        QCOMPARE(unwrap<QString>(getProperty(host, service, u"Title"_s)), u"VANTIX"_s);
        QCOMPARE(unwrap<QString>(getProperty(host, service, u"Status"_s)), u"Active"_s);
        QCOMPARE(unwrap<bool>(getProperty(host, service, u"ItemIsMenu"_s)), true);
        QCOMPARE(unwrap<QDBusObjectPath>(getProperty(host, service, u"Menu"_s)).path(),
                 u"/MenuBar"_s);

        // The label tells the trend in text: the first refresh has nothing to compare with.
        const QString label = u"\u20BF BTC $23,460"_s;
        // After a single refresh there is no earlier price, so the trend is flat and the label
        // carries no trend arrow.
        QCOMPARE(state.summary().trend, TrendDirection::flat);
        QCOMPARE(unwrap<QString>(getProperty(host, service, u"XAyatanaLabel"_s)), label);
        const QString guide = unwrap<QString>(getProperty(host, service, u"XAyatanaLabelGuide"_s));
        // The guide reserves the label's width: it has the same length, and since the price starts
        // with '2' it must not repeat the price's digits.
        QCOMPARE(guide.size(), label.size());
        QVERIFY(!guide.contains(u'2'));
        // The ordering index must travel as an unsigned 32-bit value, so the raw variant's type is
        // checked; unwrap would convert it.
        const QDBusMessage index = getProperty(host, service, u"XAyatanaOrderingIndex"_s);
        QCOMPARE(index.arguments().value(0).value<QDBusVariant>().variant().metaType(),
                 QMetaType::fromType<uint>());

        // Pictures of several sizes, ARGB32 in network byte order, the same as drawn.
        const auto icon = unwrap<IconPixmapList>(getProperty(host, service, u"IconPixmap"_s));
        QList<int> sizes;
        for (const IconPixmap &pixmap : icon) {
            QCOMPARE(pixmap.width, pixmap.height);
            // Four bytes per pixel with no row padding; for example, 22 by 22 gives 1936 bytes.
            QCOMPARE(pixmap.bytes.size(), pixmap.width * pixmap.height * 4);
            sizes.append(pixmap.width);
        }
        // The 22 and 32 pixel sizes must both be offered.
        QVERIFY(sizes.contains(22) && sizes.contains(32));
        const IconPixmap &small = icon[sizes.indexOf(22)];
        // The same state drawn by trayIcon at 22 pixels is the reference, and four sample points
        // are compared.
        const QImage drawn = trayIcon(state, 22).convertToFormat(QImage::Format_ARGB32);
        for (const QPoint point : {QPoint(11, 4), QPoint(11, 16), QPoint(0, 0), QPoint(5, 11)})
            QCOMPARE(pixelAt(small, point.x(), point.y()), drawn.pixel(point));

        // The tool tip: the summary line as title, one line per quote as text.
        const auto tip =
            unwrap<StatusNotifierToolTip>(getProperty(host, service, u"ToolTip"_s));
        // The title is the label, two spaces, then the subtitle. The text lists only priced
        // quotes, so gold is absent.
        QCOMPARE(tip.title, label + u"  "_s + state.summary().subtitle);
        QCOMPARE(tip.text, u"\u20BF BTC  Bitcoin  $23,460\n\u25B2 SPX  S&P 500  $5,120"_s);

        // All at once, as hosts read them.
        const QDBusMessage all = call(host, service, u"/StatusNotifierItem"_s,
                                      u"org.freedesktop.DBus.Properties"_s, u"GetAll"_s,
                                      {kItemInterface});
        // GetAll must succeed and contain each property listed here, the three label extensions
        // included.
        QCOMPARE(all.type(), QDBusMessage::ReplyMessage);
        const QVariantMap values = qdbus_cast<QVariantMap>(all.arguments().value(0));
        for (const char *name :
             {"Category", "Id", "Title", "Status", "IconPixmap", "ToolTip", "Menu", "ItemIsMenu",
              "XAyatanaLabel", "XAyatanaLabelGuide", "XAyatanaOrderingIndex"})
            QVERIFY2(values.contains(QString::fromLatin1(name)), name);
        // The menu's own properties.
        const QDBusMessage menu = call(host, service, u"/MenuBar"_s,
                                       u"org.freedesktop.DBus.Properties"_s, u"GetAll"_s,
                                       {kMenuInterface});
        const QVariantMap menuValues = qdbus_cast<QVariantMap>(menu.arguments().value(0));
        // The menu reports protocol version 3, a normal status and left-to-right text.
        QCOMPARE(menuValues.value(u"Version"_s).toUInt(), 3u);
        QCOMPARE(menuValues.value(u"Status"_s).toString(), u"normal"_s);
        QCOMPARE(menuValues.value(u"TextDirection"_s).toString(), u"ltr"_s);
        QVERIFY(menuValues.contains(u"IconThemePath"_s));
    }

    void layoutIsTheMenu()
    {
        startWatcher();
        startTray();
        m_fixture->refresh();
        const QString spx = u"\u25B2 SPX  S&P 500  $5,120"_s;
        // This waits until the in-process menu holds the priced entries, so the exported layout is
        // compared against the settled menu.
        QTRY_VERIFY(shown(m_tray->content()->menu()).contains(spx));
        // Parent 0 with depth -1 asks for the whole tree under the root.
        const DBusMenuLayoutItem root = layout(0, -1);
        QCOMPARE(root.id, 0);
        // The root announces its children as a submenu.
        QCOMPARE(root.properties.value(u"children-display"_s).toString(), u"submenu"_s);
        QCOMPARE(shown(root), shown(m_tray->content()->menu()));
        // A name with "_" is not read as a mnemonic; one with "&" keeps it.
        QVERIFY(shown(root).contains(spx));

        // Depth 0 is the root alone; a depth far beyond the menu's is all of it; a list of
        // names keeps only those.
        QVERIFY(layout(0, 0).children.isEmpty());
        // A depth far beyond the menu's must neither fail nor change the tree.
        QCOMPARE(shown(layout(0, 1000000)), shown(root));
        // With a property filter, each child carries only its label, or nothing at all when it has
        // no label.
        const DBusMenuLayoutItem labels = layout(0, -1, {u"label"_s});
        for (const DBusMenuLayoutItem &item : labels.children)
            QVERIFY(item.properties.isEmpty() || item.properties.keys() == QStringList{u"label"_s});

        // One item's properties, one at a time and in a group.
        const int quit = idOf(root, u"Quit"_s);
        QVERIFY(quit > 0);
        // GetProperty answers with a single variant holding the value.
        const QDBusMessage label = menuCall(u"GetProperty"_s, {quit, u"label"_s});
        QCOMPARE(label.arguments().value(0).value<QDBusVariant>().variant().toString(), u"Quit"_s);
        // An empty name list asks for every property of the listed ids.
        const QDBusMessage group = menuCall(u"GetGroupProperties"_s,
                                            {QVariant::fromValue(QList<int>{quit}), QStringList{}});
        const auto items =
            qdbus_cast<DBusMenuItemPropertiesList>(group.arguments().value(0).value<QDBusArgument>());
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].properties.value(u"enabled"_s).toBool(), true);
    }

    void clickedRunsTheItemsAction()
    {
        startWatcher();
        startTray();
        m_fixture->refresh();
        AppState &state = m_fixture->state();
        const QString service = m_watcher->registered.first();
        // Bus signals reach the test through the newLabel and newLayout slots, which re-emit them
        // as signals QSignalSpy can record.
        QSignalSpy labels(this, &StatusNotifierItemTest::labelSeen);
        // QDBusConnection::connect takes the slot as a signature string, hence the SLOT() form.
        QVERIFY(m_watcher->bus().connect(service, u"/StatusNotifierItem"_s, kItemInterface,
                                         u"XAyatanaNewLabel"_s, this,
                                         SLOT(newLabel(QString, QString))));
        QSignalSpy layouts(this, &StatusNotifierItemTest::layoutSeen);
        QVERIFY(m_watcher->bus().connect(service, u"/MenuBar"_s, kMenuInterface,
                                         u"LayoutUpdated"_s, this, SLOT(newLayout(uint, int))));

        const QString spx = u"\u25B2 SPX  S&P 500  $5,120"_s;
        // Waits for the priced entry in the exported layout; each layout() call also stores its
        // revision in m_lastRevision.
        QTRY_VERIFY(idOf(layout(0, -1), spx) > 0);
        // The revision is taken after the latest layout call, so only a later rebuild can exceed
        // it.
        const uint revision = m_lastRevision;
        const int id = idOf(layout(0, -1), spx);
        // Event takes the item id, the event name, a data variant and a timestamp. The headline
        // change it causes is awaited with QTRY.
        QCOMPARE(menuCall(u"Event"_s, {id, u"clicked"_s, QVariant::fromValue(QDBusVariant(0)), 0u})
                     .type(),
                 QDBusMessage::ReplyMessage);
        QTRY_COMPARE(state.headlineInstrumentID(), u"spx"_s);

        // The label follows the summary, announced with its guide.
        QTRY_VERIFY(!labels.isEmpty());
        // The spx prefix with its price and no trend arrow, since spx has no earlier price to
        // compare with.
        const QString expected = u"\u25B2 SPX $5,120"_s;
        QCOMPARE(labels.last().at(0).toString(), expected);
        QCOMPARE(unwrap<QString>(getProperty(m_watcher->bus(), service, u"XAyatanaLabel"_s)),
                 expected);

        // A rebuild of the menu is announced with a new revision; the quote keeps its id.
        m_fixture->serve(fixture::document({u"btc"_s, u"spx"_s},
                                           {{u"btc"_s, 23000.0}, {u"spx"_s, 5200.0}}));
        // spx rises from 5120 to 5200 and btc falls from 23460 to 23000, so the spx label gains a
        // trailing up arrow.
        m_fixture->refresh();
        // (An announcement of an earlier rebuild may still be on its way.)
        QTRY_VERIFY(!layouts.isEmpty() && layouts.last().at(0).toUInt() > revision);
        // The spx entry keeps its menu id across the rebuild, even though its label changes.
        QTRY_COMPARE(idOf(layout(0, -1), u"\u25B2 SPX  S&P 500  $5,200"_s), id);
        // The price went up: the arrow says so where no colour can.
        QCOMPARE(unwrap<QString>(getProperty(m_watcher->bus(), service, u"XAyatanaLabel"_s)),
                 u"\u25B2 SPX $5,200 \u25B2"_s);

        // A disabled command does nothing when clicked.
        m_fixture->server().route(fixture::updatePath, fixture::stalled());
        // The update check stalls, so its command stays disabled while the click below is sent.
        state.updates().checkForUpdatesManually();
        QTRY_VERIFY(shown(layout(0, -1)).contains(u"[x] Checking for Update..."_s));
        // The check's own request must have arrived before the count is taken.
        QTRY_VERIFY(std::any_of(m_fixture->server().requests().begin(),
                                m_fixture->server().requests().end(), [](const auto &request) {
                                    return request.target.startsWith(fixture::updatePath);
                                }));
        // The label is matched without the '[x] ' mark, which is only this test's notation.
        const int check = idOf(layout(0, -1), u"Checking for Update..."_s);
        // Taken after the check's own request has arrived, so any further request could only come
        // from the click.
        const int requests = int(m_fixture->server().requests().size());
        QCOMPARE(menuCall(u"Event"_s, {check, u"clicked"_s, QVariant::fromValue(QDBusVariant(0)), 0u})
                     .type(),
                 QDBusMessage::ReplyMessage);
        // The wait gives any request started by the click time to reach the server before the
        // count is compared.
        QTest::qWait(50);
        QCOMPARE(int(m_fixture->server().requests().size()), requests);
    }

    void hostileCallsAreRefused_data()
    {
        // Each row gives a path, interface, method and arguments, and whether an error reply is
        // expected.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<bool>("error");
        const QString properties = u"org.freedesktop.DBus.Properties"_s;
        // Event's data argument is a variant, so 0 is wrapped in a QDBusVariant.
        const QVariant zero = QVariant::fromValue(QDBusVariant(0));
        // Calls about a single item answer with an error when the id is unknown or negative.
        QTest::newRow("layout of an unknown id")
            << u"/MenuBar"_s << kMenuInterface << u"GetLayout"_s
            << QVariantList{987654, -1, QStringList{}} << true;
        QTest::newRow("layout of a negative id")
            << u"/MenuBar"_s << kMenuInterface << u"GetLayout"_s
            << QVariantList{-5, 1, QStringList{}} << true;
        // A depth of -1 means the whole tree, and an oversized depth is accepted as well; neither
        // is an error.
        QTest::newRow("depth -1") << u"/MenuBar"_s << kMenuInterface << u"GetLayout"_s
                                  << QVariantList{0, -1, QStringList{}} << false;
        QTest::newRow("depth a million") << u"/MenuBar"_s << kMenuInterface << u"GetLayout"_s
                                         << QVariantList{0, 1000000, QStringList{}} << false;
        // Unknown names in a property filter are ignored rather than refused.
        QTest::newRow("unknown property names")
            << u"/MenuBar"_s << kMenuInterface << u"GetLayout"_s
            << QVariantList{0, -1, QStringList{u"no-such-thing"_s}} << false;
        QTest::newRow("property of an unknown id")
            << u"/MenuBar"_s << kMenuInterface << u"GetProperty"_s
            << QVariantList{987654, u"label"_s} << true;
        QTest::newRow("unknown property of the root")
            << u"/MenuBar"_s << kMenuInterface << u"GetProperty"_s
            << QVariantList{0, u"no-such-thing"_s} << true;
        // A group query with no known ids succeeds with an empty list, which the test body checks.
        QTest::newRow("group of unknown ids")
            << u"/MenuBar"_s << kMenuInterface << u"GetGroupProperties"_s
            << QVariantList{QVariant::fromValue(QList<int>{-1, 987654}), QStringList{}} << false;
        QTest::newRow("click on an unknown id")
            << u"/MenuBar"_s << kMenuInterface << u"Event"_s
            << QVariantList{987654, u"clicked"_s, zero, 0u} << true;
        // An unknown event name on the root is accepted without an error.
        QTest::newRow("unknown event") << u"/MenuBar"_s << kMenuInterface << u"Event"_s
                                       << QVariantList{0, u"wiggled"_s, zero, 0u} << false;
        QTest::newRow("about to show an unknown id")
            << u"/MenuBar"_s << kMenuInterface << u"AboutToShow"_s << QVariantList{987654}
            << true;
        QTest::newRow("unknown item property")
            << u"/StatusNotifierItem"_s << properties << u"Get"_s
            << QVariantList{kItemInterface, u"NoSuchProperty"_s} << true;
        QTest::newRow("unknown interface")
            << u"/StatusNotifierItem"_s << properties << u"Get"_s
            << QVariantList{u"org.example.Nothing"_s, u"Id"_s} << true;
        QTest::newRow("unknown method") << u"/StatusNotifierItem"_s << kItemInterface
                                        << u"Explode"_s << QVariantList{} << true;
        // Wrong argument types are answered with an error.
        QTest::newRow("wrong argument types")
            << u"/MenuBar"_s << kMenuInterface << u"GetLayout"_s
            << QVariantList{u"zero"_s, u"all"_s} << true;
        // A horizontal scroll is accepted without an error.
        QTest::newRow("scroll sideways") << u"/StatusNotifierItem"_s << kItemInterface
                                         << u"Scroll"_s << QVariantList{120, u"diagonal"_s}
                                         << false;
    }
    void hostileCallsAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(QString, interface);
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        QFETCH(bool, error);
        startWatcher();
        startTray();
        const QString service = m_watcher->registered.value(0);
        const QDBusMessage reply =
            call(m_watcher->bus(), service, path, interface, method, arguments);
        QCOMPARE(reply.type(),
                 error ? QDBusMessage::ErrorMessage : QDBusMessage::ReplyMessage);
        // For GetGroupProperties the reply's list must also be empty.
        if (method == u"GetGroupProperties")
            QVERIFY(qdbus_cast<DBusMenuItemPropertiesList>(
                        reply.arguments().value(0).value<QDBusArgument>())
                        .isEmpty());
        // The item still answers.
        QCOMPARE(unwrap<QString>(getProperty(m_watcher->bus(), service, u"Id"_s)),
                 u"vantix-bar"_s);
    }

    void watcherThatAppearsLaterAndRestarts()
    {
        // With no watcher present, startTray waits for nothing.
        startTray();
        // No watcher: the fallback icon, nothing on the bus.
        QVERIFY(!m_tray->usesStatusNotifierItem());
        QVERIFY(m_tray->trayIcon());
        QVERIFY(m_tray->trayIcon()->isVisible());

        // A panel starts: the item registers and the fallback icon goes.
        startWatcher(false);
        // Registration follows the watcher's appearance on the bus with no action from the test.
        QTRY_COMPARE(m_watcher->registered.size(), 1);
        QVERIFY(m_tray->usesStatusNotifierItem());
        QVERIFY(!m_tray->trayIcon());
        const QString first = m_watcher->registered.first();

        // The panel ends: the fallback icon comes back and the item leaves the bus.
        m_watcher.reset();
        // Destroying the watcher disconnects it and drops its name, which brings back the fallback
        // icon.
        QTRY_VERIFY(m_tray->trayIcon());
        QVERIFY(!m_tray->usesStatusNotifierItem());
        // The item also releases its own service name.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(first));

        // It restarts: the item is registered with the new watcher.
        startWatcher(false);
        QTRY_COMPARE(m_watcher->registered.size(), 1);
        QVERIFY(!m_tray->trayIcon());
        // After re-registration the exported menu still matches the in-process menu.
        QCOMPARE(shown(layout(0, -1)), shown(m_tray->content()->menu()));
    }

    void watcherThatRefusesTheItem()
    {
        startWatcher();
        m_watcher->refuses = true;
        // Built directly with a no-op settings callback; the registration is awaited on the next
        // line.
        m_tray = std::make_unique<TrayController>(m_fixture->state(), [] {});
        QTRY_COMPARE(m_watcher->registered.size(), 1);
        // The item leaves the bus and the fallback icon is the one shown.
        QTRY_VERIFY(m_tray->trayIcon());
        QVERIFY(!m_tray->usesStatusNotifierItem());
        // The refused item releases the service name it registered with.
        QTRY_VERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            m_watcher->registered.first()));
    }

    void hostThatVanishesDuringCalls()
    {
        startWatcher();
        startTray();
        const QString service = m_watcher->registered.first();
        // A second host sends calls and is gone before the answers come.
        {
            const QString name = u"vanishing-host"_s;
            // A separate named connection that sends calls asynchronously and never waits for
            // their replies.
            QDBusConnection host = QDBusConnection::connectToBus(m_address, name);
            for (int i = 0; i < 20; ++i) {
                QDBusMessage message = QDBusMessage::createMethodCall(
                    service, u"/MenuBar"_s, kMenuInterface, u"GetLayout"_s);
                message << 0 << -1 << QStringList{};
                host.asyncCall(message);
                QDBusMessage icon = QDBusMessage::createMethodCall(
                    service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s,
                    u"Get"_s);
                icon << kItemInterface << u"IconPixmap"_s;
                host.asyncCall(icon);
            }
            // Disconnecting at once leaves the item replying to a sender that is no longer on the
            // bus.
            QDBusConnection::disconnectFromBus(name);
        }
        // Gives the item time to handle the queued calls before the watcher goes.
        QTest::qWait(100);
        // And the watcher itself goes between the item's start and its registration: the item
        // falls back, then registers with the next one.
        m_watcher.reset();
        QTRY_VERIFY(m_tray->trayIcon());
        startWatcher(false);
        QTRY_COMPARE(m_watcher->registered.size(), 1);
        // A property read through the new registration shows the item is still answering.
        QCOMPARE(unwrap<QString>(
                     getProperty(m_watcher->bus(), m_watcher->registered.first(), u"Id"_s)),
                 u"vantix-bar"_s);
    }

    void clicksLeftToTheItem()
    {
        startWatcher();
        startTray();
        // Only the tray's settings callback increments this counter, so it starts from zero here.
        m_settingsOpened = 0;
        const QString service = m_watcher->registered.first();
        // The middle click opens the settings, as the menu's first command does.
        QCOMPARE(call(m_watcher->bus(), service, u"/StatusNotifierItem"_s, kItemInterface,
                      u"SecondaryActivate"_s, {0, 0})
                     .type(),
                 QDBusMessage::ReplyMessage);
        // The callback is awaited with QTRY, the same way the menu command's delayed settings
        // opening is awaited.
        QTRY_COMPARE(m_settingsOpened, 1);
        // A host that leaves the click to the item gets the menu where it asks.
        QVERIFY(!m_tray->content()->menu()->isVisible());
        // Activate's arguments are the screen position at which the menu is to appear.
        call(m_watcher->bus(), service, u"/StatusNotifierItem"_s, kItemInterface, u"Activate"_s,
             {40, 30});
        QTRY_VERIFY(m_tray->content()->menu()->isVisible());
        // The menu is hidden again so it is closed when the tray is destroyed.
        m_tray->content()->menu()->hide();
    }

    void scrollStepsThroughTheHeadlines()
    {
        startWatcher();
        startTray();
        // After the refresh only btc and spx are priced, and the scroll steps below never land on
        // the unpriced gold.
        m_fixture->refresh();
        const QString service = m_watcher->registered.first();
        AppState &state = m_fixture->state();
        QCOMPARE(state.summary().prefix, u"\u20BF BTC "_s);
        // Each vertical step of 120 moves the headline to the other priced instrument; the
        // sequence spx, btc, spx shows the list wraps in both directions.
        call(m_watcher->bus(), service, u"/StatusNotifierItem"_s, kItemInterface, u"Scroll"_s,
             {-120, u"vertical"_s});
        QCOMPARE(state.headlineInstrumentID(), u"spx"_s);
        call(m_watcher->bus(), service, u"/StatusNotifierItem"_s, kItemInterface, u"Scroll"_s,
             {-120, u"vertical"_s});
        QCOMPARE(state.headlineInstrumentID(), u"btc"_s);
        call(m_watcher->bus(), service, u"/StatusNotifierItem"_s, kItemInterface, u"Scroll"_s,
             {120, u"vertical"_s});
        QCOMPARE(state.headlineInstrumentID(), u"spx"_s);
    }

    // The real program on the test's bus: "Settings…" loads the window's module only then (Qt
    // Quick is not in the process before), and "Quit" ends the program.
    void settingsAndQuitFromThePanel()
    {
        startWatcher();
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_address);
        // The child runs with no display, keeps its preferences under a temporary home and sends
        // its requests to the test server.
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, home.path());
        environment.insert(u"VANTIX_API_BASE_URL"_s, m_fixture->server().url().toString());
        // Removed so a token from the test's own environment does not reach the child.
        environment.remove(u"VANTIX_APP_API_TOKEN"_s);
        QProcess bar;
        bar.setProcessEnvironment(environment);
        // The child's output goes straight to the test's output.
        bar.setProcessChannelMode(QProcess::ForwardedChannels);
        bar.start(qEnvironmentVariable("VANTIX_BIN_DIR") + u"/vantix-bar"_s, QStringList{});
        QVERIFY(bar.waitForStarted());
        // Allows up to 15 seconds for the program to start and register.
        QTRY_COMPARE_WITH_TIMEOUT(m_watcher->registered.size(), 1, 15000);
        const QString service = m_watcher->registered.first();
        // The service name carries the child's process id, confirming that it was the child that
        // registered.
        QVERIFY(service.contains(QString::number(bar.processId())));

        QDBusMessage layoutCall = QDBusMessage::createMethodCall(
            service, u"/MenuBar"_s, kMenuInterface, u"GetLayout"_s);
        layoutCall << 0 << -1 << QStringList{};
        const auto layout = layoutOf(m_watcher->bus().call(layoutCall));
        const int settings = idOf(layout, u"Settings\u2026"_s);
        const int quit = idOf(layout, u"Quit"_s);
        QVERIFY(settings > 0 && quit > 0);
        QVERIFY(bar.state() == QProcess::Running);
        // Sends a clicked event for a menu id from the watcher's connection, and returns true on a
        // normal reply.
        const auto clicked = [&](int id) {
            QDBusMessage click = QDBusMessage::createMethodCall(service, u"/MenuBar"_s,
                                                                kMenuInterface, u"Event"_s);
            click << id << u"clicked"_s << QVariant::fromValue(QDBusVariant(0)) << 0u;
            return m_watcher->bus().call(click).type() == QDBusMessage::ReplyMessage;
        };
        // True when the child's /proc maps file contains the given text, meaning a library with
        // that name is mapped into it.
        const auto mapped = [&bar](const QString &library) {
            QFile maps(u"/proc/%1/maps"_s.arg(bar.processId()));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library.toUtf8());
        };
        // Before the click, the GUI library is loaded but neither Qt Quick nor the settings module
        // is.
        QVERIFY(mapped(u"libQt6Gui"_s));
        QVERIFY(!mapped(u"libQt6Quick"_s));
        QVERIFY(!mapped(u"vantix-settings.so"_s));

        QVERIFY(clicked(settings));
        // Clicking Settings must load both within ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(mapped(u"vantix-settings.so"_s) && mapped(u"libQt6Quick"_s), 10000);
        // The wait leaves time for a crash after loading to show before the process state is
        // checked.
        QTest::qWait(500);
        QVERIFY(bar.state() == QProcess::Running);

        QVERIFY(clicked(quit));
        // Quit must end the child within ten seconds with a normal exit and code 0.
        QTRY_COMPARE_WITH_TIMEOUT(bar.state(), QProcess::NotRunning, 10000);
        QCOMPARE(bar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(bar.exitCode(), 0);
    }

Q_SIGNALS:
    void labelSeen(const QString &label, const QString &guide);
    void layoutSeen(uint revision, int parent);

public Q_SLOTS:
    void newLabel(const QString &label, const QString &guide) { Q_EMIT labelSeen(label, guide); }
    void newLayout(uint revision, int parent)
    {
        // Both this signal path and the layout() helper write m_lastRevision, so it holds the
        // latest revision seen by either.
        m_lastRevision = revision;
        Q_EMIT layoutSeen(revision, parent);
    }

private:
    void startWatcher(bool wait = true)
    {
        // The earlier watcher is destroyed during this assignment, before start takes the watcher
        // name, so that name is free again.
        m_watcher = std::make_unique<TestWatcher>(m_address);
        QVERIFY(m_watcher->start());
        Q_UNUSED(wait);
    }
    void startTray()
    {
        // The settings callback counts openings instead of showing a window.
        m_tray = std::make_unique<TrayController>(m_fixture->state(), [this] { ++m_settingsOpened; });
        // With a watcher present the registration is awaited, so tests can read registered.first()
        // right after.
        if (m_watcher)
            QTRY_COMPARE(m_watcher->registered.size(), 1);
    }
    QDBusMessage menuCall(const QString &method, const QVariantList &arguments)
    {
        // Menu calls go from the watcher's connection to the first registered service.
        return call(m_watcher->bus(), m_watcher->registered.first(), u"/MenuBar"_s,
                    kMenuInterface, method, arguments);
    }
    DBusMenuLayoutItem layout(int parent, int depth, const QStringList &names = {})
    {
        const QDBusMessage reply = menuCall(u"GetLayout"_s, {parent, depth, names});
        // Every layout fetched records the revision it came with.
        m_lastRevision = reply.arguments().value(0).toUInt();
        return layoutOf(reply);
    }

    // The private bus is started once in initTestCase and serves every test in the run.
    PrivateSessionBus m_bus;
    QString m_address;
    std::unique_ptr<fixture::StateFixture> m_fixture;
    std::unique_ptr<TestWatcher> m_watcher;
    std::unique_ptr<TrayController> m_tray;
    // The latest layout revision seen, from either a GetLayout reply or a LayoutUpdated signal.
    uint m_lastRevision = 0;
    int m_settingsOpened = 0;
};

QTEST_MAIN(StatusNotifierItemTest)
#include "StatusNotifierItemTest.moc"
