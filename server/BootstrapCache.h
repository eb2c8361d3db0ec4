#pragma once

#include "protocol/WireFormats.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace vantix::server {

// Encoded bootstrap documents. Within one minute the catalogue, the quotes and an account's
// texts are the same for every installation of that account, so a document is encoded once
// and each request only sets its install id into it. Not thread-safe: one cache per thread.
class BootstrapCache
{
public:
    using Build = std::function<wire::BootstrapResponse(const QString &installId)>;

    explicit BootstrapCache(qsizetype maxEntries = 1024);

    // The encoded document for `installId`. `key` names everything else the document depends
    // on; `minute` is the minute it belongs to (a new minute empties the cache). `build` makes
    // the document for a given install id when the cache cannot answer.
    QByteArray document(const QString &key, qint64 minute, const QString &installId,
                        const Build &build);

    // The install id stand-in the cached documents are encoded with.
    static const QString &placeholder();

private:
    struct Entry
    {
        // The document around the install id's text; empty when it cannot be split there.
        QByteArray head;
        QByteArray tail;
        bool split = false;
    };

    qsizetype m_maxEntries;
    qint64 m_minute = -1;
    QHash<QString, Entry> m_entries;
};

} // namespace vantix::server
