/*
 * Helpers for update tests that work on real files. writeFile, readFile and copyProgram lay out
 * files with chosen permissions. makeBundleTree builds a bundle folder from the programs found in
 * VANTIX_BIN_DIR, and signBundle scans that folder and writes a signed manifest over what it
 * finds. runProcess and zipFolder drive external tools. modeOf, sha256Of and snapshot describe a
 * folder so a test can compare it before and after an install attempt. A bundle must be complete
 * before it is signed, since the manifest lists only the entries scanned at that moment.
 */
#pragma once

// Real parts for the update tests: bundle trees on disk, signed with keys the tests make,
// zipped with bsdtar, and snapshots of folders to show what an install attempt changed.

#include "bundle/BundleManifest.h"
#include "bundle/ReleaseSignature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace vantix::testing {

using namespace Qt::StringLiterals;

inline QString binDir()
{
    // qEnvironmentVariable returns an empty string when the variable is unset.
    return qEnvironmentVariable("VANTIX_BIN_DIR");
}

inline bool writeFile(const QString &path, const QByteArray &bytes,
                      QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther)
{
    // Missing parent folders are created first; the mkpath result is not checked, so a failure
    // there shows up as a failed open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate replaces earlier content. The result is true only if open, a full-length write and
    // the permission change all succeed, evaluated in that order and stopping at the first
    // failure. The default mode is 0644.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.setPermissions(mode);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool copyProgram(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // The old file is removed first because QFile::copy does not overwrite an existing target; the
    // copy is then made 0755 so it can be run.
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::ExeOther);
}

// <bundlePath>/bin/vantix-bar (a copy of `program`), libexec/vantix/vantix-exchange, a data file, a
// folder and a link inside the bundle.
inline bool makeBundleTree(const QString &bundlePath, const QString &program)
{
    // Steps stop at the first failure, which can leave a partial tree. The lib/vantix-bar link is
    // relative, so it resolves to bin/vantix-bar wherever the bundle folder lies.
    return copyProgram(program, bundlePath + u"/bin/vantix-bar"_s) &&
           copyProgram(binDir() + u"/vantix-exchange"_s, bundlePath + u"/libexec/vantix/vantix-exchange"_s) &&
           writeFile(bundlePath + u"/share/vantix/readme.txt"_s, "VANTIX\n") &&
           QDir().mkpath(bundlePath + u"/lib"_s) &&
           QFile::link(u"../bin/vantix-bar"_s, bundlePath + u"/lib/vantix-bar"_s);
}

inline Status signBundle(const QString &bundlePath, const QString &version, qint64 build,
                         const QByteArray &secretKey,
                         const QString &identifier = u"com.vantix.bar"_s)
{
    // A failed scan returns its error as the Status and writes nothing.
    auto entries = scanBundle(bundlePath);
    if (!entries)
        return entries.error();
    // The platform is fixed to linux. Files added after this point are not in the manifest's
    // entries.
    BundleManifest manifest{identifier, u"linux"_s, version, build, entries.value()};
    return writeSignedManifest(bundlePath, manifest, secretKey);
}

struct ProcessOutcome
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ProcessOutcome
runProcess(const QString &program, const QStringList &arguments,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A process still running after 60 seconds is killed and reaped, so the call cannot block much
    // past that.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    // A crash or kill reports -1, so a test expecting 0 fails the same way as on an error exit.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// Zips the entries `names` of `folder` as they lie (bsdtar -P keeps what a hostile archive
// would hold; `rewrites` are bsdtar -s expressions applied to the names).
inline bool zipFolder(const QString &folder, const QStringList &names, const QString &archivePath,
                      const QStringList &rewrites = {})
{
    // -P stops bsdtar from stripping leading '/' and '..' parts of names, so entries are stored
    // exactly as named. -C makes the names relative to folder.
    QStringList arguments{u"--format=zip"_s, u"-P"_s, u"-c"_s, u"-f"_s,
                          archivePath,       u"-C"_s, folder};
    // Each rewrite becomes its own -s option, placed before the names so it applies to all of
    // them.
    for (const QString &rewrite : rewrites)
        arguments << u"-s"_s << rewrite;
    arguments += names;
    QFile::remove(archivePath);
    return runProcess(u"bsdtar"_s, arguments).exitCode == 0;
}

// Permission bits as the file system holds them (links not followed).
inline int modeOf(const QString &path)
{
    struct stat info;
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits. -1 means lstat failed,
    // for instance on a missing path.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

inline QString sha256Of(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty string, which no hex digest equals.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Every entry below `root` with its type, mode and content (links not followed).
inline QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    // Held in a std::function so the lambda can call itself for each subfolder; keys are paths
    // relative to root, joined with '/'.
    const std::function<void(const QString &)> visit = [&](const QString &relative) {
        const QDir dir(root + u'/' + relative);
        for (const QString &name :
             dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString path = relative.isEmpty() ? name : relative + u'/' + name;
            const QString full = root + u'/' + path;
            struct stat info;
            // An entry that disappears between the listing and lstat is skipped.
            if (::lstat(QFile::encodeName(full).constData(), &info) != 0)
                continue;
            const QString mode = QString::number(info.st_mode & 07777, 8);
            if (S_ISLNK(info.st_mode)) {
                // readlink does not null-terminate its result, so only length bytes are used; a
                // failure (-1) is clamped to an empty target.
                char target[4096];
                const ssize_t length =
                    ::readlink(QFile::encodeName(full).constData(), target, sizeof target);
                entries.insert(path,
                               u"link "_s + QString::fromUtf8(target, qMax<qsizetype>(length, 0)));
            } else if (S_ISDIR(info.st_mode)) {
                entries.insert(path, u"dir "_s + mode);
                // lstat reports a link to a folder as a link, so the recursion never follows links
                // out of root.
                visit(path);
            } else if (S_ISREG(info.st_mode)) {
                // A value such as 'file 644 <hex digest>' changes when either the mode or the
                // content changes.
                entries.insert(path, u"file "_s + mode + u' ' + sha256Of(full));
            } else {
                entries.insert(path, u"special "_s + mode);
            }
        }
    };
    visit({});
    return entries;
}

} // namespace vantix::testing
