/*
 * Declares the QML element SymbolIcon. Its three read-write properties each have a private field
 * and a change signal, and QML bindings follow those signals.
 */
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vantix {

// One of the interface's line symbols ("chevron.up.chevron.down", "trash",
// "waveform.path.ecg") drawn in a colour at the item's size.
class SymbolIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)
public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);
    // Called by Qt Quick after update() has scheduled a repaint. It may paint nothing, as
    // described in paint itself.
    void paint(QPainter *painter) override;

    const QString &name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal width);

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void lineWidthChanged();

private:
    QString m_name;
    // Used until QML sets a colour, so an unstyled icon draws in white.
    QColor m_color = Qt::white;
    // Stroke width used when QML gives none; it is passed unchanged to paintSymbol.
    qreal m_lineWidth = 1.5;
};

} // namespace vantix
