/*
 * Builds, writes, reads and checks the signed manifest that lists every entry of a bundle folder.
 * scanBundle walks the folder with POSIX calls through Walk, recording directories, regular files
 * (mode, size, optionally SHA-256) and relative links, then sorts by UTF-8 path and refuses links
 * that resolve outside. writeSignedManifest stores the JSON with a base64 signature. verifyBundle
 * reverses this: it reads both files, checks the signature against trusted keys, decodes and
 * mode-checks the entries, matches them against a hash-free scan, and hashes the files last.
 */
#include "bundle/BundleManifest.h"

#include "protocol/JsonReader.h"
#include "bundle/ReleaseSignature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// Large enough for any real bundle, small enough that a hostile one cannot exhaust memory.
constexpr qint64 maximumManifestSize = 16 * 1024 * 1024;
// The walk fails as soon as this many entries are already recorded.
constexpr qsizetype maximumEntries = 200000;

Error bundleError(const QString &detail)
{
    return Error{Error::Kind::Install, detail};
}

QString typeName(ManifestEntry::Type type)
{
    switch (type) {
    case ManifestEntry::Type::file:
        return u"file"_s;
    case ManifestEntry::Type::directory:
        return u"directory"_s;
    case ManifestEntry::Type::link:
        return u"link"_s;
    }
    return {};
}

// Octal with at least three digits after a leading 0: 0755 gives "0755", 05 gives "0005".
QString modeText(quint32 mode)
{
    return u"0%1"_s.arg(uint(mode), 3, 8, QChar(u'0'));
}

// UTF-8 byte order is code point order, which QString's UTF-16 comparison does not give for every
// pair. Scanned and listed entries are both sorted this way so the merge in verifyBundle lines
// them up.
bool lessInUtf8(const QString &a, const QString &b)
{
    return a.toUtf8() < b.toUtf8();
}

