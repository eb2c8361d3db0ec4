#include "sources/KrakenSource.h"

#include "sources/UpstreamAnswers.h"

namespace vantix::server::sources {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

KrakenSource::KrakenSource()
    : QuoteSource({
          .name = u"kraken"_s,
          .displayName = u"Kraken"_s,
          .defaultBaseUrl = QUrl(u"https://api.kraken.com"_s),
          .maxBatch = 20,
          // Public calls: about one per second stays within the limits.
          .documentedRate = {1, 1s},
          .requestsPerFetch = 1,
          .needsKey = false,
          .freshness = 5min,
      })
{
}

// One spelling for the names Kraken accepts and the ones it answers with: "XBT/USD", "BTCUSD",
// "XBTUSD" and "XXBTZUSD" all become "XBTUSD". Legacy names are two four-letter asset codes
// starting with X (crypto) or Z (fiat).
static QString canonicalPair(QString pair)
{
    pair = pair.toUpper().remove(u'/').remove(u'-').remove(u'_');
    if (pair.size() == 8 && (pair[0] == u'X' || pair[0] == u'Z') && (pair[4] == u'X' || pair[4] == u'Z'))
        pair = pair.mid(1, 3) + pair.mid(5, 3);
    if (pair.startsWith(u"BTC"_s))
        pair.replace(0, 3, u"XBT"_s);
    if (pair.startsWith(u"DOGE"_s))
        pair.replace(0, 4, u"XDG"_s);
    return pair;
}

// Which key of the answer belongs to which pair asked for: the same name, the same canonical
// name, or else the only key left for the only pair left.
static QHash<QString, QString> keysByAskedPair(const QStringList &asked, const QStringList &keys)
{
    QHash<QString, QString> matched;
    QStringList keysLeft = keys;
    QStringList askedLeft;
    for (const QString &pair : asked) {
        qsizetype found = keysLeft.indexOf(pair);
        for (qsizetype i = 0; found < 0 && i < keysLeft.size(); ++i)
            if (canonicalPair(keysLeft[i]) == canonicalPair(pair))
                found = i;
        if (found >= 0)
            matched.insert(pair, keysLeft.takeAt(found));
        else
            askedLeft.append(pair);
    }
    if (askedLeft.size() == 1 && keysLeft.size() == 1)
        matched.insert(askedLeft.first(), keysLeft.first());
    return matched;
}

static LiveQuote readTicker(const QJsonObject &ticker, const QDateTime &asOf)
{
    const QJsonValue last = ticker.value("c"_L1);
    if (!last.isArray() || last.toArray().isEmpty() || !last.toArray().first().isString())
        throw Malformed{u"\"c\" is not a list starting with the last price"_s};
    LiveQuote quote;
    quote.price = checkedPrice(decimalString(last.toArray().first().toString(), "c"_L1), "c"_L1);
    quote.reference = checkedReference(decimalStringField(ticker, "o"_L1), "o"_L1);
    quote.asOf = asOf;
    return quote;
}

QCoro::Task<QHash<QString, SourceResult>>
KrakenSource::fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString) const
{
    QHash<QString, SourceResult> results;
    const QStringList asked = askableSymbols(symbols, results);
    if (asked.isEmpty())
        co_return results;
    QUrlQuery query;
    query.addQueryItem(u"pair"_s, asked.join(u','));
    const UpstreamReply reply = co_await http.get(endpoint(baseUrl, u"/0/public/Ticker"_s, query),
                                                  accepting("application/json"));
    if (auto error = statusError(reply)) {
        results.insert(forEverySymbol(asked, *error));
        co_return results;
    }
    try {
        const QJsonObject document = jsonObject(reply.body);
        const QJsonValue errors = document.value("error"_L1);
        if (!errors.isArray())
            throw Malformed{u"\"error\" is not a list"_s};
        // Kraken reports failures with HTTP 200 and a list of "Category:Message" texts.
        if (!errors.toArray().isEmpty()) {
            const QString first = errors.toArray().first().toString();
            SourceError error = sourceError(SourceError::Kind::BadAnswer, u"Kraken: "_s + first.left(120));
            if (first.startsWith(u"EQuery:Unknown asset pair"_s))
                error.kind = SourceError::Kind::UnknownSymbol;
            else if (first.contains(u"Too many requests"_s) || first.startsWith(u"EAPI:Rate limit"_s))
                error.kind = SourceError::Kind::RateLimited;
            else if (first.startsWith(u"EService:"_s))
                error.kind = SourceError::Kind::ServerError;
            if (error.kind == SourceError::Kind::UnknownSymbol && asked.size() > 1)
                error.detail += u" (the whole batch was refused)"_s;
            results.insert(forEverySymbol(asked, error));
            co_return results;
        }
        const QJsonObject result = objectField(document, "result"_L1);
        // The ticker has no time of its own; the time of the answer is the closest there is.
        QDateTime asOf = httpDate(headerValue(reply, "date"));
        if (!asOf.isValid())
            asOf = QDateTime::currentDateTimeUtc();
        const QHash<QString, QString> keys = keysByAskedPair(asked, result.keys());
        for (const QString &pair : asked) {
            if (!keys.contains(pair)) {
                results.insert(pair, sourceError(SourceError::Kind::UnknownSymbol, u"not in the answer"_s));
                continue;
            }
            const QJsonValue ticker = result.value(keys.value(pair));
            results.insert(pair, answerFor([&] {
                if (!ticker.isObject())
                    throw Malformed{u"the ticker of %1 is not an object"_s.arg(keys.value(pair))};
                return readTicker(ticker.toObject(), asOf);
            }));
        }
    } catch (const Malformed &malformed) {
        results.insert(forEverySymbol(asked, sourceError(SourceError::Kind::BadAnswer, malformed.detail)));
    }
    co_return results;
}

} // namespace vantix::server::sources
