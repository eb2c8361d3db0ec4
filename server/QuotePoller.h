#pragma once

#include "Catalogue.h"
#include "LiveQuoteBook.h"
#include "RequestWindow.h"
#include "sources/QuoteSource.h"

#include <QHash>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>

#include <functional>
#include <memory>

namespace vantix::server {

// How this server uses one provider.
struct ProviderSetup
{
    const sources::QuoteSource *source = nullptr;
    QUrl baseUrl;
    // Empty when the provider needs none.
    QString key;
    sources::RateLimit rate;
    // How long its quotes stay fresh without a new one.
    std::chrono::seconds freshness{300};
};

// Asks the providers for the live instruments of a catalogue: per provider one queue that
// batches symbols, stays within the provider's rate and backs off when it refuses or fails;
// per instrument its sources in order of preference, falling back to the next when one
// fails. The load depends on the instruments and how often they are polled, never on the
// number of users. Times come from `clock` (milliseconds), so tests can run an hour in
// moments; poll() starts what is due and the fetches report through quotesArrived().
class QuotePoller : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    struct Options
    {
        // Selected instruments are polled every fifth of their freshness, within these bounds.
        qint64 minIntervalMs = 1'000;
        qint64 maxIntervalMs = 3'600'000;
        // Instruments no account selects are polled this rarely (0: not at all), so that a
        // new selection starts from a known price.
        qint64 unselectedIntervalMs = 3'600'000;
        // First back-off after a provider refused or failed; doubles up to the maximum.
        qint64 firstBackoffMs = 5'000;
        qint64 maxBackoffMs = 3'600'000;
        quint32 jitterSeed = 0;
    };

    QuotePoller(const Catalogue &catalogue, QHash<QString, ProviderSetup> providers,
                sources::UpstreamHttp &http, Clock clock, Options options);
    ~QuotePoller() override;

    // The instruments some account selects; the others are polled rarely or not at all.
    void setSelected(const QSet<QString> &ids);
    // Starts every fetch that is due and allowed now.
    void poll();
    // When poll() has something to do next (given due times, back-offs and rate limits).
    qint64 nextPollAt() const;
    bool isFetching() const { return m_fetching > 0; }

    // Requests sent to a provider so far.
    quint64 requestsSent(const QString &provider) const;
    // Until when a provider is left alone after a refusal or failure (0: not backing off).
    qint64 backingOffUntil(const QString &provider) const;

Q_SIGNALS:
    void quotesArrived(const QList<vantix::server::StoredQuote> &quotes);
    // A fetch ended: what is due may have changed.
    void fetchFinished();

private:
    struct Provider;
    struct Instrument;

    qint64 intervalOf(const Instrument &instrument, const Provider &provider) const;
    // The provider the instrument's current attempt goes to, skipping those backing off;
    // null when none is usable now.
    Provider *currentProvider(Instrument &instrument, qint64 now);
    void startFetch(Provider &provider, QList<Instrument *> batch, qint64 now);
    QCoro::Task<> fetch(Provider &provider, QList<Instrument *> batch);
    void backOff(Provider &provider, const sources::SourceError &error, qint64 now);

    QHash<QString, std::shared_ptr<Provider>> m_providers;
    std::vector<std::unique_ptr<Instrument>> m_instruments;
    sources::UpstreamHttp &m_http;
    Clock m_clock;
    Options m_options;
    QRandomGenerator m_random;
    int m_fetching = 0;
};

} // namespace vantix::server
