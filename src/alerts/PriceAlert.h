#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace vantix {

enum class PriceAlertDirection { above, below };

// "above" / "below": the direction's identity, JSON form and the word in alert titles.
inline QString rawValue(PriceAlertDirection direction)
{
    return direction == PriceAlertDirection::above ? QStringLiteral("above")
                                                   : QStringLiteral("below");
}

// Exact, case-sensitive: "Above" is no direction.
inline std::optional<PriceAlertDirection> priceAlertDirection(const QString &raw)
{
    if (raw == u"above")
        return PriceAlertDirection::above;
    if (raw == u"below")
        return PriceAlertDirection::below;
    return std::nullopt;
}

// The user's standing request to be told when an instrument's price crosses a target.
struct PriceAlert
{
    QString id;
    QString instrumentID;
    PriceAlertDirection direction = PriceAlertDirection::above;
    double targetPrice = 0;

    friend bool operator==(const PriceAlert &, const PriceAlert &) = default;
};

inline size_t qHash(const PriceAlert &a, size_t seed = 0)
{
    return qHashMulti(seed, a.id, a.instrumentID, rawValue(a.direction), a.targetPrice);
}

} // namespace vantix
