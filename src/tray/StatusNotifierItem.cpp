/*
 * Puts the program's tray item on D-Bus as a StatusNotifierItem. The item builds its label, a
 * guide string and one icon picture per size from the AppState summary, and it rebuilds the tool
 * tip text whenever the menu content is rebuilt. A QDBusAbstractAdaptor child exposes these values
 * as read-only properties and turns host clicks and wheel turns into calls back to the item.
 * publish claims a per-process service name, exports the item and its menu, then announces the
 * item to the watcher; withdraw undoes the export, and the destructor calls it. Each change the
 * item detects is relayed as a D-Bus signal so hosts read the properties again.
 */
#include "tray/StatusNotifierItem.h"

#include "artwork/AppIconFactory.h"
#include "state/AppState.h"
#include "tray/DBusMenuExporter.h"
#include "tray/MenuBarContentView.h"
#include "tray/TrayImage.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPoint>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// The sizes hosts pick from: panels of 16 to 32 pixels, at one and two times density.
constexpr int iconSizes[] = {16, 22, 24, 32, 48, 64};

// Up and down each map to an arrow glyph. Flat, like any other value, yields an empty string,
// which labelText treats as no arrow.
QString trendArrow(TrendDirection trend)
{
    switch (trend) {
    case TrendDirection::up:
        return u"\u25B2"_s;
    case TrendDirection::down:
        return u"\u25BC"_s;
    case TrendDirection::flat:
        break;
    }
    return {};
}

} // namespace

// The org.kde.StatusNotifierItem interface, forwarding to the item.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.kde.StatusNotifierItem\">\n"
                "    <property name=\"Category\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Id\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Title\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"WindowId\" type=\"i\" access=\"read\"/>\n"
                "    <property name=\"IconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconThemePath\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>\n"
                "    <property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>\n"
                "    <property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>\n"
                "    <property name=\"Menu\" type=\"o\" access=\"read\"/>\n"
                "    <property name=\"XAyatanaLabel\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"XAyatanaLabelGuide\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"XAyatanaOrderingIndex\" type=\"u\" access=\"read\"/>\n"
                "    <method name=\"ContextMenu\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Activate\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"SecondaryActivate\">\n"
                "      <arg name=\"x\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"y\" type=\"i\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"Scroll\">\n"
                "      <arg name=\"delta\" type=\"i\" direction=\"in\"/>\n"
                "      <arg name=\"orientation\" type=\"s\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <signal name=\"NewTitle\"/>\n"
                "    <signal name=\"NewIcon\"/>\n"
                "    <signal name=\"NewToolTip\"/>\n"
                "    <signal name=\"NewStatus\">\n"
                "      <arg name=\"status\" type=\"s\"/>\n"
                "    </signal>\n"
                "    <signal name=\"XAyatanaNewLabel\">\n"
                "      <arg name=\"label\" type=\"s\"/>\n"
                "      <arg name=\"guide\" type=\"s\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ emptyText)
    Q_PROPERTY(QString IconThemePath READ emptyText)
    Q_PROPERTY(vantix::IconPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyText)
    Q_PROPERTY(QString AttentionIconName READ emptyText)
    Q_PROPERTY(vantix::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)

public:
    // The adaptor is parented to the item, so exporting the item with ExportAdaptors finds it, and
    // it is destroyed along with the item.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem *item)
        : QDBusAbstractAdaptor(item), m_item(item)
    {
        // Automatic relaying is off; the five connections below map each item signal to its D-Bus
        // signal by hand.
        setAutoRelaySignals(false);
        connect(item, &StatusNotifierItem::newTitle, this, &StatusNotifierItemAdaptor::NewTitle);
        connect(item, &StatusNotifierItem::newIcon, this, &StatusNotifierItemAdaptor::NewIcon);
        connect(item, &StatusNotifierItem::newToolTip, this,
                &StatusNotifierItemAdaptor::NewToolTip);
        connect(item, &StatusNotifierItem::newStatus, this,
                &StatusNotifierItemAdaptor::NewStatus);
        connect(item, &StatusNotifierItem::newLabel, this,
                &StatusNotifierItemAdaptor::XAyatanaNewLabel);
    }

    // Category, Id, Status, WindowId and the ordering index are constants; only the title, icon,
    // tool tip and label come from the item.
    QString category() const { return u"ApplicationStatus"_s; }
    QString id() const { return u"vantix-bar"_s; }
    QString title() const { return m_item->title(); }
    QString status() const { return u"Active"_s; }
    int windowId() const { return 0; }
    // Backs all four icon-name properties, which leaves IconPixmap as the item's only picture.
    QString emptyText() const { return {}; }
    IconPixmapList iconPixmap() const { return m_item->iconPixmaps(); }
    StatusNotifierToolTip toolTip() const { return m_item->toolTip(); }
    // The menu is the item's only face: hosts open it on a click.
    bool itemIsMenu() const { return true; }
    // The same path publish passes to the menu exporter, so hosts find the dbusmenu there.
    QDBusObjectPath menu() const { return QDBusObjectPath(QString::fromLatin1(StatusNotifierItem::menuPath)); }
    QString label() const { return m_item->label(); }
    QString labelGuide() const { return m_item->labelGuide(); }
    uint orderingIndex() const { return 0; }

