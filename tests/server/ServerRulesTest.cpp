// The server's pure rules: the simulated market, the catalogue file, selection headers and
// app keys.

#include "BootstrapCache.h"
#include "Catalogue.h"
#include "ClientAddress.h"
#include "MarketSimulator.h"
#include "ServiceRoutes.h"
#include "protocol/WireFormats.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QTest>

#include <cmath>

using namespace vantix;
using namespace vantix::server;
using namespace Qt::StringLiterals;

// Each _data slot supplies QTest rows, and the slot of the same name without _data runs once per
// row.
class ServerRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void simulatorIsAFunctionOfSeedAndTime();
    void previousCloseIsYesterdaysLastPrice();
    void pricesMoveLikeAMarket_data();
    void pricesMoveLikeAMarket();
    void pricelessAndUnknownInstrumentsHaveNoQuote();
    void pricesStayFiniteAtTheCatalogueBounds();
    void builtInCatalogueIsUsable();
    void liveCatalogueHoldsWhatItsProvidersCanPrice_data();
    void liveCatalogueHoldsWhatItsProvidersCanPrice();
    void catalogueFileIsReadStrictly_data();
    void catalogueFileIsReadStrictly();
    void selectionHeaderKeepsKnownIdsInCatalogueOrder_data();
    void selectionHeaderKeepsKnownIdsInCatalogueOrder();
    void appKeysHaveTheSettingsForm();
    void bootstrapDocumentCarriesAnyTextAndNumber();
    void cachedBootstrapEqualsAFreshEncoding_data();
    void cachedBootstrapEqualsAFreshEncoding();
    void releaseFileNamesCannotLeaveTheFolder_data();
    void releaseFileNamesCannotLeaveTheFolder();
    void clientsAreCountedByAddressOrIpv6Network_data();
    void clientsAreCountedByAddressOrIpv6Network();
    void onlyTrustedProxiesNameTheClient_data();
    void onlyTrustedProxiesNameTheClient();
};

// Forces UTC so a string without an offset is not read as local time: "2025-03-14T15:09:26" means
// 15:09:26 UTC.
static QDateTime utc(const char *iso)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    t.setTimeSpec(Qt::UTC);
    return t;
}

// Two simulators with seed 7 must agree on every instrument, even when one has first quoted a
// different day. Seed 8 must differ on all but at most one instrument. fetchedAt is cut to the
// minute, so 15:09:26 becomes 15:09:00. The price at 15:09:59 (t plus 33 s) must equal the price
// at 15:09:26. One minute later, at least half the instruments must have moved.
void ServerRulesTest::simulatorIsAFunctionOfSeedAndTime()
{
    const Catalogue catalogue = Catalogue::builtIn();
    MarketSimulator a(catalogue, 7), b(catalogue, 7), other(catalogue, 8);
    const QDateTime t = utc("2025-03-14T15:09:26");
    int differing = 0;
    for (const auto &entry : catalogue.entries()) {
        const QString &id = entry.instrument.id;
        // b sees other days first: its cache must not change the answer.
        b.quote(id, t.addDays(-3));
        const auto qa = a.quote(id, t), qb = b.quote(id, t), qo = other.quote(id, t);
        QVERIFY(qa && qb && qo);
        QCOMPARE(qa->price, qb->price);
        QCOMPARE(qa->previousClose, qb->previousClose);
        QCOMPARE(qa->fetchedAt, utc("2025-03-14T15:09:00"));
        if (qa->price != qo->price)
            ++differing;
        // Within a minute the price stands still; the next minute it has moved.
        QCOMPARE(a.quote(id, t.addSecs(33))->price, qa->price);
    }
    QVERIFY2(differing >= catalogue.entries().size() - 1, "another seed gives another market");
    int moved = 0;
    for (const auto &entry : catalogue.entries())
        moved += a.quote(entry.instrument.id, t.addSecs(60))->price !=
                 a.quote(entry.instrument.id, t)->price;
    QVERIFY(moved >= catalogue.entries().size() / 2);
}

