/*
 * Implements test fixtures that drive real processes. runProgram runs a command to its end with
 * capped waits. PostgresCluster builds and runs a throwaway cluster as the postgres user through
 * runuser and pg_ctl. ServerProcess launches vantix-server and learns its address from the first
 * line it prints. httpRequest and rawExchange talk to that server over HTTP or a bare TCP socket.
 * A PostgresCluster must have start succeed before restart or createDatabase, since both rely on
 * the binaries, folder and port that start chooses. For ServerProcess, launch comes before
 * waitUntilListening, and url and port mean something only after waitUntilListening succeeds.
 */
#include "ServerFixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace vantix::testing {

using namespace Qt::StringLiterals;

// Returns an empty string when VANTIX_BIN_DIR is unset, and launch then looks for /vantix-server.
QString binDir()
{
    return qEnvironmentVariable("VANTIX_BIN_DIR");
}

// If the program fails to start, exitCode stays -1 and err holds Qt's reason. Standard input is
// closed at once, so a program that reads it sees end of input instead of blocking. After 60 s the
// process is killed. A crash or kill also reports -1, so exit code 0 means a normal finish.
ProcessResult runProgram(const QString &program, const QStringList &args,
                         const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    ProcessResult result;
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Listens on port 0 so the system picks a free loopback port, then returns that number as the
// probe closes at scope end.
static quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

PostgresCluster::~PostgresCluster()
{
    stop();
}

// Runs pg_ctl from the selected version's folder as the postgres user; success means exit code 0.
bool PostgresCluster::pgCtl(const QStringList &args)
{
    const ProcessResult result = runProgram(u"runuser"_s, QStringList{u"-u"_s, u"postgres"_s, u"--"_s,
                                                         m_bin + u"/pg_ctl"_s} + args);
    return result.exitCode == 0;
}

bool PostgresCluster::start(QString *why)
{
    // Versions are tried from newest to oldest. A folder counts only if it has both initdb and
    // pg_ctl.
    for (const char *version : {"17", "16", "15"}) {
        const QString bin = u"/usr/lib/postgresql/%1/bin"_s.arg(QLatin1StringView(version));
        if (QFile::exists(bin + u"/initdb"_s) && QFile::exists(bin + u"/pg_ctl"_s)) {
            m_bin = bin;
            break;
        }
    }
    if (m_bin.isEmpty()) {
        *why = u"PostgreSQL server programs are not installed"_s;
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>();
    // The postgres user must reach the folder; only its data folder is its own.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadOther | QFile::ExeOther |
                                             QFile::ReadGroup | QFile::ExeGroup);
    const QString data = m_dir->filePath(u"data"_s);
    QDir().mkpath(data);
    // Both the data folder and its parent go to postgres, because restart writes the log and the
    // socket (-k) into the parent.
    if (runProgram(u"chown"_s, {u"postgres:postgres"_s, data, m_dir->path()}).exitCode != 0) {
        *why = u"cannot hand the cluster folder to the postgres user"_s;
        return false;
    }
    // Trust authentication lets psql and the URL from createDatabase connect as postgres without a
    // password. -N skips syncing to disk. UTF8 with the C locale keeps results independent of the
    // machine's settings.
    const ProcessResult init =
        runProgram(u"runuser"_s, {u"-u"_s, u"postgres"_s, u"--"_s, m_bin + u"/initdb"_s, u"-D"_s,
                                  data, u"-U"_s, u"postgres"_s, u"--auth=trust"_s, u"-N"_s,
                                  u"-E"_s, u"UTF8"_s, u"--locale=C"_s});
    if (init.exitCode != 0) {
        *why = u"initdb failed: "_s + QString::fromUtf8(init.err);
        return false;
    }
    m_port = freePort();
    // On failure the folder is kept, so its log can still be read after this object is destroyed.
    if (!restart()) {
        *why = u"pg_ctl start failed; see "_s + m_dir->filePath(u"log"_s);
        m_dir->setAutoRemove(false);
        return false;
    }
    return true;
}

// Serves as the first start too. With -w and -t 60, pg_ctl returns only once the server accepts
// connections or 60 s pass, so m_running means a usable cluster. The port chosen by start is
// reused, so connection URLs stay valid across stop and restart.
bool PostgresCluster::restart()
{
    // No fsync (the machine does not crash during a test), but commits are not delayed: the
    // outage test stops the cluster at once and expects nothing committed to be lost.
    const QString options = u"-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off "
                            "-c max_connections=200"_s
                                .arg(m_port)
                                .arg(m_dir->path());
    m_running = pgCtl({u"-D"_s, m_dir->filePath(u"data"_s), u"-l"_s, m_dir->filePath(u"log"_s),
                       u"-o"_s, options, u"-w"_s, u"-t"_s, u"60"_s, u"start"_s});
    return m_running;
}

// Immediate mode ends the server without a clean shutdown. A stopped or never-started cluster is
// skipped, so a second call does nothing.
void PostgresCluster::stop()
{
    if (!m_running)
        return;
    pgCtl({u"-D"_s, m_dir->filePath(u"data"_s), u"-m"_s, u"immediate"_s, u"-w"_s, u"stop"_s});
    m_running = false;
}

// Each call creates a new numbered database, the first being vantix_test_1, and returns a
// password-less URL for it on the cluster's port. On failure it returns an empty string and puts
// psql's error text in why.
QString PostgresCluster::createDatabase(QString *why)
{
    const QString name = u"vantix_test_%1"_s.arg(++m_databases);
    const ProcessResult created = runProgram(
        u"runuser"_s, {u"-u"_s, u"postgres"_s, u"--"_s, m_bin + u"/psql"_s, u"-h"_s, u"127.0.0.1"_s,
                       u"-p"_s, QString::number(m_port), u"-U"_s, u"postgres"_s, u"-d"_s,
                       u"postgres"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s, u"-c"_s,
                       u"CREATE DATABASE "_s + name});
    if (created.exitCode != 0) {
        *why = QString::fromUtf8(created.err);
        return {};
    }
    return u"postgresql://postgres@127.0.0.1:%1/%2"_s.arg(m_port).arg(name);
}

ServerProcess::~ServerProcess()
{
    stop();
}

bool ServerProcess::start(const QStringList &args, QString *why)
{
    launch(args);
    return waitUntilListening(why);
}

void ServerProcess::launch(const QStringList &args)
{
    // Port 0 makes the server choose a free port, which it reports on its first output line. The
    // caller's args follow the --listen pair.
    m_process.start(binDir() + u"/vantix-server"_s, QStringList{u"--listen"_s, u"127.0.0.1:0"_s} + args);
}

// Returns false with a reason when the program does not start within 10 s, stays silent for 20 s
// before a full line, or prints anything other than "listening on " first. The text after that
// 13-character prefix becomes m_base, which url() prefixes to paths.
bool ServerProcess::waitUntilListening(QString *why)
{
    if (!m_process.waitForStarted(10000)) {
        if (why)
            *why = m_process.errorString();
        return false;
    }
    // Each wait restarts the 20 s allowance, so a slow server that keeps printing is still waited
    // for.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(20000)) {
            if (why)
                *why = QString::fromUtf8(m_process.readAllStandardError());
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("listening on ")) {
        if (why)
            *why = QString::fromUtf8(line + m_process.readAllStandardError());
        return false;
    }
    m_base = QUrl(QString::fromUtf8(line.mid(13)));
    return m_base.isValid();
}

