// vantix-server's HTTP front end as a hostile client meets it: requests that could be read two
// ways, pipelining, connection limits and timeouts, TLS suites, streamed downloads and ranges.

#include "ServerFixture.h"
#include "protocol/ServiceProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vantix;
using namespace vantix::testing;
using namespace Qt::StringLiterals;

namespace {

// Authorization header value carrying the built-in API token, for the request to the bootstrap
// route.
const QByteArray kToken = "Bearer " + ServiceProtocol::builtInApiToken().toUtf8();
// A well-formed keep-alive request sent after a bad one; if it is ever answered, the bad request's
// leftover bytes were read as a request.
const QByteArray kFollowing = "GET /account HTTP/1.1\r\nHost: x\r\n\r\n";
// The same request asking to be closed after the answer, so the exchange ends as soon as it is
// answered.
const QByteArray kClosing = "GET /account HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// Plain sockets connected to the server that never send a byte.
class IdleConnections
{
public:
    // Closes every descriptor open() stored, including one whose connect failed.
    ~IdleConnections()
    {
        for (int fd : m_fds)
            ::close(fd);
    }
    bool open(quint16 port, int count)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        // Port and address are converted to network byte order, as sockaddr_in requires.
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            // SOCK_CLOEXEC keeps these descriptors out of the child processes the test starts.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            // Stored before connect so that a failed connect is still closed by the destructor.
            m_fds.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
                return false;
        }
        return true;
    }

private:
    std::vector<int> m_fds;
};

} // namespace

// m_server, started in initTestCase with --demo, serves the tests needing no special options; the
// others start servers of their own with extra flags.
class HttpFrontEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void ambiguousRequestsAreRefusedAndTheConnectionClosed_data();
    void ambiguousRequestsAreRefusedAndTheConnectionClosed();
    void pipelinedRequestsAreAnsweredInOrder();
    void connectionsThatAskToCloseAreClosedAfterTheAnswer_data();
    void connectionsThatAskToCloseAreClosedAfterTheAnswer();
    void idleAndSlowClientsAreClosedWithoutStarvingOthers();
    void tlsListenerKeepsAcceptingBesideThousandsOfIdleConnections();
    void tlsOffersOnlyForwardSecretAeadSuites_data();
    void tlsOffersOnlyForwardSecretAeadSuites();
    void releaseRangesResumeADownload_data();
    void releaseRangesResumeADownload();
    void slowDownloadIsNotCutWhileItProgresses();

private:
    // Every server gets the same database and releases directory, so archives publishArchive adds
    // are served by m_server too.
    QStringList args(const QStringList &more = {}) const;
    // Makes a self-signed certificate and key once and keeps their paths; returns false when
    // openssl is missing or fails.
    bool makeCertificate();
    // Publishes an archive of `size` pseudo-random bytes; returns its name.
    QString publishArchive(qint64 size, QByteArray *content);

    QTemporaryDir m_dir;
    ServerProcess m_server;
    QString m_cert;
    QString m_key;
    // Counts published archives so each gets a distinct name, version and build.
    int m_releases = 0;
};

void HttpFrontEndTest::initTestCase()
{
    QVERIFY(QFile::exists(binDir() + u"/vantix-server"_s));
    QVERIFY(m_dir.isValid());
    // Thousands of connections need as many descriptors on this side too.
    rlimit files{};
    // Raises the soft descriptor limit to the hard limit; the TLS test holds 3000 connections open
    // at once.
    QVERIFY(getrlimit(RLIMIT_NOFILE, &files) == 0);
    files.rlim_cur = files.rlim_max;
    QVERIFY(setrlimit(RLIMIT_NOFILE, &files) == 0);
    QString why;
    QVERIFY2(m_server.start(args({u"--demo"_s}), &why), qPrintable(why));
}

