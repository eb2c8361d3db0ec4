#pragma once

#include "tray/TrayMenuEntry.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace vantix {

class AppState;

// The tray item's menu: the quotes (each makes its instrument the headline), what is missing
// when there are none, the last error, the version and update state, and the commands. It is
// rebuilt from the state whenever a value it shows changes; lines a tray menu cannot style
// (the spinner row, captions) are disabled items with the same text. The entries are kept as a
// plain list too, which the D-Bus menu of the tray item shows.
class MenuBarContentView : public QObject
{
    Q_OBJECT
public:
    // `openOptions` opens the settings window; `quit` ends the program (default: the
    // application's quit).
    MenuBarContentView(AppState &state, std::function<void()> openOptions,
                       std::function<void()> quit = {}, QObject *parent = nullptr);
    ~MenuBarContentView() override;

    QMenu *menu() const { return m_menu.get(); }
    // The entries of the last rebuild, in menu order.
    const TrayMenu &entries() const { return m_entries; }

    // Builds the menu from the state now (changes are otherwise applied on the next turn of
    // the event loop, all at once).
    void rebuild();

    // How long "Settings…" waits before opening the window, so the menu has closed first.
    static constexpr int openOptionsDelayMs = 100;

Q_SIGNALS:
    void rebuilt();

private:
    void scheduleRebuild();
    TrayMenuEntry &addCommand(const QString &key, const QString &text,
                              std::function<void()> action);
    TrayMenuEntry &addLine(const QString &text,
                           TrayMenuEntry::Style style = TrayMenuEntry::Style::normal);
    void addCaption(const QString &text, int maxLines);
    void addSeparator();
    void showEntries();

    AppState &m_state;
    std::function<void()> m_openOptions;
    std::function<void()> m_quit;
    std::unique_ptr<QMenu> m_menu;
    TrayMenu m_entries;
    QTimer m_rebuildTimer;
};

} // namespace vantix
