#include "model/Formatting.h"

#include <QHash>
#include <QLocale>

#include <unicode/ucurr.h>

#include <cmath>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// The user's locale, or `localeName`. An unset or "C" locale gets the plain American layout
// ($2,346) rather than one without digit grouping.
QLocale localeFor(const char *localeName)
{
    const QLocale locale = localeName ? QLocale(QString::fromLatin1(localeName))
                                      : QLocale(QLocale().name());
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// How the locale writes the US dollar: "$" where the dollar is the territory's own currency,
// else ICU's name for it there ("US$" in Canada, "$US" in France). ICU's currency data costs
// megabytes once touched, so only users outside the dollar's territories load it.
QString dollarSymbol(const QLocale &locale)
{
    if (locale.currencySymbol(QLocale::CurrencyIsoCode) == u"USD")
        return locale.currencySymbol(QLocale::CurrencySymbol);
    thread_local QHash<QString, QString> cache;
    const QString name = locale.name();
    if (const auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    UErrorCode status = U_ZERO_ERROR;
    UBool isChoiceFormat = false;
    int32_t length = 0;
    const UChar *symbol = ucurr_getName(u"USD", name.toLatin1().constData(), UCURR_SYMBOL_NAME,
                                        &isChoiceFormat, &length, &status);
    const QString text = U_SUCCESS(status) && length > 0
                             ? QString(reinterpret_cast<const QChar *>(symbol), length)
                             : u"US$"_s;
    cache.insert(name, text);
    return text;
}

// `value` rounded to `decimals` (at most 4) fraction digits, ties to even on its exact binary
// value, as the nearest double. The scaled product is exact in a long double's 64-bit mantissa.
double roundedHalfEven(double value, int decimals)
{
    const long double scale = std::pow(10.0L, decimals);
    return double(std::nearbyint(static_cast<long double>(value) * scale) / scale);
}

} // namespace

int displayDecimals(double amount)
{
    return std::fabs(amount) >= 1000 ? 0 : 2;
}

QString formattedCurrency(double amount, int decimals, const char *localeName)
{
    if (!std::isfinite(amount))
        return u"$"_s + QString::number(amount, 'g', QLocale::FloatingPointShortest);
    // Rounded first, so that the locale only lays out digits that are already final.
    const double rounded = roundedHalfEven(amount, decimals);
    const bool negative = std::signbit(rounded);
    const QLocale locale = localeFor(localeName);
    // Formatted as an amount with a minus sign in front, the way "-$12.30" reads, whatever
    // accounting form the locale's own negative currency pattern has.
    const QString text = locale.toCurrencyString(std::fabs(rounded), dollarSymbol(locale), decimals);
    return negative ? locale.negativeSign() + text : text;
}

QString displayPrice(double amount)
{
    return formattedCurrency(amount, displayDecimals(amount));
}

QString shortTime(const QDateTime &moment, const char *localeName)
{
    return localeFor(localeName).toString(moment.toLocalTime().time(), QLocale::ShortFormat);
}

QString signedPercent(double value)
{
    // QString::number always writes "." whatever LC_NUMERIC says (Qt sets it from the
    // environment at start). The sign is written here: a fall too small to show reads -0.00%.
    const double rounded = roundedHalfEven(value, 2);
    return (std::signbit(rounded) ? u"-"_s : u"+"_s) +
           QString::number(std::fabs(rounded), 'f', 2) + u'%';
}

} // namespace vantix
