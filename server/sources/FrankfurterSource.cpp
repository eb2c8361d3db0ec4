/*
 * Quotes currencies in US dollars from Frankfurter with two requests per fetch: first the latest
 * rates with USD as the base, then the dated rates for the day before the latest day, which supply
 * each reference. readRates checks each answer's base, amount and date, and inDollars inverts a
 * per-dollar rate into a dollar price. A failed request or a malformed answer gives the same error
 * to every currency asked. A currency missing from the latest rates gets UnknownSymbol on its own.
 */
#include "sources/FrankfurterSource.h"

#include "sources/UpstreamAnswers.h"

namespace vantix::server::sources {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

FrankfurterSource::FrankfurterSource()
    : QuoteSource({
          .name = u"frankfurter"_s,
          .displayName = u"Frankfurter"_s,
          .defaultBaseUrl = QUrl(u"https://api.frankfurter.dev/v1"_s),
          .maxBatch = 30,
          // No published limit; its rates change once a working day.
          .documentedRate = {60, 1h},
          .requestsPerFetch = 2,
          .needsKey = false,
          .freshness = 30h,
      })
{
}

namespace {

struct DollarRates
{
    QDate day;
    QJsonObject perDollar; // units of each currency per US dollar
};

// perDollar only means units per one dollar when base is USD and amount is 1, so any other answer
// throws Malformed, as does a date that is not an ISO day.
DollarRates readRates(const QByteArray &body)
{
    const QJsonObject document = jsonObject(body);
    if (stringField(document, "base"_L1) != u"USD"_s)
        throw Malformed{u"\"base\" is not USD"_s};
    if (numberField(document, "amount"_L1) != 1)
        throw Malformed{u"\"amount\" is not 1"_s};
    DollarRates rates;
    const QString day = stringField(document, "date"_L1);
    rates.day = QDate::fromString(day, Qt::ISODate);
    if (!rates.day.isValid())
        throw Malformed{u"\"date\" is not a day"_s};
    rates.perDollar = objectField(document, "rates"_L1);
    return rates;
}

// One unit of `currency` in dollars; nullopt when the day has no rate for it.
std::optional<double> inDollars(const DollarRates &rates, const QString &currency)
{
    const QByteArray key = currency.toLatin1();
    if (!rates.perDollar.contains(QLatin1StringView(key)))
        return std::nullopt;
    const QLatin1StringView what(key);
    // Example: 0.8 units per dollar becomes 1 / 0.8 = 1.25 dollars per unit.
    const double perDollar = checkedPrice(numberField(rates.perDollar, what), what);
    // The smallest positive rates have no finite inverse.
    return checkedPrice(1 / perDollar, what);
}

} // namespace

QCoro::Task<QHash<QString, SourceResult>>
FrankfurterSource::fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString) const
{
    QHash<QString, SourceResult> results;
    QStringList asked;
    for (const QString &currency : askableSymbols(symbols, results)) {
        // USD priced in USD would be 1 every time, so it gets UnknownSymbol and is never sent
        // upstream.
        if (currency == u"USD"_s)
            results.insert(currency, sourceError(SourceError::Kind::UnknownSymbol, u"USD is what prices are in"_s));
        else
            asked.append(currency);
    }
    // When every symbol was USD or not askable, no request is made at all.
    if (asked.isEmpty())
        co_return results;
    QUrlQuery query;
    query.addQueryItem(u"from"_s, u"USD"_s);
    query.addQueryItem(u"to"_s, asked.join(u','));
    const QList<std::pair<QByteArray, QByteArray>> headers = accepting("application/json");
    const UpstreamReply latestReply = co_await http.get(endpoint(baseUrl, u"/latest"_s, query), headers);
    // An unknown currency makes Frankfurter refuse the whole request.
    if (latestReply.status == 404 || latestReply.status == 422) {
        QString detail = u"Frankfurter does not know a currency"_s;
        if (asked.size() > 1)
            detail += u" (the whole batch was refused)"_s;
        results.insert(forEverySymbol(asked, sourceError(SourceError::Kind::UnknownSymbol, detail,
                                                         latestReply.status)));
        co_return results;
    }
    if (auto error = statusError(latestReply)) {
        results.insert(forEverySymbol(asked, *error));
        co_return results;
    }
    DollarRates latest;
    try {
        latest = readRates(latestReply.body);
    } catch (const Malformed &malformed) {
        results.insert(forEverySymbol(asked, sourceError(SourceError::Kind::BadAnswer, malformed.detail)));
        co_return results;
    }
    // The dated endpoint answers the last working day on or before the day asked for.
    const QString dayBefore = latest.day.addDays(-1).toString(Qt::ISODate);
    // Reuses the same query, so the dated request names the same base and currencies as the latest
    // one.
    const UpstreamReply previousReply =
        co_await http.get(endpoint(baseUrl, u"/"_s + dayBefore, query), headers);
    if (auto error = statusError(previousReply)) {
        results.insert(forEverySymbol(asked, *error));
        co_return results;
    }
    try {
        const DollarRates previous = readRates(previousReply.body);
        // This keeps the reference from an earlier day than the price; an equal or newer day is
        // treated as a malformed answer.
        if (previous.day >= latest.day)
            throw Malformed{u"the previous day's rates are not older than the latest"_s};
        // Every quote in this fetch shares one asOf, derived from the latest rates' day alone.
        const QDateTime asOf =
            referenceRatesPublishedAt(latest.day.toString(Qt::ISODate), "date"_L1);
        for (const QString &currency : asked) {
            if (!latest.perDollar.contains(currency)) {
                results.insert(currency, sourceError(SourceError::Kind::UnknownSymbol, u"no rate"_s));
                continue;
            }
            results.insert(currency, answerFor([&]() -> LiveQuote {
                // Dereferencing the latest rate is sound because contains was checked just above.
                // The previous day may lack the currency, which leaves the reference empty.
                return {*inDollars(latest, currency), inDollars(previous, currency), asOf};
            }));
        }
    } catch (const Malformed &malformed) {
        results.insert(forEverySymbol(asked, sourceError(SourceError::Kind::BadAnswer, malformed.detail)));
    }
    co_return results;
}

} // namespace vantix::server::sources
