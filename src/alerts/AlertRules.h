#pragma once

#include "alerts/PriceAlert.h"
#include "model/QuoteSnapshot.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <optional>

namespace vantix {

// The target typed in the alert form: "$" and "," removed, blanks trimmed, then the whole text
// read as a C-locale number. Only finite values above zero are targets.
std::optional<double> parseAlertTargetPrice(const QString &text);

// Whether a move from `previous` to `current` crosses the alert's target in its direction.
bool crosses(const PriceAlert &alert, double previous, double current);

struct FiredAlert
{
    PriceAlert alert;
    QuoteSnapshot quote;
};

// The alerts crossed by a refresh, in quote order, then alert-list order. Quotes without a
// previous price are skipped; with no previous prices at all nothing fires.
QList<FiredAlert> firedAlerts(const QList<QuoteSnapshot> &quotes,
                              const QHash<QString, double> &previousPrices,
                              const QList<PriceAlert> &alerts);

// One line naming an alert: "<symbol> <above|below> <target>", with "Price" in place of the
// symbol when the instrument is not in the catalogue.
QString alertLine(const PriceAlert &alert, const std::optional<Instrument> &instrument);

struct AlertNotification
{
    QString identifier;
    QString title;
    QString body;
};

AlertNotification alertNotification(const FiredAlert &fired, const QDateTime &now);

inline QString invalidAlertPriceMessage()
{
    return QStringLiteral("Enter a valid alert price.");
}
inline QString missingAlertInstrumentMessage()
{
    return QStringLiteral("Choose an instrument for the alert.");
}

} // namespace vantix
