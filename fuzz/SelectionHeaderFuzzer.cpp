// The selection header a client sends: only known ids come out, once each, in catalogue order.

#include "Catalogue.h"
#include "FuzzCheck.h"
#include "ServiceRoutes.h"

using namespace vantix::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Catalogue catalogue = Catalogue::builtIn();
    const QStringList ids = ServiceRoutes::parseSelection(fuzzInput(data, size), catalogue);
    qsizetype previous = -1;
    for (const QString &id : ids) {
        const CatalogueEntry *entry = catalogue.find(id);
        FUZZ_CHECK(entry);
        const qsizetype position = entry - catalogue.entries().constData();
        FUZZ_CHECK(position > previous);
        previous = position;
    }
    return 0;
}
