/*
 * Carries out a tap on a node, a change of package, and the rebuilding of a stored selection from
 * the current products. A tap passes a guard, claims the VPN operation and then runs a manual or
 * an automatic branch, which share one Tap record. With the tunnel up, both branches try to switch
 * inside it first and otherwise make a new document, tear down and reconnect. The manual branch
 * stores its choice after the switch or teardown; the automatic one stores it beforehand and can
 * roll it back.
 */
#include "services/selection/node_tap_service.h"
#include "core/memory/heap_release.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/http/clash_api_client.h"
#include "core/log/log.h"
#include "core/telemetry/telemetry.h"
#include "services/account/app_state_service.h"
#include "services/products/node_selection_service.h"
#include "services/products/selected_node_store.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/config/route.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_service.h"
#include "storage/storage_failure_notice.h"
#include "utils/core_text_redaction.h"

#include <QDateTime>

namespace qn {

namespace {
constexpr const char* kNodeTapServiceTag = "[NodeSelectionService]";

std::optional<QString> uuidOf(const std::optional<UserProductsResponse>& p) {
    if (!p) return std::nullopt;
    return p->tryGetUuid();
}

// An automatic node comes in two forms, the typed AutoNode and a map that AutoNode::isAutoNode
// recognises. Both are routed to autoBranch, which goes on only with the typed one.
bool isAutomatic(const NodeService::SelectedNode& node) {
    if (std::holds_alternative<AutoNode>(node)) return true;
    if (const auto* map = std::get_if<Json>(&node)) return AutoNode::isAutoNode(*map);
    return false;
}

QString nodeTypeName(const NodeService::SelectedNode& node) {
    if (std::holds_alternative<AutoNode>(node)) return QStringLiteral("AutoNode");
    if (const auto* p = std::get_if<ProductNode>(&node))
        return std::holds_alternative<UserClassicVmessProduct>(*p) ? QStringLiteral("UserClassicVmessProduct")
                                                                   : QStringLiteral("NewSystemProduct");
    return QStringLiteral("Map");
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

// One tap, from the guard to the cleanup.
struct NodeTapService::Tap {
    // Compared with the guard's owner, so a tap that outlived its guard cannot release the guard
    // of a later one.
    quint64 id = 0;
    SelectedNode node;
    // Weak, because the screens may close while the tap waits on the network or the tunnel. Each
    // use locks them again and does without them when they are gone.
    std::weak_ptr<NodeTapView> view;
    std::weak_ptr<NodeTapHome> home;
    std::optional<UserProductsResponse> currentProduct;
    VpnClaimHandle claim;
    bool wasConnected = false;
    // Read anew by the branch after its product is found, so it can differ from wasConnected,
    // which is taken at the start and decides only whether the guard is set. The tunnel work
    // follows this one.
    bool connected = false;
    std::optional<UserProductsResponse> product;
    SavedSettings settings;
    // Filled in by the branches only for a connected tunnel. generateFor and reconnectWithFallback
    // dereference it without a check, so they may be called only after that.
    std::optional<RoutingModeResolution> resolution;
    NodeSwitchPreferenceSnapshot snapshot;
    QString userUuid;  // the node's own uuid, else the product's
    // Stays empty when there is no rule-set publisher; reconnectWithFallback then passes 0 as the
    // operation.
    std::optional<qint64> ruleSetOpId;

    bool mounted() const {
        const auto v = view.lock();
        return v && v->mounted();
    }
};

NodeTapService::NodeTapService(Deps deps) : _deps(std::move(deps)), _clock(_deps.clock) {}
NodeTapService::~NodeTapService() {
    // The timer callbacks hold a plain pointer to this service, so those still pending must not
    // fire after it is gone.
    for (const Clock::TimerId id : _timers) _clock->cancelTimer(id);
}

// Remembers which automatic node the tunnel runs on. autoBranch compares both the id and the
// product with a tapped node to decide that nothing needs to be done, so this has to be called
// after each successful move to or away from an automatic node.
void NodeTapService::updateConnectedAutoNode(const std::optional<SelectedNode>& node) {
    if (node && isAutomatic(*node)) {
        if (const auto* a = std::get_if<AutoNode>(&*node)) {
            _connectedAutoNodeId = a->id;
            _connectedAutoNodeProductUuid = a->productUuid;
        } else {
            // The node is automatic but no AutoNode, so by isAutomatic it must be the map form and
            // std::get cannot throw.
            const Json& map = std::get<Json>(*node);
            auto text = [&map](const char* key) -> std::optional<QString> {
                const auto it = map.find(key);
                if (it == map.end() || it->is_null()) return std::nullopt;
                return it->is_string() ? toQString(it->get<std::string>()) : toQString(it->dump());
            };
            _connectedAutoNodeId = text("id");
            _connectedAutoNodeProductUuid = text("productUuid");
        }
        // The package uuid is a node credential: only its first characters, as elsewhere.
        log::info(QStringLiteral("NodeSelectionService: Connected auto node set to: id=") + _connectedAutoNodeId.value_or("null") +
                  QStringLiteral(", product=") + (_connectedAutoNodeProductUuid ? _connectedAutoNodeProductUuid->left(8) : QStringLiteral("null")));
        return;
    }
    if (_connectedAutoNodeId || _connectedAutoNodeProductUuid)
        log::info(QStringLiteral("NodeSelectionService: Connected to non-auto node, cleared tracking"));
    _connectedAutoNodeId.reset();
    _connectedAutoNodeProductUuid.reset();
}

// Also forgets the node remembered for each package, so the next switchToPackage starts without an
// earlier choice, apart from the node selected at that moment.
void NodeTapService::clearConnectedAutoNodeProductUuid() {
    if (_connectedAutoNodeId || _connectedAutoNodeProductUuid)
        log::info(QString(kNodeTapServiceTag) + " Cleared connected auto node (was: id=" + _connectedAutoNodeId.value_or("none") + ")");
    _connectedAutoNodeId.reset();
    _connectedAutoNodeProductUuid.reset();
    _packageNodeMemory.clear();
}

std::optional<AutoNode> NodeTapService::buildAutoNodeForProduct(const UserProductsResponse& product,
                                                                const std::optional<QString>& countryCode,
                                                                const std::optional<QString>& countryName) {
    // Built first because it decides whether the product has nodes to offer at all: without it the
    // answer is none, even for a country. The country node is used only when both code and name
    // are given and at least one node belongs to it; otherwise the node for all countries is
    // returned.
    std::optional<AutoNode> all = NodeService::buildDefaultAutoNode(product);
    if (!all) return std::nullopt;
    if (countryCode && countryName) {
        AutoNode country = AutoNode::forProductCountry(product, *countryCode, *countryName);
        if (country.nodeCount() > 0) return country;
        log::info(QString(kNodeTapServiceTag) + " Country auto node " + *countryCode + " unavailable for " + product.name.value_or(QString()) +
                  ", falling back to global auto node");
    }
    return all;
}

// Changes the selected package and tries to keep a comparable node. The node last used with the
// target is looked up in memory, matched against the target's present nodes or, if automatic,
// rebuilt from them. Product and node are then published in that order. Many exits leave the
// selection as it was: no uuid, a tunnel on another package, or a store that did not take the
// product.
Task<> NodeTapService::switchToPackage(UserProductsResponse product, std::optional<UserProductsResponse> current,
                                       std::weak_ptr<NodeTapView> view, SelectionChangeReason reason) {
    const std::optional<QString> targetUuid = product.tryGetUuid();
    if (!targetUuid || targetUuid->isEmpty()) {
        log::warn(QString(kNodeTapServiceTag) + " switchToPackage: target package has no UUID - aborting switch");
        co_return;
    }
    // The caller may leave the current package out; the shared state then supplies it.
    if (!current) current = _deps.appState->selectedProductNotifier.value();
    const std::optional<QString> currentUuid = uuidOf(current);
    const std::optional<SelectedNode> currentNode = _deps.appState->selectedNodeNotifier.value();
    const bool connected = _deps.appState->vpnStateNotifier.value() == VpnConnectionState::connected;
    // Applies only when the current package is known and is another one. Choosing the same package
    // again goes through while connected.
    if (connected && currentUuid && *currentUuid != *targetUuid) {
        // The running tunnel belongs to the current package.
        const std::shared_ptr<NodeTapView> shown = view.lock();
        const AppLocalizations* l = shown ? shown->l10n() : nullptr;
        if (_deps.showInfo)
            _deps.showInfo(l ? l->disconnectBeforePackageSwitch() : QStringLiteral("Disconnect the VPN before switching to a different package."));
        co_return;
    }
    // Done before the lookup below, so when target and current package are the same, the node
    // found is the one selected now.
    if (currentNode && currentUuid) _packageNodeMemory.insert_or_assign(*currentUuid, *currentNode);
    std::optional<SelectedNode> remembered;
    if (const auto it = _packageNodeMemory.find(*targetUuid); it != _packageNodeMemory.end()) remembered = it->second;
    const bool rememberedIsAuto = remembered && isAutomatic(*remembered);
    std::optional<SelectedNode> node;
    if (remembered) {
        // The stored record must belong to the package being left, or to the target when no
        // package is current. If A is left for B, a record naming A allows the search for a match
        // in B, and a record naming C does not.
        const QString key = currentUuid.value_or(*targetUuid);
        try {
            const std::optional<Json> stored = co_await SelectedNodeStore::read(QStringLiteral("NodeSelectionService.switchToPackage"));
            if (stored) {
                QString owner = stringOr(*stored, "productUuid");
                if (owner.isEmpty()) owner = stringOr(*stored, "packageUuid");
                if (owner == key) {
                    log::info(QString(kNodeTapServiceTag) + " Looking for matching node from same product (" + key.left(8) + ")");
                    // The match is taken from the target product, so the node carries that
                    // package's own data and not the remembered copy.
                    if (const auto match = NodeSelectionService::findMatchingNodeInProduct(*remembered, product)) node = *match;
                } else {
                    log::info(QString(kNodeTapServiceTag) + " Previous node is from different product - not attempting to match");
                }
            }
        } catch (const std::exception& e) {
            log::warn(QString(kNodeTapServiceTag) + " Error checking stored node product: " + QString::fromUtf8(e.what()));
        }
    }
    if (!node && rememberedIsAuto) {
        // An automatic choice without a match is made again from the new package. A country choice
        // keeps its country if the package has nodes there; a missing country name is replaced by
        // the code. Without a code both stay empty, which gives the node for all countries.
        std::optional<QString> code;
        std::optional<QString> name;
        if (const auto* a = std::get_if<AutoNode>(&*remembered); a && a->isCountrySpecific()) {
            code = a->countryCode();
            name = a->countryName.value_or(a->countryCode());
        } else if (const auto* map = std::get_if<Json>(&*remembered); map && map->value("isCountryAutoNode", false)) {
            const QString c = stringOr(*map, "countryCode");
            if (!c.isEmpty()) {
                code = c;
                const QString n = stringOr(*map, "countryName");
                name = n.isEmpty() ? c.toUpper() : n;
            }
        }
        if (const auto built = buildAutoNodeForProduct(product, code, name)) node = SelectedNode(*built);
        else log::warn(QString(kNodeTapServiceTag) + " Unable to recreate auto node for package " + product.name.value_or(QString()) + " - no nodes available");
    }
    log::info(QString(kNodeTapServiceTag) + " Persisting selectedProduct via AppStateService: " + targetUuid->left(8));
    // Stored before it is shown: a package the store refused must not look chosen, nor clear the
    // earlier package's node, for the rest of the run.
    if (reason == SelectionChangeReason::userSwitch && currentUuid != targetUuid) {
        const StorageMutationOutcome stored = co_await _deps.appState->persistSelectedProductLocally(product, AccountWriteGuard::userInitiated());
        // A newer change has taken over, so this one ends without a message. Any other outcome
        // than written is a failure and is reported to the user when a clock is present.
        if (stored == StorageMutationOutcome::supersededBySuccessor) co_return;
        if (stored != StorageMutationOutcome::written) {
            log::warn(QString(kNodeTapServiceTag) + " switchToPackage: the package could not be stored - not switched");
            if (_clock) StorageFailureNotice::instance().report(StorageFailureKind::keyValue, *_clock);
            co_return;
        }
    }
    // The product goes first, so the node of the new package is not published while the old
    // package is still the selected one. With no node found, only the product is set here.
    co_await _deps.appState->updateSelectedProduct(product, reason);
    if (node) {
        co_await _deps.appState->updateSelectedNode(node);
        log::info(QString(kNodeTapServiceTag) + " Restored matching/remembered node for new package - selecting it");
    }
    if (const auto v = view.lock()) v->rebuild();
    if (_deps.loadSettings) {
        // The package has been switched by now, so a failure to load the settings is only logged
        // and the earlier settings stay in use.
        try {
            SavedSettings settings = co_await _deps.loadSettings();
            _deps.appState->savedSettingsNotifier.setValue(std::move(settings));
        } catch (const std::exception& e) {
            log::warn(QString(kNodeTapServiceTag) + " Failed to reload settings after package switch: " + QString::fromUtf8(e.what()));
        }
    }
}

// Reads the stored node, normalises this local copy and looks it up in the given products. No
// record, a record that is no object and a failed read all give no selection instead of an
// exception.
Task<std::optional<NodeTapService::RestoredSelection>> NodeTapService::restoreConnectedNode(QList<UserProductsResponse> products) {
    try {
        std::optional<Json> stored = co_await SelectedNodeStore::read(QStringLiteral("NodeSelectionService.restoreConnectedNode"));
        if (!stored || !stored->is_object()) co_return std::nullopt;
        NodeSelectionService::normalizeStoredNodeMap(*stored);
        // The catalogue of now: the language may have changed during the read.
        co_return restoreNodeFromStorage(*stored, products, _deps.appState ? _deps.appState->currentTexts() : nullptr);
    } catch (const std::exception& e) {
        log::warn(QString(kNodeTapServiceTag) + " Error restoring connected node: " + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

// Turns a stored record back into a node of the current products. An automatic record may settle
// for another product, by uuid, then by name, then the first one with nodes, since the group can
// be rebuilt from any of them. A single node must be found in the very product it was stored with.
// Exceptions from odd record contents end as no selection.
std::optional<NodeTapService::RestoredSelection> NodeTapService::restoreNodeFromStorage(const Json& record,
                                                                                      const QList<UserProductsResponse>& products,
                                                                                      const AppLocalizations* l10n) {
    try {
        QString productUuid = stringOr(record, "productUuid");
        if (productUuid.isEmpty()) productUuid = stringOr(record, "packageUuid");
        if (AutoNode::isAutoNode(record)) {
            const QString productName = stringOr(record, "productName");
            const bool isCountry = record.value("isCountryAutoNode", false) == true;
            const auto codeIt = record.find("countryCode");
            // A country code of another type makes the whole record unusable: the throw ends in
            // the handler below and gives no selection, not the node for all countries.
            if (codeIt != record.end() && !codeIt->is_null() && !codeIt->is_string()) throw std::runtime_error("countryCode is not a text");
            const QString countryCode = codeIt != record.end() && codeIt->is_string() ? toQString(codeIt->get<std::string>()) : QString();
            std::optional<UserProductsResponse> product;
            for (const auto& p : products)
                if (!productUuid.isEmpty() && p.tryGetUuid() == productUuid) {
                    product = p;
                    break;
                }
            // Tried only when no product has the stored uuid; the name must be equal, not merely
            // similar.
            if (!product && !productName.isEmpty())
                for (const auto& p : products)
                    if (p.name == productName) {
                        product = p;
                        break;
                    }
            if (!product)
                for (const auto& p : products)
                    if (NodeService::buildDefaultAutoNode(p)) {
                        log::info(QString(kNodeTapServiceTag) + " Using first valid product as fallback for auto node: " + p.name.value_or(QString()));
                        product = p;
                        break;
                    }
            if (!product) {
                log::warn(QString(kNodeTapServiceTag) + " Could not find any suitable product for auto node restoration");
                return std::nullopt;
            }
            if (isCountry && !countryCode.isEmpty()) {
                // The country nodes are built with localized names, so without a catalogue the
                // restoration settles for the node for all countries of the same product.
                if (!l10n) {
                    log::info(QString(kNodeTapServiceTag) + " AppLocalizations not available, falling back to global auto node");
                } else {
                    // The map is looked up with the code in upper case, so a stored "jp" finds
                    // "JP".
                    const QMap<QString, AutoNode> countries = generateCountryAutoNodes(*product, *l10n);
                    if (const auto it = countries.find(countryCode.toUpper()); it != countries.end())
                        return RestoredSelection{SelectedNode(*it), *product};
                    log::info(QString(kNodeTapServiceTag) + " Country auto node " + countryCode + " missing, falling back to global auto node");
                }
            }
            if (const auto global = NodeService::buildDefaultAutoNode(*product)) return RestoredSelection{SelectedNode(*global), *product};
            log::warn(QString(kNodeTapServiceTag) + " No nodes available in product for auto node restoration");
            return std::nullopt;
        }
        std::optional<UserProductsResponse> product;
        // No fallback to a name or to another product here: a single node belongs to its package.
        for (const auto& p : products)
            if (p.tryGetUuid() == productUuid) {
                product = p;
                break;
            }
        if (!product) {
            log::warn(QString(kNodeTapServiceTag) + " Could not find matching product for stored node");
            return std::nullopt;
        }
        const QString address = stringOr(record, "address");
        const std::optional<qint64> port = NodeSelectionService::_parsePort(record.value("port", Json()));
        const QString nodeUuid = stringOr(record, "nodeUuid");
        // A classic node has to agree in address, port and its own uuid. If the record has no node
        // uuid, or none agrees, the search goes on among the new-system nodes.
        if (!nodeUuid.isEmpty() && product->classic)
            for (const auto& c : *product->classic)
                if (c.address == address && port && c.port == *port && c.uuid == nodeUuid)
                    return RestoredSelection{SelectedNode(ProductNode(c)), *product};
        const QString protocol = stringOr(record, "protocolType").toLower();
        if (product->newSystem && !protocol.isEmpty()) {
            // For Hysteria2 the port is left out of the comparison, so such a node is still found
            // after its port changed. The other protocols need an equal port, and a record without
            // a valid one then matches nothing.
            const bool hy2 = protocol.contains(QLatin1String("hysteria2")) || protocol.contains(QLatin1String("hy2"));
            for (const auto& n : *product->newSystem) {
                const QString name = NodeSelectionService::lowerProtocolName(n.protocolType);
                if (n.address == address && (hy2 || (port && n.port == *port)) && (name == protocol || name.contains(protocol)))
                    return RestoredSelection{SelectedNode(ProductNode(n)), *product};
            }
        }
        log::info(QString(kNodeTapServiceTag) + " Node not found in the stored package; stored protocol type: " + protocol);
        return std::nullopt;
    } catch (const std::exception& e) {
        log::warn(QString(kNodeTapServiceTag) + " Error restoring node from storage: " + QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

void NodeTapService::releaseGuard(quint64 owner) {
    // Only the call that set the guard clears it: a later call's guard is not ours to drop.
    if (!_guard || _guard->owner != owner) return;
    _guard.reset();
    switchingNodeKey.setValue(std::nullopt);
}

// Closing the view is the last and least important step of a tap. A view that is gone is skipped
// and an exception from it is logged, so neither can turn a finished switch into a failed one.
void NodeTapService::closeView(const Tap& t, std::optional<SelectedNode> result) {
    const auto view = t.view.lock();
    if (!view || !view->mounted()) {
        log::info(QString(kNodeTapServiceTag) + " Navigator state is unmounted, skipping pop");
        return;
    }
    try {
        view->close(std::move(result));
    } catch (const std::exception& e) {
        log::warn(QString(kNodeTapServiceTag) + " Safe navigator pop caught error: " + QString::fromUtf8(e.what()));
    }
}

void NodeTapService::setConnecting(const Tap& t, bool connecting) {
    if (const auto home = t.home.lock()) home->setConnectingState(connecting);
}

void NodeTapService::showError(const QString& text, qint64 ms) {
    if (_deps.showError) _deps.showError(text, ms);
}

void NodeTapService::skipBreadcrumb(const Tap& t, const QString& message, const QString& reason) {
    if (!_deps.telemetry) return;
    Json data = Json::object();
    data["reason"] = toStd(reason);
    data["vpn_state"] = toStd(vpnStateName(_deps.appState->vpnStateNotifier.value()));
    if (const auto* a = std::get_if<AutoNode>(&t.node)) {
        data["auto_node_id"] = toStd(a->id);
        data["is_global"] = toStd(boolText(a->isGlobal()));
        data["is_country_specific"] = toStd(boolText(a->isCountrySpecific()));
    } else {
        data["node_type"] = toStd(nodeTypeName(t.node));
    }
    data["gate_on"] = toStd(boolText(_deps.config && _deps.config->unifiedHotSwitchEnabled(t.settings)));
    data["proxy_chain_enabled"] = toStd(boolText(t.settings.enableProxyChain));
    // Telemetry must not influence the switch, so a failure to record the breadcrumb is dropped.
    try {
        _deps.telemetry->addBreadcrumb("vpn.switch", message, data, TelemetryLevel::warning);
    } catch (const std::exception&) {
    }
}

Task<> NodeTapService::onNodeSelected(SelectedNode node, std::weak_ptr<NodeTapView> view, std::weak_ptr<NodeTapHome> home,
                                      std::optional<UserProductsResponse> currentProduct) {
    // Shared, because the branch coroutine, its helpers and the cleanup each hold on to the record
    // across their waits.
    auto t = std::make_shared<Tap>();
    t->id = _nextTap++;
    t->node = std::move(node);
    t->view = std::move(view);
    t->home = std::move(home);
    t->currentProduct = std::move(currentProduct);
    t->wasConnected = _deps.appState->vpnStateNotifier.value() == VpnConnectionState::connected;
    const qint64 now = _clock->monotonicMs();
    // Measured on the monotonic clock, so a change of the wall clock neither expires the guard nor
    // prolongs it. If tap 1 holds it too long, tap 2 replaces it here, and the cleanup of tap 1
    // later finds owner 2 and leaves that guard alone.
    if (_guard && now - _guard->startedAtMs > kGuardExpiryMs) {
        log::warn(QString(kNodeTapServiceTag) + " Dropping a stale node-switch guard");
        _guard.reset();
        switchingNodeKey.setValue(std::nullopt);
    }
    if (_guard) {
        log::info(QString(kNodeTapServiceTag) + " Node switch already in progress, ignoring duplicate selection at " +
                  QDateTime::fromMSecsSinceEpoch(_clock->epochMs()).toString(Qt::ISODate));
        co_return;
    }
    // The guard is for taps that may move a running tunnel. Taps made while disconnected set none
    // and so do not shut each other out here; the claim below is taken in both cases.
    if (t->wasConnected) {
        _guard = Guard{t->id, now};
        switchingNodeKey.setValue(NodeSelectionService::nodeKeyFor(t->node));
    }
    // Taken after the duplicate check, so an ignored tap does not leave a claim behind. The
    // branches wait for its ready future before they load settings or touch the tunnel.
    t->claim = _deps.vpn->claimVpnOperation(QStringLiteral("node_switch"));
    // One scope ends every path: the claim and the guard are released whatever happens below.
    struct Cleanup {
        // A plain pointer: the service has to outlive each tap that is still running. The
        // destructor runs when the coroutine ends, thus after the error messages below.
        NodeTapService* self;
        std::shared_ptr<Tap> tap;
        ~Cleanup() {
            tap->claim->release();
            self->releaseGuard(tap->id);
            // A switch's documents are freed with the tap.
            releaseFreedHeapSoon();
        }
    } cleanup{this, t};
    std::exception_ptr failure;
    try {
        if (isAutomatic(t->node)) co_await autoBranch(t);
        else co_await manualBranch(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const DirectPriorityConfigException& e) {
        // The generation steps of both branches have already taken back the connecting state
        // before they rethrow this, so only the message is left to show.
        showError(directPriorityRefusalText(e, texts(*t)), 8000);
    } catch (const std::exception& e) {
        log::error(QString(kNodeTapServiceTag) + " Error in node selection: " + redactCoreText(QString::fromUtf8(e.what())));
        setConnecting(*t, false);
    }
}

// Read at each use, never kept across a wait: a language switch replaces the catalogue.
const AppLocalizations* NodeTapService::texts(const Tap& t) const {
    if (const auto v = t.view.lock())
        if (const AppLocalizations* l = v->l10n()) return l;
    return _deps.appState ? _deps.appState->currentTexts() : nullptr;
}

// Returns nothing when a hot switch may be tried, else the reason for a reconnect. It also has an
// effect: a closed gate, a crossed proxy-chain boundary, or an automatic node with a proxy chain
// clears the live context, so callers must read that context after this call and not before. With
// no context there is nothing to clear.
std::optional<QString> NodeTapService::hotSwitchGate(const Tap& t, bool automatic) {
    const auto& context = _deps.vpn->liveUnifiedContext();
    const bool gateOn = _deps.config && _deps.config->unifiedHotSwitchEnabled(t.settings);
    // Whether the proxy chain was switched on or off since the tunnel was started. The running
    // configuration was built for the other mode, so choosing another node in it is not enough.
    const bool crossed = context && t.settings.enableProxyChain != context->isProxyChain;
    const QString suffix = automatic ? QStringLiteral(" (AUTO tap)") : QString();
    std::optional<QString> reason;
    if (!context) {
        reason = QStringLiteral("no_unified_context");
    } else if (!gateOn) {
        log::info(QString(kNodeTapServiceTag) + " Unified gate flipped off mid-connection" + suffix +
                  " — clearing context and falling through to legacy reconnect");
        _deps.vpn->clearUnifiedContext(QStringLiteral("gate_off_midconnection"));
        reason = QStringLiteral("gate_off_midconnection");
    } else if (crossed) {
        log::info(QString(kNodeTapServiceTag) + " Proxy-chain mode boundary crossed mid-connection" + suffix +
                  " — clearing context and falling through to legacy reconnect");
        _deps.vpn->clearUnifiedContext(QStringLiteral("proxy_chain_mode_boundary"));
        reason = QStringLiteral("proxy_chain_boundary_crossed");
    } else if (automatic && t.settings.enableProxyChain) {
        log::info(QString(kNodeTapServiceTag) + " AUTO + proxy-chain unsupported by config builder — clearing context and falling through to "
                                  "legacy reconnect");
        _deps.vpn->clearUnifiedContext(QStringLiteral("auto_with_proxy_chain_unsupported"));
        reason = QStringLiteral("auto_with_proxy_chain_unsupported");
    }
    if (reason) {
        log::info(QString(kNodeTapServiceTag) + (automatic ? " AUTO hot-switch skipped: " : " Hot-switch skipped: ") + *reason);
        skipBreadcrumb(t, automatic ? QStringLiteral("VPN hot-switch skipped before pipeline (AUTO)")
                                    : QStringLiteral("VPN hot-switch skipped before pipeline"),
                       *reason);
    }
    return reason;
}

void NodeTapService::afterHotSwitch(const Tap& t) {
    _deps.appState->savedSettingsNotifier.setValue(t.settings);
    setConnecting(t, false);
    // The exit address changed with the node: the public IP is looked up again shortly.
    AppStateService* app = _deps.appState;
    // The timer id is kept so the destructor can cancel it. The delay lets the lookup run after
    // the switch has ended rather than as a part of it.
    _timers.push_back(_clock->startTimer(kIpRefreshDelayMs, [this, app]() {
        // The pointer is a parameter and not a capture: a coroutine keeps its parameters in its
        // frame, while the captures vanish with the temporary lambda.
        _scope.spawn("NodeTapService.ipRefresh", [](AppStateService* a) -> Task<> {
            const QString ip = co_await a->getCurrentIp(true, VpnConnectionState::connected);
            Q_UNUSED(ip);
        }(app));
    }));
}

// Needs the product and the routing mode already set in the tap, and a node that is an AutoNode or
// a ProductNode; the map form would make std::get throw. It does not touch the tunnel, so a
// failure here leaves the connection as it is.
Task<GeneratedConfigWithContext> NodeTapService::generateFor(std::shared_ptr<Tap> t) {
    if (!_deps.generate) throw std::runtime_error("no configuration generator");
    ConfigGenerationRequest r;
    // The request gets all nodes of the package and not just the tapped one. A package without an
    // automatic node leaves the list empty.
    if (const auto a = NodeService::buildDefaultAutoNode(*t->product)) r.allNodes = a->nodes();
    r.dns1 = t->settings.dns1;
    r.dns2 = t->settings.dns2;
    if (const auto* a = std::get_if<AutoNode>(&t->node)) {
        r.product = *a;
    } else {
        const ProductNode& n = std::get<ProductNode>(t->node);
        r.product = n;
        r.selectedNode = n;
    }
    r.productUuid = uuidOf(t->product).value_or(QString());
    r.mode = t->resolution->effectiveMode();
    r.settings = t->settings;
    r.userUuid = t->userUuid;
    GeneratedConfigWithContext generated = co_await _deps.generate(std::move(r));
    co_return generated;
}

Task<> NodeTapService::reconnectWithFallback(std::shared_ptr<Tap> t, QString config, std::optional<QString> opId, QString exhausted) {
    VPNService* vpn = _deps.vpn;
    // Values are copied out of the tap so that the callbacks below own what they use, and each
    // attempt runs with the same preferences and routing mode.
    const NodeSwitchPreferenceSnapshot snapshot = t->snapshot;
    const RoutingModeResolution resolution = *t->resolution;
    const qint64 operation = t->ruleSetOpId.value_or(0);
    // One way to connect for each document: the configuration service receives this callback and
    // can call it with a fallback text, while operation id, snapshot and mode stay the same.
    std::function<Task<>(QString)> connect = [vpn, opId, snapshot, resolution, operation](QString text) {
        return vpn->connectForNodeSwitching(std::move(text), opId, snapshot, resolution, operation);
    };
    if (!_deps.config) {
        // No configuration service to make fallback documents: the one document only.
        try {
            co_await connect(std::move(config));
        } catch (...) {
            // On this path the rule-set operation is closed here with an outcome derived from the
            // exception. The exception then goes on, so the branch can report the failed switch.
            if (_deps.ruleSets && t->ruleSetOpId)
                _deps.ruleSets->finish(*t->ruleSetOpId, VPNConnectionService::terminalOutcomeFor(std::current_exception()));
            throw;
        }
        co_return;
    }
    QList<ProductNode> nodes;
    if (const auto automatic = NodeService::buildDefaultAutoNode(*t->product)) nodes = automatic->nodes();
    ChosenProduct chosen;
    std::optional<ProductNode> unifiedNode;
    if (const auto* a = std::get_if<AutoNode>(&t->node)) {
        chosen = *a;
    } else {
        const ProductNode& n = std::get<ProductNode>(t->node);
        chosen = n;
        // Set only for a single node; for an automatic choice it stays empty, and `chosen` alone
        // describes the target.
        unifiedNode = n;
    }
    std::function<Task<>()> abort = [vpn, opId, exhausted]() { return vpn->abortNodeSwitchReconnect(opId, exhausted, false, true); };
    const ConfigGenerationInputs inputs{t->settings, resolution};
    const QString productUuid = uuidOf(t->product).value_or(QString());
    co_await _deps.config->connectWithRuleSetFallback(std::move(nodes), std::move(config), connect, inputs, operation, std::move(chosen),
                                                      productUuid, std::move(unifiedNode), t->userUuid, abort);
}

// Stores product and node and returns the generation of that selection, which a later rollback
// uses to recognise it. If the store refuses, tunnelMoved decides: true returns the current
// generation, so the caller goes on, and false returns nothing, so the caller stops. Other
// exceptions pass through.
Task<std::optional<quint64>> NodeTapService::commitChoice(std::shared_ptr<Tap> t, QString label, bool tunnelMoved) {
    const std::optional<SelectedNode> chosen = t->node;
    try {
        const quint64 generation = co_await NodeSelectionService::commitProductThenNode(*_deps.appState, chosen, t->product, label, tunnelMoved);
        co_return generation;
    } catch (const SelectionNotStoredError&) {
        log::warn(QString(kNodeTapServiceTag) + " The choice could not be stored (" + label + ")" +
                  (tunnelMoved ? QStringLiteral("; shown, as the tunnel runs on it") : QStringLiteral("; not shown as made")));
    }
    if (tunnelMoved) co_return NodeSelectionService::selectionGeneration();
    co_return std::nullopt;
}

// The order matters here: find the product, wait for the claim, load the settings, try the hot
// switch, make the new document, tear down, store the choice, reconnect. Nothing is stored before
// the tunnel has moved or is down, so a failed teardown leaves the earlier selection in place
// without a rollback.
Task<> NodeTapService::manualBranch(std::shared_ptr<Tap> t) {
    if (!texts(*t)) {
        log::warn(QString(kNodeTapServiceTag) + " AppLocalizations not available, cannot select node");
        co_return;
    }
    {
        // The block ends the strong reference before the first wait, so the tap does not keep a
        // closed view alive.
        const auto view = t->view.lock();
        if (!view || !view->hasNavigator()) {
            log::warn(QString(kNodeTapServiceTag) + " Navigator not available, cannot complete node selection");
            co_return;
        }
    }
    const std::optional<SelectedNode> chosen = t->node;
    // The package given by the caller is preferred if it contains the node; the search through the
    // published products is needed only otherwise.
    if (t->currentProduct && NodeSelectionService::hasMatchingNodeIn(*t->currentProduct, t->node, false, std::nullopt)) {
        t->product = t->currentProduct;
    } else {
        const QList<UserProductsResponse> published = _deps.appState->productsNotifier().value();
        std::optional<UserProductsResponse> found = co_await NodeSelectionService::findProductForNode(chosen, published);
        t->product = std::move(found);
    }
    if (!t->product) {
        log::warn(QString(kNodeTapServiceTag) + " Could not find product for selected node");
        co_return;
    }
    if (const auto* p = std::get_if<ProductNode>(&t->node); p && std::holds_alternative<UserClassicVmessProduct>(*p))
        t->userUuid = std::get<UserClassicVmessProduct>(*p).uuid;
    else
        t->userUuid = uuidOf(t->product).value_or(QString());

    t->connected = _deps.appState->vpnStateNotifier.value() == VpnConnectionState::connected;
    // From here on, each way out of a connected tap has to take the connecting state back, as the
    // returns below do.
    if (t->connected) setConnecting(*t, true);
    const bool different = !NodeSelectionService::doNodesMatch(chosen, _deps.appState->selectedNodeNotifier.value());
    const SharedFuture<void> ready = t->claim->ready;
    // An earlier VPN operation may still be running. The settings and the routing mode are read
    // after this wait, so they show what that operation left behind.
    co_await ready;
    if (_deps.loadSettings) {
        SavedSettings loaded = co_await _deps.loadSettings();
        t->settings = std::move(loaded);
    }
    if (t->connected) {
        const std::optional<RoutingModeResolution> tracked = _deps.vpn->currentConnectionRoutingMode();
        // The mode the running connection uses goes before the saved one, which may have been
        // changed since the connect. This one result serves the document, the rule sets and the
        // reconnect, so they cannot disagree.
        t->resolution = tracked ? *tracked : RoutingModeCodec::decode(t->settings.directPriority, t->settings.proxyTypeIndex);
        t->snapshot = _deps.vpn->captureNodeSwitchPreferences(t->settings);
        log::info(QString(kNodeTapServiceTag) + " Node switching: resolved ONCE at operation start — " + t->resolution->describeForLog());
    }
    // Ends here only for a running tunnel. When disconnected, a tap on the selected node still
    // goes on and stores the choice again.
    if (t->connected && !different) {
        log::info(QString(kNodeTapServiceTag) + " Selected node is the same as current node - no need to switch");
        closeView(*t, t->node);
        setConnecting(*t, false);
        co_return;
    }

    std::optional<QString> opId;
    std::optional<GeneratedConfigWithContext> generated;
    if (t->connected) {
        // Hot switch first.
        if (!hotSwitchGate(*t, false)) {
            // A copy, since the live context can be replaced or cleared while the switch is
            // awaited.
            const UnifiedConnectionContext context = *_deps.vpn->liveUnifiedContext();
            const ProductNode& productNode = std::get<ProductNode>(t->node);
            std::optional<QString> key;
            if (_deps.adapter) key = _deps.adapter->canonicalKeyForNode(productNode, t->settings, t->userUuid);
            const std::optional<QString> tag = VPNService::resolveTagForNode(context, ChosenProduct(productNode), key);
            // The running configuration has no entry known for this node. That is no error: the
            // tap goes on to the reconnect, whose document is made for it.
            if (!tag) {
                log::info(QString(kNodeTapServiceTag) + " Hot-switch skipped: could not resolve tag for selected node");
            } else {
                const QString previousTag = context.currentSelectedTag;
                const SwitchResult result = co_await _deps.vpn->hotSwitch(context, *tag);
                if (result.isHot()) {
                    // The tunnel already runs on the node, so the choice is shown even if it
                    // cannot be stored, and the generation is not needed.
                    const std::optional<quint64> generation = co_await commitChoice(t, QStringLiteral("regular_hot_switch_commit"), true);
                    Q_UNUSED(generation);
                    // The tunnel has left an automatic group. If the tracking stayed, a later tap
                    // on that automatic node would count as already active and be skipped.
                    if (previousTag.startsWith(QLatin1String("auto"))) updateConnectedAutoNode(std::nullopt);
                    if (const auto v = t->view.lock()) v->rebuild();
                    afterHotSwitch(*t);
                    closeView(*t, t->node);
                    co_return;
                }
                log::info(QString(kNodeTapServiceTag) + " Hot-switch fell back (" + result.reason.value_or(QString()) +
                          "); using legacy reconnect path");
            }
        }
        // Teardown for a reconnect: the new document is made before anything is torn down.
        try {
            GeneratedConfigWithContext made = co_await generateFor(t);
            generated = std::move(made);
        } catch (const DirectPriorityConfigException& e) {
            log::warn(QString(kNodeTapServiceTag) + " Direct Priority refused the pre-teardown node-switch config (reason=" + e.code() +
                      ") — the tunnel is untouched, no teardown was dispatched");
            // Taken back here because the handler in onNodeSelected shows the refusal but does not
            // reset the state. Other exceptions pass this handler by and are reset there.
            setConnecting(*t, false);
            throw;
        }
        try {
            opId = co_await _deps.vpn->disconnectForNodeSwitching(generated->config, t->snapshot);
            // No id means that another switch owns the teardown. Its context and operation must
            // stay as they are, so only this tap's own connecting state is reset, and nothing is
            // stored.
            if (!opId) {
                log::info(QString(kNodeTapServiceTag) + " Node switch already in progress — standing down without touching its state");
                setConnecting(*t, false);
                co_return;
            }
            // A flag carries the result out of the handler, because C++ does not allow co_await
            // inside a catch block and the abort below has to be awaited.
            bool corroborated = true;
            try {
                co_await _deps.vpn->awaitCorroboratedDisconnected(opId, kCorroborationMs);
            } catch (const VpnStopCorroborationException& e) {
                corroborated = false;
                log::warn(QString(kNodeTapServiceTag) + " Node-switch teardown not corroborated: " + QString::fromUtf8(e.what()));
            }
            if (!corroborated) {
                // It is unknown whether the old tunnel is down, so no new one is started over it.
                // Context and proxy-chain state no longer describe a known tunnel and are cleared,
                // and the operation is ended under its id. The choice has not been stored yet.
                _deps.vpn->clearUnifiedContext(QStringLiteral("node_switch_disconnect_unconfirmed"));
                _deps.vpn->clearProxyChainRuntime();
                co_await _deps.vpn->abortNodeSwitchReconnect(opId, QStringLiteral("node_switch_disconnect_unconfirmed"), true, true);
                setConnecting(*t, false);
                co_return;
            }
        } catch (const std::exception& e) {
            log::error(QString(kNodeTapServiceTag) + " Error disconnecting VPN for node switching: " + redactCoreText(QString::fromUtf8(e.what())));
            // The teardown failed at an unknown point, so a later tap must not attempt a hot
            // switch on the old context. The error is shown and the earlier selection stays.
            _deps.vpn->clearUnifiedContext(QStringLiteral("node_switch_disconnect_failed"));
            if (const AppLocalizations* l = texts(*t)) showError(l->unableToDisconnectVPN(), 4000);
            setConnecting(*t, false);
            co_return;
        }
    }

    // Commit: "selectedNode" is stored with the tap's record before the choice is shown. A torn-down
    // tunnel is brought up on the node even when it could not be stored.
    const std::optional<quint64> generation = co_await commitChoice(t, QStringLiteral("regular_node_commit"), t->connected);
    // Reached only when the tap began its work disconnected, since commitChoice returns a
    // generation whenever tunnelMoved is true. So there is no connecting state to take back.
    if (!generation) co_return;
    if (t->mounted() && _deps.rebuildCountryAutoNodes) {
        // The cache only serves the display; a failure to refresh it must not stop the reconnect
        // that follows.
        try {
            if (const AppLocalizations* l = texts(*t)) _deps.rebuildCountryAutoNodes(*t->product, *l);
        } catch (const std::exception& e) {
            log::warn(QString(kNodeTapServiceTag) + " Error refreshing country auto nodes cache: " + QString::fromUtf8(e.what()));
        }
    }
    if (const auto v = t->view.lock()) v->rebuild();
    _deps.appState->savedSettingsNotifier.setValue(t->settings);
    log::info(QString(kNodeTapServiceTag) + " Node selection completed successfully");

    // The state is asked again after the waits. If the tunnel is no longer down, for example
    // because something else has started it, no second connect is made. Operation id and document
    // are both present after a completed teardown.
    if (t->connected && _deps.appState->vpnStateNotifier.value() == VpnConnectionState::disconnected && opId && generated) {
        std::exception_ptr failure;
        try {
            // Begun only now, after the teardown, so the earlier exits have no rule-set operation
            // to close.
            if (_deps.ruleSets)
                t->ruleSetOpId = _deps.ruleSets->beginOperation(
                    ruleSetExpectationFor(_deps.adapter, t->settings, t->resolution->effectiveMode()), t->resolution);
            if (!generated->context)
                log::warn(QString(kNodeTapServiceTag) + " Regular-node reconnect produced no unified context (node_type=" + nodeTypeName(t->node) +
                          ") — next tap will fall through to legacy");
            // Context and proxy-chain snapshot belong to the document about to be started, so they
            // are handed over before the connect. If it fails, both are withdrawn below.
            _deps.vpn->stageUnifiedContext(generated->context);
            _deps.vpn->stageProxyChainSnapshot(generated->proxyChainSnapshot);
            co_await reconnectWithFallback(t, generated->config, opId, QStringLiteral("node_switch_connect_exhausted"));
        } catch (...) {
            // Kept and handled after the block, so each kind of exception passes the same clearing
            // before its message is chosen. The stored choice is not rolled back: the tapped node
            // stays selected although the tunnel is down.
            failure = std::current_exception();
        }
        if (failure) {
            log::error(QString(kNodeTapServiceTag) + " Error connecting to new node: " + redactCoreText(describeException(failure)));
            _deps.vpn->clearUnifiedContext(QStringLiteral("node_switch_reconnect_failed"));
            _deps.vpn->stageProxyChainSnapshot(std::nullopt);
            try {
                std::rethrow_exception(failure);
            } catch (const DirectPriorityConfigException& e) {
                showError(directPriorityRefusalText(e, texts(*t)), 8000);  // a fallback document was refused
            } catch (...) {
                if (const AppLocalizations* l = texts(*t)) showError(l->unableToConnectMD(), 4000);
            }
        }
        setConnecting(*t, false);
    } else if (t->connected) {
        setConnecting(*t, false);
    }
    // Closes with the tapped node in each case that gets here: stored while disconnected,
    // reconnected, or failed to reconnect.
    closeView(*t, t->node);
}

// Differs from manualBranch in its order: the choice is stored first, and earlier values are kept
// for a rollback. The rule-set operation also begins earlier, before the document is made, so each
// later failure has to finish it.
Task<> NodeTapService::autoBranch(std::shared_ptr<Tap> t) {
    log::info(QString(kNodeTapServiceTag) + " Auto node selected");
    const auto* autoNode = std::get_if<AutoNode>(&t->node);
    if (!autoNode) {
        log::warn(QString(kNodeTapServiceTag) + " Auto node is not AutoNode instance");
        co_return;
    }
    // A copy that stays valid across the waits, independent of the pointer into the tap's node.
    const AutoNode node = *autoNode;
    if (!texts(*t)) {
        log::warn(QString(kNodeTapServiceTag) + " AppLocalizations not available, cannot select auto node");
        co_return;
    }
    {
        const auto view = t->view.lock();
        if (!view || !view->hasNavigator()) {
            log::warn(QString(kNodeTapServiceTag) + " Navigator not available for auto node selection");
            co_return;
        }
    }
    // An automatic node names its package by uuid, so this is an exact comparison, unlike the
    // search for a matching node in manualBranch.
    if (t->currentProduct && uuidOf(t->currentProduct) == node.productUuid) {
        t->product = t->currentProduct;
    } else {
        const QList<UserProductsResponse> published = _deps.appState->productsNotifier().value();
        if (!published.isEmpty()) {
            for (const auto& p : published)
                if (p.tryGetUuid() == node.productUuid) {
                    t->product = p;
                    break;
                }
            if (!t->product) {
                log::warn(QString(kNodeTapServiceTag) + " Could not find product for auto node with UUID: " + AppStateService::formatUuidPrefix(node.productUuid));
                // The published products do not include the node's package; the caller's package
                // is used instead of giving up.
                if (t->currentProduct) t->product = t->currentProduct;
            }
        }
    }
    if (!t->product) {
        log::warn(QString(kNodeTapServiceTag) + " No product found for auto node");
        co_return;
    }
    t->userUuid = uuidOf(t->product).value_or(QString());
    t->connected = _deps.appState->vpnStateNotifier.value() == VpnConnectionState::connected;
    // Both parts are needed, since the same automatic id could stand for a group in another
    // package. updateConnectedAutoNode supplies the remembered pair.
    if (t->connected && _connectedAutoNodeId == node.id && _connectedAutoNodeProductUuid == node.productUuid) {
        log::info(QString(kNodeTapServiceTag) + " Auto node already active, skipping reconnect and closing selector");
        setConnecting(*t, false);
        closeView(*t, t->node);
        co_return;
    }

    // Speculative commit, before the tunnel is touched.
    const std::optional<SelectedNode> previousNode = _deps.appState->selectedNodeNotifier.value();
    // Taken before the commit replaces it. Node and product are put back together when the
    // teardown throws, is not dispatched or is not confirmed.
    const std::optional<UserProductsResponse> previousProduct = _deps.appState->selectedProductNotifier.value();
    const std::optional<SelectedNode> chosen = t->node;
    // For a connected tap, tunnelMoved is true although the tunnel has not moved yet, so a store
    // that refuses does not stop the switch. For a disconnected tap the same refusal ends it, with
    // nothing shown as chosen.
    const std::optional<quint64> committed = co_await commitChoice(t, QStringLiteral("auto_switch_commit"), t->connected);
    if (!committed) co_return;
    // Identifies this tap's selection. If the user chooses something else before a rollback, the
    // generation has moved on and the newer choice stays.
    const quint64 generation = *committed;
    if (t->mounted() && _deps.rebuildCountryAutoNodes) {
        try {
            if (const AppLocalizations* l = texts(*t)) _deps.rebuildCountryAutoNodes(*t->product, *l);
        } catch (const std::exception& e) {
            log::warn(QString(kNodeTapServiceTag) + " Error refreshing country auto nodes cache: " + QString::fromUtf8(e.what()));
        }
    }
    if (const auto v = t->view.lock()) v->rebuild();
    co_await NodeSelectionService::updateNodeStorage(t->node, *t->product);
    // With no tunnel to move, storing the choice was the whole task.
    if (!t->connected) {
        closeView(*t, t->node);
        co_return;
    }

    log::info(QString(kNodeTapServiceTag) + " Switching to auto selector while connected");
    setConnecting(*t, true);
    const SharedFuture<void> ready = t->claim->ready;
    // As in manualBranch, settings and routing mode are read after earlier VPN operations have let
    // go.
    co_await ready;
    if (_deps.loadSettings) {
        SavedSettings loaded = co_await _deps.loadSettings();
        t->settings = std::move(loaded);
    }
    const std::optional<RoutingModeResolution> tracked = _deps.vpn->currentConnectionRoutingMode();
    t->resolution = tracked ? *tracked : RoutingModeCodec::decode(t->settings.directPriority, t->settings.proxyTypeIndex);
    t->snapshot = _deps.vpn->captureNodeSwitchPreferences(t->settings);

    // Must come before the live context is read, because the gate may clear it.
    const bool skip = hotSwitchGate(*t, true).has_value();
    // A context made for another package cannot offer this package's group, so such a tap goes
    // straight to the reconnect.
    if (!skip && _deps.vpn->liveUnifiedContext() && _deps.vpn->liveUnifiedContext()->productUuid == node.productUuid) {
        const UnifiedConnectionContext context = *_deps.vpn->liveUnifiedContext();
        // No canonical key is given, as an automatic node is a group and not one outbound; the tag
        // has to follow from the node itself and the context.
        const std::optional<QString> tag = VPNService::resolveTagForNode(context, ChosenProduct(node), std::nullopt);
        if (!tag) {
            log::info(QString(kNodeTapServiceTag) + " AUTO hot-switch skipped: could not resolve tag for selected auto node");
            if (_deps.telemetry) {
                Json data = Json::object();
                data["auto_node_id"] = toStd(node.id);
                data["is_country_specific"] = toStd(boolText(node.isCountrySpecific()));
                data["country_code"] = toStd(node.countryCode());
                data["selector_target_tag_count"] = toStd(QString::number(context.selectorTargetTags.size()));
                data["has_auto_global"] = toStd(boolText(context.selectorTargetTags.contains(QStringLiteral("auto"))));
                _deps.telemetry->addBreadcrumb("vpn.switch", "VPN hot-switch tag resolve failed (AUTO)", data, TelemetryLevel::warning);
            }
        } else {
            log::info(QString(kNodeTapServiceTag) + " Attempting AUTO hot-switch: " + context.selectorTag + " -> " + *tag);
            const SwitchResult result = co_await _deps.vpn->hotSwitch(context, *tag);
            if (result.isHot()) {
                // Committed a second time, now that the tunnel runs on the group: other changes
                // may have reached the selection during the waits since the first commit.
                const std::optional<quint64> hot = co_await commitChoice(t, QStringLiteral("auto_hot_switch_commit"), true);
                Q_UNUSED(hot);
                if (const auto home = t->home.lock()) home->restartAutoSelectorPipeline();
                const std::optional<int> port = _deps.vpn->clashApiPort();
                // Only an automatic group is re-tested, named "auto" or with a tag starting with
                // "auto_". The work goes to the service's scope, so the tap does not wait for it,
                // and it carries the scope's token for cancellation.
                if (port && *port > 0 && (*tag == QLatin1String("auto") || tag->startsWith(QLatin1String("auto_"))))
                    _scope.spawn("NodeTapService.groupDelay",
                                 [](int p, std::optional<QString> secret, QString group, Clock* clock, CancellationToken cancel) -> Task<> {
                                     // Detached: the group re-tests its members; the result is not used here.
                                     ClashApiClient client(p, secret, clock, ClashApiClient::kDefaultTimeoutMs, cancel);
                                     try {
                                         const Json delays = co_await client.groupDelay(group);
                                         Q_UNUSED(delays);
                                     } catch (const std::exception& e) {
                                         log::warn(QString(kNodeTapServiceTag) + " groupDelay(" + group + ") failed: " + QString::fromUtf8(e.what()));
                                     }
                                 }(*port, _deps.vpn->controllerSecret(), *tag, _clock, _scope.token()));
                co_await NodeSelectionService::updateNodeStorage(t->node, *t->product);
                // Done after the switch has succeeded, so the next tap on this node is recognised
                // as already active.
                updateConnectedAutoNode(chosen);
                afterHotSwitch(*t);
                closeView(*t, t->node);
                co_return;
            }
            log::info(QString(kNodeTapServiceTag) + " AUTO hot-switch fell back (" + result.reason.value_or(QString()) + "); using legacy reconnect path");
        }
    }

    // Teardown and reconnect with a document made for the automatic node.
    if (_deps.ruleSets)
        t->ruleSetOpId =
            _deps.ruleSets->beginOperation(ruleSetExpectationFor(_deps.adapter, t->settings, t->resolution->effectiveMode()), t->resolution);
    GeneratedConfigWithContext generated;
    try {
        GeneratedConfigWithContext made = co_await generateFor(t);
        generated = std::move(made);
    } catch (const DirectPriorityConfigException& e) {
        // The tunnel has not been touched at this point. The operation is finished with the
        // refusal's own code, which keeps it apart from the general "configGenerationFailed"
        // below.
        if (_deps.ruleSets && t->ruleSetOpId)
            _deps.ruleSets->finish(*t->ruleSetOpId, TerminalOutcome::exhausted, directPriorityFailureCode(e));
        setConnecting(*t, false);
        throw;
    } catch (...) {
        if (_deps.ruleSets && t->ruleSetOpId)
            _deps.ruleSets->finish(*t->ruleSetOpId, TerminalOutcome::exhausted, QStringLiteral("configGenerationFailed"));
        setConnecting(*t, false);
        throw;
    }

    // Reason and failure are set independently. A teardown that throws sets both, so an error is
    // shown and the choice rolled back. A switch that was not dispatched or not confirmed sets
    // only the reason and rolls back without a message. A failed reconnect sets only the failure:
    // the error is shown and the new choice stays.
    std::optional<QString> rollbackReason;
    std::exception_ptr failure;
    try {
        std::optional<QString> opId;
        try {
            std::optional<QString> answered = co_await _deps.vpn->disconnectForNodeSwitching(generated.config, t->snapshot);
            opId = std::move(answered);
        } catch (...) {
            log::warn(QString(kNodeTapServiceTag) + " Auto-switch teardown threw: " + redactCoreText(describeException(std::current_exception())));
            if (_deps.ruleSets && t->ruleSetOpId) _deps.ruleSets->finish(*t->ruleSetOpId, TerminalOutcome::cancelled);
            _deps.vpn->clearUnifiedContext(QStringLiteral("auto_switch_disconnect_threw"));
            _deps.vpn->clearProxyChainRuntime();
            rollbackReason = QStringLiteral("auto_switch_disconnect_threw");
            // Goes to the outer handler, which records the failure beside the reason set above.
            throw;
        }
        if (!opId) {
            log::info(QString(kNodeTapServiceTag) + " Auto-switch: another node switch is in progress — standing down without touching its state");
            // Another switch owns the tunnel, so this operation ends as superseded, and the shared
            // context and proxy-chain state are left alone.
            if (_deps.ruleSets && t->ruleSetOpId) _deps.ruleSets->finish(*t->ruleSetOpId, TerminalOutcome::superseded);
            rollbackReason = QStringLiteral("auto_switch_not_dispatched");
        } else {
            bool corroborated = true;
            try {
                co_await _deps.vpn->awaitCorroboratedDisconnected(opId, kCorroborationMs);
            } catch (const VpnStopCorroborationException& e) {
                // Kept as a flag, since the abort must be awaited outside the handler.
                corroborated = false;
                log::warn(QString(kNodeTapServiceTag) + " Auto-switch teardown not corroborated: " + QString::fromUtf8(e.what()));
            }
            if (!corroborated) {
                // The reconnect will not be started, so the rule-set operation is closed here; no
                // later step of this path would do it.
                if (_deps.ruleSets && t->ruleSetOpId) _deps.ruleSets->finish(*t->ruleSetOpId, TerminalOutcome::cancelled);
                _deps.vpn->clearUnifiedContext(QStringLiteral("auto_switch_disconnect_unconfirmed"));
                _deps.vpn->clearProxyChainRuntime();
                co_await _deps.vpn->abortNodeSwitchReconnect(opId, QStringLiteral("auto_switch_disconnect_unconfirmed"), true, true);
                rollbackReason = QStringLiteral("auto_switch_disconnect_unconfirmed");
            } else {
                _deps.vpn->stageUnifiedContext(generated.context);
                _deps.vpn->stageProxyChainSnapshot(generated.proxyChainSnapshot);
                co_await reconnectWithFallback(t, generated.config, opId, QStringLiteral("auto_switch_connect_exhausted"));
                // Reached only when the reconnect returned without an exception, so a failed one
                // does not mark the group as active.
                updateConnectedAutoNode(chosen);
                log::info(QString(kNodeTapServiceTag) + " Successfully switched to auto selector (id: " + node.id + ", product: " + AppStateService::formatUuidPrefix(node.productUuid) + ")");
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log::error(QString(kNodeTapServiceTag) + " Failed to switch to auto selector: " + redactCoreText(describeException(failure)));
        // Withdraws what was staged for the reconnect, so a later tap does not attempt a hot
        // switch in a tunnel that did not come up.
        _deps.vpn->clearUnifiedContext(QStringLiteral("auto_switch_reconnect_failed"));
        _deps.vpn->stageProxyChainSnapshot(std::nullopt);
        try {
            std::rethrow_exception(failure);
        } catch (const DirectPriorityConfigException& e) {
            showError(directPriorityRefusalText(e, texts(*t)), 8000);
        } catch (const std::exception& e) {
            if (const AppLocalizations* l = texts(*t))
                showError(l->connectionFailed() + ": " + redactCoreText(QString::fromUtf8(e.what())), 4000);
        }
    }
    setConnecting(*t, false);
    if (rollbackReason) {
        // Holds only the weak view, so a rollback that takes time does not keep a closed screen
        // alive.
        std::function<void()> rebuild = [view = t->view]() {
            if (const auto v = view.lock()) v->rebuild();
        };
        const SelectionRollbackResult rolled = co_await NodeSelectionService::_rollBackSelectionIfCurrent(
            generation, *_deps.appState, previousNode, previousProduct, *rollbackReason, rebuild);
        // If the rollback was applied, the view closes with the node that is selected again.
        // Otherwise this tap has no valid result to offer, so it closes with none.
        closeView(*t, rolled == SelectionRollbackResult::applied ? previousNode : std::nullopt);
        co_return;
    }
    // A successful reconnect and a failed one both end here, since the tapped node remains the
    // selection in either case.
    closeView(*t, t->node);
}

} // namespace qn