QStringList HttpFrontEndTest::args(const QStringList &more) const
{
    return QStringList{u"--database"_s, u"sqlite://"_s + m_dir.filePath(u"vantix.db"_s),
                       u"--releases"_s, m_dir.filePath(u"releases"_s)} +
           more;
}

bool HttpFrontEndTest::makeCertificate()
{
    // A success is kept and reused; a failure is not, so the next caller tries again.
    if (!m_cert.isEmpty())
        return true;
    if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
        return false;
    const QString cert = m_dir.filePath(u"cert.pem"_s), key = m_dir.filePath(u"key.pem"_s);
    const ProcessResult made = runProgram(
        u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s,
                       u"-keyout"_s, key, u"-out"_s, cert, u"-days"_s, u"2"_s, u"-subj"_s,
                       u"/CN=127.0.0.1"_s, u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s});
    // On failure the member paths stay empty.
    if (made.exitCode != 0)
        return false;
    m_cert = cert;
    m_key = key;
    return true;
}

QString HttpFrontEndTest::publishArchive(qint64 size, QByteArray *content)
{
    // Incremented first: the first call publishes VANTIX-linux-1.1.0.zip as version 1.1.0, build
    // 1.
    const QString name = u"VANTIX-linux-1.%1.0.zip"_s.arg(++m_releases);
    QByteArray bytes;
    bytes.reserve(size);
    // Content is a SHA-256 chain seeded with the zip signature, 32 bytes per round, cut to size:
    // 300000 bytes take exactly 9375 rounds; the same size always gives the same bytes.
    QByteArray block = "PK\x03\x04";
    while (bytes.size() < size) {
        block = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
        bytes += block;
    }
    bytes.truncate(size);
    // Files are written to dist, then handed to the server's publish command by the record's path.
    QDir dist(m_dir.filePath(u"dist"_s));
    dist.mkpath(u"."_s);
    QFile archive(dist.filePath(name)), checksum(dist.filePath(name + u".sha256"_s)),
        record(dist.filePath(name + u".json"_s));
    if (!archive.open(QIODevice::WriteOnly) || !checksum.open(QIODevice::WriteOnly) ||
        !record.open(QIODevice::WriteOnly))
        return {};
    archive.write(bytes);
    // Checksum line in sha256sum form: hex digest, two spaces, file name, newline.
    checksum.write(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "  " +
                   name.toUtf8() + "\n");
    record.write(QJsonDocument(QJsonObject{{u"platform"_s, u"linux"_s},
                                           {u"version"_s, u"1.%1.0"_s.arg(m_releases)},
                                           {u"build"_s, m_releases},
                                           {u"archive"_s, name},
                                           {u"checksum"_s, name + u".sha256"_s}})
                     .toJson());
    // Closing flushes the files before the publish process reads them.
    archive.close();
    checksum.close();
    record.close();
    const ProcessResult published = runProgram(
        binDir() + u"/vantix-server"_s,
        {u"release"_s, u"publish"_s, record.fileName(), u"--database"_s,
         u"sqlite://"_s + m_dir.filePath(u"vantix.db"_s), u"--releases"_s,
         m_dir.filePath(u"releases"_s)});
    // A failed publish is logged with its stderr and returns an empty name, leaving content
    // untouched.
    if (published.exitCode != 0) {
        qWarning() << published.err;
        return {};
    }
    *content = bytes;
    return name;
}

