// The provider adapters against fake providers on loopback that answer in each provider's
// documented shapes, and against the ways real providers fail.

#include "Await.h"
#include "TestHttpServer.h"

#include "sources/NetworkUpstreamHttp.h"
#include "sources/QuoteSourceRegistry.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace vantix::server::sources;
using Response = TestHttpServer::Response;

// Drives each quote-source adapter from the registry against a TestHttpServer on loopback, which a
// data row loads with routes, then turns the per-symbol results into sorted text lines and
// compares them with the row's expectation. Route pairs a request path with a canned Response;
// documentedAnswers gives each provider's default routes, and fetchFromFake registers a row's
// overrides after them. QTest calls init before every row, so the server and the requests it
// records belong to that row alone. Further slots check what is sent upstream, that keys stay out
// of error details, the registry's contents, and how NetworkUpstreamHttp handles error statuses,
// limits, redirects, cookies and certificates.
struct Route
{
    // Matched without the query string: the Binance and Kraken routes have none, yet requests
    // carrying ?symbols= or ?pair= still reach them.
    QByteArray path;
    // Canned reply for that path: status, body and headers, plus the stall, truncate and
    // rawNotHttp switches that later rows set.
    Response response;
};
using Routes = QList<Route>;
// Registering Routes lets QTest::addColumn<Routes> and QFETCH carry route lists through the data
// tables; Response is registered the same way for upstreamFailures_data.
Q_DECLARE_METATYPE(Routes)
Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

// Builds a reply with the given status and body and appends any extra headers, such as Date or
// Retry-After, to those the Response already has. It sets no Content-Type, and several rows pass
// bodies that are not JSON, such as "oops" or plain text.
Response json(QByteArray body, int status = 200, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    Response response{status, std::move(body)};
    response.headers += headers;
    return response;
}

// An HTML page sent as text/html where JSON or XML is expected. Rows use it with 200, where
// adapters must report BadAnswer, and with 403, 500, 502, 503 or 520, where the status decides the
// kind.
Response html(int status = 200)
{
    return {status, "<!DOCTYPE html><html><head><title>Just a moment...</title></head><body></body></html>",
            {{"Content-Type", "text/html; charset=UTF-8"}}};
}

// A reply with the stall flag set. Rows using it expect Kind::Stalled, which needs m_http's 1500
// ms limit to run out, so each such row takes at least that long.
Response stalled()
{
    Response response;
    response.stall = true;
    return response;
}

// Coinbase ticker with price and time as strings; price 6268.48 becomes the quote's price and the
// millisecond time its as-of.
const QByteArray coinbaseTicker =
    R"({"ask":"6267.71","bid":"6265.15","volume":"53602.03940154","trade_id":86326522,)"
    R"("price":"6268.48","size":"0.00698254","time":"2020-03-20T00:22:57.833Z"})";
// Coinbase 24 h stats: open 6745.61000000 becomes the reference, which describe prints as 6745.61.
const QByteArray coinbaseStats =
    R"({"open":"6745.61000000","high":"7292.11000000","low":"6650.00000000","last":"6268.48000000",)"
    R"("volume":"53602.03940154","volume_30day":"1083155.24168438"})";

// One Kraken ticker with the last trade and the open passed in raw, quotes included, so a row can
// pass a bare number to make one pair malformed. The expectations show that the first element of c
// is the price and o the reference: 30303.20000 and 30502.80000 print as 30303.2 / 30502.8.
QByteArray krakenTicker(const QByteArray &last, const QByteArray &open)
{
    return R"({"a":["30300.10000","1","1.000"],"b":["30300.00000","1","1.000"],"c":[)" + last +
           R"(,"0.00067643"],"v":["4083.67001100","4412.73601799"],"p":["30706.77771","30689.13205"],)"
           R"("t":[34619,38907],"l":["29868.30000","29868.30000"],"h":["31631.00000","31631.00000"],"o":)" +
           open + "}";
}
// Kraken answers under its own pair names. XXBTZUSD and XETHZUSD must be mapped back to the
// requested XBTUSD and ETHUSD, while SOLUSD comes back unchanged.
const QByteArray krakenAnswer = R"({"error":[],"result":{"XXBTZUSD":)" + krakenTicker(R"("30303.20000")", R"("30502.80000")") +
                                R"(,"XETHZUSD":)" + krakenTicker(R"("1900.50000")", R"("1850.00000")") +
                                R"(,"SOLUSD":)" + krakenTicker(R"("25.10")", R"("24.00")") + "}}";

// One Binance 24 h ticker with lastPrice and prevClosePrice passed in raw. The ETH row shows that
// the reference is prevClosePrice (2200), not openPrice (43000.1). closeTime 1499869899040 ms
// prints as 2017-07-12T14:31:39.040Z.
QByteArray binanceTicker(const QByteArray &symbol, const QByteArray &last, const QByteArray &previousClose)
{
    return R"({"symbol":")" + symbol + R"(","priceChange":"250.45000000","priceChangePercent":"0.582",)"
           R"("weightedAvgPrice":"43100.00000000","prevClosePrice":)" + previousClose + R"(,"lastPrice":)" + last +
           R"(,"lastQty":"0.00100000","bidPrice":"43250.54000000","bidQty":"1.00000000",)"
           R"("askPrice":"43250.55000000","askQty":"1.00000000","openPrice":"43000.10000000",)"
           R"("highPrice":"43500.00000000","lowPrice":"42800.00000000","volume":"8913.30000000",)"
           R"("quoteVolume":"384000000.30000000","openTime":1499783499040,"closeTime":1499869899040,)"
           R"("firstId":28385,"lastId":28460,"count":76})";
}
// A list of only two tickers; the default row also asks for SOLUSDT, which the list leaves out.
const QByteArray binanceAnswer = "[" + binanceTicker("BTCUSDT", R"("43250.55000000")", R"("43000.10000000")") + "," +
                                 binanceTicker("ETHUSDT", R"("2250.00000000")", R"("2200.00000000")") + "]";

// Plain JSON numbers here, unlike Coinbase and Binance. Bitcoin's 10 % change gives a reference of
// 110 / 1.1 = 100, and ethereum's null change leaves its reference empty.
const QByteArray coingeckoAnswer =
    R"({"bitcoin":{"usd":110,"usd_24h_change":10,"last_updated_at":1711356300},)"
    R"("ethereum":{"usd":3000,"usd_24h_change":null,"last_updated_at":1711356290}})";

// Envelope and outer Cube shared by both ECB files; each day's rates follow as nested Cube
// elements.
const QByteArray ecbHead =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<gesmes:Envelope xmlns:gesmes='http:/" "/www.gesmes.org/xml/2002-08-01' "
    "xmlns='http:/" "/www.ecb.int/vocabulary/2002-08-01/eurofxref'>\n"
    "\t<gesmes:subject>Reference rates</gesmes:subject>\n"
    "\t<gesmes:Sender>\n\t\t<gesmes:name>European Central Bank</gesmes:name>\n\t</gesmes:Sender>\n"
    "\t<Cube>\n";
// Closes the outer Cube and the envelope opened by ecbHead.
const QByteArray ecbTail = "\t</Cube>\n</gesmes:Envelope>\n";
// One day's Cube with rates for USD, JPY and GBP only. The expectations show that EUR's price is
// the USD rate itself and every other price is the USD rate divided by that currency's rate.
QByteArray ecbDay(const QByteArray &day, const QByteArray &usd, const QByteArray &jpy, const QByteArray &gbp)
{
    return "\t\t<Cube time='" + day + "'>\n\t\t\t<Cube currency='USD' rate='" + usd +
           "'/>\n\t\t\t<Cube currency='JPY' rate='" + jpy + "'/>\n\t\t\t<Cube currency='GBP' rate='" + gbp +
           "'/>\n\t\t</Cube>\n";
}
// Daily file with the single day 2024-03-22.
const QByteArray ecbDaily = ecbHead + ecbDay("2024-03-22", "1.25", "125", "0.8") + ecbTail;
// 90-day history, newest first. The reference comes from a day older than the daily file's, here
// 2024-03-21: EUR's is 1.2 and GBP's is 1.2 / 0.75 = 1.6. 2024-03-20 is never used.
const QByteArray ecbHistory = ecbHead + ecbDay("2024-03-22", "1.25", "125", "0.8") +
                              ecbDay("2024-03-21", "1.2", "120", "0.75") + ecbDay("2024-03-20", "1.1", "110", "0.5") +
                              ecbTail;

// A Frankfurter answer with base USD. Rates are units per dollar and the adapter inverts them, so
// EUR 0.8 prices a euro at 1 / 0.8 = 1.25.
QByteArray frankfurter(const QByteArray &date, const QByteArray &rates)
{
    return R"({"amount":1.0,"base":"USD","date":")" + date + R"(","rates":)" + rates + "}";
}