// The close of a day is the price at the midnight that starts the next one. At 2025-06-02T00:00
// previousClose equals the price itself, and at 18:00 that day it is unchanged.
void ServerRulesTest::previousCloseIsYesterdaysLastPrice()
{
    const Catalogue catalogue = Catalogue::builtIn();
    MarketSimulator market(catalogue, 3);
    for (const auto &entry : catalogue.entries()) {
        const QString &id = entry.instrument.id;
        const auto lastMinute = market.quote(id, utc("2025-06-01T23:59:30"));
        const auto midnight = market.quote(id, utc("2025-06-02T00:00:00"));
        const auto later = market.quote(id, utc("2025-06-02T18:00:00"));
        QVERIFY(lastMinute && midnight && later);
        QCOMPARE(midnight->previousClose, midnight->price);
        QCOMPARE(later->previousClose, midnight->previousClose);
        // The last minute of the day lies one minute's move from the close.
        QVERIFY2(std::abs(std::log(lastMinute->price / midnight->price)) <
                     5 * entry.volatility / std::sqrt(365.25 * 1440) + 2 * std::pow(10, -entry.decimals) / midnight->price,
                 qPrintable(id));
        // Prices are rounded to the entry's decimals; with 2 decimals, 123.46 passes and 123.456
        // would fail.
        QCOMPARE(later->price, std::round(later->price * std::pow(10, entry.decimals)) /
                                   std::pow(10, entry.decimals));
    }
}

void ServerRulesTest::pricesMoveLikeAMarket_data()
{
    QTest::addColumn<QString>("id");
    for (const char *id : {"btc-usd", "spx", "eur-usd", "gold"})
        QTest::newRow(id) << QString::fromLatin1(id);
}

// Samples one noon price per day for 730 days. The spread of daily log returns is the square root
// of the mean square minus the squared mean. The expected daily spread is annual volatility
// divided by sqrt(365.25), so volatility 0.5 gives about 0.0262. The test accepts 0.6 to 1.6 times
// that. Every sampled price must also stay above a fifth of basePrice and below five times
// basePrice.
void ServerRulesTest::pricesMoveLikeAMarket()
{
    QFETCH(QString, id);
    const Catalogue catalogue = Catalogue::builtIn();
    const CatalogueEntry *entry = catalogue.find(id);
    QVERIFY(entry);
    MarketSimulator market(catalogue, 11);
    // Daily log returns over two years: their spread matches the instrument's volatility and
    // the price stays within reach of where it started.
    const int days = 730;
    double sum = 0, sumSquares = 0, minPrice = 1e300, maxPrice = 0;
    QDateTime t = utc("2024-01-02T12:00:00");
    double last = market.quote(id, t)->price;
    for (int d = 1; d <= days; ++d) {
        const double price = market.quote(id, t.addDays(d))->price;
        const double r = std::log(price / last);
        sum += r;
        sumSquares += r * r;
        minPrice = std::min(minPrice, price);
        maxPrice = std::max(maxPrice, price);
        last = price;
    }
    const double sd = std::sqrt(sumSquares / days - (sum / days) * (sum / days));
    const double expected = entry->volatility / std::sqrt(365.25);
    QVERIFY2(sd > 0.6 * expected && sd < 1.6 * expected,
             qPrintable(u"daily spread %1, expected about %2"_s.arg(sd).arg(expected)));
    QVERIFY(minPrice > entry->basePrice * 0.2 && maxPrice < entry->basePrice * 5);
}

// An entry marked priceless and an id missing from the catalogue both give no quote. The priced
// entry gives one at the current time.
void ServerRulesTest::pricelessAndUnknownInstrumentsHaveNoQuote()
{
    auto catalogue = Catalogue::fromJson(R"({"instruments": [
        {"id": "a", "symbol": "A", "name": "Alpha", "basePrice": 10},
        {"id": "b", "symbol": "B", "name": "Beta", "priceless": true}]})");
    QVERIFY2(catalogue, catalogue ? "" : qPrintable(catalogue.error().message));
    MarketSimulator market(catalogue.value(), 0);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVERIFY(market.quote(u"a", now));
    QVERIFY(!market.quote(u"b", now));
    QVERIFY(!market.quote(u"zzz", now));
}