void HttpFrontEndTest::ambiguousRequestsAreRefusedAndTheConnectionClosed_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    // Headers left open so each row appends its own framing headers, the blank line and any body.
    const QByteArray post = "POST /api/v1/app/account-link HTTP/1.1\r\nHost: x\r\n";
    // The two lengths disagree, so the body could be 5 or 40 bytes.
    QTest::newRow("two Content-Length")
        << post + "Content-Length: 5\r\nContent-Length: 40\r\n\r\nhello" << 400;
    QTest::newRow("negative Content-Length") << post + "Content-Length: -1\r\n\r\n" << 400;
    QTest::newRow("Content-Length with letters") << post + "Content-Length: 12abc\r\n\r\n" << 400;
    // A length too large for any integer is refused as too large (413) rather than malformed.
    QTest::newRow("Content-Length beyond any number")
        << post + "Content-Length: 99999999999999999999999\r\n\r\n" << 413;
    QTest::newRow("Content-Length beside chunked")
        << post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" << 400;
    QTest::newRow("space before the colon")
        << post + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n" << 400;
    QTest::newRow("transfer coding other than chunked")
        << post + "Transfer-Encoding: gzip\r\n\r\n" << 400;
    QTest::newRow("two Host headers")
        << QByteArray("GET /account HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n") << 400;
    QTest::newRow("no Host") << QByteArray("GET /account HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("header line without a colon")
        << QByteArray("GET /account HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n") << 400;
    // 100 extra fields plus Host make 101 header fields, which must be refused with 431.
    QByteArray many = "GET /account HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 100; ++i)
        many += "X-Field-" + QByteArray::number(i) + ": v\r\n";
    QTest::newRow("100 header fields") << many + "\r\n" << 431;
}

// Whatever follows a request that could be framed two ways is never run as a request of its
// own: the answer refuses it and the connection ends.
void HttpFrontEndTest::ambiguousRequestsAreRefusedAndTheConnectionClosed()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    // The suspect request and kFollowing go out together on one connection.
    const RawAnswer answer = rawExchange(m_server.port(), request + kFollowing);
    QVERIFY2(answer.status() == status, answer.bytes.left(300).constData());
    QVERIFY(answer.closed);
    // No 200 anywhere means kFollowing was never answered.
    QCOMPARE(answer.count("200 OK"), 0);
    // A new connection is still served, so the refusal closed only that one connection.
    QCOMPARE(rawExchange(m_server.port(), kFollowing, 2000).status(), 200);
}

void HttpFrontEndTest::pipelinedRequestsAreAnsweredInOrder()
{
    // 1000 requests in one buffer, each naming its own platform from p0 to p999.
    constexpr int kRequests = 1000;
    QByteArray batch;
    for (int i = 0; i < kRequests; ++i)
        batch += "GET /api/v1/app/update?platform=p" + QByteArray::number(i) +
                 "&version=1&build=1 HTTP/1.1\r\nHost: x\r\n\r\n";
    // Reading stops once 1000 status lines have arrived and the bytes end with a JSON body's
    // closing brace.
    const RawAnswer answer =
        rawExchange(m_server.port(), batch, 30000, {}, [](const QByteArray &bytes) {
            return bytes.count("HTTP/1.1 404") >= kRequests && bytes.endsWith("}");
        });
    QCOMPARE(answer.count("HTTP/1.1 404"), kRequests);
    // Each 404 body names its platform; finding p0, p1, ... in that sequence shows the answers
    // follow request order.
    static const QRegularExpression published(u"published for p(\\d+)\\."_s);
    int expected = 0;
    for (auto it = published.globalMatch(QString::fromUtf8(answer.bytes)); it.hasNext();) {
        const int platform = it.next().captured(1).toInt();
        QCOMPARE(platform, expected);
        ++expected;
    }
    QCOMPARE(expected, kRequests);
    // None of the requests asked to close, so the connection stays open.
    QVERIFY(!answer.closed);
}

