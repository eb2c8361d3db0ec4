/*
 * Holds the instruments the service offers, each with its display texts, the base price, drift,
 * volatility and decimals a price is simulated from, and optional live sources, together with an
 * index from id to list position and a table of renamed ids. builtIn() makes the entries from a
 * fixed table, builtInLive() keeps from them only those with a source among the given providers,
 * and fromJson() reads an operator's file, stopping at the first member that fails a check. The
 * constructor fills m_index from list positions, so find() returns pointers into m_entries, and
 * list order is the order defaultSelection() and instruments() report.
 */
#include "Catalogue.h"

#include "protocol/JsonReader.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace vantix::server {

using namespace Qt::StringLiterals;

namespace {

// Provider text of every built-in entry, and the default for file entries that name none.
const QString kProvider = u"VANTIX Simulated Market"_s;
// Replaces the provider text on entries builtInLive() keeps.
const QString kLiveProvider = u"Public market data"_s;

// With the drift and volatility bounds below and the simulator's span of years, a price walked
// from a base in this range stays a finite number on any date.
constexpr double kMinBasePrice = 1e-8;
// fromJson() rejects a basePrice outside these bounds; every built-in row lies within them.
constexpr double kMaxBasePrice = 1e12;

// One row of the built-in table; the UTF-16 literals become QStrings in builtIn(), and aggregate
// initialisation depends on this member order.
struct Row
{
    const char16_t *id, *symbol, *name, *icon, *unit, *category, *description;
    bool enabledByDefault;
    double basePrice, drift, volatility;
    int decimals;
};

// Prices are simulated: names and levels are only there to make the demo look familiar.
const Row kBuiltIn[] = {
    {u"btc-usd", u"BTC", u"Bitcoin", u"₿", u"USD per coin", u"crypto",
     u"The first and largest cryptocurrency.", true, 65000, 0.30, 0.55, 0},
    {u"eth-usd", u"ETH", u"Ethereum", u"Ξ", u"USD per coin", u"crypto",
     u"Smart-contract platform and its native coin.", true, 3400, 0.25, 0.65, 2},
    {u"sol-usd", u"SOL", u"Solana", u"◎", u"USD per coin", u"crypto",
     u"High-throughput smart-contract platform.", false, 150, 0.20, 0.85, 2},
    {u"doge-usd", u"DOGE", u"Dogecoin", u"Ð", u"USD per coin", u"crypto",
     u"The original meme coin.", false, 0.15, 0.00, 0.95, 4},
    {u"aapl", u"AAPL", u"Apple", u"◆", u"USD per share", u"equity",
     u"Consumer electronics and services.", true, 190, 0.10, 0.25, 2},
    {u"msft", u"MSFT", u"Microsoft", u"◆", u"USD per share", u"equity",
     u"Software and cloud services.", false, 420, 0.10, 0.24, 2},
    {u"nvda", u"NVDA", u"Nvidia", u"◆", u"USD per share", u"equity",
     u"Graphics and accelerated computing.", false, 900, 0.25, 0.50, 2},
    {u"tsla", u"TSLA", u"Tesla", u"◆", u"USD per share", u"equity",
     u"Electric vehicles and energy storage.", false, 180, 0.05, 0.60, 2},
    {u"amzn", u"AMZN", u"Amazon", u"◆", u"USD per share", u"equity",
     u"Online retail and cloud computing.", false, 180, 0.10, 0.30, 2},
    {u"spx", u"SPX", u"S&P 500", u"Σ", u"USD per index point", u"index",
     u"Five hundred large US companies.", true, 5200, 0.07, 0.16, 2},
    {u"ndx", u"NDX", u"Nasdaq 100", u"Σ", u"USD per index point", u"index",
     u"One hundred large non-financial Nasdaq companies.", false, 18000, 0.09, 0.21, 2},
    {u"eur-usd", u"EUR/USD", u"Euro", u"€", u"USD per EUR", u"currency",
     u"Euro against the US dollar.", true, 1.08, 0.00, 0.07, 4},
    {u"gbp-usd", u"GBP/USD", u"Pound sterling", u"£", u"USD per GBP", u"currency",
     u"Pound sterling against the US dollar.", false, 1.27, 0.00, 0.08, 4},
    {u"jpy-usd", u"JPY/USD", u"Japanese yen", u"¥", u"USD per JPY", u"currency",
     u"Japanese yen in US dollars.", false, 0.0066, 0.00, 0.09, 6},
    {u"chf-usd", u"CHF/USD", u"Swiss franc", u"₣", u"USD per CHF", u"currency",
     u"Swiss franc in US dollars.", false, 1.11, 0.00, 0.07, 4},
    {u"gold", u"XAU", u"Gold", u"Au", u"USD per troy ounce", u"commodity",
     u"Spot gold.", true, 2300, 0.05, 0.14, 2},
    {u"silver", u"XAG", u"Silver", u"Ag", u"USD per troy ounce", u"commodity",
     u"Spot silver.", false, 27, 0.04, 0.25, 2},
    {u"brent", u"BRN", u"Brent crude", u"⬢", u"USD per barrel", u"commodity",
     u"North Sea crude oil.", false, 85, 0.00, 0.32, 2},
    {u"copper", u"HG", u"Copper", u"Cu", u"USD per pound", u"commodity",
     u"High-grade copper.", false, 4.5, 0.03, 0.22, 4},
};

// Ids the built-in catalogue gave up, and what they became. The currencies were quoted the
// other way round (yen per dollar): a new id keeps alerts and prices stored against the old
// meaning from matching, while stored selections follow the rename.
const std::pair<const char16_t *, const char16_t *> kRenamed[] = {
    {u"usd-jpy", u"jpy-usd"},
    {u"usd-chf", u"chf-usd"},
};

// An id from kBuiltIn and its provider–symbol pairs, most preferred first.
struct LiveRow
{
    const char16_t *id;
    std::initializer_list<std::pair<const char16_t *, const char16_t *>> sources;
};

// Live sources of the built-in instruments in order of preference. Crypto and currencies need
// no key; shares, indices and metals need the operator's key of their provider.
const LiveRow kLiveSources[] = {
    {u"btc-usd", {{u"coinbase", u"BTC-USD"}, {u"kraken", u"XBTUSD"}, {u"coingecko", u"bitcoin"}}},
    {u"eth-usd", {{u"coinbase", u"ETH-USD"}, {u"kraken", u"ETHUSD"}, {u"coingecko", u"ethereum"}}},
    {u"sol-usd", {{u"coinbase", u"SOL-USD"}, {u"kraken", u"SOLUSD"}, {u"coingecko", u"solana"}}},
    {u"doge-usd", {{u"coinbase", u"DOGE-USD"}, {u"kraken", u"XDGUSD"}, {u"coingecko", u"dogecoin"}}},
    {u"aapl", {{u"finnhub", u"AAPL"}, {u"twelvedata", u"AAPL"}, {u"alphavantage", u"AAPL"}}},
    {u"msft", {{u"finnhub", u"MSFT"}, {u"twelvedata", u"MSFT"}, {u"alphavantage", u"MSFT"}}},
    {u"nvda", {{u"finnhub", u"NVDA"}, {u"twelvedata", u"NVDA"}, {u"alphavantage", u"NVDA"}}},
    {u"tsla", {{u"finnhub", u"TSLA"}, {u"twelvedata", u"TSLA"}, {u"alphavantage", u"TSLA"}}},
    {u"amzn", {{u"finnhub", u"AMZN"}, {u"twelvedata", u"AMZN"}, {u"alphavantage", u"AMZN"}}},
    {u"spx", {{u"twelvedata", u"SPX"}}},
    {u"ndx", {{u"twelvedata", u"NDX"}}},
    {u"eur-usd", {{u"ecb", u"EUR"}, {u"frankfurter", u"EUR"}}},
    {u"gbp-usd", {{u"ecb", u"GBP"}, {u"frankfurter", u"GBP"}}},
    {u"jpy-usd", {{u"ecb", u"JPY"}, {u"frankfurter", u"JPY"}}},
    {u"chf-usd", {{u"ecb", u"CHF"}, {u"frankfurter", u"CHF"}}},
    {u"gold", {{u"twelvedata", u"XAU/USD"}}},
    {u"silver", {{u"twelvedata", u"XAG/USD"}}},
};

// A lower-case letter followed by up to 31 lower-case letters or digits, so 1 to 32 characters.
bool isValidProviderName(const QString &name)
{
    static const QRegularExpression pattern(u"^[a-z][a-z0-9]{0,31}$"_s);
    return pattern.match(name).hasMatch();
}

// Identifiers travel comma-joined in a request header: keep them to a safe alphabet.
bool isValidId(const QString &id)
{
    // "btc-usd" and "a.b:c" pass; an empty id, a space or a comma fails.
    static const QRegularExpression pattern(u"^[A-Za-z0-9._:-]{1,64}$"_s);
    return pattern.match(id).hasMatch();
}

// An optional true/false member: absent or null is false, anything else but a boolean fails.
bool optionalFlag(const JsonReader &r, QLatin1StringView key)
{
    // r.boolean throws a JsonReader::Failure; only a failure whose problem text is exactly "is
    // missing" becomes false, every other failure propagates and fails the whole decode.
    try {
        return r.boolean(key);
    } catch (const JsonReader::Failure &failure) {
        if (failure.problem == u"is missing"_s)
            return false;
        throw;
    }
}

// Whether an optional array member is there; anything but an array there fails.
bool hasArray(const JsonReader &r, QLatin1StringView key)
{
    // arraySize is called only for its throw; its value is not used.
    try {
        r.arraySize(key);
        return true;
    } catch (const JsonReader::Failure &failure) {
        if (failure.problem == u"is missing"_s)
            return false;
        throw;
    }
}

} // namespace

