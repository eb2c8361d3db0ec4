/*
 * Fetches Finnhub quotes one symbol per request. fetch walks the symbols that askableSymbols
 * leaves, awaits fetchQuote for each in turn, and stores each outcome under its symbol. fetchQuote
 * sends the key as the token query item and turns an error status into that symbol's result.
 * Otherwise it reads price c, previous close pc and time t from the JSON body.
 */
#include "sources/FinnhubSource.h"

#include "sources/UpstreamAnswers.h"

namespace vantix::server::sources {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// A fetch costs 0 fixed requests plus 1 per symbol, and with maxBatch 1 each fetch carries exactly
// one symbol, so one fetch is one upstream request.
FinnhubSource::FinnhubSource()
    : QuoteSource({
          .name = u"finnhub"_s,
          .displayName = u"Finnhub"_s,
          .defaultBaseUrl = QUrl(u"https://finnhub.io"_s),
          .maxBatch = 1,
          // Free plan: 60 calls a minute.
          .documentedRate = {60, 60s},
          .requestsPerFetch = 0,
          .requestsPerSymbol = 1,
          .needsKey = true,
          .freshness = 15min,
      })
{
}

static QCoro::Task<SourceResult> fetchQuote(UpstreamHttp &http, QUrl baseUrl, QString symbol, QString apiKey)
{
    QUrlQuery query;
    query.addQueryItem(u"symbol"_s, symbol);
    query.addQueryItem(u"token"_s, apiKey);
    const UpstreamReply reply = withoutKey(
        co_await http.get(endpoint(baseUrl, u"/api/v1/quote"_s, query), accepting("application/json")),
        apiKey);
    if (auto error = statusError(reply))
        co_return *error;
    // The lambda either returns the quote or throws, and answerFor receives that outcome as the
    // symbol's result.
    co_return answerFor([&] {
        const QJsonObject document = jsonObject(reply.body);
        const double price = numberField(document, "c"_L1);
        const double time = numberField(document, "t"_L1);
        // A symbol Finnhub does not know comes back as zeros.
        if (price == 0 && time == 0)
            throw SourceError(sourceError(SourceError::Kind::UnknownSymbol, u"Finnhub answered zeros"_s));
        LiveQuote quote;
        quote.price = checkedPrice(price, "c"_L1);
        quote.reference = checkedReference(numberField(document, "pc"_L1), "pc"_L1);
        quote.asOf = epochSeconds(time, "t"_L1);
        return quote;
    });
}

QCoro::Task<QHash<QString, SourceResult>>
FinnhubSource::fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const
{
    QHash<QString, SourceResult> results;
    // Each co_await finishes before the next request starts, so a fetch of 3 symbols makes 3
    // requests one after another.
    for (const QString &symbol : askableSymbols(symbols, results))
        results.insert(symbol, co_await fetchQuote(http, baseUrl, symbol, apiKey));
    co_return withoutKey(results, apiKey);
}

} // namespace vantix::server::sources
