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
    return text.replace(u'&', u"&&"_s);
}

// Smaller than the menu's own text, as captions are.
QFont captionFont(const QMenu &menu)
{
    QFont font = menu.font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

} // namespace

MenuBarContentView::MenuBarContentView(AppState &state, std::function<void()> openOptions,
                                       std::function<void()> quit, QObject *parent)
    : QObject(parent), m_state(state), m_openOptions(std::move(openOptions)),
      m_quit(std::move(quit)), m_menu(std::make_unique<QMenu>())
{
    if (!m_quit)
        m_quit = [] { QCoreApplication::quit(); };
    m_menu->setToolTipsVisible(false);

    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &MenuBarContentView::rebuild);
    m_cooldownTimer.setSingleShot(true);
    connect(&m_cooldownTimer, &QTimer::timeout, this, &MenuBarContentView::scheduleRebuild);

    for (auto signal : {&AppState::quotesChanged, &AppState::instrumentsChanged,
                        &AppState::selectedInstrumentIDsChanged, &AppState::isRefreshingChanged,
                        &AppState::lastErrorChanged, &AppState::unavailableInstrumentIDsChanged,
                        &AppState::isCheckingForUpdatesChanged, &AppState::updateMessageChanged,
                        &AppState::updateDownloadURLChanged, &AppState::isInstallingUpdateChanged})
        connect(&m_state, signal, this, &MenuBarContentView::scheduleRebuild);
    rebuild();
}

MenuBarContentView::~MenuBarContentView() = default;

void MenuBarContentView::scheduleRebuild()
{
    m_rebuildTimer.start();
}

QAction *MenuBarContentView::addCommand(const QString &text, std::function<void()> action)
{
    QAction *item = m_menu->addAction(menuText(text));
    connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
    return item;
}

QAction *MenuBarContentView::addLine(const QString &text)
{
    QAction *item = m_menu->addAction(menuText(text));
    item->setEnabled(false);
    return item;
}

void MenuBarContentView::addCaption(const QString &text, int maxLines)
{
    for (const QString &line : captionLines(text, maxLines))
        addLine(line)->setFont(captionFont(*m_menu));
}

void MenuBarContentView::rebuild()
{
    m_rebuildTimer.stop();
    m_menu->clear();
    AppState &state = m_state;

    addCommand(u"Settings\u2026"_s, [this] {
        QTimer::singleShot(openOptionsDelayMs, this, [this] { m_openOptions(); });
    });
    m_menu->addSeparator();

    if (state.quotes().isEmpty()) {
        const bool noCatalogue = state.instruments().isEmpty();
        addLine(emptyStateTitle(state.isRefreshing(), noCatalogue, state.lastError()));
        if (const auto detail = emptyStateDetail(noCatalogue, state.lastError()))
            addCaption(*detail, 3);
    } else {
        for (const auto &quote : state.quotes()) {
            const QString id = quote.instrument.id;
            QAction *item =
                addCommand(quote.menuLine(), [&state, id] { state.selectHeadline(id); });
            item->setData(id);
        }
        const QFont monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        for (const auto &instrument : state.unavailableInstruments()) {
            QAction *line = addLine(unavailableLine(instrument));
            line->setData(instrument.id);
            line->setFont(monospace);
        }
    }

    if (const auto &error = state.lastError()) {
        m_menu->addSeparator();
        addCaption(*error, 3);
    }

    m_menu->addSeparator();
    addLine(u"Version "_s + state.versionDisplay())->setFont(captionFont(*m_menu));
    if (const auto &message = state.updateMessage())
        addCaption(*message, 10);
    if (state.isInstallingUpdate())
        addLine(u"Installing update..."_s)->setFont(captionFont(*m_menu));
    if (const auto &url = state.updateDownloadURL()) {
        const QUrl captured = *url;
        addCommand(u"Download Update"_s, [captured] { openWebAddress(captured); });
    }
    QAction *check =
        addCommand(checkForUpdateTitle(state), [&state] { state.checkForUpdatesManually(); });
    check->setEnabled(canStartUpdateCheck(state));
    addCommand(u"Quit"_s, [this] { m_quit(); });

    if (const auto available = state.manualUpdateCheckAvailableAt()) {
        const qint64 wait = QDateTime::currentDateTimeUtc().msecsTo(*available);
        m_cooldownTimer.start(int(std::clamp<qint64>(wait + 50, 0, 24 * 3600 * 1000)));
    } else {
        m_cooldownTimer.stop();
    }
    Q_EMIT rebuilt();
}

} // namespace vantix
