/*
 * Routes a clicked tray menu key to the handler that carries it out, through the callbacks in
 * _deps and the click's own context. Connects, disconnects and tunnel restarts draw numbers from
 * one counter, so a connect still under way can tell that a later disconnect has overtaken it.
 * Settings changes are saved first, then cached, and only then applied to the tunnel or shown in
 * the menu. The handlers are coroutines and the tunnel's state can change while they wait, which
 * is why the connect path checks it again after its cooldown.
 */
#include "services/desktop/tray_action_dispatcher.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/desktop/tray_state_controller.h"
#include "services/update/update_service.h"
#include "services/vpn/vpn_debounce_config.h"

namespace qn {

namespace {

// A tunnel still connecting counts as up: a disconnect may stop it halfway, and a second connect
// is not started on top of it.
bool isUp(VpnConnectionState s) { return s == VpnConnectionState::connected || s == VpnConnectionState::connecting; }

// Each quit step gets its own bound, so a hanging step cannot keep the process alive.
Task<bool> bounded(std::function<Task<>()> step, qint64 ms, Clock& clock, QString label) {
    // A step that was not set counts as done, so the caller does not log it as timed out.
    if (!step) co_return true;
    Task<> work = step();
    const bool done = co_await withTimeout<void>(std::move(work), ms, clock, label);
    co_return done;
}
} // namespace

TrayActionDispatcher::TrayActionDispatcher(TrayActionDeps deps) : _deps(std::move(deps)) {}

// Key and context are taken by value because they must live in the coroutine's frame across the
// awaits, after the caller's own copies may be gone.
Task<> TrayActionDispatcher::dispatch(QString key, TrayActionContext c) {
    if (key == "show_window") {
        if (c.showWindow) c.showWindow();
    } else if (key == "more_nodes") {
        handleMoreNodes(c);
    } else if (key == "launch_at_login") {
        log::info("TrayService: Launch at login not available");
    } else if (key == "launch_at_login_admin") {
    } else if (key == "purchase") {
        // With no address provider set, an address without a scheme goes on, and
        // handleExternalLink() logs and refuses it.
        handleExternalLink(_deps.purchaseUrl ? _deps.purchaseUrl() : QString());
    } else if (key == "faq") {
        handleExternalLink(_deps.faqUrl ? _deps.faqUrl() : QString());
    } else if (key == "feedback") {
        handleExternalLink(_deps.feedbackUrl ? _deps.feedbackUrl() : QString());
    } else if (key == "check_updates") {
        co_await handleCheckForUpdates();
    } else if (key == "auto_update") {
        co_await handleAutoUpdateToggle(c);
    } else if (key.startsWith(QLatin1String("node_"))) {
        // Cuts off the five characters of the prefix: "node_42" selects the node with id "42".
        co_await handleNodeSelection(key.mid(5), c);
    } else if (key == "pac_mode") {
        co_await handleProxyModeChange(RoutingMode::rule, c);
    } else if (key == "global_mode") {
        co_await handleProxyModeChange(RoutingMode::global, c);
    } else if (key == "connection_action") {
        co_await handleConnectionAction(c);
    } else if (key == "force_exit") {
        co_await forceExit(c);
    } else {
        log::info("TrayService: Unknown menu item: " + trayKeyForLog(key));
    }
}

// The callable holds this dispatcher by pointer, so it must not be called after the dispatcher is
// gone. The answer is worked out anew on each call: for request 4 it is true once a disconnect has
// taken number 5, and false again when a connect takes number 6.
std::function<bool()> TrayActionDispatcher::supersededCheck(quint64 request) const {
    return [this, request] { return superseded(request); };
}

// The item does what it offered when the menu was built: a click on "Connect" that lands after
// another control started a connect must not turn into a disconnect.
Task<> TrayActionDispatcher::handleConnectionAction(TrayActionContext c) {
    TrayStateController* state = c.stateController;
    const VpnConnectionState vpn = state ? state->vpnState() : VpnConnectionState::disconnected;
    const TrayConnectionRequest request = c.shownConnection.value_or(trayConnectionRequestFor(vpn));
    // The number is taken before the first await and even when the click then starts nothing. That
    // is how a connect already running learns of a newer wish, be it a disconnect or another
    // connect.
    const quint64 number = noteRequest(request);
    if (request == TrayConnectionRequest::disconnect) {
        co_await handleDisconnectRequest(c);
    } else if (isUp(vpn)) {
        log::info(QStringLiteral("TrayService: connect requested while the tunnel is already up or coming up"));
    } else if (state && state->canInitiateConnection()) {
        co_await handleConnectRequest(c, number);
    } else if (c.showWindow) {
        // No connect can be started from the tray in this state, so the user gets the window
        // instead.
        c.showWindow();
    }
}

Task<> TrayActionDispatcher::handleConnectRequest(TrayActionContext c, quint64 request) {
    TrayStateController* state = c.stateController;
    if (!state || !state->appState()) {
        if (c.showWindow) c.showWindow();
        co_return;
    }
    // A click during a running connect ends here but is not lost: its number is already in
    // _lastRequest, and the running loop below picks it up.
    if (_connecting || !state->canInitiateConnection()) co_return;
    if (isUp(state->vpnState())) co_return;
    // Fetched before _connecting is set, so an exception here would not leave the flag on and
    // block later connects.
    Clock& clock = requiredClock(_deps.clock, "TrayActionDispatcher");
    _connecting = true;
    quint64 serving = request;
    for (int round = 0; round < kConnectRounds; ++round) {
        try {
            // A connect asked for right after a disconnect waits out the cooldown instead of being
            // dropped, unless a disconnect overtakes it meanwhile.
            if (VPNDebounceConfig::isInConnectionCooldown(clock)) {
                // Seconds become whole milliseconds, plus one so that the cut-off fraction cannot
                // end the wait inside the cooldown: 1.25 s left gives 1251 ms. The cap keeps the
                // wait to one full cooldown at most, whatever the remaining time is reported as.
                const qint64 rest = qint64(VPNDebounceConfig::getRemainingCooldownSeconds(clock) * 1000.0) + 1;
                co_await clock.delay(std::min(rest, VPNDebounceConfig::kConnectCooldownMs + 1));
            }
            // The delay may have let in a disconnect, or a connect from another control, so
            // everything checked on entry is checked again.
            if (superseded(serving) || isUp(state->vpnState()) || !state->canInitiateConnection()) {
                log::info(QStringLiteral("TrayService: tray connect overtaken before it started"));
                break;
            }
            // The check is made for the request served in this round, not for the one that began
            // the loop.
            if (_deps.connect) co_await _deps.connect(supersededCheck(serving));
        } catch (...) {
            log::info("TrayService: Failed to connect from tray: " + describeException(std::current_exception()));
        }
        // Asked again while this one ran (after a disconnect that stopped it, say) and the tunnel is
        // down: the latest request is carried out too.
        if (serving == _lastRequest || _lastKind != TrayConnectionRequest::connect || isUp(state->vpnState())) break;
        // For example, connect 1 is running, disconnect 2 stops it and connect 3 is clicked. Round
        // one ends with 1 behind 3, the last kind a connect and the tunnel down, so the next round
        // serves 3. Had the disconnect been the last click, the loop would have ended.
        serving = _lastRequest;
    }
    // Failures are caught inside the round, so a failed connect still gets here and the next click
    // is accepted.
    _connecting = false;
}

// A disconnect is never held back by a tray connect under way: the connect is told it has been
// overtaken and the tunnel is stopped, whatever state the start has reached.
Task<> TrayActionDispatcher::handleDisconnectRequest(TrayActionContext c) {
    // A disconnect already under way serves this click too.
    if (_disconnecting) co_return;
    const VpnConnectionState vpn = c.stateController ? c.stateController->vpnState() : VpnConnectionState::disconnected;
    // A tunnel in genericError can be stopped as well, though isUp() is false for it. In the
    // remaining states there is nothing to stop.
    if (!isUp(vpn) && vpn != VpnConnectionState::genericError) co_return;
    _disconnecting = true;
    // Stamped before the stop begins, so the cooldown that handleConnectRequest() waits out is
    // counted from this click and not from the end of the stop.
    VPNDebounceConfig::updateConnectionAttemptTime(requiredClock(_deps.clock, "TrayActionDispatcher"));
    try {
        if (_deps.disconnect) co_await _deps.disconnect();
    } catch (...) {
        log::info("TrayService: Failed to disconnect: " + describeException(std::current_exception()));
    }
    _disconnecting = false;
}

Task<> TrayActionDispatcher::handleProxyModeChange(RoutingMode mode, TrayActionContext c) {
    TrayStateController* state = c.stateController;
    if (!state) co_return;
    const RemoteConfigLookup* remote = state->remoteConfig();
    const QString modeName = mode == RoutingMode::global ? QStringLiteral("global") : QStringLiteral("rule");
    // Tested before the settings are read, so a locked mode leaves no trace. Without a remote
    // config neither this test nor the one for an unchanged mode applies.
    if (remote && RoutingModeResolver::baseModeLockedByRemoteConfig(*remote)) {
        log::info("TrayActionDispatcher: tray mode row \"" + modeName +
                  "\" IGNORED — the base mode is force-locked by Remote Config. Nothing is persisted and the tunnel is not "
                  "restarted; the stored pair stands untouched");
        co_return;
    }
    SavedSettings settings = co_await state->getSettings();
    if (remote) {
        // Direct Priority is ticked as rule mode in the menu, but choosing rule mode leaves it.
        const RoutingModeResolution resolution = RoutingModeResolver::resolve(settings, *remote);
        // Both conditions are needed: when no mode was requested yet, the choice is saved even if
        // the effective mode already matches it.
        if (resolution.requestedMode() && resolution.effectiveMode() == mode) co_return;
    }
    // Changes only the local copy; nothing is stored or cached until the save below has gone
    // through.
    RoutingModeResolver::selectMode(settings, mode);
    if (_deps.saveSettings) {
        const SettingsWriteResult result = co_await _deps.saveSettings(settings);
        if (SettingsWriteResultX::abortsSideEffects(result)) co_return;
    } else {
        const bool saved = co_await state->saveSettings(settings);
        if (!saved) co_return;
    }
    // Reached only after a save that was not refused, so a failed one leaves the cached settings
    // as they were and the tunnel untouched.
    state->setCachedSettings(settings);
    if (state->vpnState() == VpnConnectionState::connected && _deps.restartConnection) {
        // A restart counts as a connect request, so a disconnect clicked while it runs takes a
        // higher number and makes its check answer true.
        const quint64 request = noteRequest(TrayConnectionRequest::connect);
        co_await _deps.restartConnection(supersededCheck(request));
    } else if (c.scheduleRebuild) {
        c.scheduleRebuild(true);
    }
}

// Finds the package a node belongs to, from the surest clue to the weakest: the package id an auto
// node carries, then a node with the same id in some package, then the selected package, then the
// first one. The result is empty without an app state, or when there are neither packages nor a
// selection.
std::optional<UserProductsResponse> TrayActionDispatcher::resolveProductForNode(const TrayNodePayload& node, const TrayActionContext& c) {
    AppStateService* app = c.stateController ? c.stateController->appState() : nullptr;
    if (!app) return std::nullopt;
    const QList<UserProductsResponse>& products = app->productsNotifier().value();
    const auto selected = app->selectedProductNotifier.value();
    if (products.isEmpty()) return selected;
    std::optional<QString> productUuid;
    // An auto node comes either typed or as a raw JSON map; in the map productUuid is preferred
    // and packageUuid is the fallback.
    if (const auto* a = std::get_if<AutoNode>(&node)) productUuid = a->productUuid;
    else if (const auto* map = std::get_if<Json>(&node); map && AutoNode::isAutoNode(*map))
        productUuid = memberText(*map, "productUuid") ? memberText(*map, "productUuid") : memberText(*map, "packageUuid");
    // An id that matches no package is not an error; the search goes on by node id.
    if (productUuid && !productUuid->isEmpty()) {
        for (const auto& p : products)
            if (p.tryGetUuid() == productUuid) return p;
    }
    const auto id = trayNodeIdFor(node);
    // The first package holding the node wins, so list order decides when two packages share it.
    for (const auto& p : products) {
        for (const auto& n : p.classic.value_or(QList<UserClassicVmessProduct>()))
            if (trayNodeIdFor(TrayNodePayload(ProductNode(n))) == id) return p;
        for (const auto& n : p.newSystem.value_or(QList<NewSystemProduct>()))
            if (trayNodeIdFor(TrayNodePayload(ProductNode(n))) == id) return p;
    }
    // first() needs a non-empty list, which the early return for empty products guarantees.
    return selected ? selected : std::optional<UserProductsResponse>(products.first());
}

Task<> TrayActionDispatcher::handleNodeSelection(QString nodeId, TrayActionContext c) {
    TrayStateController* state = c.stateController;
    if (!state || !state->appState()) {
        if (c.showWindow) c.showWindow();
        co_return;
    }
    // Asks the menu's own nodes, so an id the menu does not hold gives nothing, and the user is
    // taken to the server list to choose there.
    const std::optional<TrayNodePayload> found = c.nodePayload ? c.nodePayload(nodeId) : std::nullopt;
    if (!found) {
        log::info("TrayService: Node payload for " + trayKeyForLog(QStringLiteral("node_") + nodeId).mid(5) + " not found");
        handleMoreNodes(c);
        co_return;
    }
    const TrayNodePayload node = *found;
    try {
        const std::optional<UserProductsResponse> product = resolveProductForNode(node, c);
        // The node tap moves a running tunnel itself (hot switch, else a guarded reconnect); a
        // restart here would tear the new node down again.
        if (_deps.selectNode) co_await _deps.selectNode(node, product);
        // Skipped when selectNode throws; the failure is then only logged.
        if (c.scheduleRebuild) c.scheduleRebuild(true);
    } catch (...) {
        log::info("TrayService: Failed to update node selection: " + describeException(std::current_exception()));
    }
}

void TrayActionDispatcher::handleMoreNodes(const TrayActionContext& c) {
    if (_deps.showServers) _deps.showServers();
    if (c.showWindow) c.showWindow();
}

Task<> TrayActionDispatcher::handleCheckForUpdates() {
    if (!_deps.updates) {
        log::info("TrayService: UpdateService not available");
        co_return;
    }
    try {
        co_await _deps.updates->checkForUpdates(false);
    } catch (...) {
        log::info("TrayService: Failed to check updates: " + describeException(std::current_exception()));
    }
}

Task<> TrayActionDispatcher::handleAutoUpdateToggle(TrayActionContext c) {
    TrayStateController* state = c.stateController;
    if (!state) co_return;
    SavedSettings settings = co_await state->getSettings();
    // Flips the value just read from the settings, not the tick the menu was showing when it was
    // clicked.
    settings.enablePeriodicRefresh = !settings.enablePeriodicRefresh;
    if (_deps.saveSettings) {
        const SettingsWriteResult result = co_await _deps.saveSettings(settings);
        if (SettingsWriteResultX::abortsSideEffects(result)) co_return;
    } else {
        const bool saved = co_await state->saveSettings(settings);
        if (!saved) co_return;
    }
    state->setCachedSettings(settings);
    // Only switching on starts anything here. If the start throws, the setting stays saved and the
    // menu is still rebuilt.
    if (settings.enablePeriodicRefresh && _deps.updates) {
        try {
            _deps.updates->startAutomaticChecks();
        } catch (...) {
            log::info("TrayService: Failed to restart auto updates: " + describeException(std::current_exception()));
        }
    }
    if (c.scheduleRebuild) c.scheduleRebuild(true);
}

void TrayActionDispatcher::handleExternalLink(const QString& address) {
    // Strict parsing makes a malformed address invalid instead of quietly repairing it.
    const QUrl url(address, QUrl::StrictMode);
    // Only the service's own web pages: https with a host.
    if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty()) {
        log::info("TrayService: Cannot launch " + address + " - browser not available");
        return;
    }
    // A missing opener and one that reports failure end in the same log line.
    if (!_deps.openUrl || !_deps.openUrl(url)) log::info("TrayService: Unable to launch " + address);
}

