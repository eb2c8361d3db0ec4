// The stored alert list: what is read is written back unchanged when the list is saved.

#include "FuzzCheck.h"
#include "alerts/PriceAlertCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto alerts = vantix::decodePriceAlerts(fuzzInput(data, size));
    if (!alerts)
        return 0;
    const auto again = vantix::decodePriceAlerts(vantix::encodePriceAlerts(*alerts));
    FUZZ_CHECK(again && *again == *alerts);
    return 0;
}
