// vantix-server as a program: its endpoints, refusals, rate limits, account page, releases,
// bad input and database outages, each against SQLite and against a private PostgreSQL.

#include "protocol/ServiceProtocol.h"
#include "service/MarketDataProvider.h"
#include "MarketSimulator.h"
#include "ServerFixture.h"
#include "ServiceRoutes.h"
#include "protocol/UpdateDocument.h"
#include "protocol/WireFormats.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QUuid>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

#include <array>

using namespace vantix;
using namespace vantix::testing;
using namespace Qt::StringLiterals;

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Exercises the server binary end to end, once per database engine named in the global data rows.
// initTestCase starts a private PostgreSQL cluster, and init gives each test a fresh database URL
// in m_database: a new numbered SQLite file or a new PostgreSQL database. The admin helpers run
// the same binary as a command-line tool against that database, so accounts and releases are
// created before a server reads them. Static helpers build bootstrap requests from the built-in
// bearer token plus optional app key, install id and selection headers, then decode the replies.
// Each test starts one or more ServerProcess instances on the shared database and checks statuses,
// JSON bodies and stored state.
class ServiceTest : public QObject
{
    Q_OBJECT

private slots:
    // Declares the "engine" column as global data, so QtTest runs every test function below once
    // per row, and each reads the row with QFETCH_GLOBAL.
    void initTestCase_data();
    void initTestCase();
    // Runs before every test function and every data row, so no test inherits another test's
    // database.
    void init();
    void cleanupTestCase();

    // The test functions share only m_dir, the PostgreSQL cluster and the SQLite file counter;
    // each gets its own database from init.
    void bootstrapServesTheDemoAccount();
    void refusalsCarryAMessage_data();
    void refusalsCarryAMessage();
    void selectionIsKeptPerAccount();
    void rateLimitPassesBurstsThenAsksToWait();
    void twoServersShareSelectionsAndRateLimits();
    void serversStartedTogetherOnAnEmptyDatabaseAllServe();
    void serversSeeEachOthersChangesWithinASecond();
    void busyInstallationsTakeTokensAheadAndGiveBackTheRest();
    void stoppedServerGivesBackTheTokensItTookAhead();
    void accountLinkOpensTheAccountPageOnce();
    void newInstallationsAreLimitedPerAddressOnly();
    void accountLinksAreBoundedAndNeverTakeTheHost();
    void updatesAndReleaseDownloads();
    void errorsAreJson_data();
    void errorsAreJson();
    void badInputNeverCrashesOrCorrupts();
    void databaseOutageAnswers503ThenRecovers();
    void tlsAndListenRules();
    void adminCommandsKeepKeysHashed();

private:
    // Returns an empty string when PostgreSQL cannot create a database; init turns that into a
    // failure.
    QString freshDatabase();
    QStringList serverArgs(const QString &database, const QStringList &more = {}) const;
    ProcessResult admin(const QStringList &args);
    QString addAccount(const QString &email, const QStringList &more = {});
    // Two servers with a burst of 40 on one account and an installation both know.
    bool startTwoServersWithBurst40(ServerProcess &a, ServerProcess &b, QByteArray *key,
                                    QByteArray *install);

    // One cluster serves the whole run; each test gets a new database inside it rather than a new
    // cluster.
    PostgresCluster m_postgres;
    // False when the cluster could not start; init then skips every postgresql row with
    // m_postgresProblem as the reason.
    bool m_postgresReady = false;
    QString m_postgresProblem;
    // Holds the SQLite files, the releases directory, the TLS files and the traversal bait file
    // for the whole run; it is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    // Only ever incremented, so each SQLite database is a new file: the first test gets
    // vantix-1.db, the next vantix-2.db.
    int m_sqliteFiles = 0;
    // Set by init for every test; the SQLite form begins with a nine-character scheme prefix,
    // which tests strip with mid(9) to reach the file path.
    QString m_database;
};

// The full Authorization header value: the built-in API token behind the Bearer scheme, sent on
// every request that should pass the token check.
static const QByteArray kToken = "Bearer " + ServiceProtocol::builtInApiToken().toUtf8();

// Sends an authorised bootstrap GET. An empty appKey leaves the key header out, which only a
// --demo server accepts. withSelection sends the selection header even when it is empty, so a test
// can tell an empty header apart from a missing one.
static HttpReply bootstrap(const ServerProcess &server, const QByteArray &appKey = {},
                           const QByteArray &installId = {}, const QByteArray &selection = {},
                           bool withSelection = false)
{
    // The install-id header is always present, with an empty value when no id is given; the server
    // is then expected to issue a new one.
    Headers headers{{"Authorization", kToken}, {"X-Vantix-Install-Id", installId}};
    if (!appKey.isEmpty())
        headers.append({"X-Vantix-App-Key", appKey});
    if (withSelection || !selection.isEmpty())
        headers.append({"X-Vantix-Selected-Instruments", selection});
    return httpRequest("GET", server.url(u"/api/v1/app/bootstrap"_s), headers);
}

// A bootstrap request of the demo account on a connection of its own, from `from`.
static RawAnswer bootstrapFrom(const ServerProcess &server, const QHostAddress &from,
                               const QByteArray &installId = {}, const QByteArray &forwardedFor = {})
{
    // Built by hand so the request goes over its own connection from a chosen local address, which
    // the per-address limits key on. Connection: close makes the server end the exchange after one
    // answer.
    QByteArray request = "GET /api/v1/app/bootstrap HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                         "Authorization: " + kToken + "\r\n";
    if (!installId.isEmpty())
        request += "X-Vantix-Install-Id: " + installId + "\r\n";
    if (!forwardedFor.isEmpty())
        request += "X-Forwarded-For: " + forwardedFor + "\r\n";
    // The ten-second timeout leaves room for a refused or slow answer; the source address is
    // whatever `from` holds.
    return rawExchange(server.port(), request + "\r\n", 10000, from);
}

// On a decode failure it logs the status, the error and the first 300 body bytes, then returns an
// empty response. The caller's comparisons then fail with a readable message instead of touching
// an absent value.
static wire::BootstrapResponse decoded(const HttpReply &reply)
{
    auto document = wire::decodeBootstrap(reply.body);
    if (!document)
        qWarning() << reply.status << document.error().message << reply.body.left(300);
    return document ? document.value() : wire::BootstrapResponse{};
}

// Yields an empty string when the body is not a JSON object or has no "message" field, which is
// why tests assert non-emptiness to prove an error message is present.
static QString messageOf(const HttpReply &reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(u"message"_s).toString();
}

void ServiceTest::initTestCase_data()
{
    // The first row runs against SQLite files, the second against the private PostgreSQL cluster.
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << u"sqlite"_s;
    QTest::newRow("postgresql") << u"postgresql"_s;
}

void ServiceTest::initTestCase()
{
    // Fails the whole run at once if the server binary was not built, rather than failing each
    // test on a launch error.
    QVERIFY(QFile::exists(binDir() + u"/vantix-server"_s));
    QVERIFY(m_dir.isValid());
    // A cluster that cannot start is recorded, not treated as a failure, so the SQLite rows still
    // run.
    m_postgresReady = m_postgres.start(&m_postgresProblem);
}

void ServiceTest::cleanupTestCase()
{
    // Stops the cluster only after every test, including those that stop and restart it
    // themselves.
    m_postgres.stop();
}

