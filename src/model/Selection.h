#pragma once

#include "model/AppPayload.h"

#include <QSet>
#include <QStringList>

namespace vantix {

// Ordering by Unicode code point (not UTF-16 unit): the order every "first selected" rule uses.
bool codePointLess(QStringView a, QStringView b);
QStringList sortedByCodePoint(const QSet<QString> &ids);
// The smallest id, or an empty text for an empty set.
QString firstByCodePoint(const QSet<QString> &ids);

// The selection after switching `id` on or off: never empty while a catalogue is loaded.
QSet<QString> toggledSelection(QSet<QString> selection, const QString &id, bool enabled,
                               const QList<Instrument> &catalogue);

// The headline kept if it is selected, else the first selected id, else (with
// `catalogueFallback`) the first catalogue id, else empty.
QString repairedHeadline(const QString &headline, const QSet<QString> &selection,
                         const QList<Instrument> &catalogue, bool catalogueFallback);

// Catalogue entries (in catalogue order) that are selected.
QList<Instrument> selectedInstruments(const QList<Instrument> &catalogue,
                                      const QSet<QString> &selection);

// Selected catalogue entries without a usable quote.
QList<Instrument> unavailableInstruments(const QList<Instrument> &catalogue,
                                         const QSet<QString> &selection,
                                         const QSet<QString> &unavailableIDs,
                                         const QList<QuoteSnapshot> &quotes);

// What a successful refresh changes, computed from the state as it stands when the answer
// is applied.
struct MergedRefresh
{
    QHash<QString, double> previousPrices;
    QString headlineInstrumentID;
    QList<QuoteSnapshot> quotes;
    QSet<QString> unavailableInstrumentIDs;
    std::optional<QString> lastError;
};

MergedRefresh mergePayload(const QList<QuoteSnapshot> &currentQuotes,
                           const QString &currentHeadline, const AppPayload &payload);

inline QString unavailableQuotesMessage()
{
    return QStringLiteral("Some quotes are currently unavailable from VANTIX.app.");
}

} // namespace vantix
