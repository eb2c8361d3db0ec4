/*
 * Describes one tradable market by its text fields and a default-enabled flag. Equality compares
 * every field, and the hash mixes the same fields, so equal instruments hash alike in QHash and
 * QSet.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace vantix {

// One tradable market as the service describes it.
struct Instrument
{
    QString id;
    QString symbol;
    QString name;
    QString icon;
    QString unit;
    QString category;
    QString description;
    QString provider;
    bool enabledByDefault = false;

    friend bool operator==(const Instrument &, const Instrument &) = default;
};

inline size_t qHash(const Instrument &i, size_t seed = 0)
{
    return qHashMulti(seed, i.id, i.symbol, i.name, i.icon, i.unit, i.category, i.description,
                      i.provider, i.enabledByDefault);
}

} // namespace vantix
