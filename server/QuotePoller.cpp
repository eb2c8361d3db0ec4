/*
 * Schedules requests to market-data providers. Each catalogue instrument that has sources gets a
 * due time and tries its sources in order. Each configured provider gets a request window, a
 * backoff deadline and at most one fetch in flight. poll() groups due instruments by the provider
 * of their current source and fills batches, oldest first, within the provider's batch size and
 * window. startFetch() spends the window and launches the fetch() coroutine. When fetch() resumes
 * it sets each instrument's next due time or next source, backs the provider off on provider-wide
 * errors, and emits quotesArrived and fetchFinished. nextPollAt() says when calling poll() again
 * can do something.
 */
#include "QuotePoller.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace vantix::server {

using namespace Qt::StringLiterals;
using sources::SourceError;

namespace {

Q_LOGGING_CATEGORY(lcPoller, "vantix.server.poller", QtWarningMsg)

constexpr qint64 kNever = std::numeric_limits<qint64>::max();

// Errors that say something about the provider rather than about one symbol: the provider is
// left alone for a while.
bool concernsTheProvider(SourceError::Kind kind)
{
    // Any kind other than a bad answer or an unknown symbol, such as Banned or Unauthorized,
    // affects every symbol of the provider and so triggers backOff().
    return kind != SourceError::Kind::BadAnswer && kind != SourceError::Kind::UnknownSymbol;
}

qint64 toMs(std::chrono::seconds s)
{
    // Converts the rate period, freshness and Retry-After to the millisecond clock.
    return qint64(s.count()) * 1000;
}

} // namespace

// Held by shared_ptr so a suspended fetch() can keep a reference to it. failures counts the
// provider errors since the last fetch that returned a quote without one; fetching allows one
// batch per provider at a time.
struct QuotePoller::Provider
{
    QString name;
    ProviderSetup setup;
    RequestWindow window;
    qint64 backingOffUntil = 0;
    int failures = 0;
    bool fetching = false;
    quint64 requestsSent = 0;
};

// Kept in unique_ptr, so the Instrument pointers in a suspended batch refer to heap objects that
// stay put.
struct QuotePoller::Instrument
{
    QString id;
    QList<SourceRef> sources;
    bool selected = false;
    // Index of the source the current round asks.
    int attempt = 0;
    // Per source: until when it is left out for this instrument after it said it has no
    // price for the symbol (unknown, or not the documented answer).
    QList<qint64> unusableUntil;
    // The clock time from which the instrument's next round may start; inFlight is set while it
    // belongs to an unfinished batch.
    qint64 dueAt = 0;
    bool inFlight = false;
};

QuotePoller::QuotePoller(const Catalogue &catalogue, QHash<QString, ProviderSetup> providers,
                         sources::UpstreamHttp &http, Clock clock, Options options)
    : m_http(http), m_clock(std::move(clock)), m_options(options),
      m_random(options.jitterSeed)
{
    // One Provider per configured setup; a catalogue source naming any other provider is skipped
    // by currentProvider().
    for (auto it = providers.cbegin(); it != providers.cend(); ++it) {
        const sources::RateLimit rate = it->rate;
        m_providers.insert(it.key(), std::make_shared<Provider>(Provider{
                                         it.key(), *it, RequestWindow(rate.requests, toMs(rate.per)),
                                         0, 0, false, 0}));
    }
    for (const CatalogueEntry &entry : catalogue.entries()) {
        // An entry without sources is never polled.
        if (entry.sources.isEmpty())
            continue;
        auto instrument = std::make_unique<Instrument>();
        instrument->id = entry.instrument.id;
        instrument->sources = entry.sources;
        // One exclusion deadline per source; 0 means usable at once.
        instrument->unusableUntil.fill(0, entry.sources.size());
        m_instruments.push_back(std::move(instrument));
    }
}

QuotePoller::~QuotePoller() = default;