void ServiceTest::init()
{
    QFETCH_GLOBAL(QString, engine);
    // QSKIP skips only this test's postgresql row and passes on the startup problem as the reason.
    if (engine == u"postgresql"_s && !m_postgresReady)
        QSKIP(qPrintable(m_postgresProblem));
    // databaseOutageAnswers503ThenRecovers stops the cluster on purpose; if it failed before
    // restarting it, this brings the cluster back for the next test.
    if (engine == u"postgresql"_s && !m_postgres.isRunning())
        QVERIFY(m_postgres.restart());
    m_database = freshDatabase();
    QVERIFY(!m_database.isEmpty());
}

QString ServiceTest::freshDatabase()
{
    QFETCH_GLOBAL(QString, engine);
    // Pre-increment numbers the files from 1.
    if (engine == u"sqlite"_s)
        return u"sqlite://"_s + m_dir.filePath(u"vantix-%1.db"_s.arg(++m_sqliteFiles));
    QString why;
    const QString url = m_postgres.createDatabase(&why);
    // The reason is only logged; the empty URL fails the QVERIFY in init.
    if (url.isEmpty())
        qWarning() << why;
    return url;
}

QStringList ServiceTest::serverArgs(const QString &database, const QStringList &more) const
{
    // Every server gets the same releases directory under m_dir, so releases published with admin
    // are visible to servers started later. Extra options go after the defaults.
    return QStringList{u"--database"_s, database, u"--releases"_s, m_dir.filePath(u"releases"_s)} +
           more;
}

ProcessResult ServiceTest::admin(const QStringList &args)
{
    // Database and releases options are appended after the subcommand and its arguments, matching
    // the order the admin commands are invoked in here.
    return runProgram(binDir() + u"/vantix-server"_s,
                      args + QStringList{u"--database"_s, m_database, u"--releases"_s,
                                         m_dir.filePath(u"releases"_s)});
}

QString ServiceTest::addAccount(const QString &email, const QStringList &more)
{
    // Extra options such as --plan or --refresh-seconds are appended after the email.
    const ProcessResult result = admin(QStringList{u"account"_s, u"add"_s, u"--email"_s, email} + more);
    if (result.exitCode != 0)
        qWarning() << result.err;
    // Standard output, trimmed of its newline, is taken as the new account's app key; on a
    // non-zero exit the error output is logged and callers check the key is non-empty.
    return QString::fromUtf8(result.out).trimmed();
}

void ServiceTest::bootstrapServesTheDemoAccount()
{
    ServerProcess server;
    QString why;
    // The fixed seed 42 makes the simulated quotes repeatable, so a simulator built here with the
    // same seed must predict them.
    QVERIFY2(server.start(serverArgs(m_database, {u"--demo"_s, u"--seed"_s, u"42"_s}), &why),
             qPrintable(why));

    const HttpReply first = bootstrap(server);
    QCOMPARE(first.status, 200);
    QCOMPARE(first.headers.value("content-type"), QByteArray("application/json"));
    const wire::BootstrapResponse document = decoded(first);
    QCOMPARE(document.account.email, u"demo@vantix.local"_s);
    // The default client refresh cadence expected for the demo account is 300 seconds.
    QCOMPARE(document.nextClientRefreshSeconds, 300.0);
    // A freshly issued install id must be an upper-case UUID without braces: five hex groups of 8,
    // 4, 4, 4 and 12 digits.
    QVERIFY2(QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                 .match(document.installId)
                 .hasMatch(),
             qPrintable(document.installId));

    const server::Catalogue catalogue = server::Catalogue::builtIn();
    QCOMPARE(document.instruments, catalogue.instruments());
    QCOMPARE(document.selectedInstrumentIds, catalogue.defaultSelection());
    // Without a selection header, one quote is expected per default-selected instrument.
    QCOMPARE(document.quotes.size(), catalogue.defaultSelection().size());
    // Quotes are the simulated market's for their minute: the same seed predicts them.
    server::MarketSimulator market(catalogue, 42);
    for (const auto &quote : document.quotes) {
        const QDateTime at = QDateTime::fromString(quote.fetchedAt, Qt::ISODate);
        // Quote times must fall on a whole minute, the granularity at which the simulator is
        // queried.
        QVERIFY2(at.isValid() && at.time().second() == 0, qPrintable(quote.fetchedAt));
        // The quote's minute must lie within two minutes of now, allowing for the minute boundary
        // and a slow machine.
        QVERIFY(qAbs(at.secsTo(QDateTime::currentDateTimeUtc())) < 120);
        // Asks the local simulator for the same instrument at the same minute; price and previous
        // close must match exactly, not approximately.
        const auto expected = market.quote(quote.instrument.id, at);
        QVERIFY(expected && quote.price && quote.previousClose);
        QCOMPARE(*quote.price, expected->price);
        QCOMPARE(*quote.previousClose, expected->previousClose);
        QCOMPARE(quote.instrument, catalogue.find(quote.instrument.id)->instrument);
    }

    // The identifier it issued is kept when the installation sends it back.
    const wire::BootstrapResponse second = decoded(bootstrap(server, {}, document.installId.toUtf8()));
    QCOMPARE(second.installId, document.installId);
    // The client's own conversion takes the document as it is.
    const AppPayload payload = wire::toAppPayload(second);
    QCOMPARE(payload.accountEmail, u"demo@vantix.local"_s);
    QCOMPARE(payload.snapshots.size(), second.quotes.size());
}

void ServiceTest::refusalsCarryAMessage_data()
{
    QTest::addColumn<QByteArray>("authorization");
    // "known", "lower" and "disabled" are placeholders that the test function replaces with real
    // keys; an empty string sends no key header at all.
    QTest::addColumn<QString>("key"); // "known", "disabled", or the key itself
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("messagePart");

    QTest::newRow("no token") << QByteArray() << u"known"_s << 401 << u"may not use"_s;
    QTest::newRow("wrong token") << QByteArray("Bearer nope") << u"known"_s << 401 << u"may not use"_s;
    // The raw token without the Bearer scheme must be refused like a wrong token.
    QTest::newRow("token without Bearer") << ServiceProtocol::builtInApiToken().toUtf8()
                                          << u"known"_s << 401 << u"may not use"_s;
    QTest::newRow("no key") << kToken << QString() << 403 << u"Add your app key in Settings"_s;
    QTest::newRow("malformed key") << kToken << u"hello"_s << 403 << u"not valid"_s;
    QTest::newRow("unknown key") << kToken << u"VANTIXAPP-AAAAAA-BBBBBB-CCCCCC-DDDDDD"_s << 403
                                 << u"not known"_s;
    QTest::newRow("disabled account") << kToken << u"disabled"_s << 403 << u"disabled"_s;
    // The only passing row: the known key in lower case with surrounding blanks must still match,
    // so the server normalises case and whitespace.
    QTest::newRow("known key in lower case with blanks") << kToken << u"lower"_s << 200 << QString();
}

