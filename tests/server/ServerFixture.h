#pragma once

// Real parts for the server tests: the vantix-server program on a free loopback port, a
// private PostgreSQL cluster, and a plain HTTP client.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>

namespace vantix::testing {

QString binDir();

struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end (at most 60 s).
ProcessResult runProgram(const QString &program, const QStringList &args,
                         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

// A PostgreSQL cluster of its own in a temporary folder, on a free loopback port, run as the
// postgres user (the server refuses root). Stopped when destroyed.
class PostgresCluster
{
public:
    ~PostgresCluster();
    // False (with the reason) when PostgreSQL is not installed or does not start.
    bool start(QString *why);
    void stop();
    bool restart();
    QString createDatabase(QString *why);
    bool isRunning() const { return m_running; }

private:
    bool pgCtl(const QStringList &args);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bin;
    quint16 m_port = 0;
    bool m_running = false;
    int m_databases = 0;
};

// One vantix-server process; the first line it prints gives its address.
class ServerProcess
{
public:
    ~ServerProcess();
    // Launches the server on a free loopback port and waits until it listens.
    bool start(const QStringList &args, QString *why = nullptr);
    // The two halves of start, for starting several at once.
    void launch(const QStringList &args);
    bool waitUntilListening(QString *why = nullptr);
    void stop();
    QUrl url(const QString &pathAndQuery = QString()) const;
    quint16 port() const { return m_base.port(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QByteArray readAllErrors() { return m_process.readAllStandardError(); }
    // Standard output after the "listening on" line.
    QByteArray readAllOutput() { return m_process.readAllStandardOutput(); }
    // Waits up to `ms` for a line of standard output that contains `text`.
    bool waitForOutput(const QByteArray &text, int ms, QByteArray *seen = nullptr);
    // Dies the way a crashed server does: no stop, nothing given back.
    void kill();

private:
    QProcess m_process;
    QUrl m_base;
};

struct HttpReply
{
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QString error;
};

HttpReply httpRequest(const QByteArray &method, const QUrl &url,
                      const QList<std::pair<QByteArray, QByteArray>> &headers = {});

// What came back on a raw connection: every byte, and whether the server closed it.
struct RawAnswer
{
    QByteArray bytes;
    bool closed = false;
    // The status of the first answer, 0 without one.
    int status() const;
    int count(const QByteArray &text) const { return int(bytes.count(text)); }
};

// Sends raw bytes on a new connection (from the loopback address `from` when given) and
// collects the answer until the server closes, `enough` says so, or `ms` pass.
RawAnswer rawExchange(quint16 port, const QByteArray &bytes, int ms = 5000,
                      const QHostAddress &from = {},
                      const std::function<bool(const QByteArray &)> &enough = {});

} // namespace vantix::testing
