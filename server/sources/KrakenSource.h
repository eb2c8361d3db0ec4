#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// Kraken's public Ticker for a batch of pairs ("XBTUSD"): the last trade (c[0]) and today's
// opening price (o). Kraken keys its answers by its own pair names ("XXBTZUSD"), which are mapped
// back to the names asked for; its ticker carries no time, so the answer's Date header stands in.
class KrakenSource : public QuoteSource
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
