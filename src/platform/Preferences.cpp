/*
 * Holds preferences in memory as a QMap of QVariants, mirrored to a JSON file shaped
 * {"format":1,"values":{key:{"t":tag,"v":value}}}. The constructor loads the file through
 * readRegularFile and decodeValue, and sets aside any file that fails to decode in full. Each set
 * rewrites the whole map through encodeValue and writeFileAtomically. While a Batch is open, set
 * only marks m_dirty, and the outermost Batch's destructor does the write. The typed accessors
 * read only the map and convert between a few types by fixed rules.
 */
#include "platform/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPreferences, "vantix.preferences", QtWarningMsg)

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// Each stored value is tagged with its type so that a date stays a date and data stays data.
QJsonObject encodeValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return {{u"t"_s, u"string"_s}, {u"v"_s, value.toString()}};
    case QMetaType::QStringList:
        // A string list is written as an array of tagged strings, the same shape a QVariantList of
        // strings gets, so after a reload it comes back as a QVariantList; stringArray accepts
        // both forms.
        return {{u"t"_s, u"array"_s}, {u"v"_s, [&] {
                     QJsonArray array;
                     for (const auto &s : value.toStringList())
                         array.append(QJsonObject{{u"t"_s, u"string"_s}, {u"v"_s, s}});
                     return array;
                 }()}};
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const auto &element : value.toList())
            array.append(encodeValue(element));
        return {{u"t"_s, u"array"_s}, {u"v"_s, array}};
    }
    case QMetaType::QByteArray:
        // JSON has no byte type, so data is stored as base64 text.
        return {{u"t"_s, u"data"_s}, {u"v"_s, QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        return {{u"t"_s, u"date"_s},
                {u"v"_s, value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::Bool:
        return {{u"t"_s, u"bool"_s}, {u"v"_s, value.toBool()}};
    default:
        return {{u"t"_s, u"number"_s}, {u"v"_s, value.toDouble()}};
    }
}

// The tag and the JSON type of "v" must agree; for example, {"t":"number","v":"3"} gives nullopt.
// One bad element inside an array rejects the whole value, and load then treats the file as
// unreadable.
std::optional<QVariant> decodeValue(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QString type = object.value(u"t"_s).toString();
    const QJsonValue v = object.value(u"v"_s);
    if (type == u"string"_s && v.isString())
        return QVariant(v.toString());
    if (type == u"number"_s && v.isDouble())
        return QVariant(v.toDouble());
    if (type == u"bool"_s && v.isBool())
        return QVariant(v.toBool());
    if (type == u"data"_s && v.isString()) {
        // Invalid base64 characters make the decode fail instead of being skipped.
        auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        return QVariant(*decoded);
    }
    if (type == u"date"_s && v.isString()) {
        const QDateTime date = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        if (!date.isValid())
            return std::nullopt;
        return QVariant(date);
    }
    if (type == u"array"_s && v.isArray()) {
        QVariantList list;
        for (const auto &element : v.toArray()) {
            auto decoded = decodeValue(element);
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    return std::nullopt;
}

// Reads errno when called, so it must run right after the failing system call, before anything
// else can change errno.
Error fileError(const QString &what, const QString &path)
{
    return {Error::Kind::File,
            QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)))};
}

} // namespace

Status writeFileAtomically(const QString &path, const QByteArray &bytes, int mode)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return fileError(u"Could not create the folder of"_s, path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // mkstemp replaces the six X's in place and creates the file exclusively. That is why
    // temporary is not const, and why it sits in the target's folder so the rename stays within
    // one file system.
    QByteArray temporary = target + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return fileError(u"Could not write"_s, path);
    // fchmod sets exactly `mode`, whatever the umask did at creation.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    // write may store fewer bytes than asked, so the loop resumes at `written`, retries on EINTR,
    // and stops on an error or a zero-byte write. Example: 10000 bytes written as 8192 then 1808
    // ends with written == 10000.
    for (qsizetype written = 0; ok && written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += n > 0 ? n : 0;
    }
    // The data reaches the disk before the name points at it, so a crash never leaves the target
    // holding a partial file.
    ok = ok && ::fsync(fd) == 0;
    // close runs even after an earlier failure, so the descriptor is always released.
    ok = (::close(fd) == 0) && ok;
    // On any failure the temporary file is removed and the target keeps its old content.
    if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
        Error error = fileError(u"Could not write"_s, path);
        ::unlink(temporary.constData());
        return error;
    }
    // The rename itself is made durable by syncing the folder that holds the entry.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    // A failure to open or sync the folder is not reported; the replacement has already happened.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return Done{};
}

// Loading happens here, so setAsidePath is final once construction returns.
Preferences::Preferences(QString filePath) : m_filePath(std::move(filePath))
{
    load();
}

QString Preferences::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/VANTIX/preferences.json"_s;
}

