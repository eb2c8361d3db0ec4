#include "platform/PrivateTempDir.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// $XDG_RUNTIME_DIR counts only as the folder the desktop made for this user: an absolute path
// to a real folder that this user owns and nobody else can enter.
bool isPrivateFolder(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString PrivateTempDir::baseFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return isPrivateFolder(runtime) ? QDir::cleanPath(runtime) : QDir::tempPath();
}

Result<QString> PrivateTempDir::create(const QString &prefix)
{
    const QString path =
        baseFolder() + u'/' + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0)
        return Error{Error::Kind::File, u"The folder %1 could not be created: %2"_s.arg(
                                            path, QString::fromLocal8Bit(std::strerror(errno)))};
    // mkdir applies the umask, which can only remove bits; set exactly 0700 all the same.
    if (::chmod(native.constData(), 0700) != 0)
        return Error{Error::Kind::File, u"The folder %1 could not be made private."_s.arg(path)};
    return path;
}

} // namespace vantix