// Uses the extreme values the catalogue accepts (see the "largest" and "smallest numbers allowed"
// rows below), at times from the epoch to the year 9999. Every quote must exist, and both price
// and previous close must be finite and non-negative.
void ServerRulesTest::pricesStayFiniteAtTheCatalogueBounds()
{
    // The steepest markets a catalogue may describe, quoted from 1970 to the far future.
    auto catalogue = Catalogue::fromJson(R"({"instruments": [
        {"id": "up", "symbol": "U", "name": "Up", "basePrice": 1e12, "drift": 5, "volatility": 5, "decimals": 8},
        {"id": "wild", "symbol": "W", "name": "Wild", "basePrice": 1e12, "drift": 5, "volatility": 0, "decimals": 8},
        {"id": "down", "symbol": "D", "name": "Down", "basePrice": 1e-8, "drift": -5, "volatility": 5, "decimals": 0}]})");
    QVERIFY2(catalogue, catalogue ? "" : qPrintable(catalogue.error().message));
    MarketSimulator market(catalogue.value(), 5);
    for (const char *id : {"up", "wild", "down"}) {
        for (const char *at : {"1970-01-01T00:00:00", "2024-01-01T12:00:00", "2075-06-30T23:59:00",
                               "2200-01-01T00:00:00", "9999-12-31T23:59:00"}) {
            const auto quote = market.quote(QString::fromLatin1(id), utc(at));
            QVERIFY(quote);
            QVERIFY2(std::isfinite(quote->price) && quote->price >= 0 &&
                         std::isfinite(quote->previousClose) && quote->previousClose >= 0,
                     qPrintable(u"%1 at %2: %3 (previous close %4)"_s.arg(QLatin1StringView(id),
                         QLatin1StringView(at)).arg(quote->price).arg(quote->previousClose)));
        }
    }
}

// Checks the shipped list: at least 18 entries, unique ids, no empty display text, and exactly the
// five listed categories. Ids may not contain commas or spaces, since the selection header is
// comma-separated and trimmed.
void ServerRulesTest::builtInCatalogueIsUsable()
{
    const Catalogue catalogue = Catalogue::builtIn();
    QVERIFY(catalogue.entries().size() >= 18);
    QSet<QString> ids, categories;
    for (const auto &entry : catalogue.entries()) {
        const Instrument &i = entry.instrument;
        QVERIFY2(!ids.contains(i.id), qPrintable(i.id));
        ids.insert(i.id);
        categories.insert(i.category);
        QVERIFY(!i.symbol.isEmpty() && !i.name.isEmpty() && !i.icon.isEmpty() &&
                !i.unit.isEmpty() && !i.description.isEmpty() && !i.provider.isEmpty());
        QVERIFY2(!i.id.contains(u',') && !i.id.contains(u' '), qPrintable(i.id));
        // The app shows every price in US dollars.
        QVERIFY2(i.unit.startsWith(u"USD per "_s), qPrintable(i.unit));
    }
    // Ids given up still lead somewhere for stored selections.
    QCOMPARE(catalogue.currentId(u"usd-jpy"_s), u"jpy-usd"_s);
    QCOMPARE(catalogue.currentId(u"usd-chf"_s), u"chf-usd"_s);
    QCOMPARE(catalogue.currentId(u"gold"_s), u"gold"_s);
    // A retired id reaches its successor only through currentId; find knows the current id alone.
    QVERIFY(catalogue.find(u"jpy-usd"_s) && !catalogue.find(u"usd-jpy"_s));
    QCOMPARE(categories, (QSet<QString>{u"crypto"_s, u"equity"_s, u"index"_s, u"currency"_s,
                                        u"commodity"_s}));
    QVERIFY(!catalogue.defaultSelection().isEmpty());
}