void ServiceTest::refusalsCarryAMessage()
{
    QFETCH(QByteArray, authorization);
    QFETCH(QString, key);
    QFETCH(int, status);
    QFETCH(QString, messagePart);

    // Every row creates this account, because the database is new for each row.
    const QString known = addAccount(u"ann@example.com"_s);
    QVERIFY(!known.isEmpty());
    if (key == u"known"_s) {
        key = known;
    } else if (key == u"lower"_s) {
        // Two leading blanks and one trailing blank around the lower-cased key.
        key = u"  "_s + known.toLower() + u" "_s;
    } else if (key == u"disabled"_s) {
        key = addAccount(u"bob@example.com"_s);
        // Disabling happens before the server starts, so the server has no cached row for the
        // account.
        QCOMPARE(admin({u"account"_s, u"disable"_s, u"--email"_s, u"bob@example.com"_s}).exitCode, 0);
    }
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(serverArgs(m_database), &why), qPrintable(why));
    // An empty install id asks the server to issue one, as a first-time client would.
    Headers headers{{"X-Vantix-Install-Id", ""}};
    if (!authorization.isEmpty())
        headers.append({"Authorization", authorization});
    if (!key.isEmpty())
        headers.append({"X-Vantix-App-Key", key.toUtf8()});
    const HttpReply reply = httpRequest("GET", server.url(u"/api/v1/app/bootstrap"_s), headers);
    QCOMPARE(reply.status, status);
    if (status == 200) {
        QCOMPARE(decoded(reply).account.email, u"ann@example.com"_s);
        return;
    }
    // The body is printed on failure so the actual message is visible.
    QVERIFY2(messageOf(reply).contains(messagePart), reply.body.constData());
    if (status == 403) {
        // The client shows this text as it stands.
        const auto denied = wire::decodeAccessDenied(reply.body);
        QVERIFY(denied);
        QCOMPARE(denied.value().message, messageOf(reply));
    }
}

void ServiceTest::selectionIsKeptPerAccount()
{
    const QByteArray ann = addAccount(u"ann@example.com"_s).toUtf8();
    const QByteArray bob = addAccount(u"bob@example.com"_s).toUtf8();
    ServerProcess server;
    QString why;
    // A burst of 100 keeps the many requests below from being rate limited.
    QVERIFY2(server.start(serverArgs(m_database, {u"--rate-burst"_s, u"100"_s}), &why), qPrintable(why));
    const QStringList defaults = server::Catalogue::builtIn().defaultSelection();

    QCOMPARE(decoded(bootstrap(server, ann)).selectedInstrumentIds, defaults);
    // Unknown ids are dropped; catalogue order is kept; quotes follow the selection.
    const wire::BootstrapResponse chosen = decoded(bootstrap(server, ann, {}, "gold,nope,spx"));
    // "gold,nope,spx" comes back as spx then gold: the unknown id is dropped and the order follows
    // the catalogue, not the header.
    QCOMPARE(chosen.selectedInstrumentIds, (QStringList{u"spx"_s, u"gold"_s}));
    QCOMPARE(chosen.quotes.size(), 2);
    QCOMPARE(chosen.quotes[0].instrument.id, u"spx"_s);
    // No header, or nothing known in it, keeps the stored selection.
    QCOMPARE(decoded(bootstrap(server, ann)).selectedInstrumentIds, chosen.selectedInstrumentIds);
    // A header whose ids are all unknown acts like no header and keeps the stored selection.
    QCOMPARE(decoded(bootstrap(server, ann, {}, "x,y,z")).selectedInstrumentIds,
             chosen.selectedInstrumentIds);
    // An empty header value, sent because withSelection is true, also keeps the stored selection.
    QCOMPARE(decoded(bootstrap(server, ann, {}, "", true)).selectedInstrumentIds,
             chosen.selectedInstrumentIds);
    // Thousands of ids and odd bytes are just unknown ids.
    QByteArray many;
    // 4000 unknown ids of the form xN followed by commas make a header of roughly 24 KB, still
    // under the limit that badInputNeverCrashesOrCorrupts hits with 100 KiB.
    for (int i = 0; i < 4000; ++i)
        many += "x" + QByteArray::number(i) + ",";
    // The one known id sits between the flood and a tail of control, non-ASCII and quote bytes;
    // only that id must survive.
    const HttpReply big = bootstrap(server, ann, {}, many + "eur-usd,\x7f\xc3\xa9;'\"<>");
    QCOMPARE(big.status, 200);
    QCOMPARE(decoded(big).selectedInstrumentIds, QStringList{u"eur-usd"_s});
    // Another account has its own.
    QCOMPARE(decoded(bootstrap(server, bob)).selectedInstrumentIds, defaults);
    // And it survives a restart.
    server.stop();
    // Restarting on the same database proves the selection was stored, not just held in memory.
    QVERIFY(server.start(serverArgs(m_database)));
    QCOMPARE(decoded(bootstrap(server, ann)).selectedInstrumentIds, QStringList{u"eur-usd"_s});
}

void ServiceTest::rateLimitPassesBurstsThenAsksToWait()
{
    // With one token per 600 seconds nothing refills during the test, so the burst alone decides
    // what passes.
    const QByteArray key = addAccount(u"ann@example.com"_s, {u"--refresh-seconds"_s, u"600"_s}).toUtf8();
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(serverArgs(m_database), &why), qPrintable(why));
    // The first request carries no install id; its answer supplies the id the following requests
    // use.
    const QByteArray install = decoded(bootstrap(server, key)).installId.toUtf8();
    QVERIFY(!install.isEmpty());

    // A burst of toggles passes...
    for (int i = 0; i < 5; ++i)
        QCOMPARE(bootstrap(server, key, install, i % 2 ? "gold" : "spx").status, 200);
    // ...the next asks to wait for the account's cadence, and changes nothing.
    const HttpReply limited = bootstrap(server, key, install, "btc-usd");
    // The five toggles spent the installation's burst, so the sixth request is refused and btc-usd
    // is not stored.
    QCOMPARE(limited.status, 429);
    const auto body = wire::decodeRateLimit(limited.body);
    QVERIFY(body);
    // The wait must be under the 600-second cadence but more than 500 seconds, allowing for time
    // spent since the first token was used.
    QVERIFY2(body.value().retryAfterSeconds > 500 && body.value().retryAfterSeconds <= 600,
             limited.body.constData());
    QVERIFY(!messageOf(limited).isEmpty());
    // The Retry-After header must carry the same number of seconds as the body, truncated to an
    // integer.
    QCOMPARE(limited.headers.value("retry-after").toInt(), int(body.value().retryAfterSeconds));
    // Checks the client's wording for the same wait, so the status bar text begins as the client
    // expects.
    QCOMPARE(MarketDataProvider::rateLimitMessage(body.value().retryAfterSeconds)
                 .startsWith(u"Next refresh available in "_s),
             true);

    // Another installation of the same account has its own bucket once it is known.
    const QByteArray other = "0A0A0A0A-0000-4000-8000-000000000001";
    // The other id is new to the server; its two requests pass because it gets a bucket of its own
    // rather than sharing the first installation's.
    QCOMPARE(bootstrap(server, key, other).status, 200);
    QCOMPARE(bootstrap(server, key, other).status, 200);
    // Made-up install ids share one bucket per client address: they cannot buy fresh bursts.
    int refused = 0;
    // Eight new random ids from one address draw on that address's bucket; at least two must be
    // refused, leaving slack for what the address had already spent.
    for (int i = 0; i < 8; ++i)
        refused += bootstrap(server, key, QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8())
                       .status == 429;
    QVERIFY2(refused >= 2, qPrintable(QString::number(refused)));
    // The stored selection is the last one that was let through.
    server.stop();
    // The bigger burst makes sure this read is not itself refused. The toggles went spx, gold,
    // spx, gold, spx and btc-usd was refused, so spx is what must have been stored.
    QVERIFY(server.start(serverArgs(m_database, {u"--rate-burst"_s, u"50"_s})));
    QCOMPARE(decoded(bootstrap(server, key, other)).selectedInstrumentIds,
             QStringList{u"spx"_s});
}

