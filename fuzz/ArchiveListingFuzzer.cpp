// The archive listings bsdtar prints for a downloaded release: names, and mtree types and links.

#include "FuzzCheck.h"
#include "update/ArchiveListing.h"

using namespace vantix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray listing = fuzzInput(data, size);
    (void)archive::checkEntryNames(listing);
    (void)archive::checkEntryTypesAndLinks(listing, QStringLiteral("VANTIX.app"));
    const QByteArray word = archive::decodeMtreeWord(listing);
    FUZZ_CHECK(word.size() <= listing.size());
    return 0;
}
