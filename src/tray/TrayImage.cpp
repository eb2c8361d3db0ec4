#include "tray/TrayImage.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace vantix {

namespace {

// One layout of the two runs; `device` fixes the resolution the point size converts with.
struct LaidOutText
{
    explicit LaidOutText(const MenuBarSummary &summary, QPaintDevice *device)
        : layout(summary.prefix + summary.priceText, menuBarFont(), device)
    {
        QTextCharFormat prefixFormat;
        prefixFormat.setForeground(QColor(Qt::white));
        QTextCharFormat priceFormat;
        priceFormat.setForeground(trendColor(summary.trend));
        const int prefixLength = int(summary.prefix.size());
        layout.setFormats({{0, prefixLength, prefixFormat},
                           {prefixLength, int(summary.priceText.size()), priceFormat}});
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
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
    return QColor(Qt::white);
}

QSizeF menuBarTextSize(const MenuBarSummary &summary)
{
    QImage probe = blankImage(QSize(1, 1));
    return LaidOutText(summary, &probe).size;
}

QImage trayImage(const MenuBarSummary &summary, qreal devicePixelRatio)
{
    QImage probe = blankImage(QSize(1, 1));
    LaidOutText text(summary, &probe);
    const QSize logical(int(std::ceil(text.size.width())), int(std::ceil(text.size.height())));
    QImage image = blankImage(logical * devicePixelRatio);
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    text.layout.draw(&painter, QPointF(0, 0));
    return image;
}

} // namespace vantix
