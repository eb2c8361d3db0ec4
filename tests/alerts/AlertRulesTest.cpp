/*
 * Tests the pure alert rules on their own: reading a typed target price, deciding whether a price
 * move crosses an alert's target, picking which alerts fire on a refresh, and building
 * notification and list texts. Each slot pairs a _data table with a body that fetches the row's
 * columns and compares the result of one call, and QtTest runs every row as its own case. The
 * helpers below build quotes and alerts with only the fields the rules look at. They also flatten
 * fired alerts into "alertID@instrumentID" strings, so one list comparison checks both the order
 * and the pairing.
 */
#include "alerts/AlertRules.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace vantix;
using namespace Qt::StringLiterals;

using PreviousPrices = QHash<QString, double>;

namespace {

// Used where a price or target is not a number. Every ordered comparison with NaN is false, so
// each of these rows expects no crossing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Fills the instrument with id as its id, the upper-cased id as its second field and "Name of "
// plus id as its third, leaving the rest defaulted. For example, quote("a", 999.75) gives the "A"
// seen in titles and the "Name of a" seen in bodies.
QuoteSnapshot quote(const QString &id, double price)
{
    return {{id, id.toUpper(), u"Name of "_s + id, {}, {}, {}, {}, {}, false}, price, {}, {}};
}

// Builds the alert from its four fields in order: id, instrument id, direction and target.
PriceAlert alert(const QString &id, const QString &instrumentID, PriceAlertDirection direction,
                 double target)
{
    return {id, instrumentID, direction, target};
}

// Keeps the order of the fired list and joins each alert id to the id of the quote that fired it.
// For example, alert 2 fired by a quote for a gives "2@a".
QStringList firedIDs(const QList<FiredAlert> &fired)
{
    QStringList ids;
    for (const auto &f : fired)
        ids.append(f.alert.id + u'@' + f.quote.instrument.id);
    return ids;
}

} // namespace

class AlertRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The value column is read only when accepted is true. Taken together, the rows show that
    // dollar signs and commas are stripped wherever they stand, so a comma is never a decimal
    // separator. Surrounding whitespace is trimmed but an inner blank rejects the text.
    // Hexadecimal floats are read. Zero, negatives, infinities, NaN, overflow and non-ASCII digits
    // are all refused.
    void parsesTargetPrices_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("value");
        QTest::newRow("dollar sign and thousands comma") << u"$1,234.50"_s << true << 1234.5;
        QTest::newRow("blanks around") << u" 75 "_s << true << 75.0;
        QTest::newRow("tabs and newlines around") << u"\n\t75\r\n"_s << true << 75.0;
        // "1,5" becomes "15" once the comma is removed, and is not read as 1.5.
        QTest::newRow("comma is removed, not a decimal point") << u"1,5"_s << true << 15.0;
        QTest::newRow("exponent") << u"1e3"_s << true << 1000.0;
        QTest::newRow("explicit plus") << u"+2.5"_s << true << 2.5;
        QTest::newRow("leading point") << u".5"_s << true << 0.5;
        // The blank between "$" and "12" is accepted, unlike the inner blank in "1 000". This fits
        // the dollar sign being removed before trimming, which leaves only outer blanks around
        // "12".
        QTest::newRow("dollar after blanks") << u"  $ 12"_s << true << 12.0;
        QTest::newRow("hexadecimal") << u"0x1p4"_s << true << 16.0;
        // 0x1.8 is 1.5 in hexadecimal, and p1 multiplies it by 2, giving 3.
        QTest::newRow("hexadecimal fraction") << u"0x1.8p1"_s << true << 3.0;
        QTest::newRow("hexadecimal with dollar") << u"$0x10"_s << true << 16.0;
        QTest::newRow("zero") << u"0"_s << false << 0.0;
        QTest::newRow("negative zero") << u"-0"_s << false << 0.0;
        QTest::newRow("negative") << u"-5"_s << false << 0.0;
        QTest::newRow("empty") << QString() << false << 0.0;
        QTest::newRow("only blanks") << u"   "_s << false << 0.0;
        QTest::newRow("only a dollar sign") << u"$"_s << false << 0.0;
        // Nothing is left once the dollar signs, comma and blanks go, so this row is refused like
        // the empty one.
        QTest::newRow("only signs and commas") << u" $,$ "_s << false << 0.0;
        QTest::newRow("words") << u"abc"_s << false << 0.0;
        QTest::newRow("trailing garbage") << u"12abc"_s << false << 0.0;
        QTest::newRow("inner blank stays") << u"1 000"_s << false << 0.0;
        QTest::newRow("two points") << u"1.5.5"_s << false << 0.0;
        QTest::newRow("hexadecimal prefix only") << u"0x"_s << false << 0.0;
        QTest::newRow("inner NUL") << QString(u"12\u0000 5"_s) << false << 0.0;
        // Dropping the comma turns "1.234,5" into "1.2345", so the point stays the decimal
        // separator.
        QTest::newRow("decimal comma with point") << u"1.234,5"_s << true << 1.2345;
        QTest::newRow("non-ASCII digits") << u"\u0661\u0662"_s << false << 0.0;
        QTest::newRow("inf") << u"inf"_s << false << 0.0;
        QTest::newRow("infinity") << u"Infinity"_s << false << 0.0;
        QTest::newRow("negative infinity") << u"-inf"_s << false << 0.0;
        // 1e400 is beyond the range of a double. It overflows to infinity, and infinity is refused
        // just like a literal "inf".
        QTest::newRow("overflow to infinity") << u"1e400"_s << false << 0.0;
        QTest::newRow("nan") << u"nan"_s << false << 0.0;
        QTest::newRow("NaN with payload") << u"NAN(0x1)"_s << false << 0.0;
    }

    // A refused parse holds no value, so the value is dereferenced only on accepted rows.
    void parsesTargetPrices()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(double, value);
        const auto parsed = parseAlertTargetPrice(text);
        QCOMPARE(parsed.has_value(), accepted);
        if (accepted)
            QCOMPARE(*parsed, value);
    }

    // Per these rows, an alert fires only when the previous price lay strictly on the near side
    // and the current price reaches or passes the target. For above, that is previous < target <=
    // current. For below, it is previous > target >= current. A NaN in any of the three values
    // never fires.
    void crossesStrictlyFromTheFarSide_data()
    {
        QTest::addColumn<PriceAlertDirection>("direction");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("previous");
        QTest::addColumn<double>("current");
        QTest::addColumn<bool>("fires");
        const auto above = PriceAlertDirection::above;
        const auto below = PriceAlertDirection::below;
        QTest::newRow("above: reaches the target") << above << 100.0 << 99.0 << 100.0 << true;
        QTest::newRow("above: jumps past") << above << 100.0 << 99.0 << 250.0 << true;
        // The previous price equals the target, which is not the near side, so nothing fires even
        // though 101 is beyond the target.
        QTest::newRow("above: starts at the target") << above << 100.0 << 100.0 << 101.0 << false;
        QTest::newRow("above: stays beyond") << above << 100.0 << 101.0 << 102.0 << false;
        QTest::newRow("above: moves away") << above << 100.0 << 99.0 << 98.0 << false;
        // Falling from 101 to 99 passes 100 the wrong way for an above alert, so it does not fire.
        QTest::newRow("above: falls through") << above << 100.0 << 101.0 << 99.0 << false;
        QTest::newRow("above: unchanged below") << above << 100.0 << 99.0 << 99.0 << false;
        QTest::newRow("below: reaches the target") << below << 100.0 << 101.0 << 100.0 << true;
        QTest::newRow("below: jumps past") << below << 100.0 << 101.0 << 3.0 << true;
        QTest::newRow("below: starts at the target") << below << 100.0 << 100.0 << 99.0 << false;
        QTest::newRow("below: stays beyond") << below << 100.0 << 99.0 << 98.0 << false;
        QTest::newRow("below: rises through") << below << 100.0 << 99.0 << 101.0 << false;
        QTest::newRow("above: NaN before") << above << 100.0 << kNaN << 100.0 << false;
        QTest::newRow("above: NaN now") << above << 100.0 << 99.0 << kNaN << false;
        QTest::newRow("below: NaN before") << below << 100.0 << kNaN << 100.0 << false;
        QTest::newRow("below: NaN now") << below << 100.0 << 101.0 << kNaN << false;
        QTest::newRow("above: NaN target") << above << kNaN << 99.0 << 101.0 << false;
        QTest::newRow("below: NaN target") << below << kNaN << 101.0 << 99.0 << false;
    }

    // The alert's id and instrument stay fixed because the rows vary only the direction and the
    // target.
    void crossesStrictlyFromTheFarSide()
    {
        QFETCH(PriceAlertDirection, direction);
        QFETCH(double, target);
        QFETCH(double, previous);
        QFETCH(double, current);
        QFETCH(bool, fires);
        QCOMPARE(crosses(alert(u"X"_s, u"a"_s, direction, target), previous, current), fires);
    }

    // firedAlerts takes the refreshed quotes, a map from instrument id to previous price, and the
    // alert list. The rows expect quotes to be walked in order, and for each quote the alerts on
    // its instrument in list order. An instrument missing from the map fires nothing, as does an
    // alert whose instrument has no quote. Duplicate alerts fire separately, and every quote is
    // checked even when two share an instrument.
    void firesInQuoteOrderThenListOrder_data()
    {
        QTest::addColumn<QList<QuoteSnapshot>>("quotes");
        QTest::addColumn<PreviousPrices>("previous");
        QTest::addColumn<QList<PriceAlert>>("alerts");
        QTest::addColumn<QStringList>("expected");
        const auto above = PriceAlertDirection::above;
        const auto below = PriceAlertDirection::below;

        QTest::newRow("first refresh: no previous prices, nothing fires")
            << QList<QuoteSnapshot>{quote(u"a"_s, 500)} << PreviousPrices{}
            << QList<PriceAlert>{alert(u"1"_s, u"a"_s, above, 100)} << QStringList{};
        // The price moves from 80 to 120, crossing the targets 90 and 100 but not 130. The result
        // keeps list order, 2 before 1, rather than sorting by id or target.
        QTest::newRow("two alerts on one instrument, in list order")
            << QList<QuoteSnapshot>{quote(u"a"_s, 120)} << PreviousPrices{{u"a"_s, 80}}
            << QList<PriceAlert>{alert(u"2"_s, u"a"_s, above, 100),
                                 alert(u"1"_s, u"a"_s, above, 90),
                                 alert(u"3"_s, u"a"_s, above, 130)}
            << QStringList{u"2@a"_s, u"1@a"_s};
        // B fires first because the quote for b comes first, even though A is first in the alert
        // list.
        QTest::newRow("quote order before list order")
            << QList<QuoteSnapshot>{quote(u"b"_s, 5), quote(u"a"_s, 120)}
            << PreviousPrices{{u"a"_s, 80}, {u"b"_s, 15}}
            << QList<PriceAlert>{alert(u"A"_s, u"a"_s, above, 100),
                                 alert(u"B"_s, u"b"_s, below, 10)}
            << QStringList{u"B@b"_s, u"A@a"_s};
        // There is no previous price for a, so alert A is skipped, while b's move from 80 to 120
        // still fires B.
        QTest::newRow("an instrument without a previous price is skipped, others fire")
            << QList<QuoteSnapshot>{quote(u"a"_s, 120), quote(u"b"_s, 120)}
            << PreviousPrices{{u"b"_s, 80}}
            << QList<PriceAlert>{alert(u"A"_s, u"a"_s, above, 100),
                                 alert(u"B"_s, u"b"_s, above, 100)}
            << QStringList{u"B@b"_s};
        QTest::newRow("no quote for the alert's instrument")
            << QList<QuoteSnapshot>{quote(u"a"_s, 120)}
            << PreviousPrices{{u"a"_s, 80}, {u"c"_s, 80}}
            << QList<PriceAlert>{alert(u"C"_s, u"c"_s, above, 100)} << QStringList{};
        QTest::newRow("duplicates both fire")
            << QList<QuoteSnapshot>{quote(u"a"_s, 100)} << PreviousPrices{{u"a"_s, 99}}
            << QList<PriceAlert>{alert(u"1"_s, u"a"_s, above, 100),
                                 alert(u"2"_s, u"a"_s, above, 100)}
            << QStringList{u"1@a"_s, u"2@a"_s};
        // With the previous price at 99, the first quote (100) crosses alert 1 above 100, and the
        // second quote (50) crosses alert 2 below 60. Each quote of a gives its own matches.
        QTest::newRow("two quotes of one instrument each count")
            << QList<QuoteSnapshot>{quote(u"a"_s, 100), quote(u"a"_s, 50)}
            << PreviousPrices{{u"a"_s, 99}}
            << QList<PriceAlert>{alert(u"1"_s, u"a"_s, above, 100),
                                 alert(u"2"_s, u"a"_s, below, 60)}
            << QStringList{u"1@a"_s, u"2@a"_s};
    }

    void firesInQuoteOrderThenListOrder()
    {
        QFETCH(QList<QuoteSnapshot>, quotes);
        QFETCH(PreviousPrices, previous);
        QFETCH(QList<PriceAlert>, alerts);
        QFETCH(QStringList, expected);
        QCOMPARE(firedIDs(firedAlerts(quotes, previous, alerts)), expected);
    }

    // The title is the instrument's upper-cased id, the direction word and the target. The body is
    // the instrument's name and the current price. Amounts under 1,000 keep two decimals. From
    // 1,000 up they are rounded to whole dollars with a thousands comma, so 2600.4 shows as
    // $2,600, 1000 as $1,000 and 999.99 stays $999.99.
    void notificationTexts_data()
    {
        QTest::addColumn<PriceAlertDirection>("direction");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("price");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("small amounts keep two digits")
            << PriceAlertDirection::above << 999.5 << 999.75 << u"A above $999.50"_s
            << u"Name of a is now $999.75."_s;
        QTest::newRow("large amounts lose them")
            << PriceAlertDirection::above << 2500.0 << 2600.4 << u"A above $2,500"_s
            << u"Name of a is now $2,600."_s;
        QTest::newRow("below, crossing the thousands")
            << PriceAlertDirection::below << 1000.0 << 999.99 << u"A below $1,000"_s
            << u"Name of a is now $999.99."_s;
    }

    void notificationTexts()
    {
        QFETCH(PriceAlertDirection, direction);
        QFETCH(double, target);
        QFETCH(double, price);
        QFETCH(QString, title);
        QFETCH(QString, body);
        // A fixed instant with 999 extra milliseconds. It ends in the identifier as 1765000000
        // seconds after "price-alert-" and the alert id.
        const auto now = QDateTime::fromMSecsSinceEpoch(1'765'000'000'999, Qt::UTC);
        const AlertNotification n = alertNotification(
            {alert(u"0C5E-ID"_s, u"a"_s, direction, target), quote(u"a"_s, price)}, now);
        QCOMPARE(n.title, title);
        QCOMPARE(n.body, body);
        // Whole seconds, the fraction dropped.
        QCOMPARE(n.identifier, u"price-alert-0C5E-ID-1765000000"_s);
    }

    // The line starts with the instrument's upper-cased id when an instrument is given, and with
    // the word "Price" when it is nullopt. The target uses the same dollar formatting as the
    // titles.
    void alertLinesNameTheInstrumentOrPrice()
    {
        const auto a = alert(u"1"_s, u"a"_s, PriceAlertDirection::below, 2500);
        QCOMPARE(alertLine(a, quote(u"a"_s, 1).instrument), u"A below $2,500"_s);
        QCOMPARE(alertLine(a, std::nullopt), u"Price below $2,500"_s);
    }

    // Only the exact lowercase words are read: changing case or adding a leading blank gives
    // nullopt. rawValue gives back exactly those words, so the two round-trip.
    void directionsAreExactWords()
    {
        QCOMPARE(priceAlertDirection(u"above"_s), PriceAlertDirection::above);
        QCOMPARE(priceAlertDirection(u"below"_s), PriceAlertDirection::below);
        QCOMPARE(priceAlertDirection(u"Above"_s), std::nullopt);
        QCOMPARE(priceAlertDirection(u" below"_s), std::nullopt);
        QCOMPARE(rawValue(PriceAlertDirection::above), u"above"_s);
        QCOMPARE(rawValue(PriceAlertDirection::below), u"below"_s);
    }
};

// Supplies main with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(AlertRulesTest)
#include "AlertRulesTest.moc"
