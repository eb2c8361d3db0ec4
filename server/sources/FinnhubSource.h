#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// Finnhub's quote for one symbol ("AAPL") with the operator's key: current price c, previous
// close pc, time t. Finnhub answers zeros for a symbol it does not know.
class FinnhubSource : public QuoteSource
{
public:
    FinnhubSource();

    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override;
};

} // namespace vantix::server::sources
