/*
 * Serves the tray menu over D-Bus as a com.canonical.dbusmenu object. The adaptor receives each
 * incoming call and forwards it to the exporter, which answers from a snapshot of the entries
 * MenuBarContentView built. On every rebuilt signal, update gives each entry key a lasting id,
 * stores the entry's properties, raises the revision and emits the signals the adaptor relays to
 * clients. A click is mapped from its id back to the entry's index, and the entry's action is
 * queued. publish puts the object on a bus; withdraw, which the destructor also runs, takes it
 * off.
 */
#include "tray/DBusMenuExporter.h"

#include "tray/MenuBarContentView.h"

#include <QDBusAbstractAdaptor>
#include <QDBusError>
#include <QTimer>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// A dbusmenu label marks its mnemonic with "_"; data texts show it as it is.
QString menuLabel(QString text)
{
    // Doubling each underscore keeps it literal: "a_b" becomes "a__b", which a dbusmenu client
    // shows as "a_b" with no mnemonic.
    return text.replace(u'_', u"__"_s);
}

// Keeps only the requested names that the map has, and returns the whole map for an empty list;
// names {"label", "icon-name"} on a standard item yield just {"label"}.
QVariantMap filtered(const QVariantMap &properties, const QStringList &names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString &name : names) {
        if (const auto found = properties.constFind(name); found != properties.cend())
            kept.insert(name, *found);
    }
    return kept;
}

} // namespace