// Each row gives the usable provider names and the ids the live catalogue must list, in catalogue
// order. With no provider the list is empty. Keyless providers cover only crypto and currencies. A
// share key or an index-and-metals key adds the instruments that only those providers can price.
void ServerRulesTest::liveCatalogueHoldsWhatItsProvidersCanPrice_data()
{
    QTest::addColumn<QStringList>("providers");
    QTest::addColumn<QStringList>("ids");

    const QStringList keyless{u"coinbase"_s, u"kraken"_s, u"binance"_s, u"coingecko"_s, u"ecb"_s, u"frankfurter"_s};
    const QStringList crypto{u"btc-usd"_s, u"eth-usd"_s, u"sol-usd"_s, u"doge-usd"_s};
    const QStringList shares{u"aapl"_s, u"msft"_s, u"nvda"_s, u"tsla"_s, u"amzn"_s};
    const QStringList currencies{u"eur-usd"_s, u"gbp-usd"_s, u"jpy-usd"_s, u"chf-usd"_s};
    QTest::newRow("none") << QStringList() << QStringList();
    QTest::newRow("no key") << keyless << crypto + currencies;
    QTest::newRow("one crypto source") << QStringList{u"kraken"_s} << crypto;
    QTest::newRow("with a share key") << keyless + QStringList{u"finnhub"_s} << crypto + shares + currencies;
    QTest::newRow("with an index and metals key") << keyless + QStringList{u"twelvedata"_s}
        << crypto + shares + QStringList{u"spx"_s, u"ndx"_s} + currencies + QStringList{u"gold"_s, u"silver"_s};
}

// Every live entry needs at least one source, may name only usable providers, and must keep the
// unit of the simulated entry with the same id. isLive must be true exactly when something is
// listed. When coinbase is usable, btc-usd's sources start with coinbase's own symbol and end with
// coingecko.
void ServerRulesTest::liveCatalogueHoldsWhatItsProvidersCanPrice()
{
    QFETCH(QStringList, providers);
    QFETCH(QStringList, ids);
    const QSet<QString> usable(providers.cbegin(), providers.cend());
    const Catalogue live = Catalogue::builtInLive(usable);
    QStringList listed;
    for (const auto &entry : live.entries()) {
        listed.append(entry.instrument.id);
        QVERIFY(!entry.sources.isEmpty());
        for (const SourceRef &source : entry.sources)
            QVERIFY2(usable.contains(source.provider), qPrintable(source.provider));
        // Same ids as the simulated catalogue: selections carry over.
        QCOMPARE(entry.instrument.unit, Catalogue::builtIn().find(entry.instrument.id)->instrument.unit);
    }
    QCOMPARE(listed, ids);
    QCOMPARE(live.isLive(), !ids.isEmpty());
    if (usable.contains(u"coinbase"_s)) {
        // Order of preference as listed: Coinbase before Kraken before CoinGecko.
        const auto &sources = live.find(u"btc-usd"_s)->sources;
        QCOMPARE(sources.first(), (SourceRef{u"coinbase"_s, u"BTC-USD"_s}));
        QCOMPARE(sources.last().provider, u"coingecko"_s);
    }
}

