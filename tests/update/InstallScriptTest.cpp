// The Linux install script run for real by zsh on temporary bundles: it waits for the old
// process, swaps the bundles, relaunches with the old arguments and cleans up; killed at any
// command, or failing, it leaves a whole program (old or new) at the bundle path.
#include "update/InstallScript.h"
#include "UpdateFixtures.h"

#include <QTemporaryDir>

#include <csignal>

using namespace vantix;
using namespace vantix::testing;
using namespace Qt::StringLiterals;

namespace {

// A stand-in program: prints its version and arguments, and appends them to $VANTIX_TEST_MARKER.
QByteArray fakeProgram(const char *version)
{
    return QByteArray("#!/bin/sh\n"
                      "line=\"") +
           version +
           " $*\"\n"
           "echo \"$line\"\n"
           "if [ -n \"${VANTIX_TEST_MARKER:-}\" ]; then echo \"$line\" >> \"$VANTIX_TEST_MARKER\"; "
           "fi\n";
}

const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::ExeOther;

struct Scene
{
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    QString apps;
    QString current;
    QString work;
    QString newApp;
    QString script;
    QString marker;
    QString exchangeMarker;
    QMap<QString, QString> oldTree;
    QMap<QString, QString> newTree;
};

} // namespace

class InstallScriptTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QFileInfo(binDir() + u"/vantix-exchange"_s).isExecutable());
        QVERIFY(!QStandardPaths::findExecutable(u"zsh"_s).isEmpty());
    }

    void waitsSwapsRelaunchesAndCleansUp_data()
    {
        // Where the new bundle carries the exchange helper; empty: it has none, so two renames.
        QTest::addColumn<QString>("helper");
        QTest::newRow("exchange in one rename") << u"libexec/vantix/vantix-exchange"_s;
        QTest::newRow("bundle of an earlier release: helper in bin") << u"bin/vantix-exchange"_s;
        QTest::newRow("file system without exchange: two renames") << QString();
    }

    void waitsSwapsRelaunchesAndCleansUp()
    {
        QFETCH(QString, helper);
        QProcess oldProgram;
        oldProgram.start(u"sleep"_s, {u"60"_s});
        QVERIFY(oldProgram.waitForStarted());
        const QStringList arguments{u"--print"_s, u"--format"_s, u"it's \"quoted\" $HOME"_s};
        Scene scene = makeScene(qint32(oldProgram.processId()), arguments, helper);

        QProcess script;
        script.setProcessEnvironment(scriptEnvironment(scene));
        script.start(u"zsh"_s, {scene.script});
        QVERIFY(script.waitForStarted());
        // While the old process runs, the script only waits.
        QVERIFY(!script.waitForFinished(700));
        QCOMPARE(snapshot(scene.current), scene.oldTree);

        oldProgram.kill();
        QVERIFY(oldProgram.waitForFinished());
        QVERIFY(script.waitForFinished(20000));
        QCOMPARE(script.exitCode(), 0);
        QCOMPARE(snapshot(scene.current), scene.newTree);
        QCOMPARE(modeOf(scene.current), 0755); // not the staging folder's 0700
        QCOMPARE(QDir(scene.apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"VANTIX.app"_s});
        QVERIFY(!QFileInfo::exists(scene.work));
        // The new program is started again with exactly the old arguments.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.marker),
                                  QByteArray("v2 --print --format it's \"quoted\" $HOME\n"), 10000);
        // The helper the bundle carries did the swap.
        QCOMPARE(QFileInfo::exists(scene.exchangeMarker), !helper.isEmpty());
    }

    void aFailingStepRelaunchesTheOldProgram()
    {
        Scene scene = makeScene(deadProcessID(), {u"--print"_s}, u"libexec/vantix/vantix-exchange"_s);
        // A sync that fails stops the install after the copy, before the swap.
        QTemporaryDir shims;
        QVERIFY(writeFile(shims.filePath(u"sync"_s), "#!/bin/sh\nexit 1\n", executable));
        QProcessEnvironment environment = scriptEnvironment(scene);
        environment.insert(u"PATH"_s, shims.path() + u':' + environment.value(u"PATH"_s));
        const auto outcome = runProcess(u"zsh"_s, {scene.script}, environment);
        QVERIFY(outcome.exitCode != 0);
        QCOMPARE(snapshot(scene.current), scene.oldTree);
        QCOMPARE(QDir(scene.apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"VANTIX.app"_s});
        QVERIFY(!QFileInfo::exists(scene.work));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(scene.marker), QByteArray("v1 --print\n"), 10000);
    }

    // zsh runs $ZDOTDIR/.zshenv before the script: there a DEBUG trap counts the commands and
    // kills the shell with SIGKILL just before command number N, for N = 1, 2, ... until a run
    // gets through. After every kill the bundle path must hold the whole old or the whole new
    // bundle, and that program must run.
    void killedAtAnyCommandLeavesARunnableProgram()
    {
        QTemporaryDir zdotdir;
        QVERIFY(writeFile(zdotdir.filePath(u".zshenv"_s),
                          "if [[ -n \"${VANTIX_TEST_KILL_AT:-}\" ]]; then\n"
                          "  typeset -gi vantix_test_commands=0\n"
                          "  TRAPDEBUG() {\n"
                          "    (( ++vantix_test_commands == VANTIX_TEST_KILL_AT )) && kill -9 $$\n"
                          "  }\n"
                          "fi\n"));
        int killsLeavingOld = 0, killsLeavingNew = 0;
        for (int killAt = 1;; ++killAt) {
            QVERIFY2(killAt < 200, "the script never ran to its end");
            Scene scene = makeScene(deadProcessID(), {u"--print"_s}, u"libexec/vantix/vantix-exchange"_s);
            QProcessEnvironment environment = scriptEnvironment(scene);
            environment.insert(u"ZDOTDIR"_s, zdotdir.path());
            environment.insert(u"VANTIX_TEST_KILL_AT"_s, QString::number(killAt));
            QProcess script;
            script.setProcessEnvironment(environment);
            script.start(u"zsh"_s, {scene.script});
            QVERIFY(script.waitForFinished(20000));
            const bool killed = script.exitStatus() == QProcess::CrashExit;
            const auto tree = snapshot(scene.current);
            const QByteArray version = runProcess(scene.current + u"/bin/vantix-bar"_s, {}).out;
            if (!killed) {
                QCOMPARE(tree, scene.newTree);
                QVERIFY(!QFileInfo::exists(scene.work));
                qInfo("%d kills left the old bundle, %d the new one", killsLeavingOld,
                      killsLeavingNew);
                QVERIFY(killsLeavingOld > 0 && killsLeavingNew > 0);
                break;
            }
            const QString where = u"killed before command %1"_s.arg(killAt);
            if (tree == scene.oldTree) {
                QVERIFY2(version == "v1 \n", qPrintable(where));
                ++killsLeavingOld;
            } else {
                QVERIFY2(tree == scene.newTree, qPrintable(where + u": neither bundle is whole"_s));
                QVERIFY2(version == "v2 \n", qPrintable(where));
                ++killsLeavingNew;
            }
        }
    }

