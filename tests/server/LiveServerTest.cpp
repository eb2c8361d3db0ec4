// vantix-server serving live prices from providers on loopback that answer in the shapes the
// providers document: the price, its source and its stale mark on the wire, keys that stay
// with their provider, and the poller handed over between two servers on PostgreSQL.

#include "ServerFixture.h"
#include "FakeProviders.h"
#include "protocol/ServiceProtocol.h"
#include "protocol/WireFormats.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <sys/stat.h>

using namespace vantix;
using namespace vantix::testing;
using namespace Qt::StringLiterals;

namespace {

// btc-usd lists kraken before coinbase. aapl only has finnhub, which needs a key. sim has no
// sources and a base price.
const QByteArray kCatalogue = R"({"instruments": [
    {"id": "btc-usd", "symbol": "BTC", "name": "Bitcoin", "icon": "₿", "unit": "USD per coin",
     "enabledByDefault": true, "decimals": 2,
     "sources": [{"provider": "kraken", "symbol": "XBTUSD"}, {"provider": "coinbase", "symbol": "BTC-USD"}]},
    {"id": "aapl", "symbol": "AAPL", "name": "Apple", "unit": "USD per share", "enabledByDefault": true,
     "sources": [{"provider": "finnhub", "symbol": "AAPL"}]},
    {"id": "sim", "symbol": "SIM", "name": "Simulated one", "basePrice": 10, "enabledByDefault": true}]})";

// Keeps the raw bytes as well as the decoded document, so a test can check that a field is absent
// from the wire, which the decoded form cannot show.
struct Fetched
{
    QByteArray raw;
    wire::BootstrapResponse document;
    // Points into document, valid as long as this Fetched lives. It is null when the instrument is
    // not listed.
    const wire::QuotePayload *quote(const QString &id) const
    {
        for (const auto &q : document.quotes)
            if (q.instrument.id == id)
                return &q;
        return nullptr;
    }
    // Returns an empty object when the id is missing or the body is not JSON.
    QJsonObject rawQuote(const QString &id) const
    {
        for (const auto &q : QJsonDocument::fromJson(raw).object().value(u"quotes"_s).toArray())
            if (q.toObject().value(u"id"_s).toString() == id)
                return q.toObject();
        return {};
    }
};

Fetched bootstrap(const ServerProcess &server)
{
    const HttpReply reply = httpRequest(
        "GET", server.url(ServiceProtocol::kBootstrapPath.toString()),
        {{ServiceProtocol::kAuthorizationHeader.toByteArray(), "Bearer " + ServiceProtocol::builtInApiToken().toUtf8()},
         {ServiceProtocol::kInstallIdHeader.toByteArray(), "LIVE-TEST-000001"}});
    Fetched fetched;
    fetched.raw = reply.body;
    // If decoding fails, document stays empty and quote() finds nothing, so waiting callers keep
    // asking.
    if (auto decoded = wire::decodeBootstrap(reply.body))
        fetched.document = decoded.value();
    return fetched;
}

// Asks the server until `ready` holds for its answer (at most `ms`).
bool waitForDocument(const ServerProcess &server, const std::function<bool(const Fetched &)> &ready,
                     int ms, Fetched *last = nullptr)
{
    // A do-while loop, so the server is asked at least once even when ms has already passed.
    QDeadlineTimer deadline(ms);
    do {
        const Fetched fetched = bootstrap(server);
        // Each answer is kept, so a failure can print the last body seen.
        if (last)
            *last = fetched;
        if (ready(fetched))
            return true;
        // Waits 200 ms between requests.
        QTest::qWait(200);
    } while (!deadline.hasExpired());
    return false;
}

} // namespace

class LiveServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void livePriceIsServedThenMarkedStale();
    void providerKeysStayWithTheirProvider_data();
    void providerKeysStayWithTheirProvider();
    void pollerIsHandedOverBetweenServers();

private:
    QStringList serverArgs(const QString &database, const FakeCoinbase &coinbase,
                           const QStringList &more = {}) const
    {
        // Every keyless provider is pointed at loopback: nothing leaves the machine even if a
        // catalogue named them.
        // The test asks many times a second: a burst large enough for all of it.
        QStringList args{u"--demo"_s, u"--database"_s, database, u"--catalogue"_s, m_catalogue,
                         u"--rate-burst"_s, u"100000"_s};
        // Port 9 on loopback, so every request to these providers fails locally.
        for (const char *name : {"kraken", "binance", "coingecko", "ecb", "frankfurter", "finnhub",
                                 "twelvedata", "alphavantage"})
            args << u"--provider-url"_s << QString::fromLatin1(name) + u"=http://127.0.0.1:9"_s;
        // Only Coinbase answers, through the fake on its loopback port.
        args << u"--provider-url"_s << u"coinbase="_s + coinbase.server.url().toString();
        // Extra arguments come last.
        return args + more;
    }

    // Lives for the whole test case: the catalogue and every test database are inside it.
    QTemporaryDir m_dir;
    QString m_catalogue;
};

