/*
 * Holds the tray item's texts and trend for the headline instrument. The placeholder fills it
 * before any quote exists, and equality and the hash cover the same four fields.
 */
#pragma once

#include <QHash>
#include <QString>

namespace vantix {

enum class TrendDirection { up, down, flat };

// What the tray item shows for the headline instrument.
struct MenuBarSummary
{
    QString prefix;
    QString priceText;
    QString subtitle;
    TrendDirection trend = TrendDirection::flat;

    friend bool operator==(const MenuBarSummary &, const MenuBarSummary &) = default;

    static MenuBarSummary placeholder()
    {
        return {QStringLiteral("VANTIX"), QString(), QStringLiteral("Loading"),
                TrendDirection::flat};
    }
};

inline size_t qHash(const MenuBarSummary &s, size_t seed = 0)
{
    return qHashMulti(seed, s.prefix, s.priceText, s.subtitle, static_cast<int>(s.trend));
}

inline QString trendName(TrendDirection t)
{
    switch (t) {
    case TrendDirection::up:
        return QStringLiteral("up");
    case TrendDirection::down:
        return QStringLiteral("down");
    case TrendDirection::flat:
        break;
    }
    // Reached for flat and for any value outside the three named cases, so every input yields a
    // name.
    return QStringLiteral("flat");
}

} // namespace vantix
