/*
 * Checks the formatting and summary helpers: dollar amounts laid out per locale, the rule that
 * picks how many decimals to show, a quote's summary and menu lines, the headline summary, and the
 * trend mark. btc() and snapshot() build every quote. In snapshot(), after the instrument come the
 * price, the close and the price from the previous refresh, and the tests set only the ones they
 * need.
 */
#include "model/Formatting.h"
#include "model/Summary.h"

#include <QtTest>

#include <clocale>
#include <cmath>
#include <limits>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

Instrument btc()
{
    return {u"btc"_s, u"BTC"_s, u"Bitcoin"_s, u"\u20BF"_s, u"USD"_s, u"crypto"_s, {}, {}, true};
}

// The defaults leave the close and the previous price unset, so a quote built from a price alone
// has no change to report.
QuoteSnapshot snapshot(double price, std::optional<double> close = std::nullopt,
                       std::optional<double> previous = std::nullopt, Instrument instrument = btc())
{
    return {std::move(instrument), price, close, previous};
}

} // namespace

class FormattingTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void formatsUsDollarsInTheLocale_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("expected");
        // Amounts below 1000 keep two decimals; those at or above keep none.
        QTest::newRow("two digits, rounded") << QByteArray("en_US") << 78.456 << u"$78.46"_s;
        QTest::newRow("thousands, no digits") << QByteArray("en_US") << 2345.67 << u"$2,346"_s;
        QTest::newRow("negative") << QByteArray("en_US") << -12.3 << u"-$12.30"_s;
        QTest::newRow("999.99 keeps two") << QByteArray("en_US") << 999.99 << u"$999.99"_s;
        // The decimal count is chosen from the raw amount, so 999.996 keeps two decimals and
        // rounds to 1,000.00 rather than dropping to none.
        QTest::newRow("999.996 rounds up, keeps two") << QByteArray("en_US") << 999.996 << u"$1,000.00"_s;
        QTest::newRow("1000 none") << QByteArray("en_US") << 1000.0 << u"$1,000"_s;
        QTest::newRow("-1000 none") << QByteArray("en_US") << -1000.0 << u"-$1,000"_s;
        // 0.125 and 0.375 are exact in binary, so these rows test the tie rule itself: half-even
        // gives 0.12 and 0.38.
        QTest::newRow("half-even down") << QByteArray("en_US") << 0.125 << u"$0.12"_s;
        QTest::newRow("half-even up") << QByteArray("en_US") << 0.375 << u"$0.38"_s;
        // 1234.5 with no decimals ties between 1234 and 1235; half-even keeps the even 1234, with
        // the German separators and the sign after a no-break space.
        QTest::newRow("German layout, half-even") << QByteArray("de_DE") << 1234.5 << u"1.234\u00A0$"_s;
    }

    void formatsUsDollarsInTheLocale()
    {
        QFETCH(QByteArray, locale);
        QFETCH(double, amount);
        QFETCH(QString, expected);
        // The decimal count comes from displayDecimals, so both helpers are checked together.
        QCOMPARE(formattedCurrency(amount, displayDecimals(amount), locale.constData()), expected);
    }

    void moreLayoutsOfTheDollar_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("expected");
        QTest::newRow("German negative") << QByteArray("de_DE") << -12.345 << u"-12,35\u00A0$"_s;
        // The currency stays US dollars in every locale; only the layout and how the dollar is
        // written follow the locale.
        QTest::newRow("French, not the franc") << QByteArray("fr_FR") << 78.456 << u"78,46\u00A0$US"_s;
        QTest::newRow("Canadian, not their dollar") << QByteArray("en_CA") << 2345.67 << u"US$2,346"_s;
        // -0.001 rounds to 0.00 yet keeps its minus sign.
        QTest::newRow("rounds to zero, keeps the sign") << QByteArray("en_US") << -0.001 << u"-$0.00"_s;
    }

    void moreLayoutsOfTheDollar()
    {
        QFETCH(QByteArray, locale);
        QFETCH(double, amount);
        QFETCH(QString, expected);
        QCOMPARE(formattedCurrency(amount, displayDecimals(amount), locale.constData()), expected);
    }

    void aCLocaleGetsTheAmericanLayout()
    {
        // The test runs with LANG=en_US.UTF-8; LANG=C gives the C locale.
        QCOMPARE(formattedCurrency(2345.67, 0, "C"), u"$2,346"_s);
        const QLocale saved;
        // The default QLocale is set to C only for the two calls below, then restored so later
        // tests keep en_US.
        QLocale::setDefault(QLocale::c());
        const QString text = formattedCurrency(2345.67, 0);
        const QString time = shortTime(QDateTime(QDate(2026, 12, 12), QTime(15, 45)));
        QLocale::setDefault(saved);
        QCOMPARE(text, u"$2,346"_s);
        // shortTime also falls back to the American 12-hour form.
        QCOMPARE(time, u"3:45 PM"_s);
    }

    void theDisplayDecimalsRule()
    {
        // The cut is at an absolute value of 1000: 999.999 still gets two decimals, while 1000 and
        // -1000 get none.
        QCOMPARE(displayDecimals(999.999), 2);
        QCOMPARE(displayDecimals(1000), 0);
        QCOMPARE(displayDecimals(-1000), 0);
        // NaN gets two decimals; infinity gets none.
        QCOMPARE(displayDecimals(std::nan("")), 2);
        QCOMPARE(displayDecimals(std::numeric_limits<double>::infinity()), 0);
    }

    void summaryLine_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<std::optional<double>>("close");
        QTest::addColumn<QString>("expected");
        // The percent is (price − close) / close: 105 against 100 gives +5.00% with the up mark.
        QTest::newRow("rise") << 105.0 << std::optional<double>(100) << u"\u25B2 +5.00%"_s;
        QTest::newRow("fall") << 95.0 << std::optional<double>(100) << u"\u25BC -5.00%"_s;
        QTest::newRow("flat") << 100.0 << std::optional<double>(100) << u"\u2022 +0.00%"_s;
        // 99.9999 against 100 is -0.0001%, shown as -0.00% but still with the down mark, so the
        // mark follows the sign, not the rounded text.
        QTest::newRow("tiny fall") << 99.9999 << std::optional<double>(100) << u"\u25BC -0.00%"_s;
        QTest::newRow("no close") << 10.0 << std::optional<double>() << u"Server-backed feed"_s;
        // A missing close or a close of zero, where no percent can be divided out, gives the fixed
        // text instead.
        QTest::newRow("close zero") << 10.0 << std::optional<double>(0) << u"Server-backed feed"_s;
    }

    void summaryLine()
    {
        QFETCH(double, price);
        QFETCH(std::optional<double>, close);
        QFETCH(QString, expected);
        QCOMPARE(snapshot(price, close).summaryLine(), expected);
    }

    void percentUsesAPointInEveryLocale()
    {
        // Qt sets LC_NUMERIC from the environment at start; a German one must not leak in.
        const char *previous = std::setlocale(LC_NUMERIC, nullptr);
        const std::string saved = previous ? previous : "C";
        // Tries a locale whose decimal mark is a comma, then C.UTF-8; the test is skipped if
        // neither exists.
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "C.UTF-8"))
            QSKIP("no other locale to switch to");
        // 101.5 against 100 must read +1.50% with a point.
        const QString line = snapshot(101.5, 100).summaryLine();
        // Restored before the compare, so a failure still leaves the earlier numeric locale in
        // place.
        std::setlocale(LC_NUMERIC, saved.c_str());
        QCOMPARE(line, u"\u25B2 +1.50%"_s);
    }

    void menuLine_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("simulated");
        QTest::addColumn<QString>("expected");
        QTest::newRow("live") << 78.456 << false << false << u"\u20BF BTC  Bitcoin  $78.46"_s;
        // 64123.4 is at least 1000, so no decimals are shown.
        QTest::newRow("large") << 64123.4 << false << false << u"\u20BF BTC  Bitcoin  $64,123"_s;
        QTest::newRow("stale") << 78.456 << true << false << u"\u20BF BTC  Bitcoin  $78.46  stale"_s;
        QTest::newRow("simulated")
            << 78.456 << false << true << u"\u20BF BTC  Bitcoin  $78.46  simulated"_s;
        // One mark only: the one that warns of an old price.
        QTest::newRow("stale and simulated")
            << 78.456 << true << true << u"\u20BF BTC  Bitcoin  $78.46  stale"_s;
    }

    void menuLine()
    {
        QFETCH(double, price);
        QFETCH(bool, stale);
        QFETCH(bool, simulated);
        QFETCH(QString, expected);
        QuoteSnapshot quote = snapshot(price);
        quote.isStale = stale;
        quote.isSimulated = simulated;
        QCOMPARE(quote.menuLine(), expected);
    }

    void summaryFollowsTheHeadline()
    {
        // b's price of 2000 against a close of 1000 gives +100.00%, and its previous refresh price
        // of 1999 lies below 2000, so its trend is up.
        Instrument a = btc(), b = btc();
        a.id = u"a"_s, a.symbol = u"AAA"_s;
        b.id = u"b"_s, b.symbol = u"BBB"_s;
        const QList<QuoteSnapshot> quotes{snapshot(1, 1, std::nullopt, a), snapshot(2000, 1000, 1999, b)};

        // With no quotes, the placeholder is returned whatever the headline ID.
        QCOMPARE(buildSummary({}, u"b"_s), MenuBarSummary::placeholder());
        const MenuBarSummary headline = buildSummary(quotes, u"b"_s);
        // The prefix is the icon, the symbol and a trailing space.
        QCOMPARE(headline.prefix, u"\u20BF BBB "_s);
        QCOMPARE(headline.priceText, u"$2,000"_s);
        QCOMPARE(headline.subtitle, u"\u25B2 +100.00%"_s);
        QCOMPARE(headline.trend, TrendDirection::up);
        // A headline without a quote (or none at all) shows the first quote.
        QCOMPARE(buildSummary(quotes, u"c"_s).prefix, u"\u20BF AAA "_s);
        QCOMPARE(buildSummary(quotes, QString()).prefix, u"\u20BF AAA "_s);
    }

    void trendComparesWithThePreviousRefresh_data()
    {
        QTest::addColumn<std::optional<double>>("previous");
        QTest::addColumn<double>("price");
        QTest::addColumn<TrendDirection>("trend");
        // With no previous refresh the trend is flat, even though the price is above the close.
        QTest::newRow("first refresh") << std::optional<double>() << 105.0 << TrendDirection::flat;
        QTest::newRow("up") << std::optional<double>(100) << 100.5 << TrendDirection::up;
        QTest::newRow("down") << std::optional<double>(100) << 99.5 << TrendDirection::down;
        QTest::newRow("same") << std::optional<double>(100) << 100.0 << TrendDirection::flat;
        // A NaN previous price also counts as flat.
        QTest::newRow("nan") << std::optional<double>(std::nan("")) << 100.0 << TrendDirection::flat;
    }

    void trendComparesWithThePreviousRefresh()
    {
        QFETCH(std::optional<double>, previous);
        QFETCH(double, price);
        QFETCH(TrendDirection, trend);
        // The close says "up" in every row: the trend must not read it.
        QCOMPARE(trendOf(snapshot(price, 1, previous)), trend);
    }

    void shortTimeHasNoDate()
    {
        const QDateTime moment(QDate(2026, 12, 12), QTime(15, 45), Qt::UTC);
        const QString text = shortTime(moment, "en_US");
        // Only the ends are pinned; the character between the time and PM is left unchecked.
        QVERIFY2(text.startsWith(u"3:45"_s) && text.endsWith(u"PM"_s), qPrintable(text));
        // No year may appear in a short time.
        QVERIFY(!text.contains(u"2026"_s));
    }
};

QTEST_GUILESS_MAIN(FormattingTest)
#include "FormattingTest.moc"
