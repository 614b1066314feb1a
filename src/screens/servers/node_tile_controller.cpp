/*
 * Turns the state of a server tile into one line of latency text and decides when a new
 * measurement is started. Property setters, connection changes and timers all end in the same two
 * steps: attach() makes the held ping service match the tile's address and mode, and updateText()
 * recomputes the line from that service and the selected node. Measurements run as coroutines
 * whose outcome is not read here; the service reports back through the shared callback, which
 * redraws the line. Setters only store their value until componentComplete() has run, because
 * attaching and pinging need the whole set of properties. Timers and coroutines can outlive the
 * tile, so they check a liveness token before touching it.
 */
#include "screens/servers/node_tile_controller.h"

#include "app/connection_model.h"
#include "app/l10n_qml.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "screens/servers/server_list_views.h"
#include "services/account/app_state_service.h"
#include "utils/server_html.h"

namespace qn {

namespace {
const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }

// The label names how the time was measured, in the user's language.
QString labelFor(const LatencyLineInput& in) {
    // Before anything has been measured there is no kind, and the plain ping label stands in.
    if (!in.kind) return in.pingText;
    switch (*in.kind) {
    case PingMeasurementKind::tcp: return in.tcpText;
    case PingMeasurementKind::icmp: return in.pingText;
    case PingMeasurementKind::urlTest: return in.urlTestText;
    }
    return in.pingText;
}

// The selected automatic node may be held as an AutoNode or as a JSON object, and both are reduced
// to one id for comparison. For JSON a non-empty "id" wins, then the country code, so "de" gives
// "auto_country_DE", and last the general selector id. Anything else, including a concrete server,
// yields no id.
std::optional<QString> selectedAutoId(const NodeService::SelectedNode& node) {
    if (const auto* a = std::get_if<AutoNode>(&node)) return a->id;
    const auto* map = std::get_if<Json>(&node);
    if (!map || !map->is_object() || !AutoNode::isAutoNode(*map)) return std::nullopt;
    if (const auto it = map->find("id"); it != map->end() && it->is_string() && !it->get<std::string>().empty())
        return QString::fromStdString(it->get<std::string>());
    if (const auto it = map->find("countryCode"); it != map->end() && it->is_string() && !it->get<std::string>().empty())
        return QStringLiteral("auto_country_") + QString::fromStdString(it->get<std::string>()).toUpper();
    return QStringLiteral("auto_selector_node");
}
} // namespace

// A successful measurement under a millisecond (loopback, LAN) reads as 1 ms, never as a time-out.
QString formatLatencyValue(double ms) {
    // The limit is exclusive: 10000 still prints as "10000 ms" and only a larger value becomes
    // ">10s". Zero falls under the next test and prints "1 ms"; 12.6 is rounded to "13 ms".
    if (ms > 10000) return QStringLiteral(">10s");
    if (ms < 1) return QStringLiteral("1 ms");
    return QString::asprintf("%.0f ms", ms);
}

QString latencyLineText(const LatencyLineInput& in) {
    // Automatic nodes are settled entirely in this branch, so the measured value and its kind
    // never reach their line. A URL-test figure of zero or less counts as none and leaves the
    // status text.
    if (in.isAutoNode) {
        if (!in.isCurrent) return in.autoSelectText;
        if (in.urlTestLatency && *in.urlTestLatency > 0)
            return in.urlTestText + QStringLiteral(": ") + formatLatencyValue(double(*in.urlTestLatency));
        return in.statusText;
    }
    if (!in.hasService) return in.pingText + QStringLiteral(": --");
    QString label = labelFor(in);
    const double v = in.value;
    // Values from zero up are times and negative ones are states. A cached 42.4 measured over TCP
    // reads as the TCP label, the cache mark and ": 42 ms".
    if (v >= 0) {
        if (in.fromCache) label += QStringLiteral("©");
        return label + QStringLiteral(": ") + formatLatencyValue(v);
    }
    // For the node in use, -2 and -3 give the connection status, since a missing figure says
    // little while the tunnel is up. Other tiles show "not available" for -2 and dashes for -3;
    // any other negative value gives dashes even on the current node.
    if (v == -2) return in.isCurrent ? in.statusText : label + QStringLiteral(": ") + in.notAvailableText;
    if (v == -3) return in.isCurrent ? in.statusText : label + QStringLiteral(": --");
    return label + QStringLiteral(": --");
}

