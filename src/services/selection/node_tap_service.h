#pragma once
// What runs when the user picks a node or an automatic node in the server list.
//
// API for screens (the server list, the home screen, the tray):
//   NodeTapService::onNodeSelected(node, view, home, currentProduct)
//       The whole choice: finds the node's package, commits package and node through the
//       application state (its one awaited writer persists "selectedNode"), and while the tunnel is
//       connected moves it: a hot switch of the core's selector first, else a two-half reconnect
//       (teardown, corroborated disconnect, start of the new document). A second tap while a
//       connected switch runs is ignored. Never throws; failures end in view/home callbacks and
//       the error line. The server list is closed through `NodeTapView::close`.
//   switchingNodeKey            the key of the node the tunnel is being moved to (rows mark it).
//   connectedAutoNodeId/...     the automatic node the tunnel runs on.
//   updateConnectedAutoNode / clearConnectedAutoNodeProductUuid   kept by the connect paths (the
//       latter also forgets the per-package node memory; it runs when the tunnel goes down).
//   switchToPackage(product, current, view)
//       Selects another package; refused with a notice while connected on a different one. The
//       node last used in the target package during this run is selected again (or its automatic
//       node rebuilt for the package).
//   restoreConnectedNode(products)
//       The stored selection as live objects (node and its package), or nothing.
//
// The view and the home screen are handed as small interfaces; a view that is gone is simply not
// called (weak pointers).
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/time/clock.h"
#include "models/products/auto_node.h"
#include "models/products/product_models.h"
#include "models/saved_settings.h"
#include "services/account/app_state_types.h"
#include "services/products/node_service.h"
#include "services/vpn/config/vpn_config_service.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qn {

class AppLocalizations;
class AppStateService;
class ConfigAdapterService;
class RuleSetStatePublisher;
class Telemetry;
class VPNService;
class RemoteConfigLookup;

// The server list as a tap sees it.
class NodeTapView {
public:
    virtual ~NodeTapView() = default;
    virtual const AppLocalizations* l10n() const = 0;
    virtual bool mounted() const { return true; }
    virtual bool hasNavigator() const { return true; }
    // Closes the server list with a result (none: without one). Must not throw.
    virtual void close(std::optional<NodeService::SelectedNode> result) = 0;
    virtual void rebuild() {}
};

// The home screen as a tap sees it.
class NodeTapHome {
public:
    virtual ~NodeTapHome() = default;
    virtual void setConnectingState(bool connecting) = 0;
    virtual void restartAutoSelectorPipeline() {}
};

class NodeTapService {
public:
    using SelectedNode = NodeService::SelectedNode;
    using ConfigGenerator = std::function<Task<GeneratedConfigWithContext>(ConfigGenerationRequest)>;

    struct Deps {
        VPNService* vpn = nullptr;
        AppStateService* appState = nullptr;
        Clock* clock = nullptr;
        Telemetry* telemetry = nullptr;
        const ConfigAdapterService* adapter = nullptr;  // the canonical outbound key of a node
        // The unified hot-switch gate, and the rule-set fallbacks around a node-switch reconnect.
        VPNConfigService* config = nullptr;
        const RemoteConfigLookup* remote = nullptr;
        RuleSetStatePublisher* ruleSets = nullptr;
        ConfigGenerator generate;
        std::function<Task<SavedSettings>()> loadSettings;
        std::function<void(const QString& text, qint64 ms)> showError;
        std::function<void(const QString& text)> showInfo;
        // Rebuilds the package's country automatic nodes for the application state.
        std::function<void(const UserProductsResponse&, const AppLocalizations&)> rebuildCountryAutoNodes;
    };

    // A guard older than this (strictly) is dropped by the next tap; the claim and the tunnel's own
    // node-switch ownership still keep two switches of the tunnel apart.
    static constexpr qint64 kGuardExpiryMs = 10000;
    static constexpr qint64 kCorroborationMs = 10000;
    static constexpr qint64 kIpRefreshDelayMs = 500;