void HttpFrontEndTest::connectionsThatAskToCloseAreClosedAfterTheAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    // An HTTP/1.0 request without keep-alive asks to close.
    QTest::newRow("HTTP/1.0") << QByteArray("GET /account HTTP/1.0\r\n\r\n");
    QTest::newRow("Connection: close")
        << QByteArray("GET /account HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

void HttpFrontEndTest::connectionsThatAskToCloseAreClosedAfterTheAnswer()
{
    QFETCH(QByteArray, request);
    QElapsedTimer timer;
    timer.start();
    // The server's idle timeout is 30 s: only closing after the answer ends this early.
    const RawAnswer answer = rawExchange(m_server.port(), request, 10000);
    QCOMPARE(answer.status(), 200);
    QVERIFY(answer.closed);
    QVERIFY(timer.elapsed() < 10000);
}

void HttpFrontEndTest::idleAndSlowClientsAreClosedWithoutStarvingOthers()
{
    ServerProcess server;
    QString why;
    // A 3 s client timeout and at most four connections from one address.
    QVERIFY2(server.start(args({u"--client-timeout"_s, u"3"_s,
                                u"--max-connections-per-address"_s, u"4"_s}),
                          &why),
             qPrintable(why));
    // Different loopback addresses, so the per-address limit binds only greedy.
    const QHostAddress greedy(u"127.0.0.2"_s), other(u"127.0.0.3"_s);
    // One address holds all it may: two idle connections, one with a request half sent, one
    // that sends its request a byte at a time.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // Connections 0 and 1 stay idle, 2 sends a partial request line, 3 sends a whole line without
    // ending its headers and trickles more bytes later.
    for (int i = 0; i < 4; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(socket->bind(greedy));
        socket->connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket->waitForConnected(5000));
        if (i >= 2) {
            socket->write(i == 2 ? "GET /acc" : "GET /account HTTP/1.1\r\n");
            QVERIFY(socket->waitForBytesWritten(1000));
        }
        held.push_back(std::move(socket));
    }
    // Gives the server time to accept all four before the fifth arrives.
    QTest::qWait(200);

    // A fifth from that address is turned away at once; anyone else is served meanwhile.
    QElapsedTimer timer;
    timer.start();
    // Status 0 means no status line came back before the close.
    const RawAnswer refused = rawExchange(server.port(), kClosing, 5000, greedy);
    QVERIFY(refused.closed);
    QCOMPARE(refused.status(), 0);
    // Refused at once, not after the 3 s timeout.
    QVERIFY(timer.elapsed() < 1500);
    QCOMPARE(rawExchange(server.port(), kClosing, 2000, other).status(), 200);

    // Within about the timeout every held connection is closed, the one that keeps sending
    // included, and the address is served again.
    QTcpSocket &trickling = *held[3];
    QElapsedTimer trickle;
    trickle.start();
    // Writes a byte about every 400 ms until the server closes or 10 s pass; bytes keep arriving,
    // but the headers never end.
    while (trickling.state() == QAbstractSocket::ConnectedState && trickle.elapsed() < 10000) {
        trickling.write("X");
        trickling.waitForBytesWritten(100);
        trickling.waitForDisconnected(300);
    }
    QVERIFY(trickling.state() != QAbstractSocket::ConnectedState);
    // Closed after more than 1 s and under 6 s of trickling, around the 3 s timeout.
    QVERIFY2(trickle.elapsed() > 1000 && trickle.elapsed() < 6000,
             qPrintable(QString::number(trickle.elapsed())));
    for (const auto &socket : held) {
        if (socket->state() != QAbstractSocket::UnconnectedState)
            QVERIFY(socket->waitForDisconnected(6000));
    }
    // With all four gone, greedy's address is served again.
    QCOMPARE(rawExchange(server.port(), kClosing, 2000, greedy).status(), 200);
}

void HttpFrontEndTest::tlsListenerKeepsAcceptingBesideThousandsOfIdleConnections()
{
    if (!makeCertificate())
        QSKIP("openssl cannot make a certificate here");
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(args({u"--demo"_s, u"--tls-cert"_s, m_cert, u"--tls-key"_s, m_key,
                                u"--max-connections-per-address"_s, u"5000"_s}),
                          &why),
             qPrintable(why));
    // Connections that never start their handshake.
    IdleConnections idle;
    QVERIFY(idle.open(server.port(), 3000));

    // Makes the self-signed certificate a trusted CA in the process-wide default that new Qt TLS
    // sockets start from.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(m_cert));
    QSslConfiguration::setDefaultConfiguration(ssl);
    QElapsedTimer timer;
    timer.start();
    const HttpReply reply = httpRequest("GET", server.url(u"/api/v1/app/bootstrap"_s),
                                        {{"Authorization", kToken}});
    QVERIFY2(reply.status == 200, qPrintable(reply.error));
    // The bootstrap request must succeed within 10 s beside the 3000 idle connections.
    QVERIFY(timer.elapsed() < 10000);
}

