#pragma once

#include "ServiceRoutes.h"

#include <QAbstractHttpServer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <optional>

namespace vantix::server {

// Closes a connection that sends too much towards one request or completes none for too long
// (slow or stalled clients), so that neither memory nor sockets pile up.
class ConnectionGuard : public QObject
{
    Q_OBJECT
public:
    ConnectionGuard(QTcpSocket *socket, int timeoutMs, qint64 maxBytes);
    // Starts the count for the next request; returns the bytes received for this one.
    qint64 requestHandled();

private:
    void onReadyRead();
    void dropLater();

    QTcpSocket *m_socket;
    QTimer *m_timer;
    qint64 m_maxBytes;
    qint64 m_bytes = 0;
    bool m_dropping = false;
};

// A plain TCP listener that guards every connection and refuses more than the process can
// hold (the count is shared by every thread's listener).
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    GuardedTcpServer(const ServiceConfig &config, std::atomic<int> &open,
                     QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr handle) override;

private:
    const ServiceConfig &m_config;
    std::atomic<int> &m_open;
};

// The address a server process listens on. Every worker thread accepts connections from a
// copy of its socket.
class Listener
{
public:
    explicit Listener(const ServiceConfig &config);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Binds as configured and reads the TLS certificate if any; an error text otherwise.
    Result<quint16> listen();
    qintptr socketDescriptor() const;
    const std::optional<QSslConfiguration> &tls() const { return m_tls; }
    std::atomic<int> &openConnections() { return m_open; }

private:
    const ServiceConfig &m_config;
    // Listens but never accepts: only the copies in the worker threads do.
    QTcpServer m_server;
    std::optional<QSslConfiguration> m_tls;
    std::atomic<int> m_open = 0;
};

// Qt HTTP Server front end: turns each parsed request into a ServiceRequest and writes the
// ServiceResponse back.
class HttpFrontEnd : public QAbstractHttpServer
{
    Q_OBJECT
public:
    HttpFrontEnd(const ServiceConfig &config, ServiceRoutes &routes, QObject *parent = nullptr);

    // Accepts connections from a copy of the listener's socket in the calling thread.
    Status serve(Listener &listener);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void respond(const QHttpServerRequest &request, QTcpSocket *socket,
                 const ServiceResponse &response);

    const ServiceConfig &m_config;
    ServiceRoutes &m_routes;
};

} // namespace vantix::server
