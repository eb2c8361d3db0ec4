#pragma once

#include <memory>

namespace vantix {

class AppState;
class SettingsWindow;

// What the tray program does at launch and how it shows its one window. Lives as long as the
// tray run; the settings window goes with it.
class AppDelegate
{
public:
    explicit AppDelegate(AppState &state);
    ~AppDelegate();

    // Launch: no quitting when the window closes, the desktop entry's name, and the drawn icon
    // as the application's icon for the rest of the run.
    static void applicationDidFinishLaunching();

    // Shows the settings window, making it on the first request; later requests bring the
    // same window back where the user left it and raise it.
    void showSettingsWindow();

    // The window once made, else null.
    SettingsWindow *settingsWindow() const { return m_settingsWindow.get(); }

private:
    AppState &m_state;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
};

} // namespace vantix