void ServiceTest::twoServersShareSelectionsAndRateLimits()
{
    const QByteArray key = addAccount(u"ann@example.com"_s).toUtf8();
    ServerProcess a, b;
    QString why;
    QVERIFY2(a.start(serverArgs(m_database), &why), qPrintable(why));
    // Both servers point at the same database; distinct ports show they are separate processes.
    QVERIFY2(b.start(serverArgs(m_database), &why), qPrintable(why));
    QVERIFY(a.port() != b.port());

    const QByteArray install = decoded(bootstrap(a, key, {}, "ndx,gold")).installId.toUtf8();
    // B has never seen this installation, so the selection and id must come from the database that
    // A wrote.
    const wire::BootstrapResponse seenByB = decoded(bootstrap(b, key, install));
    QCOMPARE(seenByB.selectedInstrumentIds, (QStringList{u"ndx"_s, u"gold"_s}));
    QCOMPARE(seenByB.installId, QString::fromUtf8(install));

    // The bucket is one: four more between the two servers pass, the next fails on either.
    QCOMPARE(bootstrap(a, key, install).status, 200);
    QCOMPARE(bootstrap(b, key, install).status, 200);
    QCOMPARE(bootstrap(a, key, install).status, 200);
    QCOMPARE(bootstrap(b, key, install).status, 200);
    QCOMPARE(bootstrap(a, key, install).status, 429);
    QCOMPARE(bootstrap(b, key, install).status, 429);
}

void ServiceTest::serversStartedTogetherOnAnEmptyDatabaseAllServe()
{
    // Each of them creates the schema unless another got there first.
    std::array<ServerProcess, 4> servers;
    // launch starts the processes without waiting, so all four hit the empty database at about the
    // same time.
    for (ServerProcess &server : servers)
        server.launch(serverArgs(m_database, {u"--demo"_s}));
    for (ServerProcess &server : servers) {
        QString why;
        // Each must still reach listening, proving no server failed on a schema that another was
        // creating.
        QVERIFY2(server.waitUntilListening(&why), qPrintable(why));
        QCOMPARE(bootstrap(server).status, 200);
    }
}

void ServiceTest::serversSeeEachOthersChangesWithinASecond()
{
    const QByteArray key = addAccount(u"ann@example.com"_s).toUtf8();
    ServerProcess a, b;
    QString why;
    // A high burst keeps the back-and-forth below clear of rate limits.
    QVERIFY2(a.start(serverArgs(m_database, {u"--rate-burst"_s, u"100"_s}), &why), qPrintable(why));
    QVERIFY2(b.start(serverArgs(m_database, {u"--rate-burst"_s, u"100"_s}), &why), qPrintable(why));
    const QByteArray install = decoded(bootstrap(a, key, {}, "spx")).installId.toUtf8();
    QCOMPARE(decoded(bootstrap(b, key, install)).selectedInstrumentIds, QStringList{u"spx"_s});

    // B stores gold; A, which read spx a moment ago, is sent spx again: that must be stored,
    // not taken for what is already there.
    QCOMPARE(decoded(bootstrap(b, key, install, "gold")).selectedInstrumentIds,
             QStringList{u"gold"_s});
    // The same value A last read is sent again after B changed it, so a server that skipped writes
    // matching its own recent read would leave gold stored.
    QCOMPARE(decoded(bootstrap(a, key, install, "spx")).selectedInstrumentIds,
             QStringList{u"spx"_s});
    // Waits past the lifetime of recently read rows plus 300 ms, so B reads the database again
    // instead of its own cache.
    QTest::qWait(int(server::RecentRows::kLifetimeMs) + 300);
    QCOMPARE(decoded(bootstrap(b, key, install)).selectedInstrumentIds, QStringList{u"spx"_s});

    // The operator disables the account: both running servers refuse it a moment later.
    QCOMPARE(bootstrap(b, key, install).status, 200);
    // The disable goes straight to the database through the command line, outside both servers.
    QCOMPARE(admin({u"account"_s, u"disable"_s, u"--email"_s, u"ann@example.com"_s}).exitCode, 0);
    // After the cached rows expire, both servers must see the disabled state and refuse with 403.
    QTest::qWait(int(server::RecentRows::kLifetimeMs) + 300);
    QCOMPARE(bootstrap(a, key, install).status, 403);
    QCOMPARE(bootstrap(b, key, install).status, 403);
}

// Requests from `install` until one is refused (at most 100); returns how many passed.
static int passesUntilRefused(const ServerProcess &server, const QByteArray &key,
                              const QByteArray &install)
{
    int passed = 0;
    // The cap of 100 keeps the loop bounded if refusals never come.
    while (passed < 100 && bootstrap(server, key, install).status == 200)
        ++passed;
    return passed;
}

bool ServiceTest::startTwoServersWithBurst40(ServerProcess &a, ServerProcess &b, QByteArray *key,
                                           QByteArray *install)
{
    // One token an hour: nothing refills while the test runs.
    *key = addAccount(u"ann@example.com"_s, {u"--refresh-seconds"_s, u"3600"_s}).toUtf8();
    QString why;
    // Either server failing to start logs the reason and returns false, so the calling QVERIFY
    // fails.
    if (!a.start(serverArgs(m_database, {u"--rate-burst"_s, u"40"_s}), &why) ||
        !b.start(serverArgs(m_database, {u"--rate-burst"_s, u"40"_s}), &why)) {
        qWarning() << why;
        return false;
    }
    *install = decoded(bootstrap(a, *key)).installId.toUtf8();
    return !key->isEmpty() && !install->isEmpty();
}

void ServiceTest::busyInstallationsTakeTokensAheadAndGiveBackTheRest()
{
    ServerProcess a, b;
    QByteArray key, install;
    QVERIFY(startTwoServersWithBurst40(a, b, &key, &install));

    // A busy installation on A: A takes tokens ahead of the requests.
    int onA = 0;
    // Twenty requests on A, all expected to pass, within a burst of 40.
    for (int i = 0; i < 20; ++i)
        onA += bootstrap(a, key, install).status == 200;
    QCOMPARE(onA, 20);
    // B may run short while A holds them, but together they never pass more than the burst...
    const int early = passesUntilRefused(b, key, install);
    QVERIFY2(onA + early <= 40, qPrintable(QString::number(early)));
    // ...and what A took but did not spend goes back: in the end the burst is spent exactly.
    QTest::qWait(int(server::RateLimiter::kLeaseLifetimeMs) + 600);
    const int late = passesUntilRefused(b, key, install);
    // For example, 20 on A, 14 on B early and 6 on B late make exactly 40; any other total means
    // tokens were lost or invented.
    QCOMPARE(onA + early + late, 40);
}

void ServiceTest::stoppedServerGivesBackTheTokensItTookAhead()
{
    ServerProcess a, b;
    QByteArray key, install;
    QVERIFY(startTwoServersWithBurst40(a, b, &key, &install));
    int passed = 0;
    for (int i = 0; i < 20; ++i)
        passed += bootstrap(a, key, install).status == 200;
    QCOMPARE(passed, 20);

    // Stopped as a service manager stops it (SIGTERM), A puts back what it had not spent.
    a.stop();
    passed += passesUntilRefused(b, key, install);
    // Twenty passed on A, so B must pass exactly the other twenty.
    QCOMPARE(passed, 40);
}

