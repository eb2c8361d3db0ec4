#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vantix {

// The settings window's backdrop: a dark base, a diagonal three-colour wash and two soft
// circles, one blue up to the left of the centre and one amber down to the right.
class SettingsBackground : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit SettingsBackground(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;
};

} // namespace vantix
