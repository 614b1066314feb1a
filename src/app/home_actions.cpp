#include "app/home_actions.h"

#include "app/l10n_qml.h"
#include "app_localizations_qml.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/products/node_service.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_service.h"
#include "services/vpn/vpn_stop_contract.h"

namespace qn {

namespace {
constexpr const char* kTag = "[HomePage]";
const QString kPlatform = QStringLiteral("linux");

bool landed(SettingsWriteResult r) {
    return r == SettingsWriteResult::applied || r == SettingsWriteResult::appliedButSyncMarkerFailed ||
           r == SettingsWriteResult::appliedWithDormantCleanupPending;
}

// Runs its action when the frame that owns it ends, however it ends.
class OnExit {
public:
    explicit OnExit(std::function<void()> action) : _action(std::move(action)) {}
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;
    ~OnExit() {
        if (_action) _action();
    }

private:
    std::function<void()> _action;
};
} // namespace

HomeActions::HomeActions(Deps deps) : _d(deps) {}

HomeActions::~HomeActions() {
    // The queues' loops and waits resume later on the event loop: they find this gone.
    _alive.revoke();
    _scope.close();
    if (_activeReconnect) _activeReconnect->complete();
    _latch.end();
}

QString HomeActions::text(const char* key) const { return appLocalizationsQml()->catalogue().text(QString::fromLatin1(key)); }

QString HomeActions::modeName(RoutingMode mode) const {
    return text(mode == RoutingMode::global ? "proxyGlobalMode" : "proxyPacMode");
}

SharedFuture<void> HomeActions::activeReconnect() const {
    if (_activeReconnect) return _activeReconnect->future();
    Completer<void> done;
    done.complete();
    return done.future();
}

bool HomeActions::connectedOnNode() const {
    return _d.vpn.stateOrDisconnected() == VpnConnectionState::connected && _d.appState.selectedNodeNotifier.value().has_value();
}

bool HomeActions::nodeSwitchBusy() const { return _d.switchingNodeKey && _d.switchingNodeKey->value().has_value(); }

// One routing gesture at a time; a reconnect or a node switch in flight refuses new ones too.
bool HomeActions::beginGesture(const QString& label, bool notify) {
    const RoutingGestureAdmission admission = _latch.begin(nodeSwitchBusy(), reconnectInFlight());
    if (admission == RoutingGestureAdmission::admitted) return true;
    static const char* const names[] = {"admitted", "ignoredGestureInFlight", "ignoredReconnectInFlight", "ignoredNodeSwitchInFlight"};
    log::info(QString(kTag) + " ⏭️ Routing gesture \"" + label + "\" ignored: " + names[int(admission)]);
    if (notify)
        if (const auto message = RoutingGestureRefusalNotice::messageFor(appLocalizationsQml()->catalogue(), admission))
            _d.snackbar.showInfo(*message, kNoticeMs);
    emit changed();
    return false;
}

void HomeActions::endGesture() {
    _latch.end();
    emit changed();
}

Task<> HomeActions::handleModeChange(RoutingMode mode) {
    if (!beginGesture(QStringLiteral("mode_change"), false)) {
        park(mode);
        co_return;
    }
    const OnExit end([this] { endGesture(); });
    _pending.clear(QStringLiteral("superseded by an admitted gesture"), [](const QString& line) { log::info(QString(kTag) + " " + line); });
    const std::optional<SavedSettings> published = _d.appState.savedSettingsNotifier.value();
    if (!published) co_return;
    // The change is made on a copy: the published settings change only to what the save landed.
    SavedSettings target = *published;
    const RoutingModeResolution resolution = RoutingModeResolver::resolve(target, _d.remote);
    if (!resolution.requestedMode() || resolution.effectiveMode() != mode) {
        RoutingModeResolver::selectMode(target, mode);
        const bool saved = co_await commit(std::move(target), QString());
        (void)saved;
    }
    emit changed();
}

Task<> HomeActions::handleDirectPrioritySubOptionChange(bool enable) {
    if (!beginGesture(QStringLiteral("direct_priority_sub_option"), true)) co_return;
    // The gesture stays active while the confirmation is open: base-mode taps meanwhile are parked.
    const OnExit end([this] { endGesture(); });
    const std::optional<SavedSettings> published = _d.appState.savedSettingsNotifier.value();
    if (!published) co_return;
    auto target = std::make_shared<SavedSettings>(*published);
    const QString notice = enable ? text("directPriorityEnabledReconnecting") : QString();
    DirectPriorityToggleHandler::Request request;
    request.mutate = [target](const std::function<void(SavedSettings&)>& change) { change(*target); };
    request.commit = [this, target, notice] { return commitDirectPriority(target, notice); };
    request.enable = enable;
    request.settings = *published;
    request.readLiveSettings = [this] { return _d.appState.savedSettingsNotifier.value(); };
    const DirectPriorityToggleOutcome outcome = co_await _d.directPriorityToggle.request(std::move(request));
    log::info(QString(kTag) + " Direct Priority switch " + (enable ? "on" : "off") + " ended: " + QString::number(int(outcome)));
    emit changed();
}

Task<DirectPriorityCommitOutcome> HomeActions::commitDirectPriority(std::shared_ptr<SavedSettings> target, QString notice) {
    const std::optional<SettingsWriteResult> refused = co_await commitResult(*target, std::move(notice));
    DirectPriorityCommitOutcome outcome;
    outcome.writeResult = refused;
    co_return outcome;
}

void HomeActions::park(RoutingMode mode) {
    const std::optional<SavedSettings> published = _d.appState.savedSettingsNotifier.value();
    if (!published) {
        log::warn(QString(kTag) + " ⛔ Routing gesture refused with no settings to park against — the tap is lost");
        emit changed();
        return;
    }
    const PendingRoutingPark parked = _pending.park(RoutingModeResolver::intentOf(*published), drainHooks(), mode);
    log::info(QString(kTag) + " 🅿️ Routing gesture parked (" + (parked == PendingRoutingPark::superseded ? "superseded" : "parked") +
              "): " + routingModeName(mode));
    _d.snackbar.showInfo(RoutingGestureQueuedNotice::queuedMessage(appLocalizationsQml()->catalogue(), mode), kNoticeMs);
    emit changed();
}

QString HomeActions::text(const char* key, const QVariantList& arguments) const {
    return appLocalizationsQml()->catalogue().text(QString::fromLatin1(key), arguments);
}

// What the pending queue's loop does at each step. Every hook looks at this object's liveness
// first: the loop may resume after the home screen's actions are gone.
PendingRoutingDrainHooks<SavedSettings> HomeActions::drainHooks() {
    const Liveness alive = _alive.watch();
    PendingRoutingDrainHooks<SavedSettings> h;
    h.log = [](const QString& line) { log::info(QString(kTag) + " " + line); };
    ValueNotifier<std::optional<QString>>* key = _d.switchingNodeKey;
    Clock* clock = &_d.clock;
    h.awaitTunnelFree = [this, alive, key, clock]() {
        std::function<SharedFuture<void>()> whenIdle = [this, alive]() {
            if (alive) return _latch.whenIdle();
            Completer<void> done;
            done.complete();
            return done.future();
        };
        std::function<std::optional<SharedFuture<void>>()> running = [this, alive]() -> std::optional<SharedFuture<void>> {
            if (!alive || !_activeReconnect) return std::nullopt;
            return _activeReconnect->future();
        };
        std::function<void(const QString&)> logLine = [](const QString& line) { log::info(QString(kTag) + " " + line); };
        return awaitRoutingTunnelFree(std::move(whenIdle), std::move(running), alive ? key : nullptr, clock, std::move(logLine));
    };
    h.evaluate = [this, alive](RoutingMode parked, const std::optional<RoutingIntent>& baseline) {
        if (!alive) {
            PendingRoutingCheck<SavedSettings> gone;
            gone.abandonReason = PendingRoutingAbandonReason::nothingToCommit;
            return gone;
        }
        const std::optional<SavedSettings> published = _d.appState.savedSettingsNotifier.value();
        const std::optional<RoutingIntent> live = published ? std::optional<RoutingIntent>(RoutingModeResolver::intentOf(*published)) : std::nullopt;
        const std::optional<RoutingMode> effective =
            published ? std::optional<RoutingMode>(RoutingModeResolver::resolve(*published, _d.remote).effectiveMode()) : std::nullopt;
        return evaluatePendingRoutingIntent<SavedSettings>(published, live, RoutingModeResolver::baseModeLockedByRemoteConfig(_d.remote),
                                                           parked, effective, baseline);
    };
    h.beginGesture = [this, alive]() { return alive && beginGesture(QStringLiteral("pending_mode_change"), false); };
    h.apply = [this, alive](SavedSettings target, RoutingMode mode) { return applyParked(alive, this, std::move(target), mode); };
    h.endGesture = [this, alive]() {
        if (alive) endGesture();
    };
    h.onAbandoned = [this, alive](PendingRoutingAbandonReason reason, RoutingMode mode) {
        log::info(QString(kTag) + " ⛔ Parked routing intent abandoned (" + pendingRoutingAbandonReasonName(reason) + "): " + routingModeName(mode));
        if (!alive) return;
        _d.snackbar.showInfo(RoutingGestureQueuedNotice::abandonedMessage(appLocalizationsQml()->catalogue(), reason), kNoticeMs);
        emit changed();
    };
    h.rebuild = [this, alive]() {
        if (alive) emit changed();
    };
    return h;
}

Task<> HomeActions::applyParked(Liveness alive, HomeActions* self, SavedSettings target, RoutingMode mode) {
    if (!alive) co_return;
    log::info(QString(kTag) + " 🅿️→✅ Parked routing intent APPLIED: " + routingModeName(mode) + " (window closed)");
    RoutingModeResolver::selectMode(target, mode);
    const bool saved = co_await self->commit(std::move(target), QString());
    (void)saved;
}

// Saves a routing change; while the tunnel is up on a node, puts it into force by a reconnect.
Task<bool> HomeActions::commit(SavedSettings settings, QString notice) {
    const std::optional<SettingsWriteResult> refused = co_await commitResult(std::move(settings), std::move(notice));
    co_return !refused.has_value();
}

// None when the save landed (and the tunnel, when up, was reconnected or a reconnect queued).
Task<std::optional<SettingsWriteResult>> HomeActions::commitResult(SavedSettings settings, QString notice) {
    const SettingsWriteResult result = co_await _d.appState.updateAndSaveSettings(settings, SettingsWriteOrigin::user);
    emit changed();
    if (!landed(result)) {
        log::info(QString(kTag) + " ⛔ Routing change not saved: " + settingsWriteResultName(result));
        co_return result;
    }
    if (connectedOnNode()) {
        if (!reconnectInFlight()) co_await reconnect(Member::modeChange, std::move(settings), std::move(notice));
        else scheduleCorrective();
    }
    co_return std::nullopt;
}

void HomeActions::scheduleCorrective() {
    if (!_activeReconnect) {
        log::warn(QString(kTag) + " ⛔ Commit skipped its reconnect with no active reconnect to wait on — settings and tunnel may disagree");
        return;
    }
    const Liveness alive = _alive.watch();
    std::function<void(const QString&)> logLine = [](const QString& line) { log::warn(QString(kTag) + " " + line); };
    std::function<std::optional<SavedSettings>()> pickTarget = [this, alive]() -> std::optional<SavedSettings> {
        if (!alive) return std::nullopt;
        return _d.appState.savedSettingsNotifier.value();
    };
    std::function<Task<>(SavedSettings)> reconnectWith = [this, alive](SavedSettings target) {
        return correctiveReconnect(alive, this, std::move(target));
    };
    std::function<Task<bool>()> stillNeeded = [this, alive]() { return correctiveStillNeeded(alive, this); };
    if (_corrective.schedule(_activeReconnect->future(), std::move(logLine), std::move(pickTarget), std::move(reconnectWith),
                             std::move(stillNeeded)) == CorrectiveReconnectRequest::queued)
        log::info(QString(kTag) + " 🔁 Commit deferred its reconnect behind the active one");
}

// After the running reconnect: once no gesture runs and no node switch holds the tunnel (60 s at most).
Task<bool> HomeActions::correctiveStillNeeded(Liveness alive, HomeActions* self) {
    if (!alive) co_return false;
    const SharedFuture<void> idle = self->_latch.whenIdle();
    co_await idle;
    if (!alive) co_return false;
    std::function<void(const QString&)> logLine = [](const QString& line) { log::warn(QString(kTag) + " " + line); };
    const bool cleared = co_await awaitSignalClear(self->_d.switchingNodeKey, &self->_d.clock, std::move(logLine));
    co_return cleared && alive;
}

Task<> HomeActions::correctiveReconnect(Liveness alive, HomeActions* self, SavedSettings target) {
    if (!alive || !self->beginGesture(QStringLiteral("corrective_reconnect"), false)) co_return;
    const OnExit end([self] { self->endGesture(); });
    if (self->connectedOnNode()) co_await self->reconnect(Member::modeChange, std::move(target), QString());
}

void HomeActions::noteSettingsOpened() {
    const std::optional<SavedSettings> published = _d.appState.savedSettingsNotifier.value();
    _snapshotAtOpen = published ? std::optional<Json>(published->vpnConfigSnapshot(kPlatform)) : std::nullopt;
    _autoReconnectAtOpen = published ? std::optional<bool>(published->enableAutoReconnect) : std::nullopt;
}

Task<> HomeActions::onSettingsSaved(SavedSettings settings, std::optional<ForcedPersistencePolicy> policy) {
    const SettingsWriteResult result = co_await saveSettingsAndApply(std::move(settings), std::move(policy));
    (void)result;
}

Task<SettingsWriteResult> HomeActions::saveSettingsAndApply(SavedSettings settings, std::optional<ForcedPersistencePolicy> policy) {
    // The comparison is with the settings the running configuration came from: the baseline of
    // the opening, never the copy the screen edited.
    const std::optional<Json> baseline = _snapshotAtOpen;
    const std::optional<SavedSettings> published = _d.appState.savedSettingsNotifier.value();
    const std::optional<bool> autoReconnectBefore =
        _autoReconnectAtOpen ? _autoReconnectAtOpen : published ? std::optional<bool>(published->enableAutoReconnect) : std::nullopt;
    const SettingsWriteResult result = co_await _d.appState.updateAndSaveSettings(settings, SettingsWriteOrigin::user, policy);
    emit changed();
    if (!landed(result)) co_return result;  // the baseline stays for the next save
    if (autoReconnectBefore && *autoReconnectBefore != settings.enableAutoReconnect) {
        try {
            co_await _d.vpn.restoreUserAutoReconnectPreference(settings.enableAutoReconnect, false, true);
        } catch (const std::exception& e) {
            log::error(QString(kTag) + " Error applying auto-reconnect preference: " + QString::fromUtf8(e.what()));
        }
    }
    const bool changedShape = SavedSettings::vpnConfigChanged(baseline, settings.vpnConfigSnapshot(kPlatform));
    if (changedShape && connectedOnNode()) {
        if (!reconnectInFlight()) co_await reconnect(Member::settings, settings, QString());
        else scheduleCorrective();
    }
    _snapshotAtOpen.reset();
    _autoReconnectAtOpen.reset();
    co_return result;
}

Task<> HomeActions::reconnect(Member member, SavedSettings settings, QString notice) {
    bool& inFlight = member == Member::modeChange ? _modeReconnectInFlight : _settingsReconnectInFlight;
    inFlight = true;
    _activeReconnect = std::make_unique<Completer<void>>();
    // Every path ends here, exceptions included: the flag falls and whoever waits on the reconnect
    // is released.
    const OnExit end([this, &inFlight] {
        inFlight = false;
        std::unique_ptr<Completer<void>> active = std::move(_activeReconnect);
        if (active) active->complete();
        emit changed();
    });
    emit changed();
    if (member == Member::modeChange) {
        const RoutingMode mode = RoutingModeResolver::resolve(settings, _d.remote).effectiveMode();
        _d.snackbar.showInfo(notice.isEmpty() ? text("reconnecting") + u' ' + modeName(mode) + QStringLiteral("...") : notice, kNoticeMs);
    } else {
        _d.snackbar.showInfo(text("reconnectingSettingsChanged"));
    }
    std::exception_ptr failure;
    try {
        co_await reconnectSteps(member, std::move(settings));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QString what;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = QString::fromUtf8(e.what());
        } catch (...) {
        }
        log::error(QString(kTag) + (member == Member::modeChange ? " Error during mode change reconnect: " : " Settings reconnect error: ") + what);
        _d.snackbar.showError(text("vpnErrorConnectionFailed"), kErrorMs);
    }
}

