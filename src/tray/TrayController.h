#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace vantix {

class AppState;
class MenuBarContentView;

// The tray item: the summary's picture (redrawn whenever the summary changes), the summary as
// its tool tip, and the menu.
class TrayController : public QObject
{
    Q_OBJECT
public:
    // `openOptions` opens the settings window.
    TrayController(AppState &state, std::function<void()> openOptions, QObject *parent = nullptr);
    ~TrayController() override;

    QSystemTrayIcon *trayIcon() const { return m_trayIcon.get(); }
    MenuBarContentView *content() const { return m_content.get(); }

    // The tool tip: the tray text, then the change line under it.
    static QString toolTip(const AppState &state);

private:
    void updateLabel();

    AppState &m_state;
    std::unique_ptr<MenuBarContentView> m_content;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
};

} // namespace vantix