bool hasControlCharacter(const QString &name)
{
    return std::any_of(name.begin(), name.end(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// A relative path of plain names: no empty, "." or ".." step, no leading or trailing slash.
bool isPlainRelativePath(const QString &path)
{
    if (path.isEmpty() || hasControlCharacter(path))
        return false;
    // Splitting keeps empty pieces, so "a//b", "/a" and "a/" each yield an empty step and are
    // refused.
    const auto steps = QStringView(path).split(u'/');
    return std::none_of(steps.begin(), steps.end(), [](QStringView step) {
        return step.isEmpty() || step == u"."_s || step == u".."_s;
    });
}

// State of one depth-first scan: the root as local bytes, whether files are hashed, the entries in
// visiting order, and the first failure, after which the walk stops.
struct Walk
{
    QByteArray root;
    bool hashFiles = true;
    QList<ManifestEntry> entries;
    std::optional<Error> failure;

    void fail(const QString &detail)
    {
        if (!failure)
            failure = bundleError(detail);
    }

    void visit(const QByteArray &relative)
    {
        const QByteArray folder = relative.isEmpty() ? root : root + '/' + relative;
        DIR *dir = ::opendir(folder.constData());
        if (!dir) {
            fail(u"The folder %1 could not be read."_s.arg(QString::fromUtf8(folder)));
            return;
        }
        // All names are read and the stream closed before descending, so at most one directory
        // stream is open during the recursion.
        QList<QByteArray> names;
        while (const dirent *item = ::readdir(dir)) {
            const QByteArray name(item->d_name);
            if (name != "." && name != "..")
                names.append(name);
        }
        ::closedir(dir);
        // Byte order makes the visiting order independent of the order readdir returns.
        std::sort(names.begin(), names.end());
        for (const QByteArray &name : std::as_const(names)) {
            if (failure)
                return;
            const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
            // The manifest and its signature are skipped only at the top level; files with those
            // names in subfolders are scanned like any other.
            if (relative.isEmpty() &&
                (name == manifestFileName.latin1() || name == manifestSignatureFileName.latin1()))
                continue;
            visitEntry(path);
        }
    }

    void visitEntry(const QByteArray &path)
    {
        const QString text = QString::fromUtf8(path);
        // fromUtf8 replaces invalid bytes, so a name that is not valid UTF-8 fails this round trip
        // rather than being recorded under a path that names nothing on disk.
        if (text.toUtf8() != path || hasControlCharacter(text)) {
            fail(u"The name %1 is not clean UTF-8 text."_s.arg(text));
            return;
        }
        if (entries.size() >= maximumEntries) {
            fail(u"The bundle holds too many files."_s);
            return;
        }
        const QByteArray full = root + '/' + path;
        // lstat examines the entry itself, so a symlink is recorded as a link and not followed.
        struct stat info;
        if (::lstat(full.constData(), &info) != 0) {
            fail(u"%1 could not be examined."_s.arg(text));
            return;
        }
        ManifestEntry entry;
        entry.path = text;
        if (S_ISDIR(info.st_mode)) {
            entry.type = ManifestEntry::Type::directory;
            // Only the permission bits, setuid, setgid and sticky included, are kept; the
            // file-type bits are masked off.
            entry.mode = info.st_mode & 07777;
            entries.append(entry);
            visit(path);
        } else if (S_ISREG(info.st_mode)) {
            entry.type = ManifestEntry::Type::file;
            entry.mode = info.st_mode & 07777;
            entry.size = info.st_size;
            // A hash-free scan leaves sha256 unset; verifyBundle relies on this to compare shapes
            // before any file is read.
            if (hashFiles) {
                auto digest = fileSha256Hex(QFile::decodeName(full));
                if (!digest) {
                    fail(digest.error().message);
                    return;
                }
                entry.sha256 = digest.value();
            }
            entries.append(entry);
        } else if (S_ISLNK(info.st_mode)) {
            // readlink adds no terminator, and a result that fills the whole PATH_MAX buffer may
            // be cut short, so that length is refused like an error.
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t length =
                ::readlink(full.constData(), target.data(), size_t(target.size()));
            if (length < 0 || length >= target.size()) {
                fail(u"The link %1 could not be read."_s.arg(text));
                return;
            }
            target.truncate(length);
            entry.type = ManifestEntry::Type::link;
            entry.target = QString::fromUtf8(target);
            // The target must survive the UTF-8 round trip and pass linkStaysInside by text alone;
            // resolvesInside later checks where it really leads.
            if (entry.target.toUtf8() != target || !linkStaysInside(entry.path, entry.target)) {
                fail(u"The link %1 points outside the bundle."_s.arg(text));
                return;
            }
            entries.append(entry);
        } else {
            fail(u"%1 is neither a file, a folder nor a link."_s.arg(text));
        }
    }
};

// The link's destination as the kernel resolves it, inside the bundle as it lies now.
bool resolvesInside(const QString &bundlePath, const QString &linkPath)
{
    char resolvedRoot[PATH_MAX];
    char resolvedLink[PATH_MAX];
    const QByteArray root = QFile::encodeName(bundlePath);
    const QByteArray link = root + '/' + linkPath.toUtf8();
    if (!::realpath(root.constData(), resolvedRoot) || !::realpath(link.constData(), resolvedLink))
        return false; // a dangling or looping link is refused too
    // The trailing slash keeps a sibling such as "/x/bundle2" from passing for "/x/bundle", and it
    // refuses a link to the root itself.
    const QByteArray inside = QByteArray(resolvedRoot) + '/';
    return QByteArray(resolvedLink).startsWith(inside);
}

} // namespace

// Judges a target by text: its leading ".." steps may climb at most as many folders as the link
// lies below the root, and plain names must follow. For a link at "a/b/l" the depth is 2, so
// "../../x" passes, while "../../../x", ".." and "../a/./x" fail.
bool linkStaysInside(const QString &linkPath, const QString &target)
{
    if (target.isEmpty() || target.startsWith(u'/') || hasControlCharacter(target))
        return false;
    const auto linkSteps = QStringView(linkPath).split(u'/');
    const qsizetype folderDepth = linkSteps.size() - 1;
    const auto steps = QStringView(target).split(u'/');
    qsizetype climbs = 0;
    while (climbs < steps.size() && steps[climbs] == u".."_s)
        ++climbs;
    // A target of nothing but ".." steps names a folder on the link's own chain; it is refused
    // like one that climbs too far.
    if (climbs > folderDepth || climbs == steps.size())
        return false;
    return std::none_of(steps.begin() + climbs, steps.end(), [](QStringView step) {
        return step.isEmpty() || step == u"."_s || step == u".."_s;
    });
}

bool isAcceptableMode(ManifestEntry::Type type, quint32 mode)
{
    // Any bit outside 0755 (group or other write, setuid, setgid, sticky) refuses the mode;
    // directories need owner rwx, other entries owner read. So 0755 and 0644 pass, while 0664
    // fails, and so does 0600 on a directory.
    if (mode & ~quint32(0755))
        return false;
    const quint32 required = type == ManifestEntry::Type::directory ? 0700 : 0400;
    return (mode & required) == required;
}

Result<QString> fileSha256Hex(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return Error{Error::Kind::File,
                     u"%1 could not be read: %2"_s.arg(filePath, file.errorString())};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // 64 KiB blocks let large files be hashed without loading them whole.
    QByteArray block(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(block.data(), block.size());
        if (count < 0)
            return Error{Error::Kind::File,
                         u"%1 could not be read: %2"_s.arg(filePath, file.errorString())};
        if (count == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), count));
    }
    // toHex gives 64 lower-case digits, the form decodeManifest demands.
    return QString::fromLatin1(hash.result().toHex());
}

