// The state's update operations against a loopback server: the two schedules with their
// stored stamps, the messages of every outcome, the download offer and the in-place branch.
#include "state/AppState.h"
#include "Await.h"
#include "model/Formatting.h"
#include "TestHttpServer.h"
#include "update/UpdateChecker.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// The update route on the loopback server. updateRequests counts every request whose target starts
// with it, so the query string the check adds does not matter.
const QByteArray updatePath = "/api/v1/app/update";

// A notification centre that accepts every call and does nothing, so the state under test posts
// nowhere and needs no notification server.
class SilentNotifications : public NotificationCenter
{
public:
    void requestAuthorization() override {}
    void post(const QString &, const QString &, const QString &) override {}
};

// What the loopback server answers on the update route; answerWith turns each value into a route.
// In messages, none means that step runs no check at all.
enum class Answer { none, notFound, serverError, garbage, sameRelease, newerRelease };

// One step of a messages row: a check of the given source that meets the given answer. The default
// Check{} has answer none, so a row starting with Check{} runs only its second check.
struct Check
{
    UpdateCheckSource source = UpdateCheckSource::manual;
    Answer answer = Answer::none;
};

} // namespace

// Registers Check with the meta-type system so the messages rows can carry it through
// QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Check)

class AppStateUpdatesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The server listens once for the whole test case. The API base URL variable is set before any
    // AppState is built, so every state talks to this server.
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        qputenv("VANTIX_API_BASE_URL", m_server.url().toString().toUtf8());
    }

    // Each test starts with a fresh temporary folder, so no stored stamps or preferences. It also
    // starts with an empty request log, no quits, an update route that answers with the running
    // release, and a bootstrap route that answers 500.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server.clearRequests();
        m_quits = 0;
        answerWith(Answer::sameRelease);
        m_server.route("/api/v1/app/bootstrap", {500, "{}"});
    }

    // Stamps count back from the test's start, and 86400 s is 24 h. At 86400 - 60 s the stamp is
    // one minute inside the window, so no check runs. A stamp 3600 s in the future also suppresses
    // the check.
    void automaticSchedule_data()
    {
        QTest::addColumn<std::optional<qint64>>("stampSecondsAgo");
        QTest::addColumn<bool>("checks");
        QTest::newRow("never checked") << std::optional<qint64>() << true;
        QTest::newRow("23 h 59 min ago") << std::optional<qint64>(86400 - 60) << false;
        QTest::newRow("24 h ago") << std::optional<qint64>(86400) << true;
        QTest::newRow("a stamp 1 h ahead") << std::optional<qint64>(-3600) << false;
    }

    void automaticSchedule()
    {
        QFETCH(std::optional<qint64>, stampSecondsAgo);
        QFETCH(bool, checks);
        const QDateTime start = QDateTime::currentDateTimeUtc();
        std::optional<QDateTime> stamp;
        if (stampSecondsAgo)
            stamp = start.addSecs(-*stampSecondsAgo);
        // The stamp is written to the preferences file before the state is built, so the state
        // reads it when it is created. An empty optional stores no stamp.
        AppSettingsStore(prefsPath()).setLastAutomaticUpdateCheckAt(stamp);
        auto state = makeState();
        QSignalSpy checking(&state->updates(), &UpdateController::isCheckingForUpdatesChanged);
        awaitTask(state->updates().checkForUpdatesAutomaticallyIfNeeded());

        QCOMPARE(updateRequests(), checks ? 1 : 0);
        // One check that runs flips the checking flag twice, to true and back to false. A skipped
        // check never touches it.
        QCOMPARE(checking.size(), checks ? 2 : 0);
        QVERIFY(!state->updates().isCheckingForUpdates());
        const auto stored = AppSettingsStore(prefsPath()).lastAutomaticUpdateCheckAt();
        if (checks) {
            // Stored before the check, so a failing check counts too.
            QVERIFY(stored && *stored >= start.addSecs(-1) &&
                    *stored <= QDateTime::currentDateTimeUtc());
        } else {
            // When no check runs, the stored stamp must be the one written, compared to the whole
            // second.
            QCOMPARE(stored->toSecsSinceEpoch(), stamp->toSecsSinceEpoch());
        }
        // Nothing is said about an automatic check that finds nothing new.
        QVERIFY(!state->updates().updateMessage());
        // An automatic check never writes the manual stamp.
        QVERIFY(!AppSettingsStore(prefsPath()).lastManualUpdateCheckAt());
    }

    // The manual cooldown is 21600 s (6 h). A stamp 21600 - 60 s old is one minute short of it, so
    // the check is refused.
    void manualCooldown_data()
    {
        QTest::addColumn<std::optional<qint64>>("stampSecondsAgo");
        QTest::addColumn<bool>("checks");
        QTest::newRow("never checked") << std::optional<qint64>() << true;
        QTest::newRow("5 h 59 min ago") << std::optional<qint64>(21600 - 60) << false;
        QTest::newRow("6 h ago") << std::optional<qint64>(21600) << true;
    }

    void manualCooldown()
    {
        QFETCH(std::optional<qint64>, stampSecondsAgo);
        QFETCH(bool, checks);
        const QDateTime start = QDateTime::currentDateTimeUtc();
        std::optional<QDateTime> stamp;
        if (stampSecondsAgo)
            stamp = start.addSecs(-*stampSecondsAgo);
        AppSettingsStore(prefsPath()).setLastManualUpdateCheckAt(stamp);
        auto state = makeState();
        // Worked case: a stamp 5 h 59 min old gives an available time of stamp + 21600 s, which is
        // one minute after the test's start.
        QCOMPARE(state->updates().canCheckForUpdatesManually(), checks);
        if (checks) {
            QVERIFY(!state->updates().manualUpdateCheckAvailableAt());
        } else {
            QCOMPARE(state->updates().manualUpdateCheckAvailableAt()->toSecsSinceEpoch(),
                     stamp->addSecs(21600).toSecsSinceEpoch());
        }
        QStringList messages;
        // Records each message in the order it changes; an empty message is recorded as "(none)".
        connect(&state->updates(), &UpdateController::updateMessageChanged, this,
                [&] { messages.append(state->updates().updateMessage().value_or(u"(none)"_s)); });
        awaitTask(state->updates().checkForUpdatesManually());

        QCOMPARE(updateRequests(), checks ? 1 : 0);
        if (checks) {
            // A manual check that runs posts a progress message and then the result.
            QCOMPARE(messages,
                     (QStringList{u"Checking for an update..."_s, u"You\u2019re up to date."_s}));
            const auto stored = AppSettingsStore(prefsPath()).lastManualUpdateCheckAt();
            QVERIFY(stored && *stored >= start.addSecs(-1));
            QVERIFY(!state->updates().canCheckForUpdatesManually());
        } else {
            // A refused manual check posts only this message, built with shortTime from
            // Formatting, and contacts no server.
            const QString expected =
                u"Try again after "_s + shortTime(stamp->addSecs(21600)) + u'.';
            QCOMPARE(messages, QStringList{expected});
            // The short time of the user's locale, no date (en_US in the tests).
            QVERIFY2(QRegularExpression(u"^Try again after \\d{1,2}:\\d{2}\\h[AP]M\\.$"_s)
                         .match(expected)
                         .hasMatch(),
                     qPrintable(expected));
            // A refused check leaves the stored manual stamp as it was.
            QCOMPARE(AppSettingsStore(prefsPath()).lastManualUpdateCheckAt()->toSecsSinceEpoch(),
                     stamp->toSecsSinceEpoch());
        }
        // A manual check never writes the automatic stamp.
        QVERIFY(!AppSettingsStore(prefsPath()).lastAutomaticUpdateCheckAt());
    }

    // Each row runs up to two checks on the same state. message is a prefix the final message must
    // start with, and it must match exactly unless it ends with ": ". The garbage row uses that
    // form because a parser's detail follows.
    void messages_data()
    {
        QTest::addColumn<Check>("first");
        QTest::addColumn<Check>("second");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("offersDownload");
        const auto manual = UpdateCheckSource::manual;
        const auto automatic = UpdateCheckSource::automatic;
        // Manual and automatic checks give the same text, since the bundle sits in Downloads,
        // outside the applications folder.
        const QString available =
            u"Update 2.0 is available. Install VANTIX in Applications to update automatically."_s;
        QTest::newRow("manual, 404")
            << Check{} << Check{manual, Answer::notFound}
            << u"Couldn\u2019t check for updates: The server answered with an error (HTTP 404)."_s
            << false;
        QTest::newRow("manual, not an update document")
            << Check{} << Check{manual, Answer::garbage} << u"Couldn\u2019t check for updates: "_s
            << false;
        // The automatic check first sets a download offer, and the manual check that finds the
        // same release clears it.
        QTest::newRow("manual, same release, clears an earlier offer")
            << Check{automatic, Answer::newerRelease} << Check{manual, Answer::sameRelease}
            << u"You\u2019re up to date."_s << false;
        QTest::newRow("manual, newer release outside Applications")
            << Check{} << Check{manual, Answer::newerRelease} << available << true;
        QTest::newRow("automatic, newer release outside Applications")
            << Check{} << Check{automatic, Answer::newerRelease} << available << true;
        // An automatic check that finds nothing new, or fails, leaves the earlier manual error in
        // place.
        QTest::newRow("automatic, same release, keeps the earlier message")
            << Check{manual, Answer::notFound} << Check{automatic, Answer::sameRelease}
            << u"Couldn\u2019t check for updates: The server answered with an error (HTTP 404)."_s
            << false;
        QTest::newRow("automatic, failing, keeps the earlier message")
            << Check{manual, Answer::notFound} << Check{automatic, Answer::serverError}
            << u"Couldn\u2019t check for updates: The server answered with an error (HTTP 404)."_s
            << false;
    }

    void messages()
    {
        QFETCH(Check, first);
        QFETCH(Check, second);
        QFETCH(QString, message);
        QFETCH(bool, offersDownload);
        auto state = makeState();
        // Both checks run on one state, so the second check sees the message and offer left by the
        // first.
        for (const Check &check : {first, second}) {
            if (check.answer == Answer::none)
                continue;
            answerWith(check.answer);
            // The automatic check runs because init left no stored stamp.
            awaitTask(check.source == UpdateCheckSource::manual
                          ? state->updates().checkForUpdatesManually()
                          : state->updates().checkForUpdatesAutomaticallyIfNeeded());
        }
        // On failure, the actual message, or "(none)", is printed.
        QVERIFY2(state->updates().updateMessage() && state->updates().updateMessage()->startsWith(message),
                 qPrintable(state->updates().updateMessage().value_or(u"(none)"_s)));
        if (!message.endsWith(u": "_s))
            QCOMPARE(*state->updates().updateMessage(), message);
        QCOMPARE(bool(state->updates().updateDownloadURL()), offersDownload);
        if (offersDownload)
            QCOMPARE(*state->updates().updateDownloadURL(), archiveURL());
        QVERIFY(!state->updates().isCheckingForUpdates());
        QVERIFY(!state->updates().isInstallingUpdate());
        // None of these outcomes quits the application.
        QCOMPARE(m_quits, 0);
    }

    void aFailedInPlaceInstallOffersTheDownload()
    {
        // The bundle path lies inside the applications folder, which sends a newer release down
        // the in-place install branch. The program file is created, with no contents.
        QVERIFY(QDir().mkpath(applicationsFolder() + u"/VANTIX.app/bin"_s));
        QFile program(applicationsFolder() + u"/VANTIX.app/bin/vantix-bar"_s);
        QVERIFY(program.open(QIODevice::WriteOnly));
        answerWith(Answer::newerRelease);
        // The archive is not a zip, and the checksum file holds only whitespace. The install fails
        // at reading the checksum, as the last expected message says.
        m_server.route("/release.zip", {200, "not a zip", {{"Content-Type", "application/zip"}}});
        m_server.route("/release.zip.sha256", {200, " \n\t\n", {{"Content-Type", "text/plain"}}});
        auto state = makeState(applicationsFolder() + u"/VANTIX.app"_s);
        QStringList messages;
        QList<bool> installing;
        connect(&state->updates(), &UpdateController::updateMessageChanged, this,
                [&] { messages.append(state->updates().updateMessage().value_or(u"(none)"_s)); });
        connect(&state->updates(), &UpdateController::isInstallingUpdateChanged, this,
                [&] { installing.append(state->updates().isInstallingUpdate()); });
        awaitTask(state->updates().checkForUpdatesManually());

        QCOMPARE(
            messages,
            (QStringList{
                u"Checking for an update..."_s,
                u"Update 2.0 found. Installing in the background..."_s,
                u"Installing update 2.0 in the background..."_s,
                u"Update 2.0 is available, but automatic install failed: The update checksum could not be read."_s,
            }));
        // The installing flag turns on once and off once.
        QCOMPARE(installing, (QList<bool>{true, false}));
        // After the failed install, the download offer still points at the archive.
        QCOMPARE(state->updates().updateDownloadURL(), std::optional(archiveURL()));
        QVERIFY(!state->updates().isCheckingForUpdates());
        QCOMPARE(m_quits, 0);
        // The work folder of the failed attempt is gone.
        QCOMPARE(QDir(runtimeFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // When there is no version and no build, the request sends "0" for both and the display is
    // "Dev (local)". The build "12a" is not a number, so the request sends "0" while the display
    // keeps the text.
    void theRequestNamesThisBuild_data()
    {
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<std::optional<QString>>("build");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("sentVersion");
        QTest::addColumn<QString>("sentBuild");
        QTest::newRow("release") << std::optional(u"1.4.2"_s) << std::optional(u"57"_s)
                                 << u"1.4.2 (57)"_s << u"1.4.2"_s << u"57"_s;
        QTest::newRow("dev build") << std::optional<QString>() << std::optional<QString>()
                                   << u"Dev (local)"_s << u"0"_s << u"0"_s;
        QTest::newRow("unreadable build")
            << std::optional(u"1.0 beta+1"_s) << std::optional(u"12a"_s) << u"1.0 beta+1 (12a)"_s
            << u"1.0 beta+1"_s << u"0"_s;
    }

    void theRequestNamesThisBuild()
    {
        QFETCH(std::optional<QString>, version);
        QFETCH(std::optional<QString>, build);
        QFETCH(QString, display);
        QFETCH(QString, sentVersion);
        QFETCH(QString, sentBuild);
        auto state = makeState(m_dir->filePath(u"Downloads/VANTIX.app"_s), version, build);
        QCOMPARE(state->updates().versionDisplay(), display);
        awaitTask(state->updates().checkForUpdatesManually());
        QCOMPARE(updateRequests(), 1);
        const auto &request = m_server.requests().constLast();
        // The target holds the path and the query; only the query items are compared, in order and
        // fully decoded.
        const QUrlQuery query(QUrl(QString::fromLatin1(request.target)));
        QCOMPARE(query.queryItems(QUrl::FullyDecoded),
                 (QList<QPair<QString, QString>>{{u"platform"_s, u"linux"_s},
                                                 {u"version"_s, sentVersion},
                                                 {u"build"_s, sentBuild}}));
        // The update check goes out with none of these identifying headers.
        for (const auto header : {"Authorization", "X-App-Key", "X-Install-Id", "X-App-Version"})
            QVERIFY2(!request.hasHeader(header), header);
    }

    void startChecksBeforeTheFirstRefresh()
    {
        // The update answer is held back 300 ms. The test only needs the update request to reach
        // the server before the bootstrap request, whichever answer arrives first.
        TestHttpServer::Response slow{
            200, encodeUpdateResponse({u"1.0"_s, 1, archiveURL(), archiveURL()})};
        slow.delayMs = 300;
        m_server.route(updatePath, slow);
        auto state = makeState();
        // The spy is attached before start so the signal cannot be missed. Bootstrap answers 500
        // from init, yet refreshFinished is still expected.
        QSignalSpy finished(state.get(), &AppState::refreshFinished);
        awaitTask(state->start());
        QVERIFY(finished.wait(10000));
        QStringList paths;
        for (const auto &request : m_server.requests())
            paths.append(QString::fromLatin1(request.target.split('?').constFirst()));
        // Only the first two requests are checked; any later ones are ignored.
        QCOMPARE(paths.mid(0, 2),
                 (QStringList{QString::fromLatin1(updatePath), u"/api/v1/app/bootstrap"_s}));
    }

private:
    // All paths lie inside the per-test temporary folder, so every test starts with empty
    // preferences, applications and runtime folders.
    QString prefsPath() const { return m_dir->filePath(u"config/VANTIX/preferences.json"_s); }
    QString applicationsFolder() const { return m_dir->filePath(u"home/Applications"_s); }
    QString runtimeFolder() const { return m_dir->filePath(u"run"_s); }
    // The archive URL on the loopback server. The update answers advertise it, and the download
    // offer is compared against it.
    QUrl archiveURL() const { return QUrl(m_server.url().toString() + u"/release.zip"_s); }

    // The defaults, version 1.0 and build 1, match the sameRelease answer (1.0, 1), so that answer
    // counts as up to date.
    std::unique_ptr<AppState> makeState(const QString &bundlePath = QString(),
                                        std::optional<QString> version = u"1.0"_s,
                                        std::optional<QString> build = u"1"_s)
    {
        // The runtime folder is restricted to its owner, as XDG_RUNTIME_DIR expects, before the
        // variable points at it.
        QDir().mkpath(runtimeFolder());
        QFile::setPermissions(runtimeFolder(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder()));
        AppState::Environment environment;
        environment.bundle.shortVersion = version;
        environment.bundle.build = build;
        environment.bundle.identifier = u"com.vantix.bar"_s;
        environment.bundle.bundlePath =
            bundlePath.isEmpty() ? m_dir->filePath(u"Downloads/VANTIX.app"_s) : bundlePath;
        environment.bundle.executablePath = environment.bundle.bundlePath + u"/bin/vantix-bar"_s;
        environment.preferencesPath = prefsPath();
        environment.notifications = std::make_shared<SilentNotifications>();
        // Quitting only counts, so a test can assert that no outcome quit the application.
        environment.quit = [this] { ++m_quits; };
        environment.arguments = {u"vantix-bar"_s, u"--print"_s};
        environment.applicationsFolder = applicationsFolder();
        return std::make_unique<AppState>(std::move(environment));
    }

    void answerWith(Answer answer)
    {
        const QString base = m_server.url().toString();
        switch (answer) {
        case Answer::none:
            break;
        case Answer::notFound:
            m_server.route(updatePath, {404, R"({"message":"no"})"});
            break;
        case Answer::serverError:
            m_server.route(updatePath, {500, "{}"});
            break;
        case Answer::garbage:
            // An object with a numeric latestVersion and nothing else, which is not an update
            // document.
            m_server.route(updatePath, {200, R"({"latestVersion":2})"});
            break;
        case Answer::sameRelease:
            // Version 1.0 and build 2.0's counterpart aside, this answer carries the same version
            // and build as makeState's defaults, 1.0 and 1.
            m_server.route(updatePath,
                           {200, encodeUpdateResponse({u"1.0"_s, 1, archiveURL(),
                                                       QUrl(base + u"/release.zip.sha256"_s)})});
            break;
        case Answer::newerRelease:
            // A higher version and build than the defaults, with the checksum file beside the
            // archive on the same server.
            m_server.route(updatePath,
                           {200, encodeUpdateResponse({u"2.0"_s, 2, archiveURL(),
                                                       QUrl(base + u"/release.zip.sha256"_s)})});
            break;
        }
    }

    int updateRequests() const
    {
        // Counts update requests in the log that init cleared, so only the current test's checks
        // are counted.
        return int(std::count_if(
            m_server.requests().begin(), m_server.requests().end(),
            [](const auto &request) { return request.target.startsWith(updatePath); }));
    }

    TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Incremented by the quit callback given to each state, and reset by init.
    int m_quits = 0;
};

// Runs the tests with an event loop but no GUI application, so no display is needed.
QTEST_GUILESS_MAIN(AppStateUpdatesTest)
#include "AppStateUpdatesTest.moc"