void ServiceTest::accountLinkOpensTheAccountPageOnce()
{
    // The email and plan contain markup characters, used below to check that the account page
    // escapes them.
    const QByteArray key = addAccount(u"<b>ann</b>&co@example.com"_s, {u"--plan"_s, u"Pro <i>"_s}).toUtf8();
    QVERIFY(!key.isEmpty());
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(serverArgs(m_database), &why), qPrintable(why));

    // The empty install id lets the server issue one; the app key picks the account the link is
    // for.
    const Headers headers{{"Authorization", kToken}, {"X-Vantix-Install-Id", ""}, {"X-Vantix-App-Key", key}};
    const HttpReply link = httpRequest("POST", server.url(u"/api/v1/app/account-link"_s), headers);
    QCOMPARE(link.status, 200);
    const auto document = wire::decodeAccountLink(link.body);
    QVERIFY2(document, link.body.constData());
    const QUrl page = document.value().url;
    // The link must point at this server's own account page, with the token in the query.
    QVERIFY2(page.toString().startsWith(server.url(u"/account?link="_s).toString()),
             qPrintable(page.toString()));

    const HttpReply opened = httpRequest("GET", page);
    QCOMPARE(opened.status, 200);
    QVERIFY(opened.headers.value("content-type").startsWith("text/html"));
    QCOMPARE(opened.headers.value("cache-control"), QByteArray("no-store"));
    // Every markup character in the email is escaped in the page: less-than, greater-than and
    // ampersand.
    QVERIFY(opened.body.contains("&lt;b&gt;ann&lt;/b&gt;&amp;co@example.com"));
    QVERIFY(opened.body.contains("Pro &lt;i&gt;"));
    // Neither the raw tags nor any script element may appear.
    QVERIFY(!opened.body.contains("<b>ann"));
    QVERIFY(!opened.body.contains("<script"));

    // One time only.
    const HttpReply again = httpRequest("GET", page);
    QCOMPARE(again.status, 200);
    // A second visit still gets a 200 page, but it says the link expired and shows none of the
    // account's details.
    QVERIFY(again.body.contains("expired"));
    QVERIFY(!again.body.contains("example.com&lt;"));
    QVERIFY(!again.body.contains("ann&lt;"));

    const HttpReply help = httpRequest("GET", server.url(u"/account"_s));
    QCOMPARE(help.status, 200);
    // Without a link the page explains how to create an account and shows the key format with X
    // placeholders.
    QVERIFY(help.body.contains("vantix-server account add"));
    QVERIFY(help.body.contains("VANTIXAPP-XXXXXX-XXXXXX-XXXXXX-XXXXXX"));

    // Without a key (and without --demo) there is no link to make.
    const HttpReply refused = httpRequest("POST", server.url(u"/api/v1/app/account-link"_s),
                                          {{"Authorization", kToken}});
    QCOMPARE(refused.status, 403);
    QVERIFY(!messageOf(refused).isEmpty());
}

void ServiceTest::newInstallationsAreLimitedPerAddressOnly()
{
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(serverArgs(m_database, {u"--demo"_s}), &why), qPrintable(why));
    // A hundred people try the demo within a minute, each from an address of their own.
    for (int i = 1; i <= 100; ++i) {
        // Each of the hundred requests comes from its own loopback source address and carries no
        // install id, so each is a new installation on a fresh address bucket.
        const RawAnswer answer = bootstrapFrom(server, QHostAddress(u"127.0.1.%1"_s.arg(i)));
        QVERIFY2(answer.status() == 200, answer.bytes.constData());
    }

    // One address inventing install ids is held to its burst...
    const QHostAddress inventor(u"127.0.2.1"_s);
    // Five invented ids from one address use up that address's burst of new installations.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(bootstrapFrom(server, inventor, "INVENTED-" + QByteArray::number(i)).status(), 200);
    const RawAnswer held = bootstrapFrom(server, inventor, "INVENTED-5");
    QCOMPARE(held.status(), 429);
    // ...without touching anyone else, nor its own installations once they are known.
    QCOMPARE(bootstrapFrom(server, QHostAddress(u"127.0.2.2"_s)).status(), 200);
    // INVENTED-0 is known after its first request, so it now has its own bucket and passes.
    QCOMPARE(bootstrapFrom(server, inventor, "INVENTED-0").status(), 200);
    // A forwarded-for header from a proxy nobody trusts changes nothing.
    QCOMPARE(bootstrapFrom(server, inventor, "INVENTED-6", "198.51.100.1").status(), 429);

    // Behind a trusted proxy each forwarded client counts on its own.
    ServerProcess proxied;
    // The trusted proxy is given as the loopback address, and the requests below are sent with no
    // source address given.
    QVERIFY2(proxied.start(serverArgs(m_database, {u"--demo"_s, u"--trusted-proxy"_s, u"127.0.0.1"_s}),
                           &why),
             qPrintable(why));
    // Eight forwarded clients, each counted on its own bucket, all pass.
    for (int i = 1; i <= 8; ++i)
        QCOMPARE(bootstrapFrom(proxied, {}, {}, "198.51.100." + QByteArray::number(i)).status(), 200);
    // A trusted proxy entry after the client still leaves the client as the counted address, so
    // these five use up its burst.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(bootstrapFrom(proxied, {}, {}, "203.0.113.7, 127.0.0.1").status(), 200);
    // The same client without the proxy entry is refused, showing that both header forms were
    // counted as one client.
    QCOMPARE(bootstrapFrom(proxied, {}, {}, "203.0.113.7").status(), 429);
}

void ServiceTest::accountLinksAreBoundedAndNeverTakeTheHost()
{
    // The table is seeded directly only for SQLite, where the test can open the file itself.
    QFETCH_GLOBAL(QString, engine);
    const QByteArray bob = addAccount(u"bob@example.com"_s).toUtf8();
    const QByteArray carl = addAccount(u"carl@example.com"_s).toUtf8();
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(serverArgs(m_database), &why), qPrintable(why));
    // Sends the request raw so the Host header can be set to any value; the default is a
    // meaningless host.
    const auto askForLink = [&](const QByteArray &key, const QByteArray &host = "x") {
        return rawExchange(server.port(),
                           "POST /api/v1/app/account-link HTTP/1.1\r\nHost: " + host +
                               "\r\nConnection: close\r\nAuthorization: " + kToken +
                               "\r\nX-Vantix-App-Key: " + key + "\r\n\r\n");
    };

    std::unique_ptr<QSqlDatabase> db;
    if (engine == u"sqlite"_s) {
        // Links that expired long ago, as a flood of earlier requests leaves them.
        db = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(u"QSQLITE"_s, u"links"_s));
        db->setDatabaseName(m_database.mid(9));
        QVERIFY(db->open());
        QSqlQuery q(*db);
        QVERIFY(q.exec(u"SELECT id FROM accounts WHERE email = 'carl@example.com'"_s) && q.next());
        const QString carlId = q.value(0).toString();
        // Fifty links with expiry times from 1000 to 1049, long past, stand in for a flood of
        // expired links.
        for (int i = 0; i < 50; ++i) {
            QSqlQuery insert(*db);
            insert.prepare(u"INSERT INTO account_links (token_hash, account_id, expires_at) VALUES (?, ?, ?)"_s);
            insert.addBindValue(u"old-%1"_s.arg(i));
            insert.addBindValue(carlId);
            insert.addBindValue(1000 + i);
            QVERIFY(insert.exec());
        }
    }

    // A Host header sent by the client never makes the link.
    const RawAnswer first = askForLink(bob, "evil.example");
    QCOMPARE(first.status(), 200);
    // The raw answer holds headers and body; the body starts after the first blank line.
    const QByteArray body = first.bytes.mid(first.bytes.indexOf("\r\n\r\n") + 4);
    const QString url = wire::decodeAccountLink(body).value().url.toString();
    QVERIFY2(url.startsWith(server.url(u"/account?link="_s).toString()), qPrintable(url));
    // The link must use the server's own address, never the Host the client sent.
    QVERIFY(!url.contains(u"evil"_s));

    // Ten live links per account; another account is not held back by them.
    for (int i = 1; i < 10; ++i)
        QCOMPARE(askForLink(bob).status(), 200);
    const RawAnswer refused = askForLink(bob);
    QCOMPARE(refused.status(), 429);
    QVERIFY(refused.bytes.contains("\"message\""));
    // Carl's fifty expired links and bob's ten live ones must not hold carl back.
    QCOMPARE(askForLink(carl).status(), 200);

    if (db) {
        QSqlQuery count(*db);
        QVERIFY(count.exec(u"SELECT COUNT(*) FROM account_links"_s) && count.next());
        // Bob's 10 plus carl's 1 make 11 rows, so the 50 expired rows must have been removed.
        QCOMPARE(count.value(0).toInt(), 11);
        // The query is finished and the connection closed before removeDatabase, which Qt requires
        // once nothing still uses the connection.
        count.finish();
        db->close();
        db.reset();
        QSqlDatabase::removeDatabase(u"links"_s);
    }
}