namespace {

// Far more than any real preferences file; a longer one is not read at all.
constexpr qint64 kMaxPreferencesBytes = 4 * 1024 * 1024;

// missing leaves the store empty with no set-aside; unreadable leads to the set-aside in load.
enum class FileRead { missing, unreadable, read };

// Reads `path` only when it is a regular file of at most kMaxPreferencesBytes. The open never
// blocks (a FIFO put in its place has no writer), and a device such as /dev/zero is refused
// before anything is read from it. A symlink is followed for reading.
FileRead readRegularFile(const QString &path, QByteArray &bytes)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling terminal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileRead::missing : FileRead::unreadable;
    struct stat status {};
    // fstat checks the descriptor that is then read, not the path, so the checks and the read
    // concern the same file.
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxPreferencesBytes;
    if (ok) {
        // A file that grows while it is read is still bounded by the limit.
        bytes.resize(qsizetype(status.st_size) + 1);
        qsizetype filled = 0;
        // The loop ends at end of file (n == 0), on a read error, or when the buffer is full.
        while (ok && filled < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n >= 0;
            if (n <= 0)
                break;
            filled += n;
        }
        ok = ok && filled <= kMaxPreferencesBytes && filled <= status.st_size;
        bytes.truncate(filled);
    }
    ::close(fd);
    return ok ? FileRead::read : FileRead::unreadable;
}

} // namespace

void Preferences::load()
{
    QByteArray bytes;
    const FileRead read = readRegularFile(m_filePath, bytes);
    // A missing file simply means an empty store, with no warning.
    if (read == FileRead::missing)
        return;
    bool readable = read == FileRead::read;
    QJsonObject values;
    if (readable) {
        QJsonParseError error{};
        // A parse error, a root that is not an object, or "values" that is not an object all count
        // as unreadable; a non-object document yields an empty object, so stored is then
        // undefined.
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        const QJsonValue stored = document.object().value(u"values"_s);
        readable = error.error == QJsonParseError::NoError && document.isObject() && stored.isObject();
        values = stored.toObject();
    }
    // One undecodable value makes the whole file unreadable. Values inserted before it are
    // discarded by the clear below.
    for (auto it = values.begin(); readable && it != values.end(); ++it) {
        auto value = decodeValue(it.value());
        readable = value.has_value();
        if (readable)
            m_values.insert(it.key(), *value);
    }
    if (readable)
        return;
    // Keep the damaged file for the user instead of overwriting it at the next write. A symlink
    // is moved itself, never what it points to.
    m_values.clear();
    QString aside = m_filePath + u".corrupt"_s;
    // Tries ".corrupt", then ".corrupt.1", ".corrupt.2" and so on, until a name neither exists nor
    // is a symlink. exists() follows links, so the isSymLink test is what catches a dangling one.
    for (int n = 1; QFileInfo(aside).exists() || QFileInfo(aside).isSymLink(); ++n)
        aside = m_filePath + u".corrupt."_s + QString::number(n);
    // If the rename fails, m_setAsidePath stays empty; the store still starts empty, and the next
    // write replaces the file.
    if (::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(aside).constData()) == 0)
        m_setAsidePath = aside;
    qCWarning(lcPreferences) << "unreadable preferences set aside as" << aside;
}

// Always writes the whole map. m_dirty is cleared even when the write fails, so a Batch does not
// retry it; the failure is kept in lastWrite.
void Preferences::writeFile()
{
    m_dirty = false;
    QJsonObject values;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        values.insert(it.key(), encodeValue(it.value()));
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{u"format"_s, 1}, {u"values"_s, values}}).toJson(QJsonDocument::Indented);
    m_lastWrite = writeFileAtomically(m_filePath, bytes);
    if (!m_lastWrite)
        qCWarning(lcPreferences) << m_lastWrite.error().message;
}

// Outside a Batch this writes at once, even when the value is unchanged; inside one it only marks
// the store dirty.
void Preferences::set(const QString &key, const QVariant &value)
{
    if (value.isValid())
        m_values.insert(key, value);
    else
        m_values.remove(key);
    m_dirty = true;
    if (m_batchDepth == 0)
        writeFile();
}

QVariant Preferences::object(const QString &key) const
{
    return m_values.value(key);
}

// A QStringList is the in-memory form after set, and a QVariantList of strings is the form after
// load. A list holding any non-string gives nullopt.
std::optional<QStringList> Preferences::stringArray(const QString &key) const
{
    const QVariant value = m_values.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList result;
    for (const auto &element : value.toList()) {
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        result.append(element.toString());
    }
    return result;
}

// A number is formatted as its shortest round-trip text: 0.1 gives "0.1", 3.0 gives "3".
std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant value = m_values.value(key);
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return std::nullopt;
}

// Examples: true gives 1, " 2.5 " gives 2.5 after trimming, "abc" gives 0, and a date or a list
// gives 0.
double Preferences::doubleValue(const QString &key) const
{
    const QVariant value = m_values.value(key);
    switch (value.typeId()) {
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::QString: {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        return ok ? number : 0;
    }
    default:
        return 0;
    }
}

std::optional<QByteArray> Preferences::data(const QString &key) const
{
    const QVariant value = m_values.value(key);
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return std::nullopt;
}

// Only a stored QDateTime counts; a date text stored as a string gives nullopt.
std::optional<QDateTime> Preferences::date(const QString &key) const
{
    const QVariant value = m_values.value(key);
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    return std::nullopt;
}

} // namespace vantix
