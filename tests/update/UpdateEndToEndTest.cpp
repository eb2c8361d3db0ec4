// The whole update, for real: release 1 of the bundle installed in a temporary
// ~/Applications, vantix-server publishing release 2 made by vantix-release, and release 1,
// run as `vantix-bar --print`, finding, downloading, verifying and installing release 2,
// quitting, and release 2 coming back with the same arguments and reporting its version.
#include "UpdateFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace vantix;
using namespace vantix::testing;
using namespace Qt::StringLiterals;

class UpdateEndToEndTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The test builds of the program trust the key in this folder; it is made afresh here.
        QDir(QStringLiteral(VANTIX_TEST_UPDATE_KEYS)).removeRecursively();
        const auto made =
            runProcess(binDir() + u"/vantix-release"_s,
                       {u"keygen"_s, u"--out"_s, QStringLiteral(VANTIX_TEST_UPDATE_KEYS)});
        QVERIFY2(made.exitCode == 0, made.err.constData());

        // Both releases are made by vantix-release; the service publishes release 2 and serves
        // the demo account.
        m_release1 =
            makeRelease(m_work.filePath(u"build1"_s), u"vantix-bar-release1"_s, u"1.0"_s, 1);
        const QString release2 =
            makeRelease(m_work.filePath(u"build2"_s), u"vantix-bar-release2"_s, u"2.0"_s, 2);
        QVERIFY(!m_release1.isEmpty() && !release2.isEmpty());
        const QString database = u"sqlite://"_s + m_work.filePath(u"server/vantix.db"_s);
        const QString releases = m_work.filePath(u"server/releases"_s);
        const auto published =
            runProcess(binDir() + u"/vantix-server"_s,
                       {u"--database"_s, database, u"--releases"_s, releases, u"release"_s,
                        u"publish"_s, release2 + u"/release.json"_s});
        QVERIFY2(published.exitCode == 0, published.err.constData());
        m_service = startServer({u"--listen"_s, u"127.0.0.1:0"_s, u"--database"_s, database,
                                 u"--releases"_s, releases, u"--demo"_s});
        QVERIFY(m_service.isValid());
    }

    // Release 1 unpacked elsewhere than ~/Applications offers the archive instead, and the
    // --print front end shows the offer.
    void outsideApplicationsTheDownloadIsOffered()
    {
        QTemporaryDir root;
        const QString downloads = root.filePath(u"home/Downloads"_s);
        QVERIFY(unpack(m_release1 + u"/VANTIX-linux-1.0.zip"_s, downloads));
        QProcessEnvironment environment = programEnvironment(root.path());
        const QString program = downloads + u"/VANTIX.app/bin/vantix-bar"_s;
        const QString offer =
            u"Update 2.0 is available. Install VANTIX in Applications to update automatically."_s;

        const auto json =
            runProcess(program, {u"--print"_s, u"--once"_s, u"--format"_s, u"json"_s}, environment);
        QCOMPARE(json.exitCode, 0);
        const QJsonObject record = QJsonDocument::fromJson(json.out).object();
        QCOMPARE(record.value(u"versionDisplay"_s).toString(), u"1.0 (1)"_s);
        QCOMPARE(record.value(u"updateMessage"_s).toString(), offer);
        QCOMPARE(record.value(u"updateDownloadURL"_s).toString(),
                 m_service.toString() + u"/releases/VANTIX-linux-2.0.zip"_s);

        // The text form (fresh settings, so the day's check runs again) prints the offer on a
        // line of its own.
        environment.insert(u"XDG_CONFIG_HOME"_s, root.filePath(u"config-2"_s));
        const auto text = runProcess(program, {u"--print"_s, u"--once"_s}, environment);
        QCOMPARE(text.exitCode, 0);
        QVERIFY2(text.out.contains("\nupdate: " + offer.toUtf8() + "\n"), text.out.constData());
        QCOMPARE(QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{u"VANTIX.app"_s});
    }

    void cleanupTestCase()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            m_server.waitForFinished(5000);
        }
    }

    void releaseOneInstallsReleaseTwoAndRelaunches()
    {
        QTemporaryDir root;
        const QString applications = root.filePath(u"home/Applications"_s);
        const QString runtime = root.filePath(u"run"_s);
        // Release 1 is installed by unpacking its archive the way a user would.
        QVERIFY(unpack(m_release1 + u"/VANTIX-linux-1.0.zip"_s, applications));
        const QString bundle = applications + u"/VANTIX.app"_s;
        QVERIFY(verifyBundle(bundle, {publicKey()}));

        const QProcessEnvironment environment = programEnvironment(root.path());
        const QString output = root.filePath(u"print.jsonl"_s);
        QProcess release1Run;
        release1Run.setProcessEnvironment(environment);
        release1Run.setStandardOutputFile(output);
        release1Run.setStandardErrorFile(root.filePath(u"errors.log"_s));
        const QStringList arguments{u"--print"_s, u"--once"_s, u"--format"_s, u"json"_s};
        release1Run.start(bundle + u"/bin/vantix-bar"_s, arguments);
        QVERIFY(release1Run.waitForFinished(60000));
        // Release 1 quits after handing over to the install script, before its first refresh.
        QCOMPARE(release1Run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(release1Run.exitCode(), 0);

        // Release 2, started again by the script with the same arguments, prints one record
        // (into the same output) and exits by itself.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(output).contains('\n'), 60000);
        const QList<QByteArray> lines = readFile(output).trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        const QJsonObject record = QJsonDocument::fromJson(lines.constFirst()).object();
        QCOMPARE(record.value(u"versionDisplay"_s).toString(), u"2.0 (2)"_s);
        QVERIFY(
            !record.value(u"quotes"_s).toArray().isEmpty()); // a real refresh of the demo account
        QCOMPARE(record.value(u"updateMessage"_s), QJsonValue(QJsonValue::Null));

        // Release 2 sits where release 1 was, whole and as signed; nothing else is left behind.
        auto installed = verifyBundle(bundle, {publicKey()});
        QVERIFY2(installed, qPrintable(installed ? QString() : installed.error().message));
        QCOMPARE(installed.value().version, u"2.0"_s);
        QCOMPARE(
            QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"VANTIX.app"_s});
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(runtime).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList(), 10000);
        const QByteArray errors = readFile(root.filePath(u"errors.log"_s));
        QVERIFY2(errors.isEmpty(), errors.constData());
    }

