/*
 * Runs the built vantix-bar program as a child process for each case, with its configuration
 * folder pointed at a fresh temporary directory and its service address pointed at an in-process
 * scripted server. It then checks three things: the exit code, the standard output and error, and
 * the price alerts the program left in its preferences file. The file is read back through the
 * same settings store the program uses. Each case also counts the bootstrap requests the server
 * received, which shows whether and how often the program fetched the catalogue.
 */
#include "AlertFixtures.h"
#include "state/AppSettingsStore.h"
#include "TestHttpServer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// Upper-case hex in 8-4-4-4-12 groups, used as a regular-expression prefix for each printed line,
// since the program makes up the ids.
const QString kUuid = u"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"_s;

// Keeps the default exit code of -1 when the child timed out or did not exit normally, so such a
// run fails any exit-code comparison.
struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

QStringList described(const QList<PriceAlert> &alerts)
{
    QStringList lines;
    for (const auto &alert : alerts)
        lines.append(alert.instrumentID + u' ' + rawValue(alert.direction) + u' ' +
                     QString::number(alert.targetPrice));
    return lines;
}

} // namespace

// The alert commands of the real vantix-bar program, against a scripted service and a
// configuration folder of the test's own.
class AlertCommandsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The server listens once for the whole test case; the program must already be built under
    // VANTIX_BIN_DIR.
    void initTestCase()
    {
        QVERIFY(QFileInfo(program()).isExecutable());
        QVERIFY(m_server.listen());
    }

    // Replacing the optional destroys the previous temporary folder, so no test sees alerts or
    // preferences left by another. The script's catalogue is a, b, c and fx:eur. c is quoted only
    // as an instrument not listed as selected.
    void init()
    {
        m_config.emplace();
        QVERIFY(m_config->isValid());
        m_server.clearRequests();
        alertfixtures::script(m_server,
                              {alertfixtures::document(u"a=10 b=20 fx:eur=1.1 c!=5"_s,
                                                       {u"a"_s, u"b"_s, u"c"_s, u"fx:eur"_s})});
    }

    // Printed lines are regular expressions, which is why dollar signs are escaped. "1,234.50"
    // stores 1234.5 but prints "$1,234", since thousands show no fraction digits. Surrounding
    // spaces are ignored, and "1,5" is read as 15. "both wrong" shows the price is checked before
    // the catalogue. In "one of two refused", the exit code is 1, yet the valid addition is still
    // stored and printed.
    void addsAlertsOrPrintsTheWindowsMessage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("printed"); // patterns, one per line of output
        QTest::addColumn<QString>("errors");
        QTest::addColumn<QStringList>("stored");

        QTest::newRow("dollars and commas") << QStringList{u"--add-alert"_s, u"a:above:$1,234.50"_s}
                                            << 0 << QStringList{kUuid + u"\tA above \\$1,234"_s}
                                            << QString() << QStringList{u"a above 1234.5"_s};
        QTest::newRow("repeated, in order")
            << QStringList{u"--add-alert"_s, u"b:below: 75 "_s, u"--add-alert"_s, u"c:above:1,5"_s}
            << 0 << QStringList{kUuid + u"\tB below \\$75.00"_s, kUuid + u"\tC above \\$15.00"_s}
            << QString() << QStringList{u"b below 75"_s, u"c above 15"_s};
        QTest::newRow("an instrument id with a colon")
            << QStringList{u"--add-alert"_s, u"fx:eur:below:1.05"_s} << 0
            << QStringList{kUuid + u"\tFX:EUR below \\$1.05"_s} << QString()
            << QStringList{u"fx:eur below 1.05"_s};
        QTest::newRow("unparsable price")
            << QStringList{u"--add-alert"_s, u"a:above:abc"_s} << 1 << QStringList{}
            << u"Enter a valid alert price.\n"_s << QStringList{};
        QTest::newRow("zero") << QStringList{u"--add-alert"_s, u"a:above:0"_s} << 1 << QStringList{}
                              << u"Enter a valid alert price.\n"_s << QStringList{};
        QTest::newRow("infinity") << QStringList{u"--add-alert"_s, u"a:above:inf"_s} << 1
                                  << QStringList{} << u"Enter a valid alert price.\n"_s
                                  << QStringList{};
        QTest::newRow("instrument not in the catalogue")
            << QStringList{u"--add-alert"_s, u"zzz:above:5"_s} << 1 << QStringList{}
            << u"Choose an instrument for the alert.\n"_s << QStringList{};
        QTest::newRow("both wrong: the price is reported")
            << QStringList{u"--add-alert"_s, u"zzz:above:x"_s} << 1 << QStringList{}
            << u"Enter a valid alert price.\n"_s << QStringList{};
        QTest::newRow("one of two refused")
            << QStringList{u"--add-alert"_s, u"a:above:-5"_s, u"--add-alert"_s, u"a:above:5"_s} << 1
            << QStringList{kUuid + u"\tA above \\$5.00"_s} << u"Enter a valid alert price.\n"_s
            << QStringList{u"a above 5"_s};
    }

    void addsAlertsOrPrintsTheWindowsMessage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, printed);
        QFETCH(QString, errors);
        QFETCH(QStringList, stored);

        const Outcome outcome = run(arguments);
        QCOMPARE(outcome.err, errors);
        QCOMPARE(outcome.exitCode, exitCode);
        // Empty parts are dropped so the trailing newline does not count as a line.
        const QStringList lines = outcome.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), printed.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Anchored on both ends so the whole line must match; the failing line is shown as the
            // message.
            QVERIFY2(QRegularExpression(u'^' + printed[i] + u'$').match(lines[i]).hasMatch(),
                     qPrintable(lines[i]));
        }
        const QList<PriceAlert> alerts = storedAlerts();
        QCOMPARE(described(alerts), stored);
        // The printed ids are the stored ones.
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i].section(u'\t', 0, 0), alerts[i].id);
        // One refresh for the catalogue, and no refresh loop.
        QCOMPARE(bootstrapRequests(), 1);
    }

    // Each of these is a syntax error in the argument itself; directions are case-sensitive, so
    // "Above" is refused like "sideways".
    void refusesMalformedAdditionsBeforeDoingAnything_data()
    {
        QTest::addColumn<QString>("addition");
        QTest::newRow("unknown direction") << u"a:sideways:5"_s;
        QTest::newRow("capitalised direction") << u"a:Above:5"_s;
        QTest::newRow("no direction") << u"a:5"_s;
        QTest::newRow("no colon") << u"a"_s;
    }

    // Exit code 2 with the usage text, no bootstrap request and no preferences file written show
    // the refusal happens before any network or settings work.
    void refusesMalformedAdditionsBeforeDoingAnything()
    {
        QFETCH(QString, addition);
        const Outcome outcome = run({u"--add-alert"_s, addition});
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(outcome.err.contains(u"ID:above|below:PRICE"_s), qPrintable(outcome.err));
        QCOMPARE(bootstrapRequests(), 0);
        QVERIFY(!QFile::exists(preferencesPath()));
    }

    // X2 names an instrument missing from the catalogue and is listed with the generic label
    // "Price" instead of a symbol. Each listing fetches the catalogue once, so the two runs below
    // make two bootstrap requests in total.
    void listsAndRemovesAlerts()
    {
        const QList<PriceAlert> seeded{{u"X1"_s, u"a"_s, PriceAlertDirection::above, 2500},
                                       {u"X2"_s, u"gone"_s, PriceAlertDirection::below, 999.5},
                                       {u"X3"_s, u"b"_s, PriceAlertDirection::above, 100}};
        AppSettingsStore(preferencesPath()).setPriceAlerts(seeded);

        Outcome outcome = run({u"--list-alerts"_s});
        QCOMPARE(outcome.err, QString());
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.out,
                 u"X1\tA above $2,500\nX2\tPrice below $999.50\nX3\tB above $100.00\n"_s);

        outcome = run({u"--remove-alert"_s, u"X2"_s, u"--list-alerts"_s});
        QCOMPARE(outcome.err, QString());
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.out, u"X1\tA above $2,500\nX3\tB above $100.00\n"_s);
        QCOMPARE(storedAlerts(), (QList<PriceAlert>{seeded[0], seeded[2]}));
        QCOMPARE(bootstrapRequests(), 2);

        // Removing needs no catalogue: no request goes out.
        m_server.clearRequests();
        // Ids match case-sensitively, so "x3" is not found. X1 is still removed, stdout stays
        // empty and the exit code is 1.
        outcome = run({u"--remove-alert"_s, u"X1"_s, u"--remove-alert"_s, u"x3"_s});
        QCOMPARE(outcome.err, u"vantix-bar: no price alert has the id x3\n"_s);
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.out, QString());
        QCOMPARE(storedAlerts(), (QList<PriceAlert>{seeded[2]}));
        QCOMPARE(bootstrapRequests(), 0);
    }

    // With the bootstrap answering 503 there is no catalogue. stderr carries two lines: a
    // non-empty refresh failure, then the instrument refusal.
    void aFailedRefreshIsReportedAndNothingIsAdded()
    {
        m_server.route(alertfixtures::kBootstrapPath, [](const TestHttpServer::Request &) {
            return TestHttpServer::Response{503, "{\"message\":\"Down for maintenance.\"}"};
        });
        const Outcome outcome = run({u"--add-alert"_s, u"a:above:5"_s});
        QCOMPARE(outcome.exitCode, 1);
        const QStringList lines = outcome.err.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY(!lines[0].isEmpty());
        QCOMPARE(lines[1], u"Choose an instrument for the alert."_s);
        QCOMPARE(outcome.out, QString());
        QVERIFY(storedAlerts().isEmpty());
    }

