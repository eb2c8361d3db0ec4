#pragma once

#include "model/MenuBarSummary.h"
#include "model/QuoteSnapshot.h"

namespace vantix {

// The tray summary for `headlineID`: its quote if it has one, else the first quote, else the
// placeholder.
MenuBarSummary buildSummary(const QList<QuoteSnapshot> &quotes, const QString &headlineID);

// The direction of `price` against the price held before the last refresh.
TrendDirection trendOf(const QuoteSnapshot &quote);


} // namespace vantix
