#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// Twelve Data's quote for a batch of symbols with the operator's key: close, previous_close
// (decimal strings) and the timestamp. Errors come as {"code":…,"status":"error"}, often with
// HTTP 200, for the whole request or for one symbol of a batch. Each symbol costs one credit.
class TwelveDataSource : public QuoteSource
{
public:
    TwelveDataSource();

    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override;
};

} // namespace vantix::server::sources
