#pragma once

// A scripted market-data service for the alert tests: each bootstrap request is answered by
// the next document of a script (the last one repeats), built through the service's own wire
// definitions.

#include "TestHttpServer.h"
#include "protocol/WireFormats.h"

#include <QStringList>

#include <algorithm>
#include <memory>

namespace alertfixtures {

inline const QByteArray kBootstrapPath = "/api/v1/app/bootstrap";

inline vantix::Instrument instrument(const QString &id)
{
    return {id,
            id.toUpper(),
            QStringLiteral("Name of ") + id,
            QStringLiteral("\u25C6"),
            QStringLiteral("USD"),
            QStringLiteral("crypto"),
            QStringLiteral("Description"),
            QStringLiteral("Simulated"),
            false};
}

// One refresh as the service answers it, written "a=99 b=10 c!=5 d=-": "id=price" is a
// selected instrument with that price, "id!=price" a quote of an instrument the service does
// not list as selected, "id=-" a selected instrument without a price. The catalogue is
// `catalogue`, in that order.
inline vantix::wire::BootstrapResponse
document(const QString &step, const QStringList &catalogue = {
                                  QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
{
    vantix::wire::BootstrapResponse response;
    response.nextClientRefreshSeconds = 300;
    response.installId = QStringLiteral("INSTALL-1");
    response.account.email = QStringLiteral("user@example.com");
    for (const QString &id : catalogue)
        response.instruments.append(instrument(id));
    for (const QString &entry : step.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(u'=');
        QString id = entry.left(equals);
        const QString price = entry.mid(equals + 1);
        const bool selected = !id.endsWith(u'!');
        if (!selected)
            id.chop(1);
        if (selected)
            response.selectedInstrumentIds.append(id);
        std::optional<double> value;
        if (price != u"-")
            value = price.toDouble();
        response.quotes.append({instrument(id), value, std::nullopt,
                                QStringLiteral("2026-12-12T10:00:00Z"), std::nullopt,
                                std::nullopt});
    }
    return response;
}

// Answers bootstrap requests with `documents` in turn; the last one keeps answering.
inline void script(TestHttpServer &server, const QList<vantix::wire::BootstrapResponse> &documents)
{
    auto served = std::make_shared<qsizetype>(0);
    server.route(kBootstrapPath, [documents, served](const TestHttpServer::Request &) {
        const qsizetype index = std::min(*served, documents.size() - 1);
        ++*served;
        TestHttpServer::Response response;
        response.body = vantix::wire::encode(documents.at(index));
        return response;
    });
}

inline void script(TestHttpServer &server, const QStringList &steps)
{
    QList<vantix::wire::BootstrapResponse> documents;
    for (const QString &step : steps)
        documents.append(document(step));
    script(server, documents);
}

} // namespace alertfixtures