// The com.canonical.dbusmenu interface, forwarding to the exporter.
class DBusMenuAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"com.canonical.dbusmenu\">\n"
                "    <property name=\"Version\" type=\"u\" access=\"read\"/>\n"
                "    <property name=\"TextDirection\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"Status\" type=\"s\" access=\"read\"/>\n"
                "    <property name=\"IconThemePath\" type=\"as\" access=\"read\"/>\n"
                "    <method name=\"GetLayout\">\n"
                "      <arg type=\"i\" name=\"parentId\" direction=\"in\"/>\n"
                "      <arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>\n"
                "      <arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>\n"
                "      <arg type=\"u\" name=\"revision\" direction=\"out\"/>\n"
                "      <arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetGroupProperties\">\n"
                "      <arg type=\"ai\" name=\"ids\" direction=\"in\"/>\n"
                "      <arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>\n"
                "      <arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"GetProperty\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"name\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"value\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"Event\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"s\" name=\"eventId\" direction=\"in\"/>\n"
                "      <arg type=\"v\" name=\"data\" direction=\"in\"/>\n"
                "      <arg type=\"u\" name=\"timestamp\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"EventGroup\">\n"
                "      <arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>\n"
                "      <arg type=\"ai\" name=\"idErrors\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShow\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"in\"/>\n"
                "      <arg type=\"b\" name=\"needUpdate\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"AboutToShowGroup\">\n"
                "      <arg type=\"ai\" name=\"ids\" direction=\"in\"/>\n"
                "      <arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>\n"
                "      <arg type=\"ai\" name=\"idErrors\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <signal name=\"ItemsPropertiesUpdated\">\n"
                "      <arg type=\"a(ia{sv})\" name=\"updatedProps\" direction=\"out\"/>\n"
                "      <arg type=\"a(ias)\" name=\"removedProps\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <signal name=\"LayoutUpdated\">\n"
                "      <arg type=\"u\" name=\"revision\" direction=\"out\"/>\n"
                "      <arg type=\"i\" name=\"parent\" direction=\"out\"/>\n"
                "    </signal>\n"
                "    <signal name=\"ItemActivationRequested\">\n"
                "      <arg type=\"i\" name=\"id\" direction=\"out\"/>\n"
                "      <arg type=\"u\" name=\"timestamp\" direction=\"out\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // Parented to the exporter, so it is destroyed with it and is exported by registerObject with
    // ExportAdaptors.
    explicit DBusMenuAdaptor(DBusMenuExporter *exporter)
        : QDBusAbstractAdaptor(exporter), m_exporter(exporter)
    {
        // The two connections below relay the signals instead, mapping the exporter's lower-case
        // signal names onto the interface's names.
        setAutoRelaySignals(false);
        connect(exporter, &DBusMenuExporter::layoutUpdated, this,
                &DBusMenuAdaptor::LayoutUpdated);
        connect(exporter, &DBusMenuExporter::itemsPropertiesUpdated, this,
                &DBusMenuAdaptor::ItemsPropertiesUpdated);
    }

    // Fixed answers for the interface's read-only properties: left-to-right text, normal status
    // and no icon theme path.
    uint version() const { return 3; }
    QString textDirection() const { return u"ltr"_s; }
    QString status() const { return u"normal"_s; }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // For an unknown parent, failCall turns the reply into an error, so the returned revision and
    // the untouched layout are not delivered.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                   vantix::DBusMenuLayoutItem &layout)
    {
        if (const auto found = m_exporter->layout(parentId, recursionDepth, propertyNames))
            layout = *found;
        else
            m_exporter->failCall(u"No menu item with the id %1"_s.arg(parentId));
        return m_exporter->revision();
    }

    // Unknown ids are dropped from the result without an error reply; id 0 yields the root's
    // children-display property.
    vantix::DBusMenuItemPropertiesList GetGroupProperties(const QList<int> &ids,
                                                          const QStringList &propertyNames)
    {
        DBusMenuItemPropertiesList result;
        for (int id : ids) {
            if (const auto found = m_exporter->properties(id, propertyNames))
                result.append({id, *found});
        }
        return result;
    }

    // Asking for the single name means the map holds at most that key. An unknown id and a
    // property the item lacks, such as "label" on a separator, get different errors. The
    // empty-string variant only fills the return value that the error reply replaces.
    QDBusVariant GetProperty(int id, const QString &name)
    {
        const auto found = m_exporter->properties(id, {name});
        if (!found) {
            m_exporter->failCall(u"No menu item with the id %1"_s.arg(id));
            return QDBusVariant(QString());
        }
        if (!found->contains(name)) {
            m_exporter->failCall(u"No property %1 on the menu item %2"_s.arg(name).arg(id));
            return QDBusVariant(QString());
        }
        return QDBusVariant(found->value(name));
    }

    // The event data and timestamp are ignored. Known ids with any event other than "clicked"
    // succeed without effect.
    void Event(int id, const QString &eventId, const QDBusVariant &, uint)
    {
        if (!m_exporter->handleEvent(id, eventId))
            m_exporter->failCall(u"No menu item with the id %1"_s.arg(id));
    }

    // Returns the ids that could not be handled and fails only when every event failed. With three
    // events and one unknown id, that id is returned and the call succeeds; an empty list returns
    // an empty list.
    QList<int> EventGroup(const vantix::DBusMenuEventList &events)
    {
        QList<int> unknown;
        for (const DBusMenuEvent &event : events) {
            if (!m_exporter->handleEvent(event.id, event.eventId))
                unknown.append(event.id);
        }
        if (!events.isEmpty() && unknown.size() == events.size())
            m_exporter->failCall(u"None of the menu items is known"_s);
        return unknown;
    }

    // The menu is always current: it is rebuilt when the state changes, not when shown.
    bool AboutToShow(int id)
    {
        // needUpdate is always false, but an unknown id still gets an error reply.
        if (!m_exporter->knows(id))
            m_exporter->failCall(u"No menu item with the id %1"_s.arg(id));
        return false;
    }

    // updatesNeeded is always empty. Unknown ids go into idErrors without an error reply, even
    // when none is known.
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
    {
        for (int id : ids) {
            if (!m_exporter->knows(id))
                idErrors.append(id);
        }
        return {};
    }

Q_SIGNALS:
    // Emitted through the constructor's connections with the exporter's revision and parent 0.
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const vantix::DBusMenuItemPropertiesList &updatedProps,
                                const vantix::DBusMenuItemKeysList &removedProps);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenuExporter *m_exporter;
};

// m_connection starts as an unconnected named connection, so it holds a value before publish.
DBusMenuExporter::DBusMenuExporter(MenuBarContentView &content, QObject *parent)
    : QObject(parent), m_content(content), m_connection(u"unconnected"_s)
{
    registerStatusNotifierTypes();
    new DBusMenuAdaptor(this);
    connect(&m_content, &MenuBarContentView::rebuilt, this, &DBusMenuExporter::update);
    // The content rebuilt once in its own constructor, before this connection existed, so update
    // runs here; the first layout is served at revision 1.
    update();
}

DBusMenuExporter::~DBusMenuExporter()
{
    withdraw();
}

bool DBusMenuExporter::publish(QDBusConnection connection, const QString &path)
{
    // Withdrawing first lets a second publish move the object. If registration then fails, the
    // object is published nowhere and m_path stays empty.
    withdraw();
    if (!connection.registerObject(path, this, QDBusConnection::ExportAdaptors))
        return false;
    m_connection = connection;
    m_path = path;
    return true;
}

