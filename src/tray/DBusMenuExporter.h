#pragma once

#include "tray/StatusNotifierTypes.h"
#include "tray/TrayMenuEntry.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>

#include <optional>

namespace vantix {

class MenuBarContentView;

// The tray menu as a com.canonical.dbusmenu object: a flat list of items under the root (id 0)
// drawn from the same entries as the QMenu. An entry keeps its id across rebuilds for as long
// as the program runs; every rebuild raises the revision and announces the new layout.
class DBusMenuExporter : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    explicit DBusMenuExporter(MenuBarContentView &content, QObject *parent = nullptr);
    ~DBusMenuExporter() override;

    // Puts the menu on `connection` at `path`; false if the path is taken.
    bool publish(QDBusConnection connection, const QString &path);
    void withdraw();

    uint revision() const { return m_revision; }

    // What the D-Bus methods answer; the unknown ids are left out or reported by the adaptor.
    std::optional<DBusMenuLayoutItem> layout(int parentId, int depth,
                                             const QStringList &names) const;
    std::optional<QVariantMap> properties(int id, const QStringList &names) const;
    // Runs a "clicked" on an enabled command on the next turn of the event loop, so the call
    // is answered first; false for an unknown id.
    bool handleEvent(int id, const QString &eventId);
    bool knows(int id) const { return id == 0 || m_indexOfId.contains(id); }

    // Reply helpers for the adaptor: only valid inside a D-Bus call.
    void failCall(const QString &message) const;

Q_SIGNALS:
    void layoutUpdated(uint revision, int parent);
    void itemsPropertiesUpdated(const vantix::DBusMenuItemPropertiesList &updated,
                                const vantix::DBusMenuItemKeysList &removed);

private:
    void update();
    QVariantMap entryProperties(const TrayMenuEntry &entry) const;
    int idFor(const QString &key);

    MenuBarContentView &m_content;
    QDBusConnection m_connection;
    QString m_path;
    QHash<QString, int> m_idOfKey;
    int m_nextId = 1;
    // The ids of the shown entries in menu order, and back from id to the entry's index.
    QList<int> m_ids;
    QHash<int, qsizetype> m_indexOfId;
    QHash<int, QVariantMap> m_lastProperties;
    uint m_revision = 0;
};

} // namespace vantix
