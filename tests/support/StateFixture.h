#pragma once

// A real AppState wired to a loopback service, for the tray and settings window tests: its
// preferences live in a temporary folder and its answers come from a scriptable server.

#include "state/AppState.h"
#include "Await.h"
#include "platform/NotificationCenter.h"
#include "TestHttpServer.h"
#include "update/UpdateChecker.h"
#include "protocol/WireFormats.h"

#include <QTemporaryDir>

#include <memory>

namespace fixture {

inline const QByteArray bootstrapPath = "/api/v1/app/bootstrap";
inline const QByteArray updatePath = "/api/v1/app/update";
inline const QByteArray accountLinkPath = "/api/v1/app/account-link";

// An answer that never comes: the request stays in flight.
inline TestHttpServer::Response stalled()
{
    TestHttpServer::Response response;
    response.stall = true;
    return response;
}

// Desktop notifications are not what these tests look at.
class SilentNotifications : public vantix::NotificationCenter
{
public:
    void requestAuthorization() override {}
    void post(const QString &, const QString &, const QString &) override {}
};

inline vantix::Instrument instrument(const QString &id, const QString &symbol, const QString &name,
                                     const QString &icon,
                                     const QString &category = QStringLiteral("crypto"))
{
    vantix::Instrument result;
    result.id = id;
    result.symbol = symbol;
    result.name = name;
    result.icon = icon;
    result.unit = QStringLiteral("USD");
    result.category = category;
    result.provider = QStringLiteral("Simulated");
    return result;
}

// A catalogue of three: bitcoin, gold and the S&P 500 (its "&" must survive menus).
inline QList<vantix::Instrument> catalogue()
{
    return {instrument(QStringLiteral("btc"), QStringLiteral("BTC"), QStringLiteral("Bitcoin"),
                       QStringLiteral("\u20BF")),
            instrument(QStringLiteral("gold"), QStringLiteral("XAU"), QStringLiteral("Gold"),
                       QStringLiteral("\u25C6"), QStringLiteral("precious METALS")),
            instrument(QStringLiteral("spx"), QStringLiteral("SPX"), QStringLiteral("S&P 500"),
                       QStringLiteral("\u25B2"), QStringLiteral("us equities"))};
}

inline vantix::wire::QuotePayload quote(const vantix::Instrument &instrument,
                                        std::optional<double> price)
{
    return {instrument,   price,       std::nullopt, QStringLiteral("2026-12-12T10:00:00Z"),
            std::nullopt, std::nullopt};
}

inline vantix::wire::BootstrapResponse document(const QStringList &selected,
                                                const QHash<QString, double> &prices,
                                                double refreshSeconds = 300)
{
    vantix::wire::BootstrapResponse response;
    response.nextClientRefreshSeconds = refreshSeconds;
    response.installId = QStringLiteral("INSTALL-1");
    response.account.email = QStringLiteral("trader@example.com");
    response.selectedInstrumentIds = selected;
    response.instruments = catalogue();
    for (const auto &item : response.instruments) {
        if (selected.contains(item.id))
            response.quotes.append(quote(item, prices.contains(item.id)
                                                   ? std::optional<double>(prices.value(item.id))
                                                   : std::nullopt));
    }
    return response;
}

class StateFixture
{
public:
    StateFixture()
    {
        if (!m_server.listen())
            qFatal("cannot listen on loopback");
        qputenv("VANTIX_API_BASE_URL", m_server.url().toString().toUtf8());
        restart();
    }

    // A new state on the same preferences, as after a restart of the program.
    void restart()
    {
        m_state.reset();
        vantix::AppState::Environment environment;
        environment.preferencesPath = m_dir.filePath(QStringLiteral("preferences.json"));
        environment.notifications = std::make_shared<SilentNotifications>();
        environment.quit = [] {};
        environment.applicationsFolder = m_dir.filePath(QStringLiteral("Applications"));
        m_state = std::make_unique<vantix::AppState>(environment);
    }

    vantix::AppState &state() { return *m_state; }
    TestHttpServer &server() { return m_server; }

    void serve(const vantix::wire::BootstrapResponse &document)
    {
        m_server.route(bootstrapPath, {200, vantix::wire::encode(document)});
    }

    // Answers with the document for whatever selection the request carries, as the service
    // stores the selection it is sent.
    void serveEchoingSelection(const QHash<QString, double> &prices)
    {
        m_server.route(bootstrapPath, [prices](const TestHttpServer::Request &request) {
            const QString header =
                QString::fromUtf8(request.header("X-Vantix-Selected-Instruments"));
            const QStringList selected = header.split(u',', Qt::SkipEmptyParts);
            return TestHttpServer::Response{200, vantix::wire::encode(document(selected, prices))};
        });
    }

    void serveUpdate(const vantix::UpdateResponse &update)
    {
        m_server.route(updatePath, {200, vantix::encodeUpdateResponse(update)});
    }

    // One refresh against the server, to its end.
    void refresh() { awaitTask(m_state->refresh()); }

private:
    QTemporaryDir m_dir;
    TestHttpServer m_server;
    std::unique_ptr<vantix::AppState> m_state;
};

} // namespace fixture
