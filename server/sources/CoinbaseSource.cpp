/*
 * Fetches Coinbase Exchange products one at a time. Each needs two requests: the ticker for the
 * last trade price and time, then the stats for the 24 h open that serves as the reference. Each
 * product is awaited before the next, so n products cost 2n requests, in line with
 * requestsPerSymbol = 2.
 */
#include "sources/CoinbaseSource.h"

#include "sources/UpstreamAnswers.h"

namespace vantix::server::sources {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

CoinbaseSource::CoinbaseSource()
    : QuoteSource({
          .name = u"coinbase"_s,
          .displayName = u"Coinbase Exchange"_s,
          .defaultBaseUrl = QUrl(u"https://api.exchange.coinbase.com"_s),
          .maxBatch = 1,
          // Public endpoints: 10 requests per second per address.
          .documentedRate = {10, 1s},
          .requestsPerFetch = 0,
          .requestsPerSymbol = 2,
          .needsKey = false,
          .freshness = 5min,
      })
{
}

// One product's ticker, then its stats: both must answer for a quote.
static QCoro::Task<SourceResult> fetchProduct(UpstreamHttp &http, QUrl baseUrl, QString product)
{
    // Percent-encoding keeps a product name from adding path segments or query text. "BTC-USD"
    // passes through unchanged.
    const QString path = u"/products/"_s + QString::fromLatin1(QUrl::toPercentEncoding(product));
    const QList<std::pair<QByteArray, QByteArray>> headers = accepting("application/json");
    const UpstreamReply ticker = co_await http.get(endpoint(baseUrl, path + u"/ticker"_s), headers);
    // A 404 on the ticker is taken as an unknown product, checked before statusError would report
    // it as a plain failed request.
    if (ticker.status == 404)
        co_return sourceError(SourceError::Kind::UnknownSymbol, u"no such product"_s, 404);
    if (auto error = statusError(ticker))
        co_return *error;
    // Stats are asked only after the ticker succeeds. A failed stats request fails the product
    // even though its ticker answered.
    const UpstreamReply stats = co_await http.get(endpoint(baseUrl, path + u"/stats"_s), headers);
    if (auto error = statusError(stats))
        co_return *error;
    co_return answerFor([&] {
        const QJsonObject tick = jsonObject(ticker.body);
        const QJsonObject day = jsonObject(stats.body);
        LiveQuote quote;
        quote.price = checkedPrice(decimalStringField(tick, "price"_L1), "price"_L1);
        quote.reference = checkedReference(decimalStringField(day, "open"_L1), "open"_L1);
        // "time" carries fractional seconds and a zone. An unparsable string gives an invalid
        // QDateTime, which is refused below, and a valid one is converted to UTC.
        quote.asOf = QDateTime::fromString(stringField(tick, "time"_L1), Qt::ISODateWithMs);
        if (!quote.asOf.isValid())
            throw Malformed{u"\"time\" is not an ISO 8601 time"_s};
        quote.asOf = quote.asOf.toUTC();
        return quote;
    });
}

QCoro::Task<QHash<QString, SourceResult>>
CoinbaseSource::fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString) const
{
    QHash<QString, SourceResult> results;
    // Products are fetched sequentially, each awaited before the next starts.
    for (const QString &product : askableSymbols(symbols, results))
        results.insert(product, co_await fetchProduct(http, baseUrl, product));
    co_return results;
}

} // namespace vantix::server::sources
