/*
 * Runs the server list page: it decides which package is shown, turns its nodes into rows, and
 * carries out taps, package switches, refreshes and latency tests. A view context has to be set
 * before load(), which subscribes to the application state and starts the start-up task. Changes
 * of products, selection, theme, language or view mode end in rebuild(), which first settles the
 * shown package and then builds the package menu and the rows anew. Selections are written through
 * the application state and its services, and the listeners bring the result back here. Work that
 * suspends watches _alive and checks it before touching members again, because the controller can
 * be destroyed meanwhile.
 */
#include "screens/servers/server_list_controller.h"

#include "screens/home/package_names.h"
#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "app/services.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "models/products/country.h"
#include "screens/servers/server_list_views.h"
#include "services/selection/node_tap_service.h"
#include "services/account/app_state_service.h"
#include "services/latency/ping_manager.h"
#include "services/products/node_selection_service.h"
#include "services/products/package_usage.h"
#include "services/products/product_service.h"
#include "services/telemetry/sentry_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/safe_storage_service.h"
#include "utils/server_html.h"

#include <QTimer>

namespace qn {

namespace {
constexpr const char* kTag = "[ServerListPage]";
constexpr const char* kCaller = "ServerListPage";

const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }

// Gives empty text both for no package and for a package whose uuid can't be read, so comparing
// two results treats those cases as equal. Callers that must tell them apart check for emptiness
// first.
QString uuidOf(const std::optional<UserProductsResponse>& p) { return p ? p->tryGetUuid().value_or(QString()) : QString(); }

// Empty text finds nothing, which matters because uuidOf() returns it for an absent package. A
// package without a readable uuid is never matched either: its empty optional doesn't equal any
// text.
std::optional<UserProductsResponse> findByUuid(const QList<UserProductsResponse>& list, const QString& uuid) {
    if (uuid.isEmpty()) return std::nullopt;
    for (const auto& p : list)
        if (p.tryGetUuid() == uuid) return p;
    return std::nullopt;
}

// The automatic id a node stands for, or none for a concrete node.
std::optional<QString> autoIdOf(const NodeService::SelectedNode& node) {
    if (const auto* a = std::get_if<AutoNode>(&node)) return a->id;
    // A selection can also be a stored JSON record. Its id is derived so that it equals the id of
    // the AutoNode it was saved from; a record that isn't an automatic node yields none.
    const auto* map = std::get_if<Json>(&node);
    if (!map || !map->is_object() || !AutoNode::isAutoNode(*map)) return std::nullopt;
    if (const auto it = map->find("id"); it != map->end()) {
        if (it->is_string() && !it->get<std::string>().empty()) return QString::fromStdString(it->get<std::string>());
        // An id that isn't text is taken as its JSON form, so the number 7 becomes "7".
        if (!it->is_null()) return QString::fromStdString(it->dump());
    }
    // Without an id the country stands in for it, in upper case: a record with countryCode "jp"
    // gives "auto_country_JP". A record with neither falls through to the one general id below.
    if (const auto it = map->find("countryCode"); it != map->end() && it->is_string() && !it->get<std::string>().empty())
        return QStringLiteral("auto_country_") + QString::fromStdString(it->get<std::string>()).toUpper();
    return QStringLiteral("auto_selector_node");
}

// A server row carries only its position in the package's nodes. The name, address and selection
// are not filled in here, which keeps rebuilding a package of thousands of nodes cheap; the row
// model gets the nodes and the selection test in rebuild().
ServerRowModel::Row nodeRow(qsizetype index, QString countryCode = {}) {
    ServerRowModel::Row r;
    r.kind = ServerRowModel::Kind::Server;
    r.nodeIndex = index;
    r.countryCode = std::move(countryCode);
    return r;
}

// Automatic nodes are not among the package's nodes, so the row owns a copy, and activateTask()
// takes the choice from it. The display name is worded now, in the current language.
ServerRowModel::Row autoRow(const AutoNode& node, bool selected) {
    ServerRowModel::Row r;
    r.kind = ServerRowModel::Kind::AutoNode;
    r.name = node.getDisplayName(texts());
    r.countryCode = node.countryCode();
    r.autoNodeId = node.id;
    r.nodeKey = node.id;
    r.selected = selected;
    r.autoNode = std::make_shared<const AutoNode>(node);
    return r;
}

// Protocol groups show the title made with the group. The fixed groups are worded from the
// catalogue at build time, so a language switch needs new rows.
QString groupTitle(const ServerGrouping::ServerGroup& g) {
    if (g.isProtocolGroup) return g.title;
    const AppLocalizations& l = texts();
    switch (g.type) {
    case ServerGroupType::countryAuto: return l.autoSelectGroupTitle();
    case ServerGroupType::premium: return l.premiumGroupTitle();
    case ServerGroupType::relay: return l.relayGroupTitle();
    case ServerGroupType::ipv6: return l.ipv6GroupTitle();
    case ServerGroupType::standard: return l.standardServersGroupTitle();
    case ServerGroupType::global: return l.countryNameUN();
    case ServerGroupType::unsupported: return l.unsupportedProtocolGroupTitle();
    default: return g.title;
    }
}
} // namespace

ServerListController::ServerListController(QObject* parent) : QObject(parent) {
    // Every row is worded when it is built: a language switch while the list is open builds them again.
    connect(appLocalizationsQml(), &AppLocalizationsQml::languageChanged, this, [this] {
        // Before load() there is no list to reword. The latency line is announced regardless,
        // because latencyStatus() looks its words up each time it is read.
        if (_loaded) rebuild();
        emit latencyChanged();
    });
}

ServerListController::~ServerListController() {
    // Revoked before anything is torn down, so a task or timer callback that still runs later sees
    // a dead watch and returns without touching this object.
    _alive.revoke();
    unload();
}

// Only takes over the services; load() is a separate step and does nothing until an application
// state and a clock are here. Without an application state the accessors below answer from the
// preview members.
void ServerListController::setContext(ViewContext* context) {
    if (context == _context) return;
    _context = context;
    const ViewContext::Services none;
    const ViewContext::Services& services = context ? context->services() : none;
    _appState = services.appState;
    _clock = services.clock;
    _views = context ? context->serverList() : nullptr;
    emit contextChanged();
    emit changed();
}

