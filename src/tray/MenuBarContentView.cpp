/*
 * Builds the tray menu from the application state. Every watched state or update-controller signal
 * starts a zero-interval single-shot timer, so a burst of changes within one turn of the event
 * loop yields one rebuild. rebuild clears the entry list and appends the settings command, the
 * quotes or empty-state lines, the error, the version and update lines and the commands. It then
 * turns the entries into QMenu actions and emits rebuilt, which the D-Bus exporter follows.
 */
#include "tray/MenuBarContentView.h"

#include "state/AppState.h"
#include "model/DisplayTexts.h"
#include "platform/WebAddress.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QMenu>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// A menu reads "&" as the mark of a keyboard accelerator; data texts must show it as it is.
QString menuText(QString text)
{
    // "S&P" becomes "S&&P", which the menu shows as "S&P".
    return text.replace(u'&', u"&&"_s);
}

// Smaller than the menu's own text, as captions are.
QFont captionFont(const QMenu &menu)
{
    QFont font = menu.font();
    // A 10 pt menu font gives 8.5 pt captions.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

} // namespace

MenuBarContentView::MenuBarContentView(AppState &state, std::function<void()> openOptions,
                                       std::function<void()> quit, QObject *parent)
    : QObject(parent), m_state(state), m_openOptions(std::move(openOptions)),
      m_quit(std::move(quit)), m_menu(std::make_unique<QMenu>())
{
    // An empty quit function is replaced by the application's quit.
    if (!m_quit)
        m_quit = [] { QCoreApplication::quit(); };
    m_menu->setToolTipsVisible(false);

    // A zero interval fires on the next turn of the event loop.
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &MenuBarContentView::rebuild);
    for (auto signal : {&AppState::quotesChanged, &AppState::instrumentsChanged,
                        &AppState::selectedInstrumentIDsChanged, &AppState::isRefreshingChanged,
                        &AppState::lastErrorChanged, &AppState::unavailableInstrumentIDsChanged})
        connect(&m_state, signal, this, &MenuBarContentView::scheduleRebuild);
    for (auto signal : {&UpdateController::isCheckingForUpdatesChanged,
                        &UpdateController::updateMessageChanged,
                        &UpdateController::updateDownloadURLChanged,
                        &UpdateController::isInstallingUpdateChanged,
                        &UpdateController::manualCooldownEnded})
        connect(&m_state.updates(), signal, this, &MenuBarContentView::scheduleRebuild);
    // Built at once, so the menu and the entries exist before the event loop runs.
    rebuild();
}

MenuBarContentView::~MenuBarContentView() = default;

void MenuBarContentView::scheduleRebuild()
{
    // Restarting a pending timer leaves a single rebuild queued.
    m_rebuildTimer.start();
}

// Returns the appended entry so callers can set instrumentID or enabled. The reference is valid
// only until the next append, which may reallocate the list.
TrayMenuEntry &MenuBarContentView::addCommand(const QString &key, const QString &text,
                                              std::function<void()> action)
{
    TrayMenuEntry entry;
    entry.key = key;
    entry.kind = TrayMenuEntry::Kind::command;
    entry.label = text;
    entry.action = std::move(action);
    m_entries.append(std::move(entry));
    return m_entries.last();
}

TrayMenuEntry &MenuBarContentView::addLine(const QString &text, TrayMenuEntry::Style style)
{
    TrayMenuEntry entry;
    // The key follows the line's position, not its text, so its exporter id is tied to where it
    // stands.
    entry.key = u"line:"_s + QString::number(m_entries.size());
    entry.label = text;
    entry.enabled = false;
    entry.style = style;
    m_entries.append(std::move(entry));
    return m_entries.last();
}

void MenuBarContentView::addCaption(const QString &text, int maxLines)
{
    // Each line becomes its own disabled caption entry.
    for (const QString &line : captionLines(text, maxLines))
        addLine(line, TrayMenuEntry::Style::caption);
}