void DBusMenuExporter::withdraw()
{
    // An empty path means not published, so a second call does nothing.
    if (m_path.isEmpty())
        return;
    m_connection.unregisterObject(m_path);
    m_path.clear();
}

// Ids start at 1 in first-seen key order and are never reused or forgotten, so 0 stays the root.
// If "settings" and "separator:1" got 1 and 2, a later "download" gets 3 even after others vanish.
// Position-based keys make a moved separator a new id.
int DBusMenuExporter::idFor(const QString &key)
{
    auto found = m_idOfKey.constFind(key);
    if (found == m_idOfKey.cend())
        found = m_idOfKey.insert(key, m_nextId++);
    return *found;
}

// Invisible entries are still listed, with visible false, though the QMenu leaves them out.
QVariantMap DBusMenuExporter::entryProperties(const TrayMenuEntry &entry) const
{
    if (entry.kind == TrayMenuEntry::Kind::separator)
        return {{u"type"_s, u"separator"_s}, {u"visible"_s, entry.visible}};
    return {{u"type"_s, u"standard"_s},
            {u"label"_s, menuLabel(entry.label)},
            {u"enabled"_s, entry.enabled},
            {u"visible"_s, entry.visible}};
}

// Only ids present in both the last and the new snapshot whose properties differ go into changed.
// A "check" title turning into "Checking for Update..." is announced there; a new "download" item
// is not. The revision rises on every call, even with no change.
void DBusMenuExporter::update()
{
    const TrayMenu &entries = m_content.entries();
    // m_idOfKey is kept, so an entry's id survives rebuilds.
    m_ids.clear();
    m_indexOfId.clear();
    QHash<int, QVariantMap> properties;
    DBusMenuItemPropertiesList changed;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const int id = idFor(entries[i].key);
        m_ids.append(id);
        m_indexOfId.insert(id, i);
        QVariantMap current = entryProperties(entries[i]);
        if (const auto last = m_lastProperties.constFind(id);
            last != m_lastProperties.cend() && *last != current)
            changed.append({id, current});
        properties.insert(id, std::move(current));
    }
    // Replacing the maps wholesale drops gone entries, so knows and properties reject their ids
    // afterwards.
    m_lastProperties = std::move(properties);
    ++m_revision;
    // Items that stay but read differently are announced as such; the new layout then covers
    // items that came or went.
    if (!changed.isEmpty())
        Q_EMIT itemsPropertiesUpdated(changed, {});
    Q_EMIT layoutUpdated(m_revision, 0);
}

std::optional<DBusMenuLayoutItem> DBusMenuExporter::layout(int parentId, int depth,
                                                           const QStringList &names) const
{
    // Any depth other than 0, including negative values, returns the root's children. An item id
    // returns that item alone with no children.
    if (!knows(parentId))
        return std::nullopt;
    DBusMenuLayoutItem item;
    item.id = parentId;
    if (parentId != 0) {
        // Items have no children of their own.
        item.properties = filtered(m_lastProperties.value(parentId), names);
        return item;
    }
    item.properties = filtered({{u"children-display"_s, u"submenu"_s}}, names);
    if (depth == 0)
        return item;
    for (const int id : m_ids)
        item.children.append({id, filtered(m_lastProperties.value(id), names), {}});
    return item;
}

std::optional<QVariantMap> DBusMenuExporter::properties(int id, const QStringList &names) const
{
    if (id == 0)
        return filtered({{u"children-display"_s, u"submenu"_s}}, names);
    const auto found = m_lastProperties.constFind(id);
    if (found == m_lastProperties.cend())
        return std::nullopt;
    return filtered(*found, names);
}

bool DBusMenuExporter::handleEvent(int id, const QString &eventId)
{
    // Known ids return true even when nothing runs: other events, the root, separators, disabled
    // lines and entries without an action.
    if (!knows(id))
        return false;
    if (eventId != u"clicked" || id == 0)
        return true;
    // m_indexOfId indexes the content's current entries because update runs synchronously on each
    // rebuilt signal.
    const TrayMenuEntry &entry = m_content.entries().at(m_indexOfId.value(id));
    if (entry.kind != TrayMenuEntry::Kind::command || !entry.enabled || !entry.action)
        return true;
    // The action is copied into the lambda, so a rebuild that replaces the entries before the
    // timer fires does not affect the queued call.
    QTimer::singleShot(0, this, [action = entry.action] { action(); });
    return true;
}

void DBusMenuExporter::failCall(const QString &message) const
{
    // Outside a D-Bus call, such as a direct C++ call, nothing is sent.
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, message);
}

} // namespace vantix

#include "DBusMenuExporter.moc"
