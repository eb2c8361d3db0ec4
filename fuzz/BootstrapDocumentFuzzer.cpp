// The service's bootstrap document as the application decodes it. An accepted document keeps
// its meaning when the service's encoder writes it again.

#include "FuzzCheck.h"
#include "protocol/WireFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto decoded = vantix::wire::decodeBootstrap(fuzzInput(data, size));
    if (!decoded)
        return 0;
    const auto again = vantix::wire::decodeBootstrap(vantix::wire::encode(decoded.value()));
    FUZZ_CHECK(again && again.value() == decoded.value());
    (void)vantix::wire::toAppPayload(decoded.value());
    return 0;
}
