/*
 * Runs HTTP exchanges through one access manager per thread. That manager keeps no cookies and no
 * cache, and follows redirects except those from https to http. send and download each pass their
 * request through prepare, start it, and await finish, which aborts the reply when the
 * whole-exchange deadline fires. outcome then turns the finished reply into an HttpResponse or a
 * transport Error. The calling coroutine owns each reply through a unique_ptr, since the manager
 * is told not to delete replies. successfulBody builds on this by narrowing an answer down to a
 * 2xx body.
 */
#include "platform/NetworkSession.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace vantix {

namespace {

using namespace Qt::StringLiterals;

// Accepts no cookie and offers none.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    // An empty list means no stored cookie is ever attached to a request.
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    // Returning false reports that none of the offered cookies was stored; every Set-Cookie is
    // dropped.
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// A deadline abort wins over whatever error code the abort itself left on the reply, so a
// timed-out exchange always reads as a time-out.
Error transportError(QNetworkReply *reply, bool timedOut)
{
    if (timedOut)
        return {Error::Kind::Transport, u"The request timed out."_s};
    // Connection-level failures share one message wrapping Qt's text, and TLS handshake failures
    // get their own; any other code passes Qt's error string through unchanged.
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return {Error::Kind::Transport,
                u"Could not connect to the server (%1)."_s.arg(reply->errorString())};
    case QNetworkReply::SslHandshakeFailedError:
        return {Error::Kind::Transport,
                u"A secure connection to the server could not be made (%1)."_s.arg(
                    reply->errorString())};
    default:
        return {Error::Kind::Transport, reply->errorString()};
    }
}

// The sessions of a thread share one access manager: every setting of theirs is per request,
// and each manager costs a thread of its own and its connections.
std::shared_ptr<QNetworkAccessManager> sharedManager()
{
    // A thread's manager lives only while some session of that thread holds it; once the last one
    // is gone, the next session builds a fresh manager. A manager is never handed to another
    // thread.
    thread_local std::weak_ptr<QNetworkAccessManager> shared;
    if (auto manager = shared.lock())
        return manager;
    auto manager = std::make_shared<QNetworkAccessManager>();
    manager->setCookieJar(new NoCookieJar(manager.get()));
    manager->setCache(nullptr);
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // The unique_ptr in send and download deletes each reply; auto-deletion here would free it a
    // second time.
    manager->setAutoDeleteReplies(false);
    shared = manager;
    return manager;
}

} // namespace

NetworkSession::NetworkSession(std::chrono::milliseconds idleTimeout,
                               std::chrono::milliseconds deadline)
    : m_manager(sharedManager()), m_idleTimeout(idleTimeout), m_deadline(deadline)
{
}

NetworkSession::~NetworkSession() = default;

// The request settings every exchange shares: nothing cached, no stored cookies or credentials.
static void prepare(QNetworkRequest &request, std::chrono::milliseconds idleTimeout)
{
    // Qt aborts the reply when no bytes move for this many milliseconds.
    request.setTransferTimeout(int(idleTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Manual keeps credentials and cookies from being loaded or saved automatically for this
    // request.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
}

// The timer and deadlinePassed live in the coroutine frame across the co_await, so the lambda's
// reference captures stay valid for the whole wait. Using reply as the connection context drops
// the connection if the reply is destroyed first.
QCoro::Task<bool> NetworkSession::finish(QNetworkReply *reply)
{
    bool deadlinePassed = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
        deadlinePassed = true;
        reply->abort();
    });
    deadline.start(m_deadline);
    // -1 sets no QCoro timeout; the idle time-out and the deadline timer are the only bounds.
    co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    co_return deadlinePassed;
}