// problem is a substring the error message must contain. An empty problem means the file must load
// with exactly one entry. Several rows check that the message names the failing path, such as
// instruments[0].sources[0].symbol.
void ServerRulesTest::catalogueFileIsReadStrictly_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("problem"); // empty: accepted

    QTest::newRow("minimal entry") << QByteArray(R"({"instruments":[{"id":"x","symbol":"X","name":"Ex"}]})") << QString();
    QTest::newRow("all members") << QByteArray(R"({"instruments":[{"id":"x.1","symbol":"X","name":"Ex","icon":"✕","unit":"USD per u","category":"c","description":"d","provider":"p","enabledByDefault":true,"basePrice":2.5,"drift":0.1,"volatility":0.3,"decimals":4,"priceless":false}]})") << QString();
    QTest::newRow("not JSON") << QByteArray("{") << u"catalogue"_s;
    QTest::newRow("no instruments") << QByteArray(R"({"instruments":[]})") << u"lists no instrument"_s;
    QTest::newRow("id with a comma") << QByteArray(R"({"instruments":[{"id":"a,b","symbol":"X","name":"Ex"}]})") << u"instruments[0].id"_s;
    QTest::newRow("twice the same id") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex"},{"id":"a","symbol":"Y","name":"Why"}]})") << u"listed twice"_s;
    QTest::newRow("missing symbol") << QByteArray(R"({"instruments":[{"id":"a","name":"Ex"}]})") << u"instruments[0].symbol"_s;
    QTest::newRow("flag as number") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","enabledByDefault":1}]})") << u"enabledByDefault"_s;
    QTest::newRow("negative price") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","basePrice":-1}]})") << u"basePrice"_s;
    QTest::newRow("unit in dollars") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","unit":"USD"}]})") << QString();
    // A unit passes only when it is priced in US dollars, either "USD" alone or "USD per …". "USDT
    // per coin" starts with the same letters but is refused.
    QTest::newRow("unit in yen") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","unit":"JPY per USD"}]})") << u"instruments[0].unit must be priced in US dollars"_s;
    QTest::newRow("unit in points") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","unit":"index points"}]})") << u"instruments[0].unit"_s;
    QTest::newRow("dollars as a prefix only") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","unit":"USDT per coin"}]})") << u"instruments[0].unit"_s;
    QTest::newRow("sources in order") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","sources":[{"provider":"coinbase","symbol":"BTC-USD"},{"provider":"kraken","symbol":"XBTUSD"}]}]})") << QString();
    QTest::newRow("source provider in capitals") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","sources":[{"provider":"Coinbase","symbol":"BTC-USD"}]}]})") << u"instruments[0].sources[0].provider"_s;
    QTest::newRow("source without symbol") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","sources":[{"provider":"kraken"}]}]})") << u"instruments[0].sources[0].symbol"_s;
    QTest::newRow("no source listed") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","sources":[]}]})") << u"lists no source"_s;
    QTest::newRow("sources not a list") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","sources":{"provider":"kraken","symbol":"XBTUSD"}}]})") << u"instruments[0].sources"_s;
    QTest::newRow("sources on a priceless one") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","priceless":true,"sources":[{"provider":"kraken","symbol":"XBTUSD"}]}]})") << u"priceless"_s;
    QTest::newRow("fractional decimals") << QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex","decimals":1.5}]})") << u"decimals"_s;
    // Numbers whose simulated price would overflow or vanish.
    const auto entryWith = [](const char *member) {
        // Splices one member into a minimal entry, so R"("decimals":9)" gives
        // {"instruments":[{"id":"a","symbol":"X","name":"Ex","decimals":9}]}.
        return QByteArray(R"({"instruments":[{"id":"a","symbol":"X","name":"Ex",)") + member + "}]}";
    };
    // The last two rows accept basePrice 1e-8 and 1e12, drift -5 and 5, volatility 0 and 5, and
    // decimals 0 and 8. Each rejected row steps past one of these.
    QTest::newRow("price 1e308") << entryWith(R"("basePrice":1e308)") << u"basePrice"_s;
    QTest::newRow("price above 1e12") << entryWith(R"("basePrice":1.5e12)") << u"basePrice"_s;
    QTest::newRow("price 5e-324") << entryWith(R"("basePrice":5e-324)") << u"basePrice"_s;
    QTest::newRow("price zero") << entryWith(R"("basePrice":0)") << u"basePrice"_s;
    QTest::newRow("drift 1e308") << entryWith(R"("drift":1e308)") << u"drift"_s;
    QTest::newRow("drift -1e308") << entryWith(R"("drift":-1e308)") << u"drift"_s;
    QTest::newRow("volatility 1e308") << entryWith(R"("volatility":1e308)") << u"volatility"_s;
    QTest::newRow("negative volatility") << entryWith(R"("volatility":-0.1)") << u"volatility"_s;
    QTest::newRow("decimals 1e308") << entryWith(R"("decimals":1e308)") << u"decimals"_s;
    QTest::newRow("decimals 9") << entryWith(R"("decimals":9)") << u"decimals"_s;
    QTest::newRow("largest numbers allowed") << entryWith(R"("basePrice":1e12,"drift":5,"volatility":5,"decimals":8)") << QString();
    QTest::newRow("smallest numbers allowed") << entryWith(R"("basePrice":1e-8,"drift":-5,"volatility":0,"decimals":0)") << QString();
}

// On failure, the message is printed in the QVERIFY2 output, so a wrong wording shows directly.
void ServerRulesTest::catalogueFileIsReadStrictly()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, problem);
    const auto catalogue = Catalogue::fromJson(json);
    if (problem.isEmpty()) {
        QVERIFY2(catalogue, catalogue ? "" : qPrintable(catalogue.error().message));
        QCOMPARE(catalogue.value().entries().size(), 1);
    } else {
        QVERIFY(!catalogue);
        QVERIFY2(catalogue.error().message.contains(problem), qPrintable(catalogue.error().message));
    }
}

