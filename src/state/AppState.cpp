/*
 * Implements the main operations of the published application state. The constructor completes the
 * environment, builds the settings store, the data provider and the update controller, loads the
 * stored settings, and builds a first summary. bootstrap defers start to the event loop. start
 * runs the automatic update check and then a refresh loop. Each refresh fetches a payload, merges
 * it with the current quotes, publishes each value through assign, fires price alerts, persists
 * and rebuilds the summary. User actions change the selection, headline or app key, persist them,
 * and sometimes refresh. The shared m_alive flag is checked after every await.
 */
#include "state/AppState.h"

#include "model/Selection.h"
#include "model/Summary.h"
#include "platform/BootClock.h"
#include "service/MarketDataProvider.h"

#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {
// Returns a fresh random UUID in upper case without braces. It is used when no install ID has been
// stored.
QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
} // namespace

// Delegates with a default Environment; completed() fills its empty values from the running
// process.
AppState::AppState(QObject *parent) : AppState(Environment{}, parent) {}

AppState::AppState(Environment environment, QObject *parent)
    : QObject(parent), m_environment(environment.completed())
{
    // The store is made first because the update controller is given a reference to it and
    // loadSettings reads through it.
    m_store = std::make_unique<AppSettingsStore>(m_environment.preferencesPath);
    m_provider = std::make_unique<MarketDataProvider>(m_environment.bundle);
    m_updates = std::make_unique<UpdateController>(m_environment, *m_store);
    m_notificationCenter = m_environment.notifications;
    // The settings must be loaded before rebuildSummary, which reads the stored headline ID.
    // m_quotes is still empty at this point.
    loadSettings();
    rebuildSummary();
}

// Clears the shared flag. Each suspended coroutine holds its own copy of the pointer and returns
// at its next check instead of touching freed members.
AppState::~AppState()
{
    *m_alive = false;
}

AppState *AppState::bootstrap(QObject *parent)
{
    auto *state = new AppState(parent);
    // The state is the timer's context object, so the call is dropped if the state is destroyed
    // first. start runs once the event loop turns, and its task is not awaited.
    QTimer::singleShot(0, state, [state] { state->start(); });
    return state;
}

void AppState::loadSettings()
{
    const Preferences &preferences = m_store->preferences();
    const QStringList selection = preferences.stringArray(keys::selectedInstrumentIDs).value_or(QStringList());
    m_selectedInstrumentIDs = QSet<QString>(selection.begin(), selection.end());
    m_headlineInstrumentID = preferences.string(keys::headlineInstrumentID).value_or(QString());
    const double interval = preferences.doubleValue(keys::refreshIntervalSeconds);
    // Any stored value that is not above zero, such as 0 or -5, falls back to 3600 seconds.
    m_refreshIntervalSeconds = interval > 0 ? interval : 3600;
    m_appKey = preferences.string(keys::appKey).value_or(QString());
    m_accountEmail = preferences.string(keys::accountEmail).value_or(QString());
    m_installID = preferences.string(keys::installID).value_or(QString());
    m_priceAlerts = m_store->priceAlerts();
    // An ID made here reaches the preferences only with the next persist().
    if (m_installID.isEmpty())
        m_installID = newUuidText();
}

void AppState::persist()
{
    // The batch lives until the function returns, so every write below is made while it exists.
    Preferences::Batch batch(m_store->preferences());
    Preferences &preferences = m_store->preferences();
    // Goes through the store so the selection is written sorted, unlike the plain set calls below.
    m_store->setSelectedInstrumentIDs(m_selectedInstrumentIDs);
    preferences.set(keys::headlineInstrumentID, m_headlineInstrumentID);
    preferences.setDouble(keys::refreshIntervalSeconds, m_refreshIntervalSeconds);
    preferences.set(keys::appKey, m_appKey);
    preferences.set(keys::accountEmail, m_accountEmail);
    preferences.set(keys::installID, m_installID);
    m_store->setPriceAlerts(m_priceAlerts);
}

void AppState::rebuildSummary()
{
    assign(m_summary, buildSummary(m_quotes, m_headlineInstrumentID), &AppState::summaryChanged);
}

QCoro::Task<> AppState::start()
{
    auto alive = m_alive;
    // Awaited first, so the first refresh waits until the automatic update check has finished.
    co_await m_updates->checkForUpdatesAutomaticallyIfNeeded();
    if (!*alive)
        co_return;
    // Only the first call starts the loop. runRefreshLoop is not awaited, so start returns while
    // the loop keeps running. Later calls refresh once, and only while no quotes have arrived.
    if (!m_refreshLoopStarted) {
        m_refreshLoopStarted = true;
        runRefreshLoop();
        co_return;
    }
    if (m_quotes.isEmpty())
        co_await refresh();
}

QCoro::Task<> AppState::runRefreshLoop()
{
    auto alive = m_alive;
    co_await refresh();
    while (*alive) {
        // The interval is read again before each sleep, so a value from the last refresh applies
        // to the next wait. It is floored at 60 seconds, so a server value of 30 waits 60.
        co_await sleepOnBootClock(std::max(m_refreshIntervalSeconds, 60.0));
        if (!*alive)
            co_return;
        co_await refresh();
    }
}

