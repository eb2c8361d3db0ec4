#include "model/Formatting.h"

#include <unicode/datefmt.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <cstring>
#include <charconv>
#include <map>
#include <memory>
#include <utility>

namespace vantix {

namespace {

icu::Locale localeFor(const char *localeName)
{
    if (localeName)
        return icu::Locale(localeName);
    // An unset or "C" locale reaches ICU as en_US_POSIX, which drops digit grouping ("$ 2346");
    // such a user gets the plain American layout instead.
    const icu::Locale &user = icu::Locale::getDefault();
    if (std::strcmp(user.getVariant(), "POSIX") == 0)
        return icu::Locale("en_US");
    return user;
}

QString fromUnicode(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Building an ICU formatter is far dearer than using one; keep one per locale and precision.
const icu::number::LocalizedNumberFormatter *currencyFormatter(const icu::Locale &locale,
                                                               int decimals)
{
    thread_local std::map<std::pair<std::string, int>,
                          std::unique_ptr<icu::number::LocalizedNumberFormatter>>
        cache;
    auto key = std::make_pair(std::string(locale.getName()), decimals);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    icu::CurrencyUnit usd(u"USD", status);
    if (U_FAILURE(status))
        return nullptr;
    auto formatter = std::make_unique<icu::number::LocalizedNumberFormatter>(
        icu::number::NumberFormatter::withLocale(locale)
            .unit(usd)
            .precision(icu::number::Precision::fixedFraction(decimals))
            .roundingMode(UNUM_ROUND_HALFEVEN));
    return cache.emplace(key, std::move(formatter)).first->second.get();
}

} // namespace

int displayDecimals(double amount)
{
    return std::fabs(amount) >= 1000 ? 0 : 2;
}

QString formattedCurrency(double amount, int decimals, const char *localeName)
{
    if (const auto *formatter = currencyFormatter(localeFor(localeName), decimals)) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString text = formatter->formatDouble(amount, status).toString(status);
        if (U_SUCCESS(status) && !text.isEmpty())
            return fromUnicode(text);
    }
    return QStringLiteral("$") + QString::number(amount, 'g', QLocale::FloatingPointShortest);
}

QString displayPrice(double amount)
{
    return formattedCurrency(amount, displayDecimals(amount));
}

QString shortTime(const QDateTime &moment, const char *localeName)
{
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, localeFor(localeName)));
    if (!format)
        return moment.toLocalTime().toString(QStringLiteral("HH:mm"));
    icu::UnicodeString text;
    format->format(static_cast<UDate>(moment.toMSecsSinceEpoch()), text);
    return fromUnicode(text);
}

QString signedPercent(double value)
{
    // to_chars is the C locale's printf whatever LC_NUMERIC says (Qt sets it from the
    // environment at start), so the separator is always ".".
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   std::chars_format::fixed, 2);
    QString text = ec == std::errc() ? QString::fromLatin1(buffer, end - buffer)
                                     : QStringLiteral("nan");
    if (!text.startsWith(u'-'))
        text.prepend(u'+');
    return text + u'%';
}

} // namespace vantix
