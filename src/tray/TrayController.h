#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>

class QDBusServiceWatcher;
class QSystemTrayIcon;

namespace vantix {

class AppState;
class MenuBarContentView;
class StatusNotifierItem;

// The tray item, in one of two forms and never both at once: a StatusNotifierItem whenever a
// watcher is on the session bus (registered again each time a watcher appears, so a panel that
// starts or restarts after the program shows it), else a QSystemTrayIcon. Both show the same
// menu and follow the summary.
class TrayController : public QObject
{
    Q_OBJECT
public:
    // `openOptions` opens the settings window; `bus` is where watchers are looked for.
    TrayController(AppState &state, std::function<void()> openOptions,
                   QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~TrayController() override;

    // The fallback icon while it is in use, else null.
    QSystemTrayIcon *trayIcon() const { return m_trayIcon.get(); }
    StatusNotifierItem *statusNotifierItem() const { return m_item.get(); }
    MenuBarContentView *content() const { return m_content.get(); }
    bool usesStatusNotifierItem() const;

    // The tool tip of the fallback icon: the tray text, then the change line under it.
    static QString toolTip(const AppState &state);

    // Whether a host whose process has this name shows an item's label next to its icon.
    static bool showsLabels(const QString &hostProcessName);

Q_SIGNALS:
    // The item changed form (a watcher came or went).
    void formChanged();

private:
    void watcherOwnerChanged(const QString &newOwner);
    void useStatusNotifierItem();
    void useTrayIcon();
    void updateTrayIcon();
    QString watcherProcessName() const;

    AppState &m_state;
    QDBusConnection m_bus;
    std::unique_ptr<MenuBarContentView> m_content;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
};

} // namespace vantix
