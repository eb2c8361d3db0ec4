/*
 * Converts images into the icon-picture form used on D-Bus and supplies the QtDBus marshalling for
 * the tray item's and its menu's structured values. Each operator pair writes and reads one type's
 * fields in the same order inside a single structure, matching the signatures given in the header.
 * Menu layout items nest through variants, so reading them means unwrapping each child.
 * registerStatusNotifierTypes has to run before anything that uses these types is exported or
 * called.
 */
#include "tray/StatusNotifierTypes.h"

#include <QDBusMetaType>
#include <QtEndian>

namespace vantix {

IconPixmap IconPixmap::fromImage(const QImage &image)
{
    // Converting to ARGB32 first makes every pixel one 32-bit word, whatever the source format.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    IconPixmap pixmap;
    pixmap.width = argb.width();
    pixmap.height = argb.height();
    // Four bytes per pixel with no row padding: a 16 by 16 image gives 1024 bytes, and a null
    // image gives zero width, zero height and no bytes.
    pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto *out = reinterpret_cast<quint32 *>(pixmap.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(argb.constScanLine(y));
        // Each native-endian 0xAARRGGBB word is written big-endian, so the bytes run alpha, red,
        // green, blue.
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(line[x]);
    }
    return pixmap;
}

void registerStatusNotifierTypes()
{
    // The lists are named by their aliases in signatures of slots and signals.
    qRegisterMetaType<IconPixmapList>("vantix::IconPixmapList");
    qRegisterMetaType<DBusMenuItemPropertiesList>("vantix::DBusMenuItemPropertiesList");
    qRegisterMetaType<DBusMenuItemKeysList>("vantix::DBusMenuItemKeysList");
    qRegisterMetaType<DBusMenuEventList>("vantix::DBusMenuEventList");
    // These calls bind the operators below to each type so QtDBus can marshal it; each list type
    // is registered as well as its element type.
    qDBusRegisterMetaType<IconPixmap>();
    qDBusRegisterMetaType<IconPixmapList>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
}

QDBusArgument &operator<<(QDBusArgument &argument, const IconPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierToolTip &toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.icon << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierToolTip &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.icon >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

// Children travel as variants, each holding a layout item: the type is recursive.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // The array is opened with the variant element type, so it keeps the "av" signature even when
    // there are no children.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    // Each child is wrapped in a variant and written by this same operator, which recurses as deep
    // as the tree goes.
    for (const DBusMenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // The children are cleared first, so reading into a reused item does not append to its old
    // children.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        const QVariant value = child.variant();
        // A child read off the wire arrives as a still-encoded QDBusArgument and is decoded by
        // this operator; a variant that already holds a layout item is taken as it is.
        if (value.canConvert<QDBusArgument>())
            item.children.append(qdbus_cast<DBusMenuLayoutItem>(value.value<QDBusArgument>()));
        else
            item.children.append(value.value<DBusMenuLayoutItem>());
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    // The order is id, event id, data, timestamp, matching "(isvu)", and the reader below uses the
    // same order.
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

} // namespace vantix