const QList<UserProductsResponse>& ServerListController::published() const {
    return _appState ? _appState->productsNotifier().value() : _previewProducts;
}
std::optional<UserProductsResponse> ServerListController::selectedPackage() const {
    return _appState ? _appState->selectedProductNotifier.value() : _previewSelected;
}
std::optional<NodeService::SelectedNode> ServerListController::selectedNode() const {
    return _appState ? _appState->selectedNodeNotifier.value() : _previewNode;
}
QList<AutoNode> ServerListController::countryAutoNodes() const {
    if (!_appState) return {};
    // The application state's country nodes belong to the selected package; another shown package has none.
    if (uuidOf(_shown) != uuidOf(_appState->selectedProductNotifier.value())) return {};
    return _appState->countryAutoNodes;
}

// The order of the checks decides which state wins. Being opened with no packages comes first and
// is noted at opening; Loading covers both an unfinished start-up and the lack of a shown package;
// only then are the shown package's nodes looked at.
ServerListController::PageState ServerListController::state() const {
    if (_openedEmpty) return PageState::NoPackages;
    // Packages of which none can be offered: said at once, never a spinner that waits for nothing.
    if (_loaded && _valid.isEmpty() && !published().isEmpty()) return PageState::NoPackages;
    if (!_initialized || !_shown) return PageState::Loading;
    if (!ProductUtils::hasNodes(*_shown)) return PageState::NoServers;
    return PageState::Ready;
}

// When the shown package is not among the offered ones, the name of the first offered package is
// used, the same one recomputeValid() ends with when it has nothing better. With none offered the
// name is empty.
QString ServerListController::packageName() const {
    if (_valid.isEmpty()) return {};
    const QString current = uuidOf(_shown);
    for (const auto& p : _valid)
        if (p.tryGetUuid() == current) return shownPackageName(p.name, texts());
    return shownPackageName(_valid.first().name, texts());
}

// ---------------------------------------------------------------------------------------------

void ServerListController::load() {
    // Calling it again while loaded is harmless, and unload() makes a new load possible.
    if (_loaded || !_appState || !_clock) return;
    _loaded = true;
    const auto stored = SafeStorageService::instance().read(QString::fromLatin1(kGroupedViewKey), QString::fromLatin1(kCaller));
    // The grouped view is the default: a missing or non-boolean value gives true, and only a
    // stored false opens the flat list. The short circuit also keeps get<bool>() from being called
    // on a value of another type.
    _grouped = !(stored && stored->is_boolean()) || stored->get<bool>();
    _openedEmpty = published().isEmpty();
    // Ties the three listeners to one object's lifetime: dropping _subscriptions in unload()
    // removes them all. The shared pointer remembers how to destroy this local type, so the member
    // needn't know it. The application state must outlive it, since the destructor calls into it.
    struct Subscriptions {
        AppStateService* appState;
        int products = 0, product = 0, node = 0;
        ~Subscriptions() {
            appState->productsNotifier().removeListener(products);
            appState->selectedProductNotifier.removeListener(product);
            appState->selectedNodeNotifier.removeListener(node);
        }
    };
    auto subs = std::make_shared<Subscriptions>();
    subs->appState = _appState;
    // A new product list only needs new rows, while a change of the selected package or node may
    // also move the page to another package, so those two go through onInputsChanged().
    auto again = [this] { rebuild(); };
    auto follow = [this] { onInputsChanged(); };
    // Recorded before the listeners are added, so the first notification is compared with the
    // package selected now and isn't taken for a change of package.
    _seenProductUuid = uuidOf(selectedPackage());
    subs->products = _appState->productsNotifier().addListener(again);
    subs->product = _appState->selectedProductNotifier.addListener(follow);
    subs->node = _appState->selectedNodeNotifier.addListener(follow);
    _subscriptions = subs;
    if (_views) {
        // The connection outlives unload(), so a second load() would otherwise make a duplicate
        // and forward each change twice.
        connect(&_views->entry(), &ServerListEntry::changed, this, &ServerListController::changed, Qt::UniqueConnection);
        _views->entry().setLoadingServerList(false);
    }
    spawn(QStringLiteral("ServerListController.initialize"), initialize());
    rebuild();
}

// Also used by the destructor, so each step copes with members that were never set. The loading
// mark is taken back because a refresh cut short by destruction returns without clearing it.
void ServerListController::unload() {
    if (_viewTimer && _clock) _clock->cancelTimer(*_viewTimer);
    _viewTimer.reset();
    if (_scrollIdleTimer && _clock) _clock->cancelTimer(*_scrollIdleTimer);
    _scrollIdleTimer.reset();
    _subscriptions.reset();
    if (_views && _loaded) _views->entry().setLoadingServerList(false);
    _loaded = false;
}

