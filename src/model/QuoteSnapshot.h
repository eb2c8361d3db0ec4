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
    // The service still quotes its last price although its sources stopped answering.
    bool isStale = false;
    // The price comes from the service's simulated market, not from a real one.
    bool isSimulated = false;

    friend bool operator==(const QuoteSnapshot &, const QuoteSnapshot &) = default;

    // The change text under the headline, e.g. "▲ +5.00%".
    QString summaryLine() const;
    // The menu text: icon, symbol, name and price, then "stale" or "simulated" when so.
    QString menuLine() const;
};

inline size_t qHash(const QuoteSnapshot &q, size_t seed = 0)
{
    // An absent price hashes apart from every present one by its flag.
    return qHashMulti(seed, q.instrument, q.price, q.previousClose.has_value(),
                      q.previousClose.value_or(0), q.previousRefreshPrice.has_value(),
                      q.previousRefreshPrice.value_or(0), q.isStale, q.isSimulated);
}

} // namespace vantix
