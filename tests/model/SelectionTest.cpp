/*
 * Checks the selection helpers in model/Selection.h: ordering IDs by code point, turning an
 * instrument on or off, repairing the headline, merging a fresh payload into the quotes on show,
 * and listing selected instruments without quotes. The anonymous-namespace helpers build
 * catalogues, ID sets, quotes with no close, and payloads with a 300-second refresh, so each test
 * states only the IDs it needs.
 */
#include "model/Selection.h"

#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

Instrument instrument(const QString &id)
{
    // The symbol is the upper-cased ID and the name is "Name " plus the ID, so every entry stays
    // distinct.
    return {id, id.toUpper(), u"Name "_s + id, u"*"_s, {}, {}, {}, {}, false};
}

QList<Instrument> catalogue(const QStringList &ids)
{
    QList<Instrument> list;
    for (const auto &id : ids)
        list.append(instrument(id));
    return list;
}

QSet<QString> set(const QStringList &ids)
{
    return QSet<QString>(ids.begin(), ids.end());
}

QuoteSnapshot quote(const QString &id, double price)
{
    return {instrument(id), price, std::nullopt, std::nullopt};
}

AppPayload payload(const QStringList &ids, const QStringList &selected,
                   const QList<QuoteSnapshot> &snapshots, const QStringList &unavailable = {})
{
    AppPayload p;
    p.instruments = catalogue(ids);
    p.selectedInstrumentIDs = set(selected);
    p.snapshots = snapshots;
    p.unavailableIDs = set(unavailable);
    p.refreshSeconds = 300;
    return p;
}

} // namespace

class SelectionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ordersByCodePoint()
    {
        // U+FF5E sorts before U+1F600 by code point, after it by UTF-16 unit.
        const QString fullwidth = u"\uFF5E"_s, emoji = u"\U0001F600"_s;
        QVERIFY(codePointLess(fullwidth, emoji));
        QVERIFY(!codePointLess(emoji, fullwidth));
        // A prefix sorts before the longer string, and equal strings are not less.
        QVERIFY(codePointLess(u"a"_s, u"ab"_s));
        QVERIFY(!codePointLess(u"a"_s, u"a"_s));
        // Sorting a set gives a list in code-point order, with the emoji last.
        QCOMPARE(sortedByCodePoint(set({u"b"_s, emoji, u"a"_s, fullwidth})),
                 (QStringList{u"a"_s, u"b"_s, fullwidth, emoji}));
        QCOMPARE(firstByCodePoint(set({emoji, fullwidth})), fullwidth);
        // An empty set gives an empty string.
        QCOMPARE(firstByCodePoint({}), QString());
    }

    void togglesKeepASelectionWhileACatalogueIsLoaded_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("expected");
        const QStringList abc{u"a"_s, u"b"_s, u"c"_s};
        // Emptying the selection puts back the first catalogue entry, a, whichever ID was removed.
        QTest::newRow("deselect only one") << abc << QStringList{u"b"_s} << u"b"_s << false << QStringList{u"a"_s};
        QTest::newRow("deselect first, it returns") << abc << QStringList{u"a"_s} << u"a"_s << false << QStringList{u"a"_s};
        // Without a catalogue there is nothing to put back, so the selection stays empty.
        QTest::newRow("no catalogue, empties") << QStringList() << QStringList{u"x"_s} << u"x"_s << false << QStringList();
        QTest::newRow("select again") << abc << QStringList{u"a"_s} << u"a"_s << true << QStringList{u"a"_s};
        // Selecting an ID missing from the catalogue still adds it.
        QTest::newRow("select unknown id") << abc << QStringList{u"a"_s} << u"zz"_s << true << QStringList{u"a"_s, u"zz"_s};
        // Removing an ID that was not selected changes nothing.
        QTest::newRow("deselect absent") << abc << QStringList{u"a"_s} << u"c"_s << false << QStringList{u"a"_s};
    }

    void togglesKeepASelectionWhileACatalogueIsLoaded()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, selected);
        QFETCH(QString, id);
        QFETCH(bool, enabled);
        QFETCH(QStringList, expected);
        QCOMPARE(toggledSelection(set(selected), id, enabled, catalogue(ids)), set(expected));
    }

    void repairsTheHeadline_data()
    {
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QString>("expected");
        // A selected headline is kept; otherwise the smallest selected ID by code point is chosen
        // (a before c). With nothing selected, the first catalogue entry is used only when
        // fallback is true, and an empty ID otherwise.
        QTest::newRow("selected stays") << u"c"_s << QStringList{u"c"_s, u"a"_s} << QStringList{} << true << u"c"_s;
        QTest::newRow("unselected: first selected") << u"b"_s << QStringList{u"c"_s, u"a"_s} << QStringList{} << true << u"a"_s;
        QTest::newRow("empty: first selected") << QString() << QStringList{u"c"_s, u"a"_s} << QStringList{} << false << u"a"_s;
        QTest::newRow("nothing selected: catalogue") << u"b"_s << QStringList{} << QStringList{u"x"_s, u"a"_s} << true << u"x"_s;
        // The fallback flag governs only the catalogue step, which is why the empty-headline row
        // above still gets a.
        QTest::newRow("nothing selected, no fallback") << u"b"_s << QStringList{} << QStringList{u"x"_s} << false << QString();
        QTest::newRow("nothing at all") << u"b"_s << QStringList{} << QStringList{} << true << QString();
    }

    void repairsTheHeadline()
    {
        QFETCH(QString, headline);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, ids);
        QFETCH(bool, fallback);
        QFETCH(QString, expected);
        QCOMPARE(repairedHeadline(headline, set(selected), catalogue(ids), fallback), expected);
    }

    void mergeStampsPreviousPricesAndKeepsSelectedQuotes()
    {
        const QList<QuoteSnapshot> current{quote(u"a"_s, 10), quote(u"b"_s, 20)};
        // The current quotes are a at 10 and b at 20, with b as headline; the payload selects a
        // and c and brings c at 3, b at 21 and a at 10.
        const auto merged = mergePayload(
            current, u"b"_s,
            payload({u"a"_s, u"b"_s, u"c"_s}, {u"a"_s, u"c"_s},
                    {quote(u"c"_s, 3), quote(u"b"_s, 21), quote(u"a"_s, 10)}));
        // The price of every current quote is kept as a previous price, whether or not it stays
        // selected.
        QCOMPARE(merged.previousPrices, (QHash<QString, double>{{u"a"_s, 10}, {u"b"_s, 20}}));
        // b is no longer selected: its quote is dropped and the headline moves.
        QCOMPARE(merged.quotes.size(), 2);
        // The quotes follow the payload's order without b, so c comes before a. c had no earlier
        // quote and so has no previous price, while a gets its old 10.
        QCOMPARE(merged.quotes[0].instrument.id, u"c"_s);
        QCOMPARE(merged.quotes[0].previousRefreshPrice, std::nullopt);
        QCOMPARE(merged.quotes[1].previousRefreshPrice, std::optional<double>(10));
        // With b gone, the headline moves to a, the smallest selected ID.
        QCOMPARE(merged.headlineInstrumentID, u"a"_s);
        QCOMPARE(merged.lastError, std::nullopt);
    }

    void mergeReportsUnavailableSelectedInstruments()
    {
        // x and y are both unavailable but only y is selected: only the selected one is reported,
        // and it sets the unavailable-quotes message as the error.
        auto withXY = mergePayload({}, {}, payload({u"x"_s, u"y"_s}, {u"y"_s}, {}, {u"x"_s, u"y"_s}));
        QCOMPARE(withXY.unavailableInstrumentIDs, set({u"y"_s}));
        QCOMPARE(withXY.lastError, std::optional<QString>(unavailableQuotesMessage()));
        // When no unavailable ID is selected, there is no error.
        auto unselected = mergePayload({}, {}, payload({u"x"_s, u"y"_s}, {u"z"_s}, {}, {u"x"_s, u"y"_s}));
        QVERIFY(unselected.unavailableInstrumentIDs.isEmpty());
        QCOMPARE(unselected.lastError, std::nullopt);
    }

    void mergeWithAnEmptySelectionFallsBackToTheCatalogue()
    {
        // With an empty selection every payload quote is dropped, and the headline moves to the
        // first catalogue entry, q, even though a was the headline and has a quote.
        auto merged = mergePayload({quote(u"a"_s, 1)}, u"a"_s,
                                   payload({u"q"_s, u"a"_s}, {}, {quote(u"a"_s, 2)}));
        QVERIFY(merged.quotes.isEmpty());
        QCOMPARE(merged.headlineInstrumentID, u"q"_s);
    }

    void unavailableInstrumentsIncludeSelectedWithoutQuote()
    {
        // The catalogue is a to d and a to c are selected, with a and d marked unavailable and
        // quotes for a and c. So a is marked unavailable, b lacks a quote, c is priced and d is
        // not selected.
        const auto list = unavailableInstruments(catalogue({u"a"_s, u"b"_s, u"c"_s, u"d"_s}),
                                                 set({u"a"_s, u"b"_s, u"c"_s}), set({u"a"_s, u"d"_s}),
                                                 {quote(u"a"_s, 1), quote(u"c"_s, 1)});
        QStringList ids;
        for (const auto &i : list)
            ids.append(i.id);
        QCOMPARE(ids, (QStringList{u"a"_s, u"b"_s})); // catalogue order; d is not selected
        // An empty catalogue yields no selected instruments, whatever the set holds.
        QCOMPARE(selectedInstruments({}, set({u"a"_s})).size(), 0);
    }
};

QTEST_GUILESS_MAIN(SelectionTest)
#include "SelectionTest.moc"
