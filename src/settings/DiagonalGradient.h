#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vantix {

// A rounded rectangle filled with a linear gradient from its top-left to its bottom-right
// corner (Qt Quick's own gradients run only along one axis).
class DiagonalGradient : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor startColor READ startColor WRITE setStartColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)
public:
    explicit DiagonalGradient(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

    QColor startColor() const { return m_startColor; }
    void setStartColor(const QColor &color);
    QColor endColor() const { return m_endColor; }
    void setEndColor(const QColor &color);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

Q_SIGNALS:
    void appearanceChanged();

private:
    QColor m_startColor;
    QColor m_endColor;
    qreal m_radius = 0;
};

} // namespace vantix
