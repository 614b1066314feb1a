/*
 * Builds the latency and connectivity services behind ServersWiring and keeps the ping manager
 * following the tunnel. One callback listens to both the VPN state and the selected node; it
 * passes the state on and derives the connected node from the two together. URL tests for a live
 * connection go through VpnLatencyPort, which forwards them to the native facade.
 */
#include "app/wiring/servers_wiring.h"

#include "core/config/build_config.h"
#include "core/http/http_client.h"
#include "services/account/app_state_service.h"
#include "services/latency/latency_probe.h"
#include "services/latency/ping_manager.h"
#include "services/platform/connectivity_check.h"
#include "services/vpn/config/groups.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {

// URL tests run through the core of the live connection.
class VpnLatencyPort final : public ConnectedLatencyPort {
public:
    VpnLatencyPort(VPNService& vpn, VpnNativeApi& native) : _vpn(vpn), _native(native) {}
    bool controllerAvailable() const override { return _vpn.ports().clashApiAvailable; }
    // Without a live context, or with an empty tag in it, the selector is taken to be proxy.
    QString selectorTag() const override {
        const auto& live = _vpn.liveUnifiedContext();
        return live && !live->selectorTag.isEmpty() ? live->selectorTag : QStringLiteral("proxy");
    }
    Task<qint64> performUrlTest(UrlTestRequest request) override { return _native.performUrlTest(std::move(request)); }

private:
    VPNService& _vpn;
    VpnNativeApi& _native;
};

// Only a configured value with the https scheme is used; an empty one or a plain http one falls
// back to kUrlTestUrl.
QString latencyTestUrl() {
    const QString configured = BuildConfig::instance().string("latencyTestUrl");
    return configured.startsWith(QLatin1String("https://")) ? configured : QString::fromLatin1(outbound_groups::kUrlTestUrl);
}

// The node the tunnel runs on, as latency code sees it: the selected concrete node while connected.
std::optional<ConnectedPingNode> connectedPingNode(const AppStateService& appState) {
    if (appState.vpnStateNotifier.value() != VpnConnectionState::connected) return std::nullopt;
    const auto& selected = appState.selectedNodeNotifier.value();
    if (!selected) return std::nullopt;
    // Any other kind of selection yields no node, even while connected.
    const auto* node = std::get_if<ProductNode>(&*selected);
    if (!node) return std::nullopt;
    ConnectedPingNode c;
    std::visit(
        [&c](const auto& n) {
            c.name = n.name;
            c.address = n.address;
            c.port = n.port;
        },
        *node);
    if (const auto* n = std::get_if<NewSystemProduct>(node)) c.type = wireName(n->protocolType);
    else c.type = QStringLiteral("vmess");
    // Address n1 with port 443 gives n1_443. The listener in Parts compares nodes by this tag
    // alone, so a different name or type does not make a different node.
    c.tag = c.address + '_' + QString::number(c.port);
    return c;
}

std::shared_ptr<HttpTransport> probeClient(Clock& clock) {
    HttpClientOptions options;
    options.clock = &clock;
    options.connectTimeoutMs = ConnectivityCheck::kConnectMs;
    options.keepConnections = false;
    options.maxBodyBytes = ConnectivityCheck::kMaxBodyBytes;
    return std::make_shared<HttpClient>(options);
}

} // namespace

// Member order matters: bounded wraps probe, and pingManager takes bounded and the address of
// port, so each is built before its user and destroyed after it.
struct ServersWiring::Parts {
    Parts(Clock& clock, AppStateService& appState, VPNService& vpn, VpnNativeApi& native, std::shared_ptr<HttpTransport> http)
        : appState(appState), probe(clock), bounded(probe), port(vpn, native), pingManager(clock, bounded, &port, latencyTestUrl()),
          connectivity(http ? std::move(http) : probeClient(clock), clock, ConnectivityCheck::probesFrom(BuildConfig::instance())) {
        auto follow = [this] {
            pingManager.updateVpnState(this->appState.vpnStateNotifier.value());
            const auto node = connectedPingNode(this->appState);
            const auto& current = pingManager.connectedNode();
            // The node is set again only when it appears, disappears or changes tag; picking an
            // entry with the same address and port leaves the current one in place.
            if (node.has_value() != current.has_value() || (node && node->tag != current->tag)) pingManager.setConnectedNode(node);
        };
        vpnListener = appState.vpnStateNotifier.addListener(follow);
        nodeListener = appState.selectedNodeNotifier.addListener(follow);
    }
    // Both listeners capture this, so they are removed before the members are destroyed; appState
    // belongs to the root and lives on.
    ~Parts() {
        appState.vpnStateNotifier.removeListener(vpnListener);
        appState.selectedNodeNotifier.removeListener(nodeListener);
    }

    AppStateService& appState;
    SystemLatencyProbe probe;
    BoundedLatencyProbe bounded;  // every probe of the application passes through this bound
    VpnLatencyPort port;
    PingManager pingManager;
    ConnectivityCheck connectivity;
    int vpnListener = 0;
    int nodeListener = 0;
};

ServersWiring::ServersWiring(Clock& clock, AppStateService& appState, VPNService& vpn, VpnNativeApi& native,
                             std::shared_ptr<HttpTransport> http)
    : _parts(std::make_unique<Parts>(clock, appState, vpn, native, std::move(http))) {}

// Defined here, where Parts is complete, because unique_ptr needs the full type to delete it.
ServersWiring::~ServersWiring() = default;

PingManager& ServersWiring::pingManager() const { return _parts->pingManager; }
ConnectivityCheck& ServersWiring::connectivity() const { return _parts->connectivity; }

} // namespace qn
