#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace vantix::server {

// What a Range header asks of a file of a known size.
struct ByteRange
{
    // whole: send the entire file (200); part: bytes first..last, both included (206);
    // unsatisfiable: nothing of the file is asked (416).
    enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
    qint64 first = 0;
    qint64 last = 0;
};

// Reads a single "bytes=" range against a file of `size` (>= 0) bytes. A part always lies
// within the file: 0 <= first <= last < size. "bytes=N-" runs to the end, "bytes=-N" is the
// last N bytes, an end beyond the file stops at its last byte. A start at or past the end, an
// empty suffix ("bytes=-0") or any range of an empty file is unsatisfiable. Anything else
// (several ranges, other units, an end before the start, text that is no range) asks for the
// whole file, which a client must accept.
ByteRange parseRange(const QByteArray &header, qint64 size);

} // namespace vantix::server