// The header is a comma list. The result keeps only ids the built-in catalogue knows, each once,
// in catalogue order rather than header order. Blanks are trimmed and empty items skipped. A
// retired id is replaced by its current one, so usd-jpy yields jpy-usd.
void ServerRulesTest::selectionHeaderKeepsKnownIdsInCatalogueOrder_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("sorted known ids") << QByteArray("btc-usd,gold") << QStringList{u"btc-usd"_s, u"gold"_s};
    QTest::newRow("catalogue order wins") << QByteArray("gold,btc-usd") << QStringList{u"btc-usd"_s, u"gold"_s};
    QTest::newRow("unknown dropped") << QByteArray("nope,gold,../../x") << QStringList{u"gold"_s};
    QTest::newRow("blanks and empties") << QByteArray(" gold , ,,spx ") << QStringList{u"spx"_s, u"gold"_s};
    QTest::newRow("duplicates") << QByteArray("gold,gold,gold") << QStringList{u"gold"_s};
    // An item with extra bytes is dropped whole: this row expects no id, even though gold and spx
    // appear inside its items.
    QTest::newRow("odd bytes") << QByteArray("gold\xff\xfe,\x01spx,<script>") << QStringList();
    QTest::newRow("nothing known") << QByteArray("a,b,c") << QStringList();
    QTest::newRow("renamed id follows") << QByteArray("gold,usd-jpy") << QStringList{u"jpy-usd"_s, u"gold"_s};
    QByteArray many;
    for (int i = 0; i < 20000; ++i)
        many += "id-" + QByteArray::number(i) + ',';
    // One known id placed after 20000 unknown ones must still come through.
    QTest::newRow("twenty thousand ids") << many + "eur-usd" << QStringList{u"eur-usd"_s};
}

void ServerRulesTest::selectionHeaderKeepsKnownIdsInCatalogueOrder()
{
    QFETCH(QByteArray, header);
    QFETCH(QStringList, expected);
    QCOMPARE(ServiceRoutes::parseSelection(header, Catalogue::builtIn()), expected);
}

