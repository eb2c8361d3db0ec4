#pragma once

// Market-data providers on loopback answering in the shapes their documentation gives, for
// tests of the server program: what they answer can be changed while the server polls them.

#include "TestHttpServer.h"

#include <QStringList>
#include <QUrlQuery>

namespace vantix::testing {

using namespace Qt::StringLiterals;

// Coinbase Exchange's ticker and 24 h stats for one product.
struct FakeCoinbase
{
    TestHttpServer server;
    QByteArray price = "65432.10";
    int status = 200;

    bool listen()
    {
        server.route("/products/BTC-USD/ticker", [this](const TestHttpServer::Request &) {
            TestHttpServer::Response r;
            r.status = status;
            r.body = status == 200 ? R"({"trade_id":1,"price":")" + price +
                                         R"(","size":"0.01","time":"2026-12-12T10:00:00.250Z","bid":"1","ask":"2","volume":"9"})"
                                   : QByteArray(R"({"message":"unavailable"})");
            return r;
        });
        server.route("/products/BTC-USD/stats", [this](const TestHttpServer::Request &) {
            TestHttpServer::Response r;
            r.status = status;
            r.body = R"({"open":"64000.00","high":"66000","low":"63000","last":")" + price +
                     R"(","volume":"9"})";
            return r;
        });
        return server.listen();
    }
};

// Finnhub's quote, answered only for the right token.
struct FakeFinnhub
{
    TestHttpServer server;
    QString expectedToken;
    QStringList tokensSeen;

    bool listen()
    {
        server.route("/api/v1/quote", [this](const TestHttpServer::Request &request) {
            const QUrlQuery query(QUrl(QString::fromLatin1(request.target)));
            tokensSeen.append(query.queryItemValue(u"token"_s));
            TestHttpServer::Response r;
            if (query.queryItemValue(u"token"_s) != expectedToken) {
                r.status = 401;
                r.body = R"({"error":"Invalid API key"})";
            } else {
                r.body = R"({"c":190.25,"d":1,"dp":0.5,"h":191,"l":189,"o":189.5,"pc":189.25,"t":1765533600})";
            }
            return r;
        });
        return server.listen();
    }
};

} // namespace vantix::testing
