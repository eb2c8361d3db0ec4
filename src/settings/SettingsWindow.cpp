#include "settings/SettingsWindow.h"

#include "settings/SettingsController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

// The settings module is linked in statically; this brings in its types and files.
Q_IMPORT_QML_PLUGIN(Vantix_SettingsPlugin)

namespace vantix {

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcSettingsWindow, "vantix.settings", QtWarningMsg)

QString SettingsWindow::windowTitle()
{
    return u"VANTIX.app Settings"_s;
}

QUrl SettingsWindow::contentURL()
{
    return QUrl(u"qrc:/Vantix/Settings/SettingsView.qml"_s);
}

void SettingsWindow::prepareRendering()
{
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

SettingsWindow::SettingsWindow(AppState &state) : m_controller(new SettingsController(state, this))
{
    setTitle(windowTitle());
    // Titled, closable and minimisable; no maximise button and a size that cannot change.
    setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setMinimumSize(contentSize);
    setMaximumSize(contentSize);
    resize(contentSize);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(QColor::fromRgbF(0.10f, 0.13f, 0.14f));

    engine()->addImportPath(u"qrc:/"_s);
    setInitialProperties({{u"controller"_s, QVariant::fromValue(m_controller)}});
    setSource(contentURL());
    for (const auto &error : errors())
        qCWarning(lcSettingsWindow).noquote() << error.toString();

    // Centred once, when made; later showings keep wherever the user left it.
    if (QScreen *display = screen()) {
        const QRect area = display->availableGeometry();
        setPosition(area.center() - QPoint(contentSize.width() / 2, contentSize.height() / 2));
    }
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    QQuickView::showEvent(event);
    m_controller->appear();
    // The first window whose title mentions "Settings" carries the settings title.
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->title().contains(u"Settings")) {
            window->setTitle(windowTitle());
            break;
        }
    }
}

} // namespace vantix
