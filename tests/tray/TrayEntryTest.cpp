/*
 * Runs the vantix-bar binary as a child process with no usable tray and checks that it falls back
 * to printing what the tray would show. A local TestHttpServer stands in for the API and serves a
 * bootstrap document with btc at 23460.0, so every printing run must write "$23,460" to stdout.
 * Each test goes through start(), which strips the display variables from the inherited
 * environment, points the program at the server, and spins an event loop until the program exits.
 * initTestCase must run first so the server is listening before any start().
 */
#include "StateFixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// status stays -1 when the program fails to start, runs past the timeout or crashes, so
// QCOMPARE(run.status, 0) then fails.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

} // namespace

// vantix-bar started as a user starts it, where no tray can be shown: it says so and prints
// what the tray would show instead.
class TrayEntryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        // The route is registered once and is shared by every test row.
        m_server.route(fixture::bootstrapPath,
                       {200, wire::encode(fixture::document({u"btc"_s}, {{u"btc"_s, 23460.0}}))});
    }

    void fallsBackToPrinting_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform"); // empty: no display named at all
        QTest::addColumn<QString>("notice");
        QTest::newRow("no display")
            << QStringList{u"--once"_s} << QString()
            << u"vantix-bar: no display; printing what the tray would show instead"_s;
        QTest::newRow("a display without a tray")
            << QStringList{u"--once"_s} << u"offscreen"_s
            << u"vantix-bar: no system tray on this display; printing what the tray would show instead"_s;
        // An empty notice here means stderr must not mention "instead" at all, because printing
        // was asked for rather than fallen back to.
        QTest::newRow("printing asked for")
            << QStringList{u"--print"_s, u"--once"_s} << QString() << QString();
    }
    void fallsBackToPrinting()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(QString, notice);
        const Run run = start(arguments, platform);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.contains(u"$23,460"_s), qPrintable(run.out));
        if (notice.isEmpty())
            QVERIFY2(!run.err.contains(u"instead"_s), qPrintable(run.err));
        else
            QVERIFY2(run.err.contains(notice), qPrintable(run.err));
    }

    void aDisplayThatCannotBeReachedFallsBackToPrinting()
    {
        // Nothing listens as display 4242: Qt alone would end the program here.
        const Run run = start({u"--once"_s}, QString(), u":4242"_s);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.contains(u"$23,460"_s), qPrintable(run.out));
        QVERIFY2(run.err.contains(u"no system tray on this display"_s), qPrintable(run.err));
    }

    void helpNeedsNoDisplay()
    {
        const Run run = start({u"--help"_s}, QString());
        QCOMPARE(run.status, 0);
        QVERIFY(run.out.contains(u"--print"_s));
        // An unchanged request count shows that --help exits without contacting the server.
        QCOMPARE(m_server.requests().size(), m_requestsBefore);
    }

private:
    Run start(const QStringList &arguments, const QString &platform, const QString &display = {})
    {
        // Saved before launching so helpNeedsNoDisplay can compare counts afterwards.
        m_requestsBefore = m_server.requests().size();
        // The directory is removed when start returns, which is only after the program has exited
        // or been killed.
        QTemporaryDir home;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Inherited values would let the program find a real display or token, so only what the
        // test sets reaches it.
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VANTIX_APP_API_TOKEN"})
            environment.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            environment.insert(u"QT_QPA_PLATFORM"_s, platform);
        if (!display.isEmpty())
            environment.insert(u"DISPLAY"_s, display);
        environment.insert(u"VANTIX_API_BASE_URL"_s, m_server.url().toString());
        environment.insert(u"XDG_CONFIG_HOME"_s, home.path());
        // A panel on the machine's own session bus would be a tray for the program.
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home.filePath(u"no-bus"_s));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(qEnvironmentVariable("VANTIX_BIN_DIR") + u"/vantix-bar"_s, arguments);
        Run run;
        if (!process.waitForStarted())
            return run;
        // The server answers from this thread's event loop while the program runs.
        QEventLoop loop;
        connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // Caps each run at 20 seconds, so a hanging program cannot stall the suite.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        // If the program has already finished, finished was emitted before exec, and the loop
        // would otherwise wait out the full timeout.
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        // Still running here means the timer fired. The program is killed and run is returned with
        // status -1 and empty output.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        // A crash counts as -1 rather than its exit code, which may be 0.
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    TestHttpServer m_server;
    qsizetype m_requestsBefore = 0;
};

QTEST_GUILESS_MAIN(TrayEntryTest)
#include "TrayEntryTest.moc"
