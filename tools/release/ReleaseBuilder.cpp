/*
 * Builds a signed Linux release: writeRelease checks the request, copies the install tree into a
 * staging folder inside the output folder, and scans the copy into a manifest that it signs.
 * zipBundle then packs the staged bundle with bsdtar from an mtree description, and writeRelease
 * adds the archive's signed SHA-256 checksum text and a release.json record. writeKeyPair makes
 * the key files that the builder later reads through readSecretKeyFile. The staging and scratch
 * folders are QTemporaryDir objects in the output folder, so they are removed on return, and the
 * final rename never crosses file systems.
 */
#include "ReleaseBuilder.h"

#include "model/ReleaseVersion.h"
#include "bundle/BundleManifest.h"
#include "bundle/ReleaseSignature.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// This is the folder the bundle is staged and archived under; locateBundle also looks for it
// inside the install tree.
const auto bundleFolderName = u"VANTIX.app"_s;

Error fileError(const QString &message)
{
    return Error{Error::Kind::File, message};
}

Error usageError(const QString &message)
{
    return Error{Error::Kind::Usage, message};
}

// This reads errno, so it must be called right after the failing system call, before anything else
// can change errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Creates `path` with exactly `mode`, failing if anything is there already.
Status writeNewFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    // O_EXCL with O_CREAT fails if anything exists at the path, and O_NOFOLLOW refuses a symbolic
    // link there.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return fileError(u"%1 could not be created: %2"_s.arg(path, systemError()));
    // The mode given to open is masked by the umask; fchmod sets it exactly.
    bool written = ::fchmod(fd, mode) == 0;
    qsizetype offset = 0;
    // write may store fewer bytes than asked, so the loop resumes at offset; a count of 0 or -1
    // stops it with a failure.
    while (written && offset < bytes.size()) {
        const ssize_t count =
            ::write(fd, bytes.constData() + offset, size_t(bytes.size() - offset));
        written = count > 0;
        offset += written ? count : 0;
    }
    // fsync and close run even after a failed write so the descriptor is never leaked; each call
    // comes before && written so it is not skipped.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written)
        return fileError(u"%1 could not be written: %2"_s.arg(path, systemError()));
    return Done{};
}

Status writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and renames it on commit, so the path holds either the
    // old bytes or all of the new ones.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fileError(u"%1 could not be written: %2"_s.arg(path, file.errorString()));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return Done{};
}

// Copies the install tree into the staging folder: folders 0755, files 0755 when anyone may
// run them else 0644, links as links. A manifest left in the tree is not copied; it is made anew.
Status copyTree(const QByteArray &from, const QByteArray &to, bool atBundleRoot)
{
    // mkdir fails if the target already exists; chmod follows because the umask may have cleared
    // bits.
    if (::mkdir(to.constData(), 0755) != 0 || ::chmod(to.constData(), 0755) != 0)
        return fileError(
            u"%1 could not be created: %2"_s.arg(QFile::decodeName(to), systemError()));
    DIR *dir = ::opendir(from.constData());
    if (!dir)
        return fileError(u"%1 could not be read: %2"_s.arg(QFile::decodeName(from), systemError()));
    QList<QByteArray> names;
    while (const dirent *item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
            names.append(QByteArray(item->d_name));
    }
    ::closedir(dir);
    // Sorting makes the copy order independent of the order readdir returns.
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : std::as_const(names)) {
        // Manifest files are skipped only at the bundle root; a file with the same name deeper
        // down is copied.
        if (atBundleRoot &&
            (name == manifestFileName.latin1() || name == manifestSignatureFileName.latin1()))
            continue;
        const QByteArray source = from + '/' + name;
        const QByteArray target = to + '/' + name;
        struct stat info;
        // lstat does not follow links, so a link is copied as a link and not as what it points to.
        if (::lstat(source.constData(), &info) != 0)
            return fileError(u"%1 could not be examined."_s.arg(QFile::decodeName(source)));
        if (S_ISDIR(info.st_mode)) {
            if (auto copied = copyTree(source, target, false); !copied)
                return copied;
        } else if (S_ISREG(info.st_mode)) {
            const QString targetPath = QFile::decodeName(target);
            if (!QFile::copy(QFile::decodeName(source), targetPath))
                return fileError(u"%1 could not be copied."_s.arg(QFile::decodeName(source)));
            // Any execute bit counts: a source mode of 0700 gives 0755, and 0644 stays 0644.
            if (::chmod(target.constData(), (info.st_mode & 0111) ? 0755 : 0644) != 0)
                return fileError(u"%1 could not be given its mode."_s.arg(targetPath));
        } else if (S_ISLNK(info.st_mode)) {
            // readlink does not add a terminating zero and silently cuts long targets, so a length
            // that fills the buffer is refused.
            QByteArray link(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = ::readlink(source.constData(), link.data(), size_t(link.size()));
            if (length < 0 || length >= link.size())
                return fileError(u"%1 could not be read."_s.arg(QFile::decodeName(source)));
            link.truncate(length);
            if (::symlink(link.constData(), target.constData()) != 0)
                return fileError(u"%1 could not be created."_s.arg(QFile::decodeName(target)));
        } else {
            // Sockets, fifos and devices stop the copy.
            return fileError(
                u"%1 is neither a file, a folder nor a link."_s.arg(QFile::decodeName(source)));
        }
    }
    return Done{};
}

