#include "artwork/BrandGlyph.h"

#include "artwork/Symbols.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vantix::BrandGlyph {

QColor firstStop()
{
    return QColor::fromRgbF(0.09f, 0.24f, 0.22f);
}

QColor lastStop()
{
    return QColor::fromRgbF(0.76f, 0.55f, 0.17f);
}

void paint(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(rect, cornerRadius, cornerRadius);
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, firstStop());
    gradient.setColorAt(1, lastStop());
    painter.fillPath(tile, gradient);

    // The pulse line stands in for a bold 15-point symbol: one em high, its stroke as heavy as
    // a bold stem of that font.
    QFont font;
    font.setPointSizeF(symbolPointSize);
    font.setBold(true);
    const qreal em = QFontMetricsF(font, painter.device()).height() * 0.8;
    QRectF symbol(0, 0, em * symbolAspectRatio(Symbol::waveform), em);
    symbol.moveCenter(rect.center());
    paintSymbol(painter, Symbol::waveform, symbol, Qt::white, em * 0.11);
    painter.restore();
}

} // namespace vantix::BrandGlyph
