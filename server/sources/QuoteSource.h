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

// One public market-data provider: how to ask it for a batch of its symbols and how to read
// the answers. Adapters hold no state between calls; scheduling, back-off and storage live
// elsewhere.
class QuoteSource
{
public:
    virtual ~QuoteSource() = default;

    // Lower-case name used in configuration: "coinbase", "kraken", "binance", "coingecko",
    // "ecb", "frankfurter", "finnhub", "twelvedata", "alphavantage".
    virtual QString name() const = 0;
    // The name shown to users as a quote's source, e.g. "Coinbase Exchange".
    virtual QString displayName() const = 0;
    // The documented base address; `--provider-url NAME=URL` replaces it.
    virtual QUrl defaultBaseUrl() const = 0;
    // How many symbols one fetch may carry (1 where the API takes one symbol per request).
    virtual int maxBatch() const = 0;
    // The documented free-tier rate; configuration may lower it.
    virtual RateLimit documentedRate() const = 0;
    // How many upstream requests one fetch of `symbols` costs (Coinbase: 2 per symbol).
    virtual int requestsPerFetch(int symbolCount) const = 0;
    // Whether the provider needs an operator's key.
    virtual bool needsKey() const = 0;
    // How long a quote from this provider stays fresh without a new one (minutes for crypto,
    // a working day for daily reference rates).
    virtual std::chrono::seconds freshness() const = 0;

    // Fetches the latest quotes of `symbols` (at most maxBatch()); every symbol gets a result.
    virtual QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const = 0;
};

} // namespace vantix::server::sources