// Asks the server to exit (SIGTERM on Unix) and kills it after 10 s; once it has exited, this does
// nothing.
void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

// Keeps adding standard output until text appears or ms pass, waiting at most 500 ms at a time.
// Matching runs on the accumulated bytes, so text split across reads is still found. Everything
// read, matched or not, goes to seen and is no longer available to readAllOutput.
bool ServerProcess::waitForOutput(const QByteArray &text, int ms, QByteArray *seen)
{
    QDeadlineTimer deadline(ms);
    QByteArray output;
    while (!output.contains(text)) {
        output += m_process.readAllStandardOutput();
        if (output.contains(text) || deadline.hasExpired())
            break;
        m_process.waitForReadyRead(int(std::min<qint64>(500, deadline.remainingTime())));
    }
    if (seen)
        *seen += output;
    return output.contains(text);
}

// Skips terminate, so the server gets no chance to clean up.
void ServerProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished();
}

QUrl ServerProcess::url(const QString &pathAndQuery) const
{
    return QUrl(m_base.toString() + pathAndQuery);
}

// Makes a synchronous request on a private manager and event loop, with a 15 s transfer timeout.
// Header names are lower-cased; a header that repeats keeps only its last value. error is set only
// when no HTTP status arrived, so a 404 gives status 404 and an empty error.
HttpReply httpRequest(const QByteArray &method, const QUrl &url,
                      const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    request.setTransferTimeout(15000);
    // HEAD as a custom verb would make the client wait for a body.
    std::unique_ptr<QNetworkReply> reply(method == "HEAD" ? manager.head(request)
                                                          : manager.sendCustomRequest(request, method));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished again, so the loop is entered only
    // otherwise.
    if (!reply->isFinished())
        loop.exec();
    HttpReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        result.headers.insert(name.toLower(), value);
    if (reply->error() != QNetworkReply::NoError && result.status == 0)
        result.error = reply->errorString();
    return result;
}

// Reads the three digits after "HTTP/1.x ", so "HTTP/1.1 404 Not Found" gives 404. Anything else,
// including an empty answer, gives 0.
int RawAnswer::status() const
{
    if (!bytes.startsWith("HTTP/1."))
        return 0;
    return bytes.mid(9, 3).toInt();
}

// Returns an empty answer when binding to from or connecting within 5 s fails. The bytes are sent
// once. Each loop step waits up to 50 ms to write and 50 ms to read, so the loop can run about 100
// ms past ms.
RawAnswer rawExchange(quint16 port, const QByteArray &bytes, int ms, const QHostAddress &from,
                      const std::function<bool(const QByteArray &)> &enough)
{
    RawAnswer answer;
    QTcpSocket socket;
    if (!from.isNull() && !socket.bind(from))
        return answer;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return answer;
    socket.write(bytes);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        socket.waitForBytesWritten(50);
        if (socket.waitForReadyRead(50))
            answer.bytes += socket.readAll();
        if (enough && enough(answer.bytes))
            break;
        // The unconnected state means the server closed the connection. closed is set only here,
        // not when enough or the deadline ends the loop.
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            answer.closed = true;
            break;
        }
    }
    // A last read picks up bytes that arrived after the final wait.
    answer.bytes += socket.readAll();
    return answer;
}

} // namespace vantix::testing
