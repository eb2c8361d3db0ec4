#include "NetworkSession.h"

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
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

Error transportError(QNetworkReply *reply, bool timedOut)
{
    if (timedOut)
        return {Error::Kind::Transport, u"The request timed out."_s};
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

} // namespace

NetworkSession::NetworkSession(std::chrono::milliseconds idleTimeout,
                               std::chrono::milliseconds deadline)
    : m_manager(std::make_unique<QNetworkAccessManager>()), m_idleTimeout(idleTimeout),
      m_deadline(deadline)
{
    m_manager->setCookieJar(new NoCookieJar(m_manager.get()));
    m_manager->setCache(nullptr);
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_manager->setAutoDeleteReplies(false);
}

NetworkSession::~NetworkSession() = default;

QCoro::Task<Result<HttpResponse>> NetworkSession::send(QNetworkRequest request, QByteArray verb,
                                                       std::chrono::milliseconds requestTimeout)
{
    request.setTransferTimeout(int(std::min(m_idleTimeout, requestTimeout).count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    std::unique_ptr<QNetworkReply> reply(
        verb == "GET"    ? m_manager->get(request)
        : verb == "POST" ? m_manager->post(request, QByteArray())
                         : m_manager->sendCustomRequest(request, verb));
    bool deadlinePassed = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&] {
        deadlinePassed = true;
        reply->abort();
    });
    deadline.start(m_deadline);
    co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    deadline.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!deadlinePassed && !status.isValid() && reply->error() == QNetworkReply::NoError)
        co_return HttpResponse{0, false, reply->readAll()}; // answered, but not over HTTP
    if (!status.isValid() || deadlinePassed) {
        const bool idle = reply->error() == QNetworkReply::OperationCanceledError ||
                          reply->error() == QNetworkReply::TimeoutError;
        co_return transportError(reply.get(), deadlinePassed || idle);
    }
    co_return HttpResponse{status.toInt(), true, reply->readAll()};
}

QCoro::Task<Result<HttpResponse>> NetworkSession::download(QUrl url, QString filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        co_return Error{Error::Kind::File, u"Could not create %1: %2"_s.arg(filePath, file.errorString())};

    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_idleTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    std::unique_ptr<QNetworkReply> reply(m_manager->get(request));
    bool writeFailed = false;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        const QByteArray chunk = reply->readAll();
        writeFailed = writeFailed || file.write(chunk) != chunk.size();
    });
    bool deadlinePassed = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&] {
        deadlinePassed = true;
        reply->abort();
    });
    deadline.start(m_deadline);
    co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    deadline.stop();
    const QByteArray rest = reply->readAll();
    writeFailed = writeFailed || file.write(rest) != rest.size();
    writeFailed = !file.flush() || writeFailed;
    file.close();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || deadlinePassed) {
        const bool idle = reply->error() == QNetworkReply::OperationCanceledError ||
                          reply->error() == QNetworkReply::TimeoutError;
        co_return transportError(reply.get(), deadlinePassed || idle);
    }
    if (writeFailed)
        co_return Error{Error::Kind::File, u"Could not write %1."_s.arg(filePath)};
    co_return HttpResponse{status.toInt(), true, {}};
}

} // namespace vantix
