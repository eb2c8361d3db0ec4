// The application's --print front end against a running vantix-server: what a user sees.

#include "FakeProviders.h"
#include "ServerFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace vantix::testing;
using namespace Qt::StringLiterals;

// Each test slot that runs the app starts its own vantix-server, runs vantix-bar once in print
// mode against it, and checks the JSON record the app prints.
class EndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    // Stops the whole run at once if either program is missing from binDir(), since every other
    // slot launches them.
    void initTestCase();
    void demoAccountShowsPricesAtOnce();
    void savedAppKeyLoadsItsAccount();
    void livePriceFromAProviderReachesTheApp();
    void refusalsReachTheAppAsItsMessages_data();
    void refusalsReachTheAppAsItsMessages();

private:
    // The outcome of one app run: its exit code, its stderr bytes for failure messages, and the
    // JSON object parsed from the last line of stdout.
    struct Run
    {
        int exitCode = -1;
        QJsonObject record;
        QByteArray err;
    };
    // Runs vantix-bar with --print --once --format json followed by args, aimed at server through
    // its environment; entries in env are applied last, so they win over the defaults set here.
    Run runApp(const ServerProcess &server, const QString &configHome, const QStringList &args = {},
               const QHash<QString, QString> &env = {});
    QString database(const QString &name) const { return u"sqlite://"_s + m_dir.filePath(name); }

    // Holds the databases and catalogue files of every slot for the whole run; by default
    // QTemporaryDir removes it when the test object is destroyed.
    QTemporaryDir m_dir;
};

void EndToEndTest::initTestCase()
{
    QVERIFY(QFile::exists(binDir() + u"/vantix-server"_s));
    QVERIFY(QFile::exists(binDir() + u"/vantix-bar"_s));
}

EndToEndTest::Run EndToEndTest::runApp(const ServerProcess &server, const QString &configHome,
                                       const QStringList &args, const QHash<QString, QString> &env)
{
    // Starts from the test's own environment so that everything else the app needs is still there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"VANTIX_API_BASE_URL"_s, server.url().toString());
    // A fresh directory per run group keeps the app's settings away from the user's own, so no
    // saved key or install id carries over from outside the test.
    environment.insert(u"XDG_CONFIG_HOME"_s, configHome);
    // An inherited token could change which token the app sends; the refusal rows put one back
    // through env when they need it.
    environment.remove(u"VANTIX_APP_API_TOKEN"_s);
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        environment.insert(it.key(), it.value());
    const ProcessResult result = runProgram(
        binDir() + u"/vantix-bar"_s,
        QStringList{u"--print"_s, u"--once"_s, u"--format"_s, u"json"_s} + args, environment);
    Run run;
    run.exitCode = result.exitCode;
    run.err = result.err;
    // The last line is the record of the refresh.
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    run.record = QJsonDocument::fromJson(lines.last()).object();
    return run;
}

void EndToEndTest::demoAccountShowsPricesAtOnce()
{
    ServerProcess server;
    QString why;
    // With --demo and no app key given, the app gets the demo account.
    QVERIFY2(server.start({u"--demo"_s, u"--database"_s, database(u"demo.db"_s)}, &why), qPrintable(why));
    QTemporaryDir config;
    const Run run = runApp(server, config.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.record.value(u"accountEmail"_s).toString(), u"demo@vantix.local"_s);
    QVERIFY(run.record.value(u"lastError"_s).isNull());
    const QJsonArray quotes = run.record.value(u"quotes"_s).toArray();
    // The demo account shows six instruments, BTC first.
    QCOMPARE(quotes.size(), 6);
    // Each line carries an icon, a symbol and a price.
    QVERIFY2(quotes.at(0).toString().contains(u"₿ BTC"_s), qPrintable(quotes.at(0).toString()));
    QVERIFY(quotes.at(0).toString().contains(u'$'));
    QVERIFY(!run.record.value(u"summary"_s).toObject().value(u"priceText"_s).toString().isEmpty());
    // The demo account's refresh interval is 300 seconds.
    QCOMPARE(run.record.value(u"refreshIntervalSeconds"_s).toDouble(), 300.0);
}

