#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// Frankfurter (self-hostable, serving the ECB's reference rates as JSON). A symbol is a currency
// code; its quote is one unit in US dollars, read from the rates with USD as the base (paths below
// the version prefix, /v1 on the public service, none on older self-hosted ones). The previous
// value comes from the dated endpoint for the day before the latest one.
class FrankfurterSource : public QuoteSource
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
