/*
 * Fetches US dollar prices for a batch of CoinGecko coin ids with one simple-price request, also
 * asking for the 24 h change and the last update time. Each coin's entry becomes a LiveQuote whose
 * reference is rebuilt from that change. An operator key, when given, goes in a header. Both the
 * reply and every set of results returned after the request pass through withoutKey with that key.
 * Errors can arrive as a "status" object even with HTTP 200, so the body is checked for one before
 * any coin is read.
 */
#include "sources/CoinGeckoSource.h"

#include "sources/UpstreamAnswers.h"

#include <cmath>

namespace vantix::server::sources {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

CoinGeckoSource::CoinGeckoSource()
    : QuoteSource({
          .name = u"coingecko"_s,
          .displayName = u"CoinGecko"_s,
          .defaultBaseUrl = QUrl(u"https://api.coingecko.com"_s),
          .maxBatch = 50,
          // Without a key the public API allows 5 to 15 calls a minute depending on load: the low end.
          .documentedRate = {5, 60s},
          .requestsPerFetch = 1,
          .needsKey = false,
          // Its prices are refreshed about once a minute and cached.
          .freshness = 10min,
      })
{
}

// The reference is the price divided by one plus the change, as a fraction. For example, a price
// of 110 with usd_24h_change 10 gives 110 / 1.1 = 100.
static LiveQuote readCoin(const QJsonObject &coin)
{
    LiveQuote quote;
    quote.price = checkedPrice(numberField(coin, "usd"_L1), "usd"_L1);
    // The change may be null for a coin without a day of history.
    const QJsonValue change = coin.value("usd_24h_change"_L1);
    // A null or absent change leaves the reference unset rather than failing the quote.
    if (!change.isNull() && !change.isUndefined()) {
        const double percent = numberField(coin, "usd_24h_change"_L1);
        // A change of -100 would divide by zero, and a lower one would give a negative reference,
        // so both are refused.
        if (!std::isfinite(percent) || percent <= -100)
            throw Malformed{u"\"usd_24h_change\" is not a usable change"_s};
        quote.reference = checkedReference(quote.price / (1 + percent / 100), "usd_24h_change"_L1);
    }
    quote.asOf = epochSeconds(numberField(coin, "last_updated_at"_L1), "last_updated_at"_L1);
    return quote;
}

QCoro::Task<QHash<QString, SourceResult>>
CoinGeckoSource::fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const
{
    QHash<QString, SourceResult> results;
    const QStringList asked = askableSymbols(symbols, results);
    if (asked.isEmpty())
        co_return results;
    QUrlQuery query;
    // Ids are comma-joined, for example "bitcoin,ethereum".
    query.addQueryItem(u"ids"_s, asked.join(u','));
    query.addQueryItem(u"vs_currencies"_s, u"usd"_s);
    query.addQueryItem(u"include_24hr_change"_s, u"true"_s);
    query.addQueryItem(u"include_last_updated_at"_s, u"true"_s);
    QList<std::pair<QByteArray, QByteArray>> headers = accepting("application/json");
    // An empty key sends no header, so the public limits apply.
    if (!apiKey.isEmpty())
        headers.append({"x-cg-demo-api-key", apiKey.toUtf8()});
    const UpstreamReply reply = withoutKey(
        co_await http.get(endpoint(baseUrl, u"/api/v3/simple/price"_s, query), headers),
        apiKey);
    if (auto error = statusError(reply)) {
        results.insert(forEverySymbol(asked, *error));
        co_return withoutKey(results, apiKey);
    }
    try {
        const QJsonObject document = jsonObject(reply.body);
        // Errors come as {"status":{"error_code":…,"error_message":…}}, sometimes with HTTP 200.
        if (document.value("status"_L1).isObject()) {
            const QJsonObject status = document.value("status"_L1).toObject();
            const int code = status.value("error_code"_L1).toInt();
            SourceError error = sourceError(SourceError::Kind::BadAnswer,
                                            u"CoinGecko: "_s + status.value("error_message"_L1).toString().left(120),
                                            code);
            // Code 429 becomes RateLimited and the listed key-related codes become Unauthorized.
            // Any other code stays BadAnswer, and each of them is still kept as the error's code.
            if (code == 429)
                error.kind = SourceError::Kind::RateLimited;
            else if (code == 401 || code == 10002 || code == 10010 || code == 10011)
                error.kind = SourceError::Kind::Unauthorized;
            results.insert(forEverySymbol(asked, error));
            co_return withoutKey(results, apiKey);
        }
        // Results follow the asked ids, not the document's keys, so extra keys in the answer are
        // ignored.
        for (const QString &id : asked) {
            // An id CoinGecko does not know is simply left out.
            if (!document.contains(id)) {
                results.insert(id, sourceError(SourceError::Kind::UnknownSymbol, u"not in the answer"_s));
                continue;
            }
            // objectField takes a QLatin1StringView. The byte array is kept in a local so that the
            // view stays valid while the lambda runs.
            const QByteArray key = id.toLatin1();
            results.insert(id, answerFor([&] { return readCoin(objectField(document, QLatin1StringView(key))); }));
        }
    } catch (const Malformed &malformed) {
        // This also catches a body that is not a JSON object, which fails every asked id.
        results.insert(forEverySymbol(asked, sourceError(SourceError::Kind::BadAnswer, malformed.detail)));
    }
    co_return withoutKey(results, apiKey);
}

} // namespace vantix::server::sources
