#include "sources/AlphaVantageSource.h"

#include "sources/UpstreamAnswers.h"

namespace vantix::server::sources {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

AlphaVantageSource::AlphaVantageSource()
    : QuoteSource({
          .name = u"alphavantage"_s,
          .displayName = u"Alpha Vantage"_s,
          .defaultBaseUrl = QUrl(u"https://www.alphavantage.co"_s),
          .maxBatch = 1,
          // Free plan: 25 calls a day, spread out (one every 3,456 s) rather than spent in a burst.
          .documentedRate = {1, 3456s},
          .requestsPerFetch = 0,
          .requestsPerSymbol = 1,
          .needsKey = true,
          // With 25 calls a day a symbol is fetched about hourly at best.
          .freshness = 4h,
      })
{
}

static LiveQuote readGlobalQuote(const QJsonObject &document)
{
    // Instead of a quote: "Note" or "Information" when the allowance is used up (or the key is
    // a demo key), "Error Message" for a call it refuses.
    for (const QLatin1StringView notice : {"Note"_L1, "Information"_L1})
        if (document.contains(notice))
            throw sourceError(SourceError::Kind::RateLimited,
                              u"Alpha Vantage: "_s + document.value(notice).toString().left(160));
    if (document.contains("Error Message"_L1)) {
        const QString message = document.value("Error Message"_L1).toString();
        throw sourceError(message.contains(u"apikey"_s) ? SourceError::Kind::Unauthorized
                                                       : SourceError::Kind::BadAnswer,
                          u"Alpha Vantage: "_s + message.left(160));
    }
    const QJsonObject quote = objectField(document, "Global Quote"_L1);
    // A symbol it does not know gives an empty quote.
    if (quote.isEmpty())
        throw sourceError(SourceError::Kind::UnknownSymbol, u"Alpha Vantage gave an empty quote"_s);
    LiveQuote live;
    live.price = checkedPrice(decimalStringField(quote, "05. price"_L1), "05. price"_L1);
    live.reference = checkedReference(decimalStringField(quote, "08. previous close"_L1),
                                      "08. previous close"_L1);
    // Only the day is given: the close in New York, or now if that is still to come.
    const QDateTime close = dayAt(stringField(quote, "07. latest trading day"_L1), QTime(16, 0),
                                  zoneOrOffset("America/New_York", -5 * 3600), "07. latest trading day"_L1);
    live.asOf = std::min(close, QDateTime::currentDateTimeUtc());
    return live;
}

static QCoro::Task<SourceResult> fetchQuote(UpstreamHttp &http, QUrl baseUrl, QString symbol, QString apiKey)
{
    QUrlQuery query;
    query.addQueryItem(u"function"_s, u"GLOBAL_QUOTE"_s);
    query.addQueryItem(u"symbol"_s, symbol);
    query.addQueryItem(u"apikey"_s, apiKey);
    const UpstreamReply reply = withoutKey(
        co_await http.get(endpoint(baseUrl, u"/query"_s, query), accepting("application/json")),
        apiKey);
    if (auto error = statusError(reply))
        co_return *error;
    co_return answerFor([&] { return readGlobalQuote(jsonObject(reply.body)); });
}

QCoro::Task<QHash<QString, SourceResult>>
AlphaVantageSource::fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const
{
    QHash<QString, SourceResult> results;
    for (const QString &symbol : askableSymbols(symbols, results))
        results.insert(symbol, co_await fetchQuote(http, baseUrl, symbol, apiKey));
    co_return withoutKey(results, apiKey);
}

} // namespace vantix::server::sources