void EndToEndTest::savedAppKeyLoadsItsAccount()
{
    const QString db = database(u"keys.db"_s);
    // account add prints the new key on stdout, which is read back below; 120 is the refresh
    // interval checked later.
    const ProcessResult added = runProgram(binDir() + u"/vantix-server"_s,
                                           {u"account"_s, u"add"_s, u"--email"_s, u"ann@example.com"_s,
                                            u"--database"_s, db, u"--refresh-seconds"_s, u"120"_s});
    QCOMPARE(added.exitCode, 0);
    const QString key = QString::fromUtf8(added.out).trimmed();
    // A priceless instrument shows as unavailable.
    QFile catalogue(m_dir.filePath(u"catalogue.json"_s));
    QVERIFY(catalogue.open(QIODevice::WriteOnly));
    catalogue.write(R"({"instruments": [
        {"id": "alpha", "symbol": "ALP", "name": "Alpha", "icon": "α", "basePrice": 12.5, "enabledByDefault": true},
        {"id": "omega", "symbol": "OMG", "name": "Omega", "icon": "ω", "enabledByDefault": true, "priceless": true}]})");
    catalogue.close();

    ServerProcess server;
    QString why;
    // No --demo here: the only account is the one just added, reached through its key.
    QVERIFY2(server.start({u"--database"_s, db, u"--catalogue"_s, catalogue.fileName()}, &why), qPrintable(why));
    QTemporaryDir config;
    // Pasted the way users paste: lower case, with blanks.
    const Run run = runApp(server, config.path(), {u"--app-key"_s, u"  "_s + key.toLower() + u"\n"_s});
    QCOMPARE(run.record.value(u"accountEmail"_s).toString(), u"ann@example.com"_s);
    QCOMPARE(run.record.value(u"refreshIntervalSeconds"_s).toDouble(), 120.0);
    // The priceless instrument is listed as unavailable and left out of quotes, so the single
    // quote is ALP's.
    QCOMPARE(run.record.value(u"unavailable"_s).toArray(), QJsonArray{u"omega"_s});
    QCOMPARE(run.record.value(u"quotes"_s).toArray().size(), 1);
    QVERIFY(run.record.value(u"quotes"_s).toArray().at(0).toString().startsWith(u"α ALP"_s));
}

void EndToEndTest::livePriceFromAProviderReachesTheApp()
{
    // A fake Coinbase on loopback whose answers carry this price until the test changes it.
    FakeCoinbase coinbase;
    coinbase.price = "87654.32";
    QVERIFY(coinbase.listen());
    QFile catalogue(m_dir.filePath(u"live-catalogue.json"_s));
    QVERIFY(catalogue.open(QIODevice::WriteOnly));
    catalogue.write(R"({"instruments": [
        {"id": "btc-usd", "symbol": "BTC", "name": "Bitcoin", "icon": "₿", "unit": "USD per coin",
         "enabledByDefault": true, "sources": [{"provider": "coinbase", "symbol": "BTC-USD"}]},
        {"id": "sim", "symbol": "SIM", "name": "Simulated", "icon": "σ", "enabledByDefault": true}]})");
    catalogue.close();
    ServerProcess server;
    QString why;
    // --provider-url sends the server's coinbase requests to the fake; --stale-after 2 is the
    // limit the second half waits past.
    QVERIFY2(server.start({u"--demo"_s, u"--database"_s, database(u"live.db"_s), u"--catalogue"_s,
                           catalogue.fileName(), u"--provider-url"_s,
                           u"coinbase="_s + coinbase.server.url().toString(), u"--stale-after"_s,
                           u"2"_s},
                          &why),
             qPrintable(why));
    // The server polls at once; the app asks once it has.
    QTRY_VERIFY_WITH_TIMEOUT(coinbase.server.requests().size() >= 2, 10000);
    // Half a second more lets the server take in what it polled before the app asks.
    QTest::qWait(500);
    QTemporaryDir config;
    const Run run = runApp(server, config.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QJsonArray quotes = run.record.value(u"quotes"_s).toArray();
    QCOMPARE(quotes.size(), 2);
    // The price appears with a thousands separator; only its whole-dollar part is checked.
    QVERIFY2(quotes.at(0).toString().contains(u"$87,654"_s), qPrintable(quotes.at(0).toString()));
    QVERIFY(run.record.value(u"unavailable"_s).toArray().isEmpty());
    QCOMPARE(run.record.value(u"staleInstrumentIDs"_s).toArray(), QJsonArray());
    // "sim" has no sources, so it is reported as simulated, while btc-usd, priced by the fake, is
    // neither stale nor unavailable.
    QCOMPARE(run.record.value(u"simulatedInstrumentIDs"_s).toArray(), QJsonArray{u"sim"_s});

    // No good price for longer than the limit: the app keeps the price, marked stale.
    coinbase.status = 503;
    // Both fake routes now answer 503; 2.5 s passes the limit of 2 given to --stale-after.
    QTest::qWait(2500);
    const Run later = runApp(server, config.path());
    quotes = later.record.value(u"quotes"_s).toArray();
    QVERIFY2(quotes.at(0).toString().contains(u"$87,654"_s), qPrintable(quotes.at(0).toString()));
    QCOMPARE(later.record.value(u"staleInstrumentIDs"_s).toArray(), QJsonArray{u"btc-usd"_s});
}