static void writeRelease(const QDir &dir, const QString &platform, const QString &version, int build,
                         bool goodChecksum = true)
{
    // The archive name embeds platform and version; the release record below refers to it and to
    // its checksum file.
    const QString archive = u"VANTIX-%1-%2.zip"_s.arg(platform, version);
    // About 100 KB of filler made of the build number's byte, so archives of different builds
    // differ in content.
    QByteArray bytes = "PK\x03\x04 release " + version.toUtf8() + QByteArray(100000, char(build));
    QFile a(dir.filePath(archive));
    QVERIFY(a.open(QIODevice::WriteOnly));
    a.write(bytes);
    a.close();
    QFile c(dir.filePath(archive + u".sha256"_s));
    QVERIFY(c.open(QIODevice::WriteOnly));
    // A bad checksum is made by hashing one extra byte, so the file no longer matches the archive
    // on disk.
    if (!goodChecksum)
        bytes += "x";
    // The checksum file takes the hex hash, two spaces, the archive name and a newline, the layout
    // the download check below splits on.
    c.write(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "  " +
            archive.toUtf8() + "\n");
    c.close();
    QFile record(dir.filePath(u"%1-%2.json"_s.arg(platform, version)));
    QVERIFY(record.open(QIODevice::WriteOnly));
    // The record names the archive and checksum files by relative name; signedBy carries a
    // placeholder value.
    record.write(QJsonDocument(QJsonObject{{u"platform"_s, platform},
                                           {u"version"_s, version},
                                           {u"build"_s, build},
                                           {u"archive"_s, archive},
                                           {u"checksum"_s, archive + u".sha256"_s},
                                           {u"signedBy"_s, u"ignored"_s}})
                     .toJson());
}

void ServiceTest::updatesAndReleaseDownloads()
{
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(serverArgs(m_database), &why), qPrintable(why));
    // The client reports version 1.0 build 5 on linux, older than every published linux release.
    const QString query = u"/api/v1/app/update?platform=linux&version=1.0&build=5"_s;

    const HttpReply none = httpRequest("GET", server.url(query));
    // With nothing published there is no update: a 404 with a message.
    QCOMPARE(none.status, 404);
    QVERIFY(!messageOf(none).isEmpty());

    QTemporaryDir out;
    const QDir dir(out.path());
    // Releases are written out of order, so the newest must be chosen by build, not by publish
    // order.
    writeRelease(dir, u"linux"_s, u"1.2.0"_s, 12);
    writeRelease(dir, u"linux"_s, u"1.3.0"_s, 13);
    writeRelease(dir, u"linux"_s, u"1.1.0"_s, 11);
    writeRelease(dir, u"macos"_s, u"9.0.0"_s, 90);
    writeRelease(dir, u"linux"_s, u"1.4.0"_s, 14, false);
    for (const char *name : {"linux-1.2.0", "linux-1.3.0", "linux-1.1.0", "macos-9.0.0"}) {
        const ProcessResult published = admin({u"release"_s, u"publish"_s,
                                               dir.filePath(QLatin1StringView(name) + u".json"_s)});
        QVERIFY2(published.exitCode == 0, published.err.constData());
    }
    // A checksum that does not match, or a build published twice, is refused.
    QCOMPARE(admin({u"release"_s, u"publish"_s, dir.filePath(u"linux-1.4.0.json"_s)}).exitCode, 1);
    QCOMPARE(admin({u"release"_s, u"publish"_s, dir.filePath(u"linux-1.2.0.json"_s)}).exitCode, 1);

    const HttpReply latest = httpRequest("GET", server.url(query));
    QCOMPARE(latest.status, 200);
    const auto update = decodeUpdateResponse(latest.body);
    QVERIFY2(update, latest.body.constData());
    // 1.3.0 with build 13 is the highest valid linux build; the macos release and the refused
    // 1.4.0 do not count.
    QCOMPARE(update.value().latestVersion, u"1.3.0"_s);
    QCOMPARE(update.value().latestBuild, 13);
    QCOMPARE(update.value().downloadUrl, server.url(u"/releases/VANTIX-linux-1.3.0.zip"_s));
    QCOMPARE(update.value().checksumUrl, server.url(u"/releases/VANTIX-linux-1.3.0.zip.sha256"_s));

    // What the installer downloads is what was published, and matches its checksum.
    const HttpReply archive = httpRequest("GET", update.value().downloadUrl);
    const HttpReply checksum = httpRequest("GET", update.value().checksumUrl);
    QCOMPARE(archive.status, 200);
    QCOMPARE(checksum.status, 200);
    QFile original(dir.filePath(u"VANTIX-linux-1.3.0.zip"_s));
    QVERIFY(original.open(QIODevice::ReadOnly));
    // The served archive must be byte for byte the file that was published.
    QCOMPARE(archive.body, original.readAll());
    // The first space-separated field of the checksum file must equal the hash of what was
    // downloaded.
    QCOMPARE(checksum.body.split(' ').first(),
             QCryptographicHash::hash(archive.body, QCryptographicHash::Sha256).toHex());

    // Everything else about files is a 404, traversal included.
    QFile secret(m_dir.filePath(u"secret.txt"_s));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    // The unpublished 1.4.0 archive, plain and encoded dot-dot paths, the bare directory and a
    // release record file must all give 404.
    for (const QString &path : {u"/releases/VANTIX-linux-1.4.0.zip"_s, u"/releases/../secret.txt"_s,
                                u"/releases/..%2Fsecret.txt"_s, u"/releases/%2e%2e/secret.txt"_s,
                                u"/releases/"_s, u"/releases/linux-1.3.0.json"_s}) {
        // TolerantMode keeps the dot-dot and percent sequences as written instead of normalising
        // them away.
        const HttpReply reply = httpRequest("GET", QUrl(server.url().toString() + path, QUrl::TolerantMode));
        QVERIFY2(reply.status == 404, qPrintable(path));
        // A body may contain "secret" only inside a JSON message, never as the file's contents.
        QVERIFY2(!reply.body.contains("secret") || reply.body.contains("message"), qPrintable(path));
    }

    // A non-numeric build, an empty build, a missing platform and a platform with a path in it are
    // each a 400 with a message.
    for (const QString &bad : {u"/api/v1/app/update?platform=linux&version=1&build=twelve"_s,
                               u"/api/v1/app/update?platform=linux&version=1&build="_s,
                               u"/api/v1/app/update?version=1&build=3"_s,
                               u"/api/v1/app/update?platform=../x&version=1&build=3"_s}) {
        const HttpReply reply = httpRequest("GET", server.url(bad));
        QCOMPARE(reply.status, 400);
        QVERIFY(!messageOf(reply).isEmpty());
    }

    // Behind a proxy the addresses are the public ones.
    ServerProcess proxied;
    // With a public URL set, download links are built from it instead of the local listening
    // address.
    QVERIFY(proxied.start(serverArgs(m_database, {u"--public-url"_s, u"https://vantix.example.com/"_s})));
    const auto proxiedUpdate = decodeUpdateResponse(
        httpRequest("GET", proxied.url(u"/api/v1/app/update?platform=macos&version=1&build=1"_s)).body);
    QVERIFY(proxiedUpdate);
    QCOMPARE(proxiedUpdate.value().downloadUrl.toString(),
             u"https://vantix.example.com/releases/VANTIX-macos-9.0.0.zip"_s);
}

