/*
 * Each accessor looks up one key, throws Failure on a missing, null or mistyped value, and
 * otherwise returns the converted value. Readers for nested objects and array elements keep only a
 * pointer to their parent plus their key and index. The dotted path is therefore built by walking
 * up that chain only when a read fails. decode catches the Failure and, with parseObject and
 * decodingError, turns it into a Decoding Error.
 */
#include "protocol/JsonReader.h"

#include <QJsonDocument>

#include <cmath>

namespace vantix {

// The root's path is empty. A child asks its parent for the path of its own key and adds [index]
// when it is an array element. A child must not outlive its parent, since m_parent points at it.
QString JsonReader::path() const
{
    if (!m_parent)
        return {};
    QString path = m_parent->pathOf(m_key);
    if (m_index >= 0)
        path += u'[' + QString::number(m_index) + u']';
    return path;
}

// Example: inside element 3 of quotes, pathOf("fetchedAt") gives quotes[3].fetchedAt; on the root
// it gives just fetchedAt.
QString JsonReader::pathOf(QLatin1StringView key) const
{
    const QString base = path();
    return base.isEmpty() ? QString(key) : base + u'.' + key;
}

void JsonReader::fail(QLatin1StringView key, const QString &problem) const
{
    throw Failure{pathOf(key), problem};
}

QJsonValue JsonReader::required(QLatin1StringView key, QJsonValue::Type type,
                                const char *typeName) const
{
    const QJsonValue value = m_object.value(key);
    // A present null counts as missing, so it fails with "is missing" rather than a type message.
    if (value.isUndefined() || value.isNull())
        fail(key, QStringLiteral("is missing"));
    if (value.type() != type)
        fail(key, QStringLiteral("is not %1").arg(QLatin1StringView(typeName)));
    return value;
}

QString JsonReader::string(QLatin1StringView key) const
{
    return required(key, QJsonValue::String, "a string").toString();
}

std::optional<QString> JsonReader::optionalString(QLatin1StringView key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        fail(key, QStringLiteral("is not a string"));
    return value.toString();
}

double JsonReader::number(QLatin1StringView key) const
{
    return required(key, QJsonValue::Double, "a number").toDouble();
}

std::optional<double> JsonReader::optionalNumber(QLatin1StringView key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble())
        fail(key, QStringLiteral("is not a number"));
    return value.toDouble();
}

std::optional<bool> JsonReader::optionalBoolean(QLatin1StringView key) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        fail(key, QStringLiteral("is not true or false"));
    return value.toBool();
}

// 9.2e18 lies just below 2^63 (about 9.22e18), so the cast below cannot overflow. Examples: 42
// passes, 3.5 fails, and 1e19 fails.
qint64 JsonReader::integer(QLatin1StringView key) const
{
    const QJsonValue value = required(key, QJsonValue::Double, "a number");
    const double number = value.toDouble();
    // Integers beyond 2^53 arrive as doubles; only whole values inside qint64 are accepted.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2e18 ||
        number > 9.2e18)
        fail(key, QStringLiteral("is not a whole number"));
    // toInteger returns the exact stored integer when the JSON held one, and falls back to the
    // cast of the double otherwise.
    return value.toInteger(static_cast<qint64>(number));
}

bool JsonReader::boolean(QLatin1StringView key) const
{
    return required(key, QJsonValue::Bool, "true or false").toBool();
}

JsonReader JsonReader::object(QLatin1StringView key) const
{
    // The child views `key` without copying it, so those characters must stay alive as long as the
    // child.
    return JsonReader(required(key, QJsonValue::Object, "an object").toObject(), this, key);
}

QStringList JsonReader::stringArray(QLatin1StringView key) const
{
    const QJsonArray array = required(key, QJsonValue::Array, "an array").toArray();
    QStringList result;
    result.reserve(array.size());
    // A bad element is reported with its own index, for example tags[2] is not a string.
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isString())
            throw Failure{pathOf(key) + QStringLiteral("[%1]").arg(i),
                          QStringLiteral("is not a string")};
        result.append(element.toString());
    }
    return result;
}

qsizetype JsonReader::arraySize(QLatin1StringView key) const
{
    return required(key, QJsonValue::Array, "an array").toArray().size();
}

// Each element reader is a temporary that points at this reader; it is valid only during the
// callback and must not be kept.
void JsonReader::objectArray(QLatin1StringView key,
                             const std::function<void(const JsonReader &)> &element) const
{
    const QJsonArray array = required(key, QJsonValue::Array, "an array").toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue value = array.at(i);
        if (!value.isObject())
            throw Failure{pathOf(key) + u'[' + QString::number(i) + u']',
                          QStringLiteral("is not an object")};
        element(JsonReader(value.toObject(), this, key, i));
    }
}

Error decodingError(const QString &document, const QString &detail)
{
    return {Error::Kind::Decoding,
            QStringLiteral("The %1 could not be read: %2.").arg(document, detail)};
}

// `problem` is written only on failure. An empty or blank body gets its own message, and any other
// parse error gets Qt's text plus the byte offset. A valid document whose root is not an object,
// such as an array, is rejected as well.
std::optional<QJsonObject> parseObject(const QByteArray &body, QString *problem)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *problem = body.trimmed().isEmpty()
                       ? QStringLiteral("the answer was empty")
                       : QStringLiteral("%1 at byte %2")
                             .arg(parseError.errorString())
                             .arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        *problem = QStringLiteral("the answer is not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

} // namespace vantix