// Shows what is at hand first and asks the server second. Packages already published are preferred
// to the stored copy; if either gives a package to show, the page is ready before the fetch, and a
// failed fetch costs only a notice. Otherwise the page waits for the fetch.
Task<> ServerListController::initialize() {
    if (!_appState) co_return;
    const Liveness alive = _alive.watch();
    bool local = false;
    try {
        if (!published().isEmpty()) {
            // hydrate() also returns true when it publishes a list but leaves the selection alone,
            // and then there may be no shown package. Both are needed to count as having local
            // data.
            local = hydrate(published(), selectedPackage()) && _shown;
        } else {
            const ProductState cached = co_await ProductService::loadProductState();
            if (!alive) co_return;
            if (!cached.products.isEmpty()) {
                // Must be set before hydrate(), which reads it to decide whether the selection may
                // be replaced.
                if (cached.selectedProductUndecryptable) _appState->preservingUndecryptableSelection = true;
                local = hydrate(cached.products, cached.selectedProduct);
            }
        }
    } catch (const std::exception& e) {
        log::warn(QString(kTag) + " Local product load failed: " + QString::fromUtf8(e.what()));
    }
    AppStateService* appState = _appState;
    // Only fetches; the result is applied by the hydrate() calls below. The application state is
    // passed as a parameter, so the coroutine's frame holds its own copy of the pointer and needs
    // nothing from this controller.
    auto fetchAndApply = [](AppStateService* app) -> Task<ProductsFetchResult> {
        ProductsFetchResult result = co_await app->refreshService().getProductsWithSource();
        co_return result;
    };
    if (local) {
        // Set before the rebuild, so state() can leave Loading and the listeners start to follow
        // selection changes while the fetch is still running.
        _initialized = true;
        rebuild();
        co_await restoreConnectedNodeIfNeeded();
        if (!alive) co_return;
        try {
            const ProductsFetchResult result = co_await fetchAndApply(appState);
            if (!alive) co_return;
            const bool applied = result.outcome == ProductsFetchOutcome::fetched && !result.products.isEmpty() &&
                                 hydrate(result.products, selectedPackage());
            // The notice about using the cache is for real failures. A fetch replaced by a newer
            // one, or one refused for its credentials, ends without it; so does a fetch whose
            // packages were applied. A fetched but empty list is not applied and does show it.
            const bool quiet = applied || result.outcome == ProductsFetchOutcome::supersededBySuccessor ||
                               result.outcome == ProductsFetchOutcome::credentialsRejected;
            if (!quiet) SnackbarService::instance().showInfo(texts().serverListRefreshFailedUsingCache(), 3000);
        } catch (const std::exception& e) {
            if (!alive) co_return;
            log::warn(QString(kTag) + " Background fetch failed: " + QString::fromUtf8(e.what()));
            SnackbarService::instance().showInfo(texts().serverListRefreshFailedUsingCache(), 3000);
        }
    } else {
        try {
            const ProductsFetchResult result = co_await fetchAndApply(appState);
            if (!alive) co_return;
            if (result.outcome == ProductsFetchOutcome::fetched && !result.products.isEmpty() &&
                hydrate(result.products, selectedPackage())) {
                // _initialized is still false here, so selection changes made by the restore only
                // rebuild the rows in onInputsChanged() and start no search for the node's
                // package.
                co_await restoreConnectedNodeIfNeeded();
                if (!alive) co_return;
            }
        } catch (const std::exception& e) {
            if (!alive) co_return;
            log::warn(QString(kTag) + " Fetch failed: " + QString::fromUtf8(e.what()));
        }
        // Set after a failed fetch too, so later selection changes are followed from here on.
        _initialized = true;
    }
    rebuild();
}

// Publishes a product list and picks the package to show: the preferred one, then the selected
// one, then the first with nodes, then simply the first. For packages A without nodes and B with
// nodes, a preferred A is passed over and B is shown. An empty list returns false and leaves the
// published one untouched.
bool ServerListController::hydrate(const QList<UserProductsResponse>& products, const std::optional<UserProductsResponse>& preferred) {
    if (products.isEmpty() || !_appState) return false;
    QList<UserProductsResponse> copy = products;
    // The stored selection exists but couldn't be decrypted. The list is still published, but no
    // package is picked, because an automatic pick would replace the selection being preserved.
    if (_appState->preservingUndecryptableSelection) {
        _appState->productsNotifier().setValue(copy);
        rebuild();
        return true;
    }
    // Looks the uuid up in the new list instead of using the caller's object, so the package shown
    // has the nodes of this list and not those of an earlier one.
    auto withNodes = [&copy](const QString& uuid) -> std::optional<UserProductsResponse> {
        const auto p = findByUuid(copy, uuid);
        return p && ProductUtils::hasNodes(*p) ? p : std::nullopt;
    };
    std::optional<UserProductsResponse> pick = withNodes(uuidOf(preferred));
    if (!pick) pick = withNodes(uuidOf(selectedPackage()));
    if (!pick)
        for (const auto& p : copy)
            if (ProductUtils::hasNodes(p)) {
                pick = p;
                break;
            }
    if (!pick) pick = copy.first();
    // Published before _shown is assigned: publishing can notify rebuild(), which may settle on a
    // shown package of its own, and the pick made here has to have the last word.
    _appState->productsNotifier().setValue(copy);
    _shown = pick;
    if (uuidOf(selectedPackage()) != uuidOf(pick))
        spawn(QStringLiteral("ServerListController.setSelectedProduct"), _appState->updateSelectedProduct(pick, SelectionChangeReason::autoPick));
    rebuild();
    return true;
}

void ServerListController::onInputsChanged() {
    const std::optional<UserProductsResponse> product = selectedPackage();
    const std::optional<NodeService::SelectedNode> node = selectedNode();
    const QString productUuid = uuidOf(product);
    // Packages are compared by uuid only, so a refreshed copy of the same package is not a change
    // of package.
    const bool productChanged = productUuid != _seenProductUuid;
    _seenProductUuid = productUuid;
    // The start-up load aligns the selection itself.
    if (!_initialized || !_appState) {
        rebuild();
        return;
    }
    // A newly selected package without nodes doesn't replace the shown one, so the page keeps a
    // list that can be used.
    if (productChanged && product && ProductUtils::hasNodes(*product)) _shown = product;
    if (!node) {
        // A running connection with no selected node calls for the restore; while disconnected, an
        // empty selection is left as it is.
        if (_appState->vpnStateNotifier.value() == VpnConnectionState::connected)
            spawn(QStringLiteral("ServerListController.restoreConnectedNode"), restoreConnectedNodeIfNeeded());
    } else {
        spawn(QStringLiteral("ServerListController.showPackageOfNode"), showPackageOfNode(*node));
    }
    rebuild();
}

