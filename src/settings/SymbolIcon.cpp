/*
 * Draws one of three named line symbols in a Qt Quick item. paint maps the name property to a
 * Symbol and passes it to paintSymbol with the item's whole rectangle, the colour and the line
 * width. Each setter stores its value, schedules a repaint and emits its signal, and it does
 * nothing when the value is unchanged.
 */
#include "settings/SymbolIcon.h"

#include "artwork/Symbols.h"

#include <QPainter>

namespace vantix {

using namespace Qt::StringLiterals;

SymbolIcon::SymbolIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    // Turns on antialiasing so diagonal and curved strokes are drawn smoothly.
    setAntialiasing(true);
}

void SymbolIcon::paint(QPainter *painter)
{
    std::optional<Symbol> symbol;
    // The match is exact and case-sensitive. Any other name, including an empty one, leaves symbol
    // empty, so the item paints nothing.
    if (m_name == u"chevron.up.chevron.down")
        symbol = Symbol::chevronUpDown;
    else if (m_name == u"trash")
        symbol = Symbol::trash;
    else if (m_name == u"waveform.path.ecg")
        symbol = Symbol::waveform;
    if (symbol)
        paintSymbol(*painter, *symbol, QRectF(0, 0, width(), height()), m_color, m_lineWidth);
}

void SymbolIcon::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    // update() only schedules the repaint, so several setter calls in a row lead to one paint.
    update();
    Q_EMIT nameChanged();
}

void SymbolIcon::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void SymbolIcon::setLineWidth(qreal width)
{
    if (m_lineWidth == width)
        return;
    m_lineWidth = width;
    update();
    Q_EMIT lineWidthChanged();
}

} // namespace vantix
