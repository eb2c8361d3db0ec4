#include "BootstrapCache.h"

namespace vantix::server {

using namespace Qt::StringLiterals;

namespace {

// Texts that JSON carries as they are: printable ASCII without quote or backslash.
bool isPlainJsonText(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u'"' || c == u'\\')
            return false;
    return true;
}

} // namespace

BootstrapCache::BootstrapCache(qsizetype maxEntries) : m_maxEntries(maxEntries) {}

const QString &BootstrapCache::placeholder()
{
    static const QString text = u"install-id-placeholder-3b9e71c05d"_s;
    return text;
}

QByteArray BootstrapCache::document(const QString &key, qint64 minute, const QString &installId,
                                    const Build &build)
{
    if (!isPlainJsonText(installId))
        return wire::encode(build(installId));
    if (minute != m_minute || m_entries.size() >= m_maxEntries) {
        m_entries.clear();
        m_minute = minute;
    }
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        const QByteArray encoded = wire::encode(build(placeholder()));
        const QByteArray marker = placeholder().toLatin1();
        Entry entry;
        // Only where the stand-in occurs once is it surely the install id (a catalogue text
        // could hold the same characters).
        const qsizetype at = encoded.indexOf(marker);
        if (at >= 0 && encoded.indexOf(marker, at + 1) < 0) {
            entry.head = encoded.left(at);
            entry.tail = encoded.mid(at + marker.size());
            entry.split = true;
        }
        it = m_entries.insert(key, entry);
    }
    if (!it->split)
        return wire::encode(build(installId));
    const QByteArray id = installId.toLatin1();
    QByteArray out;
    out.reserve(it->head.size() + id.size() + it->tail.size());
    out.append(it->head).append(id).append(it->tail);
    return out;
}

} // namespace vantix::server
