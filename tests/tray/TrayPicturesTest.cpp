/*
 * Checks the pictures the program draws itself: the square application icon from AppIconFactory,
 * the tray label from trayImage, and the small price icon from priceIcon with its text from
 * abbreviatedPrice. The helpers work out the colours the icon should have and find where a colour
 * was drawn, always with a per-channel tolerance. That tolerance lets antialiased edges pass
 * without loosening the checks. Each test draws a fresh image and reads its pixels. Each slot
 * ending in _data fills the rows that the slot of the same name then fetches, one run per row.
 */
#include "artwork/AppIconFactory.h"
#include "tray/TrayImage.h"

#include <QtTest>

#include <cmath>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// The colour the icon's gradient has at `point` (top-left origin) of a `size` icon.
QColor gradientAt(QPointF point, qreal size)
{
    // t is how far the point lies along the top-left to bottom-right diagonal: (60,60) in a 512
    // icon gives 120/1024 ≈ 0.117, and (451,451) gives 902/1024 ≈ 0.881; the clamp holds points
    // past the corners at the end colours.
    const qreal t = std::clamp((point.x() + point.y()) / (2 * size), 0.0, 1.0);
    const auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
    // The channels run from (0.10, 0.24, 0.22) at t = 0 to (0.77, 0.56, 0.18) at t = 1.
    return QColor::fromRgbF(float(mix(0.10, 0.77)), float(mix(0.24, 0.56)), float(mix(0.22, 0.18)));
}

