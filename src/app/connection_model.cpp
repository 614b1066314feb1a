/*
 * Mirrors the VPN state and the account's selected node and mode into one object that QML can bind
 * to. bind registers listeners on both services and then reads their present values; later
 * notifications go through the same setters. Each setter emits the shared changed signal only when
 * its value differs, so repeated notifications cost the views nothing. The subscriptions live in
 * one owned bundle, and releasing it ends the bridge.
 */
#include "app/connection_model.h"

#include "core/json/json.h"
#include "services/account/app_state_service.h"
#include "services/products/node_service.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
// Tries the product, then the automatic node, and takes what remains as stored JSON. JSON without
// a string name gives an empty name instead of an exception; the model then still reports that a
// node is selected.
QString nodeNameOf(const NodeService::SelectedNode& node) {
    if (const auto* product = std::get_if<ProductNode>(&node))
        return std::visit([](const auto& n) { return n.name; }, *product);
    if (const auto* autoNode = std::get_if<AutoNode>(&node)) return autoNode->name;
    const auto& json = std::get<Json>(node);
    if (json.is_object() && json.contains("name") && json["name"].is_string())
        return QString::fromStdString(json["name"].get<std::string>());
    return {};
}
} // namespace

struct ConnectionModel::Subscriptions {
    AppStateService* appState = nullptr;
    VpnStateStream::Subscription vpn;
    int node = 0;
    int settings = 0;
    // Uses appState, so that service must outlive the binding, and bind fills the pointer before
    // anything else.
    ~Subscriptions() {
        appState->selectedNodeNotifier.removeListener(node);
        appState->savedSettingsNotifier.removeListener(settings);
    }
};

ConnectionModel::ConnectionModel(QObject* parent) : QObject(parent) {}

ConnectionModel::~ConnectionModel() = default;

ConnectionModel::State ConnectionModel::stateOf(VpnConnectionState state) {
    switch (state) {
    // Shares the final return, which also covers a value outside the enumerators.
    case VpnConnectionState::disconnected: break;
    case VpnConnectionState::connecting: return State::Connecting;
    case VpnConnectionState::connected: return State::Connected;
    case VpnConnectionState::disconnecting: return State::Disconnecting;
    case VpnConnectionState::genericError: return State::Failed;
    }
    return State::Disconnected;
}

void ConnectionModel::bind(VPNService& vpn, AppStateService& appState) {
    // Binding again first drops the old listeners, so no change is delivered twice.
    unbind();
    auto subs = std::make_unique<Subscriptions>();
    subs->appState = &appState;
    subs->vpn = vpn.vpnStateStream().listen([this](VpnConnectionState state) { setVpnState(state); });
    subs->node = appState.selectedNodeNotifier.addListener([this] { readSelection(); });
    subs->settings = appState.savedSettingsNotifier.addListener([this] { readSelection(); });
    // Must precede readSelection, which reaches the account service through _subscriptions.
    _subscriptions = std::move(subs);
    // The listeners report changes; the state at the time of binding is taken over here.
    setVpnState(vpn.stateOrDisconnected());
    readSelection();
}

void ConnectionModel::unbind() { _subscriptions.reset(); }

void ConnectionModel::readSelection() {
    const AppStateService& appState = *_subscriptions->appState;
    const auto& node = appState.selectedNodeNotifier.value();
    setNode(node.has_value(), node ? nodeNameOf(*node) : QString());
    const auto& settings = appState.savedSettingsNotifier.value();
    // Without published settings, or with the TUN choice unset, the mode is Proxy.
    setMode(settings && settings->linuxUseTunMode.value_or(false) ? Mode::Tun : Mode::Proxy);
}

void ConnectionModel::setVpnState(VpnConnectionState state) {
    if (state == _vpnState) return;
    _vpnState = state;
    emit changed();
}

void ConnectionModel::setNode(bool hasNode, const QString& name) {
    // Both parts are compared, so going from a nameless node to none still notifies. Both are
    // stored before the signal, so a listener never sees a new flag beside an old name.
    if (hasNode == _hasNode && name == _nodeName) return;
    _hasNode = hasNode;
    _nodeName = name;
    emit changed();
}

void ConnectionModel::setMode(Mode mode) {
    if (mode == _mode) return;
    _mode = mode;
    emit changed();
}

} // namespace qn
