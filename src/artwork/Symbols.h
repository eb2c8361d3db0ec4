#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vantix {

// The few line symbols the interface draws itself, so that no icon theme is needed.
enum class Symbol {
    waveform,      // a heartbeat trace (the brand mark's pulse)
    chevronUpDown, // the face of a pull-down menu
    trash,         // remove
};

// Draws `symbol` centred in `rect` (its aspect ratio kept) with strokes `lineWidth` wide.
void paintSymbol(QPainter &painter, Symbol symbol, const QRectF &rect, const QColor &color,
                 qreal lineWidth);

// Width over height of the symbol's drawing.
qreal symbolAspectRatio(Symbol symbol);

} // namespace vantix
