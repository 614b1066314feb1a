/*
 * Turns the current server selection into the fields of a single tile and keeps them up to date.
 * Changes in app state, the tunnel's connection or the language lead to refreshView, which picks
 * the node with shownTileNode, converts it with selectedTileView into _view and emits changed.
 * Loading, interactivity and the automatic node's member are not part of _view: their getters ask
 * the services on each read, so a bare changed signal is enough for them. Without an app state
 * from setContext, refreshView does nothing. tapTask reads the same _view to decide whether a node
 * must be selected before the server list is opened.
 */
#include "screens/servers/selected_server_tile_controller.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "models/products/country.h"
#include "screens/servers/server_list_views.h"
#include "app/auto_node_poll.h"
#include "services/account/app_state_service.h"
#include "services/vpn/current_connected_node.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
// Missing and null values both give an empty string, so callers need a single isEmpty test. A
// string is returned as it is, any other value as its JSON text: the number 7 becomes "7".
QString textOf(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

// Stands in when there is no node to describe. The constructor passes no catalogue and so gets the
// English text.
SelectedTileView placeholder(const AppLocalizations* l10n) {
    SelectedTileView v;
    v.name = l10n ? l10n->serverSelection() : QStringLiteral("Select node");
    v.countryCode = QStringLiteral("NONE");
    return v;
}
} // namespace