void HttpFrontEndTest::tlsOffersOnlyForwardSecretAeadSuites_data()
{
    QTest::addColumn<QStringList>("client");
    QTest::addColumn<bool>("accepted");
    const QString tls12 = u"-tls1_2"_s;
    // Rows run openssl s_client; true means a suite must be agreed, false means the handshake must
    // fail.
    QTest::newRow("TLS 1.3") << QStringList{u"-tls1_3"_s} << true;
    QTest::newRow("ECDHE AES-GCM") << QStringList{tls12, u"-cipher"_s, u"ECDHE-RSA-AES128-GCM-SHA256"_s} << true;
    QTest::newRow("ECDHE ChaCha20") << QStringList{tls12, u"-cipher"_s, u"ECDHE-RSA-CHACHA20-POLY1305"_s} << true;
    QTest::newRow("static RSA AES-GCM") << QStringList{tls12, u"-cipher"_s, u"AES128-GCM-SHA256"_s} << false;
    // @SECLEVEL=0 lets the client offer a legacy suite at all, so a refusal comes from the server.
    QTest::newRow("static RSA CBC-SHA1") << QStringList{tls12, u"-cipher"_s, u"AES128-SHA@SECLEVEL=0"_s} << false;
    QTest::newRow("ECDHE CBC-SHA1") << QStringList{tls12, u"-cipher"_s, u"ECDHE-RSA-AES128-SHA@SECLEVEL=0"_s} << false;
    QTest::newRow("ECDHE CBC-SHA384") << QStringList{tls12, u"-cipher"_s, u"ECDHE-RSA-AES256-SHA384"_s} << false;
    QTest::newRow("TLS 1.1") << QStringList{u"-tls1_1"_s, u"-cipher"_s, u"DEFAULT@SECLEVEL=0"_s} << false;
}

void HttpFrontEndTest::tlsOffersOnlyForwardSecretAeadSuites()
{
    QFETCH(QStringList, client);
    QFETCH(bool, accepted);
    if (!makeCertificate())
        QSKIP("openssl cannot make a certificate here");
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(args({u"--tls-cert"_s, m_cert, u"--tls-key"_s, m_key}), &why),
             qPrintable(why));
    QProcess openssl;
    openssl.start(u"openssl"_s, QStringList{u"s_client"_s, u"-connect"_s,
                                            u"127.0.0.1:%1"_s.arg(server.port())} +
                                    client);
    QVERIFY(openssl.waitForStarted());
    // Closing stdin lets s_client end after the handshake instead of waiting for input.
    openssl.closeWriteChannel();
    QVERIFY(openssl.waitForFinished(15000));
    const QByteArray out = openssl.readAllStandardOutput();
    static const QRegularExpression negotiated(u"Cipher is ([A-Z0-9_-]+)"_s);
    const auto match = negotiated.match(QString::fromLatin1(out));
    // A cipher name other than NONE counts as agreed; no match at all counts as refused.
    const bool agreed = match.hasMatch() && match.captured(1) != u"NONE"_s;
    QVERIFY2(agreed == accepted, out.constData());
}

