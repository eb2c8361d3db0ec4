/*
 * Runs the built vantix-bar program in its --print mode as a child process, then checks what it
 * writes to standard output and the status it exits with. A TestHttpServer plays the service for
 * the whole class. Each test routes canned responses to the bootstrap path, then calls run(). The
 * child finds the server through VANTIX_API_BASE_URL and keeps its settings in a temporary
 * XDG_CONFIG_HOME, which init() replaces before every test. run() waits by polling with
 * QTest::qWait rather than blocking, because the server answers from this process's own event
 * loop.
 */
#include "TestHttpServer.h"
#include "PayloadFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {
// Path of the request whose response drives each run; tests route either a quote document or an
// error body to it.
const QByteArray kBootstrap = "/api/v1/app/bootstrap";
}

// Runs the real vantix-bar --print against a scripted service.
class PrintFrontEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Listens on a port the server picks; url() later hands that address to each child
        // process.
        QVERIFY(m_server.listen());
        // The update path gets the same 404 reply in every test.
        m_server.route("/api/v1/app/update", {404, "{\"message\":\"none\"}"});
    }

    // A new config directory per test, so a key saved by one run, such as the --app-key test,
    // cannot reach the next.
    void init() { m_config = std::make_unique<QTemporaryDir>(); }

    void printsOneTextRecordAndExits()
    {
        serveQuotes();
        // --once makes the program print a single record and exit instead of refreshing.
        const auto [status, out] = run({u"--once"_s});
        QCOMPARE(status, 0);
        // Expected layout: the headline with its change, then one menu line per selected
        // instrument (a marked simulated, b marked stale, c with no price shown as updating), then
        // the error line and a blank line.
        const QString expected =
            u"\u25C6 A $10.00  \u25B2 +11.11%\n"_s
            u"\u25C6 A  Name of a  $10.00  simulated\n"_s
            u"\u25C6 B  Name of b  $2,500  stale\n"_s
            u"\u25C6 C  Name of c  updating\n"_s
            u"error: Some quotes are currently unavailable from VANTIX.app.\n\n"_s;
        QCOMPARE(out, expected);
    }

    void printsJsonAndWaybarRecords()
    {
        serveQuotes();
        auto [status, out] = run({u"--once"_s, u"--format"_s, u"json"_s});
        QCOMPARE(status, 0);
        const QJsonObject record = QJsonDocument::fromJson(out.toUtf8()).object();
        QCOMPARE(record[u"summary"_s][u"prefix"_s].toString(), u"\u25C6 A "_s);
        // Flat because a single run has no earlier refresh to compare the price with.
        QCOMPARE(record[u"summary"_s][u"trend"_s].toString(), u"flat"_s);
        // Only a and b carry prices; c has none and is listed under unavailable instead.
        QCOMPARE(record[u"quotes"_s].toArray().size(), 2);
        QCOMPARE(record[u"unavailable"_s].toArray(), QJsonArray{u"c"_s});
        QCOMPARE(record[u"staleInstrumentIDs"_s].toArray(), QJsonArray{u"b"_s});
        QCOMPARE(record[u"simulatedInstrumentIDs"_s].toArray(), QJsonArray{u"a"_s});
        QCOMPARE(record[u"selectedInstrumentIDs"_s].toArray(), (QJsonArray{u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(record[u"headlineInstrumentID"_s].toString(), u"a"_s);
        QCOMPARE(record[u"refreshIntervalSeconds"_s].toDouble(), 300.0);
        QCOMPARE(record[u"accountEmail"_s].toString(), u"user@example.com"_s);
        QCOMPARE(record[u"versionDisplay"_s].toString(), u"Dev (local)"_s);
        QVERIFY(record[u"updateDownloadURL"_s].isNull());

        std::tie(status, out) = run({u"--once"_s, u"--format"_s, u"waybar"_s});
        const QJsonObject bar = QJsonDocument::fromJson(out.toUtf8()).object();
        QCOMPARE(bar[u"text"_s].toString(), u"\u25C6 A $10.00"_s);
        // The class list holds the trend and an error mark, matching the unavailable-quotes error
        // of the text record.
        QCOMPARE(bar[u"class"_s].toArray(), (QJsonArray{u"flat"_s, u"error"_s}));
        // Only the tooltip's line count is pinned, not its wording.
        QCOMPARE(bar[u"tooltip"_s].toString().split(u'\n').size(), 4);
    }

    void savesTheKeyBeforeTheFirstRefreshAndFailsOnErrors()
    {
        // The bootstrap request is refused with 403; the message in the body is what the program
        // must print.
        m_server.route(kBootstrap, {403, "{\"message\":\"Unknown app key.\"}"});
        m_server.clearRequests();
        // The key is passed in lower case with blanks around it.
        const auto [status, out] = run({u"--once"_s, u"--app-key"_s, u" my-key "_s});
        // A failed refresh under --once ends with status 1 after printing the loading line and the
        // error.
        QCOMPARE(status, 1);
        QCOMPARE(out, u"VANTIX  Loading\nerror: Unknown app key.\n\n"_s);
        // The first request already carries the key trimmed and upper-cased, so it was normalised
        // and stored before the first refresh went out.
        QCOMPARE(m_server.requests().first().header("X-Vantix-App-Key"), QByteArray("MY-KEY"));
    }

    void endsWhenItsReaderIsGone()
    {
        // A status bar that quits closes the pipe; without --once the program would otherwise
        // go on refreshing for nobody.
        serveQuotes();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_s, m_config->path());
        env.insert(u"VANTIX_API_BASE_URL"_s, m_server.url().toString());
        process.setProcessEnvironment(env);
        // The reader of the pipe ends at once; the shell ends when the program does and
        // reports its status.
        process.start(u"bash"_s, {u"-o"_s, u"pipefail"_s, u"-c"_s,
                                  u"\"$0\" --print --format waybar | true"_s,
                                  qEnvironmentVariable("VANTIX_BIN_DIR") + u"/vantix-bar"_s});
        QVERIFY(process.waitForStarted());
        // Polling lets the event loop run so the test server keeps answering; 20 seconds bounds a
        // program that never notices the closed pipe.
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
        // NormalExit shows the shell ended by itself rather than being killed.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // With pipefail the shell reports the failing status of vantix-bar rather than the success
        // of true, so 1 is the program's own exit after losing its reader.
        QCOMPARE(process.exitCode(), 1);
    }

    void refusesUnknownFormats()
    {
        const auto [status, out] = run({u"--format"_s, u"xml"_s});
        // Status 2 with no output: the format is refused before any record is written.
        QCOMPARE(status, 2);
        QVERIFY(out.isEmpty());
    }

private:
    // Routes a bootstrap document with three instruments: a priced and simulated, b priced and
    // stale, c with no price. For a, the third argument of fixtures::quote acts as the reference
    // price: (10 − 9) / 9 gives the +11.11% in the text record.
    void serveQuotes()
    {
        // a from the simulated market, b a live price whose sources stopped answering.
        auto simulated = fixtures::quote(u"a"_s, 10, 9);
        simulated.sourceName = u"Simulated"_s;
        auto stale = fixtures::quote(u"b"_s, 2500);
        stale.sourceName = u"Kraken"_s;
        stale.isStale = true;
        auto doc = fixtures::document({u"a"_s, u"b"_s, u"c"_s}, {u"a"_s, u"b"_s, u"c"_s},
                                      {simulated, stale, fixtures::quote(u"c"_s, std::nullopt)});
        m_server.route(kBootstrap, {200, fixtures::body(doc)});
    }

    // Starts vantix-bar with the given arguments and returns its exit code and standard output. A
    // process still running after 20 seconds is killed and reported as status -1 with the text
    // "timed out", which no test expects, so the comparison fails.
    std::pair<int, QString> run(QStringList arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_s, m_config->path());
        env.insert(u"VANTIX_API_BASE_URL"_s, m_server.url().toString());
        process.setProcessEnvironment(env);
        // --print always comes first, so callers pass only the options that follow it.
        arguments.prepend(u"--print"_s);
        process.start(qEnvironmentVariable("VANTIX_BIN_DIR") + u"/vantix-bar"_s, arguments);
        // The event loop must run so that the test server can answer.
        QDeadlineTimer deadline(20000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            // Waits for the killed child so QProcess is not destroyed while it still runs.
            process.waitForFinished();
            return {-1, u"timed out"_s};
        }
        // Output is read only once the process has ended, so the whole of it is compared.
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
    }

    TestHttpServer m_server;
    // Held by pointer so init() can swap in a new directory before each test; the replaced
    // QTemporaryDir removes its directory when destroyed.
    std::unique_ptr<QTemporaryDir> m_config;
};

QTEST_GUILESS_MAIN(PrintFrontEndTest)
#include "PrintFrontEndTest.moc"