// Tear the tunnel down, see it down, and connect again with the settings just saved.
Task<> HomeActions::reconnectSteps(Member member, SavedSettings settings) {
    Q_UNUSED(settings);  // saved before: the connect reads the stored settings
    const QString reason = member == Member::modeChange ? QStringLiteral("mode_change") : QStringLiteral("settings_reconnect");
    co_await _d.vpn.disconnect(reason);
    try {
        co_await _d.vpn.awaitCorroboratedDisconnected(std::nullopt, 10000);
    } catch (const VpnStopCorroborationException& e) {
        log::warn(QString(kTag) + (member == Member::modeChange ? " ⚠️ Mode change: " : " ⚠️ Settings reconnect: ") +
                  "teardown not corroborated (" + QString::fromUtf8(e.what()) + "), aborting");
        _d.snackbar.showError(text("vpnErrorDisconnectFailed"), kErrorMs);
        co_return;
    }
    const auto selected = _d.appState.selectedNodeNotifier.value();
    const auto product = _d.appState.selectedProductNotifier.value();
    const std::optional<VpnNode> node = liveNode(selected, product);
    if (!node) co_return;  // the node went away while the tunnel was down
    ConnectTap t;
    t.userState = _d.appState.userStateNotifier.value();
    t.products = _d.appState.productsNotifier().value();
    t.selectedProduct = product;
    t.selectedNode = node;
    t.l10n = &appLocalizationsQml()->catalogue();
    // A failed reconnect is shown on the message line; the long connect help stays on the button's
    // own path.
    SnackbarService* snackbar = &_d.snackbar;
    const QString failed = text("vpnErrorConnectionFailed");
    t.showError = [snackbar, failed](const QString& message) {
        log::error(QString(kTag) + " ❌ Reconnect failed: " + message.left(200));
        snackbar->showError(failed, kErrorMs);
    };
    co_await _d.connection.connectAfterTeardown(std::move(t));
}

std::optional<VpnNode> HomeActions::liveNode(const std::optional<NodeService::SelectedNode>& selected,
                                             const std::optional<UserProductsResponse>& product) {
    if (!selected) return std::nullopt;
    if (const auto* node = std::get_if<ProductNode>(&*selected))
        return std::visit([](const auto& n) { return VpnNode(n); }, *node);
    if (const auto* a = std::get_if<AutoNode>(&*selected)) return VpnNode(*a);
    if (!product) return std::nullopt;
    const auto live = NodeService::resolveLiveAutoNode(*selected, *product);
    if (live)
        if (const auto* a = std::get_if<AutoNode>(&*live)) return VpnNode(*a);
    return std::nullopt;
}

} // namespace qn