void QuotePoller::setSelected(const QSet<QString> &ids)
{
    const qint64 now = m_clock();
    for (auto &instrument : m_instruments) {
        const bool selected = ids.contains(instrument->id);
        // Newly selected: its price is wanted now, not at the next rare poll.
        if (selected && !instrument->selected && !instrument->inFlight)
            instrument->dueAt = std::min(instrument->dueAt, now);
        instrument->selected = selected;
    }
}

qint64 QuotePoller::intervalOf(const Instrument &instrument, const Provider &provider) const
{
    // Unselected instruments use unselectedIntervalMs; a value of 0 or less means half of kNever,
    // which keeps now + interval from overflowing. For selected ones, a freshness of 60 s gives 12
    // s, clamped to the min and max intervals.
    if (!instrument.selected)
        return m_options.unselectedIntervalMs > 0 ? m_options.unselectedIntervalMs : kNever / 2;
    return std::clamp(toMs(provider.setup.freshness) / 5, m_options.minIntervalMs,
                      m_options.maxIntervalMs);
}

QuotePoller::Provider *QuotePoller::currentProvider(Instrument &instrument, qint64 now)
{
    // Moves attempt past sources whose provider is not configured, is backing off, or is excluded
    // for this instrument. On return, attempt indexes the chosen source, so poll() and fetch()
    // read the same symbol. With no source left, attempt equals the source count and the result is
    // null.
    for (; instrument.attempt < instrument.sources.size(); ++instrument.attempt) {
        const auto it = m_providers.constFind(instrument.sources[instrument.attempt].provider);
        if (it != m_providers.cend() && (*it)->backingOffUntil <= now &&
            instrument.unusableUntil[instrument.attempt] <= now)
            return it->get();
    }
    return nullptr;
}

void QuotePoller::poll()
{
    const qint64 now = m_clock();
    // What each idle provider has due, oldest first.
    QHash<Provider *, QList<Instrument *>> due;
    for (auto &owned : m_instruments) {
        Instrument &instrument = *owned;
        if (instrument.inFlight || instrument.dueAt > now)
            continue;
        Provider *provider = currentProvider(instrument, now);
        if (!provider) {
            // Every source backs off or is left out: the round starts when the first is back.
            instrument.attempt = 0;
            // A source is free again only when both its provider's backoff and this instrument's
            // exclusion have passed, hence the max; the earliest such time across the sources
            // wins.
            qint64 back = kNever;
            for (qsizetype i = 0; i < instrument.sources.size(); ++i)
                if (const auto it = m_providers.constFind(instrument.sources[i].provider);
                    it != m_providers.cend())
                    back = std::min(back, std::max((*it)->backingOffUntil, instrument.unusableUntil[i]));
            // When no source has a configured provider, the instrument is tried again after
            // maxIntervalMs.
            instrument.dueAt = back == kNever ? now + m_options.maxIntervalMs : back;
            continue;
        }
        // With its provider busy, the instrument stays due and is taken by a later poll() once
        // fetchFinished reschedules.
        if (!provider->fetching)
            due[provider].append(&instrument);
    }
    for (auto it = due.begin(); it != due.end(); ++it) {
        Provider &provider = *it.key();
        QList<Instrument *> &waiting = it.value();
        // Stable sort: the longest-waiting instruments go first, and ties keep catalogue order.
        std::stable_sort(waiting.begin(), waiting.end(),
                         [](const Instrument *a, const Instrument *b) { return a->dueAt < b->dueAt; });
        QList<Instrument *> batch;
        QSet<QString> symbols;
        // The max makes a source that reports a batch size of 0 or less still take one symbol per
        // fetch.
        const int maxBatch = std::max(1, provider.setup.source->maxBatch());
        for (Instrument *instrument : waiting) {
            const QString &symbol = instrument->sources[instrument->attempt].symbol;
            // Distinct symbols if this instrument joins. Instruments sharing a symbol use one
            // slot: with maxBatch 2 and {A, B} taken, another A gives 2 and joins, while C gives 3
            // and stops the batch.
            const int count = int(symbols.size()) + (symbols.contains(symbol) ? 0 : 1);
            if (count > maxBatch)
                break;
            // The window is checked against the cost of the whole batch so far. Stopping here,
            // rather than skipping, leaves the newer instruments for a later poll.
            if (!provider.window.allows(provider.setup.source->requestsPerFetch(count), now))
                break;
            symbols.insert(symbol);
            batch.append(instrument);
        }
        if (!batch.isEmpty())
            startFetch(provider, std::move(batch), now);
    }
}