QByteArray encodeManifest(const BundleManifest &manifest)
{
    QJsonArray entries;
    for (const ManifestEntry &entry : manifest.entries) {
        QJsonObject object{{u"path"_s, entry.path}, {u"type"_s, typeName(entry.type)}};
        switch (entry.type) {
        case ManifestEntry::Type::file:
            object.insert(u"mode"_s, modeText(entry.mode));
            object.insert(u"size"_s, entry.size);
            object.insert(u"sha256"_s, entry.sha256);
            break;
        case ManifestEntry::Type::directory:
            object.insert(u"mode"_s, modeText(entry.mode));
            break;
        case ManifestEntry::Type::link:
            object.insert(u"target"_s, entry.target);
            break;
        }
        entries.append(object);
    }
    const QJsonObject document{{u"format"_s, BundleManifest::currentFormat},
                               {u"identifier"_s, manifest.identifier},
                               {u"platform"_s, manifest.platform},
                               {u"version"_s, manifest.version},
                               {u"build"_s, manifest.build},
                               {u"files"_s, entries}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

Result<BundleManifest> decodeManifest(const QByteArray &json)
{
    return JsonReader::decode<BundleManifest>(json, u"bundle manifest"_s, [](const JsonReader &r) {
        // A manifest with another format number is failed on its "format" field.
        if (r.integer("format"_L1) != BundleManifest::currentFormat)
            r.fail("format"_L1, u"is not a known manifest format"_s);
        BundleManifest manifest;
        manifest.identifier = r.string("identifier"_L1);
        manifest.platform = r.string("platform"_L1);
        manifest.version = r.string("version"_L1);
        manifest.build = r.integer("build"_L1);
        r.objectArray("files"_L1, [&](const JsonReader &e) {
            ManifestEntry entry;
            entry.path = e.string("path"_L1);
            if (!isPlainRelativePath(entry.path))
                e.fail("path"_L1, u"is not a plain relative path"_s);
            const QString type = e.string("type"_L1);
            auto readMode = [&] {
                const QString text = e.string("mode"_L1);
                bool ok = false;
                const uint mode = text.toUInt(&ok, 8);
                // The text must look exactly as modeText writes modes up to 0777: four characters,
                // a leading 0, octal digits. "0644" passes; "644", "00644" and "0648" fail.
                if (!ok || text.size() != 4 || !text.startsWith(u'0'))
                    e.fail("mode"_L1, u"is not an octal mode"_s);
                return quint32(mode);
            };
            if (type == u"file"_s) {
                entry.type = ManifestEntry::Type::file;
                entry.mode = readMode();
                entry.size = e.integer("size"_L1);
                entry.sha256 = e.string("sha256"_L1);
                // Only 64 lower-case hex digits pass, so the later comparison with fileSha256Hex
                // output is an exact string match.
                if (entry.sha256.size() != 64 ||
                    !std::all_of(entry.sha256.begin(), entry.sha256.end(), [](QChar c) {
                        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
                    }))
                    e.fail("sha256"_L1, u"is not a lower-case SHA-256 digest"_s);
            } else if (type == u"directory"_s) {
                entry.type = ManifestEntry::Type::directory;
                entry.mode = readMode();
            } else if (type == u"link"_s) {
                entry.type = ManifestEntry::Type::link;
                entry.target = e.string("target"_L1);
                // No bundle can match such a link, so the manifest is refused at once.
                if (!linkStaysInside(entry.path, entry.target))
                    e.fail("target"_L1, u"leaves the bundle"_s);
            } else {
                e.fail("type"_L1, u"is not file, directory or link"_s);
            }
            manifest.entries.append(entry);
        });
        return manifest;
    });
}

Result<QList<ManifestEntry>> scanBundle(const QString &bundlePath, bool hashFiles)
{
    Walk walk;
    // cleanPath drops a trailing slash and "." steps, so root + '/' + path joins cleanly.
    walk.root = QFile::encodeName(QDir::cleanPath(bundlePath));
    walk.hashFiles = hashFiles;
    walk.visit({});
    if (walk.failure)
        return *walk.failure;
    std::sort(
        walk.entries.begin(), walk.entries.end(),
        [](const ManifestEntry &a, const ManifestEntry &b) { return lessInUtf8(a.path, b.path); });
    // The walk checked each link by text; here the kernel's resolution, through any chain of
    // links, must also end inside the bundle.
    for (const ManifestEntry &entry : std::as_const(walk.entries)) {
        if (entry.type == ManifestEntry::Type::link && !resolvesInside(bundlePath, entry.path))
            return bundleError(
                u"The link %1 does not resolve inside the bundle."_s.arg(entry.path));
    }
    return std::move(walk.entries);
}

Status writeSignedManifest(const QString &bundlePath, const BundleManifest &manifest,
                           const QByteArray &secretKey)
{
    const QByteArray json = encodeManifest(manifest);
    // The signature covers exactly the JSON bytes written; its base64 form gets a newline, which
    // verifyBundle trims before decoding.
    const QByteArray signature = release::sign(json, secretKey).toBase64() + '\n';
    for (const auto &[name, bytes] :
         {std::pair{manifestFileName, json}, std::pair{manifestSignatureFileName, signature}}) {
        // QSaveFile replaces the target only on commit, so a failed write leaves any earlier file
        // in place.
        QSaveFile file(bundlePath + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return Error{Error::Kind::File,
                         u"%1 could not be written: %2"_s.arg(file.fileName(), file.errorString())};
        QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    return Done{};
}

Result<BundleManifest> verifyBundle(const QString &bundlePath, const QList<QByteArray> &trustedKeys)
{
    // lstat with S_ISREG refuses a link or folder in the file's place, and the size cap is checked
    // before any byte is read.
    auto readRegularFile = [&](QLatin1StringView name, qint64 limit) -> Result<QByteArray> {
        const QString path = bundlePath + u'/' + name;
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            return bundleError(u"The bundle has no %1."_s.arg(name));
        if (info.st_size > limit)
            return bundleError(u"The bundle's %1 is too large."_s.arg(name));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return bundleError(u"The bundle's %1 could not be read."_s.arg(name));
        return file.readAll();
    };

    auto json = readRegularFile(manifestFileName, maximumManifestSize);
    if (!json)
        return json.error();
    auto signatureText = readRegularFile(manifestSignatureFileName, 1024);
    if (!signatureText)
        return signatureText.error();
    const auto signature = release::decodeBase64(signatureText.value().trimmed());
    // The raw bytes are verified before parsing, so unsigned JSON is not decoded at all.
    if (!signature || !release::verify(json.value(), *signature, trustedKeys))
        return bundleError(u"The bundle manifest is not signed by a trusted key."_s);

    auto manifest = decodeManifest(json.value());
    if (!manifest)
        return manifest.error();
    for (const ManifestEntry &entry : std::as_const(manifest.value().entries)) {
        if (entry.type != ManifestEntry::Type::link && !isAcceptableMode(entry.type, entry.mode))
            return bundleError(
                u"%1 has the unsafe mode %2."_s.arg(entry.path, modeText(entry.mode)));
    }

    // Compare the cheap facts of every entry first; hash only a tree that matches in shape.
    auto scanned = scanBundle(bundlePath, false);
    if (!scanned)
        return scanned.error();
    QList<ManifestEntry> expected = manifest.value().entries;
    std::sort(expected.begin(), expected.end(), [](const ManifestEntry &a, const ManifestEntry &b) {
        return lessInUtf8(a.path, b.path);
    });
    const QList<ManifestEntry> &found = scanned.value();
    // A merge of two path-sorted lists: at each step the smaller path is either missing from disk
    // or unlisted. Expected a, b against found a, c: a matches, then b before c reports b missing.
    qsizetype i = 0, j = 0;
    while (i < expected.size() || j < found.size()) {
        if (j == found.size() ||
            (i < expected.size() && lessInUtf8(expected[i].path, found[j].path)))
            return bundleError(u"%1 is missing from the bundle."_s.arg(expected[i].path));
        if (i == expected.size() || lessInUtf8(found[j].path, expected[i].path))
            return bundleError(u"%1 is not listed in the bundle manifest."_s.arg(found[j].path));
        const ManifestEntry &want = expected[i];
        const ManifestEntry &have = found[j];
        // Type, mode and target are compared for every entry, size only for files; hashes wait
        // until the whole shape matches.
        if (want.type != have.type || want.mode != have.mode || want.target != have.target ||
            (want.type == ManifestEntry::Type::file && want.size != have.size))
            return bundleError(u"%1 differs from the bundle manifest."_s.arg(want.path));
        ++i, ++j;
    }
    // Only now is each listed file read and hashed; the first mismatch in sorted order is
    // reported.
    for (const ManifestEntry &entry : std::as_const(expected)) {
        if (entry.type != ManifestEntry::Type::file)
            continue;
        auto digest = fileSha256Hex(bundlePath + u'/' + entry.path);
        if (!digest)
            return digest.error();
        if (digest.value() != entry.sha256)
            return bundleError(u"%1 differs from the bundle manifest."_s.arg(entry.path));
    }
    return manifest;
}

} // namespace vantix
