#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

namespace vantix::server {

// Rows read from the database, trusted for a short while so that a busy client does not cost
// a query per request; changes made elsewhere (another server process, an admin command) are
// seen once an entry has aged out. Bounded: when full it starts over. Shared by the threads of
// a process, so that what one of them writes the others read at once.
template <typename Value>
class ShortLivedCache
{
public:
    ShortLivedCache(qint64 lifetimeMs, qsizetype maxEntries)
        : m_lifetimeMs(lifetimeMs), m_maxEntries(maxEntries)
    {
    }

    std::optional<Value> find(const QString &key, qint64 now) const
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_entries.constFind(key);
        if (it == m_entries.cend() || now < it->storedAt || now - it->storedAt >= m_lifetimeMs)
            return std::nullopt;
        return it->value;
    }

    void put(const QString &key, Value value, qint64 now)
    {
        QMutexLocker lock(&m_mutex);
        if (m_entries.size() >= m_maxEntries && !m_entries.contains(key))
            m_entries.clear();
        m_entries.insert(key, Entry{std::move(value), now});
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_entries.clear();
    }

    // Applies `change` to every entry, keeping its age.
    void update(const std::function<void(Value &)> &change)
    {
        QMutexLocker lock(&m_mutex);
        for (auto &entry : m_entries)
            change(entry.value);
    }

private:
    struct Entry
    {
        Value value;
        qint64 storedAt = 0;
    };

    qint64 m_lifetimeMs;
    qsizetype m_maxEntries;
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
};

} // namespace vantix::server
