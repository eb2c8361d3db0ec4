#pragma once

#include "model/Result.h"

#include <QString>

namespace vantix {

// Starting the program when the user logs in: an autostart entry,
// $XDG_CONFIG_HOME/autostart/vantix-bar.desktop, that desktops run at login.
namespace LoginItem {

QString entryPath();

// Whether the entry exists.
bool isEnabled();

// Writes the entry, its Exec the given program.
Status enable(const QString &program);
Status disable();

// What runs now: the AppImage the program came from, else the program file.
QString currentProgram();

// `program` as the Exec value of a desktop entry: quoted where the path needs it, with the
// escapes of both the Exec rules and the entry's string values.
QString execValue(const QString &program);

} // namespace LoginItem

} // namespace vantix