NodeTileController::NodeTileController(QObject* parent) : QObject(parent) {
    _displayText = texts().latencyPing() + QStringLiteral(": --");
    connect(appLocalizationsQml(), &AppLocalizationsQml::languageChanged, this, [this] { updateText(false); });
    auto* self = this;
    // The same shared object is given to getPingService() and later to removeCallback(), so it is
    // created once and kept. It captures a plain pointer to the tile, which is why the destructor
    // has to detach.
    _callback = std::make_shared<std::function<void()>>([self] { self->updateText(); });
}

NodeTileController::~NodeTileController() {
    // Revoked first, so a timer callback or a suspended measurement that resumes later finds the
    // tile gone and leaves its members alone.
    _alive.revoke();
    for (auto* timer : {&_throttleTimer, &_firstPingTimer, &_selectedPingTimer})
        if (*timer && _clock) _clock->cancelTimer(**timer);
    detach();
}

void NodeTileController::setContext(ViewContext* context) {
    if (context == _context) return;
    // The old connection and ping service are released while _context and _manager still point to
    // them; after the assignments below, detach() would address the new manager.
    if (_context) disconnect(_context->connection(), nullptr, this, nullptr);
    detach();
    _context = context;
    // An empty set stands in for a null context, so the service pointers become null and the
    // checks elsewhere turn the work into no-ops.
    const ViewContext::Services none;
    const ViewContext::Services& services = context ? context->services() : none;
    _appState = services.appState;
    _clock = services.clock;
    _views = context ? context->serverList() : nullptr;
    _manager = _views ? &_views->pingManager() : nullptr;
    if (context) {
        connect(context->connection(), &ConnectionModel::changed, this, &NodeTileController::onVpnStateChanged);
        if (_views)
            connect(&_views->entry(), &ServerListEntry::pingTilesRequested, this, [this](bool selectedOnly) {
                if (!selectedOnly || _selected) startPing(false);
            });
    }
    emit contextChanged();
    if (_complete) attach();
    updateText(false);
}

VpnConnectionState NodeTileController::vpnState() const {
    return _context ? _context->connection()->vpnState() : VpnConnectionState::disconnected;
}

bool NodeTileController::homePageMode() const {
    if (!_selected || !_appState) return false;
    const auto& node = _appState->selectedNodeNotifier.value();
    if (!node) return false;
    // Only a selection held as an AutoNode counts here; one held as JSON does not, unlike in
    // isCurrentServer().
    if (_isAutoNode) return std::holds_alternative<AutoNode>(*node);
    const auto* concrete = std::get_if<ProductNode>(&*node);
    if (!concrete) return false;
    // The tile is given the name as the pages show it (cut to a line), so it is compared so.
    return std::visit([this](const auto& n) { return n.address == _address && boundedServerText(n.name) == _name; }, *concrete);
}

bool NodeTileController::isCurrentServer() const {
    // Being selected is not enough: the tunnel must be connected and a product chosen as well.
    if (vpnState() != VpnConnectionState::connected || !_appState) return false;
    const auto& node = _appState->selectedNodeNotifier.value();
    if (!node || !_appState->selectedProductNotifier.value()) return false;
    if (_isAutoNode) {
        const auto id = selectedAutoId(*node);
        return id && !_autoNodeId.isEmpty() && *id == _autoNodeId;
    }
    const auto* concrete = std::get_if<ProductNode>(&*node);
    if (!concrete) return false;
    // A port of zero or less means the tile has none and matches any node port. A tile with 8443
    // does not match a node on 443, even with equal address and name.
    return std::visit([this](const auto& n) { return n.address == _address && boundedServerText(n.name) == _name && (_port <= 0 || n.port == _port); },
                      *concrete);
}

void NodeTileController::componentComplete() {
    _complete = true;
    // Recorded now so that a later change signal that leaves the connection state as it is gets
    // ignored.
    _lastVpnState = vpnState();
    attach();
    if (_manager && !_address.isEmpty() && _manager->getCachedPing(_address)) updateText(false);
    if (_clock) {
        const Liveness alive = _alive.watch();
        _firstPingTimer = _clock->startTimer(kFirstPingMs, [this, alive] {
            if (!alive) return;
            // The id is dropped once the timer has fired, so the destructor does not try to cancel
            // it.
            _firstPingTimer.reset();
            startPing(false);
        });
    }
    updateText(false);
}

