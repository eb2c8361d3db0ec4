/*
 * The client side of the market-data service. Each call builds its request with endpoint() and
 * addAppHeaders(), awaits the owned NetworkSession's send with kRequestTimeout, and maps transport
 * failures, non-HTTP replies and status codes to Error values. fetchPayload goes through data()
 * for the bootstrap GET, then decodes the body and converts it to an AppPayload. createAccountLink
 * sends a POST and decodes the returned address.
 */
#include "service/MarketDataProvider.h"

#include "model/Selection.h"
#include "protocol/ServiceProtocol.h"
#include "protocol/WireFormats.h"

#include <QtGlobal>

#include <cmath>

namespace vantix {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// The timeout passed to every send call made by this class.
constexpr auto kRequestTimeout = 60s;
Error serviceError(const QString &message)
{
    return {Error::Kind::Service, message};
}
// Header values never carry line breaks or NULs, so no text can add headers of its own.
QByteArray headerValue(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // Strips CR, LF and NUL bytes, so "a\r\nX: y" becomes "aX: y" and cannot start a header line
    // of its own.
    bytes.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return bytes;
}
} // namespace

MarketDataProvider::MarketDataProvider(BundleInfo bundle)
    : m_bundle(std::move(bundle)), m_session(std::make_unique<NetworkSession>(10s, 15s))
{
}

QString MarketDataProvider::apiToken()
{
    const QString token = qEnvironmentVariable("VANTIX_APP_API_TOKEN");
    // An empty variable is treated the same as an unset one.
    return token.isEmpty() ? ServiceProtocol::builtInApiToken() : token;
}

QUrl MarketDataProvider::endpoint(const QUrl &baseURL, const QString &path)
{
    QUrl url = baseURL;
    QString basePath = url.path();
    // Every trailing slash is removed, and the path constants start with "/". For example, a base
    // path of "/api//" becomes "/api/api/v1/app/bootstrap", and an empty base path yields the path
    // constant alone.
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

QString MarketDataProvider::rateLimitMessage(double retryAfterSeconds)
{
    // Whole minutes, truncated, at least 1; absurd waits are clamped rather than overflowing.
    double minutes = std::trunc(retryAfterSeconds / 60);
    // The negated test also catches NaN and negative waits. For example, 90 seconds truncates to
    // 1, giving "1 minute.", and 600 seconds gives "10 minutes.".
    if (!(minutes >= 1))
        minutes = 1;
    // The clamp comes before the cast because converting a double outside qint64's range is
    // undefined.
    const qint64 whole = minutes >= 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(minutes);
    return u"Next refresh available in %1 minute%2."_s.arg(whole).arg(whole == 1 ? u""_s : u"s"_s);
}

void MarketDataProvider::addAppHeaders(QNetworkRequest &request, const QString &appKey,
                                       const QString &installID) const
{
    request.setRawHeader("User-Agent", m_bundle.userAgent().toUtf8());
    request.setRawHeader(ServiceProtocol::kAppVersionHeader.toByteArray(), m_bundle.appVersion().toUtf8());
    request.setRawHeader(ServiceProtocol::kAppBuildHeader.toByteArray(), m_bundle.appBuild().toUtf8());
    request.setRawHeader(ServiceProtocol::kAuthorizationHeader.toByteArray(), "Bearer " + headerValue(apiToken()));
    request.setRawHeader(ServiceProtocol::kInstallIdHeader.toByteArray(), headerValue(installID));
    // The app key header is sent only when a key is present, while the install id header is always
    // set, even when it is empty.
    if (!appKey.isEmpty())
        request.setRawHeader(ServiceProtocol::kAppKeyHeader.toByteArray(), headerValue(appKey));
}

QNetworkRequest MarketDataProvider::bootstrapRequest(const QUrl &baseURL, const QString &appKey,
                                                     const QString &installID,
                                                     const QSet<QString> &selection) const
{
    QNetworkRequest request(endpoint(baseURL, ServiceProtocol::kBootstrapPath.toString()));
    addAppHeaders(request, appKey, installID);
    // No header is sent for an empty selection. The ids are sorted before being joined with
    // commas, so the header text does not depend on QSet iteration order, and {"b","a"} always
    // gives "a,b".
    if (!selection.isEmpty())
        request.setRawHeader(ServiceProtocol::kSelectedInstrumentsHeader.toByteArray(),
                             headerValue(sortedByCodePoint(selection).join(u',')));
    return request;
}

QCoro::Task<Result<QByteArray>> MarketDataProvider::data(QUrl baseURL, QString appKey,
                                                         QString installID,
                                                         QSet<QString> selection)
{
    const QNetworkRequest request = bootstrapRequest(baseURL, appKey, installID, selection);
    auto answer = co_await m_session->send(request, "GET", kRequestTimeout);
    // Transport errors from the session are passed through unchanged.
    if (!answer)
        co_return answer.error();
    const HttpResponse &response = answer.value();
    if (!response.isHttp)
        co_return serviceError(u"Invalid response from VANTIX"_s);
    if (response.status == 401)
        co_return serviceError(u"This copy of the app is not authorized to use the VANTIX API."_s);
    // A 403 or 429 body that fails to decode falls through to the generic failure below, and so
    // does any status not handled here.
    if (response.status == 403) {
        if (auto denied = wire::decodeAccessDenied(response.body))
            co_return serviceError(denied.value().message);
    }
    if (response.status == 429) {
        if (auto limited = wire::decodeRateLimit(response.body))
            co_return serviceError(rateLimitMessage(limited.value().retryAfterSeconds));
    }
    // Any 2xx status returns the raw body; decoding it is left to the caller.
    if (response.status >= 200 && response.status <= 299)
        co_return response.body;
    co_return serviceError(u"Request failed for "_s + request.url().toString());
}

QCoro::Task<Result<AppPayload>> MarketDataProvider::fetchPayload(QUrl baseURL, QString appKey,
                                                                 QString installID,
                                                                 QSet<QString> selection)
{
    auto body = co_await data(baseURL, appKey, installID, selection);
    if (!body)
        co_return body.error();
    auto decoded = wire::decodeBootstrap(body.value());
    if (!decoded)
        co_return decoded.error();
    // The decoded response is moved into toAppPayload, which takes it by value.
    co_return wire::toAppPayload(std::move(decoded).value());
}

QCoro::Task<Result<QUrl>> MarketDataProvider::createAccountLink(QUrl baseURL, QString appKey,
                                                                QString installID)
{
    QNetworkRequest request(endpoint(baseURL, ServiceProtocol::kAccountLinkPath.toString()));
    addAppHeaders(request, appKey, installID);
    auto answer = co_await m_session->send(request, "POST", kRequestTimeout);
    if (!answer)
        co_return answer.error();
    const HttpResponse &response = answer.value();
    // Every non-2xx status gives the same message here, and the body is not read.
    if (!response.isHttp || response.status < 200 || response.status > 299)
        co_return serviceError(u"Could not open your account page."_s);
    auto link = wire::decodeAccountLink(response.body);
    if (!link)
        co_return link.error();
    co_return link.value().url;
}

} // namespace vantix
