/*
 * Keeps the instrument selection and the headline consistent, and folds a refresh answer into the
 * held quotes. Code-point order picks the "first" id whenever a headline must be replaced.
 * toggledSelection and repairedHeadline keep the selection nonempty and the headline selected
 * while a catalogue exists. mergePayload takes previous prices from the current quotes, repairs
 * the headline against the payload's selection, and keeps only selected snapshots and unavailable
 * ids, so its result can replace the held state in one step.
 */
#include "model/Selection.h"

#include <algorithm>

namespace vantix {

bool codePointLess(QStringView a, QStringView b)
{
    auto ia = a.begin(), ib = b.begin();
    while (ia != a.end() && ib != b.end()) {
        char32_t ca = ia->unicode(), cb = ib->unicode();
        // A high surrogate followed by a low one is read as one code point, and the iterator skips
        // the pair; a lone surrogate compares as its own unit. So U+1F600 (units D83D DE00) sorts
        // after U+FFFD, the reverse of plain UTF-16 order.
        if (ia->isHighSurrogate() && ia + 1 != a.end() && (ia + 1)->isLowSurrogate())
            ca = QChar::surrogateToUcs4(*ia, *(ia + 1)), ++ia;
        if (ib->isHighSurrogate() && ib + 1 != b.end() && (ib + 1)->isLowSurrogate())
            cb = QChar::surrogateToUcs4(*ib, *(ib + 1)), ++ib;
        if (ca != cb)
            return ca < cb;
        ++ia, ++ib;
    }
    // On an equal common prefix the shorter text is less; equal texts give false, as std::sort
    // requires.
    return ia == a.end() && ib != b.end();
}

QStringList sortedByCodePoint(const QSet<QString> &ids)
{
    // A QSet has no order, so the list is sorted to make the result stable.
    QStringList list(ids.begin(), ids.end());
    std::sort(list.begin(), list.end(),
              [](const QString &a, const QString &b) { return codePointLess(a, b); });
    return list;
}

QString firstByCodePoint(const QSet<QString> &ids)
{
    if (ids.isEmpty())
        return {};
    return *std::min_element(ids.begin(), ids.end(), [](const QString &a, const QString &b) {
        return codePointLess(a, b);
    });
}

QSet<QString> toggledSelection(QSet<QString> selection, const QString &id, bool enabled,
                               const QList<Instrument> &catalogue)
{
    if (enabled)
        selection.insert(id);
    else
        selection.remove(id);
    // Switching off the last id re-selects the first catalogue entry; with no catalogue the result
    // can be empty.
    if (selection.isEmpty() && !catalogue.isEmpty())
        selection.insert(catalogue.first().id);
    return selection;
}

QString repairedHeadline(const QString &headline, const QSet<QString> &selection,
                         const QList<Instrument> &catalogue, bool catalogueFallback)
{
    if (!headline.isEmpty() && selection.contains(headline))
        return headline;
    if (!selection.isEmpty())
        return firstByCodePoint(selection);
    if (catalogueFallback && !catalogue.isEmpty())
        return catalogue.first().id;
    return {};
}

QList<Instrument> selectedInstruments(const QList<Instrument> &catalogue,
                                      const QSet<QString> &selection)
{
    QList<Instrument> result;
    for (const auto &instrument : catalogue) {
        if (selection.contains(instrument.id))
            result.append(instrument);
    }
    return result;
}

QList<Instrument> unavailableInstruments(const QList<Instrument> &catalogue,
                                         const QSet<QString> &selection,
                                         const QSet<QString> &unavailableIDs,
                                         const QList<QuoteSnapshot> &quotes)
{
    QSet<QString> quoted;
    for (const auto &quote : quotes)
        quoted.insert(quote.instrument.id);
    QList<Instrument> result;
    for (const auto &instrument : catalogue) {
        if (selection.contains(instrument.id) &&
            (unavailableIDs.contains(instrument.id) || !quoted.contains(instrument.id)))
            result.append(instrument);
    }
    return result;
}

MergedRefresh mergePayload(const QList<QuoteSnapshot> &currentQuotes,
                           const QString &currentHeadline, const AppPayload &payload)
{
    MergedRefresh merged;
    merged.previousPrices.reserve(currentQuotes.size());
    for (const auto &quote : currentQuotes)
        merged.previousPrices.insert(quote.instrument.id, quote.price);

    const auto &selection = payload.selectedInstrumentIDs;
    merged.headlineInstrumentID =
        repairedHeadline(currentHeadline, selection, payload.instruments, true);

    merged.quotes.reserve(payload.snapshots.size());
    for (const auto &snapshot : payload.snapshots) {
        if (!selection.contains(snapshot.instrument.id))
            continue;
        QuoteSnapshot quote = snapshot;
        // Previous prices come from the quotes held before this answer. A newly selected
        // instrument therefore gets no previousRefreshPrice, and trendOf shows it flat.
        auto previous = merged.previousPrices.constFind(snapshot.instrument.id);
        quote.previousRefreshPrice = previous != merged.previousPrices.cend()
                                         ? std::optional<double>(*previous)
                                         : std::nullopt;
        merged.quotes.append(std::move(quote));
    }

    // Unavailable ids of instruments that are not selected are dropped. Any that remain set
    // lastError to the shared message; otherwise lastError stays empty.
    for (const auto &id : payload.unavailableIDs) {
        if (selection.contains(id))
            merged.unavailableInstrumentIDs.insert(id);
    }
    if (!merged.unavailableInstrumentIDs.isEmpty())
        merged.lastError = unavailableQuotesMessage();
    return merged;
}

} // namespace vantix
