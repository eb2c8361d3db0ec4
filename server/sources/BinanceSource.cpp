/*
 * Fetches quotes for a batch of Binance symbols with one request to the 24 h ticker endpoint and
 * turns each ticker into a LiveQuote. The symbols go into the query as a compact JSON array, for
 * example ["BTCUSDT","ETHUSDT"]. A failure of the whole request is copied to every asked symbol
 * through forEverySymbol: a refused batch, a bad status or a malformed list. A symbol that is
 * missing from the list fails on its own.
 */
#include "sources/BinanceSource.h"

#include "sources/UpstreamAnswers.h"

#include <QJsonDocument>

namespace vantix::server::sources {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

BinanceSource::BinanceSource()
    : QuoteSource({
          .name = u"binance"_s,
          .displayName = u"Binance"_s,
          .defaultBaseUrl = QUrl(u"https://api.binance.com"_s),
          // Up to 20 symbols a request weighs 2 of the 6,000 weight a minute.
          .maxBatch = 20,
          .documentedRate = {3000, 60s},
          .requestsPerFetch = 1,
          .needsKey = false,
          .freshness = 5min,
      })
{
}

QCoro::Task<QHash<QString, SourceResult>>
BinanceSource::fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString) const
{
    QHash<QString, SourceResult> results;
    const QStringList asked = askableSymbols(symbols, results);
    // With nothing to ask, no request is made, and the results hold only what askableSymbols put
    // there.
    if (asked.isEmpty())
        co_return results;
    QUrlQuery query;
    query.addQueryItem(u"symbols"_s, QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(asked))
                                                          .toJson(QJsonDocument::Compact)));
    const UpstreamReply reply = co_await http.get(endpoint(baseUrl, u"/api/v3/ticker/24hr"_s, query),
                                                  accepting("application/json"));
    // This is checked before statusError, so the listed symbol codes become UnknownSymbol. Any
    // other 400 falls through to statusError. That includes a body that is not JSON, which yields
    // an empty object and code 0.
    if (reply.status == 400) {
        // {"code":-1121,"msg":"Invalid symbol."} refuses the whole batch.
        const QJsonObject error = QJsonDocument::fromJson(reply.body).object();
        const int code = error.value("code"_L1).toInt();
        if (code == -1121 || code == -1100) {
            QString detail = u"Binance: "_s + error.value("msg"_L1).toString().left(120);
            // A single bad symbol makes Binance refuse every symbol in the request, so the note
            // tells the others apart from the real culprit.
            if (asked.size() > 1)
                detail += u" (the whole batch was refused)"_s;
            results.insert(forEverySymbol(asked, sourceError(SourceError::Kind::UnknownSymbol, detail, 400)));
            co_return results;
        }
    }
    if (auto error = statusError(reply)) {
        results.insert(forEverySymbol(asked, *error));
        co_return results;
    }
    try {
        QHash<QString, QJsonObject> tickers;
        // If any element is not an object, or lacks a string "symbol", the catch below marks the
        // whole batch BadAnswer.
        for (const QJsonValue &element : jsonArray(reply.body)) {
            if (!element.isObject())
                throw Malformed{u"an element of the list is not an object"_s};
            // Tickers are indexed by their own "symbol", so the answer's order does not matter. A
            // repeated symbol keeps the last ticker.
            tickers.insert(stringField(element.toObject(), "symbol"_L1), element.toObject());
        }
        for (const QString &symbol : asked) {
            if (!tickers.contains(symbol)) {
                results.insert(symbol, sourceError(SourceError::Kind::UnknownSymbol, u"not in the answer"_s));
                continue;
            }
            const QJsonObject ticker = tickers.value(symbol);
            results.insert(symbol, answerFor([&] {
                LiveQuote quote;
                quote.price = checkedPrice(decimalStringField(ticker, "lastPrice"_L1), "lastPrice"_L1);
                quote.reference =
                    checkedReference(decimalStringField(ticker, "prevClosePrice"_L1), "prevClosePrice"_L1);
                // closeTime is in milliseconds, so dividing by 1000 gives the seconds that
                // epochSeconds takes.
                quote.asOf = epochSeconds(numberField(ticker, "closeTime"_L1) / 1000, "closeTime"_L1);
                return quote;
            }));
        }
    } catch (const Malformed &malformed) {
        // QHash::insert replaces entries, so symbols that were already answered in the loop are
        // overwritten too.
        results.insert(forEverySymbol(asked, sourceError(SourceError::Kind::BadAnswer, malformed.detail)));
    }
    co_return results;
}

} // namespace vantix::server::sources
