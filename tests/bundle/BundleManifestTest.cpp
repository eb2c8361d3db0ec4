// A signed bundle on disk against its manifest: every way a bundle can differ from what was
// signed is refused, and an intact one passes.
#include "UpdateFixtures.h"

#include <QTemporaryDir>

#include <unistd.h>

using namespace vantix;
using namespace vantix::testing;
using namespace Qt::StringLiterals;

namespace {

// Every change the verification test can make to a bundle after it has been signed; none leaves it
// exactly as it was.
enum class Tamper {
    none,
    changedContent,
    changedMode,
    extraFile,
    extraFolder,
    missingFile,
    fileReplacedByLink,
    linkRetargeted,
    linkOutOfTheBundle,
    manifestEdited,
    signatureMissing,
    manifestIsALink,
    fifo,
};

} // namespace

// Lets Tamper be used as a QTest data column.
Q_DECLARE_METATYPE(Tamper)

class BundleManifestTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // One key pair for the whole class: signBundle takes the secret half and verifyBundle is
        // given the public half.
        m_key = release::generateKeyPair();
        m_program = binDir() + u"/vantix-exchange"_s;
        // The bundle tree is built around this real program, so the build must have produced it
        // first.
        QVERIFY(QFileInfo(m_program).isExecutable());
    }

    void verification_data()
    {
        QTest::addColumn<Tamper>("tamper");
        QTest::addColumn<bool>("accepted");
        // Only the untouched bundle must pass; every other row must be refused.
        QTest::newRow("intact") << Tamper::none << true;
        QTest::newRow("content changed, same size") << Tamper::changedContent << false;
        QTest::newRow("mode changed") << Tamper::changedMode << false;
        QTest::newRow("extra file") << Tamper::extraFile << false;
        QTest::newRow("extra empty folder") << Tamper::extraFolder << false;
        QTest::newRow("missing file") << Tamper::missingFile << false;
        QTest::newRow("file replaced by a link") << Tamper::fileReplacedByLink << false;
        QTest::newRow("link retargeted") << Tamper::linkRetargeted << false;
        QTest::newRow("link out of the bundle") << Tamper::linkOutOfTheBundle << false;
        QTest::newRow("manifest edited") << Tamper::manifestEdited << false;
        QTest::newRow("signature missing") << Tamper::signatureMissing << false;
        QTest::newRow("manifest is a link") << Tamper::manifestIsALink << false;
        QTest::newRow("named pipe") << Tamper::fifo << false;
    }

    void verification()
    {
        QFETCH(Tamper, tamper);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        const QString bundle = dir.filePath(u"VANTIX.app"_s);
        // A fresh bundle is built and signed as version 2.0 build 2 before the row's change, so
        // every change lands after signing.
        QVERIFY(makeBundleTree(bundle, m_program));
        QVERIFY(signBundle(bundle, u"2.0"_s, 2, m_key.secretKey));
        const QString readme = bundle + u"/share/vantix/readme.txt"_s;
        switch (tamper) {
        case Tamper::none:
            break;
        case Tamper::changedContent:
            // Overwrites the readme after it was recorded in the signed manifest.
            QVERIFY(writeFile(readme, "vantix\n"));
            break;
        case Tamper::changedMode:
            // Owner read and write only, so the mode on disk differs from the one recorded.
            QVERIFY(QFile::setPermissions(readme, QFile::ReadOwner | QFile::WriteOwner));
            break;
        case Tamper::extraFile:
            QVERIFY(writeFile(bundle + u"/bin/helper"_s, "#!/bin/sh\n"));
            break;
        case Tamper::extraFolder:
            // Even an empty folder that the manifest does not list must be refused.
            QVERIFY(QDir().mkpath(bundle + u"/plugins"_s));
            break;
        case Tamper::missingFile:
            QVERIFY(QFile::remove(readme));
            break;
        case Tamper::fileReplacedByLink:
            QVERIFY(QFile::remove(readme));
            // From share/vantix, the target resolves to bin/vantix-bar inside the bundle, so only
            // the entry's kind has changed.
            QVERIFY(QFile::link(u"../../bin/vantix-bar"_s, readme));
            break;
        case Tamper::linkRetargeted:
            QVERIFY(QFile::remove(bundle + u"/lib/vantix-bar"_s));
            // lib/vantix-bar stays a link but now points at another program inside the bundle.
            QVERIFY(QFile::link(u"../libexec/vantix/vantix-exchange"_s, bundle + u"/lib/vantix-bar"_s));
            break;
        case Tamper::linkOutOfTheBundle:
            // From lib/, ../../outside resolves beside VANTIX.app, outside the bundle.
            QVERIFY(QFile::link(u"../../outside"_s, bundle + u"/lib/outside"_s));
            break;
        case Tamper::manifestEdited: {
            QByteArray json = readFile(bundle + u"/manifest.json"_s);
            // Edits the version text without re-signing, so the signature no longer covers the
            // manifest.
            json.replace("\"2.0\"", "\"2.1\"");
            QVERIFY(writeFile(bundle + u"/manifest.json"_s, json));
            break;
        }
        case Tamper::signatureMissing:
            QVERIFY(QFile::remove(bundle + u"/manifest.sig"_s));
            break;
        case Tamper::manifestIsALink:
            // The manifest is moved out beside the bundle and a link takes its place: the content
            // is unchanged and only the path has become a link.
            QVERIFY(QFile::rename(bundle + u"/manifest.json"_s, dir.filePath(u"manifest.json"_s)));
            QVERIFY(QFile::link(u"../manifest.json"_s, bundle + u"/manifest.json"_s));
            break;
        case Tamper::fifo:
            // mkfifo returns 0 on success; the pipe is a file type the manifest cannot describe as
            // signed.
            QCOMPARE(::mkfifo(QFile::encodeName(bundle + u"/bin/pipe"_s).constData(), 0644), 0);
            break;
        }
        // Covers the whole temporary directory, including the moved manifest in the link row, so
        // the later compare shows that verifying writes nothing.
        const auto before = snapshot(dir.path());
        auto verified = verifyBundle(bundle, {m_key.publicKey});
        // On a mismatch the message gives the refusal reason, or "accepted" when verification
        // passed but should not have.
        QVERIFY2(bool(verified) == accepted,
                 verified ? "accepted" : qPrintable(verified.error().message));
        if (accepted) {
            // The version and build given to signBundle come back from the verified manifest.
            QCOMPARE(verified.value().version, u"2.0"_s);
            QCOMPARE(verified.value().build, 2);
        }
        QCOMPARE(snapshot(dir.path()), before); // checking changes nothing
    }

    void onlyTrustedKeysAndSafeModes()
    {
        QTemporaryDir dir;
        const QString bundle = dir.filePath(u"VANTIX.app"_s);
        QVERIFY(makeBundleTree(bundle, m_program));
        QVERIFY(signBundle(bundle, u"2.0"_s, 2, m_key.secretKey));
        const auto other = release::generateKeyPair();
        // Another key alone or an empty key list fails; a list that also holds the signing key
        // passes.
        QVERIFY(!verifyBundle(bundle, {other.publicKey}));
        QVERIFY(!verifyBundle(bundle, {}));
        QVERIFY(verifyBundle(bundle, {other.publicKey, m_key.publicKey}));

        // A signed manifest that records a set-id program is refused all the same.
        const QString program = bundle + u"/bin/vantix-bar"_s;
        // 04755 adds the set-user-ID bit to the program.
        QCOMPARE(::chmod(QFile::encodeName(program).constData(), 04755), 0);
        // Re-signing records the new mode, which the next line confirms in the manifest text.
        QVERIFY(signBundle(bundle, u"2.0"_s, 2, m_key.secretKey));
        QVERIFY(readFile(bundle + u"/manifest.json"_s).contains("\"04755\""));
        QVERIFY(!verifyBundle(bundle, {m_key.publicKey}));
    }

    // These rows go to decodeManifest alone, without a bundle on disk; each target is read
    // relative to the link's folder.
    void linksThatLeaveTheBundleAreRefusedWhenRead_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("beside it") << u"lib/libx.so"_s << u"libx.so.1"_s << true;
        // From lib/, ../bin/x stays inside the bundle.
        QTest::newRow("up and down") << u"lib/libx.so"_s << u"../bin/x"_s << true;
        QTest::newRow("absolute") << u"lib/libx.so"_s << u"/etc/passwd"_s << false;
        // From lib/, two levels up leads out of the bundle.
        QTest::newRow("climbing out") << u"lib/libx.so"_s << u"../../x"_s << false;
        QTest::newRow("empty") << u"lib/libx.so"_s << QString() << false;
        // Found by fuzzing: control characters inside the target.
        QTest::newRow("NUL inside") << u"ibx.so"_s << u"libx.so\u0000.1"_s << false;
    }

    void linksThatLeaveTheBundleAreRefusedWhenRead()
    {
        QFETCH(QString, path);
        QFETCH(QString, target);
        QFETCH(bool, accepted);
        // A minimal manifest with one link entry; %1 and %2 take the row's path and target.
        const QByteArray json = QStringLiteral(
            R"({"format":1,"identifier":"i","platform":"linux","version":"1","build":1,)"
            R"("files":[{"path":"%1","type":"link","target":"%2"}]})").arg(path, target).toUtf8();
        const auto manifest = decodeManifest(json);
        QVERIFY2(bool(manifest) == accepted, manifest ? "accepted" : qPrintable(manifest.error().message));
        // A refusal must name the target in its message, so these rows fail on the target and not
        // on another field.
        if (!accepted)
            QVERIFY2(manifest.error().message.contains(u"target"_s), qPrintable(manifest.error().message));
    }

private:
    release::KeyPair m_key;
    QString m_program;
};

QTEST_GUILESS_MAIN(BundleManifestTest)
#include "BundleManifestTest.moc"
