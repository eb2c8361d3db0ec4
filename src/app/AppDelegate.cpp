#include "app/AppDelegate.h"

#include "artwork/AppIconFactory.h"
#include "settings/SettingsWindow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

namespace vantix {

void AppDelegate::applicationDidFinishLaunching()
{
    // No main window and no quitting when the settings window closes: the tray item is the
    // program's face.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Desktops find the program's entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("vantix-bar"));
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(AppIconFactory::make(512))));
}

void AppDelegate::showSettingsWindow(AppState &appState)
{
    if (!s_settingsWindow) {
        SettingsWindow::prepareRendering();
        s_settingsWindow = new SettingsWindow(appState);
    }
    SettingsWindow *window = s_settingsWindow;
    window->show();
    window->raise();
    window->requestActivate();
}

SettingsWindow *AppDelegate::settingsWindow()
{
    return s_settingsWindow;
}

void AppDelegate::releaseSettingsWindow()
{
    delete s_settingsWindow;
}

} // namespace vantix