QCoro::Task<> AppState::refresh()
{
    auto alive = m_alive;
    // Set before the await so views can show progress during the round trip.
    assign(m_isRefreshing, true, &AppState::isRefreshingChanged);
    auto result = co_await m_provider->fetchPayload(serverBaseURL(), m_appKey, m_installID,
                                                    m_selectedInstrumentIDs);
    if (!*alive)
        co_return;
    // On failure only the error, the summary and the refreshing flag change. Instruments, quotes
    // and the selection keep their last values.
    if (!result) {
        assign(m_lastError, std::optional<QString>(result.error().message), &AppState::lastErrorChanged);
        rebuildSummary();
        assign(m_isRefreshing, false, &AppState::isRefreshingChanged);
        Q_EMIT refreshFinished(false);
        co_return;
    }

    // Applied in one go, without suspending, so views never see half an answer.
    AppPayload &payload = result.value();
    // The merge reads the old quotes and headline, so it must run before the assigns below replace
    // them. Its previousPrices are what the alerts are compared with.
    MergedRefresh merged = mergePayload(m_quotes, m_headlineInstrumentID, payload);
    assign(m_instruments, std::move(payload.instruments), &AppState::instrumentsChanged);
    assign(m_selectedInstrumentIDs, std::move(payload.selectedInstrumentIDs),
           &AppState::selectedInstrumentIDsChanged);
    assign(m_headlineInstrumentID, std::move(merged.headlineInstrumentID),
           &AppState::headlineInstrumentIDChanged);
    assign(m_refreshIntervalSeconds, payload.refreshSeconds, &AppState::refreshIntervalSecondsChanged);
    assign(m_accountEmail, std::move(payload.accountEmail), &AppState::accountEmailChanged);
    assign(m_installID, std::move(payload.installID), &AppState::installIDChanged);
    assign(m_quotes, std::move(merged.quotes), &AppState::quotesChanged);
    assign(m_unavailableInstrumentIDs, std::move(merged.unavailableInstrumentIDs),
           &AppState::unavailableInstrumentIDsChanged);
    assign(m_lastError, std::move(merged.lastError), &AppState::lastErrorChanged);
    // Alerts are checked against the new quotes before anything is written to the preferences.
    evaluatePriceAlerts(merged.previousPrices);
    persist();
    rebuildSummary();
    // The refreshing flag drops only after the summary is rebuilt, and refreshFinished comes last.
    assign(m_isRefreshing, false, &AppState::isRefreshingChanged);
    Q_EMIT refreshFinished(true);
}

QList<Instrument> AppState::unavailableInstruments() const
{
    return vantix::unavailableInstruments(m_instruments, m_selectedInstrumentIDs,
                                          m_unavailableInstrumentIDs, m_quotes);
}

QList<Instrument> AppState::headlineOptions() const
{
    return selectedInstruments(m_instruments, m_selectedInstrumentIDs);
}

void AppState::toggleInstrument(const QString &instrumentID, bool enabled)
{
    assign(m_selectedInstrumentIDs,
           toggledSelection(m_selectedInstrumentIDs, instrumentID, enabled, m_instruments),
           &AppState::selectedInstrumentIDsChanged);
    // When the headline leaves the selection, the lowest selected ID by code point takes its
    // place. With "b2" and "a1" selected, "a1" becomes the headline.
    if (!m_selectedInstrumentIDs.contains(m_headlineInstrumentID))
        assign(m_headlineInstrumentID, firstByCodePoint(m_selectedInstrumentIDs),
               &AppState::headlineInstrumentIDChanged);
    persist();
    rebuildSummary();
    // The refresh task is not awaited, so this call returns before the round trip, which sends the
    // new selection, has ended.
    refresh();
}

void AppState::selectHeadline(const QString &instrumentID)
{
    // Stored and shown at once, without a refresh.
    assign(m_headlineInstrumentID, instrumentID, &AppState::headlineInstrumentIDChanged);
    persist();
    rebuildSummary();
}

QCoro::Task<> AppState::saveAppKey(QString text)
{
    // QString::trimmed uses the Unicode white-space set; toUpper the full case mapping.
    assign(m_appKey, text.trimmed().toUpper(), &AppState::appKeyChanged);
    // Persisted before the refresh, so the new key stays stored even when the fetch fails.
    persist();
    co_await refresh();
}

QCoro::Task<QUrl> AppState::accountPageURL()
{
    const QUrl base = serverBaseURL();
    const QUrl fallback = MarketDataProvider::endpoint(base, u"/account"_s);
    // Without a key no request is made and the plain account endpoint is returned. A failed link
    // request returns the same fallback.
    if (m_appKey.isEmpty())
        co_return fallback;
    auto link = co_await m_provider->createAccountLink(base, m_appKey, m_installID);
    co_return link ? link.value() : fallback;
}

} // namespace vantix