public Q_SLOTS:
    // A context click and a primary click both open the menu at the point the host reports.
    void ContextMenu(int x, int y) { m_item->activate(QPoint(x, y)); }
    void Activate(int x, int y) { m_item->activate(QPoint(x, y)); }
    // The host's coordinates are ignored here; a secondary activation only opens settings.
    void SecondaryActivate(int, int) { m_item->secondaryActivate(); }
    void Scroll(int delta, const QString &orientation) { m_item->scroll(delta, orientation); }

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString &status);
    void XAyatanaNewLabel(const QString &label, const QString &guide);

private:
    StatusNotifierItem *m_item;
};

StatusNotifierItem::StatusNotifierItem(AppState &state, MenuBarContentView &content,
                                       Actions actions, QObject *parent)
    : QObject(parent), m_state(state), m_actions(std::move(actions)),
      m_menu(std::make_unique<DBusMenuExporter>(content)), m_connection(u"unconnected"_s)
{
    // The types are registered before the adaptor is made, so its custom-typed properties can be
    // marshalled.
    registerStatusNotifierTypes();
    new StatusNotifierItemAdaptor(this);
    connect(&m_state, &AppState::summaryChanged, this, &StatusNotifierItem::updateFromSummary);
    connect(&content, &MenuBarContentView::rebuilt, this, &StatusNotifierItem::updateToolTip);
    // Fills in the label, guide and icon once, so the properties hold values before the first
    // publish; the signals this emits reach only the adaptor while nothing is on the bus.
    updateFromSummary();
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Takes the service name and objects off the bus before the item they point at is destroyed.
    withdraw();
}

bool StatusNotifierItem::publish(QDBusConnection connection)
{
    // Any earlier registration is dropped first, so the item is exported at most once.
    withdraw();
    // Counts publishes in this process so each one gets a fresh name, for example
    // org.kde.StatusNotifierItem-1234-2 for the second publish of process 1234.
    static int published = 0;
    const QString name = u"org.kde.StatusNotifierItem-%1-%2"_s.arg(QCoreApplication::applicationPid())
                             .arg(++published);
    // On this path nothing has been registered yet, and withdraw has already emptied
    // m_serviceName, so isPublished stays false.
    if (!connection.isConnected() || !connection.registerService(name))
        return false;
    if (!connection.registerObject(QString::fromLatin1(itemPath), this,
                                   QDBusConnection::ExportAdaptors) ||
        !m_menu->publish(connection, QString::fromLatin1(menuPath))) {
        // Rolls back the item object and the name, so a failed publish leaves neither on the bus.
        connection.unregisterObject(QString::fromLatin1(itemPath));
        connection.unregisterService(name);
        return false;
    }
    // The name is stored last, so isPublished turns true only after everything is exported.
    m_connection = connection;
    m_serviceName = name;
    announce();
    return true;
}

void StatusNotifierItem::announce()
{
    // An unpublished item has no name to give the watcher, so nothing is sent.
    if (!isPublished())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(watcherService), u"/StatusNotifierWatcher"_s,
        QString::fromLatin1(watcherService), u"RegisterStatusNotifierItem"_s);
    // RegisterStatusNotifierItem takes the service name as its only argument.
    call << m_serviceName;
    // The call is asynchronous, so a slow or missing watcher does not block; the pending-call
    // watcher is parented to the item.
    auto *pending = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *finished) {
                // The pending-call watcher frees itself after the reply. Only an error is
                // reported, through announceFailed, and a success is silent.
                finished->deleteLater();
                if (finished->isError())
                    Q_EMIT announceFailed(finished->error().message());
            });
}

void StatusNotifierItem::withdraw()
{
    if (!isPublished())
        return;
    // The menu, the item object and then the service name are released. Clearing the name at the
    // end marks the item unpublished, so a second call returns at once.
    m_menu->withdraw();
    m_connection.unregisterObject(QString::fromLatin1(itemPath));
    m_connection.unregisterService(m_serviceName);
    m_serviceName.clear();
}

void StatusNotifierItem::setLabelShownByHost(bool shown)
{
    if (m_labelShownByHost == shown)
        return;
    m_labelShownByHost = shown;
    // The icon shows the brand mark or the price depending on this flag, so the pictures are
    // rebuilt.
    updateFromSummary();
}

