/*
 * Turns quotes into display text. summaryLine compares the price with the previous close, and
 * trendOf compares it with the price before the last refresh. buildSummary assembles the tray
 * summary from the headline's quote, or from the first quote if the headline has none.
 */
#include "model/Summary.h"

#include "model/DisplayTexts.h"
#include "model/Formatting.h"

namespace vantix {

QString QuoteSnapshot::summaryLine() const
{
    // A zero close would divide by zero, so it gets the fixed label, as an absent close does.
    if (!previousClose || *previousClose == 0)
        return QStringLiteral("Server-backed feed");
    const double close = *previousClose;
    const double change = price - close;
    const QString marker = change > 0   ? QStringLiteral("\u25B2")
                           : change < 0 ? QStringLiteral("\u25BC")
                                        : QStringLiteral("\u2022");
    // For price 105 and close 100: the change is 5, and 5 / 100 * 100 = 5, giving the up marker
    // followed by "+5.00%".
    return marker + u' ' + signedPercent(change / close * 100);
}

QString QuoteSnapshot::menuLine() const
{
    return instrumentLabel(instrument, InstrumentLabel::menu) + QStringLiteral("  ") +
           displayPrice(price) + quoteMark(*this);
}

TrendDirection trendOf(const QuoteSnapshot &quote)
{
    if (!quote.previousRefreshPrice)
        return TrendDirection::flat;
    const double change = quote.price - *quote.previousRefreshPrice;
    if (change > 0)
        return TrendDirection::up;
    if (change < 0)
        return TrendDirection::down;
    return TrendDirection::flat;
}

MenuBarSummary buildSummary(const QList<QuoteSnapshot> &quotes, const QString &headlineID)
{
    if (quotes.isEmpty())
        return MenuBarSummary::placeholder();
    const QuoteSnapshot *chosen = &quotes.first();
    for (const auto &quote : quotes) {
        if (quote.instrument.id == headlineID) {
            chosen = &quote;
            break;
        }
    }
    return {instrumentLabel(chosen->instrument, InstrumentLabel::headline) + u' ',
            displayPrice(chosen->price), chosen->summaryLine(), trendOf(*chosen)};
}

} // namespace vantix
