/*
 * Collects the running program's description of itself from compile-time definitions and the
 * application's location. Version, build and identifier become empty optionals when their
 * definition is empty. Update keys come from a comma-separated base64 list, plus a file in test
 * builds. The bundle path climbs from a bin folder to a parent whose name ends in ".app";
 * otherwise it stays the program's folder.
 */
#include "platform/BundleInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vantix {

namespace {
std::optional<QString> compiledIn(const char *value)
{
    const QString text = QString::fromUtf8(value);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

void appendKeys(QList<QByteArray> &keys, const QByteArray &base64List)
{
    for (QByteArray text : base64List.split(',')) {
        text = text.trimmed();
        auto key = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        // A key counts only if it decodes to exactly 32 bytes and re-encodes to the same text, so
        // non-canonical encodings and stray characters are dropped.
        if (key && key.decoded.size() == 32 && key.decoded.toBase64() == text)
            keys.append(key.decoded);
    }
}

QList<QByteArray> compiledInUpdateKeys()
{
    QList<QByteArray> keys;
    appendKeys(keys, VANTIX_UPDATE_PUBLIC_KEY);
#ifdef VANTIX_UPDATE_PUBLIC_KEY_FILE
    // Only the test variants of the program are built with this: they trust the key that the
    // test made for itself, read from a file in the build tree.
    QFile file(QStringLiteral(VANTIX_UPDATE_PUBLIC_KEY_FILE));
    if (file.open(QIODevice::ReadOnly))
        appendKeys(keys, file.read(4096));
#endif
    return keys;
}

} // namespace

QString BundleInfo::builtInIdentifier()
{
    return QStringLiteral(VANTIX_BUNDLE_IDENTIFIER);
}

BundleInfo BundleInfo::current()
{
    BundleInfo info;
    info.shortVersion = compiledIn(VANTIX_VERSION);
    info.build = compiledIn(VANTIX_BUILD);
    info.identifier = compiledIn(VANTIX_BUNDLE_IDENTIFIER);
    info.executablePath = QCoreApplication::applicationFilePath();
    info.trustedUpdateKeys = compiledInUpdateKeys();
    const QString programDir = QCoreApplication::applicationDirPath();
    const QDir parent = QFileInfo(programDir).dir();
    info.bundlePath = QFileInfo(programDir).fileName() == u"bin" &&
                              parent.dirName().endsWith(QStringLiteral(".app"))
                          ? parent.absolutePath()
                          : programDir;
    return info;
}

} // namespace vantix
