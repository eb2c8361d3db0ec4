#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace vantix {

// One entry of the tray menu as every view of it shows it: the QMenu of the fallback tray icon
// and the menu exported on D-Bus are both drawn from the same list of these.
struct TrayMenuEntry
{
    enum class Kind { command, line, separator };
    // How a line is set where the view can style it; a D-Bus menu cannot and shows the text.
    enum class Style { normal, caption, monospace };

    // Names the entry across rebuilds ("settings", "quote:btc", "line:3"), so a view can keep
    // its identifiers for the same entry.
    QString key;
    Kind kind = Kind::line;
    // The text as shown, without accelerator marks.
    QString label;
    bool enabled = true;
    bool visible = true;
    Style style = Style::normal;
    // The instrument a quote or unavailable line is about; empty otherwise.
    QString instrumentID;
    // What choosing a command does; empty for lines and separators.
    std::function<void()> action;
};

using TrayMenu = QList<TrayMenuEntry>;

} // namespace vantix