// The selected node belongs to another package than the shown one: that package is shown and selected.
Task<> ServerListController::showPackageOfNode(NodeService::SelectedNode node) {
    if (!_appState) co_return;
    const Liveness alive = _alive.watch();
    if (_shown) {
        // Copied because the search suspends, and _shown can be replaced while it does. The
        // package list below is copied for the same reason.
        const UserProductsResponse shown = *_shown;
        const bool inShown = co_await NodeSelectionService::hasMatchingNode(shown, node);
        if (!alive) co_return;
        if (inShown) co_return;
    }
    const QList<UserProductsResponse> products = published();
    const std::optional<UserProductsResponse> found = co_await NodeSelectionService::findProductForNode(node, products);
    if (!alive || !found || !_appState) co_return;
    const QString uuid = uuidOf(found);
    if (uuid.isEmpty() || uuid == uuidOf(_shown)) co_return;
    // A newer selection owns the page by now.
    if (!NodeSelectionService::doNodesMatch(selectedNode(), node)) co_return;
    // The page moves first and the selected package follows, so the rows don't wait for the
    // selection to be written.
    _shown = found;
    rebuild();
    if (uuidOf(selectedPackage()) != uuid)
        co_await _appState->updateSelectedProduct(found, SelectionChangeReason::autoPick);
}

// The shown package follows the valid list: kept when still offered, else the selected one, else
// the first; the selected package is aligned after the current frame, never during a build.
void ServerListController::recomputeValid() {
    // The offered list is filtered and sorted again only when needed. _validFrom shares the
    // published list's storage, so isSharedWith() is a cheap identity check, and holding it keeps
    // that storage from being reused for a different list. The uuid signature alone would miss a
    // refresh that brings new nodes for the same packages.
    const QString signature = ServerGrouping::productsSignature(published());
    // A refresh of the same packages brings new node lists: the shown package follows it too.
    if (signature != _validSignature || _valid.isEmpty() != published().isEmpty() || !published().isSharedWith(_validFrom)) {
        _valid = ServerGrouping::validProducts(published());
        _validSignature = signature;
        _validFrom = published();
    }
    if (_valid.isEmpty()) {
        _shown.reset();
        if (_appState && selectedPackage() && _loaded) {
            const Liveness alive = _alive.watch();
            // The clearing runs from the event loop, and by then packages may have arrived or the
            // selection may be gone, so every condition is tested again. Using this object as the
            // timer's context also drops the call if it is destroyed first.
            QTimer::singleShot(0, this, [this, alive] {
                if (!alive || !_appState || !_valid.isEmpty() || !selectedPackage()) return;
                spawn(QStringLiteral("ServerListController.clearSelectedProduct"),
                      _appState->updateSelectedProduct(std::nullopt, SelectionChangeReason::autoPick));
            });
        }
        return;
    }
    if (_appState && _appState->preservingUndecryptableSelection) return;
    // The package selector shows a package of the list: the shown one while it is offered, else
    // the selected one, else the first (a fallback is reported once until another one is taken).
    QString requested = uuidOf(_shown);
    if (!findByUuid(_valid, requested)) requested = uuidOf(selectedPackage());
    Telemetry* telemetry = _context && _context->services().root ? &_context->services().root->sentry() : nullptr;
    ProductDropdownValidationResult checked;
    if (!requested.isEmpty())  // nothing shown or selected yet is no mismatch
        checked = ProductDropdownUtils::validateUuid(_lastFallbackUuid, _valid, requested, telemetry);
    std::optional<UserProductsResponse> target;
    // The uuid of a reported fallback is remembered and handed to the next check, which is how it
    // can tell a repeated fallback from a new one. Any result without a fallback forgets it.
    if (checked.fallbackProduct) {
        target = checked.fallbackProduct;
        _lastFallbackUuid = checked.uuid;
    } else {
        // Read from the offered list again even when the package stays the same: this is the step
        // that brings refreshed nodes into _shown.
        target = checked.uuid ? findByUuid(_valid, *checked.uuid) : std::nullopt;
        _lastFallbackUuid.reset();
    }
    // Reached with no target when nothing was shown or selected yet.
    if (!target) target = _valid.first();
    _shown = target;
    // The selection is aligned only for a loaded page, when it names another package and the
    // target has nodes. A package without nodes can be shown but is not selected automatically.
    if (!_appState || !_loaded || uuidOf(selectedPackage()) == uuidOf(target) || !ProductUtils::hasNodes(*target)) return;
    const QString uuid = uuidOf(target);
    const Liveness alive = _alive.watch();
    // Carries the uuid instead of the package, so the callback selects the copy offered at that
    // moment, and does nothing if the package has left the list or is already selected.
    QTimer::singleShot(0, this, [this, alive, uuid] {
        if (!alive || !_appState || uuidOf(selectedPackage()) == uuid) return;
        const auto p = findByUuid(_valid, uuid);
        if (!p) return;
        spawn(QStringLiteral("ServerListController.autoSelectProduct"), _appState->updateSelectedProduct(*p, SelectionChangeReason::autoPick));
    });
}

// A toggle made on this page wins over the stored value, so it applies at once and also works
// without an application state. No answer, including for a stored value that isn't a boolean,
// leaves the default to buildGroups().
std::optional<bool> ServerListController::storedExpanded(ServerGroupType type) const {
    if (const auto it = _expandedOverride.constFind(int(type)); it != _expandedOverride.constEnd()) return *it;
    if (!_appState) return std::nullopt;
    const auto stored = SafeStorageService::instance().read(groupExpandedKey(type), QStringLiteral("GroupedServerList"));
    if (stored && stored->is_boolean()) return stored->get<bool>();
    return std::nullopt;
}

bool ServerListController::isNodeSelected(const NodeService::SelectedNode& node) const {
    const auto selected = selectedNode();
    if (!selected || !_shown) return false;
    const auto a = autoIdOf(node), b = autoIdOf(*selected);
    // Two automatic nodes match by id alone, and an automatic node never matches a concrete one:
    // with "auto_country_JP" selected, no single Japanese server is marked, even if it belongs to
    // that country.
    if (a && b) return *a == *b;
    if (a || b) return false;
    // The stored record's package is the selected package: it is written together with it.
    const std::optional<QString> shownUuid = _shown->tryGetUuid();
    // Both uuids are passed along so that the same node found in two packages can be told apart by
    // its package.
    const std::optional<QString> selectedUuid = selectedPackage() ? selectedPackage()->tryGetUuid() : std::nullopt;
    return NodeSelectionService::isNodeSelectedInProduct(node, selected, shownUuid, selectedUuid);
}