void QuotePoller::startFetch(Provider &provider, QList<Instrument *> batch, qint64 now)
{
    QSet<QString> symbols;
    for (Instrument *instrument : batch) {
        instrument->inFlight = true;
        symbols.insert(instrument->sources[instrument->attempt].symbol);
    }
    // The cost is counted over distinct symbols, the same count poll() checked against the window.
    const int cost = provider.setup.source->requestsPerFetch(int(symbols.size()));
    provider.window.spend(cost, now);
    provider.requestsSent += quint64(cost);
    provider.fetching = true;
    ++m_fetching;
    fetch(provider, std::move(batch));
}

QCoro::Task<> QuotePoller::fetch(Provider &provider, QList<Instrument *> batch)
{
    // The poller may be destroyed while the request is pending; a null self returns without
    // touching any member.
    QPointer<QuotePoller> self(this);
    const std::shared_ptr<Provider> keep = m_providers.value(provider.name);
    QStringList symbols;
    for (const Instrument *instrument : batch) {
        const QString &symbol = instrument->sources[instrument->attempt].symbol;
        if (!symbols.contains(symbol))
            symbols.append(symbol);
    }
    // The setup is copied and the symbols are made distinct in batch order before suspending.
    const ProviderSetup setup = provider.setup;
    const QHash<QString, sources::SourceResult> results =
        co_await setup.source->fetch(m_http, setup.baseUrl, symbols, setup.key);
    if (!self)
        co_return;

    // Times are taken after the answer, so due times and quote times count from when it arrived.
    const qint64 now = m_clock();
    provider.fetching = false;
    --m_fetching;
    QList<StoredQuote> arrived;
    std::optional<SourceError> providerError;
    bool anyQuote = false;
    for (Instrument *instrument : batch) {
        instrument->inFlight = false;
        const QString &symbol = instrument->sources[instrument->attempt].symbol;
        const auto found = results.constFind(symbol);
        // A symbol the answer leaves out counts as BadAnswer, which excludes only this source for
        // this instrument.
        const sources::SourceResult result =
            found == results.cend()
                ? sources::SourceResult(SourceError{SourceError::Kind::BadAnswer, 0, std::nullopt,
                                                    u"no result for the symbol"_s})
                : *found;
        if (const auto *quote = std::get_if<sources::LiveQuote>(&result)) {
            anyQuote = true;
            // An invalid provider time falls back to the arrival time; lastGoodAtMs is the arrival
            // and freshForMs is the provider's freshness.
            arrived.append({instrument->id, quote->price, quote->reference,
                            quote->asOf.isValid() ? quote->asOf.toMSecsSinceEpoch() : now,
                            setup.source->displayName(), now, toMs(setup.freshness)});
            // A quote resets attempt to 0, so the first source in catalogue order is asked again
            // next round.
            instrument->attempt = 0;
            instrument->dueAt = now + intervalOf(*instrument, provider);
            continue;
        }
        const auto &error = std::get<SourceError>(result);
        qCDebug(lcPoller).noquote() << provider.name << symbol << int(error.kind)
                                    << error.httpStatus << error.detail;
        // Only the first provider-wide error is kept, so the provider backs off once per fetch
        // however many symbols failed.
        if (concernsTheProvider(error.kind)) {
            if (!providerError)
                providerError = error;
        } else {
            // Asking again each round would spend the provider's budget for nothing.
            instrument->unusableUntil[instrument->attempt] = now + m_options.maxBackoffMs;
        }
        // The next source in order, at once; after the last, the next round as usual.
        if (++instrument->attempt < instrument->sources.size()) {
            // The next source is due at once; the poll it needs comes from the fetchFinished
            // rescheduling.
            instrument->dueAt = now;
        } else {
            instrument->attempt = 0;
            instrument->dueAt = now + intervalOf(*instrument, provider);
        }
    }
    // failures resets only when the fetch brought at least one quote and no provider-wide error.
    if (providerError)
        backOff(provider, *providerError, now);
    else if (anyQuote)
        provider.failures = 0;
    if (!arrived.isEmpty())
        Q_EMIT quotesArrived(arrived);
    // Emitted on every completed fetch, quotes or not, so LiveService always reschedules.
    Q_EMIT fetchFinished();
}

