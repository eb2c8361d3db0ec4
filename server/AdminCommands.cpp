/*
 * Runs the operator's commands straight against Storage, writing results to m_out and messages to
 * m_err, and returns 0 on success or 1 through fail(). The account commands check the e-mail and
 * the refresh range before any storage call. releasePublish reads and validates a JSON release
 * record, checks that the checksum file holds the archive's SHA-256, refuses files that are
 * already published, copies both files into the releases folder through temporary files and only
 * then records the release, deleting the copies if recording fails.
 */
#include "AdminCommands.h"

#include "protocol/JsonReader.h"
#include "ServiceRoutes.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace vantix::server {

using namespace Qt::StringLiterals;

namespace {

// The fields of a release record as read from its JSON; they are checked in the decode lambda
// before anything is copied.
struct ReleaseRecord
{
    QString platform;
    QString version;
    qint64 build = 0;
    QString archive;
    QString checksum;
};

// Hashes whatever the file yields from its current position to its end, so a freshly opened file
// gives the digest of the whole content, as 64 lower-case hex digits.
QString sha256Hex(QFile &file)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Copies through a temporary file and a rename: a half-copied file is never served.
Status copyInto(const QString &source, const QString &target)
{
    QFile in(source);
    // QSaveFile writes to a temporary file and replaces the target only on commit(); any early
    // return discards the partial copy.
    QSaveFile out(target);
    // The message names the side that failed: if the source did open, the error must be the
    // target's.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return Error{Error::Kind::File, u"Cannot copy %1 to %2: %3"_s.arg(
                                            source, target,
                                            in.isOpen() ? out.errorString() : in.errorString())};
    QByteArray chunk;
    // Reads 1 MiB at a time; an empty chunk ends the loop at end of file, so large archives never
    // sit in memory whole.
    while (!(chunk = in.read(1 << 20)).isEmpty())
        if (out.write(chunk) != chunk.size())
            return Error{Error::Kind::File, u"Cannot write %1: %2"_s.arg(target, out.errorString())};
    if (!out.commit())
        return Error{Error::Kind::File, u"Cannot write %1: %2"_s.arg(target, out.errorString())};
    return Done{};
}

} // namespace

AdminCommands::AdminCommands(Storage &storage, QTextStream &out, QTextStream &err)
    : m_storage(storage), m_out(out), m_err(err)
{
}

// Prefixes the message with the program name on the error stream and returns the exit code, so
// commands can end with return fail(...).
int AdminCommands::fail(const QString &message)
{
    m_err << "vantix-server: " << message << Qt::endl;
    return 1;
}

int AdminCommands::accountAdd(const QString &email, const QString &plan, int refreshSeconds)
{
    // One @ with no whitespace and at least one character on each side: "a@b" matches, "a@b@c" and
    // "a @b" do not.
    static const QRegularExpression emailPattern(u"^[^@\\s]+@[^@\\s]+$"_s);
    if (!emailPattern.match(email.trimmed()).hasMatch() || email.size() > 254)
        return fail(u"“%1” is not an e-mail address."_s.arg(email));
    // One minute to one day; the same bounds are checked in accountSetRefresh.
    if (refreshSeconds < 60 || refreshSeconds > 86400)
        return fail(u"The refresh interval must be 60 to 86400 seconds."_s);
    // The outer result fails on a storage error; its value is empty when no account has this
    // e-mail.
    auto existing = m_storage.accountByEmail(email);
    if (!existing)
        return fail(existing.error().message);
    // The key is made before the branch so both paths store its hash and print the same key.
    const QString key = ServiceRoutes::newAppKey();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // On this branch the plan and refreshSeconds arguments are not used; the account keeps its
    // own.
    if (existing.value()) {
        // Another key for an existing account; the old ones keep working.
        if (auto added = m_storage.addAppKey(existing.value()->id, ServiceRoutes::hashOf(key), now);
            !added)
            return fail(added.error().message);
        // The note goes to the error stream, which keeps the standard output to the single key
        // line.
        m_err << "Added a new app key to the existing account " << existing.value()->email
              << "." << Qt::endl;
    } else {
        auto added = m_storage.addAccount(email, plan, refreshSeconds, ServiceRoutes::hashOf(key), now);
        if (!added)
            return fail(added.error().message);
    }
    // Only the hash is stored: this is the one time the key is shown.
    m_out << key << Qt::endl;
    return 0;
}

