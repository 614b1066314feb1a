/*
 * Turns a snapshot of the application's state into the rows of the tray menu, and leads from a
 * node row back to the node it stands for. TrayStrings::from picks the texts, build lays out the
 * rows, and a node row carries only a TrayNodeRef. The snapshot's TrayNodeSource leaves build
 * together with the menu, because a ref is a pair of indexes that means nothing against another
 * product list. Later payloadAt resolves the ref, trayNodeIdFor turns the node into text, and
 * trayItemKey makes a click key of it. Nothing here keeps state between calls.
 */
#include "services/desktop/tray_menu_presenter.h"

#include "app_localizations.h"
#include "core/json/json.h"
#include "utils/server_html.h"

#include <QHash>
#include <QSet>

namespace qn {

namespace {
// A non-empty catalogue text, else the English one.
void take(QString& field, const AppLocalizations& l, const char16_t* key) {
    const QString text = l.text(QStringView(key));
    if (!text.isEmpty()) field = text;
}

// Leaves id at 0 and node unset: build fills in node for node rows, and the tray service numbers
// the rows afterwards.
TrayMenuItem item(const QString& key, TrayMenuItem::Type type, const QString& label, bool enabled = true, bool checked = false) {
    TrayMenuItem i;
    i.key = key;
    i.type = type;
    i.label = label;
    i.enabled = enabled;
    i.checked = checked;
    return i;
}

// Node and package names come from the account service: a menu row holds a name's worth of them.
constexpr qsizetype kTrayNameMax = 80;
QString shownName(const QString& name) { return boundedServerText(name, kTrayNameMax); }

// Separators only between items, never two in a row.
void addSeparator(QList<TrayMenuItem>& menu) {
    // Lets build ask for a separator after an optional section without knowing whether that
    // section added a row. It does not stop a separator from ending the menu, so a real row must
    // follow the last call.
    if (menu.isEmpty() || menu.last().type == TrayMenuItem::Type::separator) return;
    menu << item({}, TrayMenuItem::Type::separator, {}, false);
}
} // namespace

TrayStrings TrayStrings::from(const AppLocalizations* l) {
    TrayStrings s;
    // Each field falls back on its own, so a catalogue that lacks some keys gives a menu with
    // translated and English texts side by side.
    if (!l) return s;
    take(s.nodePrefix, *l, u"trayNodePrefix");
    take(s.disconnect, *l, u"trayDisconnect");
    take(s.connect, *l, u"trayConnect");
    take(s.pacMode, *l, u"trayPacMode");
    take(s.globalMode, *l, u"trayGlobalMode");
    take(s.selectNode, *l, u"traySelectNode");
    take(s.openWindow, *l, u"trayOpenWindow");
    take(s.launchAtLogin, *l, u"trayLaunchAtLogin");
    take(s.purchase, *l, u"trayPurchase");
    take(s.faq, *l, u"trayFaq");
    take(s.feedback, *l, u"trayFeedback");
    take(s.checkUpdates, *l, u"trayCheckUpdates");
    take(s.autoUpdate, *l, u"trayAutoUpdate");
    take(s.quit, *l, u"trayQuit");
    take(s.statusConnected, *l, u"trayStatusConnected");
    take(s.statusDisconnected, *l, u"trayStatusDisconnected");
    take(s.statusConnecting, *l, u"trayStatusConnecting");
    take(s.statusDisconnecting, *l, u"trayStatusDisconnecting");
    take(s.statusError, *l, u"trayStatusError");
    return s;
}

QString trayItemTypeName(TrayMenuItem::Type type) {
    switch (type) {
    case TrayMenuItem::Type::normal: return QStringLiteral("normal");
    case TrayMenuItem::Type::checkbox: return QStringLiteral("checkbox");
    case TrayMenuItem::Type::submenu: return QStringLiteral("submenu");
    case TrayMenuItem::Type::separator: return QStringLiteral("separator");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that warn about unhandled enumerators can point here when one is added.
    return QStringLiteral("normal");
}

// Splits the states in the same way as connectionActionLabel does. Keep the two in step, or a row
// would say "Connect" while its click asks for a disconnect.
TrayConnectionRequest trayConnectionRequestFor(VpnConnectionState state) {
    switch (state) {
    case VpnConnectionState::disconnected:
    case VpnConnectionState::genericError: return TrayConnectionRequest::connect;
    case VpnConnectionState::connected:
    case VpnConnectionState::connecting:
    case VpnConnectionState::disconnecting: return TrayConnectionRequest::disconnect;
    }
    return TrayConnectionRequest::connect;
}

namespace TrayMenuPresenter {

// Joins the action a click would take and the present state: with the English texts, connecting
// gives "Disconnect • Connecting...".
QString connectionActionLabel(VpnConnectionState state, const TrayStrings& s) {
    const QString dot = QStringLiteral(" • ");
    switch (state) {
    case VpnConnectionState::disconnected: return s.connect + dot + s.statusDisconnected;
    case VpnConnectionState::connected: return s.disconnect + dot + s.statusConnected;
    case VpnConnectionState::genericError: return s.connect + dot + s.statusError;
    case VpnConnectionState::connecting: return s.disconnect + dot + s.statusConnecting;
    case VpnConnectionState::disconnecting: return s.disconnect + dot + s.statusDisconnecting;
    }
    return s.connect + dot + s.statusDisconnected;
}

QString statusLabel(VpnConnectionState state, const TrayStrings& s) {
    switch (state) {
    case VpnConnectionState::disconnected: return QStringLiteral("○ ") + s.statusDisconnected;
    case VpnConnectionState::connected: return QStringLiteral("● ") + s.statusConnected;
    case VpnConnectionState::genericError: return QStringLiteral("⚠ ") + s.statusError;
    case VpnConnectionState::connecting: return QStringLiteral("○ ") + s.statusConnecting;
    case VpnConnectionState::disconnecting: return QStringLiteral("○ ") + s.statusDisconnecting;
    }
    return QStringLiteral("○ ") + s.statusDisconnected;
}

TrayMenuBuild build(const TraySnapshot& snap, const TrayStrings& s) {
    using T = TrayMenuItem::Type;
    TrayMenuBuild out;
    QList<TrayMenuItem>& menu = out.menu;
    // Without application state the menu is five rows: the status, a separator, the window, a
    // separator and quit. nodeSource and connectionRequest stay empty, and the status row is
    // disabled because it only informs.
    if (!snap.hasAppState) {
        menu << item(QStringLiteral("status_display"), T::normal, statusLabel(snap.vpnState, s), false);
        addSeparator(menu);
        menu << item(QStringLiteral("show_window"), T::normal, s.openWindow);
        addSeparator(menu);
        menu << item(QStringLiteral("force_exit"), T::normal, s.quit);
        return out;
    }
    // Must be the list the refs in nodeEntries were made from, since the leaves below copy those
    // refs unchanged.
    out.nodeSource = snap.nodeSource;
    bool actionEnabled = false;
    // While the tunnel is changing state the row is greyed out, although its label and request
    // already say disconnect. The default case covers disconnected and genericError, where the
    // snapshot decides whether a connection can be started.
    switch (snap.vpnState) {
    case VpnConnectionState::connecting:
    case VpnConnectionState::disconnecting: actionEnabled = false; break;
    case VpnConnectionState::connected: actionEnabled = true; break;
    default: actionEnabled = snap.canInitiateConnection;
    }
    menu << item(QStringLiteral("connection_action"), T::normal, connectionActionLabel(snap.vpnState, s), actionEnabled);
    out.connectionRequest = trayConnectionRequestFor(snap.vpnState);
    addSeparator(menu);

    // Every mode other than global counts as PAC here, so exactly one of the two boxes is ticked.
    // A locked base mode greys both out but keeps the tick visible.
    const bool global = snap.effectiveMode == RoutingMode::global;
    TrayMenuItem modes = item({}, T::submenu, global ? s.globalMode : s.pacMode);
    modes.children << item(QStringLiteral("pac_mode"), T::checkbox, s.pacMode, !snap.baseModeLocked, !global);
    modes.children << item(QStringLiteral("global_mode"), T::checkbox, s.globalMode, !snap.baseModeLocked, global);
    menu << modes;

    if (!snap.nodeEntries.isEmpty()) {
        TrayMenuItem nodes = item({}, T::submenu, s.nodePrefix + QLatin1Char(' ') + shownName(snap.currentNodeLabel.value_or(s.selectNode)));
        // Nodes of several packages share names ("Tokyo 1" in each): each package gets its own
        // submenu under its name; the selection kept apart from the lists stays on top.
        QSet<qint32> packages;
        for (const TrayNodeEntry& e : snap.nodeEntries)
            if (e.ref.product >= 0) packages.insert(e.ref.product);
        // With nodes of a single package the rows go straight into the node submenu. Entries with
        // a negative product are the selection and were not counted, so the selection plus one
        // package still gives a flat list.
        const bool grouped = packages.size() > 1;
        // Holds positions in nodes.children, not pointers: appending a row may move the list's
        // storage, while an index stays right because rows are only added at the end.
        QHash<qint32, qsizetype> groupOf;
        for (const TrayNodeEntry& e : snap.nodeEntries) {
            // An unset selectedNodeId equals no id, so then no row is ticked.
            TrayMenuItem leaf = item({}, T::checkbox, shownName(e.label), true, snap.selectedNodeId == e.id);
            leaf.node = e.ref;
            if (!grouped || e.ref.product < 0) {
                nodes.children << std::move(leaf);
                continue;
            }
            auto at = groupOf.constFind(e.ref.product);
            if (at == groupOf.constEnd()) {
                const auto& product = snap.nodeSource.products[e.ref.product];
                const QString name = product.name.value_or(QString()).trimmed();
                // The size before the append is the index the new submenu is about to get. If the
                // selection's row is already at 0, the first package is recorded as 1 and its
                // submenu then lands at 1.
                at = groupOf.insert(e.ref.product, nodes.children.size());
                nodes.children << item({}, T::submenu, name.isEmpty() ? s.selectNode : shownName(name));
            }
            // Taken afresh for each entry, after any append above, so the reference never outlives
            // a change to the list.
            TrayMenuItem& group = nodes.children[*at];
            group.children << std::move(leaf);
        }
        // The submenu is added by copy, so it has to be complete by now: children added to nodes
        // later would not show in the menu.
        menu << nodes;
    }
    addSeparator(menu);
    menu << item(QStringLiteral("show_window"), T::normal, s.openWindow);
    if (snap.showLaunchAtLogin) menu << item(QStringLiteral("launch_at_login"), T::checkbox, s.launchAtLogin);
    addSeparator(menu);
    if (snap.showPurchase) menu << item(QStringLiteral("purchase"), T::normal, s.purchase);
    menu << item(QStringLiteral("faq"), T::normal, s.faq);
    menu << item(QStringLiteral("feedback"), T::normal, s.feedback);
    addSeparator(menu);
    if (snap.showUpdateItems) {
        // This label comes ready-made from the snapshot, unlike the other fixed rows, whose texts
        // come from the strings.
        menu << item(QStringLiteral("check_updates"), T::normal, snap.updateLabel);
        menu << item(QStringLiteral("auto_update"), T::checkbox, s.autoUpdate, true, snap.autoUpdateEnabled);
        addSeparator(menu);
    }
    // Added unconditionally and last, which also keeps the menu from ending in a separator.
    menu << item(QStringLiteral("force_exit"), T::normal, s.quit);
    return out;
}

} // namespace TrayMenuPresenter

// Resolves a ref to a copy of its node. The index runs over the classic nodes and on into the
// new-system ones: with 3 classic and 2 new-system nodes, index 4 gives the second new-system node
// and index 5 gives none.
std::optional<TrayNodePayload> TrayNodeSource::payloadAt(TrayNodeRef ref) const {
    // May itself be empty, when the state had no selection.
    if (ref.product < 0) return selected;
    if (ref.product >= products.size() || ref.index < 0) return std::nullopt;
    const UserProductsResponse& p = products[ref.product];
    const qsizetype classic = p.classic ? p.classic->size() : 0;
    if (ref.index < classic) return TrayNodePayload(ProductNode((*p.classic)[ref.index]));
    const qsizetype i = ref.index - classic;
    if (!p.newSystem || i >= p.newSystem->size()) return std::nullopt;
    return TrayNodePayload(ProductNode((*p.newSystem)[i]));
}

std::optional<QString> trayNodeIdFor(const TrayNodePayload& payload) {
    if (const auto* autoNode = std::get_if<AutoNode>(&payload)) return QStringLiteral("auto_") + autoNode->id;
    if (const auto* node = std::get_if<ProductNode>(&payload)) {
        if (const auto* c = std::get_if<UserClassicVmessProduct>(node))
            return QStringLiteral("classic_%1_%2_%3").arg(c->uuid, c->address).arg(c->port);
        const auto& n = std::get<NewSystemProduct>(*node);
        // An absent and an empty uuid both become "ns"; such nodes are then told apart by address,
        // port and protocol.
        const QString uuid = n.uuid && !n.uuid->isEmpty() ? *n.uuid : QStringLiteral("ns");
        return QStringLiteral("new_%1_%2_%3_%4").arg(uuid, n.address).arg(n.port).arg(wireName(n.protocolType));
    }
    const Json& map = std::get<Json>(payload);
    if (!map.is_object()) return std::nullopt;
    // The first text found wins: id, then nodeId, then address with port, so a map with host "a"
    // and port 443 but neither id becomes "map_a_443". Changing this order would change the ids of
    // maps that carry several of these fields.
    if (auto id = memberText(map, "id")) return QStringLiteral("map_") + *id;
    if (auto id = memberText(map, "nodeId")) return QStringLiteral("map_") + *id;
    const auto address = memberText(map, "address");
    const auto port = memberText(map, "port");
    if (address && port) return QStringLiteral("map_%1_%2").arg(*address, *port);
    return std::nullopt;
}

QString trayItemKey(const TrayMenuItem& item, const TrayNodeSource& source) {
    if (!item.node) return item.key;
    // The source must be the one the menu was built with; against another list the same indexes
    // could name a different node.
    const auto payload = source.payloadAt(*item.node);
    const auto id = payload ? trayNodeIdFor(*payload) : std::nullopt;
    return id ? QStringLiteral("node_") + *id : QString();
}

QString trayKeyForLog(const QString& key) {
    if (!key.startsWith(QLatin1String("node_"))) return key;
    // Skips the five characters of "node_", so the hash covers the node's id alone. Other keys are
    // fixed words such as "faq" and pass unchanged.
    return QStringLiteral("node_") + redactedTag(key.mid(5));
}

std::optional<QString> trayNodeLabelFor(const TrayNodePayload& payload) {
    if (const auto* autoNode = std::get_if<AutoNode>(&payload)) return autoNode->displayName();
    if (const auto* node = std::get_if<ProductNode>(&payload)) return nodeName(*node);
    const Json& map = std::get<Json>(payload);
    if (!map.is_object()) return jsonText(map);
    if (auto v = memberText(map, "displayName")) return v;
    if (auto v = memberText(map, "name")) return v;
    if (auto v = memberText(map, "id")) return v;
    // The last resort for an object without a usable name or id is its whole JSON text, so an
    // object does get a label.
    return toQString(dumpJson(map));
}

} // namespace qn