private:
    static qint32 deadProcessID()
    {
        QProcess process;
        process.start(u"true"_s, QStringList());
        process.waitForFinished();
        return qint32(process.processId() ? process.processId() : 999999);
    }

    static QProcessEnvironment scriptEnvironment(const Scene &scene)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"VANTIX_TEST_MARKER"_s, scene.marker);
        environment.remove(u"ZDOTDIR"_s);
        return environment;
    }

    Scene makeScene(qint32 processID, const QStringList &arguments, const QString &helper)
    {
        Scene scene;
        const QString root = scene.dir->path();
        scene.apps = root + u"/Applications with 'quotes'"_s;
        scene.current = scene.apps + u"/VANTIX.app"_s;
        scene.work = root + u"/run/VANTIX-update-TEST"_s;
        scene.newApp = scene.work + u"/extract/VANTIX.app"_s;
        scene.script = scene.work + u"/install-update.zsh"_s;
        scene.marker = root + u"/relaunched"_s;

        writeFile(scene.current + u"/bin/vantix-bar"_s, fakeProgram("v1"), executable);
        writeFile(scene.current + u"/share/old-only.txt"_s, "old\n");
        writeFile(scene.current + u"/share/common.txt"_s, "old common\n");
        writeFile(scene.newApp + u"/bin/vantix-bar"_s, fakeProgram("v2"), executable);
        QFile::setPermissions(scene.newApp, executable);
        writeFile(scene.newApp + u"/share/new-only.txt"_s, "new\n");
        writeFile(scene.newApp + u"/share/common.txt"_s, "new common\n");
        QDir().mkpath(scene.newApp + u"/lib"_s);
        QFile::link(u"../bin/vantix-bar"_s, scene.newApp + u"/lib/vantix-bar"_s);
        scene.exchangeMarker = root + u"/exchanged"_s;
        if (!helper.isEmpty()) {
            // The real helper, behind a wrapper that leaves a mark when it runs.
            copyProgram(binDir() + u"/vantix-exchange"_s, root + u"/helper/vantix-exchange"_s);
            writeFile(scene.newApp + u'/' + helper,
                      "#!/bin/sh\ntouch '" + QFile::encodeName(scene.exchangeMarker) + "'\nexec '" +
                          QFile::encodeName(root) + "/helper/vantix-exchange' \"$@\"\n",
                      executable);
        }
        scene.oldTree = snapshot(scene.current);
        scene.newTree = snapshot(scene.newApp);

        InstallScriptInputs inputs;
        inputs.currentAppPath = scene.current;
        inputs.newAppPath = scene.newApp;
        inputs.workFolderPath = scene.work;
        inputs.bundleIdentifier = u"com.vantix.bar"_s;
        inputs.processID = processID;
        inputs.relaunchArguments = arguments;
        writeFile(scene.script,
                  installScriptText(InstallScriptFlavour::linuxBundle, inputs).toUtf8(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return scene;
    }
};

QTEST_GUILESS_MAIN(InstallScriptTest)
#include "InstallScriptTest.moc"
