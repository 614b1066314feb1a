#pragma once
// D-Bus shapes of the freedesktop status notifier item and of the com.canonical.dbusmenu menu it
// points at; shared by the tray and by whatever reads them back (a desktop shell, the tests).
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace qn::sni {

inline constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
inline constexpr const char* kMenuPath = "/MenuBar";

// One icon image: width, height and ARGB32 pixels in network byte order.
struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray data;
};
using PixmapList = QList<Pixmap>;

struct ToolTip {
    QString iconName;
    PixmapList icon;
    QString title;
    QString description;
};

// One menu node: id, its properties and its children (each a variant holding a node).
struct MenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<MenuLayoutItem> children;
};

struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

void registerTypes();

} // namespace qn::sni

QDBusArgument& operator<<(QDBusArgument& arg, const qn::sni::Pixmap& p);
const QDBusArgument& operator>>(const QDBusArgument& arg, qn::sni::Pixmap& p);
QDBusArgument& operator<<(QDBusArgument& arg, const qn::sni::ToolTip& t);
const QDBusArgument& operator>>(const QDBusArgument& arg, qn::sni::ToolTip& t);
QDBusArgument& operator<<(QDBusArgument& arg, const qn::sni::MenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, qn::sni::MenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const qn::sni::MenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, qn::sni::MenuItemProperties& item);

Q_DECLARE_METATYPE(qn::sni::Pixmap)
Q_DECLARE_METATYPE(qn::sni::ToolTip)
Q_DECLARE_METATYPE(qn::sni::MenuLayoutItem)
Q_DECLARE_METATYPE(qn::sni::MenuItemProperties)