void ServiceTest::errorsAreJson_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("allow");

    // Unknown paths give 404 with no Allow header; wrong methods on known paths give 405 with the
    // one allowed method.
    QTest::newRow("unknown path") << QByteArray("GET") << u"/nothing/here"_s << 404 << QByteArray();
    QTest::newRow("root") << QByteArray("GET") << u"/"_s << 404 << QByteArray();
    QTest::newRow("odd path") << QByteArray("GET") << u"/%00%ff/%3Cscript%3E"_s << 404 << QByteArray();
    QTest::newRow("POST bootstrap") << QByteArray("POST") << u"/api/v1/app/bootstrap"_s << 405 << QByteArray("GET");
    QTest::newRow("DELETE bootstrap") << QByteArray("DELETE") << u"/api/v1/app/bootstrap"_s << 405 << QByteArray("GET");
    QTest::newRow("GET account-link") << QByteArray("GET") << u"/api/v1/app/account-link"_s << 405 << QByteArray("POST");
    QTest::newRow("PUT account") << QByteArray("PUT") << u"/account"_s << 405 << QByteArray("GET");
    QTest::newRow("POST update") << QByteArray("POST") << u"/api/v1/app/update"_s << 405 << QByteArray("GET");
    // HEAD is not treated as GET here: it gets 405 like any other wrong method.
    QTest::newRow("HEAD bootstrap") << QByteArray("HEAD") << u"/api/v1/app/bootstrap"_s << 405 << QByteArray("GET");
}

void ServiceTest::errorsAreJson()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, allow);
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(serverArgs(m_database, {u"--demo"_s}), &why), qPrintable(why));
    // TolerantMode keeps the odd percent-encoded path as written.
    const HttpReply reply = httpRequest(method, QUrl(server.url().toString() + path, QUrl::TolerantMode),
                                        {{"Authorization", kToken}});
    QCOMPARE(reply.status, status);
    // Errors are JSON whatever the method or path.
    QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(reply.headers.value("allow"), allow);
    if (method == "HEAD") {
        // A HEAD answer must carry no body; the follow-up request then checks that the server
        // still answers whole and in step.
        QVERIFY(reply.body.isEmpty());
        // The connection is still in step: the next answer is whole.
        const HttpReply next = httpRequest("GET", server.url(u"/nothing"_s));
        QCOMPARE(next.status, 404);
        QVERIFY(!messageOf(next).isEmpty());
        return;
    }
    QVERIFY2(!messageOf(reply).isEmpty(), reply.body.constData());
}

void ServiceTest::badInputNeverCrashesOrCorrupts()
{
    const QByteArray key = addAccount(u"ann@example.com"_s).toUtf8();
    ServerProcess server;
    QString why;
    // A one-second client timeout lets the slow-client check finish quickly; a burst of 100 keeps
    // the requests clear of the rate limit.
    QVERIFY2(server.start(serverArgs(m_database, {u"--client-timeout"_s, u"1"_s, u"--rate-burst"_s, u"100"_s}), &why),
             qPrintable(why));
    // Stores gold first, so the end of the test can prove the bad input changed nothing.
    QCOMPARE(decoded(bootstrap(server, key, {}, "gold")).selectedInstrumentIds, QStringList{u"gold"_s});
    // Oversized headers: a JSON refusal.
    const QByteArray huge = "GET /api/v1/app/bootstrap HTTP/1.1\r\nHost: x\r\nX-Vantix-Selected-Instruments: " +
                            QByteArray(100 * 1024, 'a') + "\r\n\r\n";
    const RawAnswer hugeAnswer = rawExchange(server.port(), huge);
    QVERIFY2(hugeAnswer.status() == 431, hugeAnswer.bytes.left(200).constData());
    QVERIFY(hugeAnswer.bytes.contains("\"message\""));

    // A body far beyond anything the service takes: the connection is dropped.
    const QByteArray flood = "POST /api/v1/app/account-link HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n\r\n" +
                             QByteArray(4000000, 'x');
    QVERIFY(rawExchange(server.port(), flood).closed);

    // Garbage and a slow client that never finishes its request: closed, nothing else waits.
    QVERIFY(rawExchange(server.port(), "\x16\x03\x01\x02\x00garbage\r\n\r\n").closed);
    QElapsedTimer slow;
    slow.start();
    // A request line that never finishes: rawExchange waits up to ten seconds, but the one-second
    // client timeout must close it well before eight.
    QVERIFY(rawExchange(server.port(), "GET /api/v1/app/boot", 10000).closed);
    QVERIFY(slow.elapsed() < 8000);

    // Odd header values are treated as missing or unknown.
    const HttpReply odd = bootstrap(server, key, "../../etc/passwd;DROP TABLE accounts", "\t,;,gold\x01");
    QCOMPARE(odd.status, 200);
    // The invalid id must not be echoed back as the installation's id.
    QVERIFY(decoded(odd).installId != u"../../etc/passwd;DROP TABLE accounts"_s);

    // Still serving, and what was stored is intact.
    QVERIFY(server.isRunning());
    QCOMPARE(decoded(bootstrap(server, key)).selectedInstrumentIds, QStringList{u"gold"_s});
    // The account listing still works, so the accounts table is intact.
    QCOMPARE(admin({u"account"_s, u"list"_s}).exitCode, 0);
}

