#pragma once

#include "RateLimiter.h"
#include "ServiceConfig.h"
#include "ServiceRoutes.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <set>

struct MHD_Daemon;
struct MHD_Connection;

namespace vantix::server {

// The HTTP front end: GNU libmicrohttpd parses requests, holds connections (with a limit in
// all and per client address, and a timeout that counts only time without progress) and
// speaks TLS; each request becomes a ServiceRequest for the routes of the thread serving it.
// Every serving thread has its own database connection and simulated market.
class HttpFrontEnd
{
public:
    // `live`: the process's live quotes, when its catalogue has live instruments.
    HttpFrontEnd(const ServiceConfig &config, RateLimiter &limiter, RecentRows &recent,
                 const LiveQuoteBook *live = nullptr);
    ~HttpFrontEnd();
    HttpFrontEnd(const HttpFrontEnd &) = delete;
    HttpFrontEnd &operator=(const HttpFrontEnd &) = delete;

    // Listens as configured (TLS if the configuration names a certificate); the port
    // listened on, or why not.
    Result<quint16> start();
    // Closes every connection and waits for the serving threads to end.
    void stop();
    // Closes connections that have taken longer than the client timeout to send a request
    // (however slowly its bytes trickle in). Called about once a second.
    void closeStalledRequests(qint64 now);

    // Header fields a request may have, and bytes of its head.
    static constexpr int kMaxHeaderFields = 64;
    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

    struct ConnectionState;

private:
    struct ThreadServices;
    ThreadServices &servicesOfThisThread();

    int answer(MHD_Connection *connection, const char *url, const char *method,
               const char *upload, size_t *uploadSize, void **context);
    int respond(MHD_Connection *connection, const ServiceResponse &response,
                const QByteArray &method, bool close);
    int respondWithFile(MHD_Connection *connection, const ServiceResponse &response,
                        const QByteArray &method);
    bool acceptFrom(const struct sockaddr *address);
    void connectionChanged(MHD_Connection *connection, void **socketContext, bool started);
    // The connection has sent a whole request (`heard`), or finished an answer and so starts
    // the time its next request may take.
    static void requestHeard(MHD_Connection *connection);
    void answerSent(MHD_Connection *connection);

    const ServiceConfig &m_config;
    RateLimiter &m_limiter;
    RecentRows &m_recent;
    const LiveQuoteBook *m_live;
    MHD_Daemon *m_daemon = nullptr;
    QByteArray m_certificate;
    QByteArray m_key;
    // Open connections per client (limit key), for the per-address cap, and every open
    // connection for the request deadline.
    QMutex m_clientsMutex;
    QHash<QByteArray, int> m_clients;
    std::set<ConnectionState *> m_connections;
    std::atomic<int> m_threadCount = 0;
};

} // namespace vantix::server
