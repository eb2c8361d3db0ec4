/*
 * Builds the tray menu's and settings window's short texts from plain values, with no state kept
 * between calls. instrumentLabel is the one place that joins icon, symbol and name, and
 * unavailableLine reuses its menu form. captionLines wraps free text, because menu items cannot
 * wrap it themselves.
 */
#include "model/DisplayTexts.h"

#include "model/Formatting.h"

namespace vantix {

using namespace Qt::StringLiterals;

QString instrumentLabel(const Instrument &instrument, InstrumentLabel form)
{
    switch (form) {
    case InstrumentLabel::headline:
        return instrument.icon + u' ' + instrument.symbol;
    case InstrumentLabel::menu:
        return instrument.icon + u' ' + instrument.symbol + u"  "_s + instrument.name;
    case InstrumentLabel::title:
        return instrument.icon + u' ' + instrument.name + u" ("_s + instrument.symbol + u')';
    case InstrumentLabel::symbol:
        return instrument.symbol;
    }
    // Reached only for a value outside the listed forms, which gives an empty label.
    return {};
}

QString quoteMark(const QuoteSnapshot &quote)
{
    // A quote that is both stale and simulated reads "stale".
    if (quote.isStale)
        return u"  stale"_s;
    if (quote.isSimulated)
        return u"  simulated"_s;
    return {};
}

QString emptyStateTitle(bool isRefreshing, bool instrumentsEmpty,
                        const std::optional<QString> &lastError)
{
    if (!isRefreshing && instrumentsEmpty && lastError)
        return u"Connect your account"_s;
    return u"Loading prices..."_s;
}

std::optional<QString> emptyStateDetail(bool instrumentsEmpty,
                                        const std::optional<QString> &lastError)
{
    if (instrumentsEmpty && lastError && !lastError->isEmpty())
        return lastError;
    return std::nullopt;
}

QString checkForUpdateTitle(bool isCheckingForUpdates,
                            const std::optional<QDateTime> &manualUpdateCheckAvailableAt)
{
    // A running check takes precedence over a pending wait time.
    if (isCheckingForUpdates)
        return u"Checking for Update..."_s;
    if (manualUpdateCheckAvailableAt)
        return u"Check for Update after "_s + shortTime(*manualUpdateCheckAvailableAt);
    return u"Check for Update"_s;
}

QString unavailableLine(const Instrument &instrument)
{
    return instrumentLabel(instrument, InstrumentLabel::menu) + u"  updating"_s;
}

QStringList captionLines(const QString &text, int maxLines, int width)
{
    QStringList lines;
    QString current;
    bool cut = false;
    // Once `maxLines` lines are held, further lines are dropped, and `cut` records that text was
    // lost.
    const auto push = [&](QString line) {
        if (lines.size() == maxLines) {
            cut = true;
            return;
        }
        lines.append(std::move(line));
    };
    for (const QString &paragraph : text.split(u'\n')) {
        current.clear();
        for (QString word : paragraph.split(u' ', Qt::SkipEmptyParts)) {
            // A word longer than `width` first flushes the current line, then is cut into
            // `width`-sized pieces; its remainder joins lines normally.
            while (word.size() > width) {
                if (!current.isEmpty()) {
                    push(current);
                    current.clear();
                }
                push(word.left(width));
                word = word.mid(width);
            }
            if (current.isEmpty())
                current = word;
            else if (current.size() + 1 + word.size() <= width)
                current += u' ' + word;
            else {
                push(current);
                current = word;
            }
        }
        // Each paragraph ends its own line, so an empty paragraph yields an empty line.
        push(current);
    }
    // Width 5, maxLines 2, "ab cdefghij k" gives "ab" and "cdefg", and "hij k" is dropped. "cdefg"
    // then becomes "cdef…". With maxLines 0, nothing is returned.
    if (cut && !lines.isEmpty()) {
        QString &last = lines.last();
        if (last.size() >= width)
            last.chop(1);
        last += u'\u2026';
    }
    return lines;
}

} // namespace vantix
