#pragma once

#include <QString>
#include <QStringList>

namespace vantix {

// Which system the install script is written for.
enum class InstallScriptFlavour {
    // ditto over the old bundle, clear the quarantine mark, open by bundle identifier.
    macOS,
    // Copy next to the old bundle, swap the two in one rename, relaunch with the old arguments.
    linuxBundle,
};

struct InstallScriptInputs
{
    QString currentAppPath;
    QString newAppPath;
    QString workFolderPath;
    QString bundleIdentifier;
    qint32 processID = 0;
    // The arguments after the program name, given again to the relaunched program.
    QStringList relaunchArguments;
};

// The value between single quotes, every single quote in it written as '\''.
QString shellQuoted(const QString &value);

// The zsh script that waits for the program to end, puts the new bundle in place of the old,
// relaunches the program and removes the work folder. Lines end in a line feed, except the last.
QString installScriptText(InstallScriptFlavour flavour, const InstallScriptInputs &inputs);

} // namespace vantix
