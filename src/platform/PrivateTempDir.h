#pragma once

#include "model/Result.h"

#include <QString>

namespace vantix {

// A fresh folder only this user can enter (0700), for work nobody else may see or change:
// under $XDG_RUNTIME_DIR when that is a private folder of this user, else under the system's
// temporary folder. The name is `prefix` plus a random UUID in upper case, and the folder is
// made with one mkdir that fails if anything is already there, so no one can prepare it.
class PrivateTempDir
{
public:
    static Result<QString> create(const QString &prefix);
    // The folder new private folders go into.
    static QString baseFolder();
};

} // namespace vantix