// Quits in a fixed order: tunnel, system proxy, tray, clean-exit marker, exit. Each step has its
// own try block and time limit, so one that fails or hangs does not keep the later ones from
// running.
Task<> TrayActionDispatcher::forceExit(TrayActionContext c) {
    log::info("TrayService: quitting from the tray");
    // Every step is bounded on the clock: without one the quit is a wiring fault, not an unbounded wait.
    Clock& clock = requiredClock(_deps.clock, "TrayActionDispatcher");
    const VpnConnectionState vpn = c.stateController ? c.stateController->vpnState() : VpnConnectionState::disconnected;
    if (isUp(vpn)) {
        log::info("TrayService: Disconnecting VPN before exit (Windows/Linux)...");
        try {
            // False means the time ran out, while a stop that fails with an exception goes to the
            // catch below.
            const bool done = co_await bounded(_deps.disconnect, _deps.stopBudgetMs, clock, QStringLiteral("tray.quit.disconnect"));
            log::info(done ? QStringLiteral("TrayService: VPN disconnected successfully")
                           : QStringLiteral("TrayService: Failed to disconnect VPN: the stop took longer than its budget"));
        } catch (...) {
            log::info("TrayService: Failed to disconnect VPN: " + describeException(std::current_exception()));
        }
    }
    log::info("TrayService: Clearing system proxy before exit...");
    try {
        // Runs whether or not the tunnel was up, and also after a stop that failed.
        const bool cleared = co_await bounded(_deps.clearSystemProxy, 5000, clock, QStringLiteral("tray.quit.clearProxy"));
        if (!cleared) log::info("TrayService: Failed to run exit cleanup: clearing the system proxy timed out");
    } catch (...) {
        log::info("TrayService: Failed to run exit cleanup: " + describeException(std::current_exception()));
    }
    try {
        const bool destroyed = co_await bounded(c.destroyTray, 2000, clock, QStringLiteral("tray.quit.destroy"));
        Q_UNUSED(destroyed);
    } catch (...) {
        log::info("TrayService: Failed to destroy tray before exit: " + describeException(std::current_exception()));
    }
    try {
        std::function<Task<>()> mark;
        // Binds the reason so the callback fits bounded(), which takes steps without arguments.
        // Left empty when no marker is set, it is passed over as done.
        if (_deps.markCleanExit) mark = [this] { return _deps.markCleanExit(QStringLiteral("tray_force_exit")); };
        const bool marked = co_await bounded(mark, 2000, clock, QStringLiteral("tray.quit.markCleanExit"));
        Q_UNUSED(marked);
    } catch (...) {
        log::info("TrayService: clean-exit marker failed: " + describeException(std::current_exception()));
    }
    // With the default stop budget the limits before this add up to 20000 + 5000 + 2000 + 2000 ms,
    // about 29 seconds at worst.
    if (_deps.exit) _deps.exit(0);
}

} // namespace qn
