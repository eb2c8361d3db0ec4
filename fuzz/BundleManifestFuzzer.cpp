// The bundle manifest: an accepted one survives a re-encoding and its links stay inside.

#include "FuzzCheck.h"
#include "bundle/BundleManifest.h"

using namespace vantix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto manifest = decodeManifest(fuzzInput(data, size));
    if (!manifest)
        return 0;
    // Links are refused when read unless they stay inside the bundle.
    for (const ManifestEntry &entry : manifest.value().entries)
        if (entry.type == ManifestEntry::Type::link)
            FUZZ_CHECK(linkStaysInside(entry.path, entry.target));
    const auto again = decodeManifest(encodeManifest(manifest.value()));
    FUZZ_CHECK(again && again.value() == manifest.value());
    return 0;
}