int AdminCommands::accountList()
{
    auto accounts = m_storage.accounts();
    if (!accounts)
        return fail(accounts.error().message);
    // Negative widths pad on the right (left-aligned columns), positive widths pad on the left, so
    // the header lines up with the rows below.
    m_out << u"%1  %2  %3  %4  %5  %6"_s.arg(u"E-MAIL"_s, -32)
                 .arg(u"PLAN"_s, -10)
                 .arg(u"STATUS"_s, -8)
                 .arg(u"REFRESH"_s, 7)
                 .arg(u"KEYS"_s, 4)
                 .arg(u"CREATED"_s)
          << Qt::endl;
    for (const Account &a : accounts.value())
        m_out << u"%1  %2  %3  %4  %5  %6"_s.arg(a.email, -32)
                     .arg(a.plan, -10)
                     .arg(a.disabled ? u"disabled"_s : u"active"_s, -8)
                     .arg(QString::number(a.refreshSeconds) + u's', 7)
                     .arg(a.keyCount, 4)
                     .arg(QDateTime::fromMSecsSinceEpoch(a.createdAt, Qt::UTC)
                              .toString(Qt::ISODate))
              << Qt::endl;
    return 0;
}

int AdminCommands::accountSetDisabled(const QString &email, bool disabled)
{
    // A failed result is a storage error; a false value means no account matched the e-mail.
    auto changed = m_storage.setDisabled(email, disabled);
    if (!changed)
        return fail(changed.error().message);
    if (!changed.value())
        return fail(u"No account has the e-mail %1."_s.arg(email));
    // Echoes the address trimmed and lower-cased, not as the operator typed it.
    m_out << (disabled ? "Disabled " : "Enabled ") << email.trimmed().toLower() << Qt::endl;
    return 0;
}

int AdminCommands::accountSetRefresh(const QString &email, int refreshSeconds)
{
    if (refreshSeconds < 60 || refreshSeconds > 86400)
        return fail(u"The refresh interval must be 60 to 86400 seconds."_s);
    auto changed = m_storage.setRefreshSeconds(email, refreshSeconds);
    if (!changed)
        return fail(changed.error().message);
    if (!changed.value())
        return fail(u"No account has the e-mail %1."_s.arg(email));
    m_out << "Refresh interval of " << email.trimmed().toLower() << " is now " << refreshSeconds
          << " seconds." << Qt::endl;
    return 0;
}