// Finnhub quote: c is the price, pc the reference and t the time in seconds, which prints as
// 2020-02-25T14:30:00.000Z; the other fields do not reach the result.
const QByteArray finnhubAnswer =
    R"({"c":261.74,"d":0.28,"dp":0.1071,"h":263.31,"l":260.68,"o":261.07,"pc":261.46,"t":1582641000})";

// One Twelve Data quote with close and previous_close passed in raw. They become price and
// reference and must be strings, as the close-as-a-number row shows.
QByteArray twelveDataQuote(const QByteArray &symbol, const QByteArray &close, const QByteArray &previousClose)
{
    return R"({"symbol":")" + symbol + R"(","name":"Apple Inc","exchange":"NASDAQ","mic_code":"XNGS",)"
           R"("currency":"USD","datetime":"2021-09-16","timestamp":1631772000,"open":"148.44000",)"
           R"("high":"148.96840","low":"147.22099","close":)" + close + R"(,"volume":"67903927",)"
           R"("previous_close":)" + previousClose + R"(,"change":"-0.24000","percent_change":"-0.16104",)"
           R"("average_volume":"83571571","is_market_open":false,"fifty_two_week":{"low":"103.10000",)"
           R"("high":"157.25999","range":"103.099998 - 157.259995"}})";
}
// The error object Twelve Data places in a batch for a symbol it does not know; its code 400 is
// carried into the UnknownSymbol result.
const QByteArray twelveDataUnknown =
    R"({"code":400,"message":"**symbol** not found: NOPE. Please specify it correctly according to API Documentation.",)"
    R"("status":"error","meta":{"symbol":"NOPE","interval":"","exchange":""}})";

// Alpha Vantage global quote with price and previous close passed in raw. The only time given is
// the trading day, which is read as that day's close in New York: 2024-03-22 under EDT gives 20:00
// UTC.
QByteArray alphaVantage(const QByteArray &price, const QByteArray &previousClose)
{
    return R"({"Global Quote":{"01. symbol":"IBM","02. open":"191.2000","03. high":"191.9700",)"
           R"("04. low":"189.9000","05. price":)" + price + R"(,"06. volume":"3512003",)"
           R"("07. latest trading day":"2024-03-22","08. previous close":)" + previousClose +
           R"(,"09. change":"-1.0700","10. change percent":"-0.5599%"}})";
}

// What each fake provider answers unless a test replaces a route.
Routes documentedAnswers(const QString &provider)
{
    // Coinbase needs two routes per product, ticker and stats. NOPE-USD answers 404 on its ticker
    // so that the unknown-product row can rely on the defaults.
    if (provider == u"coinbase"_s)
        return {{"/products/BTC-USD/ticker", json(coinbaseTicker)},
                {"/products/BTC-USD/stats", json(coinbaseStats)},
                {"/products/NOPE-USD/ticker", json(R"({"message":"NotFound"})", 404)}};
    // The Kraken body carries no time per pair, so the Date header stamps every quote, and every
    // Kraken row expects 2026-12-12T20:00:00.000Z.
    if (provider == u"kraken"_s)
        return {{"/0/public/Ticker", json(krakenAnswer, 200, {{"Date", "Sat, 12 Dec 2026 20:00:00 GMT"}})}};
    if (provider == u"binance"_s)
        return {{"/api/v3/ticker/24hr", json(binanceAnswer)}};
    if (provider == u"coingecko"_s)
        return {{"/api/v3/simple/price", json(coingeckoAnswer)}};
    // ECB serves two XML files: the daily one for prices and the 90-day history for references.
    if (provider == u"ecb"_s)
        return {{"/stats/eurofxref/eurofxref-daily.xml", {200, ecbDaily, {{"Content-Type", "text/xml"}}}},
                {"/stats/eurofxref/eurofxref-hist-90d.xml", {200, ecbHistory, {{"Content-Type", "text/xml"}}}}};
    // The dated route is the /latest date minus one day, 2024-03-22 to /2024-03-21; the Monday row
    // relies on the same rule.
    if (provider == u"frankfurter"_s)
        return {{"/latest", json(frankfurter("2024-03-22", R"({"EUR":0.8,"GBP":0.5,"JPY":125.0})"))},
                {"/2024-03-21", json(frankfurter("2024-03-21", R"({"EUR":0.625,"GBP":0.4,"JPY":100})"))}};
    if (provider == u"finnhub"_s)
        return {{"/api/v1/quote", json(finnhubAnswer)}};
    // With several symbols, Twelve Data answers one object keyed by symbol, with NOPE's error
    // object inside it.
    if (provider == u"twelvedata"_s)
        return {{"/quote", json("{\"AAPL\":" + twelveDataQuote("AAPL", R"("148.79000")", R"("149.03000")") +
                                ",\"MSFT\":" + twelveDataQuote("MSFT", R"("299.87000")", R"("305.22000")") +
                                ",\"NOPE\":" + twelveDataUnknown + "}")}};
    if (provider == u"alphavantage"_s)
        return {{"/query", json(alphaVantage(R"("190.0300")", R"("191.1000")"))}};
    // An unknown provider name gets no routes at all.
    return {};
}

// Spells out each SourceError kind for describe; the trailing "?" covers a value that matches none
// of the listed enumerators.
QString kindName(SourceError::Kind kind)
{
    switch (kind) {
    case SourceError::Kind::Network: return u"Network"_s;
    case SourceError::Kind::Stalled: return u"Stalled"_s;
    case SourceError::Kind::Unauthorized: return u"Unauthorized"_s;
    case SourceError::Kind::Forbidden: return u"Forbidden"_s;
    case SourceError::Kind::RateLimited: return u"RateLimited"_s;
    case SourceError::Kind::Banned: return u"Banned"_s;
    case SourceError::Kind::Unavailable: return u"Unavailable"_s;
    case SourceError::Kind::ServerError: return u"ServerError"_s;
    case SourceError::Kind::BadAnswer: return u"BadAnswer"_s;
    case SourceError::Kind::UnknownSymbol: return u"UnknownSymbol"_s;
    }
    return u"?"_s;
}

// One sorted line per symbol: "SYM: price / reference @ as-of" or "SYM: Kind [status] [retry=s]".
QStringList describe(const QHash<QString, SourceResult> &results)
{
    QStringList lines;
    for (auto it = results.cbegin(); it != results.cend(); ++it) {
        // Each line starts with the symbol, so the final sort orders the lines by symbol.
        QString line = it.key() + u": "_s;
        // A quote prints price and reference with up to 10 significant digits, so 30303.20000
        // reads 30303.2 and 1.25 / 125 reads 0.01. An absent reference prints as '-', and the time
        // is converted to UTC before printing with milliseconds.
        if (const auto *quote = std::get_if<LiveQuote>(&it.value())) {
            line += QString::number(quote->price, 'g', 10) + u" / "_s +
                    (quote->reference ? QString::number(*quote->reference, 'g', 10) : u"-"_s) + u" @ "_s +
                    quote->asOf.toUTC().toString(Qt::ISODateWithMs);
        } else {
            const auto &error = std::get<SourceError>(it.value());
            line += kindName(error.kind);
            // Status 0 means no status was recorded, as for errors found inside a 200 body, and it
            // is left out of the line.
            if (error.httpStatus)
                line += u' ' + QString::number(error.httpStatus);
            // Retry-After appears in whole seconds only when the adapter could read one; an
            // unreadable header leaves nothing here.
            if (error.retryAfter)
                line += u" retry="_s + QString::number(error.retryAfter->count());
        }
        lines.append(line);
    }
    // QHash iteration order is unspecified, so sorting is what makes lines comparable with the
    // expected list.
    lines.sort();
    return lines;
}

// Looks an adapter up by its registry name; the rows only use names that
// registryHoldsEveryProvider expects to find.
std::shared_ptr<const QuoteSource> source(const QString &name)
{
    return quoteSourcesByName().value(name);
}

} // namespace

