/*
 * Drives MenuBarContentView against a real AppState fed by StateFixture's loopback server, and
 * checks the menu as lines of text. entries flattens the QMenu into the notation of the expected
 * lists. actionNamed finds an action by its shown text so a test can trigger it, and disabled
 * marks caption lines as disabled. Each test gets a fresh fixture and view in init. Where the menu
 * changes after an event rather than at once, QTRY macros wait for it.
 */
#include "tray/MenuBarContentView.h"
#include "model/DisplayTexts.h"
#include "StateFixture.h"

#include "model/Formatting.h"

#include <QDesktopServices>
#include <QMenu>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// One menu entry as the user sees it: "---" for a separator, "[x]" before a disabled text.
QStringList entries(const QMenu *menu)
{
    QStringList shown;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            shown.append(u"---"_s);
            continue;
        }
        QString text = action->text();
        // A literal '&' in menu text is written '&&'; undoing that lets expected lines use a plain
        // '&', as in 'S&P 500'.
        text.replace(u"&&"_s, u"&"_s);
        shown.append(action->isEnabled() ? text : u"[x] "_s + text);
    }
    return shown;
}

QAction *actionNamed(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        QString shown = action->text();
        shown.replace(u"&&"_s, u"&"_s);
        // The first entry with that shown text wins. nullptr means no match, and calling trigger
        // on it would crash the test rather than fail it.
        if (shown == text)
            return action;
    }
    return nullptr;
}

QStringList disabled(const QStringList &lines)
{
    QStringList result;
    for (const auto &line : lines)
        result.append(u"[x] "_s + line);
    return result;
}

// Every menu shown in these tests has this disabled version line after the second separator.
const QString kVersion = u"[x] Version Dev (local)"_s;

// Records what the desktop would open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Registered below as the https handler of QDesktopServices, so openUrl calls this slot by
    // name instead of starting a browser.
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

