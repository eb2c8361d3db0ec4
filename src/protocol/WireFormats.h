#pragma once

#include "model/AppPayload.h"
#include "model/Result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

// The JSON documents of the market-data service. The client decodes them and vantix-server
// encodes them, both through this one definition of key names and types.
namespace vantix::wire {

struct AccountPayload
{
    QString email;
    friend bool operator==(const AccountPayload &, const AccountPayload &) = default;
};

struct QuotePayload
{
    Instrument instrument;
    std::optional<double> price;
    std::optional<double> previousClose;
    QString fetchedAt;
    std::optional<QString> sourceName;
    std::optional<QString> sourceNote;
    // The price is the last one known and older than its source promises; sent only when true.
    std::optional<bool> isStale = std::nullopt;
    friend bool operator==(const QuotePayload &, const QuotePayload &) = default;
};

struct BootstrapResponse
{
    double nextClientRefreshSeconds = 0;
    QString installId;
    AccountPayload account;
    QStringList selectedInstrumentIds;
    QList<Instrument> instruments;
    QList<QuotePayload> quotes;
    friend bool operator==(const BootstrapResponse &, const BootstrapResponse &) = default;
};

struct AccountLinkResponse
{
    QUrl url;
};

struct RateLimitResponse
{
    double retryAfterSeconds = 0;
};

struct AccessDeniedResponse
{
    QString message;
};

Result<BootstrapResponse> decodeBootstrap(const QByteArray &body);
Result<AccountLinkResponse> decodeAccountLink(const QByteArray &body);
Result<RateLimitResponse> decodeRateLimit(const QByteArray &body);
Result<AccessDeniedResponse> decodeAccessDenied(const QByteArray &body);

// Quotes with a price become snapshots, the others unavailable ids; nothing else is filtered.
AppPayload toAppPayload(BootstrapResponse response);

QJsonObject encodeInstrument(const Instrument &instrument);
QByteArray encode(const BootstrapResponse &response);
QByteArray encode(const AccountLinkResponse &response);
QByteArray encode(const RateLimitResponse &response);
// Every error answer of the service: {"message": ...}; the access-denied body is one of them.
QByteArray encodeMessage(const QString &message);

} // namespace vantix::wire
