#pragma once

#include "model/AppPayload.h"
#include "platform/BundleInfo.h"
#include "platform/NetworkSession.h"
#include "model/Result.h"

#include <QSet>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace vantix {

// The application's client of the market-data service: builds the requests with the
// application headers, maps statuses to user-facing errors and decodes the answers.
class MarketDataProvider
{
public:
    explicit MarketDataProvider(BundleInfo bundle);

    QCoro::Task<Result<AppPayload>> fetchPayload(QUrl baseURL, QString appKey, QString installID,
                                                 QSet<QString> selectedInstrumentIDs);
    QCoro::Task<Result<QUrl>> createAccountLink(QUrl baseURL, QString appKey, QString installID);

    // $VANTIX_APP_API_TOKEN when set and not empty, else the built-in token.
    static QString apiToken();
    // `path` appended to the base address's own path, with one "/" between them.
    static QUrl endpoint(const QUrl &baseURL, const QString &path);
    // The message for a 429 answer whose body says to wait `retryAfterSeconds`.
    static QString rateLimitMessage(double retryAfterSeconds);

    QNetworkRequest bootstrapRequest(const QUrl &baseURL, const QString &appKey,
                                     const QString &installID,
                                     const QSet<QString> &selectedInstrumentIDs) const;

private:
    void addAppHeaders(QNetworkRequest &request, const QString &appKey,
                       const QString &installID) const;
    QCoro::Task<Result<QByteArray>> data(QUrl baseURL, QString appKey, QString installID,
                                         QSet<QString> selectedInstrumentIDs);

    BundleInfo m_bundle;
    std::unique_ptr<NetworkSession> m_session;
};

} // namespace vantix
