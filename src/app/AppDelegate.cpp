#include "app/AppDelegate.h"

#include "artwork/AppIconFactory.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibrary>
#include <QMessageBox>
#include <QPixmap>
#include <QWindow>

namespace vantix {

using namespace Qt::StringLiterals;

AppDelegate::AppDelegate(AppState &state, SettingsWindowMaker makeSettingsWindow)
    : m_state(state), m_makeSettingsWindow(makeSettingsWindow)
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    // No main window and no quitting when the settings window closes: the tray item is the
    // program's face.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Desktops find the program's entry and icon by this name.
    QGuiApplication::setDesktopFileName(u"vantix-bar"_s);
}

void AppDelegate::showSettingsWindow()
{
    if (!m_settingsWindow) {
        // Only windows show the application's icon, so it is drawn when the first one opens.
        if (QGuiApplication::windowIcon().isNull())
            QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(AppIconFactory::make(512))));
        if (!m_makeSettingsWindow)
            m_makeSettingsWindow = loadSettingsModule();
        if (!m_makeSettingsWindow)
            return;
        m_settingsWindow.reset(m_makeSettingsWindow(m_state));
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->requestActivate();
}

AppDelegate::SettingsWindowMaker AppDelegate::loadSettingsModule() const
{
    const QString path = QDir::cleanPath(QDir(QCoreApplication::applicationDirPath())
                                             .filePath(QString::fromUtf8(VANTIX_SETTINGS_MODULE)));
    // The module stays loaded for the rest of the run: the window's code lives in it.
    QLibrary module(path);
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    const auto make = reinterpret_cast<SettingsWindowMaker>(
        module.resolve("vantix_make_settings_window"));
    if (!make) {
        const QString reason = QFileInfo::exists(path) ? module.errorString()
                                                       : u"%1 is missing."_s.arg(path);
        qWarning("vantix-bar: the settings window cannot be opened: %s", qUtf8Printable(reason));
        // Not modal: the tray keeps answering its panel while the message is shown.
        auto *box = new QMessageBox(QMessageBox::Warning, u"VANTIX"_s,
                                    u"The settings window could not be opened."_s);
        box->setInformativeText(reason);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    return make;
}

} // namespace vantix
