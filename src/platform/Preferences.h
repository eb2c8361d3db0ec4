#pragma once

#include "model/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace vantix {

// The per-user typed key-value store: strings, string arrays, mixed arrays, numbers, booleans,
// data and dates, kept in one JSON file (mode 0600). Reads never fail: a missing key or a value
// of another type reads as "nothing" by the rules of each accessor. Every write ends in one
// durable atomic replacement of the file; a Batch groups several writes into one.
class Preferences
{
public:
    // Loads `filePath`. A file that cannot be read as preferences is moved aside to
    // "<file>.corrupt" (never overwritten) and the store starts empty.
    explicit Preferences(QString filePath);

    // $XDG_CONFIG_HOME/VANTIX/preferences.json
    static QString defaultPath();

    std::optional<QStringList> stringArray(const QString &key) const;
    // A stored number reads as its text.
    std::optional<QString> string(const QString &key) const;
    // A stored numeric text reads as its number; anything else, or a missing key, as 0.
    double doubleValue(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QDateTime> date(const QString &key) const;
    // The stored value of any type; an invalid QVariant when missing.
    QVariant object(const QString &key) const;

    // Stores a QString, QStringList, QByteArray, QDateTime, double, bool or QVariantList of
    // these; an invalid QVariant removes the key.
    void set(const QString &key, const QVariant &value);
    void setDouble(const QString &key, double value) { set(key, QVariant(value)); }
    void remove(const QString &key) { set(key, QVariant()); }

    // Outcome of the last write to disk; a failed write leaves the previous file intact.
    const Status &lastWrite() const { return m_lastWrite; }
    const QString &filePath() const { return m_filePath; }
    // Where an unreadable file was moved at load, if one was.
    const QString &setAsidePath() const { return m_setAsidePath; }

    class Batch
    {
    public:
        explicit Batch(Preferences &preferences) : m_preferences(preferences)
        {
            ++m_preferences.m_batchDepth;
        }
        ~Batch()
        {
            if (--m_preferences.m_batchDepth == 0 && m_preferences.m_dirty)
                m_preferences.writeFile();
        }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        Preferences &m_preferences;
    };

private:
    void load();
    void writeFile();

    QString m_filePath;
    QString m_setAsidePath;
    QMap<QString, QVariant> m_values;
    int m_batchDepth = 0;
    bool m_dirty = false;
    Status m_lastWrite = Done{};
};

// Replaces `path` with `bytes` durably: temporary file in the same folder, fsync, rename,
// fsync of the folder. Readers see the old or the new content, never a mix.
Status writeFileAtomically(const QString &path, const QByteArray &bytes, int mode = 0600);

} // namespace vantix