// The one place where rows are made. recomputeValid() has to come first, because the menu, the
// node positions and the selection marks all depend on the package it leaves in _shown.
void ServerListController::rebuild() {
    recomputeValid();
    if (_latencyRun != LatencyRun::none && _latencyPackage != uuidOf(_shown)) {  // the line told of another package
        // While a test is being waited for, its state is kept although its package is hidden:
        // going from package A to B and back to A brings the progress line back. Once the wait is
        // over, a rebuild for another package drops it.
        if (!_testingLatency) _latencyRun = LatencyRun::none;
        emit latencyChanged();
    }
    QList<ServerPackageModel::Row> menu;
    const QString current = uuidOf(_shown);
    for (const auto& p : _valid) {
        const QString uuid = p.tryGetUuid().value_or(QString());
        menu << ServerPackageModel::Row{shownPackageName(p.name, texts()), uuid, uuid == current};
    }
    _packageModel.setRows(menu);

    std::vector<ServerRowModel::Row> rows;
    if (_shown && ProductUtils::hasNodes(*_shown)) {
        const UserProductsResponse& product = *_shown;
        // Kept while the package still holds the same node lists, and replaced otherwise. Rows
        // refer to nodes by position, so rows and _nodes must come from the same lists; that is
        // why both are handed to the row model in one call.
        if (!_nodes || !_nodes->sameNodesAs(product)) _nodes = std::make_shared<const ServerGrouping::PackageNodes>(product);
        const ServerGrouping::PackageNodes& nodes = *_nodes;
        if (_grouped) {
            auto expanded = [this](ServerGroupType t) { return storedExpanded(t); };
            const auto groups = ServerGrouping::buildGroups(nodes, product, countryAutoNodes(), expanded);
            for (const auto& g : groups) {
                ServerRowModel::Row header;
                header.kind = ServerRowModel::Kind::GroupHeader;
                header.title = groupTitle(g);
                header.count = g.serverCount;
                header.expanded = g.expanded;
                header.groupType = int(g.type);
                header.card = _decorations.groupContainer(_darkTheme);
                header.plate = _decorations.groupIcon(groupPlateColors(g.type));
                header.icon = groupIconGlyph(g.type);
                rows.push_back(header);
                // A closed group contributes its header alone, with the count of its servers. Its
                // nodes have no rows until toggleGroup() opens it.
                if (!g.expanded) continue;
                for (const auto& e : g.entries) {
                    switch (e.kind) {
                    case ServerGrouping::GroupEntry::Kind::autoNode: rows.push_back(autoRow(*e.autoNode, isNodeSelected(*e.autoNode))); break;
                    case ServerGrouping::GroupEntry::Kind::countryHeader: {
                        ServerRowModel::Row h;
                        h.kind = ServerRowModel::Kind::CountryHeader;
                        h.countryCode = e.countryCode;
                        h.title = getLocalizedCountryName(e.countryCode, texts());
                        h.count = e.count;
                        h.groupType = int(g.type);
                        rows.push_back(h);
                        break;
                    }
                    case ServerGrouping::GroupEntry::Kind::server: rows.push_back(nodeRow(e.nodeIndex, e.countryCode)); break;
                    }
                }
            }
        } else {
            _decorations.clear();
            // The flat view lists the package's general automatic node, then the country ones,
            // then the nodes in package order. With one general and two country nodes, node 0 sits
            // in row 3, so a row's index must not be used as a node's position.
            if (const auto global = NodeService::buildDefaultAutoNode(product)) rows.push_back(autoRow(*global, isNodeSelected(*global)));
            for (const AutoNode& a : countryAutoNodes()) rows.push_back(autoRow(a, isNodeSelected(a)));
            rows.reserve(rows.size() + size_t(nodes.size()));
            for (qsizetype i = 0; i < nodes.size(); ++i) rows.push_back(nodeRow(i));
        }
    } else {
        _nodes.reset();
    }
    // Server rows were built without a selection mark, so the model receives the test to run on a
    // node. Automatic rows already carry theirs.
    _rows.setRows(std::move(rows), _nodes, [this](const ProductNode& n) { return isNodeSelected(NodeService::SelectedNode(n)); });
    emit changed();
}

void ServerListController::setDarkTheme(bool dark) {
    if (dark == _darkTheme) return;
    _darkTheme = dark;
    // The group card is chosen per theme and stored in each header row, so the rows have to be
    // made again.
    rebuild();
}

// ---------------------------------------------------------------------------------------------

void ServerListController::toggleView() {
    // One switch at a time: the page is told at once that a switch is under way, and the mode
    // itself flips when the timer fires. Taps in between are ignored, so quick double taps flip
    // the view once.
    if (_switchingView || !_clock) return;
    _switchingView = true;
    emit changed();
    if (_viewTimer) _clock->cancelTimer(*_viewTimer);
    const Liveness alive = _alive.watch();
    _viewTimer = _clock->startTimer(kViewSwitchMs, [this, alive] {
        if (!alive) return;
        _viewTimer.reset();
        _grouped = !_grouped;
        _switchingView = false;
        // Stored under the key load() reads, so the next opening starts in this view.
        SafeStorageService::instance().write(QString::fromLatin1(kGroupedViewKey), Json(_grouped), QString::fromLatin1(kCaller));
        rebuild();
    });
}

// A new scroll cancels the pending end of the last one. Several flicks in a row therefore count as
// one scroll, and scrollingChanged is emitted once at its start.
void ServerListController::scrollStarted() {
    if (_scrollIdleTimer && _clock) _clock->cancelTimer(*_scrollIdleTimer);
    _scrollIdleTimer.reset();
    if (_scrolling) return;
    _scrolling = true;
    emit scrollingChanged();
}

void ServerListController::scrollEnded() {
    if (!_clock || !_scrolling) return;
    if (_scrollIdleTimer) _clock->cancelTimer(*_scrollIdleTimer);
    const Liveness alive = _alive.watch();
    // Scrolling is reported as over only after a quiet spell of kScrollIdleMs.
    _scrollIdleTimer = _clock->startTimer(kScrollIdleMs, [this, alive] {
        if (!alive) return;
        _scrollIdleTimer.reset();
        _scrolling = false;
        emit scrollingChanged();
    });
}

