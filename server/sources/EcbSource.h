#pragma once

#include "sources/QuoteSource.h"

namespace vantix::server::sources {

// The European Central Bank's euro reference rates, published on working days around 16:00 CET
// with EUR as the base. A symbol is a currency code ("EUR", "JPY"); its quote is one unit in US
// dollars: EUR is the USD rate, any other X is USD rate / X rate. The 90-day history gives the
// previous working day's value.
class EcbSource : public QuoteSource
{
public:
    EcbSource();

    QCoro::Task<QHash<QString, SourceResult>>
    fetch(UpstreamHttp &http, QUrl baseUrl, QStringList symbols, QString apiKey) const override;
};

} // namespace vantix::server::sources
