#pragma once
// What the tray menu shows: the texts, the items and the snapshot of the state they are built from.
#include "models/routing_mode.h"
#include "models/vpn_connection_state.h"
#include "services/products/node_service.h"

#include <QList>
#include <QString>
#include <optional>

namespace qn {

class AppLocalizations;

struct TrayStrings {
    QString nodePrefix = QStringLiteral("Node:");
    QString disconnect = QStringLiteral("Disconnect");
    QString connect = QStringLiteral("Connect");
    QString pacMode = QStringLiteral("PAC Mode");
    QString globalMode = QStringLiteral("Global Mode");
    QString selectNode = QStringLiteral("Select Node");
    QString openWindow = QStringLiteral("Open Main Window");
    QString launchAtLogin = QStringLiteral("Open at Login");
    QString purchase = QStringLiteral("Purchase/Renewal");
    QString faq = QStringLiteral("FAQ");
    QString feedback = QStringLiteral("Feedback");
    QString checkUpdates = QStringLiteral("Check for Updates");
    QString autoUpdate = QStringLiteral("Automatically Check for Updates");
    QString quit = QStringLiteral("Quit");
    QString statusConnected = QStringLiteral("Connected");
    QString statusDisconnected = QStringLiteral("Disconnected");
    QString statusConnecting = QStringLiteral("Connecting...");
    QString statusDisconnecting = QStringLiteral("Disconnecting...");
    QString statusError = QStringLiteral("Error");

    // The catalogue's texts; the English ones above without a catalogue.
    static TrayStrings from(const AppLocalizations* catalogue);
};

// Where a node item's payload is found again when it is chosen: the selection itself, or a node
// of one of the products the menu was built from.
struct TrayNodeRef {
    qint32 product = -1;  // none: the selection
    qint32 index = -1;    // the product's classic nodes first, then its new-system ones
};

struct TrayMenuItem {
    enum class Type { normal, checkbox, submenu, separator };
    QString key;  // empty for separators, submenu headers and nodes (see trayItemKey)
    Type type = Type::normal;
    QString label;
    bool checked = false;
    bool enabled = true;
    QList<TrayMenuItem> children;
    int id = 0;  // given by the tray service before the menu is shown
    std::optional<TrayNodeRef> node;  // a node item: where its node is found again
};
QString trayItemTypeName(TrayMenuItem::Type type);

using TrayNodePayload = NodeService::SelectedNode;

struct TrayNodeEntry {
    QString id;
    QString label;
    bool isOnline = true;
    TrayNodeRef ref = {};
};

// The state the node entries were taken from, implicitly shared with it: the menu keeps no copy
// of its nodes.
struct TrayNodeSource {
    std::optional<TrayNodePayload> selected;
    QList<UserProductsResponse> products;
    std::optional<TrayNodePayload> payloadAt(TrayNodeRef ref) const;
};

struct TraySnapshot {
    bool hasAppState = false;
    VpnConnectionState vpnState = VpnConnectionState::disconnected;
    RoutingMode effectiveMode = RoutingMode::rule;
    bool baseModeLocked = false;
    bool autoUpdateEnabled = true;
    QList<TrayNodeEntry> nodeEntries;
    TrayNodeSource nodeSource;
    std::optional<QString> selectedNodeId;
    std::optional<QString> currentNodeLabel;
    bool canInitiateConnection = false;
    bool showLaunchAtLogin = false;
    bool showPurchase = false;
    bool showUpdateItems = false;
    QString updateLabel;
};

// What the connection item offers: the request a click on it makes, whatever the tunnel has
// done since the menu was built.
enum class TrayConnectionRequest { connect, disconnect };
TrayConnectionRequest trayConnectionRequestFor(VpnConnectionState state);

struct TrayMenuBuild {
    QList<TrayMenuItem> menu;
    TrayNodeSource nodeSource;
    std::optional<TrayConnectionRequest> connectionRequest;  // none: the menu has no connection item
};

namespace TrayMenuPresenter {
TrayMenuBuild build(const TraySnapshot& snapshot, const TrayStrings& strings);
QString connectionActionLabel(VpnConnectionState state, const TrayStrings& strings);
QString statusLabel(VpnConnectionState state, const TrayStrings& strings);
} // namespace TrayMenuPresenter

// The menu id of a node: "auto_", "classic_", "new_" or "map_" and the node's identity, so ids of
// different kinds never collide; none for a value the menu does not offer.
std::optional<QString> trayNodeIdFor(const TrayNodePayload& payload);
// The name shown for a node; none when it has none.
std::optional<QString> trayNodeLabelFor(const TrayNodePayload& payload);
// What choosing the item does: its key, or for a node "node_" and the node's id (made when asked,
// so that thousands of node items hold no text of their own); empty for a node no longer there.
QString trayItemKey(const TrayMenuItem& item, const TrayNodeSource& source);
// A key as it may be logged: a node's key embeds its package's VPN credential and its address, so
// only a short hash of it is shown.
QString trayKeyForLog(const QString& key);

} // namespace qn
