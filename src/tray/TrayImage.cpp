/*
 * Draws the tray's pictures of prices. One is a text label: the prefix in white, then the price in
 * its trend's colour. The other is a square dark tile with a symbol over an abbreviated price. The
 * label is laid out once by LaidOutText on a 96 dpi probe image, so menuBarTextSize and trayImage
 * get the same width and height. trayIcon picks the quote to show and hands it to priceIcon, which
 * shrinks each row's type until it fits its half of the tile. While there are no quotes, trayIcon
 * returns the brand icon instead.
 */
#include "tray/TrayImage.h"

#include "artwork/AppIconFactory.h"
#include "state/AppState.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace vantix {

namespace {

// One layout of the two runs; `device` fixes the resolution the point size converts with.
struct LaidOutText
{
    // The prefix and price are joined into one string, and character formats colour the two parts
    // apart.
    explicit LaidOutText(const MenuBarSummary &summary, QPaintDevice *device)
        : layout(summary.prefix + summary.priceText, menuBarFont(), device)
    {
        QTextCharFormat prefixFormat;
        prefixFormat.setForeground(QColor(Qt::white));
        QTextCharFormat priceFormat;
        priceFormat.setForeground(trendColor(summary.trend));
        const int prefixLength = int(summary.prefix.size());
        // The ranges are by UTF-16 length: for prefix "BTC " (4) and price "67,000" (6), the
        // ranges are [0,4) white and [4,10) in the trend colour.
        layout.setFormats({{0, prefixLength, prefixFormat},
                           {prefixLength, int(summary.priceText.size()), priceFormat}});
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        // A single line with no wrapping, so the size is the whole text's natural width and the
        // line's height, whatever its length.
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setPosition(QPointF(0, 0));
        layout.endLayout();
        size = QSizeF(line.naturalTextWidth(), line.height());
    }

