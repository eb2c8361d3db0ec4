// The operator's catalogue file. Whatever it accepts quotes finite, non-negative prices on any
// date.

#include "Catalogue.h"
#include "FuzzCheck.h"
#include "MarketSimulator.h"

#include <cmath>

using namespace vantix::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Refused files end the run here; the checks below apply only to catalogues that fromJson
    // accepts.
    const auto catalogue = Catalogue::fromJson(fuzzInput(data, size));
    if (!catalogue)
        return 0;
    // An accepted catalogue must hold at least one entry.
    FUZZ_CHECK(!catalogue.value().entries().isEmpty());
    MarketSimulator market(catalogue.value(), size);
    const QDateTime dates[] = {QDateTime::fromSecsSinceEpoch(0, Qt::UTC),
                               QDateTime::fromSecsSinceEpoch(253402300740LL, Qt::UTC)}; // 9999-12-31
    const auto &entries = catalogue.value().entries();
    // Only the first three entries are quoted, each at both dates, so a catalogue of 10 entries
    // costs six quotes per input.
    for (qsizetype i = 0; i < std::min<qsizetype>(entries.size(), 3); ++i) {
        for (const QDateTime &at : dates) {
            const auto quote = market.quote(entries[i].instrument.id, at);
            // An entry marked priceless must yield no quote, and every other entry must yield one.
            FUZZ_CHECK(quote.has_value() != entries[i].priceless);
            if (quote)
                FUZZ_CHECK(std::isfinite(quote->price) && quote->price >= 0 &&
                           std::isfinite(quote->previousClose) && quote->previousClose >= 0);
        }
    }
    return 0;
}
