#include "app/AppDelegate.h"

#include "artwork/AppIconFactory.h"
#include "settings/SettingsWindow.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

namespace vantix {

AppDelegate::AppDelegate(AppState &state) : m_state(state) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    // No main window and no quitting when the settings window closes: the tray item is the
    // program's face.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Desktops find the program's entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("vantix-bar"));
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(AppIconFactory::make(512))));
}

void AppDelegate::showSettingsWindow()
{
    if (!m_settingsWindow) {
        SettingsWindow::prepareRendering();
        m_settingsWindow = std::make_unique<SettingsWindow>(m_state);
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->requestActivate();
}

} // namespace vantix
