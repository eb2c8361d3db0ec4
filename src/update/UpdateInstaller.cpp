#include "update/UpdateInstaller.h"

#include "model/ReleaseVersion.h"
#include "update/ArchiveListing.h"
#include "platform/BundleInfo.h"
#include "bundle/BundleManifest.h"
#include "update/InstallScript.h"
#include "platform/NetworkSession.h"
#include "platform/PrivateTempDir.h"
#include "bundle/ReleaseSignature.h"
#include "update/UpdateChecker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include <dirent.h>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace vantix {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(lcUpdateInstall, "vantix.update.install", QtWarningMsg)

const auto archiveFileName = u"VANTIX-linux.zip"_s;
const auto extractFolderName = u"extract"_s;
const auto bundleFolderName = u"VANTIX.app"_s;
const auto scriptFileName = u"install-update.zsh"_s;
constexpr auto toolTimeout = 5min;

// Why an install step refused or failed. The user reads one text for all of them; the
// developers' log names the cause and its details.
enum class InstallFailure {
    toolTimedOut,      // bsdtar did not finish
    toolFailed,        // bsdtar exited with an error
    notNewer,          // the announced release is not newer than the installed one
    notABundle,        // the running program is not an installed bundle
    archiveEntryName,  // an entry name is absolute or climbs out
    archiveEntryType,  // an entry is a device, or a link leaving the bundle
    manifest,          // the manifest or its signature does not verify
    identifier,        // the bundle is for another product or platform
    release,           // the bundle holds another release than announced
    notExecutable,     // the bundle's program is not an executable file
    architecture,      // the bundle's program is not for this machine
};

QLatin1StringView causeName(InstallFailure cause)
{
    switch (cause) {
    case InstallFailure::toolTimedOut: return "tool timed out"_L1;
    case InstallFailure::toolFailed: return "tool failed"_L1;
    case InstallFailure::notNewer: return "not newer"_L1;
    case InstallFailure::notABundle: return "not a bundle"_L1;
    case InstallFailure::archiveEntryName: return "archive entry name"_L1;
    case InstallFailure::archiveEntryType: return "archive entry type"_L1;
    case InstallFailure::manifest: return "manifest"_L1;
    case InstallFailure::identifier: return "identifier"_L1;
    case InstallFailure::release: return "release"_L1;
    case InstallFailure::notExecutable: return "not executable"_L1;
    case InstallFailure::architecture: return "architecture"_L1;
    }
    return "unknown"_L1;
}

Error installFailure(InstallFailure cause, const QString &detail)
{
    qCDebug(lcUpdateInstall).noquote() << causeName(cause) + u": "_s + detail;
    return Error{Error::Kind::Install, u"The file could not be created."_s};
}

Error untrustedChecksum()
{
    return Error{Error::Kind::Install, u"The update\u2019s signature could not be verified."_s};
}

Error couldNotStart(const QString &what)
{
    return Error{Error::Kind::Install, u"%1 could not be started."_s.arg(what)};
}

QString toolPath(const QString &name)
{
    for (const auto &folder : {u"/usr/bin/"_s, u"/bin/"_s}) {
        if (QFileInfo(folder + name).isExecutable())
            return folder + name;
    }
    return QStandardPaths::findExecutable(name);
}

