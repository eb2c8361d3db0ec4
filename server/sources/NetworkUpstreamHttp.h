#pragma once

#include "sources/QuoteSource.h"

#include <memory>

class QNetworkAccessManager;

namespace vantix::server::sources {

// The server's way upstream: QNetworkAccessManager with no cookies, no cache and no stored
// credentials, TLS peers always verified, few redirects, a bounded body, and a deadline after
// which a request that has not finished counts as Stalled. Error details never hold the URL,
// which may carry a key.
class NetworkUpstreamHttp : public UpstreamHttp
{
public:
    static constexpr int maxRedirects = 3;

    explicit NetworkUpstreamHttp(std::chrono::milliseconds stallDeadline = std::chrono::seconds(20),
                                 qint64 maxBodyBytes = 4 * 1024 * 1024);
    ~NetworkUpstreamHttp() override;

    QCoro::Task<UpstreamReply> get(QUrl url,
                                   QList<std::pair<QByteArray, QByteArray>> headers) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::chrono::milliseconds m_stallDeadline;
    qint64 m_maxBodyBytes;
};

} // namespace vantix::server::sources
