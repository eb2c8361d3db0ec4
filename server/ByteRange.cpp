#include "ByteRange.h"

#include <algorithm>

namespace vantix::server {

ByteRange parseRange(const QByteArray &header, qint64 size)
{
    const QByteArray text = header.trimmed();
    // Anything but one byte range (several ranges, other units) is answered with the whole
    // file, which a client must accept.
    if (!text.startsWith("bytes=") || text.contains(','))
        return {};
    const QByteArray rangeText = text.mid(6).trimmed();
    const qsizetype dash = rangeText.indexOf('-');
    if (dash < 0)
        return {};
    const QByteArray from = rangeText.left(dash).trimmed();
    const QByteArray to = rangeText.mid(dash + 1).trimmed();
    auto number = [](const QByteArray &digits, bool *ok) {
        *ok = !digits.isEmpty() && digits.size() <= 18 &&
              std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        return *ok ? digits.toLongLong() : 0;
    };
    bool okFrom = false, okTo = false;
    ByteRange range;
    range.kind = ByteRange::Kind::part;
    if (from.isEmpty()) {
        // The last N bytes.
        const qint64 suffix = number(to, &okTo);
        if (!okTo)
            return {};
        if (suffix == 0 || size == 0)
            return {ByteRange::Kind::unsatisfiable};
        range.first = std::max<qint64>(0, size - suffix);
        range.last = size - 1;
        return range;
    }
    range.first = number(from, &okFrom);
    if (!okFrom)
        return {};
    range.last = to.isEmpty() ? size - 1 : number(to, &okTo);
    if (!to.isEmpty() && !okTo)
        return {};
    // "bytes=9-3" is no valid range: the whole file then.
    if (!to.isEmpty() && range.last < range.first)
        return {};
    if (range.first >= size)
        return {ByteRange::Kind::unsatisfiable};
    range.last = std::min(range.last, size - 1);
    return range;
}

} // namespace vantix::server
