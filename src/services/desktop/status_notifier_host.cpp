/*
 * Puts a tray icon with a menu on the D-Bus session of a Linux desktop, using the
 * StatusNotifierItem and dbusmenu protocols. start exports two virtual objects, one for the icon
 * and one for the menu, claims a service name and registers it with the desktop's watcher, again
 * each time the watcher reappears. Desktop calls arrive in the two handleMessage methods, which
 * answer from the host's tooltip, icon, menu and revision, and turn clicks and openings into
 * signals of the host. setMenu replaces the menu and announces a new revision, after which the
 * desktop reads the layout again. stop undoes start in a fixed order.
 */
#include "services/desktop/status_notifier_host.h"

#include "core/log/log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QtEndian>

namespace qn {

namespace {
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Describes to callers what ItemObject answers. The types here must match the values property()
// returns, because a virtual object's replies are built by hand and not checked against this text.
const char* kItemIntrospection = R"XML(<interface name="org.kde.StatusNotifierItem">
<property name="Category" type="s" access="read"/><property name="Id" type="s" access="read"/>
<property name="Title" type="s" access="read"/><property name="Status" type="s" access="read"/>
<property name="WindowId" type="i" access="read"/><property name="IconName" type="s" access="read"/>
<property name="IconPixmap" type="a(iiay)" access="read"/><property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
<property name="ItemIsMenu" type="b" access="read"/><property name="Menu" type="o" access="read"/>
<method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
<method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
<signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/><signal name="NewStatus"><arg type="s"/></signal>
</interface>
)XML";

// The same contract for MenuObject: names, argument order and signatures must change together with
// its handleMessage.
const char* kMenuIntrospection = R"XML(<interface name="com.canonical.dbusmenu">
<property name="Version" type="u" access="read"/><property name="TextDirection" type="s" access="read"/>
<property name="Status" type="s" access="read"/><property name="IconThemePath" type="as" access="read"/>
<method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
<arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
<method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/></method>
<method name="GetProperty"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
<method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/></method>
<method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
<method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
<method name="AboutToShowGroup"><arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/></method>
<signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
<signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
<signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
</interface>
)XML";

// Properties of one menu entry under their dbusmenu names, shared by the layout and both property
// calls so that they cannot disagree. A normal entry sends no type, because the protocol's default
// is a standard item.
QVariantMap itemProperties(const TrayMenuItem& item) {
    QVariantMap p;
    switch (item.type) {
    // A separator has nothing but its type, so asking it for a label gets the unknown-property
    // error.
    case TrayMenuItem::Type::separator: p["type"] = QStringLiteral("separator"); return p;
    case TrayMenuItem::Type::submenu: p["children-display"] = QStringLiteral("submenu"); break;
    case TrayMenuItem::Type::checkbox:
        p["toggle-type"] = QStringLiteral("checkmark");
        p["toggle-state"] = item.checked ? 1 : 0;
        break;
    case TrayMenuItem::Type::normal: break;
    }
    // Underscores would be read as mnemonics.
    p["label"] = QString(item.label).replace('_', QStringLiteral("__"));
    p["enabled"] = item.enabled;
    p["visible"] = true;
    return p;
}

// Properties.Get and GetProperty must reply with a D-Bus variant; without this wrapper the bare
// type would be sent.
QVariant dbusValue(const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); }

// Offers the icon in several sizes so that the desktop can choose one close to its panel height. A
// null image gives an empty list, which leaves the icon name as the only source.
sni::PixmapList pixmapsOf(const QImage& image) {
    sni::PixmapList out;
    if (image.isNull()) return out;
    for (int size : {16, 22, 32, 48}) {
        // The aspect ratio is kept, so a 64x32 image becomes 16x8 in the first round; width and
        // height must be read from the scaled image and not from size. ARGB32 fixes four bytes per
        // pixel for the copy below.
        const QImage scaled = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
        sni::Pixmap p;
        p.width = scaled.width();
        p.height = scaled.height();
        p.data.resize(qsizetype(p.width) * p.height * 4);
        auto* dst = reinterpret_cast<quint32*>(p.data.data());
        for (int y = 0; y < p.height; ++y) {
            const auto* row = reinterpret_cast<const quint32*>(scaled.constScanLine(y));
            // The protocol wants ARGB in network byte order: the pixel 0xFF112233 must go out as
            // the bytes FF 11 22 33, whatever the machine's own order.
            for (int x = 0; x < p.width; ++x) *dst++ = qToBigEndian(row[x]);
        }
        out << p;
    }
    return out;
}
} // namespace

