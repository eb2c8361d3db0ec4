#pragma once

#include "alerts/PriceAlert.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace vantix {

// The stored form of the alert list: a compact JSON array of
// {"id","instrumentID","direction","targetPrice"} objects.
QByteArray encodePriceAlerts(const QList<PriceAlert> &alerts);
// Strict: one element with a missing member, a wrong JSON type or an unknown direction makes
// the whole list unreadable (nullopt). Unknown members are ignored.
std::optional<QList<PriceAlert>> decodePriceAlerts(const QByteArray &data);

} // namespace vantix