// The tray menu built from a real state fed by a loopback service.
class MenuBarContentViewTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<fixture::StateFixture>();
        // The test object lives across all test functions, so the counters are reset for each one.
        m_opened = 0;
        m_quits = 0;
        // The callbacks only count settings openings and quit requests, so no window opens and the
        // test process keeps running.
        m_view = std::make_unique<MenuBarContentView>(
            m_fixture->state(), [this] { ++m_opened; }, [this] { ++m_quits; });
    }
    void cleanup()
    {
        // The view is built on the fixture's state, so it is destroyed first.
        m_view.reset();
        m_fixture.reset();
    }

    void loadingAtFirstStart()
    {
        // Before any refresh the price section holds only the disabled loading line.
        QCOMPARE(entries(m_view->menu()),
                 (QStringList{u"Settings\u2026"_s, u"---"_s, u"[x] Loading prices..."_s, u"---"_s,
                              kVersion, u"Check for Update"_s, u"Quit"_s}));

        // While the first answer is awaited the state is refreshing: still loading, no detail.
        m_fixture->server().route(fixture::bootstrapPath, fixture::stalled());
        // The task returned by refresh is not awaited; with the stalled route it stays in flight
        // for the rest of the test.
        m_fixture->state().refresh();
        QVERIFY(m_fixture->state().isRefreshing());
        QTRY_COMPARE(entries(m_view->menu()),
                     (QStringList{u"Settings\u2026"_s, u"---"_s, u"[x] Loading prices..."_s,
                                  u"---"_s, kVersion, u"Check for Update"_s, u"Quit"_s}));
    }

    void failureWithoutCatalogueAsksToConnect()
    {
        m_fixture->server().route(
            fixture::bootstrapPath,
            {401, vantix::wire::encodeMessage(u"That app key is not valid."_s)});
        m_fixture->refresh();
        const auto error = m_fixture->state().lastError();
        QVERIFY(error && !error->isEmpty());

        // captionLines splits the error text into menu lines, and the expected menu shows those
        // lines twice, each block with its own separator.
        const QStringList errorLines = disabled(captionLines(*error));
        QStringList expected{u"Settings\u2026"_s, u"---"_s, u"[x] Connect your account"_s};
        expected << errorLines << u"---"_s << errorLines << u"---"_s << kVersion
                 << u"Check for Update"_s << u"Quit"_s;
        QTRY_COMPARE(entries(m_view->menu()), expected);

        // A new attempt in flight shows the loading title again but keeps the detail.
        m_fixture->server().route(fixture::bootstrapPath, fixture::stalled());
        m_fixture->state().refresh();
        // Index 2 is the title line, after Settings and its separator; only the title changes.
        expected[2] = u"[x] Loading prices..."_s;
        QTRY_COMPARE(entries(m_view->menu()), expected);
    }

    void quotesThenUnavailableInstruments()
    {
        // gold is selected without a price, so it appears as a disabled 'updating' line, together
        // with a notice that some quotes are unavailable.
        m_fixture->serve(fixture::document({u"btc"_s, u"gold"_s, u"spx"_s},
                                           {{u"btc"_s, 23460.5}, {u"spx"_s, 5120.25}}));
        m_fixture->refresh();
        const auto &quotes = m_fixture->state().quotes();
        QCOMPARE(quotes.size(), 2);

        // The "&" of a name is shown, not taken for an accelerator.
        const QStringList expected{u"Settings\u2026"_s,
                                   u"---"_s,
                                   u"\u20BF BTC  Bitcoin  $23,460"_s,
                                   u"\u25B2 SPX  S&P 500  $5,120"_s,
                                   u"[x] \u25C6 XAU  Gold  updating"_s,
                                   u"---"_s,
                                   u"[x] Some quotes are currently unavailable from VANTIX.app."_s,
                                   u"---"_s,
                                   kVersion,
                                   u"Check for Update"_s,
                                   u"Quit"_s};
        QTRY_COMPARE(entries(m_view->menu()), expected);
        // The quote's action carries the instrument id as its data.
        QCOMPARE(actionNamed(m_view->menu(), u"\u25B2 SPX  S&P 500  $5,120"_s)->data().toString(), u"spx"_s);
    }

    void choosingAQuoteMakesItTheHeadline()
    {
        m_fixture->serve(
            fixture::document({u"btc"_s, u"spx"_s}, {{u"btc"_s, 23460.0}, {u"spx"_s, 5120.0}}));
        m_fixture->refresh();
        AppState &state = m_fixture->state();
        // btc is the headline after the refresh, so choosing spx is a real change.
        QCOMPARE(state.headlineInstrumentID(), u"btc"_s);
        const QString spx = u"\u25B2 SPX  S&P 500  $5,120"_s;
        QTRY_VERIFY(actionNamed(m_view->menu(), spx));

        QSignalSpy summaries(&state, &AppState::summaryChanged);
        // The request count is taken before the first choice, so the last comparison covers both
        // triggers.
        const int requests = int(m_fixture->server().requests().size());
        actionNamed(m_view->menu(), spx)->trigger();
        QCOMPARE(state.headlineInstrumentID(), u"spx"_s);
        QCOMPARE(state.summary().priceText, u"$5,120"_s);
        QCOMPARE(summaries.size(), 1);

        // Choosing the same headline again changes nothing and asks nothing of the service.
        QTRY_VERIFY(actionNamed(m_view->menu(), spx));
        actionNamed(m_view->menu(), spx)->trigger();
        QCOMPARE(state.headlineInstrumentID(), u"spx"_s);
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(m_fixture->server().requests().size(), requests);
    }

    void settingsOpensAfterTheMenuHasClosed()
    {
        QElapsedTimer clock;
        clock.start();
        actionNamed(m_view->menu(), u"Settings\u2026"_s)->trigger();
        // Triggering only schedules the callback, so it has not run when trigger returns.
        QCOMPARE(m_opened, 0);
        QTRY_COMPARE(m_opened, 1);
        // The 5 ms margin allows for the timer firing slightly early relative to this clock.
        QVERIFY(clock.elapsed() >= MenuBarContentView::openOptionsDelayMs - 5);
    }

    void quitEndsTheProgram()
    {
        actionNamed(m_view->menu(), u"Quit"_s)->trigger();
        // Unlike settings, quit runs its callback straight away.
        QCOMPARE(m_quits, 1);
    }

    void updateCheckIsDisabledWhileItRuns()
    {
        // With the update route stalled, the check stays running for the rest of the test.
        m_fixture->server().route(fixture::updatePath, fixture::stalled());
        actionNamed(m_view->menu(), u"Check for Update"_s)->trigger();
        QVERIFY(m_fixture->state().updates().isCheckingForUpdates());
        // While checking, two disabled lines appear: the status text and the command itself.
        QTRY_COMPARE(entries(m_view->menu()),
                     (QStringList{u"Settings\u2026"_s, u"---"_s, u"[x] Loading prices..."_s,
                                  u"---"_s, kVersion, u"[x] Checking for an update..."_s,
                                  u"[x] Checking for Update..."_s, u"Quit"_s}));
    }

    void cooldownDisablesTheCheckUntilItEnds()
    {
        // Checked a few seconds short of the cooldown before the program started: it ends
        // while the menu is up.
        const QDateTime last = QDateTime::currentDateTimeUtc().addMSecs(
            qint64(-UpdateController::manualUpdateCooldownSeconds * 1000) + 1500);
        m_fixture->state().store().setLastManualUpdateCheckAt(last);
        // restart replaces the state the view was built on, so the view goes first. The new state
        // reads the stored check time from the same preferences file.
        m_view.reset();
        m_fixture->restart();
        m_view = std::make_unique<MenuBarContentView>(
            m_fixture->state(), [this] { ++m_opened; }, [this] { ++m_quits; });
        AppState &state = m_fixture->state();
        const auto available = state.updates().manualUpdateCheckAvailableAt();
        QVERIFY(available);
        // Rebuilt explicitly so the menu reflects the restarted state before it is read.
        m_view->rebuild();
        const QString waiting = u"[x] Check for Update after "_s + shortTime(*available);
        // Index 5 is the update command: after Settings, a separator, the loading line, a
        // separator and the version.
        QCOMPARE(entries(m_view->menu()).at(5), waiting);

        // Nothing in the state announces the end of the cooldown; the menu follows anyway.
        QTRY_COMPARE_WITH_TIMEOUT(entries(m_view->menu()).at(5), u"Check for Update"_s, 5000);
    }

    void foundUpdateOffersItsDownload()
    {
        const QUrl download(u"https://downloads.example.com/VANTIX-2.0.zip"_s);
        // The service reports an update with this download URL, which the Download Update command
        // should open.
        m_fixture->serveUpdate({u"2.0"_s, 200, download,
                                QUrl(u"https://downloads.example.com/VANTIX-2.0.zip.sha256"_s)});
        QVERIFY(!actionNamed(m_view->menu(), u"Download Update"_s));
        // A manual check also starts the cooldown, so the check command is then shown disabled
        // with its end time.
        awaitTask(m_fixture->state().updates().checkForUpdatesManually());
        const auto message = m_fixture->state().updates().updateMessage();
        QVERIFY(message);

        QStringList expected{u"Settings\u2026"_s, u"---"_s, u"[x] Loading prices..."_s, u"---"_s,
                             kVersion};
        // The update message appears as disabled caption lines, followed by the enabled download
        // command.
        expected << disabled(captionLines(*message, 10)) << u"Download Update"_s;
        const auto available = m_fixture->state().updates().manualUpdateCheckAvailableAt();
        QVERIFY(available);
        expected << u"[x] Check for Update after "_s + shortTime(*available) << u"Quit"_s;
        QTRY_COMPARE(entries(m_view->menu()), expected);

        UrlCatcher catcher;
        // The handler is installed only around the trigger and removed right after, so no later
        // URL opening reaches this catcher.
        QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
        actionNamed(m_view->menu(), u"Download Update"_s)->trigger();
        QDesktopServices::unsetUrlHandler(u"https"_s);
        QCOMPARE(catcher.opened, QList<QUrl>{download});
    }

    void changesAreAppliedTogether()
    {
        // The spy is attached before the refresh so both rebuilds are counted.
        QSignalSpy rebuilt(m_view.get(), &MenuBarContentView::rebuilt);
        m_fixture->serve(fixture::document({u"btc"_s}, {{u"btc"_s, 100.0}}));
        m_fixture->refresh();
        // Once when the request starts, once for the answer, which changes many values at once.
        QTRY_COMPARE(rebuilt.size(), 2);
        // After the count reaches two, a short wait confirms no third rebuild follows, which would
        // mean the answer's changes arrived piecemeal.
        QTest::qWait(20);
        QCOMPARE(rebuilt.size(), 2);
    }

private:
    std::unique_ptr<fixture::StateFixture> m_fixture;
    std::unique_ptr<MenuBarContentView> m_view;
    int m_opened = 0;
    int m_quits = 0;
};

QTEST_MAIN(MenuBarContentViewTest)
#include "MenuBarContentViewTest.moc"
