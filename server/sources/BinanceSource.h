#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// Binance's public 24 h ticker for a batch of symbols ("BTCUSDT"): lastPrice and prevClosePrice
// (decimal strings) and closeTime. Binance bans with 418 after ignored 429s and answers 451 where it
// does not offer its service.
class BinanceSource : public QuoteSource
{
public:
    BinanceSource();

    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override;
};

} // namespace vantix::server::sources
