// vantix-release as operators script it: the key files, the archive with its manifest, the
// checksum text and the release record, byte for byte where others read them.
#include "UpdateFixtures.h"

#include <QTemporaryDir>

using namespace vantix;
using namespace vantix::testing;
using namespace Qt::StringLiterals;

// Runs the built vantix-release binary as a child process; one key pair made before any test is
// used by all of them.
class ReleaseToolTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all tests; every later test signs with the keys written here.
    void initTestCase()
    {
        m_tool = binDir() + u"/vantix-release"_s;
        const auto made = runProcess(m_tool, {u"keygen"_s, u"--out"_s, m_keys.path()});
        QVERIFY2(made.exitCode == 0, made.err.constData());
    }

    void keygenWritesOneLineKeysAndNeverOverwrites()
    {
        const QString keyPath = m_keys.filePath(u"vantix-update.key"_s);
        const QString publicPath = m_keys.filePath(u"vantix-update.pub"_s);
        // The private key file must be readable and writable by its owner alone.
        QCOMPARE(modeOf(keyPath), 0600);
        const QByteArray keyText = readFile(keyPath);
        const QByteArray publicText = readFile(publicPath);
        // Each key file holds exactly one line, ending in a newline.
        QVERIFY(keyText.endsWith('\n') && keyText.count('\n') == 1);
        QVERIFY(publicText.endsWith('\n') && publicText.count('\n') == 1);
        const auto secret = release::decodeBase64(keyText.trimmed());
        const auto publicKey = release::decodeBase64(publicText.trimmed());
        QVERIFY(secret && publicKey);
        QCOMPARE(secret->size(), 64);
        QCOMPARE(publicKey->size(), 32);
        QCOMPARE(secret->mid(32), *publicKey); // seed, then public key
        // A signature made with the secret key verifies with the public key, so the two files
        // belong together.
        const QByteArray signature = release::sign("message", *secret);
        QVERIFY(release::verify("message", signature, {*publicKey}));

        const auto again = runProcess(m_tool, {u"keygen"_s, u"--out"_s, m_keys.path()});
        // A second keygen into the same folder fails with status 2 and leaves the key file
        // unchanged.
        QCOMPARE(again.exitCode, 2);
        QCOMPARE(readFile(keyPath), keyText);
    }

    void bundleWritesArchiveChecksumAndRecord()
    {
        QTemporaryDir dir;
        QVERIFY(
            makeBundleTree(dir.filePath(u"tree/VANTIX.app"_s), binDir() + u"/vantix-exchange"_s));
        // A manifest left in the tree from an earlier run is made anew, not shipped twice.
        QVERIFY(writeFile(dir.filePath(u"tree/VANTIX.app/manifest.json"_s), "stale"));
        // Bundles the tree as version 1.4.2, build 57, for linux.
        const auto made =
            bundle(dir.filePath(u"tree"_s), u"1.4.2"_s, u"57"_s, dir.filePath(u"out"_s));
        QVERIFY2(made.exitCode == 0, made.err.constData());
        const QString archive = dir.filePath(u"out/VANTIX-linux-1.4.2.zip"_s);

        // The record must match byte for byte, with build as a JSON number and a final newline.
        QCOMPARE(
            readFile(dir.filePath(u"out/release.json"_s)),
            QByteArray(
                R"({"platform":"linux","version":"1.4.2","build":57,)"
                R"("archive":"VANTIX-linux-1.4.2.zip","checksum":"VANTIX-linux-1.4.2.zip.sha256"})"
                "\n"));
        const QList<QByteArray> lines = readFile(archive + u".sha256"_s).split('\n');
        // The checksum text has a digest line, a signature line and a final newline, which leaves
        // an empty third part.
        QCOMPARE(lines.size(), 3);
        const QByteArray digest = sha256Of(archive).toLatin1();
        // The hex digest, two spaces, then the archive name.
        QCOMPARE(lines[0], digest + "  VANTIX-linux-1.4.2.zip");
        QVERIFY(lines[1].startsWith("ed25519:"));
        // The signature covers the hex digest text; mid(8) strips the "ed25519:" prefix before
        // decoding.
        QVERIFY(release::verify(digest, *release::decodeBase64(lines[1].mid(8)), {publicKey()}));
        QCOMPARE(lines[2], QByteArray());

        // VANTIX.app at the top, parents before their entries, in byte order.
        const QByteArray listing = runProcess(u"bsdtar"_s, {u"-t"_s, u"-f"_s, archive}).out;
        QCOMPARE(listing, QByteArray("VANTIX.app/\n"
                                     "VANTIX.app/bin/\n"
                                     "VANTIX.app/bin/vantix-bar\n"
                                     "VANTIX.app/lib/\n"
                                     "VANTIX.app/lib/vantix-bar\n"
                                     "VANTIX.app/libexec/\n"
                                     "VANTIX.app/libexec/vantix/\n"
                                     "VANTIX.app/libexec/vantix/vantix-exchange\n"
                                     "VANTIX.app/manifest.json\n"
                                     "VANTIX.app/manifest.sig\n"
                                     "VANTIX.app/share/\n"
                                     "VANTIX.app/share/vantix/\n"
                                     "VANTIX.app/share/vantix/readme.txt\n"));
        QVERIFY(QDir().mkpath(dir.filePath(u"unpacked"_s)));
        // -p keeps the stored permissions when extracting, so the unpacked bundle is verified as
        // it would be installed.
        QCOMPARE(runProcess(u"bsdtar"_s, {u"-x"_s, u"-p"_s, u"-f"_s, archive, u"-C"_s,
                                          dir.filePath(u"unpacked"_s)})
                     .exitCode,
                 0);
        // Checks the regenerated manifest and its signature against the public key.
        auto manifest = verifyBundle(dir.filePath(u"unpacked/VANTIX.app"_s), {publicKey()});
        QVERIFY2(manifest, qPrintable(manifest ? QString() : manifest.error().message));
        QCOMPARE(manifest.value().version, u"1.4.2"_s);
        QCOMPARE(manifest.value().build, 57);
        QCOMPARE(manifest.value().platform, u"linux"_s);
        QCOMPARE(manifest.value().identifier, u"com.vantix.bar"_s);
        // Nothing of the work is left beside the three files.
        QCOMPARE(QDir(dir.filePath(u"out"_s))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{u"release.json"_s, u"VANTIX-linux-1.4.2.zip"_s,
                              u"VANTIX-linux-1.4.2.zip.sha256"_s}));
    }

    void sameTreeSameArchive()
    {
        QTemporaryDir dir;
        QVERIFY(
            makeBundleTree(dir.filePath(u"tree/VANTIX.app"_s), binDir() + u"/vantix-exchange"_s));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A fixed timestamp keeps file times out of the comparison between the two runs.
        environment.insert(u"SOURCE_DATE_EPOCH"_s, u"1700000000"_s);
        QCOMPARE(
            bundle(dir.filePath(u"tree"_s), u"2.0"_s, u"2"_s, dir.filePath(u"a"_s), environment)
                .exitCode,
            0);
        // Adding group read to one file between the runs must not change the archive's bytes.
        QVERIFY(QFile::setPermissions(dir.filePath(u"tree/VANTIX.app/share/vantix/readme.txt"_s),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QCOMPARE(
            bundle(dir.filePath(u"tree"_s), u"2.0"_s, u"2"_s, dir.filePath(u"b"_s), environment)
                .exitCode,
            0);
        QCOMPARE(sha256Of(dir.filePath(u"b/VANTIX-linux-2.0.zip"_s)),
                 sha256Of(dir.filePath(u"a/VANTIX-linux-2.0.zip"_s)));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("status");
        // problem picks damage done to the tree, and status is the expected exit code: 2 for bad
        // arguments or a missing program, 1 for a link leading outside the tree.
        QTest::newRow("version with a slash") << u"1/2"_s << u"3"_s << u"linux"_s << QString() << 2;
        QTest::newRow("build not a number") << u"1.0"_s << u"3a"_s << u"linux"_s << QString() << 2;
        QTest::newRow("build zero") << u"1.0"_s << u"0"_s << u"linux"_s << QString() << 2;
        QTest::newRow("another platform") << u"1.0"_s << u"3"_s << u"macos"_s << QString() << 2;
        QTest::newRow("link out of the tree") << u"1.0"_s << u"3"_s << u"linux"_s << u"link"_s << 1;
        QTest::newRow("no program") << u"1.0"_s << u"3"_s << u"linux"_s << u"program"_s << 2;
    }

    void refusals()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, platform);
        QFETCH(QString, problem);
        QFETCH(int, status);
        QTemporaryDir dir;
        const QString tree = dir.filePath(u"tree/VANTIX.app"_s);
        QVERIFY(makeBundleTree(tree, binDir() + u"/vantix-exchange"_s));
        if (problem == u"link"_s)
            QVERIFY(QFile::link(u"../../../etc"_s, tree + u"/lib/etc"_s));
        if (problem == u"program"_s)
            QVERIFY(QFile::remove(tree + u"/bin/vantix-bar"_s));
        const auto made = runProcess(
            m_tool, {u"bundle"_s, u"--install-tree"_s, dir.filePath(u"tree"_s), u"--version"_s,
                     version, u"--build"_s, build, u"--platform"_s, platform, u"--key"_s,
                     m_keys.filePath(u"vantix-update.key"_s), u"--out"_s, dir.filePath(u"out"_s)});
        QCOMPARE(made.exitCode, status);
        // Every refusal is reported on stderr, with the tool's name first.
        QVERIFY(made.err.startsWith("vantix-release: "));
        // A refused bundle leaves nothing in the output folder.
        QVERIFY(QDir(dir.filePath(u"out"_s))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    }

private:
    QByteArray publicKey() const
    {
        // value() assumes the public key file that keygen wrote is readable.
        return release::readPublicKeyFile(m_keys.filePath(u"vantix-update.pub"_s)).value();
    }

    // Runs bundle for linux with the shared private key; the environment defaults to the system
    // one.
    ProcessOutcome
    bundle(const QString &tree, const QString &version, const QString &build, const QString &out,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        return runProcess(m_tool,
                          {u"bundle"_s, u"--install-tree"_s, tree, u"--version"_s, version,
                           u"--build"_s, build, u"--platform"_s, u"linux"_s, u"--key"_s,
                           m_keys.filePath(u"vantix-update.key"_s), u"--out"_s, out},
                          environment);
    }

    // Lives as long as the test object, so the keys outlast every test.
    QTemporaryDir m_keys;
    QString m_tool;
};

QTEST_GUILESS_MAIN(ReleaseToolTest)
#include "ReleaseToolTest.moc"
