#pragma once

#include "model/Result.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace vantix {

struct HttpResponse
{
    int status = 0;
    bool isHttp = false;
    QByteArray body;
};

// An ephemeral HTTP session: no cookie store, no cache, no stored credentials, redirects
// followed, TLS verification always on. Every request has an idle time-out (no bytes for that
// long) and a deadline for the whole exchange; either ends it as a transport error. The
// sessions of one thread share one access manager and its connections.
class NetworkSession
{
public:
    NetworkSession(std::chrono::milliseconds idleTimeout, std::chrono::milliseconds deadline);
    ~NetworkSession();

    // Sends `verb` with no body and returns the answer whatever its status; only failures to
    // get an answer at all are errors.
    QCoro::Task<Result<HttpResponse>> send(QNetworkRequest request, QByteArray verb = "GET",
                                           std::chrono::milliseconds requestTimeout =
                                               std::chrono::milliseconds::max());

    // GETs `url` straight into `filePath` (created 0600), whatever the status.
    QCoro::Task<Result<HttpResponse>> download(QUrl url, QString filePath);

private:
    // Waits until `reply` has finished, aborting it at the deadline; true if the deadline did.
    QCoro::Task<bool> finish(QNetworkReply *reply);
    static Result<HttpResponse> outcome(QNetworkReply *reply, bool deadlinePassed, QByteArray body);

    std::shared_ptr<QNetworkAccessManager> m_manager;
    std::chrono::milliseconds m_idleTimeout;
    std::chrono::milliseconds m_deadline;
};

// The body of a 2xx HTTP answer; any other answer is an error naming the status.
Result<QByteArray> successfulBody(Result<HttpResponse> answer);

} // namespace vantix
