/*
 * Carries routing and settings changes from the home screen into the saved settings and, while the
 * tunnel is up on a node, into the tunnel. A routing gesture first takes the latch in
 * beginGesture(); a base-mode tap refused there is parked and replayed later through the hooks of
 * the pending queue. The change is then saved, and after that either reconnect() runs or, if a
 * reconnect is already under way, a corrective one is queued behind it. Parked and corrective work
 * both wait on _activeReconnect, and both check a liveness token before using the object, since
 * they resume from the event loop.
 */
#include "app/home_actions.h"

#include "app/l10n_qml.h"
#include "app_localizations_qml.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/products/node_selection_service.h"
#include "services/products/node_service.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/error_translation_service.h"
#include "services/telemetry/error_handler.h"
#include "services/vpn/vpn_connection_service.h"
#include "exceptions/vpn_connection_exception.h"
#include "services/vpn/vpn_service.h"
#include "services/vpn/config/route.h"
#include "services/vpn/config/vpn_config_service.h"
#include "services/vpn/ruleset_fallback.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_stop_contract.h"
#include "services/settings/user_settings_sync_service.h"
#include "utils/core_text_redaction.h"

#include <QPointer>

namespace qn {

namespace {
constexpr const char* kTag = "[HomePage]";
const QString kPlatform = QStringLiteral("linux");

using SettingsWriteResultX::abortsSideEffects;

// Runs its action when the frame that owns it ends, however it ends.
class OnExit {
public:
    explicit OnExit(std::function<void()> action) : _action(std::move(action)) {}
    // A copy would run the action a second time.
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
    // Completing the reconnect and ending the latch can wake queued work. Liveness is revoked
    // before either, so that work finds the token dead and returns instead of using this object.
    if (_activeReconnect) _activeReconnect->complete();
    _latch.end();
}

QString HomeActions::text(const char* key) const { return appLocalizationsQml()->catalogue().text(QString::fromLatin1(key)); }

QString HomeActions::modeName(RoutingMode mode) const {
    return text(mode == RoutingMode::global ? "proxyGlobalMode" : "proxyPacMode");
}

// With no reconnect running the caller gets a future that is already complete, so it can await the
// answer without checking first.
SharedFuture<void> HomeActions::activeReconnect() const {
    if (_activeReconnect) return _activeReconnect->future();
    Completer<void> done;
    done.complete();
    return done.future();
}

// Both halves are needed before a reconnect: a tunnel that is up without a selected node gives
// buildReconnectPlan() nothing to build from.
bool HomeActions::connectedOnNode() const {
    return _d.vpn.stateOrDisconnected() == VpnConnectionState::connected && _d.appState.selectedNodeNotifier.value().has_value();
}

bool HomeActions::nodeSwitchBusy() const { return _d.switchingNodeKey && _d.switchingNodeKey->value().has_value(); }

// One routing gesture at a time; a reconnect or a node switch in flight refuses new ones too.
bool HomeActions::beginGesture(const QString& label, bool notify) {
    const RoutingGestureAdmission admission = _latch.begin(nodeSwitchBusy(), reconnectInFlight());
    if (admission == RoutingGestureAdmission::admitted) return true;
    // Indexed by the integer value of the admission, so the order here has to follow
    // RoutingGestureAdmission; a value added to the enum needs its name added in the same place.
    static const char* const names[] = {"admitted", "ignoredGestureInFlight", "ignoredReconnectInFlight", "ignoredNodeSwitchInFlight"};
    log::info(QString(kTag) + " ⏭️ Routing gesture \"" + label + "\" ignored: " + names[int(admission)]);
    // A base-mode tap passes false because park() shows its own notice. The pending queue and the
    // corrective reconnect pass false too, as no tap is waiting for an answer.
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
    // Created after admission, not before: ending the latch for a refused gesture would release it
    // under the gesture that holds it.
    const OnExit end([this] { endGesture(); });
    // An admitted tap is newer than whatever is parked, so the parked one is dropped before it
    // could be replayed over this choice.
    _pending.clear(QStringLiteral("superseded by an admitted gesture"), [](const QString& line) { log::info(QString(kTag) + " " + line); });
    const std::optional<SavedSettings> published = _d.appState.savedSettingsNotifier.value();
    if (!published) co_return;
    // The change is made on a copy: the published settings change only to what the save landed.
    SavedSettings target = *published;
    const RoutingModeResolution resolution = RoutingModeResolver::resolve(target, _d.remote);
    // Skips the save when the mode is already both requested and in effect. A mode that is in
    // effect without having been requested is still saved: with no requested mode and global in
    // effect, a tap on global stores global as the user's choice.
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
    // Shared between the two closures below: mutate edits this object first and commit saves the
    // same one later, after the toggle handler has called both at different points of its own
    // coroutine.
    auto target = std::make_shared<SavedSettings>(*published);
    const QString notice = enable ? text("directPriorityEnabledReconnecting") : QString();
    // The request's mounted check stays unset, which the toggle handler takes as still shown.
    DirectPriorityToggleHandler::Request request;
    request.mutate = [target](const std::function<void(SavedSettings&)>& change) { change(*target); };
    request.commit = [this, target, notice] { return commitDirectPriority(target, notice); };
    request.enable = enable;
    // The handler compares this unedited copy with the live settings once the dialog has closed,
    // so both come from the same notifier. Settings published meanwhile, by a sync for instance,
    // then end the request as stateChanged.
    request.settings = *published;
    request.readLiveSettings = [this] { return _d.appState.savedSettingsNotifier.value(); };
    const DirectPriorityToggleOutcome outcome = co_await _d.directPriorityToggle.request(std::move(request));
    log::info(QString(kTag) + " Direct Priority switch " + (enable ? "on" : "off") + " ended: " + QString::number(int(outcome)));
    emit changed();
}

// An empty answer means the save landed. A reconnect that fails afterwards is not reported through
// this result: reconnect() deals with its own errors, and the switch still counts as enabled
// because the setting is stored.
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
    // The intent published at the moment of the tap is parked with it as the baseline. The
    // evaluate hook later hands over both this baseline and the intent published by then, so a
    // change made in between shows up as a difference.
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
    // Read out of _d now, because the hook below may run after this object is gone and could not
    // reach them through it. The clock is passed on even then, so it has to outlive the queue's
    // loop.
    ValueNotifier<std::optional<QString>>* key = _d.switchingNodeKey;
    Clock* clock = &_d.clock;
    h.awaitTunnelFree = [this, alive, key, clock]() {
        std::function<SharedFuture<void>()> whenIdle = [this, alive]() {
            if (alive) return _latch.whenIdle();
            // Once the object is gone the wait must not hold the loop up: a completed future lets
            // it go on to the evaluate hook, which then abandons the parked tap.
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
        // Settings, remote lock and effective mode are read at this moment rather than at the tap,
        // since a reconnect or a save may have run while the intent was parked.
        const std::optional<SavedSettings> published = _d.appState.savedSettingsNotifier.value();
        const std::optional<RoutingIntent> live = published ? std::optional<RoutingIntent>(RoutingModeResolver::intentOf(*published)) : std::nullopt;
        const std::optional<RoutingMode> effective =
            published ? std::optional<RoutingMode>(RoutingModeResolver::resolve(*published, _d.remote).effectiveMode()) : std::nullopt;
        return evaluatePendingRoutingIntent<SavedSettings>(published, live, RoutingModeResolver::baseModeLockedByRemoteConfig(_d.remote),
                                                           parked, effective, baseline);
    };
    // The replay takes the same latch as a fresh tap, so it cannot run beside one. Liveness is
    // tested first, and the short-circuit keeps beginGesture() from being called on a destroyed
    // object.
    h.beginGesture = [this, alive]() { return alive && beginGesture(QStringLiteral("pending_mode_change"), false); };
    // The hook is a plain lambda that hands its captures over as arguments. Those are copied into
    // the coroutine's frame, whereas the captures of a coroutine lambda would be lost if the hook
    // were destroyed during a suspension.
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
    // Has to precede any use of self, which is a plain pointer and does not tell whether the
    // object still exists.
    if (!alive) co_return;
    log::info(QString(kTag) + " 🅿️→✅ Parked routing intent APPLIED: " + routingModeName(mode) + " (window closed)");
    RoutingModeResolver::selectMode(target, mode);
    const bool saved = co_await self->commit(std::move(target), QString());
    (void)saved;
}

// Saves a routing change; while the tunnel is up on a node, puts it into force by a reconnect.
Task<bool> HomeActions::commit(SavedSettings settings, QString notice) {
    const std::optional<SettingsWriteResult> refused = co_await commitResult(std::move(settings), std::move(notice));
    // True says that the save landed, even if the reconnect after it stopped early or failed.
    co_return !refused.has_value();
}

void HomeActions::commitStage(qint64 commitStartMs, const QString& stage) const {
    log::info(QStringLiteral("⏱️ mode-change commit: ") + stage + QStringLiteral(" at ") +
              QString::number(_d.clock.monotonicMs() - commitStartMs) + QStringLiteral("ms"));
}

// None when the save landed (and the tunnel, when up, was reconnected or a reconnect queued).
Task<std::optional<SettingsWriteResult>> HomeActions::commitResult(SavedSettings settings, QString notice) {
    const qint64 startMs = _d.clock.monotonicMs();
    // Logged as -1 when the service has no connect dispatch to count from.
    const std::optional<qint64> sinceDispatch = _d.vpn.sinceLastConnectDispatchMs();
    commitStage(startMs, QStringLiteral("entry (since connect dispatch: ") + QString::number(sinceDispatch.value_or(-1)) +
                             QStringLiteral("ms, state=") + vpnStateName(_d.vpn.stateOrDisconnected()) + QStringLiteral(")"));
    // The save comes before any step on the tunnel, so a refused write leaves the tunnel running
    // on the document it has.
    const SettingsWriteResult result = co_await _d.appState.updateAndSaveSettings(settings, SettingsWriteOrigin::user);
    commitStage(startMs, QStringLiteral("updateAndSaveSettings"));
    emit changed();
    if (abortsSideEffects(result)) {
        log::info(QString(kTag) + " ⛔ Routing change not saved: " + settingsWriteResultName(result));
        co_return result;
    }
    // Tested before connectedOnNode(), because a running reconnect that has not yet torn the
    // tunnel down still reads as connected. In the other order a second reconnect would start
    // beside the first.
    if (reconnectInFlight() && _d.appState.selectedNodeNotifier.value()) {
        // The running reconnect brings the tunnel back on a document planned before this change,
        // and may have it down for its teardown right now: one corrective reconnect follows it.
        scheduleCorrective();
    } else if (connectedOnNode()) {
        // The early stop is ignored because the setting is stored either way, and this method
        // answers for the save.
        const bool stoppedEarly = co_await reconnect(Member::modeChange, std::move(settings), std::move(notice), startMs);
        (void)stoppedEarly;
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
    // Passed as a function instead of a value, so that the target is the settings published when
    // it is called. Two changes made during one reconnect are then both contained in the target.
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
    // Checked again after the wait, since the destructor ends the latch and may itself be what
    // woke this coroutine.
    if (!alive) co_return false;
    std::function<void(const QString&)> logLine = [](const QString& line) { log::warn(QString(kTag) + " " + line); };
    const bool cleared = co_await awaitSignalClear(self->_d.switchingNodeKey, &self->_d.clock, std::move(logLine));
    // False when the switch still holds the tunnel at the time limit, and also when the object
    // went away during this second wait.
    co_return cleared && alive;
}

Task<> HomeActions::correctiveReconnect(Liveness alive, HomeActions* self, SavedSettings target) {
    // correctiveStillNeeded() saw the latch idle but did not take it. Another gesture may hold it
    // by now, and then this returns without saving or reconnecting.
    if (!alive || !self->beginGesture(QStringLiteral("corrective_reconnect"), false)) co_return;
    const OnExit end([self] { self->endGesture(); });
    // Saved once more, then reconnected (or queued again behind a reconnect that started meanwhile).
    const bool saved = co_await self->commit(std::move(target), QString());
    (void)saved;
}

void HomeActions::noteSettingsOpened() {
    // Lets a slow save tell whose baseline the members hold. A save begun at opening 3 that
    // finishes after opening 4 finds the count changed and leaves the newer baseline in place.
    ++_openings;
    const std::optional<SavedSettings> published = _d.appState.savedSettingsNotifier.value();
    _snapshotAtOpen = published ? std::optional<Json>(published->vpnConfigSnapshot(kPlatform)) : std::nullopt;
    // Kept apart from the snapshot because guardedSave() compares it on its own and applies it to
    // the VPN service directly, without needing a reconnect.
    _autoReconnectAtOpen = published ? std::optional<bool>(published->enableAutoReconnect) : std::nullopt;
}

Task<> HomeActions::onSettingsSaved(SavedSettings settings, std::optional<ForcedPersistencePolicy> policy) {
    const SettingsWriteResult result = co_await saveSettingsAndApply(std::move(settings), std::move(policy));
    (void)result;
}

Task<SettingsWriteResult> HomeActions::saveSettingsAndApply(SavedSettings settings, std::optional<ForcedPersistencePolicy> policy) {
    // A save that changes the tunnel's shape holds back sync applies that have not committed yet.
    VpnClaimHandle claim;
    if (SavedSettings::vpnConfigChanged(_snapshotAtOpen, settings.vpnConfigSnapshot(kPlatform)))
        claim = _d.vpn.claimVpnOperation(QStringLiteral("settings_save"));
    std::exception_ptr failure;
    // This starting value does not reach a caller: either guardedSave() replaces it or its
    // exception is rethrown below.
    SettingsWriteResult result = SettingsWriteResult::storageWriteFailed;
    try {
        result = co_await guardedSave(std::move(settings), std::move(policy));
    } catch (...) {
        failure = std::current_exception();
    }
    // Released on both paths before any exception is passed on. Until here the claim has covered
    // the whole of guardedSave(), including a reconnect it made.
    if (claim) claim->release();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

Task<SettingsWriteResult> HomeActions::guardedSave(SavedSettings settings, std::optional<ForcedPersistencePolicy> policy) {
    // The comparison is with the settings the running configuration came from: the baseline of
    // the opening, never the copy the screen edited.
    const std::optional<Json> baseline = _snapshotAtOpen;
    // Copied together with the baseline before the first await, since noteSettingsOpened() can
    // overwrite the members while the save is suspended.
    const quint64 opening = _openings;
    const std::optional<SavedSettings> published = _d.appState.savedSettingsNotifier.value();
    // Falls back to the published preference when no opening was noted. With neither there is
    // nothing to compare with, and the preference step below is skipped.
    const std::optional<bool> autoReconnectBefore =
        _autoReconnectAtOpen ? _autoReconnectAtOpen : published ? std::optional<bool>(published->enableAutoReconnect) : std::nullopt;
    const AppStateService::CommittedSettingsWrite write = co_await _d.appState.updateAndSaveSettingsWithCommitted(settings, policy);
    const SettingsWriteResult result = write.result;
    emit changed();
    if (abortsSideEffects(result)) {
        // The stored settings are published again; the user is told the edit did not land. The
        // baseline stays for the next save.
        log::warn(QString(kTag) + " ⛔ Settings save refused: " + settingsWriteResultName(result));
        _d.snackbar.showError(text("settingsSaveFailed"));
        co_return result;
    }
    // The tunnel follows the settings as stored, not the screen's copy.
    const SavedSettings effective = write.committed ? *write.committed : settings;
    if (autoReconnectBefore && *autoReconnectBefore != settings.enableAutoReconnect) {
        // A failure here is logged and goes no further: the settings are already stored, and
        // whether the tunnel needs a reconnect does not depend on this preference.
        try {
            co_await _d.vpn.restoreUserAutoReconnectPreference(settings.enableAutoReconnect, false, true);
        } catch (const std::exception& e) {
            log::error(QString(kTag) + " Error applying auto-reconnect preference: " + QString::fromUtf8(e.what()));
        }
    }
    const Json snapshot = effective.vpnConfigSnapshot(kPlatform);
    const bool changedShape = SavedSettings::vpnConfigChanged(baseline, snapshot);
    // A connect made after the change was stored (while this save was still finishing) already
    // runs on it: the baseline predates that connect, the running document does not.
    const bool tunnelRunsSaved = runningDocumentHolds(snapshot);
    log::info(QString(kTag) + " 💾 Settings saved (baseline: " + (baseline ? "yes" : "none") + ", shape changed: " +
              (changedShape ? "yes" : "no") + ", tunnel up on a node: " + (connectedOnNode() ? "yes" : "no") +
              ", running document holds them: " + (tunnelRunsSaved ? "yes" : "no") + ")");
    bool reconnected = false;
    if (changedShape && reconnectInFlight() && _d.appState.selectedNodeNotifier.value()) {
        // A running reconnect comes back on a document planned before this save (the tunnel may
        // be down for its teardown right now): one corrective reconnect follows it.
        scheduleCorrective();
    } else if (changedShape && connectedOnNode() && !tunnelRunsSaved) {
        // Reached, for example, with baseline A, stored settings B and a tunnel still running on
        // A. Had a connect during the save already started the tunnel on B, tunnelRunsSaved would
        // be true and this branch skipped, though B still differs from A.
        reconnected = true;
        const bool stoppedEarly = co_await reconnect(Member::settings, effective, QString(), _d.clock.monotonicMs());
        // With the baseline kept, the next save is compared with the same old settings and still
        // sees the change, so it can try the reconnect again.
        if (stoppedEarly) co_return result;  // the baseline stays
    }
    // Left to a save that did not reconnect. The retry is spawned and not awaited, so the caller
    // gets its result at once; the scope that holds it is closed in the destructor.
    if (!reconnected && _d.settingsSync) {
        UserSettingsSyncService* sync = _d.settingsSync;
        _scope.spawn("HomeActions.retryDeferredDownload", sync->retryDeferredDownloadIfPending());
    }
    // A baseline taken by a newer opening, while this save was finishing, is that visit's.
    if (_openings == opening) {
        _snapshotAtOpen.reset();
        _autoReconnectAtOpen.reset();
    }
    co_return result;
}

// Leads the running document back to its settings through its digest and compares the two
// snapshots. A missing digest, or one with no known settings, answers false, so a changed shape
// leads to a reconnect rather than to the assumption that the tunnel is up to date.
bool HomeActions::runningDocumentHolds(const Json& snapshot) const {
    if (!connectedOnNode()) return false;
    const std::optional<QByteArray> started = _d.vpn.startedDocumentDigest();
    if (!started) return false;
    const std::optional<SavedSettings> running = _d.vpnConfig.settingsOfDocument(*started);
    return running && !SavedSettings::vpnConfigChanged(running->vpnConfigSnapshot(kPlatform), snapshot);
}

void HomeActions::reconnectFailed(Member member, std::exception_ptr error) {
    const bool mode = member == Member::modeChange;
    QString what;
    std::optional<QString> refusal;
    // An exception_ptr shows its type only when rethrown. An exception of an unknown type leaves
    // the text empty, and the line below is still logged.
    try {
        std::rethrow_exception(error);
    } catch (const DirectPriorityConfigException& e) {
        what = QString::fromUtf8(e.what());
        refusal = directPriorityRefusalText(e, &appLocalizationsQml()->catalogue());
    } catch (const std::exception& e) {
        what = QString::fromUtf8(e.what());
    } catch (...) {
    }
    log::error(QString(kTag) + (mode ? " Error during mode change reconnect: " : " Settings reconnect error: ") + redactCoreText(what));
    if (refusal) {
        _d.snackbar.showError(*refusal, kErrorMs);
        return;
    }
    // The change is stored but did not reach the tunnel (which may be down now): the user reads
    // why in the connect button's words. A connect overtaken by the user's own request, or one
    // waiting for the user, says nothing here.
    if (VPNConnectionService::terminalOutcomeFor(error) != TerminalOutcome::exhausted) return;
    // Chosen from the most specific wording to the most general, and a later step runs only while
    // the text is still empty: the exception's own localized text, the handshake text, the error
    // handler's wording, then a fixed connection failure text.
    QString shown;
    try {
        std::rethrow_exception(error);
    } catch (const VPNConnectionException& e) {
        if (e.localizationKey) shown = ErrorTranslationService::translateException(error, &appLocalizationsQml()->catalogue());
    } catch (...) {
    }
    if (shown.isEmpty() && ErrorHandler::isHandshakeException(error)) shown = text("vpnHandshakeError");
    if (shown.isEmpty()) shown = ErrorHandler::handleError(error, false);
    if (shown.isEmpty()) shown = text("vpnErrorConnectionFailed");
    _d.snackbar.showError(shown, kErrorMs);
}

// The node-switch reconnect: the new document first, then the teardown, seen through, and the
// connect with the rule-set fallbacks. A refused document leaves the running tunnel untouched.
Task<bool> HomeActions::reconnect(Member member, SavedSettings settings, QString notice, qint64 commitStartMs) {
    const bool mode = member == Member::modeChange;
    // Bound by reference, so that raising it here and lowering it in the exit action reach the
    // same flag, whichever kind of reconnect this is.
    bool& inFlight = mode ? _modeReconnectInFlight : _settingsReconnectInFlight;
    const QString prefix = mode ? QStringLiteral("Mode change") : QStringLiteral("Settings reconnect");
    quint64 observer = 0;
    auto stage = [this, mode, commitStartMs](const QString& name) {
        if (mode) commitStage(commitStartMs, name);
    };
    auto releaseObserver = [this, &observer] {
        // The serial tells whose observer is installed. If this frame holds 1 and a newer mode
        // reconnect has set the owner to 2, the newer observer stays in place.
        if (observer && _stageObserverOwner == observer) {
            _d.vpn.setNodeSwitchStageObserver({});
            _stageObserverOwner = 0;
        }
    };
    VpnClaimHandle claim;
    inFlight = true;
    // Set before the first await, so that a change committed while this coroutine is suspended
    // finds a future to queue its corrective reconnect behind.
    _activeReconnect = std::make_unique<Completer<void>>();
    // Every path ends here, exceptions included: the flag falls, whoever waits on the reconnect is
    // released and the claim goes.
    const OnExit end([this, &inFlight, &claim] {
        inFlight = false;
        // Flag and completer are both cleared before the completion, so whatever the completion
        // wakes sees no active reconnect and can start its own.
        std::unique_ptr<Completer<void>> active = std::move(_activeReconnect);
        if (active) active->complete();
        if (claim) claim->release();
        emit changed();
    });
    emit changed();
    const RoutingModeResolution resolution = RoutingModeResolver::resolve(settings, _d.remote);
    if (mode) {
        observer = ++_stageObserverSerial;
        _stageObserverOwner = observer;
        // The VPN service holds the observer and may call it after this object is gone; the
        // guarded pointer then reads null and the stage is not logged.
        const QPointer<HomeActions> self(this);
        _d.vpn.setNodeSwitchStageObserver([self, commitStartMs](const QString& name) {
            if (self) self->commitStage(commitStartMs, name);
        });
        // Names the effective mode, not the requested one, so the notice stays right when the
        // resolution has coerced the choice.
        _d.snackbar.showInfo(notice.isEmpty() ? text("reconnecting") + u' ' + modeName(resolution.effectiveMode()) + QStringLiteral("...")
                                              : notice,
                             kNoticeMs);
    } else {
        claim = _d.vpn.claimVpnOperation(QStringLiteral("settings_reconnect"));
        // The wait comes before the plan is built, so the plan uses the node and package selected
        // once the claim is ready, not those from before it.
        const SharedFuture<void> ready = claim->ready;
        co_await ready;
        _d.snackbar.showInfo(text("reconnectingSettingsChanged"));
    }
    if (resolution.coercionReason()) log::info(QString(kTag) + " ⚠️ " + prefix + ": " + resolution.describeForLog());
    // Settings and resolution are fixed here and reused for the rule-set record, the plan and the
    // connect. A remote config change during the awaits below then cannot give one step a
    // different mode from another.
    const ConfigGenerationInputs inputs{settings, resolution};
    // One snapshot serves both the disconnect and the connect, so a preference changed while the
    // tunnel is down does not split the switch.
    const NodeSwitchPreferenceSnapshot preferences = _d.vpn.captureNodeSwitchPreferences(settings);

    const qint64 operation = _d.ruleSets.beginOperation(_d.adapter.ruleSetExpectationFor(settings, resolution.effectiveMode()), resolution);
    bool finished = false;
    // The first outcome wins. A missing plan is recorded as exhausted, and the cancelled at the
    // end of the method then does nothing; that last call is for paths that have recorded no
    // outcome.
    auto finish = [this, operation, &finished](TerminalOutcome outcome, std::optional<QString> code) {
        if (finished) return;
        finished = true;
        _d.ruleSets.finish(operation, outcome, std::move(code));
    };
    bool stoppedEarly = false;
    std::exception_ptr failure;
    try {
        std::optional<ReconnectPlan> plan;
        std::exception_ptr planError;
        try {
            plan = co_await buildReconnectPlan(resolution.effectiveMode(), settings);
        } catch (...) {
            planError = std::current_exception();
        }
        stage(QStringLiteral("buildReconnectPlan"));
        if (planError) {
            // A Direct Priority refusal replaces this with a code for its own reason; other
            // planning errors keep the general one.
            QString code = QStringLiteral("configGenerationFailed");
            try {
                std::rethrow_exception(planError);
            } catch (const DirectPriorityConfigException& e) {
                code = RuleSetFallback::forDirectPriorityReason(e.reason());
            } catch (...) {
            }
            finish(TerminalOutcome::exhausted, code);
            std::rethrow_exception(planError);
        }
        if (!plan) {
            log::error(QString(kTag) + " ❌ " + prefix + (mode ? " reconnect" : QString()) + ": failed to generate config");
            finish(TerminalOutcome::exhausted, QStringLiteral("configGenerationFailed"));
            // Tells guardedSave() to keep its baseline, since the tunnel was not moved to the new
            // settings.
            stoppedEarly = true;
        } else {
            const std::optional<QString> opId = co_await _d.vpn.disconnectForNodeSwitching(plan->config, preferences);
            stage(QStringLiteral("disconnectForNodeSwitching"));
            if (!opId) {
                log::warn(QString(kTag) + " ⚠️ " + prefix + ": another node switch is in progress, standing down");
                if (mode) {
                    // Released first, so the stages of the switch that is in progress are not
                    // logged against this commit's start time.
                    releaseObserver();
                    // This frame is still the active reconnect, so the corrective one waits for
                    // the exit action above and starts after this has let go.
                    scheduleCorrective();
                }
                finish(TerminalOutcome::cancelled, std::nullopt);
                stoppedEarly = true;
            } else {
                // Kept as text and handled after the catch block, because the abort below awaits
                // and C++ does not allow co_await inside a handler. No connect is tried without
                // the corroborated stop.
                std::optional<QString> notCorroborated;
                try {
                    co_await _d.vpn.awaitCorroboratedDisconnected(opId, 10000);
                } catch (const VpnStopCorroborationException& e) {
                    notCorroborated = QString::fromUtf8(e.what());
                }
                stage(QStringLiteral("awaitCorroboratedDisconnected"));
                if (notCorroborated) {
                    log::warn(QString(kTag) + " ⚠️ " + prefix + ": teardown not corroborated (" + *notCorroborated + "), aborting");
                    co_await _d.vpn.abortNodeSwitchReconnect(opId, mode ? QStringLiteral("mode_change_disconnect_unconfirmed")
                                                                         : QStringLiteral("settings_reconnect_disconnect_unconfirmed"),
                                                             true, true);
                    finish(TerminalOutcome::cancelled, std::nullopt);
                    stoppedEarly = true;
                } else if (!_d.appState.selectedNodeNotifier.value()) {
                    // Not marked as an early stop, so guardedSave() goes on to drop its baseline:
                    // with no node selected there is nothing to bring back up.
                    finish(TerminalOutcome::cancelled, std::nullopt);  // the node went away while the tunnel was down
                } else {
                    // Staged before the connect, so that the context in place matches the document
                    // being started. Both staged values are withdrawn if the connect fails.
                    _d.vpn.stageUnifiedContext(plan->context);
                    _d.vpn.stageProxyChainSnapshot(plan->proxyChainSnapshot);
                    QList<ProductNode> nodes;
                    if (const auto automatic = NodeService::buildDefaultAutoNode(plan->package)) nodes = automatic->nodes();
                    // Stays empty when the plan was made for an automatic node instead of one
                    // particular node.
                    std::optional<ProductNode> unifiedNode;
                    if (const auto* n = std::get_if<ProductNode>(&plan->node)) unifiedNode = *n;
                    VPNService* vpn = &_d.vpn;
                    const std::optional<QString> switchId = opId;
                    // Takes the document as an argument, so a fallback can pass a different one
                    // under the same switch id, preferences and operation.
                    std::function<Task<>(QString)> connect = [vpn, switchId, preferences, resolution, operation](QString config) {
                        return vpn->connectForNodeSwitching(std::move(config), switchId, preferences, resolution, operation);
                    };
                    const QString exhausted =
                        mode ? QStringLiteral("mode_change_connect_exhausted") : QStringLiteral("settings_reconnect_connect_exhausted");
                    std::function<Task<>()> abort = [vpn, switchId, exhausted]() {
                        return vpn->abortNodeSwitchReconnect(switchId, exhausted, false, true);
                    };
                    const QString packageUuid = plan->package.getUuid();
                    finished = true;  // the fallback connect closes the record itself
                    std::exception_ptr connectError;
                    try {
                        co_await _d.vpnConfig.connectWithRuleSetFallback(nodes, plan->config, connect, inputs, operation, plan->node,
                                                                         packageUuid, unifiedNode, plan->identity, abort);
                    } catch (...) {
                        connectError = std::current_exception();
                    }
                    if (connectError) {
                        stage(QStringLiteral("connectWithRuleSetFallback FAILED (") + redactCoreText(RuleSetFallback::errorText(connectError)) +
                              QStringLiteral(")"));
                        // Withdraws what was staged for this plan, so a later connect does not
                        // start with the context of a failed one. The rethrow then reaches
                        // reconnectFailed() through the outer catch.
                        _d.vpn.clearUnifiedContext(mode ? QStringLiteral("mode_reconnect_failed") : QStringLiteral("settings_reconnect_failed"));
                        _d.vpn.stageProxyChainSnapshot(std::nullopt);
                        std::rethrow_exception(connectError);
                    }
                    stage(QStringLiteral("connectWithRuleSetFallback OK (state=") + vpnStateName(_d.vpn.stateOrDisconnected()) +
                          QStringLiteral(")"));
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // An exception from the block above ends here and is not passed to the caller. The return
    // value stays false for it, so a failed connect does not count as an early stop.
    if (failure) reconnectFailed(member, failure);
    finish(TerminalOutcome::cancelled, std::nullopt);
    if (mode) {
        stage(QStringLiteral("reconnect finished"));
        releaseObserver();
    }
    co_return stoppedEarly;
}

Task<std::optional<HomeActions::ReconnectPlan>> HomeActions::buildReconnectPlan(RoutingMode mode, SavedSettings settings) {
    const std::optional<NodeService::SelectedNode> selected = _d.appState.selectedNodeNotifier.value();
    const std::optional<UserProductsResponse> package = _d.appState.selectedProductNotifier.value();
    // A missing selection, package or live node is answered with no plan, while an error in
    // generating the document leaves as an exception. reconnect() treats the two differently: it
    // logs the first and tells the user about the second.
    if (!selected || !package) co_return std::nullopt;
    const std::optional<VpnNode> live = liveNode(selected, package);
    if (!live) co_return std::nullopt;
    ConfigGenerationRequest request;
    QString identity;
    // The kind of node decides which uuid the document is made with: the package's for an
    // automatic node, the product's own for a classic one, and a looked-up one for the rest. Only
    // an automatic node leaves selectedNode unset.
    if (const auto* a = std::get_if<AutoNode>(&*live)) {
        identity = package->getUuid();
        request.product = *a;
    } else if (const auto* v = std::get_if<UserClassicVmessProduct>(&*live)) {
        identity = v->uuid;
        request.product = ProductNode(*v);
        request.selectedNode = ProductNode(*v);
    } else {
        // The package the stored selection names for this node (same address and port), else
        // the package's own uuid: a node listed in two packages keeps the credential it was chosen with.
        const NewSystemProduct& n = std::get<NewSystemProduct>(*live);
        QString stored = co_await NodeSelectionService::userUuidForNewSystemNode(n, *package);
        identity = std::move(stored);
        const ProductNode node(n);
        request.product = node;
        request.selectedNode = node;
    }
    if (const auto automatic = NodeService::buildDefaultAutoNode(*package)) request.allNodes = automatic->nodes();
    request.dns1 = settings.dns1;
    request.dns2 = settings.dns2;
    request.productUuid = package->getUuid();
    request.mode = mode;
    request.settings = settings;
    request.userUuid = identity;
    // Copied out before the request is moved into the generator, as the plan needs it afterwards.
    const ChosenProduct node = request.product;
    GeneratedConfigWithContext generated = co_await _d.vpnConfig.generateConfigWithContext(std::move(request));
    ReconnectPlan plan{std::move(generated.config), std::move(generated.context), node, *package,
                       std::move(generated.proxyChainSnapshot), identity};
    co_return plan;
}

std::optional<VpnNode> HomeActions::liveNode(const std::optional<NodeService::SelectedNode>& selected,
                                             const std::optional<UserProductsResponse>& product) {
    if (!selected) return std::nullopt;
    // The visit unpacks the concrete product and wraps it again as a VpnNode, which is a different
    // variant type.
    if (const auto* node = std::get_if<ProductNode>(&*selected))
        return std::visit([](const auto& n) { return VpnNode(n); }, *node);
    if (const auto* a = std::get_if<AutoNode>(&*selected)) return VpnNode(*a);
    if (!product) return std::nullopt;
    // Reached by a selection that is neither a concrete node nor an AutoNode. It is matched
    // against the given product, and a match of another kind than AutoNode counts as none.
    const auto live = NodeService::resolveLiveAutoNode(*selected, *product);
    if (live)
        if (const auto* a = std::get_if<AutoNode>(&*live)) return VpnNode(*a);
    return std::nullopt;
}

} // namespace qn
