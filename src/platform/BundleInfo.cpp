#include "BundleInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vantix {

namespace {
std::optional<QString> compiledIn(const char *value)
{
    const QString text = QString::fromUtf8(value);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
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
    const QString programDir = QCoreApplication::applicationDirPath();
    const QDir parent = QFileInfo(programDir).dir();
    info.bundlePath = QFileInfo(programDir).fileName() == u"bin" &&
                              parent.dirName().endsWith(QStringLiteral(".app"))
                          ? parent.absolutePath()
                          : programDir;
    return info;
}

} // namespace vantix