void ServiceTest::databaseOutageAnswers503ThenRecovers()
{
    QFETCH_GLOBAL(QString, engine);
    ServerProcess server;
    QString why;
    // A burst of 100 keeps the repeated bootstrap calls clear of rate limits.
    QVERIFY2(server.start(serverArgs(m_database, {u"--demo"_s, u"--rate-burst"_s, u"100"_s}), &why),
             qPrintable(why));
    QCOMPARE(bootstrap(server).status, 200);

    std::unique_ptr<QSqlDatabase> blocker;
    if (engine == u"sqlite"_s) {
        // Another process holds the database: writes cannot go through.
        blocker = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase(u"QSQLITE"_s, u"blocker"_s));
        blocker->setDatabaseName(m_database.mid(9));
        QVERIFY(blocker->open());
        QSqlQuery lock(*blocker);
        // BEGIN EXCLUSIVE holds the lock until the ROLLBACK below.
        QVERIFY(lock.exec(u"BEGIN EXCLUSIVE"_s));
    } else {
        // For PostgreSQL the whole cluster is stopped.
        m_postgres.stop();
    }
    // Two requests in a row both get 503, so the first failure does not leave the server in a
    // worse state.
    for (int i = 0; i < 2; ++i) {
        const HttpReply down = bootstrap(server);
        QCOMPARE(down.status, 503);
        QVERIFY(!messageOf(down).isEmpty());
    }
    // (SQLite still lets readers in beside the lock holder.)
    if (engine != u"sqlite"_s)
        QCOMPARE(httpRequest("GET", server.url(u"/api/v1/app/update?platform=linux&version=1&build=1"_s)).status, 503);

    if (engine == u"sqlite"_s) {
        QSqlQuery unlock(*blocker);
        // Releasing the lock and removing the connection name lets the next test add a connection
        // under the same name.
        QVERIFY(unlock.exec(u"ROLLBACK"_s));
        blocker->close();
        blocker.reset();
        QSqlDatabase::removeDatabase(u"blocker"_s);
    } else {
        QVERIFY(m_postgres.restart());
    }
    // On failure the server is stopped first so its error output can be read and logged before the
    // assertion fails.
    const auto expectServing = [&server] {
        const HttpReply back = bootstrap(server);
        if (back.status != 200) {
            server.stop();
            qWarning().noquote() << server.readAllErrors();
        }
        QVERIFY2(back.status == 200, back.body.constData());
        QCOMPARE(decoded(back).account.email, u"demo@vantix.local"_s);
    };
    expectServing();
    // QVERIFY and QCOMPARE inside the lambda only return from the lambda, so the test's failure
    // state is checked here before going on.
    if (engine == u"sqlite"_s || QTest::currentTestFailed())
        return;

    // A restart while nobody asks: no connection has failed yet, and still none of the
    // serving threads answers with the connection it had before.
    for (int i = 0; i < 8; ++i)
        QCOMPARE(bootstrap(server).status, 200);
    m_postgres.stop();
    QVERIFY(m_postgres.restart());
    // Waits just over a second after the restart before asking again.
    QTest::qWait(1100);
    // Each of the eight requests must pass, stopping at the first failure so the log shows one
    // cause.
    for (int i = 0; i < 8 && !QTest::currentTestFailed(); ++i)
        expectServing();
}

void ServiceTest::tlsAndListenRules()
{
    QFETCH_GLOBAL(QString, engine);
    // Listening rules are the same for both engines, so only the SQLite row runs.
    if (engine != u"sqlite"_s)
        QSKIP("listening does not depend on the database");
    if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
        QSKIP("openssl is not installed");
    // Plain HTTP is for loopback only.
    const ProcessResult refused = runProgram(binDir() + u"/vantix-server"_s,
                                             {u"--listen"_s, u"0.0.0.0:0"_s, u"--database"_s, m_database});
    // Plain HTTP on all interfaces is refused: exit code 2 with an error that mentions tls.
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.contains("tls"));

    const QString cert = m_dir.filePath(u"cert.pem"_s), key = m_dir.filePath(u"key.pem"_s);
    const ProcessResult made = runProgram(
        u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s,
                       key, u"-out"_s, cert, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s,
                       u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(serverArgs(m_database, {u"--demo"_s, u"--tls-cert"_s, cert, u"--tls-key"_s, key}), &why),
             qPrintable(why));
    // Given a certificate and key, the server must listen over HTTPS.
    QCOMPARE(server.url().scheme(), u"https"_s);

    // The client trusts exactly this certificate; verification stays on.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Only this certificate is added as a CA, so the request passes only if the server presents it
    // and verification succeeds.
    ssl.setCaCertificates(QSslCertificate::fromPath(cert));
    // The default configuration is process-wide, so it stays in force for every later request in
    // this run.
    QSslConfiguration::setDefaultConfiguration(ssl);
    const HttpReply reply = bootstrap(server);
    QVERIFY2(reply.status == 200, qPrintable(reply.error));
    QCOMPARE(decoded(reply).account.email, u"demo@vantix.local"_s);
    const HttpReply link = httpRequest("POST", server.url(u"/api/v1/app/account-link"_s),
                                       {{"Authorization", kToken}});
    // The account link must use the https scheme and the loopback address the server listens on.
    QVERIFY(wire::decodeAccountLink(link.body).value().url.toString().startsWith(u"https://127.0.0.1:"_s));
}

void ServiceTest::adminCommandsKeepKeysHashed()
{
    QFETCH_GLOBAL(QString, engine);
    // The mixed-case email is stored in lower case, as the listing and the case-insensitive
    // disable below show.
    const QString key = addAccount(u"Ann@Example.com"_s);
    // Keys take the form VANTIXAPP followed by four dash-separated groups of six upper-case
    // letters or digits.
    QVERIFY2(QRegularExpression(u"^VANTIXAPP(-[A-Z0-9]{6}){4}$"_s).match(key).hasMatch(), qPrintable(key));
    // A second add gives the same account another key.
    const QString second = addAccount(u"ann@example.com"_s);
    // Adding an existing email issues a second, different key for the same account.
    QVERIFY(!second.isEmpty() && second != key);
    const ProcessResult list = admin({u"account"_s, u"list"_s});
    QCOMPARE(list.exitCode, 0);
    QVERIFY(list.out.contains("ann@example.com"));
    QVERIFY(list.out.contains("active"));
    // The listing shows account and status but never the key itself.
    QVERIFY(!list.out.contains(key.toUtf8()));
    // Disabling an unknown email and adding an invalid address exit with 1; an unknown subcommand
    // exits with 2.
    QCOMPARE(admin({u"account"_s, u"disable"_s, u"--email"_s, u"nobody@example.com"_s}).exitCode, 1);
    QCOMPARE(admin({u"account"_s, u"add"_s, u"--email"_s, u"not-an-address"_s}).exitCode, 1);
    QCOMPARE(admin({u"account"_s, u"frobnicate"_s}).exitCode, 2);
    // Disabling matches the email regardless of case.
    QCOMPARE(admin({u"account"_s, u"disable"_s, u"--email"_s, u"ANN@example.com"_s}).exitCode, 0);
    QVERIFY(admin({u"account"_s, u"list"_s}).out.contains("disabled"));

    if (engine == u"sqlite"_s) {
        QFile file(m_database.mid(9));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The write-ahead log is read too, since recent writes may not yet be in the main file; a
        // missing log adds nothing.
        const QByteArray bytes = file.readAll() + [&] {
            QFile wal(m_database.mid(9) + u"-wal"_s);
            return wal.open(QIODevice::ReadOnly) ? wal.readAll() : QByteArray();
        }();
        QVERIFY(!bytes.contains(key.toUtf8()));
        QVERIFY(!bytes.contains(second.toUtf8()));
        // Neither raw key appears in the database bytes, while the hex SHA-256 of the first key
        // does, so keys are stored only as hashes.
        QVERIFY(bytes.contains(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex()));
    }
}

QTEST_GUILESS_MAIN(ServiceTest)
#include "ServiceTest.moc"