private:
    static QString program() { return qEnvironmentVariable("VANTIX_BIN_DIR") + u"/vantix-bar"_s; }

    // XDG_CONFIG_HOME is set to the temporary folder in run, so this is where the child writes its
    // preferences.
    QString preferencesPath() const { return m_config->path() + u"/VANTIX/preferences.json"_s; }

    QList<PriceAlert> storedAlerts() const
    {
        return AppSettingsStore(preferencesPath()).priceAlerts();
    }

    // Matches by prefix so a target carrying a query string still counts.
    int bootstrapRequests() const
    {
        return int(std::count_if(m_server.requests().cbegin(), m_server.requests().cend(),
                                 [](const TestHttpServer::Request &request) {
                                     return request.target.startsWith(
                                         alertfixtures::kBootstrapPath);
                                 }));
    }

    // Runs the program while this process keeps serving its requests.
    Outcome run(const QStringList &arguments)
    {
        // Waiting on the finished signal runs this process's event loop, unlike a blocking
        // waitForFinished, so the in-process server can answer.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_CONFIG_HOME"_s, m_config->path());
        environment.insert(u"VANTIX_API_BASE_URL"_s, m_server.url().toString());
        // A bus address at a path that does not exist keeps the child off any real desktop session
        // bus.
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s,
                           u"unix:path=/nonexistent/vantix-cli-test"_s);
        process.setProcessEnvironment(environment);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(program(), arguments);
        // After 30 seconds the child is killed and reaped, and the default Outcome is returned.
        if (!finished.wait(30000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        Outcome outcome;
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    TestHttpServer m_server;
    // Optional so init can build a new temporary directory before every test function.
    std::optional<QTemporaryDir> m_config;
};

QTEST_GUILESS_MAIN(AlertCommandsTest)
#include "AlertCommandsTest.moc"
