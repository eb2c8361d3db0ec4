/*
 * Shared helpers that adapters use to turn an upstream reply into per-symbol results. statusError
 * classifies the transport outcome and the HTTP status, attaching retryAfter for the kinds that
 * can wait. jsonObject, jsonArray and the strict field readers parse a 2xx body and throw
 * Malformed on anything unexpected. answerFor converts those throws, and SourceErrors an adapter
 * throws, into a SourceResult. askableSymbols, endpoint and accepting prepare a request, and the
 * two withoutKey overloads strip the key from the reply body and from the final results.
 */
#include "sources/UpstreamAnswers.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace vantix::server::sources {

using namespace Qt::StringLiterals;
using Kind = SourceError::Kind;

SourceError sourceError(Kind kind, QString detail, int httpStatus)
{
    SourceError error;
    error.kind = kind;
    error.httpStatus = httpStatus;
    error.detail = std::move(detail);
    return error;
}

QByteArray headerValue(const UpstreamReply &reply, QByteArrayView name)
{
    for (const auto &[key, value] : reply.headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

std::optional<std::chrono::seconds> retryAfter(const UpstreamReply &reply, const QDateTime &now)
{
    const QByteArray value = headerValue(reply, "retry-after").trimmed();
    if (value.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    // Delta-seconds are tried first: "120" gives 120 s, while "-5" reads as a number and is
    // refused below. Anything else is tried as an HTTP date, and a date already past counts as
    // zero, so the wait is over at once.
    qint64 seconds = value.toLongLong(&isNumber);
    if (!isNumber) {
        const QDateTime when = httpDate(value);
        if (!when.isValid())
            return std::nullopt;
        seconds = std::max<qint64>(0, now.secsTo(when));
    }
    if (seconds < 0)
        return std::nullopt;
    // Clamped to the longest wait: a Retry-After of 30 days yields kLongestRetryAfter, seven days.
    return std::chrono::seconds(std::min<qint64>(seconds, kLongestRetryAfter.count()));
}

std::optional<SourceError> statusError(const UpstreamReply &reply)
{
    // A transport failure already carries its own SourceError and is returned unchanged, whatever
    // the status.
    if (reply.error)
        return reply.error;
    const int status = reply.status;
    if (status >= 200 && status <= 299)
        return std::nullopt;
    auto error = [&](Kind kind, QString detail) {
        SourceError e = sourceError(kind, std::move(detail), status);
        // Only these four kinds carry a wait. For example, 503 with Retry-After: 60 gives
        // ServerError, httpStatus 503 and 60 s, while a 401 ignores the header.
        if (kind == Kind::RateLimited || kind == Kind::Banned || kind == Kind::Unavailable ||
            kind == Kind::ServerError)
            e.retryAfter = retryAfter(reply, QDateTime::currentDateTimeUtc());
        return e;
    };
    switch (status) {
    case 401:
        return error(Kind::Unauthorized, u"HTTP 401: the provider refused the key"_s);
    case 403:
        return error(Kind::Forbidden, u"HTTP 403: access forbidden"_s);
    case 418:
        return error(Kind::Banned, u"HTTP 418: this address is banned for a while"_s);
    case 429:
        return error(Kind::RateLimited, u"HTTP 429: too many requests"_s);
    case 451:
        return error(Kind::Unavailable, u"HTTP 451: not offered from this location"_s);
    default:
        break;
    }
    if (status >= 500 && status <= 599)
        return error(Kind::ServerError, u"HTTP %1: the provider failed"_s.arg(status));
    // Any other status, such as 404 or a 3xx, becomes a BadAnswer whose detail quotes the start of
    // the body.
    return error(Kind::BadAnswer, u"HTTP %1: unexpected status; body: %2"_s.arg(status).arg(excerpt(reply.body)));
}

static QJsonDocument jsonDocument(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // jsonObject and jsonArray share this parse, so both report a parse failure with Qt's error
    // text and an excerpt of the body.
    if (error.error != QJsonParseError::NoError)
        throw Malformed{u"not JSON (%1); body: %2"_s.arg(error.errorString(), excerpt(body))};
    return document;
}

QJsonObject jsonObject(const QByteArray &body)
{
    const QJsonDocument document = jsonDocument(body);
    if (!document.isObject())
        throw Malformed{u"expected a JSON object; body: %1"_s.arg(excerpt(body))};
    return document.object();
}

QJsonArray jsonArray(const QByteArray &body)
{
    const QJsonDocument document = jsonDocument(body);
    if (!document.isArray())
        throw Malformed{u"expected a JSON array; body: %1"_s.arg(excerpt(body))};
    return document.array();
}

static QJsonValue field(const QJsonObject &object, QLatin1StringView key, QJsonValue::Type type,
                        const char *typeName)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd())
        throw Malformed{u"missing \"%1\""_s.arg(key)};
    // JSON null counts as another type. Every JSON number has type Double in Qt, so numberField
    // accepts integers and fractions alike.
    if (found->type() != type)
        throw Malformed{u"\"%1\" is not a %2"_s.arg(key, QLatin1StringView(typeName))};
    return *found;
}

QJsonObject objectField(const QJsonObject &object, QLatin1StringView key)
{
    return field(object, key, QJsonValue::Object, "JSON object").toObject();
}

double numberField(const QJsonObject &object, QLatin1StringView key)
{
    return field(object, key, QJsonValue::Double, "JSON number").toDouble();
}

QString stringField(const QJsonObject &object, QLatin1StringView key)
{
    return field(object, key, QJsonValue::String, "JSON string").toString();
}

double decimalString(const QString &text, QLatin1StringView what)
{
    // Plain decimals only: no "nan", "inf", hex or thousands separators.
    static const QRegularExpression decimal(u"^-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$"_s);
    bool ok = false;
    // The pattern needs a digit on each side of a point and allows an exponent: "1e5" passes, but
    // ".5", "5." and "+1" do not. A text that fails the pattern leaves ok false, so it throws.
    const double value = decimal.match(text).hasMatch() ? QLocale::c().toDouble(text, &ok) : 0;
    if (!ok)
        throw Malformed{u"\"%1\" is not a decimal number: \"%2\""_s.arg(what, text.left(40))};
    return value;
}

double decimalStringField(const QJsonObject &object, QLatin1StringView key)
{
    return decimalString(stringField(object, key), key);
}

double checkedPrice(double value, QLatin1StringView what)
{
    if (!std::isfinite(value) || value <= 0)
        throw Malformed{u"\"%1\" is not a usable price: %2"_s.arg(what).arg(value)};
    return value;
}

std::optional<double> checkedReference(double value, QLatin1StringView what)
{
    // Only exactly zero means no reference; a negative value goes on to checkedPrice and throws
    // there.
    if (value == 0)
        return std::nullopt;
    return checkedPrice(value, what);
}

QDateTime epochSeconds(double seconds, QLatin1StringView what)
{
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 1e11)
        throw Malformed{u"\"%1\" is not a time: %2"_s.arg(what).arg(seconds)};
    // Rounded to whole milliseconds, so 1.5006 s gives 1501 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000)), Qt::UTC);
}

