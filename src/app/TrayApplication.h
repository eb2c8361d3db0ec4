#pragma once

#include <chrono>

class QApplication;

namespace vantix {

// Running vantix-bar as a tray application, and deciding whether it can.
namespace TrayApplication {

// Whether the environment names a display to connect to (X11, Wayland or a chosen platform).
bool displayNamed();

// Whether a system tray exists (a StatusNotifierWatcher on the session bus or a tray on the
// display), waiting up to `grace` for one (a panel may start after us).
bool waitForSystemTray(std::chrono::milliseconds grace);

// Runs the tray item, its menu and the settings window until the user quits.
int run(QApplication &app);

} // namespace TrayApplication

} // namespace vantix