    QTextLayout layout;
    QSizeF size;
};

// Every picture is measured and drawn at the same resolution, whatever the screen says.
QImage blankImage(QSize pixels)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // With every device at this resolution, a 12-point font always converts to 16 pixels.
    image.setDotsPerMeterX(3780); // 96 dpi
    image.setDotsPerMeterY(3780);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QFont menuBarFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

QColor trendColor(TrendDirection trend)
{
    switch (trend) {
    case TrendDirection::up:
        return QColor::fromRgbF(0.08f, 0.62f, 0.32f);
    case TrendDirection::down:
        return QColor::fromRgbF(0.83f, 0.24f, 0.20f);
    case TrendDirection::flat:
        break;
    }
    // flat, and any value outside the three cases, falls through to white.
    return QColor(Qt::white);
}

QSizeF menuBarTextSize(const MenuBarSummary &summary)
{
    // Measured on the same probe as trayImage, so the size reported here matches the drawn picture
    // before rounding up.
    QImage probe = blankImage(QSize(1, 1));
    return LaidOutText(summary, &probe).size;
}

QString abbreviatedPrice(double price)
{
    // Thresholds use the magnitude and divide the signed price, so a negative value keeps its
    // sign. Each bound sits at the point where the next format would round up, for example 999.5e3
    // gives "1.0M", not "1000.0k".
    const double magnitude = std::abs(price);
    const auto fixed = [](double value, int decimals) { return QString::number(value, 'f', decimals); };
    if (magnitude >= 999.5e6)
        return magnitude >= 9.95e9 ? fixed(price / 1e9, 0) + u'B' : fixed(price / 1e9, 1) + u'B';
    if (magnitude >= 999.5e3)
        return magnitude >= 9.95e6 ? fixed(price / 1e6, 0) + u'M' : fixed(price / 1e6, 1) + u'M';
    // From 9,950 on, one decimal of thousands would round up to "10.0k".
    if (magnitude >= 9950)
        return fixed(price / 1e3, 0) + u'k';
    // For example, 5,120 gives fixed(5.12, 1) = "5.1k", and 67,234 (caught above) gives "67k".
    if (magnitude >= 999.5)
        return fixed(price / 1e3, 1) + u'k';
    if (magnitude >= 99.95)
        return fixed(price, 0);
    if (magnitude >= 9.995)
        return fixed(price, 1);
    return fixed(price, 2);
}

QImage priceIcon(const QString &symbol, const QString &shortPrice, TrendDirection trend, int size)
{
    QImage image = blankImage(QSize(size, size));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1e, 0x1e, 0x1e, 235));
    // The corner radius grows with the tile, at 18% of its side.
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);

    // Two rows, each filling its half; a text too wide for the tile is drawn smaller.
    const qreal margin = std::max(1.0, size * 0.04);
    // For size 32, margin is 1.28 and each box is 14.72 high, so text starts at int(15.456) = 15
    // pixels.
    const QRectF top(margin, margin, size - 2 * margin, size / 2.0 - margin);
    const QRectF bottom(margin, size / 2.0, size - 2 * margin, size / 2.0 - margin);
    const auto drawFitted = [&painter](QString text, const QRectF &box, QColor colour,
                                       QFont::Weight weight) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setWeight(weight);
        font.setPixelSize(std::max(6, int(box.height() * 1.05)));
        const auto fits = [&] { return QFontMetricsF(font).horizontalAdvance(text) <= box.width() + 0.5; };
        // Shrinks one pixel at a time, but never below 6 pixels; text can still overflow at that
        // floor.
        while (font.pixelSize() > 6 && !fits())
            font.setPixelSize(font.pixelSize() - 1);
        // A pair too long even in the smallest type keeps its first currency ("EUR/USD").
        if (!fits() && text.contains(u'/')) {
            text = text.section(u'/', 0, 0);
            // After the cut, the shorter text grows back up, but not past the starting size and
            // only while it takes under 80% of the box width.
            while (font.pixelSize() < int(box.height() * 1.05) && QFontMetricsF(font).horizontalAdvance(text) < box.width() * 0.8)
                font.setPixelSize(font.pixelSize() + 1);
        }
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(box, Qt::AlignCenter, text);
    };
    drawFitted(symbol, top, QColor(Qt::white), QFont::DemiBold);
    // The trend's hue, brighter than in the label: small type on a dark tile needs the contrast.
    const QColor priceColour =
        trend == TrendDirection::flat ? QColor(Qt::white) : trendColor(trend).lighter(170);
    drawFitted(shortPrice, bottom, priceColour, QFont::Bold);
    return image;
}

QImage trayIcon(const AppState &state, int size)
{
    const auto &quotes = state.quotes();
    // Without quotes there is nothing to show, so the brand icon stands in at the same size.
    if (quotes.isEmpty())
        return AppIconFactory::make(size);
    // The quote the summary shows: the headline, else the first.
    const QuoteSnapshot *chosen = &quotes.first();
    for (const auto &quote : quotes) {
        if (quote.instrument.id == state.headlineInstrumentID()) {
            chosen = &quote;
            break;
        }
    }
    // The colour follows the summary's trend, not a trend of the chosen quote.
    return priceIcon(chosen->instrument.symbol, abbreviatedPrice(chosen->price),
                     state.summary().trend, size);
}

QImage trayImage(const MenuBarSummary &summary, qreal devicePixelRatio)
{
    QImage probe = blankImage(QSize(1, 1));
    LaidOutText text(summary, &probe);
    // Rounded up to whole logical pixels, so a width of 57.3 becomes 58 and no glyph is clipped.
    const QSize logical(int(std::ceil(text.size.width())), int(std::ceil(text.size.height())));
    QImage image = blankImage(logical * devicePixelRatio);
    // An empty summary measures zero wide, which gives a null image, returned undrawn.
    if (image.isNull())
        return image;
    // The painter then works in logical pixels; the buffer holds logical × ratio device pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    text.layout.draw(&painter, QPointF(0, 0));
    return image;
}

} // namespace vantix
