#pragma once

#include "model/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vantix {

// One entry of a bundle, described by its path relative to the bundle folder ("bin/vantix-bar").
struct ManifestEntry
{
    enum class Type { file, directory, link };

    QString path;
    Type type = Type::file;
    // Permission bits of files and folders; links have none.
    quint32 mode = 0;
    // Files only.
    qint64 size = 0;
    QString sha256;
    // Links only: the link's text, relative to the link's own folder.
    QString target;

    friend bool operator==(const ManifestEntry &, const ManifestEntry &) = default;
};

// The signed description of a release bundle: which release it is and every file in it. The
// bundle carries it as "manifest.json" with the Ed25519 signature of those exact bytes, in
// base64, in "manifest.sig"; neither file is listed in the manifest itself.
struct BundleManifest
{
    static constexpr int currentFormat = 1;

    QString identifier;
    QString platform;
    QString version;
    qint64 build = 0;
    // Sorted by path in UTF-8 byte order.
    QList<ManifestEntry> entries;

    friend bool operator==(const BundleManifest &, const BundleManifest &) = default;
};

inline constexpr auto manifestFileName = QLatin1StringView("manifest.json");
inline constexpr auto manifestSignatureFileName = QLatin1StringView("manifest.sig");
// The program inside a bundle.
inline constexpr auto bundleProgramPath = QLatin1StringView("bin/vantix-bar");

QByteArray encodeManifest(const BundleManifest &manifest);
Result<BundleManifest> decodeManifest(const QByteArray &json);

// Whether a link at `linkPath` holding `target` resolves inside the bundle however the bundle
// is moved: relative, and made only of leading ".." steps that stay within the bundle followed
// by plain names (no "." or "..", no empty step), so no step can climb out through another link.
bool linkStaysInside(const QString &linkPath, const QString &target);

// Permission bits a bundle may carry: owner read (and, for folders, write and search), group
// and others at most read and execute; never set-id or sticky bits.
bool isAcceptableMode(ManifestEntry::Type type, quint32 mode);

// Every entry below `bundlePath` except the manifest files, links not followed, sorted by path.
// Files are hashed when `hashFiles` is set. Fails on special files, names that are not clean
// UTF-8 or hold control characters, and links that leave the bundle.
Result<QList<ManifestEntry>> scanBundle(const QString &bundlePath, bool hashFiles = true);

// The file's SHA-256 as 64 lower-case hex digits, read in blocks.
Result<QString> fileSha256Hex(const QString &filePath);

// Writes manifest.json and manifest.sig into the bundle folder.
Status writeSignedManifest(const QString &bundlePath, const BundleManifest &manifest,
                           const QByteArray &secretKey);

// Checks the bundle's manifest signature against `trustedKeys`, then that the folder holds
// exactly the manifest's entries: nothing missing, nothing extra, same types, modes, sizes,
// digests and link texts, and every link resolving inside the bundle. Returns the manifest.
// Errors carry a description for developers; the installer shows its own text.
Result<BundleManifest> verifyBundle(const QString &bundlePath,
                                    const QList<QByteArray> &trustedKeys);

} // namespace vantix
