#include "artwork/AppIconFactory.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vantix::AppIconFactory {

QImage make(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const qreal s = size;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The drawing is laid out with its origin at the bottom-left corner and y growing upwards.
    painter.translate(0, s);
    painter.scale(1, -1);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, s, s), 0.22 * s, 0.22 * s);
    // From the top-left corner (first colour) to the bottom-right corner (second colour).
    QLinearGradient gradient(QPointF(0, s), QPointF(s, 0));
    gradient.setColorAt(0, QColor::fromRgbF(0.10f, 0.24f, 0.22f, 1.0f));
    gradient.setColorAt(1, QColor::fromRgbF(0.77f, 0.56f, 0.18f, 1.0f));
    painter.fillPath(tile, gradient);

    static constexpr QPointF pulse[] = {{0.16, 0.46}, {0.33, 0.46}, {0.44, 0.70},
                                        {0.57, 0.27}, {0.68, 0.58}, {0.84, 0.58}};
    QPainterPath line;
    line.moveTo(pulse[0] * s);
    for (const QPointF &point : pulse)
        line.lineTo(point * s);
    painter.setPen(QPen(Qt::white, 0.055 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    return image;
}

} // namespace vantix::AppIconFactory