// The first key that is present and not null decides, even if its value is unusable. With a null
// "port" and a "clientPort" of " 443 " the result is 443; with a "port" of "abc" it is empty and
// "clientPort" is not tried.
std::optional<int> extractNodePort(const Json& map) {
    if (!map.is_object()) return std::nullopt;
    for (const char* key : {"port", "clientPort", "backendPort"}) {
        const auto it = map.find(key);
        if (it == map.end() || it->is_null()) continue;
        if (it->is_number_integer()) return int(it->get<qint64>());
        if (it->is_string()) {
            bool ok = false;
            const int port = QString::fromStdString(it->get<std::string>()).trimmed().toInt(&ok);
            return ok ? std::optional<int>(port) : std::nullopt;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// With nothing selected, a known running node is shown as well, because only an automatic
// selection holds it back once the tunnel is confirmed.
std::optional<NodeService::SelectedNode> shownTileNode(const std::optional<NodeService::SelectedNode>& selected, bool connected,
                                                       bool calibrationPending, const std::optional<ProductNode>& running) {
    if (!connected || calibrationPending || !running) return selected;
    if (selected) {
        // An automatic selection keeps its own tile while connected; the member it runs on is
        // reported separately by memberName. The next test does the same for an automatic node
        // held as a JSON map.
        if (std::holds_alternative<AutoNode>(*selected)) return selected;
        if (const auto* map = std::get_if<Json>(&*selected); map && AutoNode::isAutoNode(*map)) return selected;
    }
    return NodeService::SelectedNode(*running);
}

// The cases run from no selection through AutoNode and ProductNode to the JSON map, which is told
// apart further by AutoNode::isAutoNode. Fields a case does not set keep the defaults of
// SelectedTileView, such as port 0 for an automatic node.
SelectedTileView selectedTileView(const std::optional<NodeService::SelectedNode>& selected,
                                  const std::optional<UserProductsResponse>& selectedProduct,
                                  const QList<UserProductsResponse>& products, const AppLocalizations* l10n) {
    if (!selected) {
        if (products.isEmpty()) return placeholder(l10n);
        // A selected product wins over the first of the list, but only once the list is known to
        // have entries.
        const UserProductsResponse& product = selectedProduct ? *selectedProduct : products.first();
        // Shares the product's lists: a package of thousands of nodes is not copied for a label.
        const AutoNode autoNode = AutoNode::overAllOfProduct(product);
        if (autoNode.nodeCount() == 0) return placeholder(l10n);
        SelectedTileView v;
        v.name = l10n ? autoNode.getDisplayName(*l10n) : autoNode.displayName();
        v.countryCode = QStringLiteral("AUTO");
        v.isAutoNode = true;
        v.autoNodeId = autoNode.id;
        // Marks the tile as a suggestion rather than a real selection. tapTask selects this node,
        // and no other case fills the field.
        v.defaultAutoNode = autoNode;
        return v;
    }
    SelectedTileView v;
    if (const auto* a = std::get_if<AutoNode>(&*selected)) {
        v.name = l10n ? a->getDisplayName(*l10n) : a->displayName();
        v.countryCode = a->countryCode();
        v.isAutoNode = true;
        v.autoNodeId = a->id;
        return v;
    }
    if (const auto* node = std::get_if<ProductNode>(&*selected)) {
        v.countryCode = getCountryCodeFromNode(*node);
        std::visit(
            [&v](const auto& n) {
                v.name = n.name;
                v.address = n.address;
                v.port = int(n.port);
            },
            *node);
        // Only NewSystemProduct carries a protocol type; the other kind of node is labelled
        // "vmess" outright.
        v.protocol = std::holds_alternative<NewSystemProduct>(*node) ? wireName(std::get<NewSystemProduct>(*node).protocolType)
                                                                      : QStringLiteral("vmess");
        return v;
    }
    // std::get throws if the variant holds another alternative, and refreshView turns that
    // exception into the error tile.
    const Json& map = std::get<Json>(*selected);
    if (!map.is_object()) {
        log::warn(QStringLiteral("⚠️ Unknown selected node type, using placeholder tile"));
        return placeholder(l10n);
    }
    const QString autoSelect = l10n ? l10n->autoSelectNode() : QStringLiteral("Auto Select");
    if (AutoNode::isAutoNode(map)) {
        log::info(QStringLiteral("⚠️ Rendering auto node stored as map (%1)").arg(textOf(map, "id").isEmpty() ? "unknown" : textOf(map, "id")));
        const QString name = textOf(map, "name"), countryName = textOf(map, "countryName");
        // The stored default name is the English word: the tile says it in the user's language.
        const bool defaultName = name.isEmpty() || name == QLatin1String("Auto Select");
        // A custom name is kept untouched. A stored "Auto Select" with the country name "Japan"
        // becomes the translated phrase followed by " - Japan", and without a country name just
        // the phrase.
        v.name = !defaultName ? name : !countryName.isEmpty() ? autoSelect + QStringLiteral(" - ") + countryName : autoSelect;
        const QString code = textOf(map, "countryCode").toUpper();
        v.countryCode = code.isEmpty() ? QStringLiteral("AUTO") : code;
        v.isAutoNode = true;
        const QString id = textOf(map, "id");
        // A stored id wins. Otherwise it is rebuilt from the upper-cased country code: "jp" gives
        // "auto_country_JP", while an empty code or "AUTO" gives the id of the global automatic
        // node.
        v.autoNodeId = !id.isEmpty() ? id
                       : (code.isEmpty() || code == QLatin1String("AUTO")) ? QStringLiteral("auto_selector_node")
                                                                           : QStringLiteral("auto_country_") + code;
        return v;
    }
    log::info(QStringLiteral("⚠️ Rendering stored map node"));
    const QString display = textOf(map, "displayName"), name = textOf(map, "name");
    // The name is settled before the country code because the next step may have to read the code
    // out of it.
    v.name = !display.isEmpty() ? display : !name.isEmpty() ? name : (l10n ? l10n->serverSelection() : QStringLiteral("Selected Node"));
    QString code = textOf(map, "countryCode").toUpper();
    // The stored code comes first, then one derived from the name, and "UN" if both are empty.
    if (code.isEmpty()) code = getCountryCodeFromNodeName(v.name);
    v.countryCode = code.isEmpty() ? QStringLiteral("UN") : code;
    v.address = textOf(map, "address");
    v.port = extractNodePort(map).value_or(0);
    v.protocol = textOf(map, "protocol");
    return v;
}

SelectedServerTileController::SelectedServerTileController(QObject* parent) : QObject(parent) {
    _view = placeholder(nullptr);
}

// The listeners capture this, so they are removed before the members go. Their removal calls the
// app state and the VPN service, which therefore have to be alive here.
SelectedServerTileController::~SelectedServerTileController() { _subscriptions.reset(); }

void SelectedServerTileController::setContext(ViewContext* context) {
    // Setting the same context again leaves the listeners alone and emits nothing.
    if (context == _context) return;
    if (_context) disconnect(_context->connection(), nullptr, this, nullptr);
    // Removes the listeners from the previous services before new ones are added, so the old app
    // state no longer triggers refreshes.
    _subscriptions.reset();
    _context = context;
    _appState = context ? context->services().appState : nullptr;
    _views = context ? context->serverList() : nullptr;
    if (_appState) {
        // Ties the listener ids to one object's lifetime. It holds its own service pointers, so
        // removal goes to the services the listeners were added to, whatever _appState points to
        // by then.
        struct Subscriptions {
            AppStateService* appState;
            VPNService* vpn = nullptr;
            int node = 0, product = 0, products = 0, calibration = 0, state = 0;
            ~Subscriptions() {
                appState->vpnStateNotifier.removeListener(state);
                if (vpn) vpn->removeCalibrationPendingListener(calibration);
                appState->selectedNodeNotifier.removeListener(node);
                appState->selectedProductNotifier.removeListener(product);
                appState->productsNotifier().removeListener(products);
            }
        };
        auto subs = std::make_shared<Subscriptions>();
        subs->appState = _appState;
        auto again = [this] { refreshView(); };
        subs->node = _appState->selectedNodeNotifier.addListener(again);
        subs->product = _appState->selectedProductNotifier.addListener(again);
        subs->products = _appState->productsNotifier().addListener(again);
        subs->state = _appState->vpnStateNotifier.addListener(again);
        // Calibrated, the tile shows the node the tunnel really runs on.
        if ((subs->vpn = context->services().vpn)) subs->calibration = subs->vpn->addCalibrationPendingListener(again);
        // A shared_ptr<void> made from a typed one still runs the typed destructor, so resetting
        // it removes the listeners although the header knows nothing of this struct.
        _subscriptions = subs;
    }
    // Joined signal to signal: a change of the entry affects loading and interactive, which are
    // read live, so _view need not be rebuilt.
    if (_views) connect(&_views->entry(), &ServerListEntry::changed, this, &SelectedServerTileController::changed);
    // The tunnel's state and its selector decide which node shows (the live one once confirmed).
    if (context) connect(context->connection(), &ConnectionModel::changed, this, &SelectedServerTileController::refreshView);
    // The stored handle drops just the link to the previous poll. On the first call it is empty
    // and disconnecting does nothing.
    QObject::disconnect(_pollConnection);
    if (AutoNodePoll* poll = context ? context->services().autoNodePoll : nullptr)
        _pollConnection = connect(poll, &AutoNodePoll::changed, this, &SelectedServerTileController::changed);
    // This line runs for each new context while the link may already exist; Qt::UniqueConnection
    // stops a second one, which would refresh the tile twice per language change.
    connect(appLocalizationsQml(), &AppLocalizationsQml::languageChanged, this, &SelectedServerTileController::refreshView,
            Qt::UniqueConnection);
    emit contextChanged();
    refreshView();
}

// Any selection, however odd, shows a tile; an error while building it shows the error tile.
void SelectedServerTileController::refreshView() {
    if (!_appState) return;
    try {
        VPNService* vpn = _context ? _context->services().vpn : nullptr;
        const bool connected = _appState->vpnStateNotifier.value() == VpnConnectionState::connected;
        // Stays empty unless connected and the VPN service can name its node, in which case
        // shownTileNode falls back to the selection.
        std::optional<ProductNode> running;
        if (vpn && connected)
            if (const auto current = currentConnectedNode(*vpn)) running = current->node;
        const auto shown = shownTileNode(_appState->selectedNodeNotifier.value(), connected, calibrationPending(), running);
        _view = selectedTileView(shown, _appState->selectedProductNotifier.value(), _appState->productsNotifier().value(),
                                 &appLocalizationsQml()->catalogue());
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("❌ Error rendering selected server: ") + QString::fromUtf8(e.what()));
        // Starts from an empty view so that no name or address of the previous tile remains beside
        // the error flag.
        _view = SelectedTileView{};
        _view.error = true;
    }
    emit changed();
}

// The flag counts only while connected. refreshView uses it to hold on to the selection, and
// loading to report the tile as busy.
bool SelectedServerTileController::calibrationPending() const {
    VPNService* vpn = _context ? _context->services().vpn : nullptr;
    if (!vpn || !_appState || _appState->vpnStateNotifier.value() != VpnConnectionState::connected) return false;
    // The VPN service's own flag: a calibration that gave up releases it without confirming.
    return vpn->unifiedCalibrationPending();
}

bool SelectedServerTileController::loading() const {
    if (calibrationPending()) return true;
    if (!_views) return false;
    return _views->entry().isBusy();
}

// Empty unless the tile shows an automatic node and the tunnel is connected, so a name left in the
// poll does not appear after a disconnect.
QString SelectedServerTileController::memberName() const {
    AutoNodePoll* poll = _context ? _context->services().autoNodePoll : nullptr;
    if (!_view.isAutoNode || !poll || !_appState || _appState->vpnStateNotifier.value() != VpnConnectionState::connected) return {};
    return poll->memberName().value_or(QString());
}

// Unlike memberName, this does not ask for a connection; -1 stands for no value, no poll or a tile
// that is not automatic.
int SelectedServerTileController::memberLatency() const {
    AutoNodePoll* poll = _context ? _context->services().autoNodePoll : nullptr;
    if (!_view.isAutoNode || !poll) return -1;
    return poll->memberLatency().value_or(-1);
}

bool SelectedServerTileController::interactive() const { return _views && _views->entry().isInteractive(); }

// QML cannot await a Task, so the coroutine is handed to spawn under a name.
void SelectedServerTileController::tap() { spawn(QStringLiteral("SelectedServerTile.tap"), tapTask()); }

Task<> SelectedServerTileController::tapTask() {
    if (!_views || !_appState) co_return;
    // The error tile always leads on; others only while the tile accepts taps.
    if (!_view.error && !interactive()) co_return;
    // The selection is checked again because _view is only a snapshot. The update is awaited
    // first, so the server list opens after the node has been selected.
    if (_view.defaultAutoNode && !_appState->selectedNodeNotifier.value())
        co_await _appState->updateSelectedNode(NodeService::SelectedNode(*_view.defaultAutoNode));
    ServerListEntry& entry = _views->entry();
    co_await entry.onServerListButtonTap();
}

#ifdef QN_TEST_BUILD
void SelectedServerTileController::showPreview(std::optional<NodeService::SelectedNode> selected,
                                               QList<UserProductsResponse> products, bool error) {
    if (error) {
        _view = SelectedTileView{};
        _view.error = true;
    } else {
        // No selected product is passed, so an empty selection previews the automatic node of the
        // first product in the list.
        _view = selectedTileView(selected, std::nullopt, products, &appLocalizationsQml()->catalogue());
    }
    emit changed();
}
#endif

} // namespace qn
