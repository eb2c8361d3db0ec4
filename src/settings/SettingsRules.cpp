/*
 * Plain functions that turn catalogue, selection, error and alert values into the settings
 * window's texts and fallback choices, and hold no state of their own.
 */
#include "settings/SettingsRules.h"

#include "model/DisplayTexts.h"
#include "model/Formatting.h"

#include <cmath>
#include <limits>

namespace vantix {

using namespace Qt::StringLiterals;

QString instrumentTitle(const Instrument &instrument)
{
    return instrumentLabel(instrument, InstrumentLabel::title);
}

QString refreshMinutesText(double seconds)
{
    // Truncates toward zero; for example, -90 s gives -1.5 minutes and then "-1". NaN and infinite
    // inputs stay non-finite.
    const double minutes = std::trunc(seconds / 60);
    // 2^63 is the first value past the 64-bit range; it is exactly representable as a double.
    constexpr double limit = 9223372036854775808.0;
    // The cast to qint64 is undefined outside its range, so non-finite and out-of-range minutes
    // are caught first and shown as a dash; -2^63 itself passes because it fits.
    if (!std::isfinite(minutes) || minutes >= limit || minutes < -limit)
        return u"\u2013"_s;
    return QString::number(static_cast<qint64>(minutes));
}

QString capitalizedWords(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool inWord = false;
    // Code point by code point, so that letters outside the basic plane change case too.
    for (char32_t c : text.toUcs4()) {
        const bool wordCharacter = QChar::isLetterOrNumber(c);
        // A letter or digit that follows another is lowered, one that starts a run is title-cased,
        // and anything else passes through unchanged and ends the word; for example, "2nd" stays
        // "2nd" because the digit opens the word.
        const char32_t mapped = !wordCharacter ? c
                                : inWord       ? QChar::toLower(c)
                                               : QChar::toTitleCase(c);
        // Appends one code point at a time; fromUcs4 produces a surrogate pair for code points
        // above the basic plane.
        result += QString::fromUcs4(&mapped, 1);
        inWord = wordCharacter;
    }
    return result;
}

QString menuFaceTitle(const QString &selectedID, const QList<Instrument> &instruments)
{
    // With an empty list the placeholder is returned even when an id is selected.
    if (instruments.isEmpty())
        return u"Choose Symbol"_s;
    for (const auto &instrument : instruments) {
        if (instrument.id == selectedID)
            return instrumentTitle(instrument);
    }
    // An empty or unmatched selectedID falls back to the first instrument.
    return instrumentTitle(instruments.first());
}

QString effectiveAlertInstrumentID(const QString &alertInstrumentID,
                                   const QList<Instrument> &instruments,
                                   const QList<Instrument> &headlineOptions)
{
    // The entry counts only if its id is in the full catalogue; membership in headlineOptions is
    // not checked.
    if (!alertInstrumentID.isEmpty()) {
        for (const auto &instrument : instruments) {
            if (instrument.id == alertInstrumentID)
                return alertInstrumentID;
        }
    }
    // The fallback order is the first headline option, then the first catalogue instrument, then
    // the empty string.
    if (!headlineOptions.isEmpty())
        return headlineOptions.first().id;
    if (!instruments.isEmpty())
        return instruments.first().id;
    return {};
}

QString selectionCaption(qsizetype selected, qsizetype total)
{
    return u"%1 of %2 instruments selected."_s.arg(selected).arg(total);
}

QString noInstrumentsText(const std::optional<QString> &lastError)
{
    QString text =
        u"No instruments loaded yet. Save a valid app key to load your VANTIX.app watchlist."_s;
    // An empty error adds nothing, so the text never ends in a blank line.
    if (lastError && !lastError->isEmpty())
        text += u"\n\n"_s + *lastError;
    return text;
}

QString directionTitle(PriceAlertDirection direction)
{
    return direction == PriceAlertDirection::above ? u"Above"_s : u"Below"_s;
}

} // namespace vantix