// The exported icon object. It keeps no state of its own and reads the host at each call, so it
// must not outlive the host.
class StatusNotifierHost::ItemObject final : public QDBusVirtualObject {
public:
    explicit ItemObject(StatusNotifierHost& host) : _host(host) {}
    QString introspect(const QString&) const override { return QString::fromLatin1(kItemIntrospection); }

    // An unknown name gives an invalid QVariant, which Get turns into an error reply.
    QVariant property(const QString& name) const {
        if (name == "Category") return QStringLiteral("ApplicationStatus");
        if (name == "Id") return QStringLiteral("quorbixnet");
        if (name == "Title") return _host._toolTip;
        if (name == "Status") return QStringLiteral("Active");
        if (name == "WindowId") return 0;
        if (name == "IconName") return QStringLiteral("network-vpn");
        if (name == "IconPixmap") return QVariant::fromValue(_host._icon);
        // The structure holds icon name, pixmaps, title and description; the description stays
        // empty.
        if (name == "ToolTip") return QVariant::fromValue(sni::ToolTip{QStringLiteral("network-vpn"), _host._icon, _host._toolTip, {}});
        if (name == "ItemIsMenu") return false;
        if (name == "Menu") return QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(sni::kMenuPath)));
        return {};
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString iface = message.interface();
        const QString member = message.member();
        if (iface == QLatin1String(kPropertiesInterface)) {
            if (member == "Get" && message.arguments().size() == 2) {
                // The first argument, the interface name, is not looked at; the property name is
                // the second.
                const QVariant value = property(message.arguments().at(1).toString());
                if (!value.isValid()) {
                    connection.send(message.createErrorReply(QDBusError::UnknownProperty, "no such property"));
                    return true;
                }
                connection.send(message.createReply(dbusValue(value)));
                return true;
            }
            if (member == "GetAll") {
                QVariantMap all;
                // Each name listed here must be known to property(), since an invalid value cannot
                // be sent over D-Bus. A new property has to be added in both places and in the
                // introspection text.
                for (const char* n : {"Category", "Id", "Title", "Status", "WindowId", "IconName", "IconPixmap", "ToolTip", "ItemIsMenu", "Menu"})
                    all.insert(QString::fromLatin1(n), property(QString::fromLatin1(n)));
                connection.send(message.createReply(QVariant::fromValue(all)));
                return true;
            }
            // Reached by Set, by Get with a wrong number of arguments and by any other member of
            // this interface.
            connection.send(message.createErrorReply(QDBusError::NotSupported, "read-only properties"));
            return true;
        }
        // D-Bus lets a method call leave out the interface, so an empty one is matched by member
        // name alone.
        if (iface.isEmpty() || iface == QLatin1String(sni::kItemInterface)) {
            if (member == "Activate") emit _host.activated();
            else if (member == "ContextMenu") emit _host.contextMenuRequested();
            else if (member != "SecondaryActivate" && member != "Scroll") return false;
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    StatusNotifierHost& _host;
};

