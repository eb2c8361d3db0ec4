/*
 * Exposes the brand glyph to QML as an item, repainted to fill the item's current width and
 * height.
 */
#include "settings/BrandGlyphItem.h"

#include "artwork/BrandGlyph.h"

namespace vantix {

BrandGlyphItem::BrandGlyphItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void BrandGlyphItem::paint(QPainter *painter)
{
    BrandGlyph::paint(*painter, QRectF(0, 0, width(), height()));
}

} // namespace vantix
