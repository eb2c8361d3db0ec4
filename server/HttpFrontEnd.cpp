#include "HttpFrontEnd.h"

#include "ByteRange.h"
#include "ClientAddress.h"
#include "MarketSimulator.h"
#include "Storage.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <memory>

#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantix::server {

using namespace Qt::StringLiterals;

namespace {

// TLS 1.2 and 1.3 only; in TLS 1.2 only ephemeral (EC)DH key exchange with AEAD ciphers: no
// static RSA key exchange, no CBC, no SHA-1 MACs.
constexpr char kTlsPriorities[] =
    "SECURE:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:"
    "-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:%SERVER_PRECEDENCE";

// Room for the request head beyond kMaxHeaderBytes, so that a head slightly too large still
// gets the service's own JSON refusal.
constexpr size_t kConnectionMemory = 128 * 1024;
constexpr unsigned kListenBacklog = 1024;

// A request whose body is still arriving: what it asked, and how much body came so far.
struct Exchange
{
    ServiceRequest request;
    qint64 bodyBytes = 0;
};

// What the head of a request holds, read once before it is answered.
struct HeadScan
{
    QList<std::pair<QByteArray, QByteArray>> headers;
    qsizetype bytes = 0;
    int fields = 0;
    int contentLengths = 0;
    int hosts = 0;
    bool transferEncoding = false;
    bool chunked = false;
    bool malformedName = false;
};

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

MHD_Result scanHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize,
                      const char *value, size_t valueSize)
{
    auto *scan = static_cast<HeadScan *>(cls);
    const QByteArray name = QByteArray(key, qsizetype(keySize)).toLower();
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar))
        scan->malformedName = true;
    if (name == "content-length")
        ++scan->contentLengths;
    if (name == "host")
        ++scan->hosts;
    if (name == "transfer-encoding") {
        // Only "chunked" frames a request body; a second Transfer-Encoding is refused below.
        scan->chunked = !scan->transferEncoding &&
                        QByteArrayView(value, qsizetype(valueSize)).trimmed().compare(
                            "chunked", Qt::CaseInsensitive) == 0;
        scan->transferEncoding = true;
    }
    scan->bytes += qsizetype(keySize + valueSize) + 4;
    if (++scan->fields <= HttpFrontEnd::kMaxHeaderFields)
        scan->headers.append({name, QByteArray(value, qsizetype(valueSize))});
    return MHD_YES;
}

MHD_Result appendArgument(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *query = static_cast<QByteArray *>(cls);
    if (!query->isEmpty())
        query->append('&');
    query->append(key);
    if (value) {
        query->append('=');
        query->append(value);
    }
    return MHD_YES;
}

// Paths and query arguments reach the routes as sent: QUrl and QUrlQuery decode them.
size_t keepEscaped(void *, MHD_Connection *, char *text)
{
    return strlen(text);
}

QHostAddress peerOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info && info->client_addr ? QHostAddress(info->client_addr) : QHostAddress();
}

QHostAddress localAddressOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (!info || ::getsockname(info->connect_fd, reinterpret_cast<sockaddr *>(&local), &size) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr *>(&local));
}

} // namespace

// What the front end keeps per connection: its client's limit key, and until when the request
// it is sending may take. The descriptor is a copy of the connection's, so that the deadline
// can end the connection without ever touching a descriptor reused by another one.
struct HttpFrontEnd::ConnectionState
{
    QByteArray clientKey;
    int socket = -1;
    // Milliseconds since the epoch; 0 while an answer is being worked out or sent.
    std::atomic<qint64> requestDeadline = 0;
};

// The routes of one serving thread and what they use: QtSql connections and the simulator
// belong to one thread each.
struct HttpFrontEnd::ThreadServices
{
    ThreadServices(const HttpFrontEnd &frontEnd, int index)
        : owner(&frontEnd),
          storage(frontEnd.m_config.database, u"vantix-worker-%1"_s.arg(index),
                  Storage::Commits::relaxed),
          market(frontEnd.m_config.catalogue, frontEnd.m_config.seed),
          routes(frontEnd.m_config, storage, market, frontEnd.m_limiter, frontEnd.m_recent,
                 frontEnd.m_live)
    {
        // A failure here is answered as any other: 503, and the next request tries again.
        (void)storage.open();
    }

    const HttpFrontEnd *owner;
    Storage storage;
    MarketSimulator market;
    ServiceRoutes routes;
};