QString StatusNotifierItem::labelText(const AppState &state)
{
    const MenuBarSummary &summary = state.summary();
    // Prefix and price are joined and trimmed, and a space plus an arrow are added only for an up
    // or down trend. For example, prefix "BTC " and price "$67,250" with an up trend give "BTC
    // $67,250", then a space and the up arrow.
    QString text = (summary.prefix + summary.priceText).trimmed();
    if (const QString arrow = trendArrow(summary.trend); !arrow.isEmpty())
        text += u' ' + arrow;
    return text;
}

QString StatusNotifierItem::title() const
{
    return u"VANTIX"_s;
}

StatusNotifierToolTip StatusNotifierItem::toolTip() const
{
    const MenuBarSummary &summary = m_state.summary();
    // The title is the current label, followed by two spaces and the subtitle when there is one.
    QString title = m_label;
    if (!summary.subtitle.isEmpty())
        title += u"  "_s + summary.subtitle;
    // The icon name and pictures stay empty, and the text holds the quote lines built by
    // updateToolTip.
    return {QString(), {}, title, m_toolTipText};
}

void StatusNotifierItem::updateFromSummary()
{
    const QString label = labelText(m_state);
    // As wide as the label with its digits at their widest, so the slot keeps its width
    // while the price moves.
    QString guide = label;
    // Each digit becomes 8 and every other character is kept, so "$67,250" gives the guide
    // "$88,888".
    for (QChar &c : guide) {
        if (c.isDigit())
            c = u'8';
    }
    IconPixmapList icon;
    // One picture per entry in iconSizes: the app icon when the host shows the label beside it,
    // otherwise the price drawn into the square tray icon.
    for (const int size : iconSizes)
        icon.append(IconPixmap::fromImage(m_labelShownByHost ? AppIconFactory::make(size)
                                                             : trayIcon(m_state, size)));
    // Counts as a change when the number of pictures differs or any picture's bytes differ at the
    // same index, so newIcon is sent only when something visible changed.
    const bool iconChanged = icon.size() != m_icon.size() ||
                             std::any_of(icon.cbegin(), icon.cend(), [&, i = 0](const IconPixmap &p) mutable {
                                 return p.bytes != m_icon[i++].bytes;
                             });
    // Label and guide changes travel together in a single newLabel.
    const bool labelChanged = label != m_label || guide != m_labelGuide;
    m_label = label;
    m_labelGuide = guide;
    m_icon = std::move(icon);
    if (iconChanged)
        Q_EMIT newIcon();
    if (labelChanged)
        Q_EMIT newLabel(m_label, m_labelGuide);
    // Always sent, since the tool tip title is built from the label and subtitle, which can change
    // while the icon stays the same.
    Q_EMIT newToolTip();
}

void StatusNotifierItem::updateToolTip()
{
    QStringList lines;
    // The text is each quote's menu line, joined by newlines.
    for (const auto &quote : m_state.quotes())
        lines.append(quote.menuLine());
    const QString text = lines.join(u'\n');
    // An unchanged text sends no signal.
    if (text == m_toolTipText)
        return;
    m_toolTipText = text;
    Q_EMIT newToolTip();
}

void StatusNotifierItem::activate(QPoint position)
{
    // With no showMenu callback, the click does nothing.
    if (m_actions.showMenu)
        m_actions.showMenu(position);
}

void StatusNotifierItem::secondaryActivate()
{
    // With no openSettings callback, the middle click does nothing.
    if (m_actions.openSettings)
        m_actions.openSettings();
}

// Turning the wheel over the item steps the headline through the quotes.
void StatusNotifierItem::scroll(int delta, const QString &orientation)
{
    const auto &quotes = m_state.quotes();
    // A horizontal wheel, a zero delta or an empty quote list leaves the headline unchanged.
    if (delta == 0 || quotes.isEmpty() || orientation.compare(u"vertical"_s, Qt::CaseInsensitive) != 0)
        return;
    // The index of the quote whose instrument is the headline. With no match it stays 0, and with
    // several matches the last one wins.
    qsizetype current = 0;
    for (qsizetype i = 0; i < quotes.size(); ++i) {
        if (quotes[i].instrument.id == m_state.headlineInstrumentID())
            current = i;
    }
    // A positive delta steps back one quote; a negative delta steps forward.
    const qsizetype step = delta > 0 ? -1 : 1;
    // Adding the size before the modulo keeps the index in range when stepping back. With three
    // quotes, current 0 and a positive delta give (0 - 1 + 3) % 3 = 2, the last quote.
    const qsizetype next = (current + step + quotes.size()) % quotes.size();
    // With a single quote, next equals current, so nothing is selected.
    if (next != current)
        m_state.selectHeadline(quotes[next].instrument.id);
}

} // namespace vantix

#include "StatusNotifierItem.moc"