// Positions are taken after the move into m_entries, so each index value is that entry's place in
// the stored list.
Catalogue::Catalogue(QList<CatalogueEntry> entries) : m_entries(std::move(entries))
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries[i].instrument.id, i);
}

// Entries keep the table's order, all carry the simulated provider and none has sources, so
// isLive() is false for this catalogue.
Catalogue Catalogue::builtIn()
{
    QList<CatalogueEntry> entries;
    for (const Row &row : kBuiltIn) {
        CatalogueEntry entry;
        entry.instrument = {QString::fromUtf16(row.id),       QString::fromUtf16(row.symbol),
                            QString::fromUtf16(row.name),     QString::fromUtf16(row.icon),
                            QString::fromUtf16(row.unit),     QString::fromUtf16(row.category),
                            QString::fromUtf16(row.description), kProvider, row.enabledByDefault};
        entry.basePrice = row.basePrice;
        entry.drift = row.drift;
        entry.volatility = row.volatility;
        entry.decimals = row.decimals;
        entries.append(entry);
    }
    Catalogue catalogue(std::move(entries));
    // Renames are added after construction, since the constructor only takes the entries.
    for (const auto &[from, to] : kRenamed)
        catalogue.m_renamed.insert(QString::fromUtf16(from), QString::fromUtf16(to));
    return catalogue;
}