// There are three cases. A non-HTTP URL that finished without error is an answer {0, false, body}.
// An http or https reply that has a status and did not hit the deadline is an answer with that
// status, even 404 or 500. Everything else is a transport error; for example, an https reply
// aborted at the deadline gives "The request timed out." even if a status had already arrived.
Result<HttpResponse> NetworkSession::outcome(QNetworkReply *reply, bool deadlinePassed, QByteArray body)
{
    // Qt reports a status for some replies that never spoke HTTP (file URLs): the scheme decides.
    const QString scheme = reply->url().scheme();
    const bool http = scheme == u"http"_s || scheme == u"https"_s;
    if (!deadlinePassed && !http && reply->error() == QNetworkReply::NoError)
        return HttpResponse{0, false, std::move(body)}; // answered, but not over HTTP
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!http || !status.isValid() || deadlinePassed) {
        // Either code means the exchange was cut short, so both get the time-out message.
        const bool idle = reply->error() == QNetworkReply::OperationCanceledError ||
                          reply->error() == QNetworkReply::TimeoutError;
        return transportError(reply, deadlinePassed || idle);
    }
    return HttpResponse{status.toInt(), true, std::move(body)};
}

QCoro::Task<Result<HttpResponse>> NetworkSession::send(QNetworkRequest request, QByteArray verb,
                                                       std::chrono::milliseconds requestTimeout)
{
    // The request's idle limit is the smaller of the session's and the caller's; the default
    // requestTimeout of milliseconds::max() leaves the session's value.
    prepare(request, std::min(m_idleTimeout, requestTimeout));
    // POST goes out with an empty body; any verb other than GET and POST goes through
    // sendCustomRequest with no body.
    std::unique_ptr<QNetworkReply> reply(
        verb == "GET"    ? m_manager->get(request)
        : verb == "POST" ? m_manager->post(request, QByteArray())
                         : m_manager->sendCustomRequest(request, verb));
    const bool deadlinePassed = co_await finish(reply.get());
    // Nothing read the reply earlier, so readAll returns the whole body.
    co_return outcome(reply.get(), deadlinePassed, reply->readAll());
}

QCoro::Task<Result<HttpResponse>> NetworkSession::download(QUrl url, QString filePath)
{
    QFile file(filePath);
    // The file is opened before the request, so a file that cannot be created costs no traffic. It
    // is created owner read/write only, and truncated if it already exists.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        co_return Error{Error::Kind::File, u"Could not create %1: %2"_s.arg(filePath, file.errorString())};

    QNetworkRequest request(url);
    prepare(request, m_idleTimeout);
    std::unique_ptr<QNetworkReply> reply(m_manager->get(request));
    bool writeFailed = false;
    // Each readyRead drains what has arrived into the file, so the body is never held in memory
    // whole. After one short write, writeFailed stays true, but later chunks are still drained.
    auto write = [&] {
        const QByteArray chunk = reply->readAll();
        writeFailed = writeFailed || file.write(chunk) != chunk.size();
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), write);
    const bool deadlinePassed = co_await finish(reply.get());
    // A last drain picks up bytes still buffered when the reply finished.
    write();
    writeFailed = !file.flush() || writeFailed;
    file.close();

    // The body went to the file, so outcome decides from status and errors alone.
    auto result = outcome(reply.get(), deadlinePassed, {});
    // A file error replaces only a real answer; a transport error takes precedence. In either case
    // the partial file is left on disk.
    if (result && writeFailed)
        co_return Error{Error::Kind::File, u"Could not write %1."_s.arg(filePath)};
    co_return result;
}

// Errors pass through unchanged. A non-HTTP answer (status 0) or any status outside 200–299
// becomes a service error; for example, 404 gives "The server answered with an error (HTTP 404).",
// while 204 gives its empty body.
Result<QByteArray> successfulBody(Result<HttpResponse> answer)
{
    if (!answer)
        return answer.error();
    HttpResponse &response = answer.value();
    if (!response.isHttp || response.status < 200 || response.status > 299)
        return Error{Error::Kind::Service,
                     u"The server answered with an error (HTTP %1)."_s.arg(response.status)};
    return std::move(response.body);
}

} // namespace vantix
