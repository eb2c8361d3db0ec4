#pragma once

#include <QDateTime>
#include <QString>

namespace vantix {

// 0 fraction digits for amounts of 1000 or more (in absolute value), else 2; not-a-number
// counts as small.
int displayDecimals(double amount);

// `amount` as US dollars with exactly `decimals` fraction digits (half-even), laid out as the
// user's locale (or `localeName`, such as "de_DE") formats currency.
QString formattedCurrency(double amount, int decimals, const char *localeName = nullptr);

// `formattedCurrency` with the display-decimals rule: the form every shown price takes.
QString displayPrice(double amount);

// A time of day only, in the short time style of the user's locale.
QString shortTime(const QDateTime &moment, const char *localeName = nullptr);

// "%+.2f%%" with "." as the decimal separator whatever the locale.
QString signedPercent(double value);

} // namespace vantix
