#pragma once

#include "tray/StatusNotifierTypes.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>

namespace vantix {

class AppState;
class DBusMenuExporter;
class MenuBarContentView;

// The tray item as a StatusNotifierItem on the session bus: the headline as a label
// (XAyatanaLabel, shown next to the icon by the hosts that show labels) and as a square icon
// for the hosts that show only icons, the quotes as its tool tip, and the menu as a dbusmenu.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
public:
    struct Actions
    {
        // A click where the host does not open the menu itself (Activate, ContextMenu).
        std::function<void(QPoint)> showMenu;
        // The middle click (SecondaryActivate).
        std::function<void()> openSettings;
    };

    StatusNotifierItem(AppState &state, MenuBarContentView &content, Actions actions,
                       QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    static constexpr const char *watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char *itemPath = "/StatusNotifierItem";
    static constexpr const char *menuPath = "/MenuBar";

    // Takes a service name and puts the item and its menu on `connection`, then asks the
    // watcher to show it. False when the bus refused the name or the objects.
    bool publish(QDBusConnection connection);
    // Asks the watcher again, as after a panel restart.
    void announce();
    // Takes the item off the bus.
    void withdraw();
    bool isPublished() const { return !m_serviceName.isEmpty(); }
    const QString &serviceName() const { return m_serviceName; }

    // Whether the icon carries the price (hosts that show no label) or the brand mark (hosts
    // that show the label next to it).
    void setLabelShownByHost(bool shown);
    bool labelShownByHost() const { return m_labelShownByHost; }

    // What the properties read.
    QString label() const { return m_label; }
    QString labelGuide() const { return m_labelGuide; }
    QString title() const;
    IconPixmapList iconPixmaps() const { return m_icon; }
    StatusNotifierToolTip toolTip() const;

    // Headline label of a summary: "₿ BTC $67,250 ▲", the arrow telling the last move.
    static QString labelText(const AppState &state);

    void activate(QPoint position);
    void secondaryActivate();
    void scroll(int delta, const QString &orientation);

Q_SIGNALS:
    void newTitle();
    void newIcon();
    void newToolTip();
    void newStatus(const QString &status);
    void newLabel(const QString &label, const QString &guide);
    // The watcher answered the registration with an error.
    void announceFailed(const QString &message);

private:
    void updateFromSummary();
    void updateToolTip();

    AppState &m_state;
    Actions m_actions;
    std::unique_ptr<DBusMenuExporter> m_menu;
    QDBusConnection m_connection;
    QString m_serviceName;
    bool m_labelShownByHost = false;
    QString m_label;
    QString m_labelGuide;
    IconPixmapList m_icon;
    QString m_toolTipText;
};

} // namespace vantix
