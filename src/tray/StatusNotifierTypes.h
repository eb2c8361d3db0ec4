#pragma once

// The structured values a tray item and its menu send over D-Bus, with their marshalling.

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace vantix {

// One picture of an item's icon, "(iiay)": width, height, then ARGB32 pixels in network byte
// order.
struct IconPixmap
{
    int width = 0;
    int height = 0;
    QByteArray bytes;

    static IconPixmap fromImage(const QImage &image);
};
using IconPixmapList = QList<IconPixmap>;

// An item's tool tip, "(sa(iiay)ss)": icon name, icon pictures, title and text.
struct StatusNotifierToolTip
{
    QString iconName;
    IconPixmapList icon;
    QString title;
    QString text;
};

// One menu item and, to the depth asked for, its children, "(ia{sv}av)".
struct DBusMenuLayoutItem
{
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// One item's properties, "(ia{sv})".
struct DBusMenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// Property names removed from one item, "(ias)".
struct DBusMenuItemKeys
{
    int id = 0;
    QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// One event of EventGroup, "(isvu)".
struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// Makes the types above known to QtDBus; call before exporting anything that uses them.
void registerStatusNotifierTypes();

QDBusArgument &operator<<(QDBusArgument &argument, const IconPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierToolTip &toolTip);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event);

} // namespace vantix

Q_DECLARE_METATYPE(vantix::IconPixmap)
Q_DECLARE_METATYPE(vantix::StatusNotifierToolTip)
Q_DECLARE_METATYPE(vantix::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(vantix::DBusMenuItemProperties)
Q_DECLARE_METATYPE(vantix::DBusMenuItemKeys)
Q_DECLARE_METATYPE(vantix::DBusMenuEvent)
