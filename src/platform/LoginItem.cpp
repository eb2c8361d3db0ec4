/*
 * Manages an autostart desktop entry under the user's config folder, where the entry's existence
 * means enabled. enable writes the entry atomically through QSaveFile, with an Exec line built by
 * execValue, and disable removes it. currentProgram picks the path to launch, preferring an
 * existing AppImage file over the running executable.
 */
#include "platform/LoginItem.h"

#include "platform/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace vantix::LoginItem {

using namespace Qt::StringLiterals;

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/autostart/vantix-bar.desktop"_s;
}

bool isEnabled()
{
    return QFileInfo(entryPath()).isFile();
}

QString currentProgram()
{
    // An AppImage runs from a mount that changes with every start; the image itself stays.
    const QString image = qEnvironmentVariable("APPIMAGE");
    if (!image.isEmpty() && QFileInfo(image).isFile())
        return image;
    return BundleInfo::current().executablePath;
}

QString execValue(const QString &program)
{
    static const QString plain = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-"_s;
    // Letters, digits and /._+- pass bare; any other character, or an empty path, forces quoting.
    bool needsQuotes = program.isEmpty();
    for (const QChar c : program)
        needsQuotes = needsQuotes || !plain.contains(c);
    QString argument;
    if (needsQuotes) {
        argument = u"\""_s;
        for (const QChar c : program) {
            // Inside double quotes, the Exec rules need a backslash before each of these four
            // characters.
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                argument += u'\\';
            argument += c;
        }
        argument += u'"';
    } else {
        argument = program;
    }
    // Field codes start with "%"; a string value escapes its backslashes again.
    argument.replace(u'%', u"%%"_s);
    // This runs after quoting, so the backslashes added there are doubled too: a"b becomes "a\"b"
    // and then "a\\"b" in the file.
    argument.replace(u'\\', u"\\\\"_s);
    return argument;
}

Status enable(const QString &program)
{
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists, so only a real failure returns an
    // error.
    if (!QDir().mkpath(folder))
        return Error{Error::Kind::File, u"Could not create the folder %1."_s.arg(folder)};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Error{Error::Kind::File, u"Could not write %1."_s.arg(path)};
    const QString entry = u"[Desktop Entry]\n"
                          u"Type=Application\n"
                          u"Name=VANTIX\n"
                          u"Comment=Watch market prices from the system tray\n"
                          u"Exec="_s +
                          execValue(program) +
                          u"\n"
                          u"Icon=vantix-bar\n"
                          u"Terminal=false\n"
                          u"X-GNOME-Autostart-enabled=true\n"_s;
    file.write(entry.toUtf8());
    // commit replaces the entry only when every write succeeded; otherwise any older entry is left
    // as it was.
    if (!file.commit())
        return Error{Error::Kind::File, u"Could not write %1."_s.arg(path)};
    return Done{};
}

Status disable()
{
    const QString path = entryPath();
    // A missing entry already counts as disabled.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        return Error{Error::Kind::File, u"Could not remove %1."_s.arg(path)};
    return Done{};
}

} // namespace vantix::LoginItem
