#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vantix {

// The brand mark: a dark-teal to amber diagonal gradient tile with a white pulse line on it,
// drawn at whatever size it is given (the settings header gives it 64 by 64).
namespace BrandGlyph {

inline constexpr qreal cornerRadius = 10;
inline constexpr qreal symbolPointSize = 15;

QColor firstStop();
QColor lastStop();

void paint(QPainter &painter, const QRectF &rect);

} // namespace BrandGlyph

} // namespace vantix
