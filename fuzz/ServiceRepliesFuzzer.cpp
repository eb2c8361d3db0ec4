// The service's other answers: the account link, the rate-limit and the access-denied bodies.

#include "FuzzCheck.h"
#include "protocol/WireFormats.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = fuzzInput(data, size);
    if (const auto link = vantix::wire::decodeAccountLink(body)) {
        FUZZ_CHECK(link.value().url.isValid());
        // What the service writes reads back as the same address ("#" and "%23" in a fragment
        // are one address in two spellings, so the written forms are compared).
        const QByteArray written = vantix::wire::encode(link.value());
        const auto again = vantix::wire::decodeAccountLink(written);
        FUZZ_CHECK(again && vantix::wire::encode(again.value()) == written);
    }
    if (const auto limit = vantix::wire::decodeRateLimit(body))
        FUZZ_CHECK(std::isfinite(limit.value().retryAfterSeconds));
    (void)vantix::wire::decodeAccessDenied(body);
    return 0;
}
