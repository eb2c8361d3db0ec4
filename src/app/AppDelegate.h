#pragma once

#include <QPointer>

namespace vantix {

class AppState;
class SettingsWindow;

// What the program does at launch and how it shows its one window.
class AppDelegate
{
public:
    // Launch: the drawn icon becomes the application's icon for the rest of the run.
    static void applicationDidFinishLaunching();

    // Shows the settings window, making it on the first request; later requests bring the
    // same window back where the user left it and raise it.
    static void showSettingsWindow(AppState &appState);

    // The window once made, else null.
    static SettingsWindow *settingsWindow();

    // Ends the window while the application object still exists: at the end of the run.
    static void releaseSettingsWindow();

private:
    static inline QPointer<SettingsWindow> s_settingsWindow;
};

} // namespace vantix