void ServerListController::toggleGroup(int index) {
    const ServerRowModel::Row* r = _rows.row(index);
    if (!r || r->kind != ServerRowModel::Kind::GroupHeader) return;
    // The type and the new state are copied out of the row, because the rebuild below replaces the
    // rows that r points into. The state is the reverse of what the header shows, so it is right
    // for groups that were open or closed by default too.
    const auto type = ServerGroupType(r->groupType);
    const bool open = !r->expanded;
    _expandedOverride[int(type)] = open;
    if (_appState) SafeStorageService::instance().write(groupExpandedKey(type), Json(open), QStringLiteral("GroupedServerList"));
    rebuild();
}

void ServerListController::activate(int index) { spawn(QStringLiteral("ServerListController.activate"), activateTask(index)); }

Task<> ServerListController::activateTask(int index) {
    const ServerRowModel::Row* r = _rows.row(index);
    if (!r) co_return;
    if (r->kind == ServerRowModel::Kind::GroupHeader) {
        toggleGroup(index);
        co_return;
    }
    if (r->kind == ServerRowModel::Kind::AutoNode && r->autoNode) {
        // The node is copied into the selection before the task suspends, since a rebuild during
        // the commit can remove the row.
        co_await commitNode(NodeService::SelectedNode(*r->autoNode));
        co_return;
    }
    const std::optional<ProductNode> node = _rows.nodeAt(index);
    if (!node) co_return;
    // Nodes this app can't dial are listed but can't be chosen: the tap gives a notice and a
    // signal, and the selection stays as it was.
    if (!ServerGrouping::isDialable(*node)) {
        SnackbarService::instance().showInfo(texts().unsupportedProtocolNodeMessage());
        emit unsupportedNodeTapped();
        co_return;
    }
    co_await commitNode(NodeService::SelectedNode(*node));
}

// The choice goes through the application state's selection writer (package, then node, under
// the selection lock); the page then closes with it.
namespace {
// The page as the node tap sees it: closing it notes the choice and pops the page.
class ServerListTapView final : public NodeTapView {
public:
    explicit ServerListTapView(ServerListController* page, ViewContext* context, ServerListViews* views)
        : _page(page), _context(context), _views(views) {}
    const AppLocalizations* l10n() const override { return &texts(); }
    bool mounted() const override { return !_page.isNull(); }
    bool hasNavigator() const override { return !_context.isNull(); }
    // The choice is noted before the page is popped. Popping is limited to the case where the
    // server list is the current route, so a page opened over it meanwhile is not closed by
    // mistake. The popped value says whether a node was chosen.
    void close(std::optional<NodeService::SelectedNode> result) override {
        if (_page.isNull() || _context.isNull()) return;
        if (result && _views) _views->noteChosen(*result);
        if (_context->navigator()->current() == Navigator::Route::ServerList) _context->navigator()->pop(QVariant(result.has_value()));
    }

private:
    // The page and its context can go away while a tap is still being handled, so both are guarded
    // pointers. The plain _views pointer is used only after both were found alive.
    QPointer<ServerListController> _page;
    QPointer<ViewContext> _context;
    ServerListViews* _views;
};
} // namespace

// The controller owns the view and hands out weak references, so a tap that outlives the page
// finds nothing to close. One view is made on first use and shared by node taps and package
// switches.
std::weak_ptr<NodeTapView> ServerListController::tapView() {
    if (!_tapView) _tapView = std::make_shared<ServerListTapView>(this, _context.data(), _views);
    return _tapView;
}

Task<> ServerListController::commitNode(NodeService::SelectedNode node) {
    // A second tap is ignored until the first has finished, so two choices can't be written over
    // each other.
    if (_switchingNode || !_appState) co_return;
    // With the application's node taps: the choice reaches a running tunnel too (hot switch or a
    // guarded reconnect), and the tap closes the page itself.
    if (NodeTapService* taps = _context ? _context->services().nodeTaps : nullptr) {
        _switchingNode = true;
        const Liveness alive = _alive.watch();
        // A row is marked as switching only while connected, when the choice has a running tunnel
        // to move. The mark is cleared on both paths below once the commit is over.
        if (_appState->vpnStateNotifier.value() == VpnConnectionState::connected)
            _rows.setSwitchingKey(NodeSelectionService::nodeKeyFor(node).value_or(QString()));
        const std::weak_ptr<NodeTapView> view = tapView();
        // The home screen raises its connecting flag and restarts its member poll for the switch.
        const std::weak_ptr<NodeTapHome> home = _context->nodeTapHome();
        co_await taps->onNodeSelected(node, view, home, _shown);
        if (!alive) co_return;
        _switchingNode = false;
        _rows.setSwitchingKey({});
        co_return;
    }
    // Without the tap service the choice is only written to the selection, and this method closes
    // the page itself. A failed commit clears the marks and leaves the page open for another try.
    _switchingNode = true;
    const Liveness alive = _alive.watch();
    const bool connected = _appState->vpnStateNotifier.value() == VpnConnectionState::connected;
    if (connected) _rows.setSwitchingKey(NodeSelectionService::nodeKeyFor(node).value_or(QString()));
    try {
        const quint64 generation = co_await NodeSelectionService::commitProductThenNode(*_appState, node, _shown, QString::fromLatin1(kCaller));
        Q_UNUSED(generation);
    } catch (const std::exception& e) {
        log::warn(QString(kTag) + " Node selection failed: " + QString::fromUtf8(e.what()));
        if (alive) {
            _switchingNode = false;
            _rows.setSwitchingKey({});
        }
        co_return;
    }
    if (!alive) co_return;
    _switchingNode = false;
    _rows.setSwitchingKey({});
    if (_views) _views->noteChosen(node);
    if (_context && _context->navigator()->current() == Navigator::Route::ServerList) _context->navigator()->pop(QVariant(true));
}

void ServerListController::selectPackage(int index) {
    spawn(QStringLiteral("ServerListController.selectPackage"), selectPackageTask(index));
}