// Nothing is copied or recorded until the record, the checksum and the published-file checks have
// all passed.
int AdminCommands::releasePublish(const QString &recordPath, const QString &releasesDir)
{
    QFile recordFile(recordPath);
    if (!recordFile.open(QIODevice::ReadOnly))
        return fail(u"Cannot read %1: %2"_s.arg(recordPath, recordFile.errorString()));
    // Any check that reports through r.fail surfaces as the error of the returned result, which is
    // printed as is.
    auto record = JsonReader::decode<ReleaseRecord>(
        recordFile.readAll(), u"release record"_s, [](const JsonReader &r) {
            ReleaseRecord record{r.string("platform"_L1), r.string("version"_L1),
                                 r.integer("build"_L1), r.string("archive"_L1),
                                 r.string("checksum"_L1)};
            // One to 32 characters from lower-case letters, digits, "-" and "_"; "linux-x64"
            // passes, "Linux" does not.
            static const QRegularExpression platformPattern(u"^[a-z0-9_-]{1,32}$"_s);
            if (!platformPattern.match(record.platform).hasMatch())
                r.fail("platform"_L1, u"must be lower-case letters, digits, - or _"_s);
            if (record.version.trimmed().isEmpty() || record.version.size() > 64)
                r.fail("version"_L1, u"must be 1 to 64 characters"_s);
            if (record.build < 0)
                r.fail("build"_L1, u"must not be negative"_s);
            // key names the member that failed, so the message points at archive or checksum.
            for (auto key : {"archive"_L1, "checksum"_L1})
                if (!ServiceRoutes::isReleaseFileName(key == "archive"_L1 ? record.archive
                                                                          : record.checksum))
                    r.fail(key, u"must be a plain file name"_s);
            if (record.archive == record.checksum)
                r.fail("checksum"_L1, u"must name another file than the archive"_s);
            return record;
        });
    if (!record)
        return fail(record.error().message);
    const ReleaseRecord &release = record.value();
    // The archive and checksum names are resolved beside the record file, not against the working
    // directory.
    const QDir sourceDir = QFileInfo(recordPath).absoluteDir();

    // Refuse a checksum that does not match its archive: clients would reject the update.
    QFile archive(sourceDir.filePath(release.archive));
    QFile checksum(sourceDir.filePath(release.checksum));
    if (!archive.open(QIODevice::ReadOnly))
        return fail(u"Cannot read %1: %2"_s.arg(archive.fileName(), archive.errorString()));
    if (!checksum.open(QIODevice::ReadOnly))
        return fail(u"Cannot read %1: %2"_s.arg(checksum.fileName(), checksum.errorString()));
    const QString digest = sha256Hex(archive);
    static const QRegularExpression separators(u"[ \\n\\t]+"_s);
    // Only the first 64 KiB of the checksum file are read and only its first token, split on
    // spaces, tabs and newlines, is compared, case-insensitively; "ABC… archive.tar.gz" compares
    // as "ABC…", and an empty file gives an empty token that never matches.
    const QString firstToken = QString::fromUtf8(checksum.read(64 * 1024))
                                   .split(separators, Qt::SkipEmptyParts)
                                   .value(0);
    if (firstToken.compare(digest, Qt::CaseInsensitive) != 0)
        return fail(u"%1 does not hold the SHA-256 of %2 (%3)."_s.arg(release.checksum,
                                                                      release.archive, digest));

    // Both names are checked before any copy, so a clash leaves the releases folder untouched.
    for (const QString &name : {release.archive, release.checksum}) {
        auto published = m_storage.isPublishedFile(name);
        if (!published)
            return fail(published.error().message);
        if (published.value())
            return fail(u"A release with the file %1 is already published."_s.arg(name));
    }
    if (!QDir().mkpath(releasesDir))
        return fail(u"Cannot create the folder %1."_s.arg(releasesDir));
    const QDir target(releasesDir);
    // The archive is copied first, then the checksum, each through copyInto.
    for (const QString &name : {release.archive, release.checksum})
        if (auto copied = copyInto(sourceDir.filePath(name), target.filePath(name)); !copied)
            return fail(copied.error().message);

    // The release is stamped with the current time in milliseconds since the epoch.
    auto added = m_storage.addRelease({release.platform, release.version, release.build,
                                       release.archive, release.checksum,
                                       QDateTime::currentMSecsSinceEpoch()});
    // A failed result is a storage error; a false value means this build is already recorded for
    // the platform, and the copies just made are removed so no unrecorded file stays in the
    // folder.
    if (!added || !added.value()) {
        QFile::remove(target.filePath(release.archive));
        QFile::remove(target.filePath(release.checksum));
        return fail(added ? u"Build %1 for %2 is already published."_s.arg(release.build).arg(
                                release.platform)
                          : added.error().message);
    }
    m_out << "Published " << release.platform << " " << release.version << " (" << release.build
          << ") from " << target.absolutePath() << Qt::endl;
    return 0;
}

} // namespace vantix::server
