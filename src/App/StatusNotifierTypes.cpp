/*
 * Converts the tray and menu structs to and from D-Bus arguments, and icons to the pixel format
 * the item sends. Each pair of stream operators writes and reads the same fields in the same
 * order; that order is the wire signature, so a change to one side needs the same change to the
 * other and to the struct's documented signature. registerTypes() hands these operators to QtDBus
 * and has to run before a value of these types crosses the bus. pixmapsOf() stands apart from them
 * and only fills the structs.
 */
#include "App/StatusNotifierTypes.h"

#include <QDBusMetaType>
#include <QIcon>
#include <QImage>
#include <QtEndian>

QDBusArgument &operator<<(QDBusArgument &argument, const SniPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &tip)
{
    argument.beginStructure();
    // The image list is written even when empty, so the structure keeps its four fields.
    argument << tip.iconName << tip.pixmaps << tip.title << tip.body;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.body;
    argument.endStructure();
    return argument;
}

// Writes the entry and, through the variants, its whole subtree: marshalling a wrapped child calls
// this operator again.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // The element type is given up front, so an entry without children still sends a correctly
    // typed empty array.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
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
    // The target may hold children from earlier use, and the loop below only appends.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant wrapped;
        argument >> wrapped;
        // QtDBus leaves a structure inside a variant undecoded, as a QDBusArgument; reading from
        // that one recurses into the child's own children.
        const auto child = wrapped.variant().value<QDBusArgument>();
        DBusMenuLayoutItem childItem;
        child >> childItem;
        item.children.append(childItem);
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
    argument << item.id << item.keys;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &item)
{
    argument.beginStructure();
    argument >> item.id >> item.keys;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    // The data field is a QDBusVariant, so it travels as a variant whatever it holds and the
    // signature stays the same.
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

void StatusNotifierTypes::registerTypes()
{
    // The static's initialiser runs on the first call alone, so later calls, one for each item
    // constructed, cost next to nothing.
    static const bool done = [] {
        // Lists are registered besides their elements, because each list is a type of its own to
        // the meta-type system.
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        return true;
    }();
    Q_UNUSED(done);
}

// Gives one image for each distinct size, in the order the icon lists them. An icon that reports
// no sizes gives an empty list.
SniPixmaps StatusNotifierTypes::pixmapsOf(const QIcon &icon)
{
    SniPixmaps pixmaps;
    QList<QSize> sizes;
    // An icon may report a size more than once; without this step the same image would be sent
    // again.
    for (const QSize &size : icon.availableSizes()) {
        if (!sizes.contains(size))
            sizes.append(size);
    }
    for (const QSize &size : sizes) {
        // A ratio of 1.0 keeps the pixels at the listed size on scaled screens as well. The
        // conversion gives four bytes a pixel with colours not premultiplied by alpha, which the
        // copy below relies on.
        const QImage image =
            icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        // Width and height come from the image rather than the requested size, since an icon may
        // return a smaller pixmap. The buffer must match them: 22 × 22 takes 1936 bytes.
        SniPixmap pixmap{image.width(), image.height(), {}};
        pixmap.argb.resize(image.width() * image.height() * 4);
        auto *out = reinterpret_cast<quint32 *>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            // Each pixel is one 32-bit number in the machine's byte order. Swapping to big-endian
            // puts alpha first, then red, green and blue: 0x80FF0000 is sent as the bytes 80 FF 00
            // 00 on any machine.
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}
