/*
 * Builds the address of the service's update query for this build and fetches the newest release
 * through its own NetworkSession. fetchUpdate turns an invalid address, a failed request or an
 * unreadable body into a Result error.
 */
#include "update/UpdateChecker.h"

#include "protocol/ServiceProtocol.h"
#include "service/MarketDataProvider.h"

#include <QUrlQuery>

namespace vantix {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QString updatePlatform()
{
    // Fixed when the program is built, from the VANTIX_UPDATE_PLATFORM macro.
    return QStringLiteral(VANTIX_UPDATE_PLATFORM);
}

UpdateChecker::UpdateChecker() : m_session(10s, 15s) {}

QUrl UpdateChecker::updateURL(const QUrl &baseURL, const QString &currentVersion, qint64 currentBuild)
{
    QUrl url = MarketDataProvider::endpoint(baseURL, ServiceProtocol::kUpdatePath.toString());
    QUrlQuery query;
    // Query values are percent-encoded in full: a "+" or "&" in a version stays part of it.
    auto encoded = [](const QString &value) {
        // For example, "1.2+beta" becomes "1.2%2Bbeta".
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    query.addQueryItem(u"platform"_s, encoded(updatePlatform()));
    query.addQueryItem(u"version"_s, encoded(currentVersion));
    query.addQueryItem(u"build"_s, QString::number(currentBuild));
    url.setQuery(query);
    return url;
}

QCoro::Task<Result<UpdateResponse>> UpdateChecker::fetchUpdate(QUrl baseURL, QString currentVersion,
                                                               qint64 currentBuild)
{
    const QUrl url = updateURL(baseURL, currentVersion, currentBuild);
    // An invalid address fails at once, and nothing is sent.
    if (!url.isValid())
        co_return Error{Error::Kind::Transport, u"The update address is not valid."_s};
    auto body = successfulBody(co_await m_session.send(QNetworkRequest(url)));
    if (!body)
        co_return body.error();
    // The body is decoded only after successfulBody accepts the response.
    co_return decodeUpdateResponse(body.value());
}

} // namespace vantix