void LiveServerTest::initTestCase()
{
    QVERIFY(QFile::exists(binDir() + u"/vantix-server"_s));
    m_catalogue = m_dir.filePath(u"catalogue.json"_s);
    QFile file(m_catalogue);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is closed when it goes out of scope, before any test starts a server.
    file.write(kCatalogue);
}

void LiveServerTest::livePriceIsServedThenMarkedStale()
{
    FakeCoinbase coinbase;
    QVERIFY(coinbase.listen());
    ServerProcess server;
    QString why;
    // Quotes are marked stale after a stale limit of 2.
    QVERIFY2(server.start(serverArgs(u"sqlite://"_s + m_dir.filePath(u"stale.db"_s), coinbase,
                                     {u"--stale-after"_s, u"2"_s}), &why),
             qPrintable(why));

    Fetched fetched;
    // Kraken (first in order) cannot be reached: Coinbase, second, gives the price.
    QVERIFY2(waitForDocument(server, [](const Fetched &f) { return f.quote(u"btc-usd"_s) && f.quote(u"btc-usd"_s)->price; },
                             20000, &fetched),
             fetched.raw.constData());
    const wire::QuotePayload *btc = fetched.quote(u"btc-usd"_s);
    // The fake's price, reached only after Kraken fails.
    QCOMPARE(btc->price, std::optional(65432.10));
    QCOMPARE(btc->previousClose, std::optional(64000.0));
    QCOMPARE(btc->fetchedAt, u"2026-12-12T10:00:00Z"_s); // the provider's time
    QCOMPARE(btc->sourceName, std::optional(u"Coinbase Exchange"_s));
    // A fresh quote has no isStale key at all, not false.
    QVERIFY(!fetched.rawQuote(u"btc-usd"_s).contains(u"isStale"_s));
    // Without a key Finnhub is left out: listed, not priced.
    QVERIFY(fetched.quote(u"aapl"_s) && !fetched.quote(u"aapl"_s)->price);
    QCOMPARE(fetched.quote(u"sim"_s)->sourceName, std::optional(u"Simulated"_s));

    // The provider fails: the last price stays, marked stale once the limit has passed.
    coinbase.status = 503;
    QVERIFY2(waitForDocument(server, [](const Fetched &f) { return f.quote(u"btc-usd"_s) && f.quote(u"btc-usd"_s)->isStale == true; },
                             20000, &fetched),
             fetched.raw.constData());
    QCOMPARE(fetched.quote(u"btc-usd"_s)->price, std::optional(65432.10));
    QCOMPARE(fetched.rawQuote(u"btc-usd"_s).value(u"isStale"_s), QJsonValue(true));

    // Back again: a fresh price without the mark.
    coinbase.status = 200;
    coinbase.price = "66000.00";
    // More time here, since failures have made the poller back off before it asks again.
    QVERIFY2(waitForDocument(server, [](const Fetched &f) { return f.quote(u"btc-usd"_s) && f.quote(u"btc-usd"_s)->price == 66000.0; },
                             60000, &fetched),
             fetched.raw.constData());
    QVERIFY(!fetched.rawQuote(u"btc-usd"_s).contains(u"isStale"_s));
}

void LiveServerTest::providerKeysStayWithTheirProvider_data()
{
    QTest::addColumn<QString>("where");
    // An octal mode. The environment row does not use it.
    QTest::addColumn<int>("fileMode"); // of the settings file
    QTest::addColumn<bool>("starts");

    QTest::newRow("environment") << u"environment"_s << 0 << true;
    QTest::newRow("settings file for its owner") << u"file"_s << 0600 << true;
    QTest::newRow("settings file others can read") << u"file"_s << 0644 << false;
    QTest::newRow("settings file its group can read") << u"file"_s << 0640 << false;
}