// Generates 200 keys. Each must pass looksLikeAppKey and have the length of the sample form, and
// all must differ. A key with lower-case letters and a key with only three groups after the prefix
// are refused.
void ServerRulesTest::appKeysHaveTheSettingsForm()
{
    QSet<QString> keys;
    for (int i = 0; i < 200; ++i) {
        const QString key = ServiceRoutes::newAppKey();
        QVERIFY2(ServiceRoutes::looksLikeAppKey(key), qPrintable(key));
        QCOMPARE(key.size(), qsizetype(QStringLiteral("VANTIXAPP-XXXXXX-XXXXXX-XXXXXX-XXXXXX").size()));
        keys.insert(key);
    }
    QCOMPARE(keys.size(), 200);
    QVERIFY(!ServiceRoutes::looksLikeAppKey(u"VANTIXAPP-abcdef-ABCDEF-ABCDEF-ABCDEF"_s));
    QVERIFY(!ServiceRoutes::looksLikeAppKey(u"VANTIXAPP-ABCDEF-ABCDEF-ABCDEF"_s));
    // Stored hashes are SHA-256 of the key, never the key.
    QCOMPARE(ServiceRoutes::hashOf(u"abc"_s),
             u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
}

// The server's answers go through the shared encoder: every text and number must survive it.
void ServerRulesTest::bootstrapDocumentCarriesAnyTextAndNumber()
{
    // odd mixes quotes, backslashes, control characters including NUL, non-ASCII letters, an emoji
    // and a line separator, in both text fields and ids.
    const QString odd = u"quote \" backslash \\ slash / tab \t nl \n nul "_s + QChar(0) +
                        u" \x1f del \x7f é ₿ 😀 \u2028"_s;
    Instrument instrument{odd, u"S"_s, u"N"_s, u"₿"_s, u""_s, odd, u"d"_s, u"p"_s, true};
    wire::BootstrapResponse document;
    document.nextClientRefreshSeconds = 300;
    document.installId = odd;
    document.account.email = u"<b>&</b>@example.com"_s;
    document.selectedInstrumentIds = {odd, u""_s};
    document.instruments = {instrument, Instrument{}};
    // The numbers include one above 2^53 that a double cannot hold exactly (9007199254740993),
    // negative zero, 1e300 and very small fractions. Each appears both as price and negated.
    const double numbers[] = {0.1, 1e-7, 1e300, -0.5, 65432.1, 9007199254740993.0, -0.0, 123456789012.0};
    for (const double number : numbers)
        document.quotes.append({instrument, number, -number, odd, std::nullopt, odd,
                                number > 1 ? std::optional(true) : std::nullopt});
    document.quotes.append({Instrument{}, std::nullopt, std::nullopt, QString(), odd, std::nullopt});

    // The bytes must parse as standard JSON, then decode back equal to the original document,
    // field by field.
    const QByteArray bytes = wire::encode(document);
    QJsonParseError error{};
    QVERIFY(QJsonDocument::fromJson(bytes, &error).isObject());
    QCOMPARE(error.error, QJsonParseError::NoError);
    const auto decoded = wire::decodeBootstrap(bytes);
    QVERIFY2(decoded, decoded ? "" : qPrintable(decoded.error().message));
    QCOMPARE(decoded.value(), document);
}

void ServerRulesTest::cachedBootstrapEqualsAFreshEncoding_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("installId");
    // Documents built for three install ids, three fresh encodings to compare with included:
    // 4 when the cache encodes once and reuses that encoding.
    QTest::addColumn<int>("builds");

    // 4 is one build by the cache plus three fresh builds for comparison. The id needing escapes
    // makes the cache build for each of the three ids, which gives 6.
    QTest::newRow("issued id") << u"ann@example.com"_s << u"BE7C4A11-0000-4000-8000-000000000001"_s
                               << 4;
    // Never sent by the service, yet answered exactly: encoded in full each time.
    QTest::newRow("id needing escapes") << u"ann@example.com"_s << u"a\"b\\c\u00e9\n"_s << 6;
    // The stand-in elsewhere in the document: it cannot be split at the install id.
    QTest::newRow("stand-in in a text") << BootstrapCache::placeholder() << u"ABCDEFGH-1234"_s
                                        << 7;
}

// cache.document takes a key, a minute number, an install id and the build function. Within one
// key and minute, one encoding is reused for other install ids. Every result must equal a fresh
// encoding byte for byte.
void ServerRulesTest::cachedBootstrapEqualsAFreshEncoding()
{
    QFETCH(QString, email);
    QFETCH(QString, installId);
    QFETCH(int, builds);

    const Catalogue catalogue = Catalogue::builtIn();
    int built = 0;
    double price = 100.5;
    const BootstrapCache::Build build = [&](const QString &id) {
        ++built;
        wire::BootstrapResponse document;
        document.nextClientRefreshSeconds = 300;
        document.installId = id;
        document.account.email = email;
        document.selectedInstrumentIds = catalogue.defaultSelection();
        document.instruments = catalogue.instruments();
        wire::QuotePayload quote;
        quote.instrument = catalogue.entries().first().instrument;
        quote.price = price;
        quote.fetchedAt = u"2025-03-14T15:09:00Z"_s;
        document.quotes.append(quote);
        return document;
    };

    // Room for 8 documents; the loop over 20 keys at the end goes past that.
    BootstrapCache cache(8);
    const QStringList ids{installId, installId + u"-2"_s, u"0123ABCD-other"_s};
    for (const QString &id : ids)
        QCOMPARE(cache.document(u"k"_s, 1, id, build), wire::encode(build(id)));
    QCOMPARE(built, builds);

    // A new minute encodes again: the cached quote of the last one is gone.
    price = 101.25;
    QCOMPARE(cache.document(u"k"_s, 2, installId, build), wire::encode(build(installId)));
    QVERIFY(!cache.document(u"k"_s, 2, installId, build).contains("100.5"));
    // So does another key within the minute, and the cache never grows past its size.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(cache.document(QString::number(i), 2, installId, build),
                 wire::encode(build(installId)));
}

