// The Range header of a release download, read against files of many sizes. The front end
// sends `last - first + 1` bytes from offset `first` and names both in Content-Range, so a part
// must lie within the file; and since only the header's text decides whether it is a range at
// all, a larger file can only widen what is served.

#include "ByteRange.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

using namespace vantix::server;

namespace {

constexpr qint64 kLargest = std::numeric_limits<qint64>::max();

qint64 length(const ByteRange &range)
{
    return range.last - range.first + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray header = fuzzInput(data, size);
    std::vector<qint64> sizes = {0, 1, 2, 3, 10, 1000, qint64(1) << 40, kLargest - 1, kLargest};
    // The edges of what the header asks of the largest file, where off-by-one faults live.
    const ByteRange widest = parseRange(header, kLargest);
    if (widest.kind == ByteRange::Kind::part)
        for (const qint64 edge : {widest.first, widest.last})
            for (const qint64 near : {edge - 1, edge, edge + 1})
                if (near >= 0 && near <= kLargest - 1)
                    sizes.push_back(near + 1);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

    std::optional<ByteRange> smaller;
    for (const qint64 fileSize : sizes) {
        const ByteRange range = parseRange(header, fileSize);
        if (range.kind == ByteRange::Kind::part)
            FUZZ_CHECK(0 <= range.first && range.first <= range.last && range.last < fileSize);
        if (range.kind != ByteRange::Kind::whole)
            FUZZ_CHECK(header.trimmed().startsWith("bytes="));
        // Whether the header is a range at all does not depend on the file.
        FUZZ_CHECK((range.kind == ByteRange::Kind::whole) ==
                   (widest.kind == ByteRange::Kind::whole));
        if (smaller) {
            // A part of a smaller file stays a part of this one, no shorter and ending no
            // earlier; what this file cannot satisfy, no smaller one could.
            if (smaller->kind == ByteRange::Kind::part)
                FUZZ_CHECK(range.kind == ByteRange::Kind::part &&
                           length(range) >= length(*smaller) && range.last >= smaller->last);
            if (range.kind == ByteRange::Kind::unsatisfiable)
                FUZZ_CHECK(smaller->kind == ByteRange::Kind::unsatisfiable);
        }
        smaller = range;
    }
    return 0;
}