    explicit NodeTapService(Deps deps);
    ~NodeTapService();

    Task<> onNodeSelected(SelectedNode node, std::weak_ptr<NodeTapView> view, std::weak_ptr<NodeTapHome> home,
                          std::optional<UserProductsResponse> currentProduct);

    ValueNotifier<std::optional<QString>> switchingNodeKey{std::nullopt};
    bool nodeSwitchInProgress() const { return _guard.has_value(); }
    std::optional<QString> connectedAutoNodeId() const { return _connectedAutoNodeId; }
    std::optional<QString> connectedAutoNodeProductUuid() const { return _connectedAutoNodeProductUuid; }
    void updateConnectedAutoNode(const std::optional<SelectedNode>& node);
    void clearConnectedAutoNodeProductUuid();

    // ---- packages
    struct RestoredSelection {
        SelectedNode node;
        UserProductsResponse product;
    };
    Task<> switchToPackage(UserProductsResponse product, std::optional<UserProductsResponse> current = std::nullopt,
                           std::weak_ptr<NodeTapView> view = {}, SelectionChangeReason reason = SelectionChangeReason::userSwitch);
    Task<std::optional<RestoredSelection>> restoreConnectedNode(QList<UserProductsResponse> products);
    static std::optional<RestoredSelection> restoreNodeFromStorage(const Json& record, const QList<UserProductsResponse>& products,
                                                                   const AppLocalizations* l10n);
    static std::optional<AutoNode> buildAutoNodeForProduct(const UserProductsResponse& product, const std::optional<QString>& countryCode,
                                                           const std::optional<QString>& countryName);
    bool remembersPackage(const QString& uuid) const { return _packageNodeMemory.count(uuid) > 0; }

private:
    struct Tap;
    // The catalogue in the user's language now (the tap's view's, else the application's).
    const AppLocalizations* texts(const Tap& t) const;
    Task<> manualBranch(std::shared_ptr<Tap> t);
    // Commits the tap's node in its product; none when the choice could not be stored and is not
    // shown (the user has been told). tunnelMoved: the tunnel runs, or is about to run, on the node,
    // so it is shown even when it could not be stored.
    Task<std::optional<quint64>> commitChoice(std::shared_ptr<Tap> t, QString label, bool tunnelMoved);
    Task<> autoBranch(std::shared_ptr<Tap> t);
    // The skip reason of the hot-switch gate (none: try it); clears a context that cannot be used.
    std::optional<QString> hotSwitchGate(const Tap& t, bool automatic);
    Task<GeneratedConfigWithContext> generateFor(std::shared_ptr<Tap> t);
    // The second half of a switch: the new document started for the torn-down tunnel, with the
    // rule-set fallbacks a connect has; `exhausted` is the reason the switch is aborted with when
    // every attempt failed. Throws the connect's error.
    Task<> reconnectWithFallback(std::shared_ptr<Tap> t, QString config, std::optional<QString> opId, QString exhausted);
    // The settings published, the connecting flag cleared and a public-IP refresh shortly after.
    void afterHotSwitch(const Tap& t);
    void closeView(const Tap& t, std::optional<SelectedNode> result);
    void setConnecting(const Tap& t, bool connecting);
    void showError(const QString& text, qint64 ms);
    void skipBreadcrumb(const Tap& t, const QString& message, const QString& reason);
    void releaseGuard(quint64 owner);

    Deps _deps;
    Clock* _clock;
    struct Guard {
        quint64 owner = 0;
        qint64 startedAtMs = 0;
    };
    std::optional<Guard> _guard;
    quint64 _nextTap = 1;
    std::vector<Clock::TimerId> _timers;
    std::optional<QString> _connectedAutoNodeId;
    std::optional<QString> _connectedAutoNodeProductUuid;
    std::map<QString, SelectedNode> _packageNodeMemory;  // package uuid -> node left there, this run only
    TaskScope _scope{QStringLiteral("NodeTapService")};
};

} // namespace qn
