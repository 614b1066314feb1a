/*
 * Turns application state and update signals into rebuild requests for the tray, and gathers the
 * data of one menu into a snapshot. Binding or unbinding a state asks for an immediate rebuild,
 * while a changed value or update signal passes false to the same callback. A snapshot waits for
 * the settings first, then reads nodes, routing mode and update data from what is bound by then.
 * Settings come from the bound state, else from the cache, else from the settings service.
 */
#include "services/desktop/tray_state_controller.h"

#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/products/node_selection_service.h"
#include "services/settings/settings_service.h"
#include "services/update/update_service.h"

#include <algorithm>
#include <vector>

namespace qn {

// Owns the listener ids of one application state, so destroying the object unregisters them all.
// appState must be set and still alive at that moment, since the destructor uses it unchecked.
struct TrayStateController::Listeners {
    AppStateService* appState = nullptr;
    int node = 0, product = 0, products = 0, user = 0, settings = 0, vpn = 0;
    ~Listeners() {
        appState->selectedNodeNotifier.removeListener(node);
        appState->selectedProductNotifier.removeListener(product);
        appState->productsNotifier().removeListener(products);
        appState->userStateNotifier.removeListener(user);
        appState->savedSettingsNotifier.removeListener(settings);
        appState->vpnStateNotifier.removeListener(vpn);
    }
};

TrayStateController::TrayStateController(SettingsService* settings, const RemoteConfigLookup* remote, RequestRebuild requestRebuild)
    : _settings(settings), _remote(remote), _requestRebuild(std::move(requestRebuild)) {}

TrayStateController::~TrayStateController() { dispose(); }

// Binding the state already held only raises the count. Another state replaces it and restarts at
// 1, whatever the old count was: after binding A, A and B, the count is 1, an unbind of A is
// ignored and one unbind of B releases it.
void TrayStateController::bindAppStateService(AppStateService* appState) {
    if (!appState) return;
    if (appState == _appState) {
        ++_bindCount;
    } else {
        detachListeners();
        _appState = appState;
        _bindCount = 1;
        // The cache must not carry over settings of the previous state, so it takes the new
        // state's value even when that is empty.
        _cachedSettings = appState->savedSettingsNotifier.value();
        attachListeners();
    }
    _requestRebuild(true);
}

void TrayStateController::unbindAppStateService(AppStateService* appState) {
    if (!appState || appState != _appState) return;
    // The count stops at zero, and the listeners stay until the last nested bind is undone. With a
    // count of 2 the first unbind returns below and changes nothing else.
    if (_bindCount > 0) --_bindCount;
    if (_bindCount >= 1) return;
    detachListeners();
    _appState = nullptr;
    _cachedSettings.reset();
    _requestRebuild(true);
}

// The ids are collected in a local object and handed to the member at the end. The listeners
// capture this, so they must be removed before the controller goes away.
void TrayStateController::attachListeners() {
    if (!_appState) return;
    auto l = std::make_unique<Listeners>();
    l->appState = _appState;
    auto debounced = [this] { _requestRebuild(false); };
    l->node = _appState->selectedNodeNotifier.addListener(debounced);
    l->product = _appState->selectedProductNotifier.addListener(debounced);
    l->products = _appState->productsNotifier().addListener(debounced);
    l->user = _appState->userStateNotifier.addListener(debounced);
    l->vpn = _appState->vpnStateNotifier.addListener(debounced);
    l->settings = _appState->savedSettingsNotifier.addListener([this] {
        // An empty value leaves the earlier cached settings in place, so getSettings can still
        // answer from them.
        if (_appState && _appState->savedSettingsNotifier.value()) _cachedSettings = _appState->savedSettingsNotifier.value();
        _requestRebuild(false);
    });
    _listeners = std::move(l);
}

void TrayStateController::detachListeners() { _listeners.reset(); }

// Dropping the old connections first keeps a repeated call from requesting two rebuilds for one
// signal. Null just detaches the current service.
void TrayStateController::attachUpdateService(UpdateService* updates) {
    for (const auto& c : _updateConnections) QObject::disconnect(c);
    _updateConnections.clear();
    _updates = updates;
    if (!updates) return;
    // The context object is the update service, not this controller, so Qt ends the connection by
    // itself only when the service is destroyed. For the controller's own end, dispose has to
    // disconnect it.
    _updateConnections << QObject::connect(updates, &UpdateService::updateInfoChanged, updates, [this] { _requestRebuild(false); });
    _updateConnections << QObject::connect(updates, &UpdateService::shouldShowUpdateCheckChanged, updates,
                                           [this] { _requestRebuild(false); });
}

// Ends everything that could still call back into this object. It also runs from the destructor,
// and a second call finds nothing left to remove.
void TrayStateController::dispose() {
    for (const auto& c : _updateConnections) QObject::disconnect(c);
    _updateConnections.clear();
    detachListeners();
    _bindCount = 0;
}

VpnConnectionState TrayStateController::vpnState() const {
    return _appState ? _appState->vpnStateNotifier.value() : VpnConnectionState::disconnected;
}

// A connection needs a selected node, a logged-in user, and either a product in the list or a
// selected product. An empty product list alone therefore does not block it.
bool TrayStateController::canInitiateConnection() const {
    if (!_appState) return false;
    if (!_appState->selectedNodeNotifier.value()) return false;
    if (_appState->productsNotifier().value().isEmpty() && !_appState->selectedProductNotifier.value()) return false;
    return _appState->userStateNotifier.value() != UserState::notLogin;
}

// The bound state's settings win and refresh the cache. The service is asked only when both are
// empty, and without a service the defaults are cached and returned.
Task<SavedSettings> TrayStateController::getSettings() {
    if (_appState && _appState->savedSettingsNotifier.value()) {
        _cachedSettings = _appState->savedSettingsNotifier.value();
        SavedSettings current = *_cachedSettings;
        co_return current;
    }
    if (_cachedSettings) {
        SavedSettings cached = *_cachedSettings;
        co_return cached;
    }
    SavedSettings loaded = _settings ? co_await _settings->loadSettings() : SavedSettings();
    _cachedSettings = loaded;
    co_return loaded;
}

Task<bool> TrayStateController::saveSettings(SavedSettings settings) {
    if (!_settings) co_return false;
    const bool saved = co_await _settings->saveSettings(settings);
    co_return saved;
}

std::optional<QString> TrayStateController::describeCurrentNode(VpnConnectionState state) const {
    if (!_appState) return std::nullopt;
    const auto& selected = _appState->selectedNodeNotifier.value();
    if (!selected) return std::nullopt;
    Q_UNUSED(state);
    return trayNodeLabelFor(*selected);
}

// Builds the node list with the selection first in the input, then the nodes of each product, and
// sorts it at the end. Nodes without an id or label are left out, and of several nodes with one id
// the first is kept.
TrayStateController::NodeMenuData TrayStateController::loadNodeMenuData(const TrayStrings& strings) const {
    NodeMenuData data;
    if (!_appState) return data;
    QSet<QString> seen;
    const auto& selected = _appState->selectedNodeNotifier.value();
    std::optional<QString> currentId = selected ? trayNodeIdFor(*selected) : std::nullopt;
    const auto addEntry = [&](const TrayNodePayload& payload, TrayNodeRef ref) {
        const auto id = trayNodeIdFor(payload);
        if (!id) return;
        const bool isMap = std::holds_alternative<Json>(payload);
        QString label = trayNodeLabelFor(payload).value_or(QString());
        // Only a node held as JSON gets the placeholder label; any other node without a label is
        // dropped.
        if (isMap && label.isEmpty()) label = strings.selectNode;
        if (label.isEmpty()) return;
        if (seen.contains(*id)) return;
        seen.insert(*id);
        data.entries << TrayNodeEntry{*id, label, true, ref};
        // A stored selection is ticked on the product node it stands for.
        if (currentId && currentId->startsWith(QLatin1String("map_")) && selected &&
            NodeSelectionService::doNodesMatch(std::optional<TrayNodePayload>(payload), selected))
            currentId = *id;
    };
    try {
        data.source.selected = selected;
        data.source.products = _appState->productsNotifier().value();
        // Added before the product nodes, so the selection stays in the menu even if no product
        // lists it. Its reference is the default one, as it has no place in a product.
        if (selected) addEntry(*selected, TrayNodeRef{});
        for (qint32 p = 0; p < data.source.products.size(); ++p) {
            const UserProductsResponse& product = data.source.products[p];
            // The index runs on from the classic nodes into the newSystem ones and also counts
            // nodes that addEntry skips. With two classic nodes, the first newSystem node has
            // index 2.
            qint32 index = 0;
            if (product.classic)
                for (const auto& c : *product.classic) addEntry(TrayNodePayload(ProductNode(c)), TrayNodeRef{p, index++});
            if (product.newSystem)
                for (const auto& n : *product.newSystem) addEntry(TrayNodePayload(ProductNode(n)), TrayNodeRef{p, index++});
        }
    } catch (...) {
        log::info("TrayService: Failed to load nodes: " + describeException(std::current_exception()));
        // An error discards the entries gathered so far as well, so the caller gets an empty
        // result and not a partial list.
        return {};
    }
    // Each label is folded once, not at every comparison of a sort over thousands of nodes.
    struct Key {
        bool current;
        bool online;
        QString label;
        qsizetype at;
    };
    std::vector<Key> keys;
    keys.reserve(std::size_t(data.entries.size()));
    for (qsizetype i = 0; i < data.entries.size(); ++i) {
        const TrayNodeEntry& e = data.entries[i];
        keys.push_back(Key{currentId && e.id == *currentId, e.isOnline, e.label.toLower(), i});
    }
    // The current node comes first, then online ones, then labels in lower-case order. Entries
    // equal in all three keep their order from the products, because the sort is stable.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.current != b.current) return a.current;
        if (a.online != b.online) return a.online;
        return a.label < b.label;
    });
    QList<TrayNodeEntry> sorted;
    sorted.reserve(data.entries.size());
    // Each index occurs once among the keys, so no entry is moved from twice. The keys hold their
    // own label copies and do not depend on the moved entries.
    for (const Key& k : keys) sorted.push_back(std::move(data.entries[k.at]));
    data.entries = std::move(sorted);
    data.selectedId = currentId;
    return data;
}

