#pragma once

#include "Result.h"
#include "UpdateResponse.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace vantix {

// Downloads a release, verifies it (published checksum and its signature, manifest signature,
// every file, policy) in a private work folder and writes the script that swaps the bundle in
// once this process has ended.
class UpdateInstaller
{
public:
    // `trustedKeys`: raw 32-byte Ed25519 public keys whose signatures are accepted; empty means
    // the key compiled into this build.
    explicit UpdateInstaller(QList<QByteArray> trustedKeys = {});
    ~UpdateInstaller();

    // Returns the path of the written install script.
    QCoro::Task<Result<QString>> prepareInstallScript(UpdateResponse update, QString currentAppPath,
                                                      QString bundleIdentifier, qint32 processID,
                                                      QStringList relaunchArguments);
    // Starts the script detached with zsh; it outlives this process.
    Status launchScript(const QString &scriptPath);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vantix