void MenuBarContentView::addSeparator()
{
    TrayMenuEntry entry;
    entry.key = u"separator:"_s + QString::number(m_entries.size());
    entry.kind = TrayMenuEntry::Kind::separator;
    entry.enabled = false;
    m_entries.append(std::move(entry));
}

void MenuBarContentView::showEntries()
{
    // The old actions are deleted along with their triggered connections.
    m_menu->clear();
    const QFont caption = captionFont(*m_menu);
    const QFont monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const TrayMenuEntry &entry : std::as_const(m_entries)) {
        // Hidden entries stay in m_entries for the exporter.
        if (!entry.visible)
            continue;
        if (entry.kind == TrayMenuEntry::Kind::separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *item = m_menu->addAction(menuText(entry.label));
        item->setEnabled(entry.enabled);
        if (!entry.instrumentID.isEmpty())
            item->setData(entry.instrumentID);
        if (entry.style == TrayMenuEntry::Style::caption)
            item->setFont(caption);
        else if (entry.style == TrayMenuEntry::Style::monospace)
            item->setFont(monospace);
        if (entry.action)
            connect(item, &QAction::triggered, this, [action = entry.action] { action(); });
    }
}

void MenuBarContentView::rebuild()
{
    // A change queued before this rebuild is already covered by it.
    m_rebuildTimer.stop();
    m_entries.clear();
    AppState &state = m_state;

    addCommand(u"settings"_s, u"Settings\u2026"_s, [this] {
        QTimer::singleShot(openOptionsDelayMs, this, [this] { m_openOptions(); });
    });
    addSeparator();

    if (state.quotes().isEmpty()) {
        // Tells the empty-state texts whether the instrument catalogue itself is missing.
        const bool noCatalogue = state.instruments().isEmpty();
        addLine(emptyStateTitle(state.isRefreshing(), noCatalogue, state.lastError()));
        if (const auto detail = emptyStateDetail(noCatalogue, state.lastError()))
            addCaption(*detail, 3);
    } else {
        for (const auto &quote : state.quotes()) {
            const QString id = quote.instrument.id;
            // id is captured by value and state by reference, so the click selects the instrument
            // shown even after the quote list changes.
            addCommand(u"quote:"_s + id, quote.menuLine(), [&state, id] {
                state.selectHeadline(id);
            }).instrumentID = id;
        }
        for (const auto &instrument : state.unavailableInstruments())
            addLine(unavailableLine(instrument), TrayMenuEntry::Style::monospace).instrumentID =
                instrument.id;
    }

    if (const auto &error = state.lastError()) {
        addSeparator();
        addCaption(*error, 3);
    }

    addSeparator();
    UpdateController &updates = state.updates();
    addLine(u"Version "_s + updates.versionDisplay(), TrayMenuEntry::Style::caption);
    // Update messages may take up to 10 caption lines, errors only 3.
    if (const auto &message = updates.updateMessage())
        addCaption(*message, 10);
    if (updates.isInstallingUpdate())
        addLine(u"Installing update..."_s, TrayMenuEntry::Style::caption);
    if (const auto &url = updates.updateDownloadURL()) {
        // A copy keeps the lambda independent of the controller's optional, which later changes.
        const QUrl captured = *url;
        addCommand(u"download"_s, u"Download Update"_s, [captured] { openWebAddress(captured); });
    }
    // Disabled while a check or install runs or the manual cooldown lasts.
    addCommand(u"check"_s, updates.checkForUpdateTitle(), [&updates] {
        updates.checkForUpdatesManually();
    }).enabled = updates.canStartUpdateCheck();
    addCommand(u"quit"_s, u"Quit"_s, [this] { m_quit(); });
    showEntries();
    // Emitted after both the entries and the QMenu are complete, so the exporter reads a finished
    // list.
    Q_EMIT rebuilt();
}

} // namespace vantix