Task<TraySnapshot> TrayStateController::snapshot(TrayStrings strings) {
    TraySnapshot snap;
    snap.vpnState = vpnState();
    if (!_appState) co_return snap;
    const SavedSettings settings = co_await getSettings();
    // The state may have been unbound while the settings were awaited, so it is checked again
    // before the node data is read.
    snap.hasAppState = _appState != nullptr;
    if (!snap.hasAppState) co_return snap;
    NodeMenuData nodes = loadNodeMenuData(strings);
    snap.nodeEntries = std::move(nodes.entries);
    snap.nodeSource = std::move(nodes.source);
    snap.selectedNodeId = nodes.selectedId;
    snap.currentNodeLabel = describeCurrentNode(snap.vpnState);
    snap.canInitiateConnection = canInitiateConnection();
    if (_remote) {
        snap.effectiveMode = RoutingModeResolver::resolve(settings, *_remote).effectiveMode();
        snap.baseModeLocked = RoutingModeResolver::baseModeLockedByRemoteConfig(*_remote);
    }
    snap.autoUpdateEnabled = settings.enablePeriodicRefresh;
    snap.showPurchase = true;
    snap.showLaunchAtLogin = false;
    snap.showUpdateItems = _updates ? _updates->shouldShowUpdateCheck() : true;
    snap.updateLabel = strings.checkUpdates;
    // An available version is appended to the label, for example "Check (1.2)" for the label
    // "Check" and version 1.2.
    if (_updates && _updates->updateInfo()) snap.updateLabel += QStringLiteral(" (") + _updates->updateInfo()->version + QLatin1Char(')');
    co_return snap;
}

} // namespace qn
