#include "HttpFrontEnd.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace vantix::server {

using namespace Qt::StringLiterals;

namespace {
// Far above what the application sends, even with every instrument selected.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
} // namespace

ConnectionGuard::ConnectionGuard(QTcpSocket *socket, int timeoutMs, qint64 maxBytes)
    : QObject(socket), m_socket(socket), m_timer(new QTimer(this)), m_maxBytes(maxBytes)
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(timeoutMs);
    connect(m_timer, &QTimer::timeout, this, &ConnectionGuard::dropLater);
    // Connected before the HTTP server's own handler, so the count sees every chunk first.
    connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::onReadyRead);
    m_timer->start();
}

qint64 ConnectionGuard::requestHandled()
{
    const qint64 received = m_bytes;
    m_bytes = 0;
    m_timer->start();
    return received;
}

void ConnectionGuard::onReadyRead()
{
    m_bytes += m_socket->bytesAvailable();
    if (m_bytes > m_maxBytes)
        dropLater();
}

void ConnectionGuard::dropLater()
{
    if (m_dropping)
        return;
    m_dropping = true;
    // Never inside the socket's own signal: the HTTP server's handler runs after this one.
    QMetaObject::invokeMethod(m_socket, &QTcpSocket::abort, Qt::QueuedConnection);
}

GuardedTcpServer::GuardedTcpServer(const ServiceConfig &config, std::atomic<int> &open,
                                   QObject *parent)
    : QTcpServer(parent), m_config(config), m_open(open)
{
}

void GuardedTcpServer::incomingConnection(qintptr handle)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    if (m_open.fetch_add(1) >= m_config.maxConnections) {
        --m_open;
        socket->abort();
        socket->deleteLater();
        return;
    }
    connect(socket, &QObject::destroyed, this, [open = &m_open] { --*open; });
    new ConnectionGuard(socket, m_config.clientTimeoutSeconds * 1000, m_config.maxRequestBytes);
    addPendingConnection(socket);
}

Listener::Listener(const ServiceConfig &config) : m_config(config) {}

Listener::~Listener() = default;

qintptr Listener::socketDescriptor() const
{
    return m_server.socketDescriptor();
}

Result<quint16> Listener::listen()
{
    if (m_config.tls()) {
        QFile certFile(m_config.tlsCertPath), keyFile(m_config.tlsKeyPath);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return Error{Error::Kind::File, u"Cannot read the TLS certificate or key."_s};
        const auto chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
        const QByteArray keyData = keyFile.readAll();
        QSslKey key(keyData, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyData, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || key.isNull())
            return Error{Error::Kind::File,
                         u"The TLS certificate or key is not a PEM certificate and RSA or EC key."_s};
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setLocalCertificateChain(chain);
        ssl.setPrivateKey(key);
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_tls = ssl;
    }
    if (!m_server.listen(m_config.address, m_config.port))
        return Error{Error::Kind::Usage, u"Cannot listen on %1 port %2: %3"_s
                                             .arg(m_config.address.toString())
                                             .arg(m_config.port)
                                             .arg(m_server.errorString())};
    m_server.pauseAccepting();
    return m_server.serverPort();
}

HttpFrontEnd::HttpFrontEnd(const ServiceConfig &config, ServiceRoutes &routes, QObject *parent)
    : QAbstractHttpServer(parent), m_config(config), m_routes(routes)
{
}

Status HttpFrontEnd::serve(Listener &listener)
{
    QTcpServer *server = nullptr;
    if (const auto &tls = listener.tls()) {
        auto *sslServer = new QSslServer(this);
        sslServer->setSslConfiguration(*tls);
        sslServer->setHandshakeTimeout(m_config.clientTimeoutSeconds * 1000);
        connect(sslServer, &QSslServer::startedEncryptionHandshake, this,
                [this](QSslSocket *socket) {
                    new ConnectionGuard(socket, m_config.clientTimeoutSeconds * 1000,
                                        m_config.maxRequestBytes);
                });
        server = sslServer;
    } else {
        server = new GuardedTcpServer(m_config, listener.openConnections(), this);
    }
    server->setMaxPendingConnections(1024);
    // The threads take turns at one socket: whichever accepts a connection serves it.
    const int copy = ::fcntl(int(listener.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || !server->setSocketDescriptor(copy)) {
        if (copy >= 0)
            ::close(copy);
        delete server;
        return Error{Error::Kind::Usage, u"Cannot serve the listening socket in a worker thread."_s};
    }
    bind(server);
    return Done{};
}

bool HttpFrontEnd::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // What arrived for this request beyond its body was its head: request line and headers.
    qsizetype headerBytes = 0;
    if (auto *guard = socket->findChild<ConnectionGuard *>(QString(), Qt::FindDirectChildrenOnly))
        headerBytes = guard->requestHandled() - request.body().size();

    ServiceRequest service;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: service.method = "GET"; break;
    case QHttpServerRequest::Method::Post: service.method = "POST"; break;
    case QHttpServerRequest::Method::Head: service.method = "HEAD"; break;
    case QHttpServerRequest::Method::Put: service.method = "PUT"; break;
    case QHttpServerRequest::Method::Delete: service.method = "DELETE"; break;
    default: service.method = "OTHER"; break;
    }
    const QUrl url = request.url();
    service.path = url.path();
    service.query = request.query();
    qsizetype listedBytes = 0;
    const auto headers = request.headers();
    service.headers.reserve(headers.size());
    for (const auto &[name, value] : headers) {
        listedBytes += name.size() + value.size() + 4;
        service.headers.append({name.toLower(), value});
    }
    service.secure = m_config.tls();
    if (std::max(headerBytes, listedBytes) > kMaxHeaderBytes) {
        respond(request, socket, jsonError(431, u"The request headers are too large."_s));
        return true;
    }
    respond(request, socket, m_routes.handle(service));
    return true;
}

void HttpFrontEnd::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    respond(request, socket, jsonError(404, u"There is nothing at this address."_s));
}

void HttpFrontEnd::respond(const QHttpServerRequest &request, QTcpSocket *socket,
                           const ServiceResponse &response)
{
    const ServiceResponse *answer = &response;
    ServiceResponse missing;
    QByteArray body = response.body;
    if (!response.filePath.isEmpty()) {
        QFile file(response.filePath);
        if (file.open(QIODevice::ReadOnly)) {
            body = file.readAll();
        } else {
            missing = jsonError(404, u"This release file is missing on the server."_s);
            answer = &missing;
            body = missing.body;
        }
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(answer->status));
    responder.writeHeader("Content-Type", answer->contentType);
    for (const auto &[name, value] : answer->headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    // An answer to HEAD has no body, whatever its status.
    responder.writeBody(request.method() == QHttpServerRequest::Method::Head ? QByteArray() : body);
}

} // namespace vantix::server
