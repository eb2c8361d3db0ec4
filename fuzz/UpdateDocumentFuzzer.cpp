// The update document: an accepted one names absolute addresses and reads back the same once written.

#include "FuzzCheck.h"
#include "protocol/UpdateDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto decoded = vantix::decodeUpdateResponse(fuzzInput(data, size));
    if (!decoded)
        return 0;
    FUZZ_CHECK(decoded.value().downloadUrl.isValid() && !decoded.value().downloadUrl.isRelative());
    // Addresses are compared in their written form: one address may have several spellings.
    const QByteArray written = vantix::encodeUpdateResponse(decoded.value());
    const auto again = vantix::decodeUpdateResponse(written);
    FUZZ_CHECK(again && vantix::encodeUpdateResponse(again.value()) == written);
    return 0;
}
