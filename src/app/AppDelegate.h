#pragma once

#include <memory>

class QWindow;

namespace vantix {

class AppState;

// What the tray program does at launch and how it shows its one window. Lives as long as the
// tray run; the settings window goes with it.
class AppDelegate
{
public:
    // Makes the settings window for a state.
    using SettingsWindowMaker = QWindow *(*)(AppState &state);

    // By default the window comes from the settings module next to the program, loaded on the
    // first request; a test that links the window in passes its maker.
    explicit AppDelegate(AppState &state, SettingsWindowMaker makeSettingsWindow = nullptr);
    ~AppDelegate();

    // Launch: no quitting when the window closes and the desktop entry's name.
    static void applicationDidFinishLaunching();

    // Shows the settings window, making it on the first request; later requests bring the
    // same window back where the user left it and raise it. If the window's module cannot be
    // loaded, the user is told why and the tray runs on.
    void showSettingsWindow();

    // The window once made, else null.
    QWindow *settingsWindow() const { return m_settingsWindow.get(); }

private:
    SettingsWindowMaker loadSettingsModule() const;

    AppState &m_state;
    SettingsWindowMaker m_makeSettingsWindow;
    std::unique_ptr<QWindow> m_settingsWindow;
};

} // namespace vantix
