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
    FrankfurterSource();

    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override;
};

} // namespace vantix::server::sources
