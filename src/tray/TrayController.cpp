#include "tray/TrayController.h"

#include "state/AppState.h"
#include "tray/MenuBarContentView.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TrayImage.h"

#include <QCursor>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vantix {

using namespace Qt::StringLiterals;

TrayController::TrayController(AppState &state, std::function<void()> openOptions,
                               QDBusConnection bus, QObject *parent)
    : QObject(parent), m_state(state), m_bus(std::move(bus)),
      m_content(std::make_unique<MenuBarContentView>(state, openOptions))
{
    StatusNotifierItem::Actions actions;
    // A host that leaves the click to the item gets the menu at the pointer, as the fallback
    // icon does.
    actions.showMenu = [this](QPoint position) {
        m_content->menu()->popup(position.isNull() ? QCursor::pos() : position);
    };
    // The middle click does what the menu's "Settings…" does.
    actions.openSettings = [this] {
        for (const TrayMenuEntry &entry : m_content->entries()) {
            if (entry.key == u"settings")
                return entry.action();
        }
    };
    m_item = std::make_unique<StatusNotifierItem>(state, *m_content, std::move(actions));
    // A watcher that will not show the item leaves the fallback icon as the only one.
    connect(m_item.get(), &StatusNotifierItem::announceFailed, this, &TrayController::useTrayIcon);
    connect(&m_state, &AppState::summaryChanged, this, &TrayController::updateTrayIcon);

    const QString watcherName = QString::fromLatin1(StatusNotifierItem::watcherService);
    if (m_bus.isConnected()) {
        m_watcher = std::make_unique<QDBusServiceWatcher>(
            watcherName, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
        connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &, const QString &newOwner) {
                    watcherOwnerChanged(newOwner);
                });
    }
    if (m_bus.isConnected() && m_bus.interface()->isServiceRegistered(watcherName))
        useStatusNotifierItem();
    else
        useTrayIcon();
}

TrayController::~TrayController() = default;

bool TrayController::usesStatusNotifierItem() const
{
    return m_item->isPublished();
}

QString TrayController::toolTip(const AppState &state)
{
    const MenuBarSummary &summary = state.summary();
    QString text = summary.prefix + summary.priceText;
    if (!summary.subtitle.isEmpty())
        text += u'\n' + summary.subtitle;
    // One line per quote, each saying whether its price is stale or simulated.
    for (const auto &quote : state.quotes())
        text += u'\n' + quote.menuLine();
    return text;
}

bool TrayController::showsLabels(const QString &hostProcessName)
{
    // MATE's notification area runs in its own process or inside the panel; GNOME's
    // indicator extension runs in the shell.
    return hostProcessName == u"notification-area-applet" || hostProcessName == u"mate-panel" ||
           hostProcessName == u"gnome-shell";
}

QString TrayController::watcherProcessName() const
{
    const auto pid =
        m_bus.interface()->servicePid(QString::fromLatin1(StatusNotifierItem::watcherService));
    if (!pid.isValid())
        return {};
    // The program's file name: /proc/<pid>/comm is cut at 15 characters.
    QFile commandLine(u"/proc/%1/cmdline"_s.arg(pid.value()));
    if (!commandLine.open(QIODevice::ReadOnly))
        return {};
    const QByteArray program = commandLine.readAll().split('\0').value(0);
    return QFileInfo(QString::fromLocal8Bit(program)).fileName();
}

void TrayController::watcherOwnerChanged(const QString &newOwner)
{
    if (newOwner.isEmpty())
        useTrayIcon();
    else if (usesStatusNotifierItem())
        m_item->announce(); // a new watcher knows nothing of the item yet
    else
        useStatusNotifierItem();
}

void TrayController::useStatusNotifierItem()
{
    m_item->setLabelShownByHost(showsLabels(watcherProcessName()));
    if (!m_item->publish(m_bus)) {
        useTrayIcon();
        return;
    }
    m_trayIcon.reset();
    Q_EMIT formChanged();
}

void TrayController::useTrayIcon()
{
    m_item->withdraw();
    if (m_trayIcon)
        return;
    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    m_trayIcon->setContextMenu(m_content->menu());
    // A click opens the menu as a right click does: the item has no other action.
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    m_content->menu()->popup(QCursor::pos());
            });
    updateTrayIcon();
    m_trayIcon->show();
    Q_EMIT formChanged();
}

void TrayController::updateTrayIcon()
{
    if (!m_trayIcon)
        return;
    // A tray gives the icon a square slot: the square picture reads where the wide one would
    // be scaled down to a line.
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(vantix::trayIcon(m_state, size)));
    m_trayIcon->setIcon(icon);
    m_trayIcon->setToolTip(toolTip(m_state));
}

} // namespace vantix
