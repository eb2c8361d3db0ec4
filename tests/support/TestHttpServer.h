#pragma once

// A scriptable HTTP/1.1 server on loopback for tests: each path answers with a scripted
// status, headers, body and delay (or stalls, or breaks off mid-body), and every request is
// recorded with its headers in the order they arrived. Port 0; TLS optional.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>

class TestHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", "application/json"}};
        int delayMs = 0;
        bool stall = false;     // never answer
        bool truncate = false;  // announce the whole body, send half, close
        bool rawNotHttp = false; // answer bytes that are not HTTP at all
    };

    struct Request
    {
        QByteArray method;
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const
        {
            for (const auto &h : headers)
                if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                    return h.second;
            return {};
        }
        bool hasHeader(const QByteArray &name) const
        {
            for (const auto &h : headers)
                if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                    return true;
            return false;
        }
    };

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // Plain HTTP on 127.0.0.1, any free port.
    bool listen();
    // HTTPS with the given certificate and key.
    bool listenTls(const QSslCertificate &certificate, const QSslKey &key);

    QUrl url() const;
    void route(const QByteArray &path, Response response)
    {
        m_handlers.remove(path);
        m_routes.insert(path, response);
    }
    // Computes the answer per request (for sequences of answers).
    void route(const QByteArray &path, std::function<Response(const Request &)> handler)
    {
        m_routes.remove(path);
        m_handlers.insert(path, std::move(handler));
    }
    const QList<Request> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived();

private:
    void accept(QTcpSocket *socket);
    void onReadable(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Response &response);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    QHash<QByteArray, Response> m_routes;
    QHash<QByteArray, std::function<Response(const Request &)>> m_handlers;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