void NodeTileController::attach() {
    // Can be called after any change: it does nothing when the held service already fits the
    // address and mode. These early returns do not release a held service, so callers that switch
    // to an automatic node or another address detach first.
    if (!_manager || _isAutoNode || _address.isEmpty() || !_complete) return;
    const bool mode = homePageMode();
    if (_service && (_attachedAddress != _address || _attachedMode != mode)) detach();
    // The registry's limit dropped the service (and this tile's callback) while the tile is shown:
    // take the address's current one, or the row would never show a result again.
    const bool dropped = _service && _service->isDisposed();
    if (dropped) {
        _service.reset();
        _attachedAddress.clear();
    }
    if (_service) return;
    _service = _manager->getPingService(_address, mode, _callback, vpnState());
    _attachedAddress = _address;
    _attachedMode = mode;
    if (dropped) updateText();
}

void NodeTileController::detach() {
    // Removal uses the address and mode the callback was registered under, because the current
    // ones may already have changed.
    if (_service && _manager && !_attachedAddress.isEmpty()) _manager->removeCallback(_attachedAddress, _callback, _attachedMode);
    _service.reset();
    _attachedAddress.clear();
}

void NodeTileController::setName(const QString& name) {
    if (name == _name) return;
    _name = name;
    emit inputsChanged();
    if (_complete) attach();  // the home screen's mode follows whether this is the selected node
    updateText(false);
}

void NodeTileController::setAutoNode(bool autoNode) {
    if (autoNode == _isAutoNode) return;
    _isAutoNode = autoNode;
    emit inputsChanged();
    if (_complete) {
        if (autoNode) {
            detach();
        } else {
            attach();
            startPing(false);  // the first ping was skipped while this was an automatic node
        }
    }
    updateText(false);
}

void NodeTileController::setAutoNodeId(const QString& id) {
    if (id == _autoNodeId) return;
    _autoNodeId = id;
    emit inputsChanged();
    updateText(false);
}

void NodeTileController::setAddress(const QString& address) {
    if (address == _address) return;
    _address = address;
    if (_complete) {
        detach();
        attach();
        // A measurement still running for the old address would otherwise make the ping below
        // return at once.
        _isPinging = false;
    }
    emit inputsChanged();
    updateText(false);
    // A shown tile that now stands for another server (the home tile after a pick) measures it:
    // its first measurement went to the old address, or was skipped for an automatic node.
    if (_complete && !_isAutoNode && !_address.isEmpty()) startPing(false);
}

void NodeTileController::setPort(int port) {
    if (port == _port) return;
    _port = port;
    emit inputsChanged();
    if (_complete && _service) {
        // This resets the ping service itself, not the pointer to it; the tile stays attached. The
        // forced ping that follows also passes the deferral check.
        _service->reset();
        startPing(true);
    }
}

void NodeTileController::setProtocol(const QString& protocol) {
    if (protocol == _protocol) return;
    _protocol = protocol;
    emit inputsChanged();
    if (_complete && _service) {
        _service->reset();
        startPing(true);
    }
}

void NodeTileController::setSelected(bool selected) {
    if (selected == _selected) return;
    const bool became = selected && !_selected;
    _selected = selected;
    emit inputsChanged();
    if (!_complete) return;
    // The mode depends on the selection, so selecting or deselecting may swap the service for the
    // one of the other mode.
    attach();
    if (became && vpnState() == VpnConnectionState::connected && !_isAutoNode && _clock) {
        // Selecting again within the delay restarts it, so quick changes lead to one test instead
        // of several.
        if (_selectedPingTimer) _clock->cancelTimer(*_selectedPingTimer);
        const Liveness alive = _alive.watch();
        _selectedPingTimer = _clock->startTimer(kSelectedPingMs, [this, alive] {
            if (!alive) return;
            _selectedPingTimer.reset();
            log::info(QStringLiteral("ServerItemWidget: Triggering latency test for newly selected node"));
            startPing(true);
        });
    }
    updateText();
}

void NodeTileController::setDeferPing(bool defer) {
    if (defer == _deferPing) return;
    _deferPing = defer;
    emit inputsChanged();
    // However many pings were held back, they left a single flag and are made up for by one
    // measurement.
    if (!defer && _hasPendingPing) startPing(false);
}

