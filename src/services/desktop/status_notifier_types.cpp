/*
 * Marshals the tray's structs to and from D-Bus messages. Each pair of stream operators writes and
 * reads the same fields in the same order, and that order is the wire signature, so both halves
 * have to change together. registerTypes() has to run before such a struct travels inside a
 * variant, since QtDBus finds these operators through the meta-type registration.
 */
#include "services/desktop/status_notifier_types.h"

#include <QDBusMetaType>

namespace qn::sni {

void registerTypes() {
    // The static initialiser runs the registrations once; later calls find it done.
    static const bool done = [] {
        qDBusRegisterMetaType<Pixmap>();
        qDBusRegisterMetaType<PixmapList>();
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<MenuLayoutItem>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace qn::sni

using namespace qn::sni;

QDBusArgument& operator<<(QDBusArgument& arg, const Pixmap& p) {
    arg.beginStructure();
    arg << p.width << p.height << p.data;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Pixmap& p) {
    arg.beginStructure();
    arg >> p.width >> p.height >> p.data;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const ToolTip& t) {
    arg.beginStructure();
    arg << t.iconName << t.icon << t.title << t.description;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ToolTip& t) {
    arg.beginStructure();
    arg >> t.iconName >> t.icon >> t.title >> t.description;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const MenuLayoutItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    // Naming the element type gives a node without children a valid empty array. Each child is
    // boxed in a variant because a D-Bus signature cannot refer to itself.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const MenuLayoutItem& child : item.children) arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuLayoutItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    // A reused target would otherwise keep its old children in front of the new ones.
    item.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant v;
        arg >> v;
        MenuLayoutItem child;
        const QVariant inner = v.variant();
        // Off the bus a child is a still packed QDBusArgument, so this operator recurses; a
        // locally made variant holds the node itself.
        if (inner.canConvert<QDBusArgument>()) inner.value<QDBusArgument>() >> child;
        else child = inner.value<MenuLayoutItem>();
        item.children << child;
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const MenuItemProperties& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuItemProperties& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}
