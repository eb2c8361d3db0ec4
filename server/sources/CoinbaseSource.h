#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// Coinbase Exchange's public market data: per product ("BTC-USD") the ticker's last trade
// price and time, and the 24 h open from the product's stats as the reference.
class CoinbaseSource : public QuoteSource
{
public:
    CoinbaseSource();

    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override;
};

} // namespace vantix::server::sources