// Only a bare file name passes: no slash, no backslash, no leading dot, no ".." anywhere, and not
// empty. Single dots inside a version such as 1.2.0 are fine.
void ServerRulesTest::releaseFileNamesCannotLeaveTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("archive") << u"VANTIX-linux-1.2.0.zip"_s << true;
    QTest::newRow("checksum") << u"VANTIX-linux-1.2.0.zip.sha256"_s << true;
    QTest::newRow("parent") << u".."_s << false;
    QTest::newRow("hidden") << u".env"_s << false;
    QTest::newRow("subfolder") << u"a/b.zip"_s << false;
    QTest::newRow("dots inside") << u"a..b"_s << false;
    QTest::newRow("backslash") << u"a\\b"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void ServerRulesTest::releaseFileNamesCannotLeaveTheFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QCOMPARE(ServiceRoutes::isReleaseFileName(name), accepted);
}

// The rate-limit key is the IPv4 address itself, with IPv4-mapped IPv6 unwrapped to it. An IPv6
// address maps to its /64 network, so all hosts in one /64 share a key; ::1 gives ::/64.
void ServerRulesTest::clientsAreCountedByAddressOrIpv6Network_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("IPv4") << u"192.0.2.7"_s << QByteArray("192.0.2.7");
    QTest::newRow("IPv4-mapped IPv6") << u"::ffff:192.0.2.7"_s << QByteArray("192.0.2.7");
    QTest::newRow("IPv6 host") << u"2001:db8:1:2:aaaa:bbbb:cccc:dddd"_s << QByteArray("2001:db8:1:2::/64");
    QTest::newRow("same /64") << u"2001:db8:1:2::1"_s << QByteArray("2001:db8:1:2::/64");
    QTest::newRow("next /64") << u"2001:db8:1:3::1"_s << QByteArray("2001:db8:1:3::/64");
    QTest::newRow("loopback") << u"::1"_s << QByteArray("::/64");
}

void ServerRulesTest::clientsAreCountedByAddressOrIpv6Network()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, key);
    QCOMPARE(ClientAddress::limitKey(QHostAddress(address)), key);
}

// The forwarded header counts only when the direct peer is a trusted proxy. The chain is read from
// its right end, skipping trusted proxies, so an entry the client wrote first is ignored. Brackets
// around IPv6 are removed. An unreadable or empty header leaves the proxy itself as the client. An
// IPv4-mapped peer matches the plain IPv4 trust entry.
void ServerRulesTest::onlyTrustedProxiesNameTheClient_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QByteArray>("forwardedFor");
    QTest::addColumn<QString>("client");
    const QString proxy = u"10.0.0.1"_s;
    QTest::newRow("no proxy: header ignored") << u"192.0.2.9"_s << QByteArray("198.51.100.1") << u"192.0.2.9"_s;
    QTest::newRow("trusted proxy") << proxy << QByteArray("198.51.100.1") << u"198.51.100.1"_s;
    QTest::newRow("client-made chain: last hop counts")
        << proxy << QByteArray("6.6.6.6, 198.51.100.1") << u"198.51.100.1"_s;
    QTest::newRow("proxies in the chain are skipped")
        << proxy << QByteArray("198.51.100.1, 10.0.0.2, 10.0.0.1") << u"198.51.100.1"_s;
    QTest::newRow("IPv6 in brackets") << proxy << QByteArray("[2001:db8::5]") << u"2001:db8::5"_s;
    QTest::newRow("unreadable header: the proxy") << proxy << QByteArray("unknown") << proxy;
    QTest::newRow("trusted proxy without header") << proxy << QByteArray() << proxy;
    QTest::newRow("IPv4-mapped proxy") << u"::ffff:10.0.0.1"_s << QByteArray("198.51.100.1") << u"198.51.100.1"_s;
}

void ServerRulesTest::onlyTrustedProxiesNameTheClient()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, forwardedFor);
    QFETCH(QString, client);
    const QList<QHostAddress> trusted{QHostAddress(u"10.0.0.1"_s), QHostAddress(u"10.0.0.2"_s)};
    QCOMPARE(ClientAddress::resolve(QHostAddress(peer), forwardedFor, trusted), QHostAddress(client));
}

// Uses a non-GUI application object, which is enough for these checks.
QTEST_GUILESS_MAIN(ServerRulesTest)
#include "ServerRulesTest.moc"
