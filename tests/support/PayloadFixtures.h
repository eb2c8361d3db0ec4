#pragma once

// Bootstrap documents for tests, built through the same wire definitions the service uses.

#include "protocol/WireFormats.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace fixtures {

inline vantix::Instrument instrument(const QString &id, const QString &symbol = {},
                                     const QString &name = {})
{
    return {id,
            symbol.isEmpty() ? id.toUpper() : symbol,
            name.isEmpty() ? QStringLiteral("Name of ") + id : name,
            QStringLiteral("\u25C6"),
            QStringLiteral("USD"),
            QStringLiteral("crypto"),
            QStringLiteral("Description"),
            QStringLiteral("Simulated"),
            false};
}

inline vantix::wire::QuotePayload quote(const QString &id, std::optional<double> price,
                                        std::optional<double> previousClose = std::nullopt)
{
    return {instrument(id), price, previousClose, QStringLiteral("2026-12-12T10:00:00Z"),
            std::nullopt, std::nullopt};
}

// A document with catalogue `ids`, selection `selected` and the given quotes.
inline vantix::wire::BootstrapResponse document(const QStringList &ids, const QStringList &selected,
                                                const QList<vantix::wire::QuotePayload> &quotes,
                                                double refreshSeconds = 300)
{
    vantix::wire::BootstrapResponse response;
    response.nextClientRefreshSeconds = refreshSeconds;
    response.installId = QStringLiteral("INSTALL-1");
    response.account.email = QStringLiteral("user@example.com");
    response.selectedInstrumentIds = selected;
    for (const auto &id : ids)
        response.instruments.append(instrument(id));
    response.quotes = quotes;
    return response;
}

inline QByteArray body(const vantix::wire::BootstrapResponse &response)
{
    return vantix::wire::encode(response);
}

// `mutate` edits the JSON object of an encoded document (to break it in one place).
template <typename F>
QByteArray edited(const vantix::wire::BootstrapResponse &response, F mutate)
{
    QJsonObject object = QJsonDocument::fromJson(vantix::wire::encode(response)).object();
    mutate(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace fixtures