Task<> ServerListController::selectPackageTask(int index) {
    if (index < 0 || index >= _valid.size() || !_appState) co_return;
    // Copied, because a rebuild during the switch can replace _valid and make the index point to
    // another package.
    const UserProductsResponse package = _valid[index];
    if (!ProductUtils::hasNodes(package)) {
        log::info(QString(kTag) + " Package without nodes ignored");
        co_return;
    }
    NodeTapService* taps = _context ? _context->services().nodeTaps : nullptr;
    if (!taps) co_return;
    const Liveness alive = _alive.watch();
    const std::optional<UserProductsResponse> previous = _shown;
    std::optional<UserProductsResponse> current = selectedPackage();
    if (!current) current = _shown;
    // The selection service refuses a package change under a running tunnel (with its notice),
    // carries the node last used in the target package and persists the choice.
    try {
        co_await taps->switchToPackage(package, current, tapView(), SelectionChangeReason::userSwitch);
    } catch (const std::exception& e) {
        log::warn(QString(kTag) + " Package switch failed: " + QString::fromUtf8(e.what()));
    }
    if (!alive) co_return;
    // Acceptance is read from the selection itself after the call: if it now names this package
    // the switch took effect, otherwise it was refused or failed and the package shown before
    // comes back. The uuid must be readable, or two empty texts would count as a match.
    const bool accepted = package.tryGetUuid() && uuidOf(_appState->selectedProductNotifier.value()) == uuidOf(package);
    _shown = accepted ? std::optional<UserProductsResponse>(package) : previous;
    rebuild();
}

// Connected with nothing selected (a selection lost to a failed decrypt or a new install): the
// stored record names the node the tunnel runs on.
Task<> ServerListController::restoreConnectedNodeIfNeeded() {
    // Acts only when there is something to repair: a connection is up, no node is selected and no
    // other restore is running.
    if (!_appState || _restoring || selectedNode() || _appState->vpnStateNotifier.value() != VpnConnectionState::connected) co_return;
    NodeTapService* taps = _context ? _context->services().nodeTaps : nullptr;
    if (!taps) co_return;
    const Liveness alive = _alive.watch();
    // One restore at a time: its own commit changes the inputs it follows.
    _restoring = true;
    try {
        std::optional<NodeTapService::RestoredSelection> restored = co_await taps->restoreConnectedNode(published());
        if (!alive) co_return;
        if (restored) {
            const quint64 generation = co_await NodeSelectionService::commitProductThenNode(*_appState, restored->node, restored->product,
                                                                                           QStringLiteral("server_list_restore"));
            Q_UNUSED(generation);
            if (!alive) co_return;
            // Shown after the commit, so the page and the selection name the same package.
            _shown = restored->product;
            rebuild();
        }
    } catch (const std::exception& e) {
        if (!alive) co_return;
        log::warn(QString(kTag) + " Restoring the connected node failed: " + QString::fromUtf8(e.what()));
    }
    // Reached after a caught failure as well, so a later selection change can try again.
    _restoring = false;
}

// ---------------------------------------------------------------------------------------------

void ServerListController::refresh() { spawn(QStringLiteral("ServerListController.refresh"), refreshTask()); }

Task<> ServerListController::refreshTask() {
    // Further refreshes are ignored while one runs. The flag and the loading mark are cleared
    // after a failure too, so an error doesn't block the next refresh.
    if (_refreshing || !_appState || !_context) co_return;
    _refreshing = true;
    emit changed();
    if (_views) _views->entry().setLoadingServerList(true);
    const Liveness alive = _alive.watch();
    // The callback is handed to the application state, so it holds a guarded pointer and does
    // nothing once the controller is gone.
    const QPointer<ServerListController> self(this);
    AppStateService::ProductsCallback onProducts = [self](std::optional<UserProductsResponse> product,
                                                          std::optional<NodeService::SelectedNode> node,
                                                          QList<UserProductsResponse> list) {
        if (self) self->onProductsCallback(std::move(product), std::move(node), std::move(list));
    };
    AppStateService::UserStateCallback onUserState = [](UserState) {};
    try {
        AppStateService* appState = _appState;
        co_await appState->refreshFromServer(_context->rootView().homeView(), selectedPackage(), selectedNode(), onProducts,
                                             onUserState, true);
    } catch (const std::exception& e) {
        log::warn(QString(kTag) + " Refresh failed: " + QString::fromUtf8(e.what()));
    }
    if (!alive) co_return;
    if (_views) _views->entry().setLoadingServerList(false);
    _refreshing = false;
    rebuild();
}

// The refresh's result: the package to show and the node to keep, handed to the application
// state's writers (never written to the store from here).
void ServerListController::onProductsCallback(std::optional<UserProductsResponse> product,
                                              std::optional<NodeService::SelectedNode> node, QList<UserProductsResponse> list) {
    if (!_appState) return;
    // An empty list means there are no packages left: the published list, the selection and the
    // shown package are all cleared.
    if (list.isEmpty()) {
        _appState->productsNotifier().setValue({});
        spawn(QStringLiteral("ServerListController.clearProduct"), _appState->updateSelectedProduct(std::nullopt));
        _shown.reset();
        rebuild();
        return;
    }
    // With no package resolved and an undecryptable selection being preserved, only the list is
    // taken over. Choosing a package here would overwrite that selection.
    if (!product && _appState->preservingUndecryptableSelection) {
        _appState->productsNotifier().setValue(list);
        rebuild();
        return;
    }
    std::optional<UserProductsResponse> chosen = product;
    // The package the user is looking at counts before the selected one, so a refresh that
    // resolves no package tries to stay on the page's current package.
    const QString remembered = !uuidOf(_shown).isEmpty() ? uuidOf(_shown) : uuidOf(selectedPackage());
    auto firstWithNodes = [&list]() -> std::optional<UserProductsResponse> {
        for (const auto& p : list)
            if (ProductUtils::hasNodes(p)) return p;
        return std::nullopt;
    };
    if (!chosen) {
        const auto r = findByUuid(list, remembered);
        chosen = r && ProductUtils::hasNodes(*r) ? r : firstWithNodes();
    }
    if (!chosen) return;  // no package of the list has nodes: the selection stays as it was
    std::optional<NodeService::SelectedNode> keep = node;
    // With no node given, the selected one is looked up in the chosen package, so the selection
    // gets the refreshed record. Automatic nodes are left out: they are not entries of the
    // package's node lists.
    if (!keep)
        if (const auto current = selectedNode(); current && !autoIdOf(*current))
            if (const auto match = NodeSelectionService::findMatchingNodeInProduct(*current, *chosen)) keep = NodeService::SelectedNode(*match);
    // A package named by the refresh carries the reason of its resolution; one chosen here as a
    // substitute is marked as an automatic pick.
    const SelectionChangeReason reason =
        product ? AppStateService::selectionChangeReasonForResolution(_appState->lastSelectionResolution) : SelectionChangeReason::autoPick;
    // The package update is started before the node's, since the node belongs to that package.
    spawn(QStringLiteral("ServerListController.updateProduct"), _appState->updateSelectedProduct(chosen, reason));
    if (keep) spawn(QStringLiteral("ServerListController.updateNode"), _appState->updateSelectedNode(keep));
    _shown = chosen;
    rebuild();
}

