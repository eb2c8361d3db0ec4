#pragma once

#include "model/Instrument.h"

#include <optional>

namespace vantix {

// The latest quote of one instrument as the application holds and shows it.
struct QuoteSnapshot
{
    Instrument instrument;
    double price = 0;
    std::optional<double> previousClose;
    // The price held for this instrument just before the refresh that produced this snapshot.
    std::optional<double> previousRefreshPrice;

    friend bool operator==(const QuoteSnapshot &, const QuoteSnapshot &) = default;

    // The change text under the headline, e.g. "▲ +5.00%".
    QString summaryLine() const;
    // The menu text: icon, symbol, name and price.
    QString menuLine() const;
};

inline size_t qHash(const QuoteSnapshot &q, size_t seed = 0)
{
    // An absent price hashes apart from every present one by its flag.
    return qHashMulti(seed, q.instrument, q.price, q.previousClose.has_value(),
                      q.previousClose.value_or(0), q.previousRefreshPrice.has_value(),
                      q.previousRefreshPrice.value_or(0));
}

} // namespace vantix