// Starting from builtIn() keeps the same texts and simulation parameters; every id in kLiveSources
// is in kBuiltIn, so the dereferenced find() always has an entry.
Catalogue Catalogue::builtInLive(const QSet<QString> &providers)
{
    const Catalogue all = builtIn();
    QList<CatalogueEntry> entries;
    for (const LiveRow &row : kLiveSources) {
        CatalogueEntry entry = *all.find(QString::fromUtf16(row.id));
        // Sources keep the row's order of preference, filtered to the enabled providers; with a
        // set naming only one provider listed for the four currencies, just those four entries
        // survive, each with one source.
        for (const auto &[provider, symbol] : row.sources)
            if (providers.contains(QString::fromUtf16(provider)))
                entry.sources.append({QString::fromUtf16(provider), QString::fromUtf16(symbol)});
        // An instrument with no enabled provider is left out rather than simulated.
        if (entry.sources.isEmpty())
            continue;
        entry.instrument.provider = kLiveProvider;
        entries.append(std::move(entry));
    }
    Catalogue catalogue(std::move(entries));
    // Copied so that currentId() maps old ids the same way as in the simulated catalogue.
    catalogue.m_renamed = all.m_renamed;
    return catalogue;
}

Result<Catalogue> Catalogue::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{Error::Kind::File, u"Cannot read the catalogue %1: %2"_s.arg(path, file.errorString())};
    return fromJson(file.readAll());
}

