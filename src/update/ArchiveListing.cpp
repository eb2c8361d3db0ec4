/*
 * Checks bsdtar's listings of a release archive before anything is unpacked, and returns the first
 * problem as an Install error. checkEntryNames reads the plain name list. checkEntryTypesAndLinks
 * reads the mtree listing, and decodeMtreeWord turns its escaped words back into raw bytes. Both
 * skip empty lines.
 */
#include "update/ArchiveListing.h"

#include "bundle/BundleManifest.h"

namespace vantix::archive {

using namespace Qt::StringLiterals;

namespace {

Error listingError(const QString &detail)
{
    return Error{Error::Kind::Install, detail};
}

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

} // namespace

Status checkEntryNames(const QByteArray &listing)
{
    for (const QByteArray &line : listing.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString name = QString::fromUtf8(line);
        // Names are checked as raw bytes; the decoded QString is used only in the message.
        if (line.startsWith('/'))
            return listingError(u"The archive holds the absolute path %1."_s.arg(name));
        // Only a whole ".." step is refused: "a/../b" fails, while "a..b" passes.
        const auto steps = line.split('/');
        if (std::any_of(steps.begin(), steps.end(),
                        [](const QByteArray &step) { return step == ".."; }))
            return listingError(u"The archive holds the path %1, which climbs out."_s.arg(name));
    }
    return Done{};
}

QByteArray decodeMtreeWord(QByteArrayView word)
{
    QByteArray decoded;
    decoded.reserve(word.size());
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word[i] == '\\' && i + 3 < word.size() && isOctal(word[i + 1]) &&
            isOctal(word[i + 2]) && isOctal(word[i + 3])) {
            // Three octal digits make one byte: "\101" gives 64 + 0 + 1 = 65, that is "A".
            decoded.append(char(((word[i + 1] - '0') << 6) | ((word[i + 2] - '0') << 3) |
                                (word[i + 3] - '0')));
            i += 3;
        } else if (word[i] == '\\' && i + 1 < word.size()) {
            decoded.append(word[++i]);
        } else {
            decoded.append(word[i]);
        }
    }
    return decoded;
}

Status checkEntryTypesAndLinks(const QByteArray &mtree, const QString &bundleName)
{
    const QString bundlePrefix = bundleName + u'/';
    for (const QByteArray &line : mtree.split('\n')) {
        // Lines starting with "/" are mtree commands such as /set, not entries.
        if (line.isEmpty() || line.startsWith('#') || line.startsWith('/'))
            continue;
        const auto words = line.split(' ');
        QString name = QString::fromUtf8(decodeMtreeWord(words.front()));
        if (name.startsWith(u"./"_s))
            name.remove(0, 2);
        QByteArray type;
        std::optional<QString> target;
        // If a keyword repeats, the last value wins.
        for (const QByteArray &word : words.mid(1)) {
            if (word.startsWith("type="))
                type = word.mid(5);
            else if (word.startsWith("link="))
                target = QString::fromUtf8(decodeMtreeWord(word.mid(5)));
        }
        if (type == "file" || type == "dir")
            continue;
        if (type != "link" || !target)
            return listingError(u"The archive entry %1 is not a file, folder or link."_s.arg(name));
        // A link in the bundle must stay in the bundle; one elsewhere in the archive (which is
        // never used) at least in the folder it is unpacked into.
        const bool inBundle = name.startsWith(bundlePrefix);
        // A link named exactly as the bundle folder is refused, since it would replace the whole
        // bundle. Links inside the bundle are judged from their path below the bundle folder.
        if (name == bundleName ||
            !linkStaysInside(inBundle ? name.mid(bundlePrefix.size()) : name, *target))
            return listingError(u"The archive link %1 points outside the bundle."_s.arg(name));
    }
    return Done{};
}

} // namespace vantix::archive
