/*
 * Table-driven checks of the display text helpers in model/DisplayTexts.h: the four forms of an
 * instrument's label, the title and detail of the empty menu state, the update menu title, and
 * caption wrapping. Each test feeds plain values and compares exact strings, so any change in
 * spacing or wording shows up here.
 */
#include "model/DisplayTexts.h"

#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

class DisplayTextsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void instrumentLabels_data()
    {
        // One instrument is rendered in every form; each form combines icon, symbol and name
        // differently.
        QTest::addColumn<InstrumentLabel>("form");
        QTest::addColumn<QString>("label");
        QTest::newRow("headline") << InstrumentLabel::headline << u"\u20BF BTC"_s;
        QTest::newRow("menu") << InstrumentLabel::menu << u"\u20BF BTC  Bitcoin"_s;
        QTest::newRow("title") << InstrumentLabel::title << u"\u20BF Bitcoin (BTC)"_s;
        QTest::newRow("symbol") << InstrumentLabel::symbol << u"BTC"_s;
    }
    void instrumentLabels()
    {
        QFETCH(InstrumentLabel, form);
        QFETCH(QString, label);
        Instrument bitcoin;
        bitcoin.id = u"btc"_s;
        bitcoin.symbol = u"BTC"_s;
        bitcoin.name = u"Bitcoin"_s;
        bitcoin.icon = u"\u20BF"_s;
        QCOMPARE(instrumentLabel(bitcoin, form), label);
    }

    void emptyState_data()
    {
        QTest::addColumn<bool>("refreshing");
        QTest::addColumn<bool>("noCatalogue");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<QString>>("detail");
        const std::optional<QString> none;
        const std::optional<QString> bad(u"Bad key."_s);
        const std::optional<QString> empty(QString{});
        // The title says loading while refreshing, or whenever nothing failed; the connect title
        // appears only when idle with no catalogue and an error.
        QTest::newRow("first start") << true << true << none << u"Loading prices..."_s << none;
        QTest::newRow("refreshing after an error")
            << true << true << bad << u"Loading prices..."_s << bad;
        QTest::newRow("failed, no catalogue")
            << false << true << bad << u"Connect your account"_s << bad;
        // An empty error string still picks the connect title but gives no detail.
        QTest::newRow("empty error counts")
            << false << true << empty << u"Connect your account"_s << none;
        // With a catalogue, an error neither changes the title nor adds a detail.
        QTest::newRow("catalogue but no quotes")
            << false << false << bad << u"Loading prices..."_s << none;
        QTest::newRow("idle, nothing yet")
            << false << true << none << u"Loading prices..."_s << none;
    }
    void emptyState()
    {
        QFETCH(bool, refreshing);
        QFETCH(bool, noCatalogue);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, title);
        QFETCH(std::optional<QString>, detail);
        QCOMPARE(emptyStateTitle(refreshing, noCatalogue, error), title);
        QCOMPARE(emptyStateDetail(noCatalogue, error), detail);
    }

    void updateCheckTitle()
    {
        // The test runs in UTC and en_US: ICU's short time puts a narrow no-break space
        // before the day period.
        const QDateTime at(QDate(2026, 12, 12), QTime(15, 45), Qt::UTC);
        // While checking, no time is shown; with no time at all, the title has no suffix.
        QCOMPARE(checkForUpdateTitle(true, at), u"Checking for Update..."_s);
        // 15:45 UTC is rendered as the locale's short 12-hour time.
        QCOMPARE(checkForUpdateTitle(false, at), u"Check for Update after 3:45 PM"_s);
        QCOMPARE(checkForUpdateTitle(false, std::nullopt), u"Check for Update"_s);
    }

    void captionLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("fits") << u"Bad key."_s << 20 << QStringList{u"Bad key."_s};
        QTest::newRow("wraps at blanks")
            << u"one two three four"_s << 9 << QStringList{u"one two"_s, u"three"_s, u"four"_s};
        // Lines are capped at three, and the third is cut to the width with a trailing ellipsis:
        // width 2 leaves one letter plus the ellipsis.
        QTest::newRow("cut after three lines")
            << u"aa bb cc dd ee"_s << 2 << QStringList{u"aa"_s, u"bb"_s, u"c\u2026"_s};
        // A word longer than the width is split into pieces of that width.
        QTest::newRow("long word split")
            << u"abcdefgh"_s << 3 << QStringList{u"abc"_s, u"def"_s, u"gh"_s};
        QTest::newRow("keeps line breaks") << u"a\nb"_s << 10 << QStringList{u"a"_s, u"b"_s};
        // Empty input returns one empty line, not an empty list.
        QTest::newRow("empty text is one empty line") << QString() << 10 << QStringList{QString()};
    }
    void captionLines()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QStringList, lines);
        // Every row uses three as the line limit.
        QCOMPARE(vantix::captionLines(text, 3, width), lines);
    }
};

QTEST_GUILESS_MAIN(DisplayTextsTest)
#include "DisplayTextsTest.moc"
