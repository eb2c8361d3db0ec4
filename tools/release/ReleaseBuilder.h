#pragma once

#include "model/Result.h"

#include <QString>
#include <QStringList>

namespace vantix {

// What vantix-release does: the signing key pair, and a release made from an installed bundle:
// the signed bundle zipped with bsdtar in a fixed order, its checksum text and its record.
class ReleaseBuilder
{
public:
    // Writes DIR/vantix-update.key (0600, base64 of the 64-byte secret key) and
    // DIR/vantix-update.pub (base64 of the 32-byte public key); never overwrites a key.
    static Result<QStringList> writeKeyPair(const QString &folder);

    struct BundleRequest
    {
        QString installTree;
        QString version;
        QString buildText;
        QString platform;
        QString keyFile;
        QString outputFolder;
        QString identifier;
    };
    // Writes VANTIX-<platform>-<version>.zip, its .sha256 and release.json into the output
    // folder; returns their paths.
    static Result<QStringList> writeRelease(const BundleRequest &request);

    static QString archiveName(const QString &platform, const QString &version);
    // Zips `stageFolder`/VANTIX.app into `archivePath`: entries in UTF-8 byte order of their
    // names (parents first), modes as they are, one time stamp (SOURCE_DATE_EPOCH when set).
    static Status zipBundle(const QString &stageFolder, const QString &archivePath);
    // The record `vantix-server release publish` takes.
    static QByteArray releaseRecord(const QString &platform, const QString &version, qint64 build);
};

} // namespace vantix
