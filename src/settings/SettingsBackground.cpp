/*
 * Paints the settings backdrop in three layers, each drawn over the one before. An opaque base
 * fill comes first, then a translucent diagonal wash. Last come two translucent circles, placed at
 * fixed offsets from the item's centre.
 */
#include "settings/SettingsBackground.h"

#include <QLinearGradient>
#include <QPainter>

namespace vantix {

namespace {
// Shorthand for a colour given as floating-point channels from 0 to 1; alpha defaults to opaque.
QColor rgb(float r, float g, float b, float a = 1)
{
    return QColor::fromRgbF(r, g, b, a);
}
} // namespace

SettingsBackground::SettingsBackground(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SettingsBackground::paint(QPainter *painter)
{
    const QRectF rect(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(rect, rgb(0.10f, 0.13f, 0.14f));

    QLinearGradient wash(rect.topLeft(), rect.bottomRight());
    wash.setColorAt(0.0, rgb(0.03f, 0.12f, 0.15f, 0.95f));
    wash.setColorAt(0.5, rgb(0.13f, 0.16f, 0.16f, 0.95f));
    wash.setColorAt(1.0, rgb(0.08f, 0.17f, 0.22f, 0.75f));
    // The wash's stops are partly transparent, so the base fill laid down first still shows
    // through it.
    painter->fillRect(rect, wash);

    painter->setPen(Qt::NoPen);
    const QPointF centre = rect.center();
    painter->setBrush(rgb(0.04f, 0.52f, 1.0f, 0.12f)); // the platform blue
    // The offsets are fixed pixels from the centre and are not scaled to the item. This circle has
    // radius 180 and is centred 360 left of and 260 above the centre, and any part beyond the
    // item's edges is not shown.
    painter->drawEllipse(centre + QPointF(-360, -260), 180, 180);
    painter->setBrush(rgb(0.92f, 0.72f, 0.26f, 0.10f));
    painter->drawEllipse(centre + QPointF(360, 420), 150, 150);
}

} // namespace vantix
