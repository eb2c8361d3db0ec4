// The installer against a loopback server: a release made by vantix-release is downloaded,
// verified and turned into an install script; every bad checksum text and every hostile
// archive is refused with the right message (and, in the developers' log, the right cause),
// leaving no trace outside its work folder.
#include "update/UpdateInstaller.h"
#include "Await.h"
#include "update/InstallScript.h"
#include "platform/PrivateTempDir.h"
#include "TestHttpServer.h"
#include "UpdateFixtures.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <functional>

using namespace vantix;
using namespace vantix::testing;
using namespace Qt::StringLiterals;

namespace {

// The user-facing messages the installer is expected to report, compared exactly. installFailed is
// the generic text for refusals whose detail goes only to the developers' log, as
// verifyLoggedFailure checks.
const QString installFailed = u"The file could not be created."_s;
const QString checksumMismatch = u"The downloaded update did not match its published checksum."_s;
const QString missingChecksum = u"The update checksum could not be read."_s;
const QString missingApp = u"The update archive did not contain VANTIX.app."_s;
// The apostrophe is U+2019, not ASCII; since QCOMPARE matches exactly, a plain quote here would
// fail every untrusted-signature row.
const QString untrustedChecksum = u"The update\u2019s signature could not be verified."_s;

// Each value selects how hostileArchives alters the staged bundle or its zipped bytes before the
// archive is published with a valid, trusted checksum.
enum class Hostile {
    manifestSignatureMissing,
    manifestByAnotherKey,
    changedFile,
    extraFile,
    climbingEntry,
    absoluteEntry,
    linkOutOfTheBundle,
    appInASubfolder,
    programNotForThisMachine,
    anotherRelease,
    anotherProduct,
    notAnArchive,
    truncatedArchive,
    damagedProgramData,
    fileUnderAFile,
    programNotExecutable,
    programIsAFolder,
    programIsALink,
};

// What stands where the running program's bundle should be.
enum class NotABundle {
    folderNotNamedApp,
    programMissing,
    programIsAFolder,
};

} // namespace

// Registering both enums lets QTest::addColumn and QFETCH carry them in data rows.
Q_DECLARE_METATYPE(Hostile)
Q_DECLARE_METATYPE(NotABundle)

class UpdateInstallerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once for the whole case: keys, server and log capture set up here are shared by every
    // test function and data row.
    void initTestCase()
    {
        // Keygen writes into m_keys, so that folder must exist first.
        QVERIFY(m_keys.isValid());
        const auto made =
            runProcess(binDir() + u"/vantix-release"_s, {u"keygen"_s, u"--out"_s, m_keys.path()});
        QCOMPARE(made.exitCode, 0);
        auto secret = release::readSecretKeyFile(m_keys.filePath(u"vantix-update.key"_s));
        auto publicKey = release::readPublicKeyFile(m_keys.filePath(u"vantix-update.pub"_s));
        QVERIFY(secret && publicKey);
        m_key = {secret.value(), publicKey.value()};
        // The secret key file must be readable by its owner only.
        QCOMPARE(modeOf(m_keys.filePath(u"vantix-update.key"_s)), 0600);
        // Made in-process and never trusted by expectOutcome, so anything it signs stands for a
        // foreign signer.
        m_otherKey = release::generateKeyPair();
        // The server listens for the whole case; each test swaps in its own routes.
        QVERIFY(m_server.listen());
        // Without the debug level of this category the refusal causes never reach the handler, and
        // every verifyLoggedFailure with a cause would fail.
        QLoggingCategory::setFilterRules(u"vantix.update.install.debug=true"_s);
        // The handler lambda captures nothing so it converts to a plain function pointer; that is
        // why the log and the previous handler live in statics.
        s_previousHandler = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                // Only exact matches of the category name are captured; everything else goes on to
                // the handler that was installed before.
                if (qstrcmp(context.category, "vantix.update.install") == 0)
                    s_log.append(message);
                else
                    s_previousHandler(type, context, message);
            });
    }

    // Runs before every test function and every data row. Replacing m_root deletes the previous
    // tree, so snapshots always start from a fresh folder.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        const QString root = m_root->path();
        // Owner-only access matters: PrivateTempDir refuses a runtime folder that others can
        // enter, as workFoldersArePrivate shows.
        QVERIFY(
            QDir().mkdir(root + u"/run"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Pointing the runtime folder inside m_root is what puts the work folders under root/run,
        // where snapshots can see them.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + u"/run"_s));
        m_current = root + u"/Applications/VANTIX.app"_s;
        // The bundle the installer treats as the running one, which a failed attempt must leave
        // untouched.
        QVERIFY(makeBundleTree(m_current, binDir() + u"/vantix-exchange"_s));
        // Request checks such as the fetch order or "nothing fetched" must see only this test's
        // traffic.
        m_server.clearRequests();
    }

    void preparesTheScriptForAVerifiedRelease()
    {
        const QString release = makeRelease(u"2.0"_s, 2);
        serve(readFile(release + u"/VANTIX-linux-2.0.zip"_s),
              readFile(release + u"/VANTIX-linux-2.0.zip.sha256"_s));
        const auto before = snapshot(m_root->path());

        // The release is signed by the second key in the list, so a match is found even when the
        // first trusted key does not verify it.
        UpdateInstaller installer({m_otherKey.publicKey, m_key.publicKey});
        installer.setInstalledRelease(u"1.0"_s, 1);
        const QStringList arguments{u"--print"_s, u"--format"_s, u"json"_s};
        auto script = awaitTask(installer.prepareInstallScript(
            update(u"2.0"_s, 2), m_current, u"com.vantix.bar"_s, 4321, arguments));
        QVERIFY2(script, qPrintable(script ? QString() : script.error().message));

        // The work folder is taken as the script's parent folder.
        const QString work = QFileInfo(script.value()).absolutePath();
        // The folder name is the prefix followed by an upper-case UUID in 8-4-4-4-12 hex groups.
        QVERIFY(QRegularExpression(u"^VANTIX-update-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s)
                    .match(QFileInfo(work).fileName())
                    .hasMatch());
        QCOMPARE(QFileInfo(work).absolutePath(), m_root->path() + u"/run"_s);
        QCOMPARE(QFileInfo(script.value()).fileName(), u"install-update.zsh"_s);
        // Both the folder and the script are owner-only (rwx------).
        QCOMPARE(modeOf(work), 0700);
        QCOMPARE(modeOf(script.value()), 0700);
        // The downloaded archive is stored under a fixed name, byte for byte as published.
        QCOMPARE(readFile(work + u"/VANTIX-linux.zip"_s),
                 readFile(release + u"/VANTIX-linux-2.0.zip"_s));
        // The unpacked bundle still verifies against the trusted key.
        QVERIFY(verifyBundle(work + u"/extract/VANTIX.app"_s, {m_key.publicKey}));

        // The expected script is rebuilt from the same inputs in the same field order. Comparing
        // the full text catches any change in quoting or argument handling.
        InstallScriptInputs inputs{
            m_current, work + u"/extract/VANTIX.app"_s, work, u"com.vantix.bar"_s, 4321, arguments};
        QCOMPARE(QString::fromUtf8(readFile(script.value())),
                 installScriptText(InstallScriptFlavour::linuxBundle, inputs));

        // Only the work folder is new; the running bundle is as it was.
        auto after = snapshot(m_root->path());
        // Snapshot keys are relative to m_root. Prefix matching drops the work folder and
        // everything inside it, so any other new or changed file fails the comparison.
        after.removeIf([&](const auto &entry) {
            return entry.key().startsWith(u"run/"_s + QFileInfo(work).fileName());
        });
        QCOMPARE(after, before);
    }

    // In each row, checksum is the text served for the .sha256 URL, the two statuses are the HTTP
    // codes for the checksum and the archive, and an empty error means the install must succeed.
    void checksumTexts_data()
    {
        QTest::addColumn<QString>("checksum");
        QTest::addColumn<int>("checksumStatus");
        QTest::addColumn<int>("archiveStatus");
        QTest::addColumn<QString>("error");
        // In the texts: DIGEST is the archive's digest, SIGNATURE its "ed25519:" line, INVALID
        // bytes that are not UTF-8.
        QTest::newRow("bare digest") << u"DIGEST\nSIGNATURE\n"_s << 200 << 200 << QString();
        // An upper-case digest without a final newline is still accepted.
        QTest::newRow("upper-case digest") << u"UPPER\nSIGNATURE"_s << 200 << 200 << QString();
        // The sha256sum layout, with two spaces and then a name, is accepted.
        QTest::newRow("digest, name, line feed")
            << u"DIGEST  VANTIX-linux-2.0.zip\nSIGNATURE\n"_s << 200 << 200 << QString();
        // A CRLF file is expected to count as a mismatch, not as an unreadable checksum.
        QTest::newRow("digest then carriage return")
            << u"DIGEST\r\nSIGNATURE\r\n"_s << 200 << 200 << checksumMismatch;
        // Whitespace alone yields no token at all, which is a different error from a wrong one.
        QTest::newRow("only blanks") << u"  \n\t \n"_s << 200 << 200 << missingChecksum;
        // OTHER becomes 64 zeros: a well-formed digest that is simply wrong.
        QTest::newRow("another digest")
            << u"OTHER\nSIGNATURE\n"_s << 200 << 200 << checksumMismatch;
        // A correct digest without a signature line is still refused.
        QTest::newRow("no signature")
            << u"DIGEST  VANTIX-linux-2.0.zip\n"_s << 200 << 200 << untrustedChecksum;
        // FOREIGN is a valid signature line, but from m_otherKey, which the installer here does
        // not trust.
        QTest::newRow("signed by an untrusted key")
            << u"DIGEST\nFOREIGN\n"_s << 200 << 200 << untrustedChecksum;
        // The HTTP status is reported in the message.
        QTest::newRow("checksum answered 404")
            << u"DIGEST\nSIGNATURE\n"_s << 404 << 200
            << u"The server answered with an error (HTTP 404)."_s;
        // INVALID becomes the raw bytes 0xFF 0xFE, which can never occur in UTF-8.
        QTest::newRow("checksum not UTF-8") << u"DIGEST\nSIGNATURE\nINVALID"_s << 200 << 200
                                            << u"The server\u2019s answer could not be read."_s;
        // An error page served for the archive is hashed like any other body, so it fails as a
        // mismatch.
        QTest::newRow("archive answered 404: its page fails the checksum")
            << u"DIGEST\nSIGNATURE\n"_s << 200 << 404 << checksumMismatch;
    }

    // Builds a real release, then serves the row's checksum text with its placeholders filled in
    // from that release.
    void checksumTexts()
    {
        QFETCH(QString, checksum);
        QFETCH(int, checksumStatus);
        QFETCH(int, archiveStatus);
        QFETCH(QString, error);
        const QString release = makeRelease(u"2.0"_s, 2);
        const QByteArray archive = readFile(release + u"/VANTIX-linux-2.0.zip"_s);
        const QString digest = sha256Of(release + u"/VANTIX-linux-2.0.zip"_s);
        const QStringList published =
            QString::fromLatin1(readFile(release + u"/VANTIX-linux-2.0.zip.sha256"_s)).split(u'\n');
        // A checksum text for the same digest signed by the untrusted key; only its signature line
        // is kept.
        const QString foreign =
            QString::fromLatin1(release::checksumText(digest, u"x"_s, m_otherKey.secretKey))
                .split(u'\n')
                .at(1);
        // INVALID is replaced only after toUtf8. Done on the QString, 0xFF and 0xFE would be
        // encoded as valid two-byte UTF-8 sequences instead of raw invalid bytes.
        QByteArray text = checksum.replace(u"DIGEST"_s, digest)
                              .replace(u"UPPER"_s, digest.toUpper())
                              .replace(u"OTHER"_s, QString(64, u'0'))
                              .replace(u"SIGNATURE"_s, published.at(1))
                              .replace(u"FOREIGN"_s, foreign)
                              .toUtf8()
                              .replace("INVALID", "\xff\xfe");
        // A failing archive route still claims application/zip, so only the body and status
        // differ.
        m_server.route("/release.zip",
                       {archiveStatus,
                        archiveStatus == 200 ? archive : QByteArray("<html>Not found</html>"),
                        {{"Content-Type", "application/zip"}}});
        m_server.route("/release.zip.sha256",
                       {checksumStatus, text, {{"Content-Type", "text/plain"}}});
        // Rows with an empty error expect success; the others also expect m_root unchanged.
        expectOutcome(update(u"2.0"_s, 2), error);
    }

    // cause is the text before ": " in the single log line, and reason is a substring of that
    // line. An empty cause means nothing may be logged at all.
    void hostileArchives_data()
    {
        QTest::addColumn<Hostile>("hostile");
        // What the developers' log says: the cause, and the detail that caught it.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("manifest signature missing")
            << Hostile::manifestSignatureMissing << u"manifest"_s << installFailed << u"has no manifest.sig"_s;
        QTest::newRow("manifest signed by another key")
            << Hostile::manifestByAnotherKey << u"manifest"_s << installFailed
            << u"not signed by a trusted key"_s;
        QTest::newRow("file changed after signing")
            << Hostile::changedFile << u"manifest"_s << installFailed << u"readme.txt differs"_s;
        QTest::newRow("file added after signing")
            << Hostile::extraFile << u"manifest"_s << installFailed << u"bin/helper is not listed"_s;
        QTest::newRow("../ entry") << Hostile::climbingEntry << u"archive entry name"_s << installFailed << u"climbs out"_s;
        QTest::newRow("absolute path")
            << Hostile::absoluteEntry << u"archive entry name"_s << installFailed << u"absolute path"_s;
        QTest::newRow("link out of the bundle")
            << Hostile::linkOutOfTheBundle << u"archive entry type"_s << installFailed << u"points outside the bundle"_s;
        // The only hostile row with its own user message and no log line.
        QTest::newRow("app in a subfolder")
            << Hostile::appInASubfolder << QString() << missingApp << QString();
        QTest::newRow("program for no machine")
            << Hostile::programNotForThisMachine << u"architecture"_s << installFailed
            << u"not a program for this machine"_s;
        QTest::newRow("bundle of another release")
            << Hostile::anotherRelease << u"release"_s << installFailed << u"holds release 2.1 (2)"_s;
        QTest::newRow("bundle of another product")
            << Hostile::anotherProduct << u"identifier"_s << installFailed << u"is for com.example.other"_s;
        // Archives bsdtar itself refuses: one it cannot read at all, one cut short, one whose
        // names are intact but whose program's bytes are not, and one that passes both listings
        // but cannot be unpacked (no file can be made below a file).
        QTest::newRow("not an archive") << Hostile::notAnArchive << u"tool failed"_s
                                        << installFailed << u"Unrecognized archive format"_s;
        // Only the tool's prefix is checked, since bsdtar's own wording for a truncated or damaged
        // file is not fixed here.
        QTest::newRow("archive cut in half") << Hostile::truncatedArchive << u"tool failed"_s
                                             << installFailed << u"bsdtar failed: "_s;
        QTest::newRow("program's compressed bytes damaged")
            << Hostile::damagedProgramData << u"tool failed"_s << installFailed
            << u"bsdtar failed: "_s;
        QTest::newRow("entry below a file") << Hostile::fileUnderAFile << u"tool failed"_s
                                            << installFailed << u"readme.txt/extra.txt"_s;
        // The manifest records each of these faithfully; the program check refuses them.
        QTest::newRow("program without execute bit")
            << Hostile::programNotExecutable << u"not executable"_s << installFailed
            << u"VANTIX.app/bin/vantix-bar is not an executable file"_s;
        QTest::newRow("program is a folder")
            << Hostile::programIsAFolder << u"not executable"_s << installFailed
            << u"VANTIX.app/bin/vantix-bar is not an executable file"_s;
        QTest::newRow("program is a link to a program")
            << Hostile::programIsALink << u"not executable"_s << installFailed
            << u"VANTIX.app/bin/vantix-bar is not an executable file"_s;
    }

    // Stages a correctly built bundle in its own folder, damages it as the row asks, zips it, and
    // serves it with a valid checksum signed by the trusted key. Every row therefore gets past the
    // checksum and must be caught later.
    void hostileArchives()
    {
        QFETCH(Hostile, hostile);
        QFETCH(QString, cause);
        QFETCH(QString, error);
        QFETCH(QString, reason);
        QTemporaryDir stage;
        const QString bundle = stage.filePath(u"VANTIX.app"_s);
        QVERIFY(makeBundleTree(bundle, binDir() + u"/vantix-exchange"_s));
        // The top-level entries of the stage folder that go into the archive.
        QStringList names{u"VANTIX.app"_s};
        // Each rule has the form ,pattern,replacement, and renames a matching entry as it is
        // stored. This lets the archive hold names that cannot exist in the stage folder.
        QStringList rewrites;
        // Lies inside m_root, so any file that escaped extraction would also show up in the
        // snapshot comparison.
        const QString outside = m_root->path() + u"/escaped.txt"_s;
        // Applied to the zipped archive before it is published with a valid signed checksum.
        std::function<void(QByteArray &)> damage;
        // Version 2.0, build 2 and com.vantix.bar match both the offer from update() and the
        // identifier expectOutcome passes. Only the rows that override them differ.
        auto signedBy = [&](const QByteArray &key, const QString &version = u"2.0"_s,
                            const QString &identifier = u"com.vantix.bar"_s) {
            return bool(signBundle(bundle, version, 2, key, identifier));
        };
        switch (hostile) {
        case Hostile::manifestSignatureMissing:
            QVERIFY(signedBy(m_key.secretKey));
            // The signature is removed after a valid signing, so only its absence is wrong.
            QVERIFY(QFile::remove(bundle + u"/manifest.sig"_s));
            break;
        case Hostile::manifestByAnotherKey:
            QVERIFY(signedBy(m_otherKey.secretKey));
            break;
        case Hostile::changedFile:
            QVERIFY(signedBy(m_key.secretKey));
            // Changed after signing, so the manifest's record of this file no longer matches.
            QVERIFY(writeFile(bundle + u"/share/vantix/readme.txt"_s, "vantix\n"));
            break;
        case Hostile::extraFile:
            QVERIFY(signedBy(m_key.secretKey));
            // Added after signing, so the manifest does not list it.
            QVERIFY(writeFile(bundle + u"/bin/helper"_s, "#!/bin/sh\n"));
            break;
        case Hostile::climbingEntry:
            // The bundle itself is intact; the extra top-level file is renamed on the way in to
            // climb three levels up.
            QVERIFY(signedBy(m_key.secretKey));
            QVERIFY(writeFile(stage.filePath(u"climber.txt"_s), "out\n"));
            names << u"climber.txt"_s;
            rewrites << u",^climber.txt$,../../../escaped.txt,"_s;
            break;
        case Hostile::absoluteEntry:
            QVERIFY(signedBy(m_key.secretKey));
            QVERIFY(writeFile(stage.filePath(u"absolute.txt"_s), "out\n"));
            names << u"absolute.txt"_s;
            // The absolute name is exactly the path checked for existence after the attempt.
            rewrites << u",^absolute.txt$,"_s + outside + u","_s;
            break;
        case Hostile::linkOutOfTheBundle:
            QVERIFY(signedBy(m_key.secretKey));
            // A link to the folder above the work folder, then a file written through it.
            QVERIFY(QFile::link(u"../../../.."_s, stage.filePath(u"escape"_s)));
            QVERIFY(writeFile(stage.filePath(u"through.txt"_s), "out\n"));
            // The link entry must come before the file entry, so that extraction would create the
            // link first and then write through it.
            names = QStringList{u"escape"_s, u"through.txt"_s, u"VANTIX.app"_s};
            rewrites << u",^escape$,VANTIX.app/lib/escape,"_s
                     << u",^through.txt$,VANTIX.app/lib/escape/escaped.txt,"_s;
            break;
        // The archive's only top-level entry is sub, so no VANTIX.app stands at the top.
        case Hostile::appInASubfolder:
            QVERIFY(signedBy(m_key.secretKey));
            QVERIFY(QDir().mkdir(stage.filePath(u"sub"_s)));
            QVERIFY(QFile::rename(bundle, stage.filePath(u"sub/VANTIX.app"_s)));
            names = QStringList{u"sub"_s};
            break;
        case Hostile::programNotForThisMachine:
            // The program is replaced before signing. The manifest is therefore valid, and only
            // the check for a program built for this machine can refuse it.
            QVERIFY(QFile::remove(bundle + u"/bin/vantix-bar"_s));
            QVERIFY(writeFile(bundle + u"/bin/vantix-bar"_s, "#!/bin/sh\necho hello\n",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(signedBy(m_key.secretKey));
            break;
        case Hostile::anotherRelease:
            // The offer says 2.0, but the bundle says 2.1. Build 2 comes from signedBy, hence "2.1
            // (2)" in the reason.
            QVERIFY(signedBy(m_key.secretKey, u"2.1"_s));
            break;
        case Hostile::anotherProduct:
            QVERIFY(signedBy(m_key.secretKey, u"2.0"_s, u"com.example.other"_s));
            break;
        case Hostile::notAnArchive:
            QVERIFY(signedBy(m_key.secretKey));
            // The checksum is computed after the damage is applied, so this text passes
            // verification and is refused by bsdtar.
            damage = [](QByteArray &archive) { archive = "VANTIX 2.0: release notes\n"; };
            break;
        case Hostile::truncatedArchive:
            QVERIFY(signedBy(m_key.secretKey));
            // Keeps the first half; for example, a 10,000-byte archive keeps 5,000 bytes and loses
            // the central directory at its end.
            damage = [](QByteArray &archive) { archive.truncate(archive.size() / 2); };
            break;
        case Hostile::damagedProgramData:
            QVERIFY(signedBy(m_key.secretKey));
            // The first match of the name is taken to be the one in the program's local header.
            // Example: a name found at 1000 (25 bytes long) with an extra-field length of 24 puts
            // the data at 1049, so bytes 1113 to 1176 are inverted.
            damage = [](QByteArray &archive) {
                // The local header: the name at offset 30, after it the extra field (its length
                // at 28), then the compressed bytes.
                const QByteArray name = "VANTIX.app/bin/vantix-bar";
                const qsizetype at = archive.indexOf(name);
                // The name must sit at least one 30-byte fixed header into the file, so the length
                // read two bytes before it lies inside the archive.
                QVERIFY(at >= 30);
                const qsizetype data =
                    at + name.size() + qFromLittleEndian<quint16>(archive.constData() + at - 2);
                // Bounds the inversion inside the archive; it does not check that those bytes
                // still belong to this entry.
                QVERIFY(data + 128 < archive.size());
                for (qsizetype i = data + 64; i < data + 128; ++i)
                    archive[i] = char(~archive[i]);
            };
            break;
        case Hostile::fileUnderAFile:
            // readme.txt is a regular file, so no entry can be created below it, although both
            // listings pass.
            QVERIFY(signedBy(m_key.secretKey));
            QVERIFY(writeFile(stage.filePath(u"extra.txt"_s), "extra\n"));
            names << u"extra.txt"_s;
            rewrites << u",^extra.txt$,VANTIX.app/share/vantix/readme.txt/extra.txt,"_s;
            break;
        case Hostile::programNotExecutable:
            // Set before signing, so the manifest records a program with no execute bit at all.
            QVERIFY(QFile::setPermissions(bundle + u"/bin/vantix-bar"_s,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                              QFile::ReadOther));
            QVERIFY(signedBy(m_key.secretKey));
            break;
        case Hostile::programIsAFolder:
            QVERIFY(QFile::remove(bundle + u"/bin/vantix-bar"_s));
            // Made before signing, so the manifest faithfully lists a folder where the program
            // should be.
            QVERIFY(QDir().mkdir(bundle + u"/bin/vantix-bar"_s));
            QVERIFY(signedBy(m_key.secretKey));
            break;
        case Hostile::programIsALink:
            // It leads to a program for this machine inside the bundle: only the link is wrong.
            QVERIFY(QFile::remove(bundle + u"/bin/vantix-bar"_s));
            // The link is relative to bin/ and leads to the bundle's own vantix-exchange. The
            // target is acceptable; only the program being a link is wrong.
            QVERIFY(
                QFile::link(u"../libexec/vantix/vantix-exchange"_s, bundle + u"/bin/vantix-bar"_s));
            QVERIFY(signedBy(m_key.secretKey));
            break;
        }
        // release.zip is written into the stage folder but is not among names, so it does not
        // archive itself.
        const QString archivePath = stage.filePath(u"release.zip"_s);
        QVERIFY(zipFolder(stage.path(), names, archivePath, rewrites));
        if (damage) {
            QByteArray archive = readFile(archivePath);
            damage(archive);
            // A QVERIFY inside the damage lambda returns only from the lambda, so a failure there
            // has to be checked for here.
            if (QTest::currentTestFailed())
                return;
            QVERIFY(writeFile(archivePath, archive));
        }
        // Computed on the final, possibly damaged bytes and signed by the trusted key.
        const QByteArray checksum =
            release::checksumText(sha256Of(archivePath), u"release.zip"_s, m_key.secretKey);
        serve(readFile(archivePath), checksum);

        // Cleared just before the attempt, so only its log lines count.
        s_log.clear();
        expectOutcome(update(u"2.0"_s, 2), error);
        // Holds for every row, including the ones whose entries try to write exactly here.
        QVERIFY(!QFileInfo::exists(outside));
        verifyLoggedFailure(cause, reason);
    }

    void onlyNewerReleasesAreInstalled_data()
    {
        QTest::addColumn<QString>("installedVersion");
        QTest::addColumn<qint64>("installedBuild");
        // An offer equal to the installed release is refused.
        QTest::newRow("same release") << u"2.0"_s << 2LL;
        // Version 1.0 with build 3 against an offer of 2.0 with build 2 is refused, so the build
        // decides even though the version string is higher.
        QTest::newRow("installed build is newer") << u"1.0"_s << 3LL;
    }

    void onlyNewerReleasesAreInstalled()
    {
        QFETCH(QString, installedVersion);
        QFETCH(qint64, installedBuild);
        // Refused before any fetch, leaving the server with no requests.
        expectRefusedBeforeFetching(installedVersion, installedBuild, m_current);
        verifyLoggedFailure(u"not newer"_s,
                            u"Release 2.0 (2) is not newer than the installed one"_s);
    }

    void onlyAnInstalledBundleIsReplaced_data()
    {
        QTest::addColumn<NotABundle>("current");
        // A complete tree whose folder name lacks the .app ending.
        QTest::newRow("build tree: a folder not named .app") << NotABundle::folderNotNamedApp;
        QTest::newRow(".app without its program") << NotABundle::programMissing;
        QTest::newRow(".app whose program is a folder") << NotABundle::programIsAFolder;
    }

    // Makes the running bundle wrong in one way while the release is newer, so only the bundle
    // check can refuse it.
    void onlyAnInstalledBundleIsReplaced()
    {
        QFETCH(NotABundle, current);
        QString currentAppPath = m_current;
        switch (current) {
        case NotABundle::folderNotNamedApp:
            currentAppPath = m_root->path() + u"/build"_s;
            QVERIFY(makeBundleTree(currentAppPath, binDir() + u"/vantix-exchange"_s));
            break;
        case NotABundle::programMissing:
            // Works on m_current, which init rebuilt for this row, so each row starts from a
            // complete bundle.
            QVERIFY(QFile::remove(m_current + u"/bin/vantix-bar"_s));
            break;
        case NotABundle::programIsAFolder:
            QVERIFY(QFile::remove(m_current + u"/bin/vantix-bar"_s));
            QVERIFY(QDir().mkdir(m_current + u"/bin/vantix-bar"_s));
            break;
        }
        expectRefusedBeforeFetching(u"1.0"_s, 1, currentAppPath);
        // The reason quotes the exact path that was passed in.
        verifyLoggedFailure(u"not a bundle"_s, currentAppPath + u" is not an installed bundle."_s);
    }

    void withoutTrustedKeysNothingIsUnpacked()
    {
        const QString release = makeRelease(u"2.0"_s, 2);
        serve(readFile(release + u"/VANTIX-linux-2.0.zip"_s),
              readFile(release + u"/VANTIX-linux-2.0.zip.sha256"_s));
        // Default-constructed with no trusted keys: every signature is untrusted, and the attempt
        // stops at the checksum.
        UpdateInstaller installer;
        installer.setInstalledRelease(u"1.0"_s, 1);
        auto script = awaitTask(installer.prepareInstallScript(update(u"2.0"_s, 2), m_current,
                                                               u"com.vantix.bar"_s, 1, {}));
        QVERIFY(!script);
        QCOMPARE(script.error().message, untrustedChecksum);
    }

    // Two preparations on one installer must run one after another and both succeed.
    void oneInstallAtATime()
    {
        const QString release = makeRelease(u"2.0"_s, 2);
        serve(readFile(release + u"/VANTIX-linux-2.0.zip"_s),
              readFile(release + u"/VANTIX-linux-2.0.zip.sha256"_s));
        UpdateInstaller installer({m_key.publicKey});
        installer.setInstalledRelease(u"1.0"_s, 1);
        // Each optional stays empty until its coroutine stores a result, so the wait below ends
        // only when both attempts have finished.
        std::optional<Result<QString>> first, second;
        auto run = [&](std::optional<Result<QString>> &into) -> QCoro::Task<> {
            auto preparing = installer.prepareInstallScript(update(u"2.0"_s, 2), m_current,
                                                            u"com.vantix.bar"_s, 1, {});
            into = co_await preparing;
        };
        // The tasks are kept in a and b so the coroutines live until the wait ends.
        auto a = run(first);
        auto b = run(second);
        // QTRY spins the event loop, which the server and both coroutines need, for up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(first && second, 30000);
        QVERIFY(first->ok() && second->ok());
        // Different script paths show that each attempt had its own work folder.
        QVERIFY(first->value() != second->value());
        // The second attempt fetched nothing before the first had finished.
        QStringList order;
        for (const auto &request : m_server.requests())
            order.append(QString::fromLatin1(request.target));
        // Each attempt fetches the archive and then the checksum. A second archive request between
        // the first pair would break this order.
        QCOMPARE(order, (QStringList{u"/release.zip"_s, u"/release.zip.sha256"_s, u"/release.zip"_s,
                                     u"/release.zip.sha256"_s}));
    }

    void fetchChecksumTakesTheFirstToken()
    {
        // A leading newline and tab are skipped. The first whitespace-separated token is taken,
        // and the rest of the line and later lines are ignored.
        m_server.route("/sum", {200, "\n\tABC123  name\nmore\n", {{"Content-Type", "text/plain"}}});
        UpdateInstaller installer;
        auto token =
            awaitTask(installer.fetchChecksum(QUrl(m_server.url().toString() + u"/sum"_s)));
        QVERIFY(token);
        QCOMPARE(token.value(), u"ABC123"_s);
        // Checks that no credentials are sent to the download host.
        QVERIFY(!m_server.requests().constFirst().hasHeader("Authorization"));
    }

    void workFoldersArePrivate()
    {
        const QString root = m_root->path();
        // Uses the owner-only runtime folder that init set up.
        auto folder = PrivateTempDir::create(u"VANTIX-update-"_s);
        QVERIFY(folder);
        QCOMPARE(QFileInfo(folder.value()).absolutePath(), root + u"/run"_s);
        QCOMPARE(modeOf(folder.value()), 0700);

        // A runtime folder others can enter is not used: the temporary folder is.
        QVERIFY(QDir().mkdir(root + u"/shared"_s));
        // Others may read and enter this folder, so it must not be used as the runtime folder.
        QVERIFY(QFile::setPermissions(root + u"/shared"_s, QFile::ReadOwner | QFile::WriteOwner |
                                                               QFile::ExeOwner | QFile::ReadOther |
                                                               QFile::ExeOther));
        QVERIFY(QDir().mkdir(root + u"/tmp"_s));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + u"/shared"_s));
        qputenv("TMPDIR", QFile::encodeName(root + u"/tmp"_s));
        auto fallback = PrivateTempDir::create(u"VANTIX-update-"_s);
        // Unset right after use so later tests get the default. XDG_RUNTIME_DIR needs no undoing
        // because init sets it again.
        qunsetenv("TMPDIR");
        QVERIFY(fallback);
        QCOMPARE(QFileInfo(fallback.value()).absolutePath(), root + u"/tmp"_s);
        QCOMPARE(modeOf(fallback.value()), 0700);
    }

private:
    // An offer for the given release whose URLs match the routes serve() installs.
    UpdateResponse update(const QString &version, qint64 build) const
    {
        const QString base = m_server.url().toString();
        return {version, build, QUrl(base + u"/release.zip"_s),
                QUrl(base + u"/release.zip.sha256"_s)};
    }

    void serve(const QByteArray &archive, const QByteArray &checksum)
    {
        // Replaces any earlier routes; both answer 200 with the given bodies.
        m_server.route("/release.zip", {200, archive, {{"Content-Type", "application/zip"}}});
        m_server.route("/release.zip.sha256", {200, checksum, {{"Content-Type", "text/plain"}}});
    }

    // A release of the test bundle made by vantix-release; returns its output folder.
    QString makeRelease(const QString &version, qint64 build)
    {
        // Both folders sit under m_root, so a release is built at most once per test or data row
        // and reused within it.
        const QString tree = m_root->path() + u"/tree-"_s + version;
        const QString out = m_root->path() + u"/release-"_s + version;
        if (!QFileInfo::exists(out)) {
            makeBundleTree(tree + u"/VANTIX.app"_s, binDir() + u"/vantix-exchange"_s);
            // The output files are named VANTIX-linux-<version>.zip and .zip.sha256, after
            // --platform and --version, as the callers read them.
            const auto made =
                runProcess(binDir() + u"/vantix-release"_s,
                           {u"bundle"_s, u"--install-tree"_s, tree, u"--version"_s, version,
                            u"--build"_s, QString::number(build), u"--platform"_s, u"linux"_s,
                            u"--key"_s, m_keys.filePath(u"vantix-update.key"_s), u"--out"_s, out});
            // A failing tool only warns here; the caller's later checks on the release files
            // decide the outcome.
            if (made.exitCode != 0)
                qWarning("vantix-release: %s", made.err.constData());
        }
        return out;
    }

    // Runs an install attempt that must fail with `error` (or succeed when it is empty), and
    // shows that a failure leaves every file outside the work folder, and the work folder
    // itself, as they were.
    void expectOutcome(const UpdateResponse &response, const QString &error)
    {
        // The whole m_root, including root/run, is compared, so a work folder left behind by a
        // failure also counts as a change.
        const auto before = snapshot(m_root->path());
        // Trusts only m_key. Installed 1.0 build 1 makes the 2.0 build 2 offer newer, so earlier
        // checks never refuse it.
        UpdateInstaller installer({m_key.publicKey});
        installer.setInstalledRelease(u"1.0"_s, 1);
        auto script = awaitTask(
            installer.prepareInstallScript(response, m_current, u"com.vantix.bar"_s, 1, {}));
        if (error.isEmpty()) {
            QVERIFY2(script, qPrintable(script ? QString() : script.error().message));
            // On success the work folder remains, so no snapshot comparison is made.
            return;
        }
        QVERIFY2(!script, "the install was prepared");
        QCOMPARE(script.error().message, error);
        QCOMPARE(snapshot(m_root->path()), before);
    }

    // A newer release is on offer, but the attempt must be refused before anything is fetched,
    // leaving every file as it was.
    void expectRefusedBeforeFetching(const QString &installedVersion, qint64 installedBuild,
                                     const QString &currentAppPath)
    {
        // A valid release is served so that any fetch would succeed; an empty request list then
        // proves the refusal came first.
        const QString release = makeRelease(u"2.0"_s, 2);
        serve(readFile(release + u"/VANTIX-linux-2.0.zip"_s),
              readFile(release + u"/VANTIX-linux-2.0.zip.sha256"_s));
        const auto before = snapshot(m_root->path());
        UpdateInstaller installer({m_key.publicKey});
        installer.setInstalledRelease(installedVersion, installedBuild);
        // Cleared right before the attempt, so verifyLoggedFailure sees only its lines.
        s_log.clear();
        auto script = awaitTask(installer.prepareInstallScript(update(u"2.0"_s, 2), currentAppPath,
                                                               u"com.vantix.bar"_s, 1, {}));
        QVERIFY(!script);
        QCOMPARE(script.error().message, installFailed);
        QVERIFY(m_server.requests().isEmpty());
        QCOMPARE(snapshot(m_root->path()), before);
    }

    // The developers' log holds one line for a refusal: its cause, a colon, then the detail
    // that caught it. Failures without a cause log nothing.
    static void verifyLoggedFailure(const QString &cause, const QString &reason)
    {
        // Joined only to show the whole log when a check fails.
        const QString log = s_log.join(u'\n');
        if (cause.isEmpty()) {
            QVERIFY2(s_log.isEmpty(), qPrintable(log));
            return;
        }
        // Exactly one line, starting with the cause and ": ".
        QVERIFY2(s_log.size() == 1 && s_log.constFirst().startsWith(cause + u": "_s),
                 qPrintable(log));
        QVERIFY2(s_log.constFirst().contains(reason), qPrintable(log));
    }

    // Static because the capture-less handler installed in initTestCase can reach nothing else.
    static inline QStringList s_log;
    static inline QtMessageHandler s_previousHandler = nullptr;
    // Lives for the whole case and holds the key files that vantix-release wrote and reads again
    // when making releases.
    QTemporaryDir m_keys;
    // The trusted pair, made by vantix-release; m_otherKey is the untrusted one.
    release::KeyPair m_key;
    release::KeyPair m_otherKey;
    TestHttpServer m_server;
    // A pointer so init can replace the folder for every test and data row.
    std::unique_ptr<QTemporaryDir> m_root;
    // Path of the running bundle inside m_root, rebuilt by init.
    QString m_current;
};

// Runs the tests under a QCoreApplication event loop, which the server and the coroutines need.
// The .moc include is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(UpdateInstallerTest)
#include "UpdateInstallerTest.moc"