void QuotePoller::backOff(Provider &provider, const SourceError &error, qint64 now)
{
    ++provider.failures;
    // The base doubles per consecutive failure until it reaches maxBackoffMs. With firstBackoffMs
    // 1000, the third failure gives 4000.
    qint64 base = m_options.firstBackoffMs;
    for (int i = 1; i < provider.failures && base < m_options.maxBackoffMs; ++i)
        base *= 2;
    using Kind = SourceError::Kind;
    // A ban, a refused key or a closed country does not pass in seconds.
    if (error.kind == Kind::Banned)
        base = std::max<qint64>(base, 10 * 60'000);
    // These kinds go straight to maxBackoffMs. Banned has a 10-minute floor, but the cap on the
    // next line still limits it to maxBackoffMs.
    if (error.kind == Kind::Unauthorized || error.kind == Kind::Forbidden ||
        error.kind == Kind::Unavailable)
        base = m_options.maxBackoffMs;
    base = std::min(base, m_options.maxBackoffMs);
    // Half fixed, half random: servers that failed together do not come back together.
    qint64 delay = base / 2 + qint64(m_random.bounded(double(base / 2 + 1)));
    // Retry-After can push the delay beyond maxBackoffMs.
    if (error.retryAfter)
        delay = std::max<qint64>(delay, toMs(*error.retryAfter));
    provider.backingOffUntil = now + delay;
}

qint64 QuotePoller::nextPollAt() const
{
    const qint64 now = m_clock();
    qint64 next = kNever;
    for (const auto &owned : m_instruments) {
        const Instrument &instrument = *owned;
        // An instrument in flight is skipped; its fetch ends with fetchFinished, which
        // reschedules.
        if (instrument.inFlight)
            continue;
        qint64 at = kNever;
        // The earliest of its remaining sources that can take it; one that is fetching
        // reports when it is done.
        for (qsizetype i = instrument.attempt; i < instrument.sources.size(); ++i) {
            const auto it = m_providers.constFind(instrument.sources[i].provider);
            if (it == m_providers.cend())
                continue;
            Provider &provider = **it;
            if (provider.fetching)
                continue;
            // The source is ready at the latest of four times: the instrument's due time, the
            // provider's backoff, this source's exclusion, and the window's next opening for a
            // one-symbol fetch.
            const qint64 ready = std::max({instrument.dueAt, provider.backingOffUntil,
                                           instrument.unusableUntil[i],
                                           provider.window.nextAllowed(
                                               provider.setup.source->requestsPerFetch(1), now)});
            at = std::min(at, ready);
        }
        next = std::min(next, at);
    }
    // This is the largest qint64 when no instrument can be scheduled; LiveService clamps the wait.
    return next;
}

// Returns 0 for a name with no configured provider; backingOffUntil() below does the same.
quint64 QuotePoller::requestsSent(const QString &provider) const
{
    const auto it = m_providers.constFind(provider);
    return it == m_providers.cend() ? 0 : (*it)->requestsSent;
}

qint64 QuotePoller::backingOffUntil(const QString &provider) const
{
    const auto it = m_providers.constFind(provider);
    return it == m_providers.cend() ? 0 : (*it)->backingOffUntil;
}

} // namespace vantix::server
