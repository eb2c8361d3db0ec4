/*
 * Sends one GET per call through a QNetworkAccessManager set up to keep no cookies, no cache and
 * no stored credentials. get builds the request, then starts a single-shot stall timer and a
 * body-size check on download progress; either one aborts the reply. After the reply finishes, the
 * flags those checks set are examined first, then transport failures. Only then is an answer built
 * from the status, lower-cased headers and body, so a 4xx or 5xx still comes back as an answer.
 */
#include "sources/NetworkUpstreamHttp.h"

#include "sources/UpstreamAnswers.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace vantix::server::sources {

using namespace Qt::StringLiterals;

namespace {

// Accepts no cookie and offers none: providers must not be able to track the server.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// The error's enum name ("ConnectionRefusedError"): errorString() would spell out the URL.
QString errorName(QNetworkReply::NetworkError error)
{
    // valueToKey gives null for a value with no enum name, so the number is used instead.
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return name ? QString::fromLatin1(name) : u"network error %1"_s.arg(int(error));
}

} // namespace

NetworkUpstreamHttp::NetworkUpstreamHttp(std::chrono::milliseconds stallDeadline, qint64 maxBodyBytes)
    : m_manager(std::make_unique<QNetworkAccessManager>()), m_stallDeadline(stallDeadline),
      m_maxBodyBytes(maxBodyBytes)
{
    // The jar is given the manager as its parent, so the manager deletes it.
    m_manager->setCookieJar(new NoCookieJar(m_manager.get()));
    m_manager->setCache(nullptr);
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Replies are not deleted by the manager; the unique_ptr in get deletes each one when the
    // coroutine ends.
    m_manager->setAutoDeleteReplies(false);
}

NetworkUpstreamHttp::~NetworkUpstreamHttp() = default;

QCoro::Task<UpstreamReply> NetworkUpstreamHttp::get(QUrl url,
                                                    QList<std::pair<QByteArray, QByteArray>> headers)
{
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setHeader(QNetworkRequest::UserAgentHeader, u"vantix-server"_s);
    QSslConfiguration tls = request.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    std::unique_ptr<QNetworkReply> reply(m_manager->get(request));
    bool stalled = false;
    bool tooLarge = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The lambdas capture frame locals by reference, which stay alive because get does not return
    // until the reply has finished.
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&] {
        stalled = true;
        reply->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&](qint64 received, qint64 total) {
                         // total is -1 when the length is unknown, so only received can trip the
                         // cap then. With the default of 4 * 1024 * 1024 = 4194304 bytes, a
                         // declared length above that aborts before the body arrives.
                         if (received > m_maxBodyBytes || total > m_maxBodyBytes) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    // The timer is started once and never restarted by progress, so it bounds the whole request.
    // With the default of 20 s, a body still arriving after 20 s counts as Stalled.
    deadline.start(m_stallDeadline);
    // A wait of -1 has no timeout of its own; the deadline timer is what ends a hung request.
    co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    deadline.stop();

    UpstreamReply answer;
    // These flags are checked before reply->error() because abort() also sets an error, which
    // would otherwise be reported as a Network failure.
    if (stalled) {
        answer.error = sourceError(SourceError::Kind::Stalled,
                                   u"no complete answer within %1 ms"_s.arg(m_stallDeadline.count()));
        co_return answer;
    }
    if (tooLarge) {
        answer.error = sourceError(SourceError::Kind::BadAnswer,
                                   u"the answer is larger than %1 bytes"_s.arg(m_maxBodyBytes));
        co_return answer;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // A 4xx or 5xx is an answer; only a failure to get one at all is a transport error. A
    // redirect left unfollowed (too many, or to a less safe scheme) is a failure too.
    const bool transportFailed = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (!status.isValid() || transportFailed) {
        // Qt's own transfer timeout is reported as Stalled too, like the deadline above.
        const SourceError::Kind kind = error == QNetworkReply::TimeoutError ? SourceError::Kind::Stalled
                                                                            : SourceError::Kind::Network;
        answer.error = sourceError(kind, u"no answer: %1"_s.arg(errorName(error)));
        co_return answer;
    }
    answer.status = status.toInt();
    // Names are lower-cased so that lookups match whatever case the provider sent.
    for (const auto &[name, value] : reply->rawHeaderPairs())
        answer.headers.append({name.toLower(), value});
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace vantix::server::sources
