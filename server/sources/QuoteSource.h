#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <variant>

namespace vantix::server::sources {

// The latest value of one symbol as a provider reported it.
struct LiveQuote
{
    double price = 0;
    // The provider's reference for the day's move: previous close, 24 h open or today's open.
    std::optional<double> reference;
    // When the provider says the price was made (not when we fetched it).
    QDateTime asOf;

    friend bool operator==(const LiveQuote &, const LiveQuote &) = default;
};

// Why a symbol (or a whole batch) has no quote this time.
struct SourceError
{
    enum class Kind {
        Network,      // no connection, reset, TLS failure
        Stalled,      // no answer within the deadline
        Unauthorized, // 401, or a key the provider refuses
        Forbidden,    // 403
        RateLimited,  // 429 (or a provider's own "too many requests" body)
        Banned,       // 418: Binance's ban after ignored 429s
        Unavailable,  // 451: not offered in this country
        ServerError,  // 5xx
        BadAnswer,    // not the documented shape: HTML, missing fields, wrong types
        UnknownSymbol // the provider does not know the symbol
    };
    Kind kind = Kind::Network;
    int httpStatus = 0;
    // From Retry-After (seconds or an HTTP date), when the provider sent one.
    std::optional<std::chrono::seconds> retryAfter;
    // For developers' debug output only; never holds a key.
    QString detail;

    friend bool operator==(const SourceError &, const SourceError &) = default;
};

using SourceResult = std::variant<LiveQuote, SourceError>;

// What one HTTP GET to a provider brought back.
struct UpstreamReply
{
    int status = 0; // 0 when no HTTP answer came (see error)
    QList<std::pair<QByteArray, QByteArray>> headers; // names lower-cased
    QByteArray body;
    std::optional<SourceError> error; // Network or Stalled when no answer came
};

// Sends GET requests upstream. The server's implementation uses QNetworkAccessManager with a
// stall deadline; tests use it against fake providers on loopback.
class UpstreamHttp
{
public:
    virtual ~UpstreamHttp() = default;
    virtual QCoro::Task<UpstreamReply> get(QUrl url,
                                           QList<std::pair<QByteArray, QByteArray>> headers) = 0;
};

// How often a provider may be asked: at most `requests` requests in every `per`.
struct RateLimit
{
    int requests = 1;
    std::chrono::seconds per{1};
};

// What a provider is and what it allows; fixed for each adapter.
struct SourceProfile
{
    // Lower-case name used in configuration: "coinbase", "kraken", "binance", "coingecko",
    // "ecb", "frankfurter", "finnhub", "twelvedata", "alphavantage".
    QString name;
    // The name shown to users as a quote's source, e.g. "Coinbase Exchange".
    QString displayName;
    // The documented base address; `--provider-url NAME=URL` replaces it.
    QUrl defaultBaseUrl;
    // How many symbols one fetch may carry (1 where the API takes one symbol per request).
    int maxBatch = 1;
    // The documented free-tier rate; configuration may lower it.
    RateLimit documentedRate;
    // What one fetch costs upstream: requestsPerFetch whatever it carries, plus
    // requestsPerSymbol for each symbol (Coinbase: 0 + 2 per symbol).
    int requestsPerFetch = 1;
    int requestsPerSymbol = 0;
    // Whether the provider needs an operator's key.
    bool needsKey = false;
    // How long a quote from this provider stays fresh without a new one (minutes for crypto,
    // a working day for daily reference rates).
    std::chrono::seconds freshness{300};
};

// One public market-data provider: how to ask it for a batch of its symbols and how to read
// the answers. Adapters hold no state between calls; scheduling, back-off and storage live
// elsewhere.
class QuoteSource
{
public:
    explicit QuoteSource(SourceProfile profile) : m_profile(std::move(profile)) {}
    virtual ~QuoteSource() = default;

    const SourceProfile &profile() const { return m_profile; }
    const QString &name() const { return m_profile.name; }
    const QString &displayName() const { return m_profile.displayName; }
    const QUrl &defaultBaseUrl() const { return m_profile.defaultBaseUrl; }
    int maxBatch() const { return m_profile.maxBatch; }
    RateLimit documentedRate() const { return m_profile.documentedRate; }
    bool needsKey() const { return m_profile.needsKey; }
    std::chrono::seconds freshness() const { return m_profile.freshness; }
    // How many upstream requests one fetch of `symbolCount` symbols costs.
    int requestsPerFetch(int symbolCount) const
    {
        return m_profile.requestsPerFetch + m_profile.requestsPerSymbol * symbolCount;
    }

    // Fetches the latest quotes of `symbols` (at most maxBatch()); every symbol gets a result.
    virtual QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const = 0;

private:
    SourceProfile m_profile;
};

} // namespace vantix::server::sources
