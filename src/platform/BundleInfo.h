#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vantix {

// What the running program knows of itself: the version and build compiled in (a dev build
// has none), its identifier and the folder of the bundle it runs from.
struct BundleInfo
{
    std::optional<QString> shortVersion;
    std::optional<QString> build;
    std::optional<QString> identifier;
    // The "VANTIX.app" folder holding bin/vantix-bar, or the program's folder for a build tree.
    QString bundlePath;
    // The program file itself.
    QString executablePath;
    // Raw Ed25519 public keys whose signed releases this program installs: the keys compiled
    // in with VANTIX_UPDATE_PUBLIC_KEY (base64, several separated by commas). None: no release
    // is ever installed in place.
    QList<QByteArray> trustedUpdateKeys;

    static BundleInfo current();
    static QString builtInIdentifier();

    // "Dev" / "local" stand in for a build without version information.
    QString appVersion() const { return shortVersion.value_or(QStringLiteral("Dev")); }
    QString appBuild() const { return build.value_or(QStringLiteral("local")); }
    QString userAgent() const
    {
        return QStringLiteral("VANTIX.app/") + appVersion() + QStringLiteral(" (") + appBuild() +
               u')';
    }
};

} // namespace vantix