QDateTime dayAt(const QString &day, QTime time, const QTimeZone &zone, QLatin1StringView what)
{
    const QDate date = QDate::fromString(day, Qt::ISODate);
    // The length check accepts only the ten characters of yyyy-MM-dd. The local time is then
    // converted to UTC using the zone's offset on that day.
    if (!date.isValid() || day.size() != 10)
        throw Malformed{u"\"%1\" is not a day: \"%2\""_s.arg(what, day.left(40))};
    return QDateTime(date, time, zone).toUTC();
}

QTimeZone zoneOrOffset(const QByteArray &id, int secondsAheadOfUtc)
{
    QTimeZone zone(id);
    // Without zone data the fixed offset holds all year, with no daylight-saving change.
    return zone.isValid() ? zone : QTimeZone(secondsAheadOfUtc);
}

QDateTime referenceRatesPublishedAt(const QString &day, QLatin1StringView what)
{
    // Berlin time stands for Frankfurt's, and UTC+1 is the fallback offset.
    return dayAt(day, QTime(16, 0), zoneOrOffset("Europe/Berlin", 3600), what);
}

QDateTime httpDate(const QByteArray &text)
{
    // The C locale makes day and month names English regardless of the user's locale, and only
    // this one fixed format is read.
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                             u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s);
    // 'GMT' is matched as literal text, so the parsed time is marked UTC rather than left local.
    if (when.isValid())
        when.setTimeSpec(Qt::UTC);
    return when;
}

SourceResult answerFor(const std::function<LiveQuote()> &read)
{
    try {
        return read();
    } catch (const Malformed &malformed) {
        return sourceError(Kind::BadAnswer, malformed.detail);
    } catch (const SourceError &error) {
        return error;
    }
}

QHash<QString, SourceResult> forEverySymbol(const QStringList &symbols, const SourceError &error)
{
    QHash<QString, SourceResult> results;
    for (const QString &symbol : symbols)
        results.insert(symbol, error);
    return results;
}

QHash<QString, SourceResult> withoutKey(QHash<QString, SourceResult> results, const QString &key)
{
    // An empty key would match between every pair of characters, so the results are returned
    // untouched.
    if (key.isEmpty())
        return results;
    for (SourceResult &result : results)
        if (auto *error = std::get_if<SourceError>(&result))
            error->detail.replace(key, u"<key>"_s);
    return results;
}

UpstreamReply withoutKey(UpstreamReply reply, const QString &key)
{
    if (!key.isEmpty())
        reply.body.replace(key.toUtf8(), "<key>");
    return reply;
}

QList<std::pair<QByteArray, QByteArray>> accepting(const QByteArray &mediaType)
{
    return {{QByteArrayLiteral("Accept"), mediaType}};
}

QUrl endpoint(const QUrl &base, const QString &path, const QUrlQuery &query)
{
    QUrl url = base;
    QString prefix = base.path();
    // Trailing slashes of the base path are dropped so that the join has one slash: base path
    // "/api/" and "/quote" give "/api/quote". The base's query and fragment are replaced.
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    url.setPath(prefix + path, QUrl::TolerantMode);
    url.setQuery(query);
    url.setFragment({});
    return url;
}

QStringList askableSymbols(const QStringList &symbols, QHash<QString, SourceResult> &results)
{
    // Commas and blanks are outside the pattern, so a symbol can never split a comma-joined list.
    // "BTC/USD" and "X.Y" pass, while "A,B" and the empty string do not.
    static const QRegularExpression plain(u"^[A-Za-z0-9._:/^-]{1,40}$"_s);
    QStringList askable;
    for (const QString &symbol : symbols) {
        if (plain.match(symbol).hasMatch())
            askable.append(symbol);
        else
            results.insert(symbol, sourceError(Kind::UnknownSymbol, u"not a symbol any provider uses"_s));
    }
    return askable;
}

QString excerpt(const QByteArray &body)
{
    // Takes the first 120 bytes with whitespace collapsed, adding "..." when more followed.
    QString text = QString::fromUtf8(body.left(120)).simplified();
    if (body.size() > 120)
        text += u"..."_s;
    return text;
}

} // namespace vantix::server::sources
