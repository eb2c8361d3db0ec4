#include "update/InstallScript.h"

#include <QDir>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// Plain file-system paths without a trailing slash.
QString plainPath(const QString &path)
{
    return QDir::cleanPath(path);
}

QString header(const InstallScriptInputs &inputs)
{
    const QStringList lines{
        u"#!/bin/zsh"_s,
        u"set -euo pipefail"_s,
        u"CURRENT_APP="_s + shellQuoted(plainPath(inputs.currentAppPath)),
        u"NEW_APP="_s + shellQuoted(plainPath(inputs.newAppPath)),
        u"WORK_DIR="_s + shellQuoted(plainPath(inputs.workFolderPath)),
        u"BUNDLE_ID="_s + shellQuoted(inputs.bundleIdentifier),
        u"APP_PID="_s + QString::number(inputs.processID),
    };
    return lines.join(u'\n') + u'\n';
}

const auto waitForExit = u"while kill -0 \"$APP_PID\" >/dev/null 2>&1; do\n"
                         u"  sleep 0.2\n"
                         u"done\n"_s;

} // namespace

QString shellQuoted(const QString &value)
{
    QString quoted = value;
    quoted.replace(u'\'', u"'\\''"_s);
    return u'\'' + quoted + u'\'';
}

QString installScriptText(InstallScriptFlavour flavour, const InstallScriptInputs &inputs)
{
    switch (flavour) {
    case InstallScriptFlavour::macOS:
        return header(inputs) + u'\n' + waitForExit +
               u"\n"
               u"rm -rf \"$CURRENT_APP\"\n"
               u"/usr/bin/ditto \"$NEW_APP\" \"$CURRENT_APP\"\n"
               u"/usr/bin/xattr -dr com.apple.quarantine \"$CURRENT_APP\" >/dev/null 2>&1 || true\n"
               u"/usr/bin/open -b \"$BUNDLE_ID\" >/dev/null 2>&1 || /usr/bin/open "
               u"\"$CURRENT_APP\"\n"
               u"rm -rf \"$WORK_DIR\""_s;
    case InstallScriptFlavour::linuxBundle: {
        QStringList arguments;
        for (const QString &argument : inputs.relaunchArguments)
            arguments.append(shellQuoted(argument));
        // The old bundle is never deleted before the new one is complete beside it: the copy
        // goes to a sibling folder (same file system), and the copy's own vantix-exchange (run
        // from there: the work folder may sit on a noexec file system) swaps the two names
        // in one rename, so the bundle path always holds a whole program. Only where the file
        // system cannot exchange do two plain renames follow each other. Whatever happens after
        // the old program has ended, the program at the bundle path is started again. After the
        // swap the staged name holds the old bundle, which is removed last.
        return header(inputs) + u"RELAUNCH_ARGS=("_s + arguments.join(u' ') + u")\n"_s + u'\n' +
               waitForExit +
               u"\n"
               u"STAGED_APP=''\n"
               u"finish() {\n"
               u"  if [[ -n \"$STAGED_APP\" ]]; then\n"
               u"    rm -rf \"$STAGED_APP\" || true\n"
               u"  fi\n"
               u"  \"$CURRENT_APP/bin/vantix-bar\" \"${RELAUNCH_ARGS[@]}\" </dev/null &!\n"
               u"  rm -rf \"$WORK_DIR\"\n"
               u"}\n"
               u"trap finish EXIT\n"
               u"\n"
               u"STAGED_APP=\"$(mktemp -d \"$CURRENT_APP.new-XXXXXX\")\"\n"
               u"cp -a \"$NEW_APP/.\" \"$STAGED_APP\"\n"
               u"sync -f \"$STAGED_APP\"\n"
               // Bundles of earlier releases carry the helper in bin/.
               u"EXCHANGE=\"$STAGED_APP/libexec/vantix/vantix-exchange\"\n"
               u"[[ -x \"$EXCHANGE\" ]] || EXCHANGE=\"$STAGED_APP/bin/vantix-exchange\"\n"
               u"if ! \"$EXCHANGE\" \"$STAGED_APP\" \"$CURRENT_APP\""
               u" >/dev/null 2>&1; then\n"
               u"  RETIRED_APP=\"$(mktemp -u \"$CURRENT_APP.old-XXXXXX\")\"\n"
               u"  mv -T \"$CURRENT_APP\" \"$RETIRED_APP\"\n"
               u"  if mv -T \"$STAGED_APP\" \"$CURRENT_APP\"; then\n"
               u"    STAGED_APP=\"$RETIRED_APP\"\n"
               u"  else\n"
               u"    mv -T \"$RETIRED_APP\" \"$CURRENT_APP\"\n"
               u"  fi\n"
               u"fi\n"
               u"rm -rf \"$STAGED_APP\"\n"
               u"STAGED_APP=''"_s;
    }
    }
    return {};
}

} // namespace vantix