// The exported menu object. Like the icon object it reads the host at each call, so a menu set
// between two calls shows up in the next answer.
class StatusNotifierHost::MenuObject final : public QDBusVirtualObject {
public:
    explicit MenuObject(StatusNotifierHost& host) : _host(host) {}
    QString introspect(const QString&) const override { return QString::fromLatin1(kMenuIntrospection); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString iface = message.interface();
        const QString member = message.member();
        const QVariantList args = message.arguments();
        if (iface == QLatin1String(kPropertiesInterface)) {
            // Built for each call because the text direction follows the latest setMenu. The
            // version is a uint to match its declared type "u".
            QVariantMap all{{"Version", uint(3)},
                            {"TextDirection", _host._rightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr")},
                            {"Status", QStringLiteral("normal")},
                            {"IconThemePath", QStringList()}};
            if (member == "Get" && args.size() == 2 && all.contains(args.at(1).toString())) {
                connection.send(message.createReply(dbusValue(all.value(args.at(1).toString()))));
            } else if (member == "GetAll") {
                connection.send(message.createReply(QVariant::fromValue(all)));
            } else {
                connection.send(message.createErrorReply(QDBusError::UnknownProperty, "no such property"));
            }
            return true;
        }
        if (!iface.isEmpty() && iface != QLatin1String(sni::kMenuInterface)) return false;
        if (member == "GetLayout" && args.size() >= 2) {
            // The arguments are the parent id, 0 for the whole menu, and the number of levels
            // wanted.
            const sni::MenuLayoutItem layout = _host.layoutOf(args.at(0).toInt(), args.at(1).toInt());
            QDBusMessage reply = message.createReply();
            // The revision travels with the layout so that the desktop can match it to the
            // LayoutUpdated signal that made it ask.
            reply << _host._revision << QVariant::fromValue(layout);
            connection.send(reply);
            // Emitted after the reply was sent, so a slot connected here runs when the layout is
            // already on its way.
            emit _host.layoutRead();
            return true;
        }
        if (member == "GetGroupProperties" && !args.isEmpty()) {
            const auto ids = qdbus_cast<QList<int>>(args.at(0));
            sni::MenuItemPropertiesList out;
            for (int id : ids)
                if (const TrayMenuItem* item = _host.find(id)) out << sni::MenuItemProperties{id, itemProperties(*item)};
            connection.send(message.createReply(QVariant::fromValue(out)));
            return true;
        }
        if (member == "GetProperty" && args.size() == 2) {
            // Every call is answered: an unknown id or property gets the error the menu protocol
            // names (an empty value cannot be sent, and the caller would wait for its time-out).
            const int id = args.at(0).toInt();
            const QString name = args.at(1).toString();
            const TrayMenuItem* item = _host.find(id);
            if (!item) {
                connection.send(message.createErrorReply(QStringLiteral("com.canonical.dbusmenu.InvalidMenuItemID"),
                                                         QStringLiteral("No menu item with the id %1").arg(id)));
                return true;
            }
            const QVariantMap props = itemProperties(*item);
            if (!props.contains(name)) {
                connection.send(message.createErrorReply(QStringLiteral("com.canonical.dbusmenu.InvalidPropertyName"),
                                                         QStringLiteral("The menu item %1 has no property %2").arg(id).arg(name)));
                return true;
            }
            connection.send(message.createReply(dbusValue(props.value(name))));
            return true;
        }
        if (member == "Event" && args.size() >= 2) {
            // Answered before the signals below, so a slow click handler does not keep the desktop
            // waiting.
            connection.send(message.createReply());
            if (args.at(1).toString() == QLatin1String("clicked")) emit _host.menuItemClicked(args.at(0).toInt());
            else if (args.at(1).toString() == QLatin1String("opened") && args.at(0).toInt() == 0) emit _host.menuOpened();
            return true;
        }
        if (member == "EventGroup") {
            connection.send(message.createReply(QVariant::fromValue(QList<int>())));
            return true;
        }
        if (member == "AboutToShow") {
            // A desktop may send both this call and the "opened" event for one opening, so slots
            // of menuOpened must cope with being run twice.
            if (!args.isEmpty() && args.at(0).toInt() == 0) emit _host.menuOpened();
            // False tells the desktop that it need not fetch the layout again before showing the
            // menu; changes are announced by LayoutUpdated instead.
            connection.send(message.createReply(false));
            return true;
        }
        if (member == "AboutToShowGroup") {
            QDBusMessage reply = message.createReply();
            // Two empty lists: no entry needs an update and no id was unknown.
            reply << QVariant::fromValue(QList<int>()) << QVariant::fromValue(QList<int>());
            connection.send(reply);
            return true;
        }
        return false;
    }

private:
    StatusNotifierHost& _host;
};

StatusNotifierHost::StatusNotifierHost(QDBusConnection connection, QObject* parent)
    : QObject(parent), _bus(std::move(connection)) {
    // The custom structures must be known to Qt's D-Bus type system before the first message
    // carries one.
    sni::registerTypes();
}

StatusNotifierHost::~StatusNotifierHost() { stop(); }

// True means the item is exported, not that it is visible: visibility is reported later through
// shownChanged. A second call while started returns true and ignores its arguments. On failure
// nothing stays registered, so start can be tried again.
bool StatusNotifierHost::start(const QString& toolTip, const QImage& icon) {
    if (_started) return true;
    _toolTip = toolTip;
    _icon = pixmapsOf(icon);
    if (!_bus.isConnected()) return false;
    _item = std::make_unique<ItemObject>(*this);
    _menuObject = std::make_unique<MenuObject>(*this);
    if (!_bus.registerVirtualObject(QString::fromLatin1(sni::kItemPath), _item.get()) ||
        !_bus.registerVirtualObject(QString::fromLatin1(sni::kMenuPath), _menuObject.get())) {
        // If only the second path failed, the first is already registered and must be released
        // before its object is destroyed.
        _bus.unregisterObject(QString::fromLatin1(sni::kItemPath));
        _item.reset();
        _menuObject.reset();
        return false;
    }
    static int counter = 0;
    // Process id plus a counter keeps the name unique even with several hosts in one process, for
    // example "org.kde.StatusNotifierItem-4321-1" and then "-2".
    _serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    // If the name cannot be claimed, the connection's own unique name serves instead, as it always
    // reaches this process.
    if (!_bus.registerService(_serviceName)) _serviceName = _bus.baseService();
    _watcher = new QDBusServiceWatcher(QString::fromLatin1(sni::kWatcherService), _bus,
                                       QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    // Covers a desktop panel that starts after the application or restarts: a new watcher knows
    // nothing of earlier items, so the item is registered again.
    connect(_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { registerWithWatcher(); });
    connect(_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { setShown(false); });
    // Must be set before the next call, which does nothing while the host is not started.
    _started = true;
    registerWithWatcher();
    return true;
}

// Asks the watcher to show the item, without blocking. An error, including the time-out, reports
// the item as not shown; the host stays started and tries again when a watcher appears.
void StatusNotifierHost::registerWithWatcher() {
    if (!_started) return;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(sni::kWatcherService), QString::fromLatin1(sni::kWatcherPath),
                                                       QString::fromLatin1(sni::kWatcherInterface),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << _serviceName;
    // Bounded: a watcher that never answers leaves the item unshown.
    auto* pending = new QDBusPendingCallWatcher(_bus.asyncCall(call, 3000), this);
    ++_pendingRegistrations;
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        // Counted down before the check below, so the count also balances when stop ran while the
        // call was open.
        --_pendingRegistrations;
        if (!_started) return;
        const bool ok = !pending->isError();
        if (!ok) log::info("TrayService: no status notifier watcher took the tray item: " + pending->error().message());
        setShown(ok);
    });
}