HttpFrontEnd::ThreadServices &HttpFrontEnd::servicesOfThisThread()
{
    // Made on a thread's first request; ends with the thread, which closes its connection.
    static thread_local std::unique_ptr<ThreadServices> services;
    if (!services || services->owner != this)
        services = std::make_unique<ThreadServices>(*this, m_threadCount++);
    return *services;
}

HttpFrontEnd::HttpFrontEnd(const ServiceConfig &config, RateLimiter &limiter, RecentRows &recent,
                           const LiveQuoteBook *live)
    : m_config(config), m_limiter(limiter), m_recent(recent), m_live(live)
{
}

HttpFrontEnd::~HttpFrontEnd()
{
    stop();
}

void HttpFrontEnd::stop()
{
    // The serving threads end here; each closes its database connection as it goes.
    if (m_daemon)
        MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

Result<quint16> HttpFrontEnd::start()
{
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD;
    sockaddr_storage address{};
    if (m_config.address.protocol() == QAbstractSocket::IPv6Protocol) {
        flags |= MHD_USE_IPv6;
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(m_config.port);
        const Q_IPV6ADDR bytes = m_config.address.toIPv6Address();
        memcpy(&v6->sin6_addr, &bytes, sizeof bytes);
    } else {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(m_config.port);
        v4->sin_addr.s_addr = htonl(m_config.address.toIPv4Address());
    }

    auto callback = [](auto function) { return reinterpret_cast<intptr_t>(function); };
    QList<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(m_config.maxConnections), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(m_config.clientTimeoutSeconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(kConnectionMemory), nullptr},
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, intptr_t(kListenBacklog), nullptr},
        // Requests that bend HTTP/1.1 (no Host, spaces in names) are refused.
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_UNESCAPE_CALLBACK, callback(&keepEscaped), this},
        {MHD_OPTION_NOTIFY_COMPLETED,
         callback(+[](void *self, MHD_Connection *connection, void **context,
                      MHD_RequestTerminationCode) {
             delete static_cast<Exchange *>(*context);
             *context = nullptr;
             static_cast<HttpFrontEnd *>(self)->answerSent(connection);
         }),
         this},
        {MHD_OPTION_NOTIFY_CONNECTION,
         callback(+[](void *self, MHD_Connection *connection, void **socketContext,
                      MHD_ConnectionNotificationCode code) {
             static_cast<HttpFrontEnd *>(self)->connectionChanged(
                 connection, socketContext, code == MHD_CONNECTION_NOTIFY_STARTED);
         }),
         this},
    };
    if (m_config.threads > 1)
        options.append({MHD_OPTION_THREAD_POOL_SIZE, intptr_t(m_config.threads), nullptr});
    if (m_config.tls()) {
        QFile certFile(m_config.tlsCertPath), keyFile(m_config.tlsKeyPath);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return Error{Error::Kind::File, u"Cannot read the TLS certificate or key."_s};
        m_certificate = certFile.readAll();
        m_key = keyFile.readAll();
        if (!m_certificate.contains("-----BEGIN CERTIFICATE-----") ||
            !m_key.contains("PRIVATE KEY-----"))
            return Error{Error::Kind::File,
                         u"The TLS certificate or key is not a PEM certificate and key."_s};
        flags |= MHD_USE_TLS;
        options.append({MHD_OPTION_HTTPS_MEM_CERT, 0, m_certificate.data()});
        options.append({MHD_OPTION_HTTPS_MEM_KEY, 0, m_key.data()});
        options.append({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char *>(kTlsPriorities)});
    }
    options.append({MHD_OPTION_END, 0, nullptr});

    m_daemon = MHD_start_daemon(
        flags, 0,
        [](void *self, const sockaddr *from, socklen_t) {
            return static_cast<HttpFrontEnd *>(self)->acceptFrom(from) ? MHD_YES : MHD_NO;
        },
        this,
        [](void *self, MHD_Connection *connection, const char *url, const char *method,
           const char *, const char *upload, size_t *uploadSize, void **context) {
            return MHD_Result(static_cast<HttpFrontEnd *>(self)->answer(
                connection, url, method, upload, uploadSize, context));
        },
        this, MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!m_daemon)
        return Error{Error::Kind::Usage,
                     u"Cannot listen on %1 port %2 (in use, not an address of this machine, or "
                     "the TLS certificate and key do not match)."_s
                         .arg(m_config.address.toString())
                         .arg(m_config.port)};
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? quint16(info->port) : m_config.port;
}