// QTest fixture: each private slot runs as a test function, and a slot ending in _data supplies
// the rows for the slot of the same name without that suffix.
class SourceAdaptersTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_server;
    // Short enough that the stall cases stay quick, long enough for a busy machine's loopback.
    NetworkUpstreamHttp m_http{std::chrono::milliseconds(1500)};

    // Loads the provider's default routes and then the row's overrides onto the fresh server. It
    // then calls the adapter's fetch against the server's URL and blocks in awaitTask until the
    // task finishes.
    QHash<QString, SourceResult> fetchFromFake(const QString &provider, const QStringList &symbols,
                                               const QString &key, const Routes &overrides)
    {
        // Overrides come after the defaults, so for a path given twice the row's route is the one
        // registered last.
        for (const Route &route : documentedAnswers(provider) + overrides)
            m_server->route(route.path, route.response);
        const auto adapter = source(provider);
        return awaitTask(adapter->fetch(m_http, m_server->url(), symbols, key));
    }

    // Columns shared by the two tables that fetchAndCompare reads; the other tables declare their
    // own.
    static void addColumns()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QStringList>("symbols");
        QTest::addColumn<Routes>("overrides");
        QTest::addColumn<QStringList>("expected");
    }

    // Runs one row with the same key, KEY123, for every provider, keyed or not, and compares the
    // described results line by line.
    void fetchAndCompare()
    {
        QFETCH(QString, provider);
        QFETCH(QStringList, symbols);
        QFETCH(Routes, overrides);
        QFETCH(QStringList, expected);
        const auto results = fetchFromFake(provider, symbols, u"KEY123"_s, overrides);
        QCOMPARE(describe(results), expected);
    }

