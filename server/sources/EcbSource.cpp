/*
 * Prices currencies in US dollars from the ECB's euro reference rates, which give units of each
 * currency per euro. A fetch reads the daily file for the latest day, then the 90-day history to
 * find the newest earlier day, which supplies the reference. A currency's price is the USD rate
 * divided by its own rate, and the euro's price is the USD rate itself. Request errors and
 * malformed XML are copied to every asked currency.
 */
#include "sources/EcbSource.h"

#include "sources/UpstreamAnswers.h"

#include <QXmlStreamReader>

namespace vantix::server::sources {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

EcbSource::EcbSource()
    : QuoteSource({
          .name = u"ecb"_s,
          .displayName = u"European Central Bank"_s,
          .defaultBaseUrl = QUrl(u"https://www.ecb.europa.eu"_s),
          .maxBatch = 50,
          // No published limit; the rates change once a working day, so a few fetches an hour are plenty.
          .documentedRate = {4, 1h},
          .requestsPerFetch = 2,
          .needsKey = false,
          // A working day and the hours around publication.
          .freshness = 30h,
      })
{
}

namespace {

// One day of euro reference rates: units of each currency per euro.
struct RatesOfDay
{
    QDate day;
    // Keyed by the "currency" attribute. A currency repeated within one day keeps its last rate.
    QHash<QString, double> perEuro;
};

// The <Cube time="…"> days of a daily or history file, newest first as the ECB writes them.
QList<RatesOfDay> readDays(const QByteArray &body)
{
    QList<RatesOfDay> days;
    QXmlStreamReader xml(body);
    // Cube elements nest. A Cube without these attributes is skipped, a Cube with "time" opens a
    // new day, and a Cube with "currency" adds a rate to the most recently opened day.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != "Cube"_L1)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (attributes.hasAttribute("time"_L1)) {
            const QDate day = QDate::fromString(attributes.value("time"_L1).toString(), Qt::ISODate);
            if (!day.isValid())
                throw Malformed{u"a day's \"time\" is not a date"_s};
            days.append({day, {}});
        } else if (attributes.hasAttribute("currency"_L1)) {
            // A currency rate that comes before any day has no day to belong to, so the body is
            // refused.
            if (days.isEmpty())
                throw Malformed{u"a rate outside of a day"_s};
            if (!attributes.hasAttribute("rate"_L1))
                throw Malformed{u"a currency without \"rate\""_s};
            const double rate = checkedPrice(decimalString(attributes.value("rate"_L1).toString(), "rate"_L1),
                                             "rate"_L1);
            days.last().perEuro.insert(attributes.value("currency"_L1).toString(), rate);
        }
    }
    // A parse error ends the loop early and is reported here, together with an excerpt of the
    // body.
    if (xml.hasError())
        throw Malformed{u"not XML (%1); body: %2"_s.arg(xml.errorString(), excerpt(body))};
    if (days.isEmpty())
        throw Malformed{u"no day of rates in the answer"_s};
    return days;
}

// One unit of `currency` in US dollars on that day; nullopt when the day lacks it.
std::optional<double> inDollars(const RatesOfDay &rates, const QString &currency)
{
    // Every price is relative to the USD rate, so a day without it makes the whole answer unusable
    // rather than one currency. For example, USD 1.08 and JPY 162 give 1.08 / 162 ≈ 0.00667
    // dollars per yen.
    const auto usd = rates.perEuro.constFind(u"USD"_s);
    if (usd == rates.perEuro.constEnd())
        throw Malformed{u"no USD rate on %1"_s.arg(rates.day.toString(Qt::ISODate))};
    if (currency == u"EUR"_s)
        return *usd;
    const auto other = rates.perEuro.constFind(currency);
    if (other == rates.perEuro.constEnd())
        return std::nullopt;
    // Each rate is a usable price, yet their quotient can still overflow or vanish.
    return checkedPrice(*usd / *other, "rate"_L1);
}

} // namespace

QCoro::Task<QHash<QString, SourceResult>>
EcbSource::fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString) const
{
    QHash<QString, SourceResult> results;
    QStringList asked;
    for (const QString &currency : askableSymbols(symbols, results)) {
        // USD cannot be priced in itself, so it is answered here and never enters the requests.
        if (currency == u"USD"_s)
            results.insert(currency, sourceError(SourceError::Kind::UnknownSymbol, u"USD is what prices are in"_s));
        else
            asked.append(currency);
    }
    if (asked.isEmpty())
        co_return results;
    const auto headers = accepting("application/xml, text/xml");
    const UpstreamReply daily =
        co_await http.get(endpoint(baseUrl, u"/stats/eurofxref/eurofxref-daily.xml"_s), headers);
    if (auto error = statusError(daily)) {
        results.insert(forEverySymbol(asked, *error));
        co_return results;
    }
    // The history is fetched only once the daily file has succeeded, so a failure costs one
    // request.
    const UpstreamReply history =
        co_await http.get(endpoint(baseUrl, u"/stats/eurofxref/eurofxref-hist-90d.xml"_s), headers);
    if (auto error = statusError(history)) {
        results.insert(forEverySymbol(asked, *error));
        co_return results;
    }
    try {
        // readDays throws on an empty list, so first() always has a day.
        const RatesOfDay latest = readDays(daily.body).first();
        std::optional<RatesOfDay> previous;
        // The newest day strictly before the latest one is kept, whatever order the history lists
        // its days in. If the history also holds the latest day, that day is skipped.
        for (const RatesOfDay &day : readDays(history.body))
            if (day.day < latest.day && (!previous || day.day > previous->day))
                previous = day;
        // Every currency shares the publication time of the latest day.
        const QDateTime asOf =
            referenceRatesPublishedAt(latest.day.toString(Qt::ISODate), "time"_L1);
        for (const QString &currency : asked) {
            const std::optional<double> price = inDollars(latest, currency);
            if (!price) {
                results.insert(currency, sourceError(SourceError::Kind::UnknownSymbol, u"no reference rate"_s));
                continue;
            }
            LiveQuote quote;
            quote.price = *price;
            // Without an earlier day, or when that day lacks the currency, the reference is left
            // empty. If that day lacks USD, however, inDollars throws and the whole batch becomes
            // BadAnswer.
            quote.reference = previous ? inDollars(*previous, currency) : std::nullopt;
            quote.asOf = asOf;
            results.insert(currency, quote);
        }
    } catch (const Malformed &malformed) {
        // QHash::insert replaces entries, so currencies that were already answered are overwritten
        // with the error.
        results.insert(forEverySymbol(asked, sourceError(SourceError::Kind::BadAnswer, malformed.detail)));
    }
    co_return results;
}

} // namespace vantix::server::sources
