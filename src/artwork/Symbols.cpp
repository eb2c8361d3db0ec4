/*
 * Draws the interface's own line symbols as painter paths. paintSymbol asks symbolAspectRatio for
 * the symbol's width over height, fits the largest box of that ratio into the given rectangle, and
 * places each path point as a fraction of that box, so the same coordinates serve any size.
 */
#include "artwork/Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace vantix {

// A value outside the enumeration falls through to a square ratio of 1.
qreal symbolAspectRatio(Symbol symbol)
{
    switch (symbol) {
    case Symbol::waveform:
        return 1.45;
    case Symbol::chevronUpDown:
        return 0.62;
    case Symbol::trash:
        return 0.86;
    }
    return 1;
}

void paintSymbol(QPainter &painter, Symbol symbol, const QRectF &rect, const QColor &color,
                 qreal lineWidth)
{
    // The largest box of the symbol's aspect ratio that fits, inset by half a stroke.
    const qreal ratio = symbolAspectRatio(symbol);
    QSizeF size = rect.size();
    // The side that is too long for the ratio is cut. A 30 by 10 rectangle with the waveform's
    // 1.45 becomes 14.5 by 10; a 10 by 30 one becomes 10 by about 6.9.
    if (size.width() > size.height() * ratio)
        size.setWidth(size.height() * ratio);
    else
        size.setHeight(size.width() / ratio);
    QRectF box(QPointF(0, 0), size);
    box.moveCenter(rect.center());
    // Round caps and joins reach half a stroke past the path, so the inset keeps them inside the
    // fitted box.
    box.adjust(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    // Fractions run from 0 to 1 across the inset box, with y growing downward from its top edge.
    const auto at = [&box](qreal x, qreal y) {
        return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
    };

    // restore undoes the pen, brush and hint set here, so the caller's painter settings survive.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    switch (symbol) {
    case Symbol::waveform:
        path.moveTo(at(0.00, 0.55));
        path.lineTo(at(0.22, 0.55));
        path.lineTo(at(0.30, 0.40));
        path.lineTo(at(0.38, 0.55));
        path.lineTo(at(0.45, 0.55));
        path.lineTo(at(0.53, 0.00));
        path.lineTo(at(0.62, 1.00));
        path.lineTo(at(0.70, 0.55));
        path.lineTo(at(0.78, 0.55));
        path.lineTo(at(0.85, 0.42));
        path.lineTo(at(0.92, 0.55));
        path.lineTo(at(1.00, 0.55));
        break;
    case Symbol::chevronUpDown:
        path.moveTo(at(0.0, 0.36));
        path.lineTo(at(0.5, 0.0));
        path.lineTo(at(1.0, 0.36));
        path.moveTo(at(0.0, 0.64));
        path.lineTo(at(0.5, 1.0));
        path.lineTo(at(1.0, 0.64));
        break;
    case Symbol::trash:
        // Lid with its handle, then the can with two ribs.
        path.moveTo(at(0.0, 0.16));
        path.lineTo(at(1.0, 0.16));
        path.moveTo(at(0.34, 0.16));
        path.lineTo(at(0.38, 0.0));
        path.lineTo(at(0.62, 0.0));
        path.lineTo(at(0.66, 0.16));
        path.moveTo(at(0.1, 0.16));
        path.lineTo(at(0.18, 1.0));
        path.lineTo(at(0.82, 1.0));
        path.lineTo(at(0.9, 0.16));
        path.moveTo(at(0.4, 0.34));
        path.lineTo(at(0.42, 0.82));
        path.moveTo(at(0.6, 0.34));
        path.lineTo(at(0.58, 0.82));
        break;
    }
    painter.drawPath(path);
    painter.restore();
}

} // namespace vantix