// ---------------------------------------------------------------------------------------------

void ServerListController::testLatency() { spawn(QStringLiteral("ServerListController.testLatency"), testLatencyTask()); }

// Measures the nodes of the shown package, or while connected only says why it doesn't. The
// counters and the package are set before the first latencyChanged, so the line never shows
// figures of an earlier run under the new state.
Task<> ServerListController::testLatencyTask() {
    if (!_views || !_appState || _testingLatency) co_return;
    _testingLatency = true;
    emit changed();
    const Liveness alive = _alive.watch();
    QList<PingNodeInfo> nodes;
    if (_shown) {
        // Nodes with no address, or with "--" in its place, have nothing to measure and are left
        // out. The total counts only the rest: five nodes of which one has "--" give a test of
        // four.
        if (_shown->classic)
            for (const auto& c : *_shown->classic)
                if (!c.address.isEmpty() && c.address != QLatin1String("--")) nodes << PingNodeInfo{c.address, c.port, QStringLiteral("vmess")};
        if (_shown->newSystem)
            for (const auto& n : *_shown->newSystem)
                if (!n.address.isEmpty() && n.address != QLatin1String("--"))
                    nodes << PingNodeInfo{n.address, n.port, wireName(n.protocolType)};
    }
    PingManager& manager = _views->pingManager();
    const VpnConnectionState vpnState = _appState->vpnStateNotifier.value();
    _latencyPackage = uuidOf(_shown);
    // Gives each run its own number. If run 3 still reports after run 4 has begun, the number no
    // longer matches and the report is dropped.
    const quint64 run = ++_latencyRunSerial;
    _latencyMeasured = _latencyAnswered = 0;
    _latencyTotal = int(nodes.size());
    if (vpnState == VpnConnectionState::connected) {
        _latencyRun = LatencyRun::connected;
        emit latencyChanged();
        manager.debugPrintCache();
    } else if (!nodes.isEmpty()) {
        _latencyRun = LatencyRun::running;
        emit latencyChanged();
        // The batch's wait returns after at most 10 s while its measurements go on: the line
        // follows them to the last one (an older run's late reports are not this run's).
        auto onProgress = [this, alive, run](const PingManager::BatchProgress& p) {
            if (!alive || run != _latencyRunSerial || _latencyRun != LatencyRun::running) return;
            _latencyMeasured = p.measured;
            _latencyAnswered = p.answered;
            _latencyTotal = p.total;
            // The run is done when its last report arrives, not when the wait below returns.
            if (p.finished) _latencyRun = LatencyRun::done;
            emit latencyChanged();
        };
        co_await manager.batchTestNodes(nodes, vpnState, onProgress);
        if (!alive) co_return;
    } else {
        _latencyRun = LatencyRun::none;
        emit latencyChanged();
    }
    if (!alive) co_return;
    // Cleared when the wait ends, even if measurements go on, so a new test can be started; the
    // run number keeps the two apart.
    _testingLatency = false;
    emit changed();
    emit _views->entry().pingTilesRequested(false);
}

QString ServerListController::latencyStatus() const {
    // The figures belong to the package they were measured for, so nothing is shown under another
    // one.
    if (_latencyRun == LatencyRun::none || _latencyPackage != uuidOf(_shown)) return {};
    const AppLocalizations& l = appLocalizationsQml()->catalogue();
    switch (_latencyRun) {
    case LatencyRun::none: return {};
    case LatencyRun::running: return l.latencyTestProgress(_latencyMeasured, _latencyTotal);
    case LatencyRun::done: return l.latencyTestResult(_latencyAnswered, _latencyTotal);
    case LatencyRun::connected: return l.latencyTestWhileConnected();
    }
    return {};
}

double ServerListController::latencyProgress() const {
    // -1 means there is no progress to draw. A total of zero is caught here, before the division;
    // 3 measured of 12 gives 0.25.
    if (_latencyRun != LatencyRun::running || _latencyTotal <= 0 || _latencyPackage != uuidOf(_shown)) return -1;
    return double(_latencyMeasured) / double(_latencyTotal);
}

#ifdef QN_TEST_BUILD
// Fills the page with given data. The accessors use these values only while there is no
// application state, and without one the recomputation schedules no selection writes.
void ServerListController::showPreview(QList<UserProductsResponse> products, std::optional<UserProductsResponse> selected,
                                       std::optional<NodeService::SelectedNode> selectedNode, QString switchingKey, bool grouped) {
    _previewProducts = std::move(products);
    _previewSelected = std::move(selected);
    _previewNode = std::move(selectedNode);
    _grouped = grouped;
    _initialized = true;
    _openedEmpty = published().isEmpty();
    _shown = selectedPackage();
    _rows.setSwitchingKey(switchingKey);
    rebuild();
}

void ServerListController::showLatencyPreview(bool running, int measured, int answered, int total) {
    _latencyRun = running ? LatencyRun::running : LatencyRun::done;
    _latencyMeasured = measured;
    _latencyAnswered = answered;
    _latencyTotal = total;
    // Stamped with the shown package, so the preview must be set up first; otherwise the next
    // rebuild treats the figures as another package's and drops them.
    _latencyPackage = uuidOf(_shown);
    emit latencyChanged();
}
#endif

} // namespace qn
