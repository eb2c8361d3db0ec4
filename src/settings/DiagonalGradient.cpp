/*
 * A QML item that paints a rounded rectangle filled with a corner-to-corner gradient. Each setter
 * stores its value, asks for a repaint and emits the one appearanceChanged signal that all three
 * properties share.
 */
#include "settings/DiagonalGradient.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vantix {

DiagonalGradient::DiagonalGradient(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void DiagonalGradient::paint(QPainter *painter)
{
    const QRectF rect(0, 0, width(), height());
    QPainterPath shape;
    shape.addRoundedRect(rect, m_radius, m_radius);
    // The gradient runs along the rectangle's diagonal, so stop 0 lies at the top-left corner and
    // stop 1 at the bottom-right.
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, m_startColor);
    gradient.setColorAt(1, m_endColor);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(shape, gradient);
}

// The setters do not compare with the old value, so assigning the same value still repaints and
// still emits appearanceChanged.
void DiagonalGradient::setStartColor(const QColor &color)
{
    m_startColor = color;
    update();
    Q_EMIT appearanceChanged();
}

void DiagonalGradient::setEndColor(const QColor &color)
{
    m_endColor = color;
    update();
    Q_EMIT appearanceChanged();
}

void DiagonalGradient::setRadius(qreal radius)
{
    m_radius = radius;
    update();
    Q_EMIT appearanceChanged();
}

} // namespace vantix
