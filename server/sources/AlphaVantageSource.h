#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// Alpha Vantage's GLOBAL_QUOTE for one symbol with the operator's key: "05. price", "08. previous
// close" and "07. latest trading day" (strings). A "Note" or "Information" body instead of a
// quote means the call allowance is used up.
class AlphaVantageSource : public QuoteSource
{
public:
    AlphaVantageSource();

    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override;
};

} // namespace vantix::server::sources
