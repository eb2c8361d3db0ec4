#pragma once

#include "ServiceRoutes.h"

#include <QAbstractHttpServer>
#include <QTcpServer>
#include <QTimer>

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

// A plain TCP listener that guards every connection and refuses more than it can hold.
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    GuardedTcpServer(const ServiceConfig &config, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr handle) override;

private:
    const ServiceConfig &m_config;
    int m_open = 0;
};

// Qt HTTP Server front end: turns each parsed request into a ServiceRequest and writes the
// ServiceResponse back.
class HttpFrontEnd : public QAbstractHttpServer
{
    Q_OBJECT
public:
    HttpFrontEnd(const ServiceConfig &config, ServiceRoutes &routes, QObject *parent = nullptr);

    // Listens as configured; the bound port, or an error text.
    Result<quint16> start();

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
