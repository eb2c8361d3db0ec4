#pragma once

#include "Storage.h"

#include <QTextStream>

namespace vantix::server {

// The operator's command line: accounts and releases, straight on the database.
class AdminCommands
{
public:
    AdminCommands(Storage &storage, QTextStream &out, QTextStream &err);

    int accountAdd(const QString &email, const QString &plan, int refreshSeconds);
    int accountList();
    int accountSetDisabled(const QString &email, bool disabled);
    int accountSetRefresh(const QString &email, int refreshSeconds);
    // Copies the archive and checksum a release record names into `releasesDir` and records
    // the release. The record: {"platform", "version", "build", "archive", "checksum"}, the two
    // files beside it.
    int releasePublish(const QString &recordPath, const QString &releasesDir);

private:
    int fail(const QString &message);

    Storage &m_storage;
    QTextStream &m_out;
    QTextStream &m_err;
};

} // namespace vantix::server