// Emits only on a change, so a repeated registration or a watcher lost twice does not repeat the
// signal.
void StatusNotifierHost::setShown(bool shown) {
    if (shown == _shown) return;
    _shown = shown;
    emit shownChanged(shown);
}

// Does nothing unless started, so the destructor may call it after an explicit stop.
void StatusNotifierHost::stop() {
    if (!_started) return;
    // Cleared first, so that late registration replies and setMenu calls leave the bus alone from
    // here on.
    _started = false;
    delete _watcher;
    _watcher = nullptr;
    // Both paths leave the bus before their objects are destroyed below, so no call can be routed
    // to a dead object.
    _bus.unregisterObject(QString::fromLatin1(sni::kItemPath));
    _bus.unregisterObject(QString::fromLatin1(sni::kMenuPath));
    // The connection's unique name belongs to the connection and cannot be released; only a
    // claimed name is.
    if (_serviceName != _bus.baseService()) _bus.unregisterService(_serviceName);
    _item.reset();
    _menuObject.reset();
    setShown(false);
}

// May be called before start: the menu and revision are kept, and the first GetLayout returns
// them. Pointers obtained from find are invalid afterwards.
void StatusNotifierHost::setMenu(const QList<TrayMenuItem>& menu, bool rightToLeft) {
    _menu = menu;
    _rightToLeft = rightToLeft;
    ++_revision;
    if (!_started) return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(sni::kMenuPath), QString::fromLatin1(sni::kMenuInterface),
                                                     QStringLiteral("LayoutUpdated"));
    // Parent 0 declares the whole tree changed, so the desktop reads it all again instead of one
    // submenu.
    signal << _revision << 0;
    _bus.send(signal);
}

namespace {
// Searches depth first, an entry before its children. If an id occurs twice the first one wins, so
// ids must be unique across all submenus for clicks and lookups to agree.
const TrayMenuItem* findIn(const QList<TrayMenuItem>& items, int id) {
    for (const TrayMenuItem& i : items) {
        if (i.id == id) return &i;
        if (const TrayMenuItem* found = findIn(i.children, id)) return found;
    }
    return nullptr;
}

// Copies an entry and as many levels below it as depth allows. 0 stops at the entry itself; -1,
// the protocol's value for no limit, only moves further from 0, so the recursion ends where the
// menu has no more children.
sni::MenuLayoutItem layoutItem(const TrayMenuItem& item, int depth) {
    sni::MenuLayoutItem out{item.id, itemProperties(item), {}};
    if (depth != 0)
        for (const TrayMenuItem& child : item.children) out.children << layoutItem(child, depth - 1);
    return out;
}
} // namespace

const TrayMenuItem* StatusNotifierHost::find(int id) const { return findIn(_menu, id); }

// Id 0 stands for the root, which is not part of _menu and is built here, so real entries need
// other ids. An unknown parent gets an empty item with the id asked for, so the call is still
// answered.
sni::MenuLayoutItem StatusNotifierHost::layoutOf(int parentId, int depth) const {
    if (parentId != 0) {
        const TrayMenuItem* item = find(parentId);
        return item ? layoutItem(*item, depth) : sni::MenuLayoutItem{parentId, {}, {}};
    }
    sni::MenuLayoutItem root{0, {{"children-display", QStringLiteral("submenu")}}, {}};
    if (depth != 0)
        for (const TrayMenuItem& item : _menu) root.children << layoutItem(item, depth - 1);
    return root;
}

} // namespace qn