private:
    // The program's surroundings under `root`: home, settings, a private runtime folder, and
    // the service.
    QProcessEnvironment programEnvironment(const QString &root) const
    {
        QDir().mkpath(root + u"/run"_s);
        QFile::setPermissions(root + u"/run"_s,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, root + u"/home"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, root + u"/config"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, root + u"/run"_s);
        environment.insert(u"VANTIX_API_BASE_URL"_s, m_service.toString());
        return environment;
    }

    static bool unpack(const QString &archive, const QString &folder)
    {
        return QDir().mkpath(folder) &&
               runProcess(u"bsdtar"_s, {u"-x"_s, u"-p"_s, u"-f"_s, archive, u"-C"_s, folder})
                       .exitCode == 0;
    }

    static QByteArray publicKey()
    {
        auto key = release::readPublicKeyFile(QStringLiteral(VANTIX_TEST_UPDATE_KEYS) +
                                              u"/vantix-update.pub"_s);
        return key ? key.value() : QByteArray();
    }

    // An install tree holding the given build of the program, made into a release.
    static QString makeRelease(const QString &folder, const QString &program,
                               const QString &version, qint64 build)
    {
        const QString tree = folder + u"/tree/VANTIX.app"_s;
        if (!copyProgram(binDir() + u'/' + program, tree + u"/bin/vantix-bar"_s) ||
            !copyProgram(binDir() + u"/vantix-exchange"_s, tree + u"/libexec/vantix/vantix-exchange"_s))
            return {};
        const auto made = runProcess(
            binDir() + u"/vantix-release"_s,
            {u"bundle"_s, u"--install-tree"_s, tree, u"--version"_s, version, u"--build"_s,
             QString::number(build), u"--platform"_s, u"linux"_s, u"--key"_s,
             QStringLiteral(VANTIX_TEST_UPDATE_KEYS) + u"/vantix-update.key"_s, u"--out"_s,
             folder + u"/release"_s});
        if (made.exitCode != 0) {
            qWarning("vantix-release: %s", made.err.constData());
            return {};
        }
        return folder + u"/release"_s;
    }

    QUrl startServer(const QStringList &arguments)
    {
        m_server.start(binDir() + u"/vantix-server"_s, arguments);
        if (!m_server.waitForStarted())
            return {};
        while (!m_server.canReadLine()) {
            if (!m_server.waitForReadyRead(20000))
                return {};
        }
        const QString line = QString::fromUtf8(m_server.readLine()).trimmed();
        const auto prefix = u"listening on "_s;
        return line.startsWith(prefix) ? QUrl(line.mid(prefix.size())) : QUrl();
    }

    QTemporaryDir m_work;
    QString m_release1;
    QUrl m_service;
    QProcess m_server;
};

QTEST_GUILESS_MAIN(UpdateEndToEndTest)
#include "UpdateEndToEndTest.moc"
