#pragma once

// The reading rules every adapter shares: which HTTP answers are errors of which kind, how
// Retry-After is read, and strict reading of the values inside a provider's body. Malformed
// answers are reported by throwing Malformed, which answerFor() turns into a BadAnswer.

#include "sources/QuoteSource.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimeZone>
#include <QUrlQuery>

#include <functional>

namespace vantix::server::sources {

struct Malformed
{
    QString detail;
};

SourceError sourceError(SourceError::Kind kind, QString detail, int httpStatus = 0);

// The value of a header (names compared without case); empty when absent.
QByteArray headerValue(const UpstreamReply &reply, QByteArrayView name);

// The longest wait a Retry-After is read as: longer than Binance's longest ban, short enough
// that no provider parks a source for years and that the wait fits in milliseconds.
inline constexpr std::chrono::seconds kLongestRetryAfter = std::chrono::days(7);

// Retry-After as delta-seconds or an HTTP date, counted from `now` and at most
// kLongestRetryAfter; nullopt when absent or unreadable.
std::optional<std::chrono::seconds> retryAfter(const UpstreamReply &reply, const QDateTime &now);

// The error an answer stands for by its transport and status alone: no answer, 401, 403, 418,
// 429, 451, 5xx, and any other status that is not 2xx. nullopt for a 2xx answer.
std::optional<SourceError> statusError(const UpstreamReply &reply);

// The body as a JSON object or array; HTML, text or truncated JSON throw Malformed.
QJsonObject jsonObject(const QByteArray &body);
QJsonArray jsonArray(const QByteArray &body);

// Strict field reads; each throws Malformed naming the field when it is absent or of another
// JSON type.
QJsonObject objectField(const QJsonObject &object, QLatin1StringView key);
double numberField(const QJsonObject &object, QLatin1StringView key);
QString stringField(const QJsonObject &object, QLatin1StringView key);
// A decimal number the provider documents as a JSON string ("6268.48").
double decimalStringField(const QJsonObject &object, QLatin1StringView key);
double decimalString(const QString &text, QLatin1StringView what);

// A price must be finite and above zero.
double checkedPrice(double value, QLatin1StringView what);
// A reference may be zero (nothing to compare with, so none); otherwise it is a price.
std::optional<double> checkedReference(double value, QLatin1StringView what);

// Seconds since the epoch as a UTC time; zero or negative throws.
QDateTime epochSeconds(double seconds, QLatin1StringView what);
// A calendar day (yyyy-MM-dd) at a local time of day in `zone`.
QDateTime dayAt(const QString &day, QTime time, const QTimeZone &zone, QLatin1StringView what);

// The named time zone, or a fixed offset where the system has no zone data.
QTimeZone zoneOrOffset(const QByteArray &id, int secondsAheadOfUtc);

// When the euro reference rates of `day` (yyyy-MM-dd) are published: around 16:00 in
// Frankfurt. The ECB's own files and Frankfurter, which serves them, both date rates so.
QDateTime referenceRatesPublishedAt(const QString &day, QLatin1StringView what);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") in UTC; invalid when it is not one.
QDateTime httpDate(const QByteArray &text);

// Runs `read`; Malformed becomes BadAnswer, and a SourceError thrown (a provider's own way of
// saying "unknown symbol" or "too many requests") is the result as it is.
SourceResult answerFor(const std::function<LiveQuote()> &read);

// The same error for every symbol of a batch.
QHash<QString, SourceResult> forEverySymbol(const QStringList &symbols, const SourceError &error);

// Removes `key` from every error detail, so that a provider echoing it can't leak it.
QHash<QString, SourceResult> withoutKey(QHash<QString, SourceResult> results, const QString &key);
// Removes `key` from an answer's body before anything is read from it: details quote a body or
// its messages cut to a length, which could keep the start of an echoed key.
UpstreamReply withoutKey(UpstreamReply reply, const QString &key);

// The request headers asking for `mediaType`.
QList<std::pair<QByteArray, QByteArray>> accepting(const QByteArray &mediaType);

// `path` below the base address (which may itself have a path, e.g. a mirror's prefix).
QUrl endpoint(const QUrl &base, const QString &path, const QUrlQuery &query = {});

// Symbols that can travel in a path segment or a comma-separated list unchanged; the others
// are answered UnknownSymbol in `results` without asking the provider.
QStringList askableSymbols(const QStringList &symbols, QHash<QString, SourceResult> &results);

// A short, printable excerpt of a body for error details.
QString excerpt(const QByteArray &body);

} // namespace vantix::server::sources