// Runs a tool to its end without blocking the calling thread's event loop and returns what it
// wrote to standard output. A non-zero exit or a time-out fails the install step.
QCoro::Task<Result<QByteArray>> runTool(QString name, QStringList arguments)
{
    const QString program = toolPath(name);
    if (program.isEmpty())
        co_return couldNotStart(name);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Names are UTF-8 whatever the user's locale.
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    auto awaitable = qCoro(process);
    auto starting = awaitable.start(program, arguments, QIODevice::ReadOnly);
    if (!co_await starting)
        co_return couldNotStart(name);
    auto finishing = awaitable.waitForFinished(toolTimeout);
    if (!co_await finishing) {
        process.kill();
        process.waitForFinished();
        co_return installFailure(InstallFailure::toolTimedOut, name + u" did not finish."_s);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return installFailure(InstallFailure::toolFailed,
                                 name + u" failed: "_s +
                                     QString::fromUtf8(process.readAllStandardError()));
    co_return process.readAllStandardOutput();
}

// Removes a folder tree without following links, even where a hostile archive left folders
// without write permission.
void removeTree(const QByteArray &path)
{
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    ::chmod(path.constData(), 0700);
    if (DIR *dir = ::opendir(path.constData())) {
        QList<QByteArray> names;
        while (const dirent *item = ::readdir(dir)) {
            if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                names.append(QByteArray(item->d_name));
        }
        ::closedir(dir);
        for (const QByteArray &name : std::as_const(names))
            removeTree(path + '/' + name);
    }
    ::rmdir(path.constData());
}

struct ElfIdentity
{
    unsigned char elfClass = 0;
    unsigned char byteOrder = 0;
    quint16 type = 0;
    quint16 machine = 0;
};

std::optional<ElfIdentity> readElfIdentity(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // e_type and e_machine follow e_ident in both the 32- and the 64-bit header.
    const QByteArray head = file.read(EI_NIDENT + 4);
    if (head.size() < EI_NIDENT + 4 || std::memcmp(head.constData(), ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    ElfIdentity identity;
    identity.elfClass = uchar(head[EI_CLASS]);
    identity.byteOrder = uchar(head[EI_DATA]);
    const auto *fields = reinterpret_cast<const uchar *>(head.constData()) + EI_NIDENT;
    if (identity.byteOrder == ELFDATA2LSB) {
        identity.type = qFromLittleEndian<quint16>(fields);
        identity.machine = qFromLittleEndian<quint16>(fields + 2);
    } else if (identity.byteOrder == ELFDATA2MSB) {
        identity.type = qFromBigEndian<quint16>(fields);
        identity.machine = qFromBigEndian<quint16>(fields + 2);
    } else {
        return std::nullopt;
    }
    return identity;
}

// The policy check on the new program: a regular file its owner may run, and an ELF program
// of the same class, byte order and machine as the one running now.
Status checkProgramForThisMachine(const QString &programPath)
{
    struct stat info;
    if (::lstat(QFile::encodeName(programPath).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !(info.st_mode & S_IXUSR))
        return installFailure(InstallFailure::notExecutable, programPath + u" is not an executable file."_s);
    const auto running = readElfIdentity(u"/proc/self/exe"_s);
    const auto candidate = readElfIdentity(programPath);
    if (!running || !candidate || candidate->elfClass != running->elfClass ||
        candidate->byteOrder != running->byteOrder || candidate->machine != running->machine ||
        (candidate->type != ET_EXEC && candidate->type != ET_DYN))
        return installFailure(InstallFailure::architecture,
                              programPath + u" is not a program for this machine."_s);
    return Done{};
}

// Wakes the next install waiting for its turn.
class InstallTurn : public QObject
{
    Q_OBJECT
public:
    bool busy = false;
Q_SIGNALS:
    void released();
};

} // namespace

Error updateInstallError(UpdateInstallError error)
{
    switch (error) {
    case UpdateInstallError::checksumMismatch:
        return {Error::Kind::Install,
                u"The downloaded update did not match its published checksum."_s};
    case UpdateInstallError::missingAppInArchive:
        return {Error::Kind::Install, u"The update archive did not contain VANTIX.app."_s};
    case UpdateInstallError::missingChecksum:
        return {Error::Kind::Install, u"The update checksum could not be read."_s};
    }
    return {};
}

struct UpdateInstaller::Private
{
    QList<QByteArray> trustedKeys;
    QString installedVersion;
    qint64 installedBuild = 0;
    NetworkSession session{20s, 120s};
    InstallTurn turn;

    QCoro::Task<Result<QString>> fetchChecksumText(QUrl url);
    QCoro::Task<Result<QString>> prepareIn(QString workFolder, UpdateResponse update,
                                           QString currentAppPath, QString bundleIdentifier,
                                           qint32 processID, QStringList relaunchArguments);
};

UpdateInstaller::UpdateInstaller(QList<QByteArray> trustedKeys) : d(std::make_unique<Private>())
{
    d->trustedKeys = std::move(trustedKeys);
    const BundleInfo bundle = BundleInfo::current();
    setInstalledRelease(bundle.shortVersion.value_or(u"0"_s), parseBuildNumber(bundle.build));
}

UpdateInstaller::~UpdateInstaller() = default;

void UpdateInstaller::setInstalledRelease(const QString &version, qint64 build)
{
    d->installedVersion = version;
    d->installedBuild = build;
}

QCoro::Task<Result<QString>> UpdateInstaller::Private::fetchChecksumText(QUrl url)
{
    auto sending = session.send(QNetworkRequest(url));
    auto body = successfulBody(co_await sending);
    if (!body)
        co_return body.error();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(body.value());
    if (decoder.hasError())
        co_return Error{Error::Kind::Service, u"The server\u2019s answer could not be read."_s};
    co_return text;
}

QCoro::Task<Result<QString>> UpdateInstaller::fetchChecksum(QUrl url)
{
    auto fetching = d->fetchChecksumText(std::move(url));
    auto text = co_await fetching;
    if (!text)
        co_return text.error();
    auto token = release::checksumToken(text.value());
    if (!token)
        co_return updateInstallError(UpdateInstallError::missingChecksum);
    co_return *token;
}

QCoro::Task<Result<QString>> UpdateInstaller::prepareInstallScript(UpdateResponse update,
                                                                   QString currentAppPath,
                                                                   QString bundleIdentifier,
                                                                   qint32 processID,
                                                                   QStringList relaunchArguments)
{
    while (d->turn.busy)
        co_await qCoro(&d->turn, &InstallTurn::released);
    d->turn.busy = true;
    auto endTurn = qScopeGuard([this] {
        d->turn.busy = false;
        Q_EMIT d->turn.released();
    });

    if (!isNewerRelease(update.latestVersion, update.latestBuild, d->installedVersion,
                        d->installedBuild))
        co_return installFailure(InstallFailure::notNewer, u"Release %1 (%2) is not newer than the installed one."_s.arg(
            update.latestVersion, QString::number(update.latestBuild)));
    // Only a bundle is ever replaced, never a build tree or an arbitrary folder.
    currentAppPath = QDir::cleanPath(currentAppPath);
    if (!currentAppPath.endsWith(u".app"_s) || !QFileInfo(currentAppPath).isDir() ||
        !QFileInfo(currentAppPath + u'/' + bundleProgramPath).isFile())
        co_return installFailure(InstallFailure::notABundle, currentAppPath + u" is not an installed bundle."_s);

    auto workFolder = PrivateTempDir::create(u"VANTIX-update-"_s);
    if (!workFolder)
        co_return workFolder.error();
    auto preparing =
        d->prepareIn(workFolder.value(), std::move(update), std::move(currentAppPath),
                     std::move(bundleIdentifier), processID, std::move(relaunchArguments));
    auto script = co_await preparing;
    if (!script) {
        // Nothing of a failed attempt is kept: the folder may sit in a small memory file system.
        const QByteArray folder = QFile::encodeName(workFolder.value());
        QFuture<void> removing = QtConcurrent::run([folder] { removeTree(folder); });
        co_await removing;
    }
    co_return script;
}

QCoro::Task<Result<QString>>
UpdateInstaller::Private::prepareIn(QString workFolder, UpdateResponse update,
                                    QString currentAppPath, QString bundleIdentifier,
                                    qint32 processID, QStringList relaunchArguments)
{
    // The download's status is not examined: an error page is stored and fails the checksum.
    const QString archivePath = workFolder + u'/' + archiveFileName;
    auto downloading = session.download(update.downloadUrl, archivePath);
    auto downloaded = co_await downloading;
    if (!downloaded)
        co_return downloaded.error();

    auto fetching = fetchChecksumText(update.checksumUrl);
    auto checksumText = co_await fetching;
    if (!checksumText)
        co_return checksumText.error();
    const auto expected = release::checksumToken(checksumText.value());
    if (!expected)
        co_return updateInstallError(UpdateInstallError::missingChecksum);
    QFuture<Result<QString>> hashing = QtConcurrent::run(fileSha256Hex, archivePath);
    const Result<QString> digest = co_await hashing;
    if (!digest)
        co_return digest.error();
    if (digest.value().compare(*expected, Qt::CaseInsensitive) != 0)
        co_return updateInstallError(UpdateInstallError::checksumMismatch);
    // Nothing is unpacked from an archive that a trusted key has not vouched for.
    if (!release::checksumSignedBy(checksumText.value(), digest.value(), trustedKeys))
        co_return untrustedChecksum();

    const QString extractFolder = workFolder + u'/' + extractFolderName;
    if (!QDir().mkdir(extractFolder,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        co_return Error{Error::Kind::File,
                        u"The folder %1 could not be created."_s.arg(extractFolder)};
    // Every awaited task or future is a named local: GCC 12 mishandles temporaries with
    // destructors (braced lists, lambdas) inside a co_await expression.
    const QStringList listNames{u"-t"_s, u"-f"_s, archivePath};
    auto listingNames = runTool(u"bsdtar"_s, listNames);
    auto names = co_await listingNames;
    if (!names)
        co_return names.error();
    if (auto checked = archive::checkEntryNames(names.value()); !checked)
        co_return installFailure(InstallFailure::archiveEntryName, checked.error().message);
    const QStringList listEntries{u"-c"_s,
                                  u"-f"_s,
                                  u"-"_s,
                                  u"--format=mtree"_s,
                                  u"--options=mtree:!all,type,link,!use-set"_s,
                                  u'@' + archivePath};
    auto listingEntries = runTool(u"bsdtar"_s, listEntries);
    auto entries = co_await listingEntries;
    if (!entries)
        co_return entries.error();
    if (auto checked = archive::checkEntryTypesAndLinks(entries.value(), bundleFolderName);
        !checked)
        co_return installFailure(InstallFailure::archiveEntryType, checked.error().message);
    // -p keeps the modes the manifest records whatever the umask; owners, ACLs, extended
    // attributes and file flags are not taken from the archive.
    const QStringList unpack{u"-x"_s,          u"-p"_s,          u"--no-acls"_s,
                             u"--no-xattrs"_s, u"--no-fflags"_s, u"--no-same-owner"_s,
                             u"-f"_s,          archivePath,      u"-C"_s,
                             extractFolder};
    auto unpacking = runTool(u"bsdtar"_s, unpack);
    auto unpacked = co_await unpacking;
    if (!unpacked)
        co_return unpacked.error();

    const QString newAppPath = extractFolder + u'/' + bundleFolderName;
    struct stat info;
    if (::lstat(QFile::encodeName(newAppPath).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        co_return updateInstallError(UpdateInstallError::missingAppInArchive);

    const QList<QByteArray> keys = trustedKeys;
    QFuture<Result<BundleManifest>> verifying =
        QtConcurrent::run([newAppPath, keys] { return verifyBundle(newAppPath, keys); });
    const Result<BundleManifest> manifest = co_await verifying;
    if (!manifest)
        co_return installFailure(InstallFailure::manifest, manifest.error().message);
    const BundleManifest &bundle = manifest.value();
    if (bundle.platform != updatePlatform() || bundle.identifier != bundleIdentifier)
        co_return installFailure(
            InstallFailure::identifier, u"The bundle is for %1 on %2."_s.arg(bundle.identifier, bundle.platform));
    // The bundle must be the release the server announced, and that release must be newer.
    if (bundle.version != update.latestVersion || bundle.build != update.latestBuild ||
        !isNewerRelease(bundle.version, bundle.build, installedVersion, installedBuild))
        co_return installFailure(InstallFailure::release, u"The bundle holds release %1 (%2)."_s.arg(
            bundle.version, QString::number(bundle.build)));
    if (auto checked = checkProgramForThisMachine(newAppPath + u'/' + bundleProgramPath); !checked)
        co_return checked.error();

    InstallScriptInputs inputs;
    inputs.currentAppPath = currentAppPath;
    inputs.newAppPath = newAppPath;
    inputs.workFolderPath = workFolder;
    inputs.bundleIdentifier = bundleIdentifier;
    inputs.processID = processID;
    inputs.relaunchArguments = relaunchArguments;
    const QString scriptPath = workFolder + u'/' + scriptFileName;
    QSaveFile script(scriptPath);
    const QByteArray text = installScriptText(InstallScriptFlavour::linuxBundle, inputs).toUtf8();
    if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size() || !script.commit())
        co_return Error{Error::Kind::File,
                        u"The install script could not be written: %1"_s.arg(script.errorString())};
    if (!QFile::setPermissions(scriptPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner))
        co_return Error{Error::Kind::File, u"The install script could not be made executable."_s};
    co_return scriptPath;
}

Status UpdateInstaller::launchScript(const QString &scriptPath)
{
    const QString zsh = toolPath(u"zsh"_s);
    if (zsh.isEmpty())
        return couldNotStart(u"The install script"_s);
    QProcess process;
    process.setProgram(zsh);
    // -f: the user's zsh start-up files have no say in how the bundle is replaced. The script
    // keeps this process's standard output and error, so a relaunched --print run prints
    // where this one did.
    process.setArguments({u"-f"_s, scriptPath});
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        return couldNotStart(u"The install script"_s);
    return Done{};
}

} // namespace vantix

#include "UpdateInstaller.moc"