void LiveServerTest::providerKeysStayWithTheirProvider()
{
    QFETCH(QString, where);
    QFETCH(int, fileMode);
    QFETCH(bool, starts);

    const QString key = u"fh-secret-KEY-0123456789"_s;
    FakeCoinbase coinbase;
    FakeFinnhub finnhub;
    // The fake checks the token it receives against the key.
    finnhub.expectedToken = key;
    QVERIFY(coinbase.listen() && finnhub.listen());
    QStringList more{u"--provider-url"_s, u"finnhub="_s + finnhub.server.url().toString()};
    if (where == u"environment"_s) {
        qputenv("VANTIX_SERVER_FINNHUB_KEY", key.toUtf8());
    } else {
        // The mode in octal goes into the name, for example providers-600.json, so the rows never
        // share a file.
        const QString path = m_dir.filePath(u"providers-%1.json"_s.arg(fileMode, 0, 8));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"providers": {"finnhub": {"key": ")" + key.toUtf8() +
                   R"(", "requests": 30, "perSeconds": 60}}})");
        file.close();
        // Set after writing, so the server sees exactly this row's mode.
        QVERIFY(::chmod(qPrintable(path), mode_t(fileMode)) == 0);
        more << u"--provider-settings"_s << path;
    }
    ServerProcess server;
    QString why;
    const bool started = server.start(
        serverArgs(u"sqlite://"_s + m_dir.filePath(u"keys-%1.db"_s.arg(QString::fromUtf8(QTest::currentDataTag()))), coinbase, more),
        &why);
    // Removed as soon as the server has started, so later rows do not inherit the key.
    qunsetenv("VANTIX_SERVER_FINNHUB_KEY");
    QCOMPARE(started, starts);
    if (!starts) {
        // The refusal names the problem but never the key.
        QVERIFY2(why.contains(u"other users may read"_s), qPrintable(why));
        QVERIFY(!why.contains(key));
        return;
    }
    Fetched fetched;
    QVERIFY2(waitForDocument(server, [](const Fetched &f) { return f.quote(u"aapl"_s) && f.quote(u"aapl"_s)->price; },
                             20000, &fetched),
             fetched.raw.constData());
    QCOMPARE(fetched.quote(u"aapl"_s)->price, std::optional(190.25));
    QCOMPARE(fetched.quote(u"aapl"_s)->sourceName, std::optional(u"Finnhub"_s));
    // The key reached Finnhub.
    QVERIFY(finnhub.tokensSeen.contains(key));
    // Neither the clients nor the logs see it.
    QVERIFY(!fetched.raw.contains(key.toUtf8()));
    // Stopped before reading, so all of its output is collected.
    server.stop();
    const QByteArray output = server.readAllOutput() + server.readAllErrors();
    QVERIFY(!output.contains(key.toUtf8()));
}

void LiveServerTest::pollerIsHandedOverBetweenServers()
{
    PostgresCluster cluster;
    QString why;
    // Skipped when no PostgreSQL cluster can be started here.
    if (!cluster.start(&why))
        QSKIP(qPrintable(why));
    const QString database = cluster.createDatabase(&why);
    QVERIFY2(!database.isEmpty(), qPrintable(why));

    FakeCoinbase coinbase;
    QVERIFY(coinbase.listen());
    ServerProcess a, b;
    // Both start against one database, then the test waits for each to listen.
    a.launch(serverArgs(database, coinbase));
    b.launch(serverArgs(database, coinbase));
    QVERIFY2(a.waitUntilListening(&why), qPrintable(why));
    QVERIFY2(b.waitUntilListening(&why), qPrintable(why));
    QByteArray seenA, seenB;
    QVERIFY(a.waitForOutput("live prices: ", 10000, &seenA));
    QVERIFY(b.waitForOutput("live prices: ", 10000, &seenB));
    // Only one of the two may report that it polls.
    const bool aPolls = seenA.contains("this server polls");
    QCOMPARE(seenB.contains("this server polls"), !aPolls); // exactly one
    ServerProcess &poller = aPolls ? a : b;
    ServerProcess &reader = aPolls ? b : a;

    // The reader serves what the poller stored.
    QVERIFY(waitForDocument(reader, [](const Fetched &f) { return f.quote(u"btc-usd"_s) && f.quote(u"btc-usd"_s)->price == 65432.10; }, 20000));

    // The poller dies without a word; the reader takes over within a minute.
    poller.kill();
    // A new price shows that the reader is now the one polling.
    coinbase.price = "70000.00";
    QElapsedTimer clock;
    clock.start();
    QVERIFY(reader.waitForOutput("this server polls", 65000));
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(waitForDocument(reader, [](const Fetched &f) { return f.quote(u"btc-usd"_s) && f.quote(u"btc-usd"_s)->price == 70000.0; }, 20000));
}

QTEST_GUILESS_MAIN(LiveServerTest)
#include "LiveServerTest.moc"
