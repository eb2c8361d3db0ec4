#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vantix {

// The brand mark as a QML item, drawn at the item's size.
class BrandGlyphItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_NAMED_ELEMENT(BrandGlyph)
public:
    explicit BrandGlyphItem(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;
};

} // namespace vantix
