/*
 * Converts the alert list to and from its stored JSON form. encodePriceAlerts writes one object
 * per alert, and decodePriceAlerts reads such an array back all or nothing.
 */
#include "alerts/PriceAlertCodec.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace vantix {

using namespace Qt::StringLiterals;

QByteArray encodePriceAlerts(const QList<PriceAlert> &alerts)
{
    QJsonArray array;
    for (const auto &alert : alerts) {
        // JSON has no infinity or NaN; such a target could only be written as null, which
        // would make the whole stored list unreadable. Alerts never get one (adding refuses it).
        if (!std::isfinite(alert.targetPrice))
            continue;
        array.append(QJsonObject{{u"id"_s, alert.id},
                                 {u"instrumentID"_s, alert.instrumentID},
                                 {u"direction"_s, rawValue(alert.direction)},
                                 {u"targetPrice"_s, alert.targetPrice}});
    }
    // An empty list is written as "[]", which decodes back to an empty list rather than nullopt.
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<PriceAlert>> decodePriceAlerts(const QByteArray &data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Malformed JSON or a top-level object yields nullopt, not an empty list.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<PriceAlert> alerts;
    for (const QJsonValue &element : document.array()) {
        // A non-object element gives an empty object here; the isObject test below then refuses
        // it.
        const QJsonObject object = element.toObject();
        const QJsonValue id = object.value(u"id"_s);
        const QJsonValue instrumentID = object.value(u"instrumentID"_s);
        const QJsonValue target = object.value(u"targetPrice"_s);
        const auto direction = priceAlertDirection(object.value(u"direction"_s).toString());
        // Any failing element returns nullopt at once, discarding the alerts already read.
        // Duplicate ids are kept as they come.
        if (!element.isObject() || !id.isString() || !instrumentID.isString() ||
            !target.isDouble() || !object.value(u"direction"_s).isString() || !direction)
            return std::nullopt;
        alerts.append({id.toString(), instrumentID.toString(), *direction, target.toDouble()});
    }
    return alerts;
}

} // namespace vantix
