// The pure rules of self-update: version order, build numbers, checksum texts and their
// signatures, link and archive listing checks, and the install script texts.
#include "model/ReleaseVersion.h"
#include "update/ArchiveListing.h"
#include "bundle/BundleManifest.h"
#include "update/InstallScript.h"
#include "bundle/ReleaseSignature.h"
#include "update/UpdateChecker.h"

#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

class UpdateRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void releaseOrder_data()
    {
        QTest::addColumn<QString>("latestVersion");
        QTest::addColumn<qint64>("latestBuild");
        QTest::addColumn<QString>("currentVersion");
        QTest::addColumn<qint64>("currentBuild");
        QTest::addColumn<bool>("newer");
        // Build 57 beats build 56 even though the text 1.0 comes before 9.9, because a differing
        // build number decides alone.
        QTest::newRow("higher build wins over text")
            << u"1.0"_s << 57LL << u"9.9"_s << 56LL << true;
        // Build 55 loses to 56 whatever the texts say; the text order matters only when the builds
        // are equal.
        QTest::newRow("lower build loses over text")
            << u"9.9"_s << 55LL << u"1.0"_s << 56LL << false;
        // With equal builds the texts are compared piece by piece, and number pieces compare by
        // value, so 10 comes after 9.
        QTest::newRow("1.10 after 1.9") << u"1.10"_s << 5LL << u"1.9"_s << 5LL << true;
        QTest::newRow("1.9 before 1.10") << u"1.9"_s << 5LL << u"1.10"_s << 5LL << false;
        QTest::newRow("same text") << u"1.2"_s << 5LL << u"1.2"_s << 5LL << false;
        // Letters compare without regard to case, so 1.2B and 1.2b are equal and neither is newer.
        QTest::newRow("case is ignored") << u"1.2B"_s << 5LL << u"1.2b"_s << 5LL << false;
        QTest::newRow("letters order") << u"1.2c"_s << 5LL << u"1.2B"_s << 5LL << true;
        // The pieces 02 and 2 are the same number, so these texts are equal.
        QTest::newRow("leading zeros are the same number")
            << u"1.02"_s << 5LL << u"1.2"_s << 5LL << false;
        // When one text is a prefix of the other, the longer one is newer.
        QTest::newRow("longer text after its prefix")
            << u"1.2.1"_s << 5LL << u"1.2"_s << 5LL << true;
        // Both number pieces are larger than qint64's largest value, about 9.2e18, so they must be
        // compared without converting them to 64-bit integers; 21 digits beat 20.
        QTest::newRow("huge numbers by value")
            << u"1.100000000000000000000"_s << 5LL << u"1.99999999999999999999"_s << 5LL << true;
        // A current build of 0 loses to any positive build, so a build with build number 0 is
        // always offered the release.
        QTest::newRow("dev build sends 0") << u"0.1"_s << 1LL << u"0"_s << 0LL << true;
    }

    // QtTest runs this once per row; each QFETCH must name a column with exactly the type given to
    // addColumn.
    void releaseOrder()
    {
        QFETCH(QString, latestVersion);
        QFETCH(qint64, latestBuild);
        QFETCH(QString, currentVersion);
        QFETCH(qint64, currentBuild);
        QFETCH(bool, newer);
        QCOMPARE(isNewerRelease(latestVersion, latestBuild, currentVersion, currentBuild), newer);
    }

    // parseBuildNumber takes an optional sign followed only by digits that fit in qint64; every
    // other text, and a missing one, gives 0.
    void buildNumbers_data()
    {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<qint64>("build");
        QTest::newRow("digits") << std::optional(u"57"_s) << 57LL;
        QTest::newRow("plus sign") << std::optional(u"+5"_s) << 5LL;
        QTest::newRow("minus sign") << std::optional(u"-3"_s) << -3LL;
        QTest::newRow("missing") << std::optional<QString>() << 0LL;
        QTest::newRow("empty") << std::optional(QString()) << 0LL;
        // Blanks on either side are not trimmed, so the whole text is refused.
        QTest::newRow("leading space") << std::optional(u" 5"_s) << 0LL;
        QTest::newRow("trailing space") << std::optional(u"5 "_s) << 0LL;
        QTest::newRow("sign alone") << std::optional(u"+"_s) << 0LL;
        QTest::newRow("exponent") << std::optional(u"1e3"_s) << 0LL;
        // This is one past qint64's largest value (2^63), so it gives 0 instead of wrapping to a
        // negative number.
        QTest::newRow("overflow") << std::optional(u"9223372036854775808"_s) << 0LL;
        QTest::newRow("largest") << std::optional(u"9223372036854775807"_s)
                                 << std::numeric_limits<qint64>::max();
    }

    void buildNumbers()
    {
        QFETCH(std::optional<QString>, text);
        QFETCH(qint64, build);
        QCOMPARE(parseBuildNumber(text), build);
    }

    // checksumToken skips leading spaces, tabs and line feeds, then returns characters up to the
    // next of those three, or nothing if none remain.
    void checksumTokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::newRow("bare digest") << u"abc"_s << std::optional(u"abc"_s);
        QTest::newRow("digest, name, line feed")
            << u"abc  VANTIX-linux-2.zip\n"_s << std::optional(u"abc"_s);
        // The leading " \n\t" is skipped and the token stops at the tab before def.
        QTest::newRow("leading blanks and tabs") << u" \n\tabc\tdef"_s << std::optional(u"abc"_s);
        // Only space, tab and line feed separate, so a file with CRLF line ends gives a token that
        // ends in \r.
        QTest::newRow("carriage return stays") << u"abc\r\n"_s << std::optional(u"abc\r"_s);
        QTest::newRow("no-break space is no separator")
            << u"abc\u00a0def"_s << std::optional(u"abc\u00a0def"_s);
        QTest::newRow("only blanks") << u"  \n \t\n"_s << std::optional<QString>();
        QTest::newRow("empty") << QString() << std::optional<QString>();
    }

    void checksumTokens()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, token);
        QCOMPARE(release::checksumToken(text), token);
    }

    // The checksum text holds the digest, two spaces and the archive name on its first line, an
    // ed25519: signature on its second, and ends in a line feed. Verification passes when any one
    // of the given public keys matches.
    void checksumSignatures()
    {
        const auto trusted = release::generateKeyPair();
        const auto other = release::generateKeyPair();
        // The digest has 64 hex characters, the length of a SHA-256 digest written as hex. It
        // mixes digits with letters, so toUpper below changes it.
        const QString digest = QString(64, u'a').replace(0, 4, u"0f9e"_s);
        const QString text = QString::fromLatin1(
            release::checksumText(digest, u"VANTIX-linux-2.zip"_s, trusted.secretKey));
        const QStringList lines = text.split(u'\n');
        // split yields three parts because the text ends in a line feed, which leaves an empty
        // third part.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], digest + u"  VANTIX-linux-2.zip"_s);
        QVERIFY(lines[1].startsWith(u"ed25519:"_s));
        QCOMPARE(lines[2], QString());

        QVERIFY(release::checksumSignedBy(text, digest, {trusted.publicKey}));
        QVERIFY(release::checksumSignedBy(text, digest, {other.publicKey, trusted.publicKey}));
        // The signature covers the lower-case digest; a published upper-case one still matches.
        QVERIFY(release::checksumSignedBy(text, digest.toUpper(), {trusted.publicKey}));
        QVERIFY(!release::checksumSignedBy(text, digest, {other.publicKey}));
        // An empty key list never verifies.
        QVERIFY(!release::checksumSignedBy(text, digest, {}));
        QString otherDigest = digest;
        // Changing only the last character of the digest is enough to fail.
        otherDigest[63] = u'b';
        QVERIFY(!release::checksumSignedBy(text, otherDigest, {trusted.publicKey}));
        // With the signature line gone, the text no longer counts as signed.
        QVERIFY(!release::checksumSignedBy(lines[0] + u'\n', digest, {trusted.publicKey}));
        // CRLF line ends are accepted; only the line break differs from the signed text.
        QVERIFY(release::checksumSignedBy(lines[0] + u"\r\n"_s + lines[1] + u"\r\n"_s, digest,
                                          {trusted.publicKey}));
        // A damaged signature line is no signature.
        QString damaged = text;
        // Putting an extra character right after the prefix shifts the encoded signature, so it no
        // longer decodes or verifies.
        damaged.replace(u"ed25519:"_s, u"ed25519:A"_s);
        QVERIFY(!release::checksumSignedBy(damaged, digest, {trusted.publicKey}));
    }

    // Keys round-trip through base64 text, and the decoders refuse anything that is not exactly a
    // well-formed key text.
    void keyTexts()
    {
        const auto pair = release::generateKeyPair();
        QCOMPARE(release::decodeSecretKey(pair.secretKey.toBase64()),
                 std::optional(pair.secretKey));
        QCOMPARE(release::decodePublicKey(pair.publicKey.toBase64()),
                 std::optional(pair.publicKey));
        // A secret key whose public half is not its seed's is refused rather than used.
        QByteArray mismatched = pair.secretKey;
        // Flipping one bit of byte 40 must make decodeSecretKey refuse the key.
        mismatched[40] = char(mismatched[40] ^ 1);
        QVERIFY(!release::decodeSecretKey(mismatched.toBase64()));
        // A secret key's text has the wrong length for a public key.
        QVERIFY(!release::decodePublicKey(pair.secretKey.toBase64()));
        // Base64 must keep its padding, and no blanks may sit inside it.
        QVERIFY(!release::decodePublicKey(pair.publicKey.toBase64(QByteArray::OmitTrailingEquals)));
        QVERIFY(!release::decodePublicKey(pair.publicKey.toBase64().insert(4, ' ')));
    }

    // linkStaysInside resolves the target against the link's own folder. The target must be
    // relative and non-empty, must not end in a slash, may take no "." step, and may use ".." only
    // at its start and only as many times as the link's folder is deep.
    void linksInsideTheBundle_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("inside");
        QTest::newRow("sibling") << u"lib/a.so"_s << u"a.so.1"_s << true;
        // lib/prog sits one folder deep, so one ".." reaches the top and bin/vantix-bar goes back
        // down.
        QTest::newRow("up then down") << u"lib/prog"_s << u"../bin/vantix-bar"_s << true;
        QTest::newRow("two up from two deep") << u"a/b/c"_s << u"../../x"_s << true;
        // Two climbs from a folder one deep leave the tree.
        QTest::newRow("out of the top") << u"lib/prog"_s << u"../../x"_s << false;
        QTest::newRow("top level climbing") << u"prog"_s << u"../VANTIX.app/bin/x"_s << false;
        QTest::newRow("absolute") << u"lib/x"_s << u"/etc/passwd"_s << false;
        // d/../../x would end up at a/x, yet it is refused because ".." follows a name.
        QTest::newRow("climb after a name") << u"a/b/c"_s << u"d/../../x"_s << false;
        QTest::newRow("dot step") << u"lib/x"_s << u"./y"_s << false;
        // The target must end in a name; a target made only of climbs is refused.
        QTest::newRow("only climbs") << u"a/b"_s << u".."_s << false;
        QTest::newRow("trailing slash") << u"lib/x"_s << u"y/"_s << false;
        QTest::newRow("empty") << u"lib/x"_s << QString() << false;
    }

    void linksInsideTheBundle()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(bool, inside);
        QCOMPARE(linkStaysInside(link, target), inside);
    }

    // checkEntryNames reads one entry name per line. It refuses any name with a ".." step or a
    // leading slash, but dots inside a name are fine.
    void archiveNames_data()
    {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("bundle") << QByteArray(
                                       "VANTIX.app/\nVANTIX.app/bin/\nVANTIX.app/bin/vantix-bar\n")
                                << true;
        QTest::newRow("dots inside names")
            << QByteArray("VANTIX.app/a..b\nVANTIX.app/..x\n") << true;
        QTest::newRow("climbing entry") << QByteArray("VANTIX.app/\n../evil\n") << false;
        QTest::newRow("climbing inside") << QByteArray("VANTIX.app/bin/../../evil\n") << false;
        QTest::newRow("absolute") << QByteArray("VANTIX.app/\n/tmp/evil\n") << false;
    }

    void archiveNames()
    {
        QFETCH(QByteArray, listing);
        QFETCH(bool, accepted);
        QCOMPARE(bool(archive::checkEntryNames(listing)), accepted);
    }

    // The escapes in the mtree text are decoded before it is checked. Only dir, file and link
    // types pass, links must stay inside the tree by the same rules as linkStaysInside, and the
    // named bundle folder may not itself be a link.
    void archiveEntries_data()
    {
        QTest::addColumn<QByteArray>("mtree");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("files, folders, inner link")
            << QByteArray("#mtree\n./VANTIX.app type=dir\n./VANTIX.app/bin\\040x type=file\n"
                          "./VANTIX.app/lib/p type=link link=../bin/vantix-bar\n")
            << true;
        QTest::newRow("link out of the bundle")
            << QByteArray("#mtree\n./VANTIX.app/lib/p type=link link=../../x\n") << false;
        QTest::newRow("absolute link")
            << QByteArray("#mtree\n./VANTIX.app/p type=link link=/etc\n") << false;
        // \056 is the octal escape for '.', so this link reads ../../x once decoded and is refused
        // like the row above.
        QTest::newRow("escaped slash in a link")
            << QByteArray("#mtree\n./VANTIX.app/p type=link link=\\056\\056/\\056\\056/x\n")
            << false;
        QTest::newRow("bundle itself a link")
            << QByteArray("#mtree\n./VANTIX.app type=link link=x\n") << false;
        // Links outside the bundle folder are still checked against the top of the archive: a link
        // at the top level may not climb.
        QTest::newRow("link beside the bundle, staying in")
            << QByteArray("#mtree\n./other type=link link=a\n") << true;
        QTest::newRow("link beside the bundle, leaving")
            << QByteArray("#mtree\n./sub/other type=link link=../../a\n") << false;
        QTest::newRow("device") << QByteArray("#mtree\n./VANTIX.app/d type=char\n") << false;
        QTest::newRow("fifo") << QByteArray("#mtree\n./VANTIX.app/f type=fifo\n") << false;
        // An entry without type= is refused rather than taken as a file.
        QTest::newRow("type left out") << QByteArray("#mtree\n./VANTIX.app/f\n") << false;
    }

    void archiveEntries()
    {
        QFETCH(QByteArray, mtree);
        QFETCH(bool, accepted);
        QCOMPARE(bool(archive::checkEntryTypesAndLinks(mtree, u"VANTIX.app"_s)), accepted);
    }

    // encodeManifest and decodeManifest must round-trip exactly. Then each single textual change
    // to the JSON must make decoding fail.
    void manifestRoundTripAndRefusals()
    {
        BundleManifest manifest;
        manifest.identifier = u"com.vantix.bar"_s;
        manifest.platform = u"linux"_s;
        manifest.version = u"2.0"_s;
        manifest.build = 2;
        // Each entry gives path, type, mode, size, digest and link target, in that order.
        manifest.entries = {
            {u"bin"_s, ManifestEntry::Type::directory, 0755, 0, {}, {}},
            {u"bin/vantix-bar"_s, ManifestEntry::Type::file, 0755, 12, QString(64, u'0'), {}},
            {u"lib/p"_s, ManifestEntry::Type::link, 0, 0, {}, u"../bin/vantix-bar"_s},
        };
        const QByteArray json = encodeManifest(manifest);
        auto decoded = decodeManifest(json);
        QVERIFY2(decoded, qPrintable(decoded ? QString() : decoded.error().message));
        QCOMPARE(decoded.value(), manifest);

        for (const auto &[from, to] :
             {std::pair{"\"bin/vantix-bar\"", "\"bin/../../x\""},
              std::pair{"\"bin/vantix-bar\"", "\"/etc/passwd\""}, std::pair{"\"0755\"", "\"755\""},
              std::pair{"\"0755\"", "\"0789\""}, std::pair{"\"format\": 1", "\"format\": 2"},
              std::pair{"\"file\"", "\"fifo\""}}) {
            QByteArray changed = json;
            // This check ensures each replacement really changes the JSON, so a passing refusal is
            // not a no-op.
            QVERIFY2(changed.contains(from), from);
            // Only the first occurrence is replaced, because "0755" appears in two entries; one
            // bad entry must be enough to refuse the whole manifest.
            changed.replace(changed.indexOf(from), qstrlen(from), to);
            QVERIFY2(!decodeManifest(changed), to);
        }
        // A set-user-ID bit, a group-writable file and a read-only folder are refused; 0644 is an
        // accepted file mode.
        QVERIFY(!isAcceptableMode(ManifestEntry::Type::file, 04755));
        QVERIFY(!isAcceptableMode(ManifestEntry::Type::file, 0775));
        QVERIFY(!isAcceptableMode(ManifestEntry::Type::directory, 0555));
        QVERIFY(isAcceptableMode(ManifestEntry::Type::file, 0644));
    }

    // The whole macOS script is fixed text. The trailing slash is dropped from the current path,
    // and a single quote is written as '\'' inside single quotes. No relaunch arguments are
    // written, and there is no line feed after the last line.
    void macOSScriptText()
    {
        InstallScriptInputs inputs;
        inputs.currentAppPath = u"/Applications/Bob's Tools/VANTIX.app/"_s;
        inputs.newAppPath = u"/private/var/folders/T/VANTIX-update-0A1B/extract/VANTIX.app"_s;
        inputs.workFolderPath = u"/private/var/folders/T/VANTIX-update-0A1B"_s;
        inputs.bundleIdentifier = u"com.vantix.bar"_s;
        inputs.processID = 4242;
        inputs.relaunchArguments = {u"--print"_s};
        const QString expected =
            u"#!/bin/zsh\n"
            "set -euo pipefail\n"
            "CURRENT_APP='/Applications/Bob'\\''s Tools/VANTIX.app'\n"
            "NEW_APP='/private/var/folders/T/VANTIX-update-0A1B/extract/VANTIX.app'\n"
            "WORK_DIR='/private/var/folders/T/VANTIX-update-0A1B'\n"
            "BUNDLE_ID='com.vantix.bar'\n"
            "APP_PID=4242\n"
            "\n"
            "while kill -0 \"$APP_PID\" >/dev/null 2>&1; do\n"
            "  sleep 0.2\n"
            "done\n"
            "\n"
            "rm -rf \"$CURRENT_APP\"\n"
            "/usr/bin/ditto \"$NEW_APP\" \"$CURRENT_APP\"\n"
            "/usr/bin/xattr -dr com.apple.quarantine \"$CURRENT_APP\" >/dev/null 2>&1 || true\n"
            "/usr/bin/open -b \"$BUNDLE_ID\" >/dev/null 2>&1 || /usr/bin/open \"$CURRENT_APP\"\n"
            "rm -rf \"$WORK_DIR\""_s;
        QCOMPARE(installScriptText(InstallScriptFlavour::macOS, inputs), expected);
    }

    // Only the header of the Linux script is pinned down. Each relaunch argument is put in single
    // quotes, so $HOME stays literal, and the work folder loses its trailing slash.
    void linuxScriptHeader()
    {
        InstallScriptInputs inputs;
        inputs.currentAppPath = u"/home/o'neil/Applications/VANTIX.app"_s;
        inputs.newAppPath = u"/run/user/1000/VANTIX-update-AB/extract/VANTIX.app"_s;
        inputs.workFolderPath = u"/run/user/1000/VANTIX-update-AB/"_s;
        inputs.bundleIdentifier = u"com.vantix.bar"_s;
        inputs.processID = 77;
        inputs.relaunchArguments = {u"--print"_s, u"--app-key"_s, u"it's $HOME"_s};
        const QStringList lines =
            installScriptText(InstallScriptFlavour::linuxBundle, inputs).split(u'\n');
        const QStringList head{
            u"#!/bin/zsh"_s,
            u"set -euo pipefail"_s,
            u"CURRENT_APP='/home/o'\\''neil/Applications/VANTIX.app'"_s,
            u"NEW_APP='/run/user/1000/VANTIX-update-AB/extract/VANTIX.app'"_s,
            u"WORK_DIR='/run/user/1000/VANTIX-update-AB'"_s,
            u"BUNDLE_ID='com.vantix.bar'"_s,
            u"APP_PID=77"_s,
            u"RELAUNCH_ARGS=('--print' '--app-key' 'it'\\''s $HOME')"_s,
            QString(),
            u"while kill -0 \"$APP_PID\" >/dev/null 2>&1; do"_s,
            u"  sleep 0.2"_s,
            u"done"_s,
        };
        QCOMPARE(lines.mid(0, head.size()), head);
        // The old bundle is never removed by path: only the staged copy's name ever is.
        QVERIFY(!lines.contains(u"rm -rf \"$CURRENT_APP\""_s));
        // The script does not end in a line feed, so its last split part is not empty.
        QVERIFY(!lines.constLast().isEmpty());
    }
};

// This creates a QCoreApplication without a GUI; the .moc include is needed because the Q_OBJECT
// class lives in this .cpp file.
QTEST_GUILESS_MAIN(UpdateRulesTest)
#include "UpdateRulesTest.moc"