private Q_SLOTS:
    // A new server for every test function and every data row, so no route or recorded request
    // carries over from one to the next.
    void init()
    {
        m_server = std::make_unique<TestHttpServer>();
        // If listening fails, the row ends here before any route is added.
        QVERIFY(m_server->listen());
    }

    void readsTheDocumentedAnswers_data()
    {
        // Each row gives the provider, the requested symbols, the routes that replace the
        // defaults, and the sorted lines describe must produce.
        addColumns();
        // Price comes from the ticker, the reference from the stats' open, and the time from the
        // ticker's time.
        QTest::newRow("coinbase: ticker price, 24 h open") << u"coinbase"_s << QStringList{u"BTC-USD"_s} << Routes{}
            << QStringList{u"BTC-USD: 6268.48 / 6745.61 @ 2020-03-20T00:22:57.833Z"_s};
        // The six-digit fraction must still parse, and printing keeps milliseconds, so .833123
        // shows as .833. NOPE-USD's 404 becomes UnknownSymbol with the status kept, and BTC-USD is
        // unaffected.
        QTest::newRow("coinbase: microsecond times, unknown product")
            << u"coinbase"_s << QStringList{u"BTC-USD"_s, u"NOPE-USD"_s}
            << Routes{{"/products/BTC-USD/ticker",
                       json(QByteArray(coinbaseTicker).replace("57.833Z", "57.833123Z"))}}
            << QStringList{u"BTC-USD: 6268.48 / 6745.61 @ 2020-03-20T00:22:57.833Z"_s,
                           u"NOPE-USD: UnknownSymbol 404"_s};
        // The expected lines are sorted, so ETHUSD is listed before SOLUSD and XBTUSD.
        QTest::newRow("kraken: own pair names mapped back, Date as the time")
            << u"kraken"_s << QStringList{u"XBTUSD"_s, u"ETHUSD"_s, u"SOLUSD"_s} << Routes{}
            << QStringList{u"ETHUSD: 1900.5 / 1850 @ 2026-12-12T20:00:00.000Z"_s,
                           u"SOLUSD: 25.1 / 24 @ 2026-12-12T20:00:00.000Z"_s,
                           u"XBTUSD: 30303.2 / 30502.8 @ 2026-12-12T20:00:00.000Z"_s};
        // BTC/USD must also find XXBTZUSD and keep its own spelling as the result key. ADAUSD,
        // missing from the result object, gets UnknownSymbol with no status.
        QTest::newRow("kraken: BTC spelling, pair missing from the answer")
            << u"kraken"_s << QStringList{u"BTC/USD"_s, u"ADAUSD"_s}
            << Routes{{"/0/public/Ticker", json(R"({"error":[],"result":{"XXBTZUSD":)" +
                                                krakenTicker(R"("30303.20000")", R"("30502.80000")") + "}}",
                                                200, {{"Date", "Sat, 12 Dec 2026 20:00:00 GMT"}})}}
            << QStringList{u"ADAUSD: UnknownSymbol"_s, u"BTC/USD: 30303.2 / 30502.8 @ 2026-12-12T20:00:00.000Z"_s};
        // String prices are read as decimals, and SOLUSDT, absent from the list, becomes
        // UnknownSymbol with no status.
        QTest::newRow("binance: strings, closeTime; a symbol left out")
            << u"binance"_s << QStringList{u"BTCUSDT"_s, u"ETHUSDT"_s, u"SOLUSDT"_s} << Routes{}
            << QStringList{u"BTCUSDT: 43250.55 / 43000.1 @ 2017-07-12T14:31:39.040Z"_s,
                           u"ETHUSDT: 2250 / 2200 @ 2017-07-12T14:31:39.040Z"_s, u"SOLUSDT: UnknownSymbol"_s};
        // Times come from last_updated_at per coin: 1711356300 and 1711356290 are ten seconds
        // apart in the expected lines. nocoin has no entry in the answer.
        QTest::newRow("coingecko: reference from the change, null change, unknown id")
            << u"coingecko"_s << QStringList{u"bitcoin"_s, u"ethereum"_s, u"nocoin"_s} << Routes{}
            << QStringList{u"bitcoin: 110 / 100 @ 2024-03-25T08:45:00.000Z"_s,
                           u"ethereum: 3000 / - @ 2024-03-25T08:44:50.000Z"_s, u"nocoin: UnknownSymbol"_s};
        // EUR is the USD rate 1.25 with reference 1.2. JPY is 1.25 / 125 = 0.01 with reference 1.2
        // / 120 = 0.01, and GBP is 1.25 / 0.8 = 1.5625. CHF is not in the file and USD, the unit
        // itself, is refused. 16:00 in Frankfurt in March is 15:00 UTC.
        QTest::newRow("ecb: USD per unit, previous working day, at 16:00 Frankfurt")
            << u"ecb"_s << QStringList{u"EUR"_s, u"JPY"_s, u"GBP"_s, u"CHF"_s, u"USD"_s} << Routes{}
            << QStringList{u"CHF: UnknownSymbol"_s, u"EUR: 1.25 / 1.2 @ 2024-03-22T15:00:00.000Z"_s,
                           u"GBP: 1.5625 / 1.6 @ 2024-03-22T15:00:00.000Z"_s,
                           u"JPY: 0.01 / 0.01 @ 2024-03-22T15:00:00.000Z"_s, u"USD: UnknownSymbol"_s};
        // The history here is the daily file, so no day is older than 2024-03-22. The price stands
        // and the reference is empty.
        QTest::newRow("ecb: no earlier day in the history, no reference")
            << u"ecb"_s << QStringList{u"EUR"_s}
            << Routes{{"/stats/eurofxref/eurofxref-hist-90d.xml", {200, ecbDaily, {{"Content-Type", "text/xml"}}}}}
            << QStringList{u"EUR: 1.25 / - @ 2024-03-22T15:00:00.000Z"_s};
        // GBP at 0.5 per dollar gives 2, with reference 1 / 0.4 = 2.5. JPY at 125 gives 0.008,
        // with reference 1 / 100 = 0.01. USD is the base itself and is refused.
        QTest::newRow("frankfurter: USD base inverted, previous day")
            << u"frankfurter"_s << QStringList{u"EUR"_s, u"GBP"_s, u"JPY"_s, u"USD"_s} << Routes{}
            << QStringList{u"EUR: 1.25 / 1.6 @ 2024-03-22T15:00:00.000Z"_s,
                           u"GBP: 2 / 2.5 @ 2024-03-22T15:00:00.000Z"_s,
                           u"JPY: 0.008 / 0.01 @ 2024-03-22T15:00:00.000Z"_s, u"USD: UnknownSymbol"_s};
        // The latest date is Monday 2024-03-25, so the adapter asks for /2024-03-24. That answer
        // comes back dated Friday 2024-03-22, which is older and so accepted, and 1 / 0.5 = 2
        // becomes the reference.
        QTest::newRow("frankfurter: Monday's previous value is Friday's")
            << u"frankfurter"_s << QStringList{u"EUR"_s}
            << Routes{{"/latest", json(frankfurter("2024-03-25", R"({"EUR":0.8})"))},
                      {"/2024-03-24", json(frankfurter("2024-03-22", R"({"EUR":0.5})"))}}
            << QStringList{u"EUR: 1.25 / 2 @ 2024-03-25T15:00:00.000Z"_s};
        QTest::newRow("finnhub: c, pc, t") << u"finnhub"_s << QStringList{u"AAPL"_s} << Routes{}
            << QStringList{u"AAPL: 261.74 / 261.46 @ 2020-02-25T14:30:00.000Z"_s};
        // NOPE's error object inside an otherwise good batch spoils only NOPE, and its code 400 is
        // kept.
        QTest::newRow("twelvedata: a batch with an unknown symbol")
            << u"twelvedata"_s << QStringList{u"AAPL"_s, u"MSFT"_s, u"NOPE"_s} << Routes{}
            << QStringList{u"AAPL: 148.79 / 149.03 @ 2021-09-16T06:00:00.000Z"_s,
                           u"MSFT: 299.87 / 305.22 @ 2021-09-16T06:00:00.000Z"_s, u"NOPE: UnknownSymbol 400"_s};
        // A single symbol gets the quote object itself rather than a map keyed by symbol, and the
        // adapter reads both forms.
        QTest::newRow("twelvedata: one symbol answers the bare quote")
            << u"twelvedata"_s << QStringList{u"AAPL"_s}
            << Routes{{"/quote", json(twelveDataQuote("AAPL", R"("148.79000")", R"("149.03000")"))}}
            << QStringList{u"AAPL: 148.79 / 149.03 @ 2021-09-16T06:00:00.000Z"_s};
        // The price is "05. price" and the reference "08. previous close", both strings.
        QTest::newRow("alphavantage: strings, the day's close in New York (EDT)")
            << u"alphavantage"_s << QStringList{u"IBM"_s} << Routes{}
            << QStringList{u"IBM: 190.03 / 191.1 @ 2024-03-22T20:00:00.000Z"_s};
    }
    void readsTheDocumentedAnswers() { fetchAndCompare(); }

    void mapsBrokenAnswersToErrors_data()
    {
        // Each row's expected lines name the kind, with a status only where the adapter records
        // one and retry only where a readable Retry-After came back.
        addColumns();
        const QStringList btc{u"BTC-USD"_s};
        // A 200 carrying HTML is not read as a quote.
        QTest::newRow("coinbase: HTML") << u"coinbase"_s << btc << Routes{{"/products/BTC-USD/ticker", html()}}
                                        << QStringList{u"BTC-USD: BadAnswer"_s};
        // Coinbase prices must be strings; a JSON number is refused rather than converted.
        QTest::newRow("coinbase: price as a number")
            << u"coinbase"_s << btc
            << Routes{{"/products/BTC-USD/ticker", json(R"({"price":6268.48,"time":"2020-03-20T00:22:57.833Z"})")}}
            << QStringList{u"BTC-USD: BadAnswer"_s};
        // Without a time the quote has no as-of and is refused.
        QTest::newRow("coinbase: no time") << u"coinbase"_s << btc
                                           << Routes{{"/products/BTC-USD/ticker", json(R"({"price":"6268.48"})")}}
                                           << QStringList{u"BTC-USD: BadAnswer"_s};
        // A stats answer without open fails the whole symbol even though the ticker is good.
        QTest::newRow("coinbase: stats without open")
            << u"coinbase"_s << btc << Routes{{"/products/BTC-USD/stats", json(R"({"last":"6268.48"})")}}
            << QStringList{u"BTC-USD: BadAnswer"_s};
        // Only the ticker price is replaced. Zero here and NaN in the next row both give
        // BadAnswer.
        QTest::newRow("coinbase: zero price")
            << u"coinbase"_s << btc
            << Routes{{"/products/BTC-USD/ticker", json(QByteArray(coinbaseTicker).replace("6268.48", "0.00"))}}
            << QStringList{u"BTC-USD: BadAnswer"_s};
        QTest::newRow("coinbase: NaN price")
            << u"coinbase"_s << btc
            << Routes{{"/products/BTC-USD/ticker", json(QByteArray(coinbaseTicker).replace("6268.48", "NaN"))}}
            << QStringList{u"BTC-USD: BadAnswer"_s};
        // Retry-After 2 is kept in seconds alongside the 429.
        QTest::newRow("coinbase: 429 with Retry-After")
            << u"coinbase"_s << btc
            << Routes{{"/products/BTC-USD/ticker", json(R"({"message":"Slow rate limit exceeded"})", 429, {{"Retry-After", "2"}})}}
            << QStringList{u"BTC-USD: RateLimited 429 retry=2"_s};
        // The failing stats request decides the result, and its status is what gets recorded.
        QTest::newRow("coinbase: stats 503") << u"coinbase"_s << btc << Routes{{"/products/BTC-USD/stats", html(503)}}
                                             << QStringList{u"BTC-USD: ServerError 503"_s};
        // The ticker never answers; once m_http's 1500 ms limit runs out, the symbol is Stalled.
        QTest::newRow("coinbase: stall") << u"coinbase"_s << btc << Routes{{"/products/BTC-USD/ticker", stalled()}}
                                         << QStringList{u"BTC-USD: Stalled"_s};

        const QStringList pairs{u"XBTUSD"_s, u"ETHUSD"_s};
        // Kraken refuses the whole query for an unknown pair, so every requested pair is marked
        // unknown, with no status.
        QTest::newRow("kraken: unknown pair refuses the batch")
            << u"kraken"_s << pairs << Routes{{"/0/public/Ticker", json(R"({"error":["EQuery:Unknown asset pair"]})")}}
            << QStringList{u"ETHUSD: UnknownSymbol"_s, u"XBTUSD: UnknownSymbol"_s};
        // Kraken reports throttling in a 200 body, so the kind comes from the error text and no
        // status is recorded.
        QTest::newRow("kraken: too many requests in a 200")
            << u"kraken"_s << pairs << Routes{{"/0/public/Ticker", json(R"({"error":["EGeneral:Too many requests"]})")}}
            << QStringList{u"ETHUSD: RateLimited"_s, u"XBTUSD: RateLimited"_s};
        // XXBTZUSD's c starts with the bare number 30303.2 instead of a string. Only XBTUSD fails;
        // ETHUSD is still read.
        QTest::newRow("kraken: one malformed ticker spoils only its pair")
            << u"kraken"_s << pairs
            << Routes{{"/0/public/Ticker", json(R"({"error":[],"result":{"XXBTZUSD":)" +
                                                krakenTicker(R"(30303.2)", R"("30502.80000")") + R"(,"XETHZUSD":)" +
                                                krakenTicker(R"("1900.50000")", R"("1850.00000")") + "}}",
                                                200, {{"Date", "Sat, 12 Dec 2026 20:00:00 GMT"}})}}
            << QStringList{u"ETHUSD: 1900.5 / 1850 @ 2026-12-12T20:00:00.000Z"_s, u"XBTUSD: BadAnswer"_s};
        // An answer without the error list is refused for every pair.
        QTest::newRow("kraken: no error list") << u"kraken"_s << pairs
                                               << Routes{{"/0/public/Ticker", json(R"({"result":{}})")}}
                                               << QStringList{u"ETHUSD: BadAnswer"_s, u"XBTUSD: BadAnswer"_s};
        QTest::newRow("kraken: HTML") << u"kraken"_s << pairs << Routes{{"/0/public/Ticker", html()}}
                                      << QStringList{u"ETHUSD: BadAnswer"_s, u"XBTUSD: BadAnswer"_s};
        // 520 is not a standard status, but it lies in the 5xx range and maps to ServerError.
        QTest::newRow("kraken: 520") << u"kraken"_s << pairs << Routes{{"/0/public/Ticker", html(520)}}
                                     << QStringList{u"ETHUSD: ServerError 520"_s, u"XBTUSD: ServerError 520"_s};

        const QStringList tickers{u"BTCUSDT"_s, u"ETHUSDT"_s};
        // 418 maps to Banned, and Retry-After 300 is kept; the one reply fails both symbols of the
        // batch.
        QTest::newRow("binance: 418 ban") << u"binance"_s << tickers
            << Routes{{"/api/v3/ticker/24hr", json(R"({"code":-1003,"msg":"Way too many requests; IP banned until 1700000000000."})", 418, {{"Retry-After", "300"}})}}
            << QStringList{u"BTCUSDT: Banned 418 retry=300"_s, u"ETHUSDT: Banned 418 retry=300"_s};
        QTest::newRow("binance: 429") << u"binance"_s << tickers
            << Routes{{"/api/v3/ticker/24hr", json(R"({"code":-1003,"msg":"Too many requests."})", 429, {{"Retry-After", "30"}})}}
            << QStringList{u"BTCUSDT: RateLimited 429 retry=30"_s, u"ETHUSDT: RateLimited 429 retry=30"_s};
        // A Retry-After that is neither seconds nor a date is dropped rather than failing the
        // answer.
        QTest::newRow("binance: 429 with an unreadable Retry-After") << u"binance"_s << tickers
            << Routes{{"/api/v3/ticker/24hr", json(R"({"code":-1003,"msg":"Too many requests."})", 429, {{"Retry-After", "soon"}})}}
            << QStringList{u"BTCUSDT: RateLimited 429"_s, u"ETHUSDT: RateLimited 429"_s};
        // 451 maps to Unavailable for every symbol.
        QTest::newRow("binance: 451") << u"binance"_s << tickers
            << Routes{{"/api/v3/ticker/24hr", json("{\"code\":0,\"msg\":\"Service unavailable from a restricted location according to 'b. Eligibility'.\"}", 451)}}
            << QStringList{u"BTCUSDT: Unavailable 451"_s, u"ETHUSDT: Unavailable 451"_s};
        // A 403 with an HTML body still maps to Forbidden by its status.
        QTest::newRow("binance: 403 from the firewall") << u"binance"_s << tickers << Routes{{"/api/v3/ticker/24hr", html(403)}}
            << QStringList{u"BTCUSDT: Forbidden 403"_s, u"ETHUSDT: Forbidden 403"_s};
        // Binance code -1121 in a 400 marks every symbol unknown; the next row's other code leaves
        // the 400 as BadAnswer.
        QTest::newRow("binance: invalid symbol refuses the batch") << u"binance"_s << tickers
            << Routes{{"/api/v3/ticker/24hr", json(R"({"code":-1121,"msg":"Invalid symbol."})", 400)}}
            << QStringList{u"BTCUSDT: UnknownSymbol 400"_s, u"ETHUSDT: UnknownSymbol 400"_s};
        QTest::newRow("binance: other 400") << u"binance"_s << tickers
            << Routes{{"/api/v3/ticker/24hr", json(R"({"code":-1101,"msg":"Too many parameters."})", 400)}}
            << QStringList{u"BTCUSDT: BadAnswer 400"_s, u"ETHUSDT: BadAnswer 400"_s};
        // lastPrice must be a string; a bare number is refused.
        QTest::newRow("binance: lastPrice as a number") << u"binance"_s << QStringList{u"BTCUSDT"_s}
            << Routes{{"/api/v3/ticker/24hr", json("[" + binanceTicker("BTCUSDT", "43250.55", R"("43000.10000000")") + "]")}}
            << QStringList{u"BTCUSDT: BadAnswer"_s};
        // A grouped number with a comma is not a decimal the adapter accepts.
        QTest::newRow("binance: lastPrice not a decimal") << u"binance"_s << QStringList{u"BTCUSDT"_s}
            << Routes{{"/api/v3/ticker/24hr", json("[" + binanceTicker("BTCUSDT", R"("1,250.5")", R"("43000.10000000")") + "]")}}
            << QStringList{u"BTCUSDT: BadAnswer"_s};
        // A negative previous close is refused even though the price is fine.
        QTest::newRow("binance: negative previous close") << u"binance"_s << QStringList{u"BTCUSDT"_s}
            << Routes{{"/api/v3/ticker/24hr", json("[" + binanceTicker("BTCUSDT", R"("43250.55")", R"("-1.0")") + "]")}}
            << QStringList{u"BTCUSDT: BadAnswer"_s};
        // The batch endpoint answers a list, so a bare object is refused even though its ticker is
        // complete.
        QTest::newRow("binance: an object instead of the list") << u"binance"_s << QStringList{u"BTCUSDT"_s}
            << Routes{{"/api/v3/ticker/24hr", json(binanceTicker("BTCUSDT", R"("43250.55")", R"("43000.1")"))}}
            << QStringList{u"BTCUSDT: BadAnswer"_s};
        // Only the first half of the body arrives, so the JSON does not parse.
        QTest::newRow("binance: truncated body") << u"binance"_s << QStringList{u"BTCUSDT"_s}
            << Routes{{"/api/v3/ticker/24hr", json(binanceAnswer.left(binanceAnswer.size() / 2))}}
            << QStringList{u"BTCUSDT: BadAnswer"_s};
        // The largest signed 64-bit value as Retry-After is capped at 604800 seconds, which is
        // seven days.
        QTest::newRow("binance: a Retry-After of centuries is read as a week") << u"binance"_s << QStringList{u"BTCUSDT"_s}
            << Routes{{"/api/v3/ticker/24hr", json(R"({"code":-1003,"msg":"Too many requests."})", 429, {{"Retry-After", "9223372036854775807"}})}}
            << QStringList{u"BTCUSDT: RateLimited 429 retry=604800"_s};

        const QStringList coins{u"bitcoin"_s};
        // CoinGecko's 429 carries its own status object; the kind and retry still come from the
        // HTTP status and header.
        QTest::newRow("coingecko: 429 with its status body") << u"coingecko"_s << coins
            << Routes{{"/api/v3/simple/price", json("{\"status\":{\"error_code\":429,\"error_message\":\"You've exceeded the Rate Limit. Please visit https://www.coingecko.com/en/api/pricing to subscribe to our API plans for higher rate limits.\"}}", 429, {{"Retry-After", "60"}})}}
            << QStringList{u"bitcoin: RateLimited 429 retry=60"_s};
        QTest::newRow("coingecko: 401") << u"coingecko"_s << coins
            << Routes{{"/api/v3/simple/price", json(R"({"status":{"error_code":10002,"error_message":"API Key Missing"}})", 401)}}
            << QStringList{u"bitcoin: Unauthorized 401"_s};
        // CoinGecko prices must be JSON numbers, the opposite of the Coinbase and Binance rule.
        QTest::newRow("coingecko: price as a string") << u"coingecko"_s << coins
            << Routes{{"/api/v3/simple/price", json(R"({"bitcoin":{"usd":"110","usd_24h_change":10,"last_updated_at":1711356300}})")}}
            << QStringList{u"bitcoin: BadAnswer"_s};
        // Without last_updated_at there is no time, and the quote is refused.
        QTest::newRow("coingecko: no last_updated_at") << u"coingecko"_s << coins
            << Routes{{"/api/v3/simple/price", json(R"({"bitcoin":{"usd":110,"usd_24h_change":10}})")}}
            << QStringList{u"bitcoin: BadAnswer"_s};
        QTest::newRow("coingecko: HTML") << u"coingecko"_s << coins << Routes{{"/api/v3/simple/price", html()}}
                                         << QStringList{u"bitcoin: BadAnswer"_s};

        const QStringList currencies{u"EUR"_s, u"JPY"_s};
        // Every currency needs the daily file, so HTML in its place fails all of them.
        QTest::newRow("ecb: HTML instead of the daily file") << u"ecb"_s << currencies
            << Routes{{"/stats/eurofxref/eurofxref-daily.xml", html()}}
            << QStringList{u"EUR: BadAnswer"_s, u"JPY: BadAnswer"_s};
        // Renaming USD to CAD removes the divisor every other price needs, so all currencies fail.
        QTest::newRow("ecb: no USD rate") << u"ecb"_s << currencies
            << Routes{{"/stats/eurofxref/eurofxref-daily.xml",
                       {200, QByteArray(ecbDaily).replace("currency='USD'", "currency='CAD'"), {}}}}
            << QStringList{u"EUR: BadAnswer"_s, u"JPY: BadAnswer"_s};
        // Only JPY's rate is replaced, yet EUR fails too: one unreadable rate rejects the whole
        // file.
        QTest::newRow("ecb: a rate that is not a number") << u"ecb"_s << currencies
            << Routes{{"/stats/eurofxref/eurofxref-daily.xml", {200, QByteArray(ecbDaily).replace("rate='125'", "rate='n/a'"), {}}}}
            << QStringList{u"EUR: BadAnswer"_s, u"JPY: BadAnswer"_s};
        // The body stops ten bytes into the JPY element, leaving the XML unfinished.
        QTest::newRow("ecb: truncated XML") << u"ecb"_s << currencies
            << Routes{{"/stats/eurofxref/eurofxref-daily.xml", {200, ecbDaily.left(ecbDaily.indexOf("<Cube currency='JPY'") + 10), {}}}}
            << QStringList{u"EUR: BadAnswer"_s, u"JPY: BadAnswer"_s};
        // A failing history request fails every currency with its status, even though the daily
        // file alone holds the prices.
        QTest::newRow("ecb: history 500") << u"ecb"_s << currencies
            << Routes{{"/stats/eurofxref/eurofxref-hist-90d.xml", html(500)}}
            << QStringList{u"EUR: ServerError 500"_s, u"JPY: ServerError 500"_s};
        // The daily file never answers, so both currencies are Stalled.
        QTest::newRow("ecb: stall") << u"ecb"_s << currencies << Routes{{"/stats/eurofxref/eurofxref-daily.xml", stalled()}}
                                    << QStringList{u"EUR: Stalled"_s, u"JPY: Stalled"_s};
        // USD 1e300 divided by JPY 1e-300 would be 1e600, beyond the range of a double; the row
        // expects EUR to fail as well.
        QTest::newRow("ecb: rates whose quotient overflows") << u"ecb"_s << currencies
            << Routes{{"/stats/eurofxref/eurofxref-daily.xml",
                       {200, ecbHead + ecbDay("2024-03-22", "1e300", "1e-300", "0.8") + ecbTail, {}}}}
            << QStringList{u"EUR: BadAnswer"_s, u"JPY: BadAnswer"_s};

        // A 404 on /latest marks every currency unknown, with the status kept.
        QTest::newRow("frankfurter: unknown currency") << u"frankfurter"_s << currencies
            << Routes{{"/latest", json(R"({"message":"not found"})", 404)}}
            << QStringList{u"EUR: UnknownSymbol 404"_s, u"JPY: UnknownSymbol 404"_s};
        // Frankfurter rates must be numbers. The bad EUR entry fails only EUR, while JPY still
        // gets 1 / 125 = 0.008 and reference 0.01 from the default previous day.
        QTest::newRow("frankfurter: rate as a string") << u"frankfurter"_s << currencies
            << Routes{{"/latest", json(frankfurter("2024-03-22", R"({"EUR":"0.8","JPY":125})"))}}
            << QStringList{u"EUR: BadAnswer"_s, u"JPY: 0.008 / 0.01 @ 2024-03-22T15:00:00.000Z"_s};
        // Rates against a base other than USD are refused for every currency.
        QTest::newRow("frankfurter: another base") << u"frankfurter"_s << currencies
            << Routes{{"/latest", json(R"({"amount":1.0,"base":"EUR","date":"2024-03-22","rates":{"USD":1.08}})")}}
            << QStringList{u"EUR: BadAnswer"_s, u"JPY: BadAnswer"_s};
        // The previous-day route answers with the same date as /latest, 2024-03-22. A reference
        // that is not older than the price is refused for every currency.
        QTest::newRow("frankfurter: previous day not older") << u"frankfurter"_s << currencies
            << Routes{{"/2024-03-21", json(frankfurter("2024-03-22", R"({"EUR":0.8,"JPY":125})"))}}
            << QStringList{u"EUR: BadAnswer"_s, u"JPY: BadAnswer"_s};
        QTest::newRow("frankfurter: 503") << u"frankfurter"_s << currencies << Routes{{"/latest", html(503)}}
                                          << QStringList{u"EUR: ServerError 503"_s, u"JPY: ServerError 503"_s};
        // 1e-320 is a subnormal double whose inverse, 1e320, is out of range. JPY fails while EUR
        // keeps 1.25 / 1.6.
        QTest::newRow("frankfurter: a rate too small to invert") << u"frankfurter"_s << currencies
            << Routes{{"/latest", json(frankfurter("2024-03-22", R"({"EUR":0.8,"JPY":1e-320})"))}}
            << QStringList{u"EUR: 1.25 / 1.6 @ 2024-03-22T15:00:00.000Z"_s, u"JPY: BadAnswer"_s};

        const QStringList aapl{u"AAPL"_s};
        // Finnhub answers an unknown symbol with a 200 full of zeros and t 0, which must become
        // UnknownSymbol with no status.
        QTest::newRow("finnhub: zeros for an unknown symbol") << u"finnhub"_s << aapl
            << Routes{{"/api/v1/quote", json(R"({"c":0,"d":null,"dp":null,"h":0,"l":0,"o":0,"pc":0,"t":0})")}}
            << QStringList{u"AAPL: UnknownSymbol"_s};
        QTest::newRow("finnhub: 401") << u"finnhub"_s << aapl << Routes{{"/api/v1/quote", json(R"({"error":"Invalid API key"})", 401)}}
                                      << QStringList{u"AAPL: Unauthorized 401"_s};
        QTest::newRow("finnhub: 403") << u"finnhub"_s << aapl
            << Routes{{"/api/v1/quote", json("{\"error\":\"You don't have access to this resource.\"}", 403)}}
            << QStringList{u"AAPL: Forbidden 403"_s};
        // No Retry-After here, so none is reported.
        QTest::newRow("finnhub: 429") << u"finnhub"_s << aapl
            << Routes{{"/api/v1/quote", json(R"({"error":"API limit reached. Please try again later. Remaining Limit: 0"})", 429)}}
            << QStringList{u"AAPL: RateLimited 429"_s};
        // c must be a number; the rest of the answer is valid.
        QTest::newRow("finnhub: price as a string") << u"finnhub"_s << aapl
            << Routes{{"/api/v1/quote", json(R"({"c":"261.74","pc":261.46,"t":1582641000})")}}
            << QStringList{u"AAPL: BadAnswer"_s};
        // pc is required: a missing previous close fails the quote instead of leaving the
        // reference empty as CoinGecko's null change does.
        QTest::newRow("finnhub: no previous close") << u"finnhub"_s << aapl
            << Routes{{"/api/v1/quote", json(R"({"c":261.74,"t":1582641000})")}} << QStringList{u"AAPL: BadAnswer"_s};
        // A negative price is refused.
        QTest::newRow("finnhub: negative price") << u"finnhub"_s << aapl
            << Routes{{"/api/v1/quote", json(R"({"c":-1,"pc":261.46,"t":1582641000})")}} << QStringList{u"AAPL: BadAnswer"_s};

        const QStringList stocks{u"AAPL"_s, u"MSFT"_s};
        // Twelve Data reports a refused key in a 200 body, and its code 401 becomes both the kind
        // and the recorded status.
        QTest::newRow("twelvedata: key refused in a 200") << u"twelvedata"_s << stocks
            << Routes{{"/quote", json(R"({"code":401,"message":"**apikey** parameter is incorrect or not specified.","status":"error","meta":{}})")}}
            << QStringList{u"AAPL: Unauthorized 401"_s, u"MSFT: Unauthorized 401"_s};
        // Likewise, code 429 in a 200 body gives RateLimited 429, with no retry because there is
        // no header.
        QTest::newRow("twelvedata: out of credits in a 200") << u"twelvedata"_s << stocks
            << Routes{{"/quote", json(R"({"code":429,"message":"You have run out of API credits for the current minute.","status":"error"})")}}
            << QStringList{u"AAPL: RateLimited 429"_s, u"MSFT: RateLimited 429"_s};
        // close must be a string.
        QTest::newRow("twelvedata: close as a number") << u"twelvedata"_s << aapl
            << Routes{{"/quote", json(twelveDataQuote("AAPL", "148.79", R"("149.03000")"))}}
            << QStringList{u"AAPL: BadAnswer"_s};
        // previous_close is required.
        QTest::newRow("twelvedata: no previous_close") << u"twelvedata"_s << aapl
            << Routes{{"/quote", json(R"({"symbol":"AAPL","timestamp":1631772000,"close":"148.79000"})")}}
            << QStringList{u"AAPL: BadAnswer"_s};
        // A 502 with HTML maps to ServerError for both symbols.
        QTest::newRow("twelvedata: HTML") << u"twelvedata"_s << stocks << Routes{{"/quote", html(502)}}
                                          << QStringList{u"AAPL: ServerError 502"_s, u"MSFT: ServerError 502"_s};

        const QStringList ibm{u"IBM"_s};
        // Alpha Vantage signals throttling with a Note key in a 200, and the next row uses
        // Information. Both give RateLimited without a status.
        QTest::newRow("alphavantage: Note") << u"alphavantage"_s << ibm
            << Routes{{"/query", json(R"({"Note":"Thank you for using Alpha Vantage! Our standard API call frequency is 5 calls per minute and 500 calls per day."})")}}
            << QStringList{u"IBM: RateLimited"_s};
        QTest::newRow("alphavantage: Information") << u"alphavantage"_s << ibm
            << Routes{{"/query", json(R"({"Information":"We have detected your API key as KEY123 and our standard API rate limit is 25 requests per day."})")}}
            << QStringList{u"IBM: RateLimited"_s};
        // An empty Global Quote object is read as an unknown symbol.
        QTest::newRow("alphavantage: empty quote") << u"alphavantage"_s << ibm << Routes{{"/query", json(R"({"Global Quote":{}})")}}
                                                   << QStringList{u"IBM: UnknownSymbol"_s};
        // Error Message is read as BadAnswer, not as an unknown symbol.
        QTest::newRow("alphavantage: invalid call") << u"alphavantage"_s << ibm
            << Routes{{"/query", json("{\"Error Message\":\"Invalid API call. Please retry or visit the documentation for GLOBAL_QUOTE.\"}")}}
            << QStringList{u"IBM: BadAnswer"_s};
        // The price must be a string.
        QTest::newRow("alphavantage: price as a number") << u"alphavantage"_s << ibm
            << Routes{{"/query", json(alphaVantage("190.03", R"("191.1000")"))}} << QStringList{u"IBM: BadAnswer"_s};
        // A quote without a price is refused.
        QTest::newRow("alphavantage: no price") << u"alphavantage"_s << ibm
            << Routes{{"/query", json(R"({"Global Quote":{"01. symbol":"IBM","07. latest trading day":"2024-03-22","08. previous close":"191.1000"}})")}}
            << QStringList{u"IBM: BadAnswer"_s};
        // A trading day written in another date order is refused.
        QTest::newRow("alphavantage: bad day") << u"alphavantage"_s << ibm
            << Routes{{"/query", json(QByteArray(alphaVantage(R"("190.0300")", R"("191.1000")")).replace("2024-03-22", "22.03.2024"))}}
            << QStringList{u"IBM: BadAnswer"_s};
    }
    void mapsBrokenAnswersToErrors() { fetchAndCompare(); }

    // What goes upstream: the documented paths and parameters, below a mirror's own path.
    void sendsTheDocumentedRequests_data()
    {
        // targets are the percent-decoded request targets in the order sent. keyHeader names a
        // header that must carry the key, and is empty where no such header may appear.
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QStringList>("symbols");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QByteArray>("keyHeader");

        // Coinbase makes two requests per product, ticker before stats, and the base's trailing
        // slash is not doubled.
        QTest::newRow("coinbase") << u"coinbase"_s << QStringList{u"BTC-USD"_s} << QString()
            << QStringList{u"/mirror/products/BTC-USD/ticker"_s, u"/mirror/products/BTC-USD/stats"_s} << QByteArray();
        QTest::newRow("kraken") << u"kraken"_s << QStringList{u"XBTUSD"_s, u"ETHUSD"_s} << QString()
            << QStringList{u"/mirror/0/public/Ticker?pair=XBTUSD,ETHUSD"_s} << QByteArray();
        // The symbols parameter is a JSON list, shown here after percent-decoding.
        QTest::newRow("binance") << u"binance"_s << QStringList{u"BTCUSDT"_s, u"ETHUSDT"_s} << QString()
            << QStringList{u"/mirror/api/v3/ticker/24hr?symbols=[\"BTCUSDT\",\"ETHUSDT\"]"_s} << QByteArray();
        // Without a key, CoinGecko gets no key header.
        QTest::newRow("coingecko without a key") << u"coingecko"_s << QStringList{u"bitcoin"_s, u"ethereum"_s} << QString()
            << QStringList{u"/mirror/api/v3/simple/price?ids=bitcoin,ethereum&vs_currencies=usd&include_24hr_change=true&include_last_updated_at=true"_s}
            << QByteArray();
        // With a key, it travels in x-cg-demo-api-key, and the query stays the same as without
        // one.
        QTest::newRow("coingecko with a demo key") << u"coingecko"_s << QStringList{u"bitcoin"_s} << u"CG-demo"_s
            << QStringList{u"/mirror/api/v3/simple/price?ids=bitcoin&vs_currencies=usd&include_24hr_change=true&include_last_updated_at=true"_s}
            << QByteArray("x-cg-demo-api-key");
        // Finnhub's key goes in the query as token.
        QTest::newRow("finnhub") << u"finnhub"_s << QStringList{u"AAPL"_s} << u"fh-key"_s
            << QStringList{u"/mirror/api/v1/quote?symbol=AAPL&token=fh-key"_s} << QByteArray();
        // Twelve Data joins symbols with commas, and EUR/USD keeps its slash inside the one
        // parameter.
        QTest::newRow("twelvedata") << u"twelvedata"_s << QStringList{u"AAPL"_s, u"EUR/USD"_s} << u"td-key"_s
            << QStringList{u"/mirror/quote?symbol=AAPL,EUR/USD&apikey=td-key"_s} << QByteArray();
        QTest::newRow("alphavantage") << u"alphavantage"_s << QStringList{u"IBM"_s} << u"av-key"_s
            << QStringList{u"/mirror/query?function=GLOBAL_QUOTE&symbol=IBM&apikey=av-key"_s} << QByteArray();
        // One symbol holds '&' and the other ','. The row expects no request at all, yet the fetch
        // still returns one result per symbol.
        QTest::newRow("symbols that could smuggle parameters are never sent")
            << u"kraken"_s << QStringList{u"XBTUSD&pair=ETHUSD"_s, u"A,B"_s} << QString() << QStringList{} << QByteArray();
    }
    void sendsTheDocumentedRequests()
    {
        QFETCH(QString, provider);
        QFETCH(QStringList, symbols);
        QFETCH(QString, key);
        QFETCH(QStringList, targets);
        QFETCH(QByteArray, keyHeader);
        // A base with a path of its own and a trailing slash, so the adapters must append their
        // paths below it.
        QUrl base = m_server->url();
        base.setPath(u"/mirror/"_s);
        // The default routes move under /mirror to match the base.
        for (const Route &route : documentedAnswers(provider))
            m_server->route("/mirror" + route.path, route.response);
        const auto results = awaitTask(source(provider)->fetch(m_http, base, symbols, key));
        // Every symbol gets a result, even when no request was sent for it.
        QCOMPARE(results.size(), symbols.size());

        QStringList sent;
        for (const auto &request : m_server->requests()) {
            // Targets are compared decoded, so the rows do not depend on how the client encodes
            // brackets, quotes or commas.
            sent.append(QUrl::fromPercentEncoding(request.target));
            // Checked on every request: the CoinGecko key header is present exactly when the row
            // names a key header, so every other provider must never send it.
            QCOMPARE(request.hasHeader("x-cg-demo-api-key"), !keyHeader.isEmpty());
            if (!keyHeader.isEmpty())
                QCOMPARE(QString::fromUtf8(request.header(keyHeader)), key);
            // No request may carry a Cookie header.
            QVERIFY(!request.hasHeader("Cookie"));
        }
        QCOMPARE(sent, targets);
    }

    // Keys travel in the URL for some providers and come back in some error texts: neither may
    // reach an error's detail.
    void keepsKeysOutOfErrorDetails_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QStringList>("symbols");
        QTest::addColumn<Routes>("overrides");
        QTest::addColumn<bool>("unreachable");

        // A body that repeats the key; the detail built from it must not contain the key.
        const QByteArray echo = R"({"code":401,"message":"apikey sk-SECRET-42 is invalid","status":"error"})";
        QTest::newRow("twelvedata echoes the key") << u"twelvedata"_s << QStringList{u"AAPL"_s}
                                                   << Routes{{"/quote", json(echo)}} << false;
        QTest::newRow("alphavantage echoes the key") << u"alphavantage"_s << QStringList{u"IBM"_s}
            << Routes{{"/query", json(R"({"Error Message":"the parameter apikey sk-SECRET-42 is invalid or missing."})")}}
            << false;
        QTest::newRow("coingecko echoes the key") << u"coingecko"_s << QStringList{u"bitcoin"_s}
            << Routes{{"/api/v3/simple/price", json(R"({"status":{"error_code":10011,"error_message":"key sk-SECRET-42 is not valid"}})", 400)}}
            << false;
        // A 404 with a plain-text body that repeats the key.
        QTest::newRow("finnhub echoes the key in a bad answer") << u"finnhub"_s << QStringList{u"AAPL"_s}
            << Routes{{"/api/v1/quote", json("token sk-SECRET-42 unknown", 404)}} << false;
        // Details quote the first 120 bytes of a body, or a provider's message cut to a length:
        // a key echoed across the cut must not leave its start behind.
        QTest::newRow("finnhub echoes the key where the body is cut") << u"finnhub"_s << QStringList{u"AAPL"_s}
            << Routes{{"/api/v1/quote", json(QByteArray(110, 'x') + "sk-SECRET-42 unknown", 404)}} << false;
        // The same check for Alpha Vantage's message, with the key starting after 150 bytes of
        // padding.
        QTest::newRow("alphavantage echoes the key where its message is cut") << u"alphavantage"_s << QStringList{u"IBM"_s}
            << Routes{{"/query", json(R"({"Error Message":")" + QByteArray(150, 'x') + R"(sk-SECRET-42 is invalid."})")}}
            << false;
        // These three put the key in the query, as the request targets show, so the connection
        // error for that URL must not carry the key either.
        for (const QString &provider : {u"finnhub"_s, u"twelvedata"_s, u"alphavantage"_s})
            QTest::newRow(qPrintable(provider + u" unreachable"_s)) << provider << QStringList{u"X"_s} << Routes{} << true;
    }
    void keepsKeysOutOfErrorDetails()
    {
        QFETCH(QString, provider);
        QFETCH(QStringList, symbols);
        QFETCH(Routes, overrides);
        QFETCH(bool, unreachable);
        QHash<QString, SourceResult> results;
        if (unreachable) {
            // Listen on a free loopback port, keep its number, then close it, so the fetch meets a
            // closed port.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            QUrl base = m_server->url();
            base.setPort(closed.serverPort());
            // Closing the listener before the fetch is what makes the port unreachable.
            closed.close();
            results = awaitTask(source(provider)->fetch(m_http, base, symbols, u"sk-SECRET-42"_s));
        } else {
            results = fetchFromFake(provider, symbols, u"sk-SECRET-42"_s, overrides);
        }
        // Every symbol needs an error with a non-empty detail, and no detail may contain SECRET,
        // the middle part of the key.
        QCOMPARE(results.size(), symbols.size());
        for (const SourceResult &result : results) {
            const auto *error = std::get_if<SourceError>(&result);
            QVERIFY(error);
            QVERIFY(!error->detail.isEmpty());
            QVERIFY2(!error->detail.contains(u"SECRET"_s), qPrintable(error->detail));
        }
    }

    void readsRetryAfterAsAnHttpDate()
    {
        // An HTTP date one hour ahead, written with the C locale so that day and month names are
        // English whatever the machine's locale.
        const QDateTime inAnHour = QDateTime::currentDateTimeUtc().addSecs(3600);
        const QByteArray date = QLocale::c().toString(inAnHour, u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s).toLatin1();
        const auto results = fetchFromFake(u"binance"_s, {u"BTCUSDT"_s}, {},
                                           {{"/api/v3/ticker/24hr", json("{}", 429, {{"Retry-After", date}})}});
        const auto error = std::get<SourceError>(results.value(u"BTCUSDT"_s));
        QCOMPARE(error.kind, SourceError::Kind::RateLimited);
        QVERIFY(error.retryAfter);
        // Time passes before the adapter reads the date, and the formatted date drops
        // milliseconds, so any value above 3500 and at most 3600 passes.
        QVERIFY2(error.retryAfter->count() > 3500 && error.retryAfter->count() <= 3600,
                 qPrintable(QString::number(error.retryAfter->count())));
    }

    void registryHoldsEveryProvider()
    {
        // The expected list is alphabetical, so the registry must give its names in that order.
        const auto sources = quoteSourcesByName();
        QCOMPARE(sources.keys(), (QStringList{u"alphavantage"_s, u"binance"_s, u"coinbase"_s, u"coingecko"_s,
                                              u"ecb"_s, u"finnhub"_s, u"frankfurter"_s, u"kraken"_s,
                                              u"twelvedata"_s}));
        QStringList keyed;
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            const auto &source = *it.value();
            // Each entry's own name must match its key.
            QCOMPARE(source.name(), it.key());
            if (source.needsKey())
                keyed.append(source.name());
            // Every default upstream uses https, and no default path ends in '/'.
            QCOMPARE(source.defaultBaseUrl().scheme(), u"https"_s);
            QVERIFY(!source.defaultBaseUrl().path().endsWith(u'/'));
            // A full batch must fit into one window of the rate, or it could never be sent.
            QVERIFY2(source.requestsPerFetch(source.maxBatch()) <= source.documentedRate().requests,
                     qPrintable(source.name()));
        }
        // Exactly these three need a key; the other six are fetched without one.
        QCOMPARE(keyed, (QStringList{u"alphavantage"_s, u"finnhub"_s, u"twelvedata"_s}));
    }

    // The upstream client itself.

    void upstreamKeepsStatusBodyAndHeadersOfErrors()
    {
        // A 503 with a body and Retry-After, to see what the client passes on for an error status.
        m_server->route("/x", json("oops", 503, {{"Retry-After", "7"}}));
        const UpstreamReply reply = awaitTask(m_http.get(QUrl(m_server->url().toString() + u"/x"_s), {{"Accept", "text/plain"}}));
        // An HTTP error status is not a client error: error stays empty and status, body and
        // headers come through.
        QVERIFY(!reply.error);
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.body, QByteArray("oops"));
        // Header names come back lower-cased: Retry-After was sent and retry-after is found.
        QVERIFY(reply.headers.contains(std::pair<QByteArray, QByteArray>("retry-after", "7")));
        // The caller's Accept header reaches the server unchanged.
        QCOMPARE(m_server->requests().first().header("Accept"), QByteArray("text/plain"));
    }

    void upstreamFailures_data()
    {
        QTest::addColumn<Response>("response");
        QTest::addColumn<int>("kind");
        // Bytes that are not an HTTP response at all, sent raw.
        Response notHttp{200, "SSH-2.0-OpenSSH_9.2\r\n"};
        notHttp.rawNotHttp = true;
        // A 4000-byte body with the truncate switch set, which the row expects to end as a Network
        // error.
        Response cut{200, QByteArray(4000, 'x')};
        cut.truncate = true;
        QTest::newRow("stall") << stalled() << int(SourceError::Kind::Stalled);
        QTest::newRow("not HTTP") << notHttp << int(SourceError::Kind::Network);
        QTest::newRow("cut off mid-body") << cut << int(SourceError::Kind::Network);
        // 70000 bytes exceed the 64 * 1024 = 65536-byte bound of the client made below, which
        // gives BadAnswer rather than Network.
        QTest::newRow("body over the bound") << Response{200, QByteArray(70000, 'x')} << int(SourceError::Kind::BadAnswer);
        // A 302 back to /x itself repeats until the client's redirect limit ends it with Network.
        QTest::newRow("redirect loop") << Response{302, {}, {{"Location", "/x"}}} << int(SourceError::Kind::Network);
    }
    void upstreamFailures()
    {
        QFETCH(Response, response);
        QFETCH(int, kind);
        // A client of its own with the 64 KiB bound that the 70000-byte row exceeds, and the same
        // 1500 ms limit as m_http.
        NetworkUpstreamHttp http(std::chrono::milliseconds(1500), 64 * 1024);
        m_server->route("/x", response);
        const UpstreamReply reply = awaitTask(http.get(QUrl(m_server->url().toString() + u"/x"_s), {}));
        QVERIFY(reply.error);
        QCOMPARE(int(reply.error->kind), kind);
        // A failed reply reports status 0, even where the server sent 200 or 302.
        QCOMPARE(reply.status, 0);
        // The first request and the redirects followed; the test server closes every
        // connection, and Qt may send a request once more when it finds its connection closed.
        QVERIFY2(m_server->requests().size() <= 2 + NetworkUpstreamHttp::maxRedirects,
                 qPrintable(QString::number(m_server->requests().size())));
    }

    void upstreamNeitherKeepsNorSendsCookies()
    {
        // The first answer sets a cookie, and the second request must not send it back.
        m_server->route("/x", json("{}", 200, {{"Set-Cookie", "session=abc; Path=/"}}));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(awaitTask(m_http.get(QUrl(m_server->url().toString() + u"/x"_s), {})).status, 200);
        // Exactly two requests arrive, one per get.
        QCOMPARE(m_server->requests().size(), 2);
        QVERIFY(!m_server->requests().last().hasHeader("Cookie"));
    }

    void upstreamRefusesAnUntrustedCertificate()
    {
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s,
                                      u"-subj"_s, u"/CN=127.0.0.1"_s, u"-days"_s, u"1"_s, u"-keyout"_s,
                                      dir.filePath(u"key.pem"_s), u"-out"_s, dir.filePath(u"cert.pem"_s)});
        // Generating a 2048-bit RSA key can take a while, hence the wait of up to 60 s.
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        QFile certFile(dir.filePath(u"cert.pem"_s)), keyFile(dir.filePath(u"key.pem"_s));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        TestHttpServer tls;
        QVERIFY(tls.listenTls(QSslCertificate(certFile.readAll()), QSslKey(keyFile.readAll(), QSsl::Rsa)));
        tls.route("/x", json("{}"));
        // The same client as the adapter tests, pointed at the TLS server's URL.
        const UpstreamReply reply = awaitTask(m_http.get(QUrl(tls.url().toString() + u"/x"_s), {}));
        QVERIFY(reply.error);
        QCOMPARE(reply.error->kind, SourceError::Kind::Network);
        // The handshake fails before any HTTP request, so the server records none.
        QVERIFY(tls.requests().isEmpty());
    }
};

// Runs the tests with a QCoreApplication and no GUI; the moc include below supplies the code
// Q_OBJECT needs for a class declared in this .cpp.
QTEST_GUILESS_MAIN(SourceAdaptersTest)
#include "SourceAdaptersTest.moc"
