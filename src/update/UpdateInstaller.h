#pragma once

#include "model/Result.h"
#include "protocol/UpdateDocument.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace vantix {

// The installer's own failures.
enum class UpdateInstallError { checksumMismatch, missingAppInArchive, missingChecksum };
Error updateInstallError(UpdateInstallError error);

// Downloads a release, verifies it (published checksum and its signature, manifest signature,
// every file, policy) in a private work folder and writes the script that swaps the bundle in
// once this process has ended. One install at a time: a second call waits for the first.
// The heavy steps (hashing, unpacking, checking every file) run off the calling thread.
class UpdateInstaller
{
public:
    // `trustedKeys`: raw 32-byte Ed25519 public keys whose signatures are accepted; with none,
    // every install fails its signature check.
    explicit UpdateInstaller(QList<QByteArray> trustedKeys = {});
    ~UpdateInstaller();

    // The release this program is; only newer ones are installed, whatever the server says.
    // Until set: this build's own version (a dev build is version 0, build 0).
    void setInstalledRelease(const QString &version, qint64 build);

    // Returns the path of the written install script. `relaunchArguments` are the arguments
    // after the program name, given again to the new program when the script starts it.
    // A failure removes the work folder and leaves the running bundle untouched.
    QCoro::Task<Result<QString>> prepareInstallScript(UpdateResponse update, QString currentAppPath,
                                                      QString bundleIdentifier, qint32 processID,
                                                      QStringList relaunchArguments);
    // Starts the script detached with zsh (-f: no start-up files); it outlives this process.
    Status launchScript(const QString &scriptPath);

    // The expected digest: the first token of the checksum text at `url`.
    QCoro::Task<Result<QString>> fetchChecksum(QUrl url);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vantix