void HttpFrontEndTest::releaseRangesResumeADownload_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");

    // first and last are inclusive byte offsets into the 300000-byte archive published for these
    // rows.
    constexpr qint64 size = 300000;
    QTest::newRow("no range") << QByteArray() << 200 << 0LL << size - 1;
    QTest::newRow("first bytes") << QByteArray("bytes=0-99") << 206 << 0LL << 99LL;
    QTest::newRow("resume to the end") << QByteArray("bytes=123456-") << 206 << 123456LL << size - 1;
    // A suffix range: the last 10 bytes, offsets 299990 to 299999.
    QTest::newRow("last bytes") << QByteArray("bytes=-10") << 206 << size - 10 << size - 1;
    // An end past the file is clamped to 299999.
    QTest::newRow("end beyond the file") << QByteArray("bytes=299990-400000") << 206 << 299990LL << size - 1;
    // A start equal to the size cannot be met: 416, and first and last go unused.
    QTest::newRow("start beyond the file") << QByteArray("bytes=300000-") << 416 << 0LL << 0LL;
    // Several ranges are answered with the whole file and 200.
    QTest::newRow("several ranges: the whole file") << QByteArray("bytes=0-1,5-6") << 200 << 0LL << size - 1;
    QTest::newRow("other unit: the whole file") << QByteArray("items=0-1") << 200 << 0LL << size - 1;
}

void HttpFrontEndTest::releaseRangesResumeADownload()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    // Static so the archive is published once and shared by all rows; the name stays empty until
    // then.
    static QByteArray content;
    static QString name;
    if (name.isEmpty())
        name = publishArchive(300000, &content);
    QVERIFY(!name.isEmpty());
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!range.isEmpty())
        headers.append({"Range", range});
    const HttpReply reply = httpRequest("GET", m_server.url(u"/releases/"_s + name), headers);
    QCOMPARE(reply.status, status);
    if (status == 416) {
        QCOMPARE(reply.headers.value("content-range"), "bytes */" + QByteArray::number(content.size()));
        return;
    }
    QCOMPARE(reply.headers.value("accept-ranges"), QByteArray("bytes"));
    // For "bytes=0-99": first 0, last 99, so the body is mid(0, 100).
    QCOMPARE(reply.body, content.mid(first, last - first + 1));
    if (status == 206)
        QCOMPARE(reply.headers.value("content-range"),
                 "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' +
                     QByteArray::number(content.size()));
}

// The timeout counts time without progress: a download that takes several times as long
// while data keeps flowing completes.
void HttpFrontEndTest::slowDownloadIsNotCutWhileItProgresses()
{
    QByteArray content;
    // 24 MiB, 25165824 bytes.
    const QString name = publishArchive(24 * 1024 * 1024, &content);
    QVERIFY(!name.isEmpty());
    ServerProcess server;
    QString why;
    // A 1 s timeout, about a quarter of the time the download takes.
    QVERIFY2(server.start(args({u"--client-timeout"_s, u"1"_s}), &why), qPrintable(why));

    QTcpSocket socket;
    // A small receive buffer and 64 KiB reads hold the transfer to the pace of this loop.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    socket.setReadBufferSize(64 * 1024);
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /releases/" + name.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // About 6 MB/s: four seconds for the archive, four times the timeout.
    while (timer.elapsed() < 30000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(10);
        received += socket.read(64 * 1024);
        // Ends early once there are enough bytes for headers and body and the tail equals the
        // archive's last 64 bytes.
        if (received.size() >= content.size() + 100 && received.endsWith(content.right(64)))
            break;
        QTest::qWait(10);
    }
    received += socket.readAll();
    // A download under 2 s would not have outlasted the timeout enough to show anything.
    QVERIFY2(timer.elapsed() > 2000, "the download was not slow enough to show anything");
    // The body starts right after the blank line ending the headers.
    const qsizetype head = received.indexOf("\r\n\r\n") + 4;
    QVERIFY(received.startsWith("HTTP/1.1 200"));
    QCOMPARE(received.size() - head, content.size());
    QVERIFY(received.mid(head) == content);
}

QTEST_GUILESS_MAIN(HttpFrontEndTest)
#include "HttpFrontEndTest.moc"
