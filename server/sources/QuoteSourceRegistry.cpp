/*
 * Builds each adapter once and indexes it by its configuration name, so a source can be looked up
 * by the name an operator writes in configuration.
 */
#include "sources/QuoteSourceRegistry.h"

#include "sources/AlphaVantageSource.h"
#include "sources/BinanceSource.h"
#include "sources/CoinGeckoSource.h"
#include "sources/CoinbaseSource.h"
#include "sources/EcbSource.h"
#include "sources/FinnhubSource.h"
#include "sources/FrankfurterSource.h"
#include "sources/KrakenSource.h"
#include "sources/TwelveDataSource.h"

namespace vantix::server::sources {

QMap<QString, std::shared_ptr<const QuoteSource>> quoteSourcesByName()
{
    const QList<std::shared_ptr<const QuoteSource>> all = {
        std::make_shared<CoinbaseSource>(),  std::make_shared<KrakenSource>(),
        std::make_shared<BinanceSource>(),   std::make_shared<CoinGeckoSource>(),
        std::make_shared<EcbSource>(),       std::make_shared<FrankfurterSource>(),
        std::make_shared<FinnhubSource>(),   std::make_shared<TwelveDataSource>(),
        std::make_shared<AlphaVantageSource>()};
    QMap<QString, std::shared_ptr<const QuoteSource>> byName;
    // QMap keeps the names sorted. If two sources shared a name, the later one in the list would
    // replace the earlier.
    for (const auto &source : all)
        byName.insert(source->name(), source);
    return byName;
}

} // namespace vantix::server::sources
