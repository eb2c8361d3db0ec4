/*
 * Serves scripted HTTP answers on loopback. listen or listenTls binds to an ephemeral port, accept
 * adopts each incoming socket, and onReadable buffers that socket's bytes until a blank line ends
 * the head. It then parses the request line and headers, records the request and emits
 * requestReceived. The path, without its query, picks the answer: a per-request handler wins over
 * a fixed route, and anything else gets a 404. answer writes the status line, headers and body,
 * then closes the connection.
 */
#include "TestHttpServer.h"

#include <QSslServer>
#include <QSslSocket>

TestHttpServer::TestHttpServer(QObject *parent) : QObject(parent) {}

TestHttpServer::~TestHttpServer() = default;

bool TestHttpServer::listen()
{
    m_server = new QTcpServer(this);
    // Several connections can be pending at once, so the loop drains all of them on each signal.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (auto *socket = m_server->nextPendingConnection())
            accept(socket);
    });
    return m_server->listen(QHostAddress::LocalHost, 0);
}

bool TestHttpServer::listenTls(const QSslCertificate &certificate, const QSslKey &key)
{
    auto *server = new QSslServer(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    m_server = server;
    m_tls = true;
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (auto *socket = m_server->nextPendingConnection())
            accept(socket);
    });
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl TestHttpServer::url() const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server->serverPort());
    return url;
}

void TestHttpServer::accept(QTcpSocket *socket)
{
    // Reparenting ties each socket's lifetime to this object, so sockets still open when it is
    // destroyed are deleted with it.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    // Bytes that arrived before readyRead was connected would otherwise wait for a later readyRead
    // that might never come.
    if (socket->bytesAvailable())
        onReadable(socket);
}

void TestHttpServer::onReadable(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Nothing is parsed until the head is complete. For example, a head split over two reads
    // leaves end at -1 after the first read, and those bytes stay in the buffer.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // The whole buffer is cleared, so any body bytes that followed the head are dropped and never
    // reach the handler.
    buffer.clear();
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // The request is recorded before routing, so stalled and 404 requests still appear in
    // requests().
    m_requests.append(request);
    Q_EMIT requestReceived();

    QByteArray path = request.target;
    if (const qsizetype q = path.indexOf('?'); q >= 0)
        path.truncate(q);
    Response response;
    if (auto handler = m_handlers.constFind(path); handler != m_handlers.cend())
        response = (*handler)(request);
    else if (auto it = m_routes.constFind(path); it != m_routes.cend())
        response = *it;
    else
        response = Response{404, R"({"message":"not found"})"};
    if (response.stall)
        return;
    if (response.delayMs > 0) {
        // The client may close during the delay; the QPointer is then null, because the
        // disconnected handler deleted the socket, and no answer is sent.
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(response.delayMs, this, [this, guarded, response] {
            if (guarded)
                answer(guarded, response);
        });
        return;
    }
    answer(socket, response);
}

void TestHttpServer::answer(QTcpSocket *socket, const Response &response)
{
    if (response.rawNotHttp) {
        socket->write(response.body);
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
    for (const auto &h : response.headers)
        head += h.first + ": " + h.second + "\r\n";
    // Content-Length always states the full size, even when truncate sends half. For example, a
    // 10-byte body sends 5 bytes under a length of 10, so the client sees the connection close
    // early.
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->write(response.truncate ? response.body.left(response.body.size() / 2) : response.body);
    socket->flush();
    socket->disconnectFromHost();
}