// Runs before a connection is accepted into the service: one client address may hold only so
// many connections (trusted proxies carry many clients and are not held to it).
bool HttpFrontEnd::acceptFrom(const sockaddr *from)
{
    const QHostAddress peer(from);
    if (ClientAddress::isTrusted(peer, m_config.trustedProxies))
        return true;
    QMutexLocker lock(&m_clientsMutex);
    return m_clients.value(ClientAddress::limitKey(peer)) < m_config.maxConnectionsPerAddress;
}

void HttpFrontEnd::connectionChanged(MHD_Connection *connection, void **socketContext,
                                     bool started)
{
    QMutexLocker lock(&m_clientsMutex);
    if (started) {
        auto *state = new ConnectionState;
        const QHostAddress peer = peerOf(connection);
        if (!ClientAddress::isTrusted(peer, m_config.trustedProxies)) {
            state->clientKey = ClientAddress::limitKey(peer);
            ++m_clients[state->clientKey];
        }
        if (const MHD_ConnectionInfo *info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
            state->socket = ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0);
        state->requestDeadline =
            QDateTime::currentMSecsSinceEpoch() + m_config.clientTimeoutSeconds * 1000LL;
        m_connections.insert(state);
        *socketContext = state;
    } else if (auto *state = static_cast<ConnectionState *>(*socketContext)) {
        if (!state->clientKey.isEmpty()) {
            if (auto it = m_clients.find(state->clientKey); it != m_clients.end() && --*it <= 0)
                m_clients.erase(it);
        }
        m_connections.erase(state);
        if (state->socket >= 0)
            ::close(state->socket);
        delete state;
        *socketContext = nullptr;
    }
}

void HttpFrontEnd::requestHeard(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info && info->socket_context)
        static_cast<ConnectionState *>(info->socket_context)->requestDeadline = 0;
}

void HttpFrontEnd::answerSent(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info && info->socket_context)
        static_cast<ConnectionState *>(info->socket_context)->requestDeadline =
            QDateTime::currentMSecsSinceEpoch() + m_config.clientTimeoutSeconds * 1000LL;
}

void HttpFrontEnd::closeStalledRequests(qint64 now)
{
    QMutexLocker lock(&m_clientsMutex);
    for (ConnectionState *state : m_connections) {
        const qint64 deadline = state->requestDeadline;
        if (deadline != 0 && now > deadline && state->socket >= 0) {
            // The serving thread sees the connection end and closes it in its own time.
            ::shutdown(state->socket, SHUT_RDWR);
            state->requestDeadline = 0;
        }
    }
}

int HttpFrontEnd::answer(MHD_Connection *connection, const char *url, const char *method,
                         const char *, size_t *uploadSize, void **context)
{
    const QByteArray verb(method);
    if (auto *exchange = static_cast<Exchange *>(*context)) {
        if (*uploadSize > 0) {
            // The service reads no request body: it is only counted, and a connection that
            // sends too much of one is dropped.
            exchange->bodyBytes += qint64(*uploadSize);
            *uploadSize = 0;
            return exchange->bodyBytes <= m_config.maxRequestBytes ? MHD_YES : MHD_NO;
        }
        return respond(connection, servicesOfThisThread().routes.handle(exchange->request), verb,
                       false);
    }

    // The head, before anything of a body: refuse what could be read two ways.
    HeadScan scan;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &scanHeader, &scan);
    if (scan.malformedName)
        return respond(connection, jsonError(400, u"A header name is malformed."_s), verb, true);
    if (scan.fields > kMaxHeaderFields || scan.bytes > kMaxHeaderBytes)
        return respond(connection, jsonError(431, u"The request headers are too large."_s), verb,
                       true);
    if (scan.hosts > 1 || (scan.transferEncoding && !scan.chunked))
        return respond(connection, jsonError(400, u"The request is malformed."_s), verb, true);
    if (scan.contentLengths > 1 || (scan.contentLengths > 0 && scan.transferEncoding))
        return respond(connection,
                       jsonError(400, u"The request states its length more than once."_s), verb,
                       true);
    if (scan.contentLengths == 1) {
        bool ok = false;
        const QByteArray text = [&] {
            for (const auto &[name, value] : scan.headers)
                if (name == "content-length")
                    return value.trimmed();
            return QByteArray();
        }();
        const qint64 bodyLength = text.toLongLong(&ok);
        if (!ok || text.startsWith('+') || text.startsWith('-'))
            return respond(connection, jsonError(400, u"The Content-Length is not a number."_s),
                           verb, true);
        if (bodyLength > m_config.maxRequestBytes)
            return respond(connection, jsonError(413, u"The request is too large."_s), verb, true);
    }

    ServiceRequest request;
    request.method = verb;
    QByteArray query;
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &appendArgument, &query);
    request.path = QUrl::fromEncoded(QByteArray(url), QUrl::TolerantMode).path();
    request.query = QUrlQuery(QString::fromLatin1(query));
    request.headers = std::move(scan.headers);
    request.secure = m_config.tls();
    request.client = ClientAddress::resolve(peerOf(connection), request.header("x-forwarded-for"),
                                            m_config.trustedProxies);
    if (m_config.address == QHostAddress::AnyIPv4 || m_config.address == QHostAddress::AnyIPv6 ||
        m_config.address == QHostAddress::Any)
        request.localAddress = localAddressOf(connection);

    // Answered once the whole request is in: an answer queued earlier ends the connection.
    *context = new Exchange{std::move(request), 0};
    return MHD_YES;
}

