/*
 * Fetches quotes for a batch of symbols from Twelve Data's /quote endpoint in one request and
 * turns each into a LiveQuote or a SourceError. fetch() filters the symbols with askableSymbols,
 * sends them comma-joined with the key, strips the key from the reply, and lets statusError judge
 * the HTTP status first, so only a 2xx body is read. The body's own error objects go through
 * errorOf: for the whole batch when the document is one, or for a single symbol when readQuote
 * throws it inside answerFor.
 */
#include "sources/TwelveDataSource.h"

#include "sources/UpstreamAnswers.h"

namespace vantix::server::sources {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

TwelveDataSource::TwelveDataSource()
    : QuoteSource({
          .name = u"twelvedata"_s,
          .displayName = u"Twelve Data"_s,
          .defaultBaseUrl = QUrl(u"https://api.twelvedata.com"_s),
          .maxBatch = 8,
          // Free plan: 8 credits a minute and 800 a day; one credit per symbol. 8 every 864 s is both.
          .documentedRate = {8, 864s},
          .requestsPerFetch = 0,
          .requestsPerSymbol = 1,
          .needsKey = true,
          .freshness = 1h,
      })
{
}

namespace {

bool isError(const QJsonObject &object)
{
    return object.value("status"_L1).toString() == u"error"_s;
}

// {"code":401,"message":"…","status":"error"}: the code follows HTTP's meanings.
SourceError errorOf(const QJsonObject &object)
{
    const int code = object.value("code"_L1).toInt();
    const QString message = object.value("message"_L1).toString();
    // Starts as BadAnswer with the code kept as httpStatus, then narrows by code. A 404, or a 400
    // whose message mentions "symbol", becomes UnknownSymbol, while a 400 about anything else
    // stays BadAnswer. The message is cut to 160 characters.
    SourceError error = sourceError(SourceError::Kind::BadAnswer, u"Twelve Data: "_s + message.left(160), code);
    if (code == 401)
        error.kind = SourceError::Kind::Unauthorized;
    else if (code == 403)
        error.kind = SourceError::Kind::Forbidden;
    else if (code == 429)
        error.kind = SourceError::Kind::RateLimited;
    else if (code == 404 || (code == 400 && message.contains(u"symbol"_s, Qt::CaseInsensitive)))
        error.kind = SourceError::Kind::UnknownSymbol;
    else if (code >= 500 && code <= 599)
        error.kind = SourceError::Kind::ServerError;
    return error;
}

LiveQuote readQuote(const QJsonObject &quote)
{
    if (isError(quote))
        throw errorOf(quote);
    LiveQuote live;
    live.price = checkedPrice(decimalStringField(quote, "close"_L1), "close"_L1);
    // A previous_close of "0" yields no reference, and the quote is still used; a negative or
    // unreadable one throws Malformed and fails the whole quote.
    live.reference = checkedReference(decimalStringField(quote, "previous_close"_L1), "previous_close"_L1);
    // The time of the latest quote where given, else the start of the latest bar.
    live.asOf = quote.contains("last_quote_at"_L1)
                    ? epochSeconds(numberField(quote, "last_quote_at"_L1), "last_quote_at"_L1)
                    : epochSeconds(numberField(quote, "timestamp"_L1), "timestamp"_L1);
    return live;
}

} // namespace

QCoro::Task<QHash<QString, SourceResult>>
TwelveDataSource::fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const
{
    QHash<QString, SourceResult> results;
    const QStringList asked = askableSymbols(symbols, results);
    if (asked.isEmpty())
        co_return results;
    QUrlQuery query;
    query.addQueryItem(u"symbol"_s, asked.join(u','));
    query.addQueryItem(u"apikey"_s, apiKey);
    const UpstreamReply reply = withoutKey(
        co_await http.get(endpoint(baseUrl, u"/quote"_s, query), accepting("application/json")),
        apiKey);
    if (auto error = statusError(reply)) {
        results.insert(forEverySymbol(asked, *error));
        co_return withoutKey(results, apiKey);
    }
    try {
        // A body that is not a JSON object throws Malformed here, and the catch below gives every
        // asked symbol the same BadAnswer.
        const QJsonObject document = jsonObject(reply.body);
        if (isError(document)) {
            results.insert(forEverySymbol(asked, errorOf(document)));
        } else if (asked.size() == 1) {
            // One symbol: the quote itself; several: the quotes keyed by symbol.
            results.insert(asked.first(), answerFor([&] { return readQuote(document); }));
        } else {
            for (const QString &symbol : asked) {
                // Askable symbols are plain ASCII, so the Latin-1 bytes match the JSON member name
                // exactly.
                const QByteArray key = symbol.toLatin1();
                if (!document.contains(QLatin1StringView(key))) {
                    // A batch answer lacking a symbol's member marks only that symbol; the other
                    // symbols are still read.
                    results.insert(symbol, sourceError(SourceError::Kind::UnknownSymbol, u"not in the answer"_s));
                    continue;
                }
                // answerFor keeps a per-symbol error object or a malformed member from spoiling
                // the rest of the batch: each becomes that symbol's own result.
                results.insert(symbol, answerFor([&] {
                    return readQuote(objectField(document, QLatin1StringView(key)));
                }));
            }
        }
    } catch (const Malformed &malformed) {
        results.insert(forEverySymbol(asked, sourceError(SourceError::Kind::BadAnswer, malformed.detail)));
    }
    // Error details may quote provider messages, so the key is stripped from the results as well
    // as from the body.
    co_return withoutKey(results, apiKey);
}

} // namespace vantix::server::sources