bool near(QColor a, QColor b, int tolerance)
{
    // Alpha is compared too, so a faint antialiased pixel does not pass for the fully opaque
    // colour it was drawn in.
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// The bounding box of the pixels drawn in `color` (within a tolerance), in device pixels.
QRect boxOf(const QImage &image, QColor color)
{
    // A default QRect is empty and grows with each matching pixel; if nothing matches it stays
    // QRect(), which the colour tests compare against.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixelColor(x, y), color, 24))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

MenuBarSummary summary(const QString &prefix, const QString &price, TrendDirection trend)
{
    // The change text is fixed, so only the prefix, price and trend vary between tests.
    return {prefix, price, u"\u25B2 +1.00%"_s, trend};
}

} // namespace

// The pictures the program draws itself: the application icon and the tray item's label.
class TrayPicturesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void iconCornersAreTransparent()
    {
        const QImage icon = AppIconFactory::make(512);
        QCOMPARE(icon.size(), QSize(512, 512));
        // (20,20) lies outside the rounded corner: its distance from the arc's centre
        // (112.64,112.64) is about 131, more than the radius.
        for (const QPoint corner : {QPoint(0, 0), QPoint(511, 0), QPoint(0, 511), QPoint(511, 511),
                                    QPoint(20, 20), QPoint(491, 491)})
            QCOMPARE(icon.pixelColor(corner).alpha(), 0);
        // Inside the 112.64 corner radius but off the curve: covered.
        QCOMPARE(icon.pixelColor(40, 40).alpha(), 255);
        // Mid-way along the top edge, one row in, is already covered, so the shape fills right up
        // to its straight edges.
        QCOMPARE(icon.pixelColor(256, 1).alpha(), 255);
    }

    void iconRunsFromTealToAmber()
    {
        const QImage icon = AppIconFactory::make(512);
        const QColor topLeft = icon.pixelColor(60, 60);
        const QColor bottomRight = icon.pixelColor(451, 451);
        QVERIFY2(near(topLeft, gradientAt({60, 60}, 512), 3), qPrintable(topLeft.name()));
        QVERIFY2(near(bottomRight, gradientAt({451, 451}, 512), 3), qPrintable(bottomRight.name()));
        // Teal is green-blue and dark; amber is red-green and bright.
        QVERIFY(topLeft.green() > topLeft.red() && topLeft.lightness() < 80);
        // At t ≈ 0.881 the expected red is about 176 and blue about 47, a gap of about 129.
        QVERIFY(bottomRight.red() > bottomRight.blue() + 100);
        // Along the other diagonal the colour is the same: the gradient runs corner to corner.
        QVERIFY(near(icon.pixelColor(451, 60), icon.pixelColor(60, 451), 2));
    }

    void iconPulseLineIsWhiteThroughItsPoints_data()
    {
        QTest::addColumn<QPointF>("point"); // bottom-left origin, as the drawing is laid out
        // The points scale with the icon: 81.92 is 0.16 × 512 and 235.52 is 0.46 × 512.
        QTest::newRow("start") << QPointF(81.92, 235.52);
        QTest::newRow("bend") << QPointF(168.96, 235.52);
        QTest::newRow("peak") << QPointF(225.28, 358.4);
        QTest::newRow("trough") << QPointF(291.84, 138.24);
        QTest::newRow("rise") << QPointF(348.16, 296.96);
        QTest::newRow("end") << QPointF(430.08, 296.96);
        QTest::newRow("midway along the first run") << QPointF(125.44, 235.52);
    }
    void iconPulseLineIsWhiteThroughItsPoints()
    {
        QFETCH(QPointF, point);
        const QImage icon = AppIconFactory::make(512);
        // The y axis is flipped and truncated, so the peak (225.28, 358.4) becomes pixel (225,
        // 153).
        const QPoint pixel(int(point.x()), int(512 - point.y()));
        QVERIFY2(near(icon.pixelColor(pixel), Qt::white, 2),
                 qPrintable(icon.pixelColor(pixel).name(QColor::HexArgb)));
    }

    void iconLineHasItsWidthAndRoundEnds()
    {
        const QImage icon = AppIconFactory::make(512);
        // 28.16 wide: white 13 pixels above and below the first run's centre, not 16.
        const int y = 512 - 236;
        QVERIFY(near(icon.pixelColor(125, y - 13), Qt::white, 2));
        QVERIFY(near(icon.pixelColor(125, y + 13), Qt::white, 2));
        // The wide tolerance in the negative checks means the pixel must be clearly not white, not
        // just slightly off.
        QVERIFY(!near(icon.pixelColor(125, y - 16), Qt::white, 40));
        // A round cap reaches half the width beyond the start point, and no further.
        QVERIFY(near(icon.pixelColor(82 - 12, y), Qt::white, 2));
        // 70 is 12 pixels before the start, inside the cap's 14.08 radius; 65 is 17 before it,
        // outside.
        QVERIFY(!near(icon.pixelColor(82 - 17, y), Qt::white, 40));
    }

    void iconScalesWithItsSize()
    {
        const QImage icon = AppIconFactory::make(64);
        QCOMPARE(icon.size(), QSize(64, 64));
        QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
        // This is the peak scaled down: 0.44 × 64 = 28.16 becomes 28, and 64 − 0.70 × 64 = 19.2
        // becomes 19.
        QVERIFY(near(icon.pixelColor(int(0.44 * 64), int(64 - 0.70 * 64)), Qt::white, 10));
    }

    void labelIsExactlyAsLargeAsItsText_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("price");
        // With an empty price, the label is the prefix alone.
        QTest::newRow("placeholder") << u"VANTIX"_s << QString();
        QTest::newRow("four digits") << u"\u20BF BTC "_s << u"$2,346"_s;
        QTest::newRow("five digits") << u"\u20BF BTC "_s << u"$23,460"_s;
        QTest::newRow("cents") << u"\u25C6 XAU "_s << u"$78.46"_s;
    }
    void labelIsExactlyAsLargeAsItsText()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, price);
        const MenuBarSummary s = summary(prefix, price, TrendDirection::flat);
        const QSizeF text = menuBarTextSize(s);
        const QImage picture = trayImage(s);
        // The picture is the text size rounded up, so a width of 57.3 gives 58 pixels.
        QCOMPARE(picture.size(),
                 QSize(int(std::ceil(text.width())), int(std::ceil(text.height()))));
        QVERIFY(text.width() > 0);
        // Nothing is padded: the joined text's advance, plus at most a last glyph's overhang.
        QFontMetricsF metrics(menuBarFont(), &picture);
        const qreal advance = metrics.horizontalAdvance(prefix + price);
        QVERIFY2(text.width() >= advance && text.width() < advance + 2,
                 qPrintable(u"%1 against %2"_s.arg(text.width()).arg(advance)));
        // The top-right pixel stays transparent, so no background fill is painted.
        QCOMPARE(picture.pixelColor(picture.width() - 1, 0).alpha(), 0);
        // Twice the pixels at twice the density, the same size on screen.
        const QImage sharp = trayImage(s, 2.0);
        QCOMPARE(sharp.size(), picture.size() * 2);
        // deviceIndependentSize divides by the device pixel ratio, so the 2× picture reports the
        // 1× size.
        QCOMPARE(sharp.deviceIndependentSize().toSize(), picture.size());
    }

    void longerPriceGivesWiderLabel()
    {
        const QImage four =
            trayImage(summary(u"\u20BF BTC "_s, u"$2,346"_s, TrendDirection::up));
        const QImage five =
            trayImage(summary(u"\u20BF BTC "_s, u"$23,460"_s, TrendDirection::up));
        QVERIFY(five.width() > four.width());
        QCOMPARE(five.height(), four.height());
    }

    void labelColoursFollowTheTrend_data()
    {
        QTest::addColumn<int>("trend");
        QTest::addColumn<QColor>("priceColor");
        QTest::newRow("up") << int(TrendDirection::up) << QColor::fromRgbF(0.08f, 0.62f, 0.32f);
        QTest::newRow("down") << int(TrendDirection::down) << QColor::fromRgbF(0.83f, 0.24f, 0.20f);
        QTest::newRow("flat") << int(TrendDirection::flat) << QColor(Qt::white);
    }
    void labelColoursFollowTheTrend()
    {
        QFETCH(int, trend);
        QFETCH(QColor, priceColor);
        const QString prefix = u"BTC "_s;
        const MenuBarSummary s = summary(prefix, u"$2,346"_s, TrendDirection(trend));
        const QImage picture = trayImage(s);
        // The split is the prefix's advance, truncated to whole pixels; left of it is prefix and
        // right of it is price.
        const int split = int(QFontMetricsF(menuBarFont(), &picture).horizontalAdvance(prefix));

        // The prefix is white whatever the trend; the price is in the trend's colour.
        const QRect white = boxOf(picture, Qt::white);
        const QRect coloured = boxOf(picture, priceColor);
        QVERIFY(!white.isEmpty());
        QVERIFY(!coloured.isEmpty());
        QVERIFY(white.left() < split / 2);
        if (TrendDirection(trend) != TrendDirection::flat) {
            // The one-pixel slack allows for the truncated split and for antialiasing where the
            // two runs meet.
            QVERIFY2(coloured.left() >= split - 1, qPrintable(QString::number(coloured.left())));
            QVERIFY(white.right() < split + 1);
            // The prefix area alone holds no pixel in the trend colour.
            QCOMPARE(boxOf(picture.copy(0, 0, split, picture.height()), priceColor), QRect());
        } else {
            // One colour for both runs: white reaches the end of the price.
            QVERIFY(white.right() > split + (picture.width() - split) / 2);
        }
        // The background stays clear: most pixels are fully transparent.
        int clear = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                clear += picture.pixelColor(x, y).alpha() == 0 ? 1 : 0;
        QVERIFY(clear > picture.width() * picture.height() / 2);
    }

    void abbreviatedPricesFitTheSquareIcon_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<QString>("text");
        QTest::newRow("cents") << 2.5 << u"2.50"_s;
        QTest::newRow("tens") << 78.46 << u"78.5"_s;
        QTest::newRow("hundreds") << 237.21 << u"237"_s;
        QTest::newRow("just under a thousand") << 999.4 << u"999"_s;
        // 999.6 rounds to 1000, so the expected text moves up to the k unit instead of showing
        // 1000.
        QTest::newRow("rounds up to a thousand") << 999.6 << u"1.0k"_s;
        QTest::newRow("thousands") << 2346.0 << u"2.3k"_s;
        QTest::newRow("last with a decimal") << 9949.0 << u"9.9k"_s;
        // 9.96k would read 10.0k, so the expected text drops the decimal at ten and above.
        QTest::newRow("would round to 10.0k") << 9960.0 << u"10k"_s;
        QTest::newRow("tens of thousands") << 67250.0 << u"67k"_s;
        QTest::newRow("hundreds of thousands") << 125000.0 << u"125k"_s;
        // 999.6k would be 1000k, so the expected text moves up to M.
        QTest::newRow("would round to 1000k") << 999600.0 << u"1.0M"_s;
        QTest::newRow("millions") << 12345678.0 << u"12M"_s;
        QTest::newRow("billions") << 2.5e9 << u"2.5B"_s;
        QTest::newRow("negative") << -67250.0 << u"-67k"_s;
    }
    void abbreviatedPricesFitTheSquareIcon()
    {
        QFETCH(double, price);
        QFETCH(QString, text);
        QCOMPARE(abbreviatedPrice(price), text);
    }

    void squareIconReadsAtPanelSizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<int>("trend");
        QTest::newRow("22 px, up") << 22 << u"AAPL"_s << int(TrendDirection::up);
        QTest::newRow("22 px, down") << 22 << u"BTC"_s << int(TrendDirection::down);
        QTest::newRow("22 px, a pair") << 22 << u"EUR/USD"_s << int(TrendDirection::flat);
        QTest::newRow("32 px, up") << 32 << u"AAPL"_s << int(TrendDirection::up);
        QTest::newRow("32 px, a pair") << 32 << u"EUR/USD"_s << int(TrendDirection::down);
    }
    void squareIconReadsAtPanelSizes()
    {
        QFETCH(int, size);
        QFETCH(QString, symbol);
        QFETCH(int, trend);
        const QImage icon = priceIcon(symbol, u"237"_s, TrendDirection(trend), size);
        QCOMPARE(icon.size(), QSize(size, size));
        // Light text on the dark tile (lightness 30): the symbol in the top half, the price below.
        const auto light = [](QColor c) { return c.alpha() > 200 && c.lightness() > 120; };
        const auto lightIn = [&](int top, int bottom) {
            int count = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < size; ++x)
                    count += light(icon.pixelColor(x, y)) ? 1 : 0;
            return count;
        };
        // At least size/2 light pixels in each half, so 11 at 22 px and 16 at 32 px.
        QVERIFY2(lightIn(0, size / 2) >= size / 2, "no symbol");
        QVERIFY2(lightIn(size / 2, size) >= size / 2, "no price");
        // Nothing is cut at the sides: the outermost columns hold no text.
        for (int y = 0; y < size; ++y) {
            QVERIFY(!light(icon.pixelColor(0, y)));
            QVERIFY(!light(icon.pixelColor(size - 1, y)));
        }
        // The price carries the trend's hue; flat is white.
        QColor brightest(Qt::black);
        // This keeps the most saturated light pixel in the lower half; it starts from black, whose
        // saturation is 0.
        for (int y = size / 2; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (light(icon.pixelColor(x, y)) && icon.pixelColor(x, y).saturation() > brightest.saturation())
                    brightest = icon.pixelColor(x, y);
        if (TrendDirection(trend) == TrendDirection::flat) {
            QVERIFY(brightest.saturation() < 40);
        } else {
            // The hue gap wraps round 360: hues 350 and 10 give apart = 340, and min(340, 20) =
            // 20.
            const int apart = std::abs(brightest.hue() - trendColor(TrendDirection(trend)).hue());
            QVERIFY2(std::min(apart, 360 - apart) < 20, qPrintable(brightest.name()));
        }
    }

    void upAndDownDifferOnlyInThePrice()
    {
        const QString prefix = u"\u20BF BTC "_s;
        const QImage up = trayImage(summary(prefix, u"$2,346"_s, TrendDirection::up));
        const QImage down = trayImage(summary(prefix, u"$2,346"_s, TrendDirection::down));
        QCOMPARE(up.size(), down.size());
        const int split = int(QFontMetricsF(menuBarFont(), &up).horizontalAdvance(prefix));
        // Stopping one column short of the split keeps the price's leftmost antialiased pixels out
        // of the compared prefix area.
        QCOMPARE(up.copy(0, 0, split - 1, up.height()), down.copy(0, 0, split - 1, down.height()));
        // The full pictures still differ, so the trend changed only the price.
        QVERIFY(up != down);
    }
};

// QTEST_MAIN makes the application object that font metrics and text drawing need, then runs each
// private slot in order.
QTEST_MAIN(TrayPicturesTest)
#include "TrayPicturesTest.moc"
