#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// Kraken's public Ticker for a batch of pairs ("XBTUSD"): the last trade (c[0]) and today's
// opening price (o). Kraken keys its answers by its own pair names ("XXBTZUSD"), which are mapped
// back to the names asked for; its ticker carries no time, so the answer's Date header stands in.
class KrakenSource : public QuoteSource
{
public:
    KrakenSource();

    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override;
};

} // namespace vantix::server::sources