// A name or path as an mtree word: every byte but plain ASCII letters, digits and "._-+/"
// written as \ooo.
QByteArray mtreeWord(const QByteArray &bytes)
{
    // Each byte is escaped separately. For example, a space (0x20) becomes \040, and the bytes of
    // a UTF-8 character above 127 each become three octal digits.
    QByteArray word;
    for (const char c : bytes) {
        const auto u = uchar(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            c == '.' || c == '_' || c == '-' || c == '+' || c == '/')
            word.append(c);
        else
            word.append('\\').append(QByteArray::number(u, 8).rightJustified(3, '0'));
    }
    return word;
}

QString locateBundle(const QString &installTree)
{
    // Either the tree is the bundle itself, or it holds VANTIX.app; an empty string means neither
    // holds the program.
    const QString tree = QDir::cleanPath(QDir(installTree).absolutePath());
    if (QFileInfo(tree + u'/' + bundleProgramPath).isFile())
        return tree;
    const QString inside = tree + u'/' + bundleFolderName;
    if (QFileInfo(inside + u'/' + bundleProgramPath).isFile())
        return inside;
    return {};
}

QString jsonString(const QString &text)
{
    // JSON-escapes a string by writing a one-element array and dropping its brackets. For example,
    // a"b becomes ["a\"b"], which becomes "a\"b" with its quotes kept.
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

QString ReleaseBuilder::archiveName(const QString &platform, const QString &version)
{
    // For example, linux and 2 give VANTIX-linux-2.zip.
    return u"VANTIX-%1-%2.zip"_s.arg(platform, version);
}

QByteArray ReleaseBuilder::releaseRecord(const QString &platform, const QString &version,
                                         qint64 build)
{
    const QString archive = archiveName(platform, version);
    // The record is one compact JSON line ending in a line feed. The build is written as a bare
    // number, and the checksum field names the .sha256 file next to the archive.
    return (u"{\"platform\":%1,\"version\":%2,\"build\":%3,\"archive\":%4,\"checksum\":%5}\n"_s.arg(
                jsonString(platform), jsonString(version), QString::number(build),
                jsonString(archive), jsonString(archive + u".sha256"_s)))
        .toUtf8();
}

Result<QStringList> ReleaseBuilder::writeKeyPair(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return fileError(u"%1 could not be created."_s.arg(folder));
    const QString keyPath = QDir(folder).filePath(u"vantix-update.key"_s);
    const QString publicPath = QDir(folder).filePath(u"vantix-update.pub"_s);
    for (const QString &path : {keyPath, publicPath}) {
        // QFileInfo::exists follows links, so a dangling link reports false; isSymLink catches
        // that case too.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return usageError(u"%1 already exists; a key is never overwritten."_s.arg(path));
    }
    release::KeyPair pair = release::generateKeyPair();
    // The secret key is written with mode 0600 and the public key with 0644, both as base64 plus a
    // line feed.
    if (auto written = writeNewFile(keyPath, pair.secretKey.toBase64() + '\n', 0600); !written)
        return written.error();
    if (auto written = writeNewFile(publicPath, pair.publicKey.toBase64() + '\n', 0644); !written)
        return written.error();
    // This overwrites the secret bytes held in this copy before it goes out of scope.
    pair.secretKey.fill('\0');
    return QStringList{keyPath, publicPath};
}

Status ReleaseBuilder::zipBundle(const QString &stageFolder, const QString &archivePath)
{
    const QString bundlePath = QDir(stageFolder).absoluteFilePath(bundleFolderName);
    auto entries = scanBundle(bundlePath, false);
    if (!entries)
        return entries.error();
    QList<ManifestEntry> all = entries.value();
    // The manifest and its signature are added as plain 0644 files when they are present at the
    // bundle root.
    for (const auto &name : {manifestFileName, manifestSignatureFileName}) {
        const QFileInfo file(bundlePath + u'/' + name);
        if (file.exists())
            all.append(ManifestEntry{name, ManifestEntry::Type::file, 0644, file.size(), {}, {}});
    }
    // Sorting by UTF-8 bytes gives code point order; QString's own comparison works in UTF-16
    // units, which order some characters differently.
    std::sort(all.begin(), all.end(), [](const ManifestEntry &a, const ManifestEntry &b) {
        return a.path.toUtf8() < b.path.toUtf8();
    });

    // The archive is written from an mtree description: the entries in this order and with
    // only these facts (no owner, one time stamp, no access or change time), so one tree
    // always gives the same bytes.
    bool epochSet = false;
    // An unset or unreadable SOURCE_DATE_EPOCH falls back to the current time, which makes the
    // archive bytes depend on when it is built.
    const qint64 epoch = qEnvironmentVariableIntValue("SOURCE_DATE_EPOCH", &epochSet);
    // For example, an epoch of 100 gives " uid=0 gid=0 time=100.0" on every entry.
    const QByteArray common =
        " uid=0 gid=0 time=" +
        QByteArray::number(epochSet ? epoch : QDateTime::currentSecsSinceEpoch()) + ".0";
    const QByteArray prefix = bundleFolderName.toUtf8() + '/';
    // The bundle folder itself comes first, since the scanned paths are relative to it.
    QByteArray mtree =
        "#mtree\n" + bundleFolderName.toUtf8() + " type=dir mode=0755" + common + '\n';
    for (const ManifestEntry &entry : std::as_const(all)) {
        const QByteArray name = mtreeWord(prefix + entry.path.toUtf8());
        // Modes are written as four octal digits: 0755 becomes "755" and then "0755".
        const QByteArray mode = QByteArray::number(entry.mode, 8).rightJustified(4, '0');
        switch (entry.type) {
        case ManifestEntry::Type::directory:
            mtree += name + " type=dir mode=" + mode + common + '\n';
            break;
        case ManifestEntry::Type::file:
            // contents= tells bsdtar where to read the file's bytes: the escaped path of the
            // staged copy.
            mtree += name + " type=file mode=" + mode + common +
                    " contents=" + mtreeWord(QFile::encodeName(bundlePath + u'/' + entry.path)) +
                    '\n';
            break;
        case ManifestEntry::Type::link:
            mtree += name + " type=link mode=0777" + common +
                    " link=" + mtreeWord(entry.target.toUtf8()) + '\n';
            break;
        }
    }

    // The scratch folder sits beside the archive so that rename stays on one file system; it is
    // removed when this function returns.
    QTemporaryDir scratch(QFileInfo(archivePath).absolutePath() + u"/.vantix-zip-XXXXXX"_s);
    if (!scratch.isValid())
        return fileError(u"A scratch folder could not be created beside %1."_s.arg(archivePath));
    const QString mtreePath = scratch.filePath(u"entries.mtree"_s);
    const QString partPath = scratch.filePath(u"archive.zip"_s);
    QFile mtreeFile(mtreePath);
    if (!mtreeFile.open(QIODevice::WriteOnly) || mtreeFile.write(mtree) != mtree.size() ||
        !mtreeFile.flush())
        return fileError(u"%1 could not be written."_s.arg(mtreePath));
    mtreeFile.close();

    QProcess bsdtar;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // C.UTF-8 makes bsdtar treat the entry names as UTF-8 bytes.
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    bsdtar.setProcessEnvironment(environment);
    bsdtar.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The '@' prefix makes bsdtar take its entries from the mtree file rather than from paths on
    // disk.
    bsdtar.start(u"bsdtar"_s, {u"--format=zip"_s, u"-c"_s, u"-f"_s, partPath, u'@' + mtreePath});
    if (!bsdtar.waitForStarted())
        return fileError(u"bsdtar could not be started."_s);
    bsdtar.waitForFinished(-1);
    if (bsdtar.exitStatus() != QProcess::NormalExit || bsdtar.exitCode() != 0)
        return fileError(u"bsdtar could not make %1."_s.arg(archivePath));
    // rename replaces any existing archive in one step, so a failed run never leaves a partial zip
    // under the final name.
    if (::rename(QFile::encodeName(partPath).constData(),
                 QFile::encodeName(archivePath).constData()) != 0)
        return fileError(u"%1 could not be written: %2"_s.arg(archivePath, systemError()));
    return Done{};
}

Result<QStringList> ReleaseBuilder::writeRelease(const BundleRequest &request)
{
    // The version becomes part of file names and addresses: keep it to plain characters.
    static const QRegularExpression versionPattern(u"^[A-Za-z0-9][A-Za-z0-9._+-]*$"_s);
    if (!versionPattern.match(request.version).hasMatch())
        return usageError(
            u"The version %1 may hold only letters, digits, '.', '_', '+' and '-'."_s.arg(
                request.version));
    static const QRegularExpression buildPattern(u"^[0-9]+$"_s);
    const qint64 build = parseBuildNumber(request.buildText);
    // The pattern refuses signs such as "+5", which parseBuildNumber would accept. A text of 0, or
    // one too large to parse (which gives 0), fails build <= 0.
    if (!buildPattern.match(request.buildText).hasMatch() || build <= 0)
        return usageError(u"The build %1 is not a positive whole number."_s.arg(request.buildText));
    if (request.platform != u"linux"_s)
        return usageError(u"Only linux bundles can be made here, not %1."_s.arg(request.platform));
    if (request.identifier.isEmpty())
        return usageError(u"The bundle identifier is empty."_s);
    // The key is read before anything is written, so a bad key file stops the run early.
    auto secretKey = release::readSecretKeyFile(request.keyFile);
    if (!secretKey)
        return secretKey.error();
    const QString source = locateBundle(request.installTree);
    if (source.isEmpty())
        return usageError(
            u"%1 holds no %2 (nor VANTIX.app/%2)."_s.arg(request.installTree, bundleProgramPath));
    if (!QDir().mkpath(request.outputFolder))
        return fileError(u"%1 could not be created."_s.arg(request.outputFolder));
    const QDir out(QDir(request.outputFolder).absolutePath());

    QTemporaryDir stage(out.filePath(u".vantix-release-XXXXXX"_s));
    if (!stage.isValid())
        return fileError(u"A staging folder could not be created in %1."_s.arg(out.path()));
    const QString bundlePath = stage.filePath(bundleFolderName);
    if (auto copied = copyTree(QFile::encodeName(source), QFile::encodeName(bundlePath), true);
        !copied)
        return copied.error();
    const QFileInfo program(bundlePath + u'/' + bundleProgramPath);
    // This is checked on the staged copy, which has 0755 only if the source had an execute bit.
    if (program.isSymLink() || !program.isExecutable())
        return usageError(
            u"%1 in the install tree is not an executable file."_s.arg(bundleProgramPath));

    auto entries = scanBundle(bundlePath);
    if (!entries)
        return entries.error();
    BundleManifest manifest;
    manifest.identifier = request.identifier;
    manifest.platform = request.platform;
    manifest.version = request.version;
    manifest.build = build;
    manifest.entries = entries.value();
    // This must run before zipBundle, which packs whatever manifest and signature files it finds
    // at the bundle root.
    if (auto signedManifest = writeSignedManifest(bundlePath, manifest, secretKey.value());
        !signedManifest)
        return signedManifest.error();
    const QString name = archiveName(request.platform, request.version);
    const QString archivePath = out.filePath(name);
    if (auto zipped = zipBundle(stage.path(), archivePath); !zipped)
        return zipped.error();
    // The digest is taken from the final archive after the rename, so the checksum covers the
    // exact bytes that were published.
    auto digest = fileSha256Hex(archivePath);
    if (!digest)
        return digest.error();
    const QString checksumPath = archivePath + u".sha256"_s;
    if (auto written = writeFileAtomically(
            checksumPath, release::checksumText(digest.value(), name, secretKey.value()));
        !written)
        return written.error();
    const QString recordPath = out.filePath(u"release.json"_s);
    // release.json is written last, so it only names an archive and a checksum that are already on
    // disk.
    if (auto written = writeFileAtomically(recordPath,
                                           releaseRecord(request.platform, request.version, build));
        !written)
        return written.error();
    return QStringList{archivePath, checksumPath, recordPath};
}

} // namespace vantix
