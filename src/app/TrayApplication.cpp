#include "app/TrayApplication.h"

#include "app/AppDelegate.h"
#include "state/AppState.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TrayController.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QSystemTrayIcon>
#include <QThread>

#include <memory>

namespace vantix::TrayApplication {

bool displayNamed()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

namespace {

bool statusNotifierWatcherPresent()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() &&
           bus.interface()->isServiceRegistered(
               QString::fromLatin1(StatusNotifierItem::watcherService));
}

} // namespace

bool waitForSystemTray(std::chrono::milliseconds grace)
{
    const QDeadlineTimer deadline(grace);
    // The watcher is asked first: Qt remembers its own first answer about D-Bus trays, and it
    // must not choose one for the fallback icon while our item is the one on the bus.
    while (!statusNotifierWatcherPresent() && !QSystemTrayIcon::isSystemTrayAvailable()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        QThread::msleep(100);
    }
    return true;
}

int run(QApplication &app)
{
    AppDelegate::applicationDidFinishLaunching();
    const std::unique_ptr<AppState> state(AppState::bootstrap());
    AppDelegate delegate(*state);
    TrayController tray(*state, [&delegate] { delegate.showSettingsWindow(); });
    return app.exec();
}

} // namespace vantix::TrayApplication
