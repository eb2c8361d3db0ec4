#pragma once

#include "model/Instrument.h"
#include "alerts/PriceAlert.h"

#include <QList>
#include <QString>

#include <optional>

namespace vantix {

// The rules behind the settings window's texts, as plain functions on values.

// "icon name (symbol)": how the window names an instrument in menus and toggles.
QString instrumentTitle(const Instrument &instrument);

// The refresh interval in whole minutes, truncated towards zero ("60" for 3600 s, "0" for
// 59 s); "–" when the interval has no such number (not finite, or beyond 64 bits).
QString refreshMinutesText(double seconds);

// Every word with its first letter in upper case and the rest in lower case; a word is a run
// of letters and digits ("us equities" → "Us Equities", "fx-MAJORS" → "Fx-Majors").
QString capitalizedWords(const QString &text);

// The title a pull-down menu shows: the first instrument whose id is `selectedID`, else the
// first instrument, else "Choose Symbol".
QString menuFaceTitle(const QString &selectedID, const QList<Instrument> &instruments);

// The instrument an alert is added for: the chosen one while it is in the catalogue, else the
// first selected instrument, else the first of the catalogue, else none (empty).
QString effectiveAlertInstrumentID(const QString &alertInstrumentID,
                                   const QList<Instrument> &instruments,
                                   const QList<Instrument> &headlineOptions);

// The caption over the instrument toggles: how many of the catalogue's instruments are on.
QString selectionCaption(qsizetype selected, qsizetype total);

// What the tracked-instruments card says with an empty catalogue: the hint, and after a blank
// line the error when there is one.
QString noInstrumentsText(const std::optional<QString> &lastError);

// "Above" / "Below".
QString directionTitle(PriceAlertDirection direction);

} // namespace vantix
