#pragma once

#include "model/Result.h"

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <optional>

namespace vantix {

// Strict reading of one JSON object: required keys must be present with the exact JSON type,
// optional keys may be absent or null, unknown keys are ignored. The first violation stops the
// whole read and names its path (for example quotes[3].fetchedAt).
class JsonReader
{
public:
    struct Failure
    {
        QString path;
        QString problem;
    };

    explicit JsonReader(QJsonObject object) : m_object(std::move(object)) {}

    QString string(QLatin1StringView key) const;
    std::optional<QString> optionalString(QLatin1StringView key) const;
    double number(QLatin1StringView key) const;
    std::optional<double> optionalNumber(QLatin1StringView key) const;
    qint64 integer(QLatin1StringView key) const;
    bool boolean(QLatin1StringView key) const;
    std::optional<bool> optionalBoolean(QLatin1StringView key) const;
    JsonReader object(QLatin1StringView key) const;
    QStringList stringArray(QLatin1StringView key) const;
    // Calls `element` with a reader for each element of the array under `key`, which must be
    // an array of objects.
    void objectArray(QLatin1StringView key, const std::function<void(const JsonReader &)> &element) const;
    qsizetype arraySize(QLatin1StringView key) const;

    [[noreturn]] void fail(QLatin1StringView key, const QString &problem) const;

    // Parses `body` as a JSON object and runs `read` on it; a parse error or any Failure
    // becomes a decoding Error naming the document.
    template <typename T>
    static Result<T> decode(const QByteArray &body, const QString &document,
                            const std::function<T(const JsonReader &)> &read);

private:
    // A nested reader: its path (for error texts) is only spelled out when a read fails.
    JsonReader(QJsonObject object, const JsonReader *parent, QLatin1StringView key, qsizetype index = -1)
        : m_object(std::move(object)), m_parent(parent), m_key(key), m_index(index)
    {
    }
    QJsonValue required(QLatin1StringView key, QJsonValue::Type type, const char *typeName) const;
    QString path() const;
    QString pathOf(QLatin1StringView key) const;

    QJsonObject m_object;
    const JsonReader *m_parent = nullptr;
    QLatin1StringView m_key;
    qsizetype m_index = -1;
};

Error decodingError(const QString &document, const QString &detail);
std::optional<QJsonObject> parseObject(const QByteArray &body, QString *problem);

template <typename T>
Result<T> JsonReader::decode(const QByteArray &body, const QString &document,
                             const std::function<T(const JsonReader &)> &read)
{
    QString problem;
    auto object = parseObject(body, &problem);
    if (!object)
        return decodingError(document, problem);
    try {
        return read(JsonReader(std::move(*object)));
    } catch (const Failure &failure) {
        return decodingError(document, failure.path + u' ' + failure.problem);
    }
}

} // namespace vantix
