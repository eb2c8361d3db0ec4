#pragma once

#include "model/Result.h"

#include <QByteArray>
#include <QString>

namespace vantix {

// Checks of a release archive's listing, made before anything is unpacked. The listings come
// from bsdtar, which reads the archive the same way when it unpacks it.
namespace archive {

// `bsdtar -t` output, one name a line: refused when a name is absolute or has a ".." step.
Status checkEntryNames(const QByteArray &listing);

// `bsdtar --format=mtree` output with the type and link keywords: refused when an entry is
// not a file, folder or link, or a link points out of the folder `bundleName` it lies in (see
// linkStaysInside), or, lying elsewhere, out of the folder the archive is unpacked into.
Status checkEntryTypesAndLinks(const QByteArray &mtree, const QString &bundleName);

// An mtree word with its \ooo escapes decoded.
QByteArray decodeMtreeWord(QByteArrayView word);

} // namespace archive
} // namespace vantix
