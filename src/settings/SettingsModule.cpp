#include "settings/SettingsWindow.h"

// The settings window is a module of its own that the tray program loads the first time the
// window is asked for: a tray that is never configured never maps Qt Quick and the QML engine.
// The module takes everything else (the state, the pictures) from the program that loads it.
extern "C" Q_DECL_EXPORT QWindow *vantix_make_settings_window(vantix::AppState &state)
{
    vantix::SettingsWindow::prepareRendering();
    return new vantix::SettingsWindow(state);
}
