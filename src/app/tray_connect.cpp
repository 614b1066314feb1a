/*
 * Connects the tunnel from what the application state has selected. trayConnect() checks its
 * dependencies, claims the VPN operation and waits for its turn; connectSelection() then settles
 * package, node and credential, generates the configuration and hands it to the rule-set fallback
 * together with a callback that performs a start. The number from beginOperation() ties
 * generation, fallback and start together. Exceptions are held until the clean-up of their stage
 * is done, and trayConnect() logs the last one instead of passing it on.
 */
#include "app/tray_connect.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "exceptions/vpn_connection_exception.h"
#include "models/remote_config.h"
#include "services/account/app_state_service.h"
#include "services/products/node_selection_service.h"
#include "services/products/node_service.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/config/vpn_config_service.h"
#include "services/vpn/ruleset_fallback.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_debounce_config.h"
#include "services/vpn/config/route.h"
#include "core/async/shared_future.h"
#include "utils/core_text_redaction.h"

namespace qn {

namespace {

// A member that is not a string, null included, counts as absent, so get() is never asked for the
// wrong type.
std::optional<QString> textMember(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get<std::string>());
}

// The package the node belongs to: an automatic node names it; a single node is looked up in the
// packages (the stored selection's own package first); else the selected package, else the first.
Task<std::optional<UserProductsResponse>> productForNode(NodeService::SelectedNode node, QList<UserProductsResponse> products,
                                                        std::optional<UserProductsResponse> selected) {
    // This also guarantees that products.first() at the end has an element to return.
    if (products.isEmpty()) co_return selected;
    std::optional<QString> productUuid;
    if (const auto* a = std::get_if<AutoNode>(&node)) productUuid = a->productUuid;
    else if (const auto* map = std::get_if<Json>(&node); map && AutoNode::isAutoNode(*map))
        productUuid = textMember(*map, "productUuid") ? textMember(*map, "productUuid") : textMember(*map, "packageUuid");
    // An empty id counts as none. An id that matches no package is not an error either: the search
    // goes on with the lookup by node below.
    if (productUuid && !productUuid->isEmpty()) {
        for (const auto& p : products)
            if (p.tryGetUuid() == productUuid) co_return p;
    }
    std::optional<UserProductsResponse> found = co_await NodeSelectionService::findProductForNode(node, products);
    if (found) co_return found;
    co_return selected ? selected : std::optional<UserProductsResponse>(products.first());
}

// ProductNode is itself a variant, so its content is unwrapped and wrapped again as a VpnNode. A
// node still in raw Json form gives nothing, which the caller treats as having no node to connect.
std::optional<VpnNode> asVpnNode(const NodeService::SelectedNode& node) {
    if (const auto* n = std::get_if<ProductNode>(&node)) return std::visit([](const auto& v) { return VpnNode(v); }, *n);
    if (const auto* a = std::get_if<AutoNode>(&node)) return VpnNode(*a);
    return std::nullopt;
}

// One start of the chain: given up before it is sent once a later request of the user (a
// disconnect from any control) has overtaken this connect.
Task<> startUnlessSuperseded(VPNService* vpn, QString config, RoutingModeResolution resolution, qint64 operation,
                             std::optional<VpnNode> node, std::optional<UserProductsResponse> package, std::function<bool()> superseded) {
    // Throws instead of returning, because a plain return would look like a successful start to
    // the fallback chain and onConnected would be told of a tunnel that was never started.
    if (superseded && superseded())
        throw VPNConnectionException(QStringLiteral("Tray connect overtaken by a later request"),
                                     QString::fromLatin1(vpn_error_codes::superseded));
    co_await vpn->connect(std::move(config), std::move(resolution), operation, std::move(node), std::move(package));
}

// The early returns all come before beginOperation(), so they have nothing to undo. After it, a
// failed generation must finish the operation, and a failed connect must withdraw what was staged.
// The dependencies are taken by value so that they live in the coroutine across its suspensions.
Task<> connectSelection(TrayConnectDeps d, std::function<bool()> superseded) {
    AppStateService& app = *d.app;
    VPNService& vpn = *d.vpn;
    // Selection and packages are copied once, so a change in the application state during a later
    // await does not mix two selections in one connect.
    const std::optional<NodeService::SelectedNode> selected = app.selectedNodeNotifier.value();
    const QList<UserProductsResponse> products = app.productsNotifier().value();
    if (!selected || products.isEmpty() || app.userStateNotifier.value() == UserState::notLogin) {
        log::info(QStringLiteral("TrayService: nothing to connect (no node, no package or signed out)"));
        co_return;
    }
    const std::optional<UserProductsResponse> product = co_await productForNode(*selected, products, app.selectedProductNotifier.value());
    if (!product) {
        log::info(QStringLiteral("TrayService: the selected node belongs to no package"));
        co_return;
    }
    const SavedSettings settings = co_await d.loadSettings();
    const ConfigGenerationInputs inputs = ConfigGenerationInputs::resolve(settings, *d.remote);
    const RoutingModeResolution resolution = inputs.resolution;
    if (resolution.coercionReason()) log::info("TrayService: " + resolution.describeForLog());

    // From here on the resolved node is used, not the stored selection: it is the one connected
    // and the one reported to onConnected.
    const std::optional<NodeService::SelectedNode> live = NodeService::resolveLiveAutoNode(*selected, *product);
    const std::optional<VpnNode> node = live ? asVpnNode(*live) : std::nullopt;
    if (!node) {
        log::info(QStringLiteral("TrayService: Cannot rebuild auto node — current product has no nodes"));
        co_return;
    }
    // The credential the node's outbound carries.
    QString userUuid;
    ConfigGenerationRequest request;
    std::optional<ProductNode> unifiedNode;
    // The credential depends on the kind of node: an automatic node uses the package's id (empty
    // if it has none), a classic node carries its own, and a new-system node needs a lookup. For
    // an automatic node unifiedNode stays empty, so request.selectedNode is left unset.
    if (const auto* a = std::get_if<AutoNode>(&*node)) {
        userUuid = product->tryGetUuid().value_or(QString());
        request.product = *a;
    } else if (const auto* v = std::get_if<UserClassicVmessProduct>(&*node)) {
        userUuid = v->uuid;
        unifiedNode = ProductNode(*v);
    } else {
        const NewSystemProduct& n = std::get<NewSystemProduct>(*node);
        QString stored = co_await NodeSelectionService::userUuidForNewSystemNode(n, *product);
        userUuid = std::move(stored);
        unifiedNode = ProductNode(n);
    }
    if (unifiedNode) {
        request.product = *unifiedNode;
        request.selectedNode = *unifiedNode;
    }
    // Filled for a single selected node too, since both the generation and the fallback take the
    // package's whole list. It stays empty when the package yields no automatic node.
    QList<ProductNode> nodes;
    if (const auto automatic = NodeService::buildDefaultAutoNode(*product)) nodes = automatic->nodes();
    // Copied now because the request is moved into the generation below, while the fallback still
    // needs the choice afterwards.
    const ChosenProduct chosen = request.product;
    const QString productUuid = product->getUuid();
    const RoutingMode mode = resolution.effectiveMode();
    request.allNodes = nodes;
    request.dns1 = settings.dns1;
    request.dns2 = settings.dns2;
    request.productUuid = productUuid;
    request.mode = mode;
    request.settings = settings;
    request.userUuid = userUuid;

    // Begun before the generation, so that a generation failure has an operation to be finished
    // against.
    const qint64 operation = d.ruleSets->beginOperation(d.adapter->ruleSetExpectationFor(settings, mode), resolution);
    GeneratedConfigWithContext generated;
    std::exception_ptr generationError;
    try {
        GeneratedConfigWithContext made = co_await d.vpnConfig->generateConfigWithContext(std::move(request));
        generated = std::move(made);
    } catch (...) {
        generationError = std::current_exception();
    }
    if (generationError) {
        d.ruleSets->finish(operation, TerminalOutcome::exhausted, RuleSetFallback::generationFailureCode(generationError));
        std::rethrow_exception(generationError);
    }

    // Reached only once a configuration exists, so a failed generation does not update the attempt
    // time.
    VPNDebounceConfig::updateConnectionAttemptTime(*d.clock);
    // The context and the proxy chain snapshot are staged before the first start. The failure path
    // below takes both back.
    vpn.stageUnifiedContext(generated.context);
    vpn.stageProxyChainSnapshot(generated.proxyChainSnapshot);
    VPNService* service = &vpn;
    const std::optional<UserProductsResponse> package = product;
    // Not a coroutine itself: it passes its captures by value into startUnlessSuperseded(), so a
    // running start keeps its own copies and does not depend on this function object.
    std::function<Task<>(QString)> connect = [service, resolution, operation, node, package, superseded](QString config) {
        return startUnlessSuperseded(service, std::move(config), resolution, operation, node, package, superseded);
    };
    const std::function<Task<>()> noFinalizer;  // the tray aborts no node switch
    std::exception_ptr connectError;
    try {
        co_await d.vpnConfig->connectWithRuleSetFallback(nodes, generated.config, connect, inputs, operation, chosen, productUuid,
                                                         unifiedNode, userUuid, noFinalizer);
    } catch (...) {
        connectError = std::current_exception();
    }
    // Nothing staged for this attempt may remain after it has failed, so both are cleared before
    // the error travels on.
    if (connectError) {
        vpn.clearUnifiedContext(QStringLiteral("tray_connect_failed"));
        vpn.stageProxyChainSnapshot(std::nullopt);
        std::rethrow_exception(connectError);
    }
    // The node was made from live, so live has a value here.
    if (d.onConnected) d.onConnected(*live);
}

} // namespace

Task<> trayConnect(TrayConnectDeps deps, std::function<bool()> superseded) {
    // onConnected and superseded are not required: each is tested where it is used. Returning here
    // is before the claim, so there is nothing to release.
    if (!deps.app || !deps.vpn || !deps.vpnConfig || !deps.adapter || !deps.ruleSets || !deps.remote || !deps.clock || !deps.loadSettings) {
        log::warn(QStringLiteral("TrayService: the tray's connect is not wired"));
        co_return;
    }
    // Waits behind a settings apply that is in the middle of its write.
    VpnClaimHandle claim = deps.vpn->claimVpnOperation(QStringLiteral("tray_connect"));
    std::exception_ptr failure;
    try {
        const SharedFuture<void> ready = claim->ready;
        co_await ready;
        co_await connectSelection(deps, std::move(superseded));
    } catch (...) {
        // Held rather than handled here, so that success, an early return and a failure all pass
        // the same release() below. The text is redacted before it reaches the log.
        failure = std::current_exception();
    }
    claim->release();
    if (failure) log::info("TrayService: Failed to connect from tray: " + redactCoreText(describeException(failure)));
}

} // namespace qn
