#pragma once

#include "sources/QuoteSource.h"

#include <QMap>

#include <memory>

namespace vantix::server::sources {

// Every provider adapter, keyed by its configuration name (QuoteSource::name()).
QMap<QString, std::shared_ptr<const QuoteSource>> quoteSourcesByName();

} // namespace vantix::server::sources
