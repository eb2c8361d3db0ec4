/*
 * Tests the provider that fetches the app's bootstrap payload and creates account links, using a
 * local test HTTP server. Each test routes a canned response (status, body, optional headers,
 * truncation or stall) to a path, runs the provider's task to completion through awaitTask, and
 * then checks the Result, its error kind and message, and the requests the server recorded. The
 * shared server is reset between tests only in its recorded requests, so every test sets the
 * routes it depends on itself.
 */
#include "PayloadFixtures.h"
#include "protocol/ServiceProtocol.h"
#include "service/MarketDataProvider.h"
#include "Await.h"
#include "TestHttpServer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

const QByteArray kBootstrap = "/api/v1/app/bootstrap";

BundleInfo releaseBundle()
{
    BundleInfo bundle;
    bundle.shortVersion = u"1.4.0"_s;
    bundle.build = u"27"_s;
    return bundle;
}

Result<AppPayload> fetch(MarketDataProvider &provider, const QUrl &base, const QString &key = {},
                         const QSet<QString> &selection = {})
{
    // Always passes the install id INSTALL-9, which the header test expects back verbatim.
    return awaitTask(provider.fetchPayload(base, key, u"INSTALL-9"_s, selection));
}

QString messageOf(const Result<AppPayload> &result)
{
    // An empty string on success lets QVERIFY2 print the failure message only when there is one.
    return result.ok() ? QString() : result.error().message;
}

} // namespace

class MarketDataProviderTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Starts every test from the built-in API token, since one test sets this variable and it
        // would otherwise leak into later tests.
        qunsetenv("VANTIX_APP_API_TOKEN");
        QVERIFY(m_server.listen());
    }
    // Clearing the recorded requests makes first() and at(0) refer to requests from the current
    // test only.
    void cleanup() { m_server.clearRequests(); }

    void sendsTheApplicationHeadersInOrder()
    {
        m_server.route(kBootstrap, {200, fixtures::body(fixtures::document({u"a"_s}, {u"a"_s}, {}))});
        MarketDataProvider provider(releaseBundle());
        // The selection is given unsorted and with a non-ASCII id, so the expected header "a,b,é"
        // shows it is sorted, comma-joined and UTF-8 encoded.
        QVERIFY(fetch(provider, m_server.url(), u"VANTIXAPP-KEY"_s, {u"b"_s, u"a"_s, u"é"_s}).ok());

        QCOMPARE(m_server.requests().size(), 1);
        const auto &request = m_server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, kBootstrap);
        // Only these headers are compared for order; any other headers the HTTP stack adds are
        // filtered out of the recorded list first.
        const QList<QByteArray> ours{"User-Agent", "X-Vantix-App-Version", "X-Vantix-App-Build",
                                    "Authorization", "X-Vantix-Install-Id", "X-Vantix-App-Key",
                                    "X-Vantix-Selected-Instruments"};
        QList<QByteArray> seen;
        for (const auto &header : request.headers) {
            if (ours.contains(header.first))
                seen.append(header.first);
        }
        QCOMPARE(seen, ours);
        // The User-Agent is built from the bundle's short version and build, here "1.4.0" and
        // "27".
        QCOMPARE(request.header("User-Agent"), QByteArray("VANTIX.app/1.4.0 (27)"));
        QCOMPARE(request.header("X-Vantix-App-Version"), QByteArray("1.4.0"));
        QCOMPARE(request.header("X-Vantix-App-Build"), QByteArray("27"));
        QCOMPARE(request.header("Authorization"),
                 "Bearer " + ServiceProtocol::builtInApiToken().toUtf8());
        QCOMPARE(request.header("X-Vantix-Install-Id"), QByteArray("INSTALL-9"));
        QCOMPARE(request.header("X-Vantix-App-Key"), QByteArray("VANTIXAPP-KEY"));
        QCOMPARE(request.header("X-Vantix-Selected-Instruments"), QString(u"a,b,é"_s).toUtf8());
    }

    void leavesOutOptionalHeadersAndHonoursTheTokenOverride()
    {
        m_server.route(kBootstrap, {200, fixtures::body(fixtures::document({}, {}, {}))});
        MarketDataProvider provider(BundleInfo{});
        // An empty override is ignored and the built-in token is sent; a non-empty one replaces it
        // on the next request.
        qputenv("VANTIX_APP_API_TOKEN", "");
        QVERIFY(fetch(provider, m_server.url()).ok());
        qputenv("VANTIX_APP_API_TOKEN", "custom-token");
        QVERIFY(fetch(provider, m_server.url()).ok());

        const auto &first = m_server.requests().at(0);
        // With no key and no selection, both optional headers are left out rather than sent empty.
        QVERIFY(!first.hasHeader("X-Vantix-App-Key"));
        QVERIFY(!first.hasHeader("X-Vantix-Selected-Instruments"));
        QCOMPARE(first.header("Authorization"), "Bearer " + ServiceProtocol::builtInApiToken().toUtf8());
        // An empty BundleInfo falls back to "Dev" for the version and "local" for the build.
        QCOMPARE(first.header("User-Agent"), QByteArray("VANTIX.app/Dev (local)"));
        QCOMPARE(m_server.requests().at(1).header("Authorization"), QByteArray("Bearer custom-token"));
        QVERIFY(ServiceProtocol::builtInApiToken().size() == 46);
    }

    void keepsLineBreaksOutOfHeaders()
    {
        m_server.route(kBootstrap, {200, fixtures::body(fixtures::document({}, {}, {}))});
        MarketDataProvider provider(BundleInfo{});
        // The key carries CR and LF; the expected header value shows both characters are removed,
        // so the text after them stays inside the one header.
        QVERIFY(fetch(provider, m_server.url(), u"KEY\r\nX-Injected: yes"_s).ok());
        const auto &request = m_server.requests().first();
        QVERIFY(!request.hasHeader("X-Injected"));
        QCOMPARE(request.header("X-Vantix-App-Key"), QByteArray("KEYX-Injected: yes"));
    }

    void mapsStatusesToMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // {url} is replaced with the server's base address in mapsStatusesToMessages, because the
        // port differs from run to run.
        const QString failed = u"Request failed for {url}/api/v1/app/bootstrap"_s;
        // 401 gets a fixed message whatever the body says, while 403 uses the body's JSON
        // "message" field and falls back to the generic failure text when the body is not JSON or
        // lacks the field.
        QTest::newRow("401 ignores body") << 401 << QByteArray("{\"message\":\"x\"}")
                                          << u"This copy of the app is not authorized to use the VANTIX API."_s;
        QTest::newRow("403 with message") << 403 << QByteArray("{\"message\":\"Your key was disabled.\"}")
                                          << u"Your key was disabled."_s;
        QTest::newRow("403 not JSON") << 403 << QByteArray("<html>no</html>") << failed;
        QTest::newRow("403 without message") << 403 << QByteArray("{\"error\":\"x\"}") << failed;
        // These rows expect whole minutes rounded down with a floor of one: 150 s gives 2, while
        // 30 s, 0 s and -40 s all give 1, and 3600 s gives 60, with "minute" singular only for 1.
        QTest::newRow("429 30 s") << 429 << QByteArray("{\"retryAfterSeconds\":30}")
                                  << u"Next refresh available in 1 minute."_s;
        QTest::newRow("429 150 s") << 429 << QByteArray("{\"retryAfterSeconds\":150}")
                                   << u"Next refresh available in 2 minutes."_s;
        QTest::newRow("429 3600 s") << 429 << QByteArray("{\"retryAfterSeconds\":3600}")
                                    << u"Next refresh available in 60 minutes."_s;
        QTest::newRow("429 0 s") << 429 << QByteArray("{\"retryAfterSeconds\":0}")
                                 << u"Next refresh available in 1 minute."_s;
        QTest::newRow("429 negative") << 429 << QByteArray("{\"retryAfterSeconds\":-40}")
                                      << u"Next refresh available in 1 minute."_s;
        // A value far beyond the 64-bit range is clamped to the largest signed 64-bit integer
        // instead of overflowing.
        QTest::newRow("429 huge, clamped") << 429 << QByteArray("{\"retryAfterSeconds\":1e300}")
                                           << u"Next refresh available in 9223372036854775807 minutes."_s;
        // A 429 without a retryAfterSeconds body and statuses with no special case all fall back
        // to the generic failure text.
        QTest::newRow("429 without body") << 429 << QByteArray() << failed;
        QTest::newRow("500") << 500 << QByteArray("oops") << failed;
        QTest::newRow("404") << 404 << QByteArray("{\"message\":\"x\"}") << failed;
    }

    void mapsStatusesToMessages()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        m_server.route(kBootstrap, {status, body});
        MarketDataProvider provider(BundleInfo{});
        const auto result = fetch(provider, m_server.url());
        QVERIFY(!result.ok());
        // Every status failure is reported as a Service error, unlike the decoding and transport
        // cases below.
        QCOMPARE(result.error().kind, Error::Kind::Service);
        QCOMPARE(result.error().message,
                 QString(message).replace(u"{url}"_s, m_server.url().toString()));
    }

    void failsWithTheDecoderErrorOnBadBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("truncate");
        // A valid document that is cut off mid-transfer by the server's truncate flag, so it fails
        // while being read rather than because its content is wrong.
        const QByteArray good = fixtures::body(fixtures::document({u"a"_s}, {u"a"_s}, {fixtures::quote(u"a"_s, 1)}));
        QTest::newRow("empty 200") << QByteArray() << false;
        QTest::newRow("connection cut mid-body") << good << true;
        QTest::newRow("wrong type") << QByteArray("{\"nextClientRefreshSeconds\":true}") << false;
    }

    void failsWithTheDecoderErrorOnBadBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, truncate);
        TestHttpServer::Response response{200, body};
        response.truncate = truncate;
        m_server.route(kBootstrap, response);
        MarketDataProvider provider(BundleInfo{});
        const auto result = fetch(provider, m_server.url());
        QVERIFY(!result.ok());
        // Bad bodies must not be reported as Service errors, which would hide them behind a
        // status-style message; the message is printed if this check fails.
        QVERIFY2(result.error().kind != Error::Kind::Service, qPrintable(messageOf(result)));
        QVERIFY(!result.error().message.isEmpty());
    }

    // The base path /prefix/ must stay in front of the API path, and a 302 must be followed to the
    // new location.
    void keepsThePathPrefixAndFollowsRedirects()
    {
        TestHttpServer::Response redirect{302, {}};
        redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/moved/document")));
        m_server.route("/prefix/api/v1/app/bootstrap", redirect);
        m_server.route("/moved/document",
                       {200, fixtures::body(fixtures::document({u"a"_s}, {u"a"_s}, {fixtures::quote(u"a"_s, 7)}))});
        MarketDataProvider provider(BundleInfo{});
        QUrl base = m_server.url();
        base.setPath(u"/prefix/"_s);
        const auto result = fetch(provider, base);
        QVERIFY2(result.ok(), qPrintable(messageOf(result)));
        // A price of 7 can only come from the redirect target's body, which shows the redirect was
        // followed and decoded.
        QCOMPARE(result.value().snapshots.first().price, 7.0);
        QCOMPARE(m_server.requests().first().target, QByteArray("/prefix/api/v1/app/bootstrap"));
    }

    void reportsAnAnswerThatIsNotHttp()
    {
        // A file URL produces a reply that is not an HTTP response, which the provider reports
        // with its own fixed message.
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + u"/api/v1/app"_s));
        QFile file(dir.path() + u"/api/v1/app/bootstrap"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
        file.close();
        MarketDataProvider provider(BundleInfo{});
        const auto result = fetch(provider, QUrl::fromLocalFile(dir.path()));
        QCOMPARE(messageOf(result), u"Invalid response from VANTIX"_s);
    }

    void reportsTransportFailures()
    {
        MarketDataProvider provider(BundleInfo{});
        // A port that was free a moment ago: nothing listens there.
        QTcpServer probe;
        // Port 0 lets the system pick a free port, and closing the probe afterwards leaves nothing
        // listening there.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        QUrl closed(u"http://127.0.0.1"_s);
        closed.setPort(probe.serverPort());
        probe.close();
        const auto refused = fetch(provider, closed);
        QVERIFY(!refused.ok());
        // Connection failures are Transport errors; only the start of the message is compared
        // because the rest may vary.
        QCOMPARE(refused.error().kind, Error::Kind::Transport);
        QVERIFY2(refused.error().message.startsWith(u"Could not connect to the server"_s),
                 qPrintable(refused.error().message));
    }

    void givesUpOnAStalledServer()
    {
        TestHttpServer::Response stall;
        stall.stall = true;
        // A stalled route accepts the request but never answers, so only the provider's time-out
        // can end the fetch.
        m_server.route(kBootstrap, stall);
        MarketDataProvider provider(BundleInfo{});
        QElapsedTimer timer;
        timer.start();
        const auto result = fetch(provider, m_server.url());
        QCOMPARE(messageOf(result), u"The request timed out."_s);
        QVERIFY(timer.elapsed() < 16000); // bounded by the idle time-out, never hangs
    }

    void refusesAnUntrustedCertificate()
    {
        QTemporaryDir dir;
        QProcess openssl;
        // Generates a one-day self-signed certificate, which needs an openssl binary on the PATH;
        // the system does not trust it, so the handshake must fail.
        openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s,
                                      u"-subj"_s, u"/CN=127.0.0.1"_s, u"-days"_s, u"1"_s,
                                      u"-keyout"_s, dir.filePath(u"key.pem"_s), u"-out"_s,
                                      dir.filePath(u"cert.pem"_s)});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        QFile certFile(dir.filePath(u"cert.pem"_s)), keyFile(dir.filePath(u"key.pem"_s));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        TestHttpServer tls;
        QVERIFY(tls.listenTls(QSslCertificate(certFile.readAll()), QSslKey(keyFile.readAll(), QSsl::Rsa)));
        tls.route(kBootstrap, {200, fixtures::body(fixtures::document({}, {}, {}))});
        MarketDataProvider provider(BundleInfo{});
        const auto result = fetch(provider, tls.url());
        QVERIFY(!result.ok());
        // Certificate failures are Transport errors with their own message prefix, distinct from a
        // refused connection.
        QCOMPARE(result.error().kind, Error::Kind::Transport);
        QVERIFY2(result.error().message.startsWith(u"A secure connection to the server could not be made"_s),
                 qPrintable(result.error().message));
        QVERIFY(tls.requests().isEmpty()); // nothing was sent over the untrusted connection
    }

    void createsAccountLinks()
    {
        MarketDataProvider provider(BundleInfo{});
        auto link = [&] {
            // Each call runs a fresh request against whatever the account-link route currently
            // returns, so the route is replaced between checks.
            return awaitTask(provider.createAccountLink(m_server.url(), u"KEY"_s, u"ID"_s));
        };
        m_server.route("/api/v1/app/account-link", {200, "{\"url\":\"https://example.com/account?t=abc\"}"});
        auto ok = link();
        QVERIFY(ok.ok());
        QCOMPARE(ok.value(), QUrl(u"https://example.com/account?t=abc"_s));
        // Account links are requested with POST and never carry the instrument selection header.
        QCOMPARE(m_server.requests().last().method, QByteArray("POST"));
        QVERIFY(!m_server.requests().last().hasHeader("X-Vantix-Selected-Instruments"));

        m_server.route("/api/v1/app/account-link", {500, "{\"url\":\"https://example.com\"}"});
        // A server error gives a fixed message even when the body contains a usable url.
        QCOMPARE(link().error().message, u"Could not open your account page."_s);
        m_server.route("/api/v1/app/account-link", {200, "{\"link\":\"x\"}"});
        // A 200 body without a "url" field is a Decoding error, not a Service error.
        QCOMPARE(link().error().kind, Error::Kind::Decoding);
    }

private:
    // Shared by every test in the class; routes persist across tests, so each test sets the routes
    // it relies on.
    TestHttpServer m_server;
};

QTEST_GUILESS_MAIN(MarketDataProviderTest)
#include "MarketDataProviderTest.moc"
