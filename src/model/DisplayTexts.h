#pragma once

#include "model/Instrument.h"
#include "model/QuoteSnapshot.h"

#include <QDateTime>
#include <QStringList>

#include <optional>

namespace vantix {

// The texts the tray menu and the settings window choose between; plain rules on values.

// The ways the program names an instrument.
enum class InstrumentLabel {
    headline, // "icon symbol": the tray item and the summary
    menu,     // "icon symbol  name": the menu's quote and "updating" lines
    title,    // "icon name (symbol)": the settings window's lists and pull-downs
    symbol,   // "symbol": alert lines and notifications
};

// The one rule for an instrument's name on screen, in each of its forms.
QString instrumentLabel(const Instrument &instrument, InstrumentLabel form);

// How a quote's line says its price is not a current market price: "  stale" (the last price
// known while its sources do not answer), "  simulated", or nothing.
QString quoteMark(const QuoteSnapshot &quote);

// "Loading prices..." unless the catalogue is empty and an error (even an empty one) is held
// while no refresh runs: then "Connect your account".
QString emptyStateTitle(bool isRefreshing, bool instrumentsEmpty,
                        const std::optional<QString> &lastError);

// The error text under the empty-state title: only with an empty catalogue and a non-empty
// error.
std::optional<QString> emptyStateDetail(bool instrumentsEmpty,
                                        const std::optional<QString> &lastError);

// "Checking for Update...", "Check for Update after <short time>" or "Check for Update".
QString checkForUpdateTitle(bool isCheckingForUpdates,
                            const std::optional<QDateTime> &manualUpdateCheckAvailableAt);

// "icon symbol  name  updating": a selected instrument the last answer had no price for.
QString unavailableLine(const Instrument &instrument);

// `text` broken at blanks into lines of at most `width` characters, no more than `maxLines`
// of them; a cut-off last line ends in "…". Menus cannot wrap an item's text themselves.
QStringList captionLines(const QString &text, int maxLines = 3, int width = 60);

} // namespace vantix
