#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// Alpha Vantage's GLOBAL_QUOTE for one symbol with the operator's key: "05. price", "08. previous
// close" and "07. latest trading day" (strings). A "Note" or "Information" body instead of a
// quote means the call allowance is used up.
class AlphaVantageSource : public QuoteSource
{
public:
    QString name() const override;
    QString displayName() const override;
    QUrl defaultBaseUrl() const override;
    int maxBatch() const override;
    RateLimit documentedRate() const override;
    int requestsPerFetch(int symbolCount) const override;
    bool needsKey() const override;
    std::chrono::seconds freshness() const override;

    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override;
};

} // namespace vantix::server::sources