void NodeTileController::setUrlTestLatency(int ms) {
    if (ms == _urlTestLatency) return;
    _urlTestLatency = ms;
    emit inputsChanged();
    if (_isAutoNode) updateText();
}

void NodeTileController::onVpnStateChanged() {
    const VpnConnectionState state = vpnState();
    if (_lastVpnState == state) return;
    _lastVpnState = state;
    // The held service is told of the new state directly; one obtained by attach() receives it as
    // an argument.
    if (_service) _service->updateVpnState(state);
    attach();
    updateText(false);
    // The home tile whose figure went with the tunnel measures its node straight again.
    if (state == VpnConnectionState::disconnected && _attachedMode && _service && _service->currentPing() < 0) startPing(false);
}

void NodeTileController::startPing(bool force) { spawn(QStringLiteral("NodeTile.manualPing"), manualPing(force)); }

Task<> NodeTileController::manualPing(bool forceUpdate) {
    if (!_complete || _address.isEmpty() || _address == QLatin1String("--") || _isAutoNode || _isPinging) co_return;
    // Deferral holds back only unforced pings of unselected tiles; the request is remembered for
    // setDeferPing().
    if (_deferPing && !forceUpdate && !_selected) {
        _hasPendingPing = true;
        co_return;
    }
    _hasPendingPing = false;
    _isPinging = true;
    attach();
    if (!_service) {
        _isPinging = false;
        co_return;
    }
    const Liveness alive = _alive.watch();
    try {
        // A local reference keeps the service alive across the wait, during which detach() may
        // clear _service.
        const std::shared_ptr<PingService> service = _service;
        co_await service->measurePing(_address, _port > 0 ? std::optional<qint64>(_port) : std::nullopt,
                                      _protocol.isEmpty() ? std::nullopt : std::optional<QString>(_protocol), forceUpdate);
    } catch (...) {
    }
    // The tile may have been destroyed during the wait, so its flag is touched only while it
    // lives.
    if (alive) _isPinging = false;
}

QString NodeTileController::computeText() const {
    LatencyLineInput in;
    in.isAutoNode = _isAutoNode;
    in.hasService = _service != nullptr;
    in.isCurrent = isCurrentServer();
    if (_urlTestLatency > 0) in.urlTestLatency = _urlTestLatency;
    in.statusText = texts().status() + QStringLiteral(": ") + texts().connected();
    in.autoSelectText = texts().autoSelectNode();
    in.pingText = texts().latencyPing();
    in.notAvailableText = texts().latencyNotAvailable();
    in.tcpText = texts().latencyTcp();
    in.urlTestText = texts().latencyUrlTest();
    if (_service) {
        in.value = _service->currentPing();
        in.kind = _service->lastMeasurementKind();
        in.fromCache = _service->isFromCache();
    }
    return latencyLineText(in);
}

void NodeTileController::updateText(bool throttle) {
    const QString text = computeText();
    if (text == _displayText) return;
    const qint64 now = _clock ? _clock->monotonicMs() : 0;
    // Drawn at once when the caller asks for no throttling, there is no clock, nothing was drawn
    // before, or the interval has passed. With a draw at 1000 ms, a throttled change at 1050
    // waits, while one at 1130 is shown directly and cancels the waiting timer.
    if (!throttle || !_clock || !_lastUpdateMs || now - *_lastUpdateMs >= kThrottleMs) {
        _displayText = text;
        _lastUpdateMs = now;
        _pendingText.reset();
        if (_throttleTimer && _clock) _clock->cancelTimer(*_throttleTimer);
        _throttleTimer.reset();
        emit latencyTextChanged();
        return;
    }
    _pendingText = text;
    // A running timer is not restarted, so a steady stream of changes cannot postpone the redraw;
    // a further differing text just replaces the pending one.
    if (_throttleTimer) return;
    const Liveness alive = _alive.watch();
    _throttleTimer = _clock->startTimer(kThrottleMs, [this, alive] {
        if (!alive) return;
        _throttleTimer.reset();
        if (!_pendingText) return;
        _lastUpdateMs = _clock->monotonicMs();
        _displayText = *_pendingText;
        _pendingText.reset();
        emit latencyTextChanged();
    });
}

} // namespace qn
