#pragma once

// Finding, reading and pressing the items of a Qt Quick window in tests, as a user would:
// through the visual tree, scrolling an item into view before clicking it.

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace quicktree {

inline void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

// Every item named `name`, shown or not, in tree order (popups included).
inline QList<QQuickItem *> all(QQuickWindow &window, const QString &name)
{
    QList<QQuickItem *> found;
    collect(window.contentItem(), name, found);
    return found;
}

inline QList<QQuickItem *> within(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    collect(item, name, found);
    return found;
}

// The one item named `name`; null when there is none or more than one.
inline QQuickItem *one(QQuickWindow &window, const QString &name)
{
    const auto found = all(window, name);
    return found.size() == 1 ? found.first() : nullptr;
}

inline QString textOf(const QQuickItem *item)
{
    return item ? item->property("text").toString() : QString();
}

// The texts of all text items on screen (visible, with their parents), in tree order.
inline void visibleTexts(QQuickItem *item, QStringList &texts)
{
    if (!item->isVisible())
        return;
    if (item->inherits("QQuickText") && item->opacity() > 0)
        texts.append(item->property("text").toString());
    for (QQuickItem *child : item->childItems())
        visibleTexts(child, texts);
}

inline QStringList visibleTexts(QQuickWindow &window)
{
    QStringList texts;
    visibleTexts(window.contentItem(), texts);
    return texts;
}

// Scrolls the flickable holding `item` (if any) so that the item is on screen.
inline void scrollTo(QQuickItem *item)
{
    for (QQuickItem *ancestor = item->parentItem(); ancestor; ancestor = ancestor->parentItem()) {
        if (!ancestor->inherits("QQuickFlickable"))
            continue;
        auto *content = ancestor->property("contentItem").value<QQuickItem *>();
        const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal most =
            std::max(0.0, ancestor->property("contentHeight").toReal() - ancestor->height());
        ancestor->setProperty("contentY", std::clamp(top - ancestor->height() / 3, 0.0, most));
        return;
    }
}

inline bool click(QQuickWindow &window, QQuickItem *item)
{
    if (!item || !item->isVisible())
        return false;
    // New rows move the item at the window's next polish, which a loaded machine may run
    // late: scroll and aim again until the item is in view and has stayed put for a moment.
    const auto centreOf = [item] {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    };
    const QRectF view(QPointF(0, 0), QSizeF(window.size()));
    QPointF centre(-1, -1);
    for (int i = 0; i < 50; ++i) {
        scrollTo(item);
        QTest::qWait(20);
        const QPointF now = centreOf();
        if (now == centre && view.contains(now))
            break;
        centre = now;
    }
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    return true;
}

// Types ASCII `text` into `field` after clicking it.
inline bool type(QQuickWindow &window, QQuickItem *field, const QString &text)
{
    if (!click(window, field) || !field->hasActiveFocus())
        return false;
    for (const QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
    return true;
}

} // namespace quicktree
