#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// CoinGecko's simple price for a batch of coin ids ("bitcoin") in US dollars. The reference is the
// price 24 h ago, derived from the 24 h change. An operator's demo key is sent in its header.
class CoinGeckoSource : public QuoteSource
{
public:
    CoinGeckoSource();

    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override;
};

} // namespace vantix::server::sources