int HttpFrontEnd::respond(MHD_Connection *connection, const ServiceResponse &response,
                          const QByteArray &method, bool close)
{
    requestHeard(connection);
    if (!response.filePath.isEmpty())
        return respondWithFile(connection, response, method);
    MHD_Response *reply = MHD_create_response_from_buffer(
        size_t(response.body.size()), const_cast<char *>(response.body.constData()),
        MHD_RESPMEM_MUST_COPY);
    if (!reply)
        return MHD_NO;
    MHD_add_response_header(reply, "Content-Type", response.contentType.constData());
    for (const auto &[name, value] : response.headers)
        MHD_add_response_header(reply, name.constData(), value.constData());
    // After a request that could be read two ways nothing more on this connection is trusted.
    if (close)
        MHD_add_response_header(reply, "Connection", "close");
    const MHD_Result queued = MHD_queue_response(connection, unsigned(response.status), reply);
    MHD_destroy_response(reply);
    return queued;
}

// Streams the file from disk: memory stays the same whatever its size and however slowly the
// client reads. A single byte range is served, so that an interrupted download can resume.
int HttpFrontEnd::respondWithFile(MHD_Connection *connection, const ServiceResponse &response,
                                  const QByteArray &method)
{
    const int fd = ::open(QFile::encodeName(response.filePath).constData(), O_RDONLY | O_CLOEXEC);
    struct stat info{};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return respond(connection, jsonError(404, u"This release file is missing on the server."_s),
                       method, false);
    }
    const qint64 size = info.st_size;
    const char *rangeHeader =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Range");
    const ByteRange range = rangeHeader ? parseRange(rangeHeader, size) : ByteRange{};
    if (range.kind == ByteRange::Kind::unsatisfiable) {
        ::close(fd);
        ServiceResponse refusal =
            jsonError(416, u"The requested range is not within the file."_s);
        refusal.headers.append({"Content-Range", "bytes */" + QByteArray::number(size)});
        return respond(connection, refusal, method, false);
    }
    const qint64 first = range.kind == ByteRange::Kind::part ? range.first : 0;
    const qint64 length = range.kind == ByteRange::Kind::part ? range.last - range.first + 1 : size;
    MHD_Response *reply = MHD_create_response_from_fd_at_offset64(uint64_t(length), fd,
                                                                  uint64_t(first));
    if (!reply) {
        ::close(fd);
        return MHD_NO;
    }
    MHD_add_response_header(reply, "Content-Type", response.contentType.constData());
    MHD_add_response_header(reply, "Accept-Ranges", "bytes");
    for (const auto &[name, value] : response.headers)
        MHD_add_response_header(reply, name.constData(), value.constData());
    unsigned status = unsigned(response.status);
    if (range.kind == ByteRange::Kind::part) {
        status = 206;
        const QByteArray contentRange = "bytes " + QByteArray::number(range.first) + '-' +
                                        QByteArray::number(range.last) + '/' +
                                        QByteArray::number(size);
        MHD_add_response_header(reply, "Content-Range", contentRange.constData());
    }
    const MHD_Result queued = MHD_queue_response(connection, status, reply);
    MHD_destroy_response(reply);
    return queued;
}

} // namespace vantix::server