// A file catalogue has no renames, so currentId() returns every id unchanged for it.
Result<Catalogue> Catalogue::fromJson(const QByteArray &json)
{
    auto read = [](const JsonReader &r) {
        QList<CatalogueEntry> entries;
        // Holds the ids read so far, so the second entry with an id fails the decode.
        QSet<QString> seen;
        r.objectArray("instruments"_L1, [&](const JsonReader &e) {
            CatalogueEntry entry;
            Instrument &i = entry.instrument;
            i.id = e.string("id"_L1);
            if (!isValidId(i.id))
                e.fail("id"_L1, u"must be 1 to 64 letters, digits or . _ : -"_s);
            if (seen.contains(i.id))
                e.fail("id"_L1, u"is listed twice"_s);
            seen.insert(i.id);
            i.symbol = e.string("symbol"_L1);
            i.name = e.string("name"_L1);
            // Only id, symbol and name are required; the other texts fall back to a diamond icon,
            // empty strings or the simulated provider.
            i.icon = e.optionalString("icon"_L1).value_or(u"◆"_s);
            i.unit = e.optionalString("unit"_L1).value_or(QString());
            // The app shows every price in US dollars.
            if (!isPricedInUsd(i.unit))
                e.fail("unit"_L1, u"must be priced in US dollars, e.g. \"USD per share\""_s);
            i.category = e.optionalString("category"_L1).value_or(QString());
            i.description = e.optionalString("description"_L1).value_or(QString());
            i.provider = e.optionalString("provider"_L1).value_or(kProvider);
            i.enabledByDefault = optionalFlag(e, "enabledByDefault"_L1);
            entry.priceless = optionalFlag(e, "priceless"_L1);
            // Written as a negated range test so that NaN, which fails every comparison, is
            // rejected too; the same form guards drift, volatility and decimals.
            entry.basePrice = e.optionalNumber("basePrice"_L1).value_or(100);
            if (!(entry.basePrice >= kMinBasePrice && entry.basePrice <= kMaxBasePrice))
                e.fail("basePrice"_L1, u"must lie between 1e-8 and 1e12"_s);
            entry.drift = e.optionalNumber("drift"_L1).value_or(0);
            if (!(std::abs(entry.drift) <= 5))
                e.fail("drift"_L1, u"must lie between -5 and 5"_s);
            entry.volatility = e.optionalNumber("volatility"_L1).value_or(0.2);
            if (!(entry.volatility >= 0 && entry.volatility <= 5))
                e.fail("volatility"_L1, u"must lie between 0 and 5"_s);
            // Read as a number and checked to be whole: 2.0 is accepted as 2, 2.5 and 9 fail.
            const double decimals = e.optionalNumber("decimals"_L1).value_or(2);
            if (!(decimals >= 0 && decimals <= 8) || decimals != std::floor(decimals))
                e.fail("decimals"_L1, u"must be a whole number from 0 to 8"_s);
            entry.decimals = int(decimals);
            // Sources are optional, but an empty array fails and an entry cannot both be priceless
            // and have sources.
            if (hasArray(e, "sources"_L1)) {
                e.objectArray("sources"_L1, [&](const JsonReader &s) {
                    SourceRef source{s.string("provider"_L1), s.string("symbol"_L1)};
                    if (!isValidProviderName(source.provider))
                        s.fail("provider"_L1, u"must be a lower-case provider name such as coinbase"_s);
                    if (source.symbol.trimmed().isEmpty() || source.symbol.size() > 64)
                        s.fail("symbol"_L1, u"must be 1 to 64 characters"_s);
                    entry.sources.append(source);
                });
                if (entry.sources.isEmpty())
                    e.fail("sources"_L1, u"lists no source"_s);
                if (entry.priceless)
                    e.fail("sources"_L1, u"cannot go with priceless"_s);
            }
            entries.append(entry);
        });
        // A file must list at least one instrument.
        if (entries.isEmpty())
            r.fail("instruments"_L1, u"lists no instrument"_s);
        return Catalogue(std::move(entries));
    };
    return JsonReader::decode<Catalogue>(json, u"catalogue"_s, read);
}

const CatalogueEntry *Catalogue::find(QStringView id) const
{
    // The index is keyed by QString, so the view is copied for the lookup; the pointer points into
    // m_entries and is null for an unknown id.
    const auto it = m_index.constFind(id.toString());
    return it == m_index.cend() ? nullptr : &m_entries[*it];
}

QList<Instrument> Catalogue::instruments() const
{
    QList<Instrument> result;
    result.reserve(m_entries.size());
    for (const auto &entry : m_entries)
        result.append(entry.instrument);
    return result;
}

// True when at least one entry has a source: always false for builtIn(), true for builtInLive()
// whenever it kept any entry.
bool Catalogue::isLive() const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [](const CatalogueEntry &entry) { return !entry.sources.isEmpty(); });
}

// Maps one step only: for the built-in table "usd-jpy" gives "jpy-usd", while any id not in the
// table, current or unknown, comes back as given.
QString Catalogue::currentId(const QString &id) const
{
    return m_renamed.value(id, id);
}

// "", "USD" and "USD per share" pass; "USDT" fails because a longer unit needs the space after
// USD, and "EUR per share" fails.
bool Catalogue::isPricedInUsd(const QString &unit)
{
    return unit.isEmpty() || unit == u"USD"_s || unit.startsWith(u"USD "_s);
}

// In catalogue order; for builtIn() this gives btc-usd, eth-usd, aapl, spx, eur-usd and gold.
QStringList Catalogue::defaultSelection() const
{
    QStringList ids;
    for (const auto &entry : m_entries)
        if (entry.instrument.enabledByDefault)
            ids.append(entry.instrument.id);
    return ids;
}

} // namespace vantix::server