void EndToEndTest::refusalsReachTheAppAsItsMessages_data()
{
    // token is the value set as VANTIX_APP_API_TOKEN, none when empty; runs is how many times the
    // app runs in a row before its last record is checked.
    QTest::addColumn<QStringList>("serverArgs");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("messageStart");

    // The app sends a token the server does not accept.
    QTest::newRow("401") << QStringList{u"--demo"_s} << u"some-other-token"_s << 1
                         << u"This copy of the app is not authorized to use the VANTIX API."_s;
    // The server is given an API token of its own and the app sets none.
    QTest::newRow("401 with the server's own token") << QStringList{u"--demo"_s, u"--api-token"_s, u"s3cret"_s}
                                                     << QString() << 1
                                                     << u"This copy of the app is not authorized to use the VANTIX API."_s;
    // No --demo and no app key, so there is no account to load.
    QTest::newRow("403") << QStringList() << QString() << 1 << u"Add your app key in Settings"_s;
    // A burst of 1 with three runs: the last run's error must be the rate-limit message.
    QTest::newRow("429") << QStringList{u"--demo"_s, u"--rate-burst"_s, u"1"_s} << QString() << 3
                         << u"Next refresh available in 5"_s;
}

void EndToEndTest::refusalsReachTheAppAsItsMessages()
{
    QFETCH(QStringList, serverArgs);
    QFETCH(QString, token);
    QFETCH(int, runs);
    QFETCH(QString, messageStart);
    // Gives each row a database of its own: refusal-1.db, refusal-2.db and so on.
    static int databases = 0;
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(serverArgs + QStringList{u"--database"_s,
                                                   database(u"refusal-%1.db"_s.arg(++databases))},
                          &why),
             qPrintable(why));
    // One configuration directory serves all runs of a row, so what the first run stores is there
    // for the next.
    QTemporaryDir config;
    QHash<QString, QString> env;
    if (!token.isEmpty())
        env.insert(u"VANTIX_APP_API_TOKEN"_s, token);
    Run run;
    // Later runs reuse the stored install id, as a restarted app does.
    for (int i = 0; i < runs; ++i)
        run = runApp(server, config.path(), {}, env);
    // Every refusal row expects exit code 1 and lastError starting with the row's message.
    QCOMPARE(run.exitCode, 1);
    const QString error = run.record.value(u"lastError"_s).toString();
    QVERIFY2(error.startsWith(messageStart), qPrintable(error));
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
