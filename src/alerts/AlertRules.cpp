#include "alerts/AlertRules.h"

#include "model/DisplayTexts.h"
#include "model/Formatting.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

namespace vantix {

std::optional<double> parseAlertTargetPrice(const QString &text)
{
    QString cleaned = text;
    cleaned.remove(u'$');
    cleaned.remove(u',');
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        return std::nullopt;
    // strtod_l with the C locale: "." is the decimal point whatever the user's locale, and
    // only the whole text counts. It also reads hex floats, "inf" and "nan"; the checks
    // below refuse what is not a usable target.
    const QByteArray bytes = cleaned.toUtf8();
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale)
        return std::nullopt;
    char *end = nullptr;
    const double value = ::strtod_l(bytes.constData(), &end, cLocale);
    // An inner NUL would end the C string early: the whole text must be consumed.
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    if (!std::isfinite(value) || !(value > 0))
        return std::nullopt;
    return value;
}

bool crosses(const PriceAlert &alert, double previous, double current)
{
    const double target = alert.targetPrice;
    if (alert.direction == PriceAlertDirection::above)
        return previous < target && current >= target;
    return previous > target && current <= target;
}

QList<FiredAlert> firedAlerts(const QList<QuoteSnapshot> &quotes,
                              const QHash<QString, double> &previousPrices,
                              const QList<PriceAlert> &alerts)
{
    QList<FiredAlert> fired;
    if (previousPrices.isEmpty())
        return fired;
    for (const auto &quote : quotes) {
        const auto previous = previousPrices.constFind(quote.instrument.id);
        if (previous == previousPrices.cend())
            continue;
        for (const auto &alert : alerts) {
            if (alert.instrumentID == quote.instrument.id && crosses(alert, *previous, quote.price))
                fired.append({alert, quote});
        }
    }
    return fired;
}

QString alertLine(const PriceAlert &alert, const std::optional<Instrument> &instrument)
{
    return (instrument ? instrumentLabel(*instrument, InstrumentLabel::symbol)
                       : QStringLiteral("Price")) +
           u' ' +
           rawValue(alert.direction) + u' ' + displayPrice(alert.targetPrice);
}

AlertNotification alertNotification(const FiredAlert &fired, const QDateTime &now)
{
    const auto &instrument = fired.quote.instrument;
    return {QStringLiteral("price-alert-") + fired.alert.id + u'-' +
                QString::number(now.toSecsSinceEpoch()),
            instrumentLabel(instrument, InstrumentLabel::symbol) + u' ' +
                rawValue(fired.alert.direction) + u' ' +
                displayPrice(fired.alert.targetPrice),
            instrument.name + QStringLiteral(" is now ") + displayPrice(fired.quote.price) + u'.'};
}

} // namespace vantix
