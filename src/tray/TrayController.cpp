#include "tray/TrayController.h"

#include "state/AppState.h"
#include "tray/MenuBarContentView.h"
#include "tray/TrayImage.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vantix {

TrayController::TrayController(AppState &state, std::function<void()> openOptions, QObject *parent)
    : QObject(parent), m_state(state),
      m_content(std::make_unique<MenuBarContentView>(state, std::move(openOptions))),
      m_trayIcon(std::make_unique<QSystemTrayIcon>())
{
    m_trayIcon->setContextMenu(m_content->menu());
    // A click opens the menu as a right click does: the item has no other action.
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    m_content->menu()->popup(QCursor::pos());
            });
    connect(&m_state, &AppState::summaryChanged, this, &TrayController::updateLabel);
    updateLabel();
}

TrayController::~TrayController() = default;

QString TrayController::toolTip(const AppState &state)
{
    const MenuBarSummary &summary = state.summary();
    QString text = summary.prefix + summary.priceText;
    if (!summary.subtitle.isEmpty())
        text += u'\n' + summary.subtitle;
    return text;
}

void TrayController::updateLabel()
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    m_trayIcon->setIcon(QIcon(QPixmap::fromImage(trayImage(m_state.summary(), ratio))));
    m_trayIcon->setToolTip(toolTip(m_state));
}

} // namespace vantix
