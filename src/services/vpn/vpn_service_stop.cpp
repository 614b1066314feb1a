// Disconnect and shutdown: one bounded stop within 20 s in all, kept apart from starts and from
// auto-reconnect restores; and the user's auto-reconnect choice handed back without racing a stop.
#include "core/async/with_timeout.h"
#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "services/vpn/vpn_debounce_config.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
constexpr const char* kVpnServiceStopTag = "[VPNService.stop]";

Task<> waitAll(std::vector<SharedFuture<void>> futures) {
    for (auto& f : futures) {
        try {
            co_await f;
        } catch (...) {
        }
    }
}

VpnStopFailureException startSettlementTimeout(const QString& opId, const QString& label) {
    log::warn(QString(kVpnServiceStopTag) + " ⏱️ Stop (" + label + ") gave up waiting for the in-flight start — tunnel state UNKNOWN");
    return VpnStopFailureException(VpnStopOutcome::failure(
        VpnStopCode::disconnectTimeout,
        "a start dispatched by another flow did not settle within the stop budget (" + label + ") — tunnel state UNKNOWN", opId));
}
} // namespace

bool VPNService::isPlainStopReserved() const {
    for (quint64 t : _stopReservations)
        if (!_nodeSwitchStopReservations.contains(t)) return true;
    return false;
}

QString VPNService::beginReconnectIntent() {
    const QString id = "tray_restart:" + crypto::uuidV4();
    _liveReconnectIntents.insert(id);
    log::info(QString(kVpnServiceStopTag) + " 🎫 Reconnect intent registered: " + id);
    return id;
}

void VPNService::revokeNodeSwitchReconnect(const QString& reason, const std::optional<QString>& intent) {
    QStringList revoked;
    for (const QString& id : QSet<QString>(_liveReconnectIntents))
        if (!intent || id != *intent) {
            _liveReconnectIntents.remove(id);
            revoked << id;
        }
    if (!revoked.isEmpty()) {
        log::info(QString(kVpnServiceStopTag) + " 🛑 Reconnect intents REVOKED (" + reason + "): " + revoked.join(", "));
        breadcrumb("vpn_service", "vpn_stop.reconnect_intent_revoked", TelemetryLevel::warning, true, reason);
    }
    if (_nodeSwitchOwnerOpId || _nodeSwitchInFlight) {
        log::info(QString(kVpnServiceStopTag) + " 🛑 Node-switch generation REVOKED (" + reason + "): opId=" + _nodeSwitchOwnerOpId.value_or("none"));
        _nodeSwitchRevoked = true;
        if (_nodeSwitchOwnerOpId) {
            _revokedNodeSwitchOpIds.append(*_nodeSwitchOwnerOpId);
            while (_revokedNodeSwitchOpIds.size() > 8) _revokedNodeSwitchOpIds.removeFirst();
        }
        breadcrumb("vpn_service", "vpn_stop.node_switch_revoked", TelemetryLevel::warning, true, reason);
    }
}

Task<> VPNService::disconnect(std::optional<QString> intent) {
    revokeNodeSwitchReconnect("manual_disconnect", intent);
    {
        auto lock = co_await _nodeSwitchingLock.lock();
        _nodeSwitchInFlight = false;
    }
    claimConnectionMode("manual_disconnect.clear_mode", true);
    // Until this stop has ended, a start it overtook may still report "connecting" or "connected":
    // those reports are not the user's tunnel and are not published.
    struct ManualStopScope {
        int& count;
        explicit ManualStopScope(int& c) : count(c) { ++count; }
        ~ManualStopScope() { --count; }
    } manualStop(_manualStopsInFlight);
    log::info(QString(kVpnServiceStopTag) + " disconnect invoked (nodeSwitching=false) currentState=" + vpnStateName(_currentState));
    co_await updateState(VpnConnectionState::disconnecting);
    VPNDebounceConfig::updateConnectionAttemptTime(*_clock);
    std::exception_ptr failure;
    bool supersededByStart = false;
    try {
        co_await shutdownVpn(intent, true);
    } catch (const VpnStopFailureException& e) {
        supersededByStart = e.outcome.code == VpnStopCode::stopSupersededByStart;
        if (!supersededByStart) failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && !supersededByStart) co_await updateState(VpnConnectionState::disconnected);
    if (failure) {
        log::error(QString(kVpnServiceStopTag) + " ❌ Failed to disconnect VPN: " + describeException(failure));
        co_await updateState(VpnConnectionState::genericError);
    }
    {
        auto lock = co_await _nodeSwitchingLock.lock();
        _nodeSwitchInFlight = false;
    }
    if (failure) std::rethrow_exception(failure);
}

Task<> VPNService::shutdownVpn(std::optional<QString> intent, bool manual) {
    if (manual) revokeNodeSwitchReconnect("manual_shutdown", intent);
    const Stopwatch watch(*_clock);
    const QString opId = crypto::uuidV4();
    const QString label = manual ? "shutdownVpn.manual" : "shutdownVpn";
    VpnStopOutcome outcome;
    try {
        outcome = co_await runStopWithRestoreSettlement(watch, label, opId, manual);
    } catch (const native::MissingPluginException&) {
        log::error(QString(kVpnServiceStopTag) + " ❌ Error in shutdownVpn: no native VPN handler");
        throw VPNConnectionException("VPN not supported on this platform", std::nullopt, QStringLiteral("vpnErrorNotSupported"));
    } catch (const VpnStopFailureException&) {
        throw;
    } catch (const std::exception& e) {
        log::error(QString(kVpnServiceStopTag) + " ❌ Unexpected error disconnecting VPN: " + QString::fromUtf8(e.what()));
        throw;
    }
    if (isStopSuccessClass(outcome.code) && outcome.stopped) {
        if (!outcome.cleanupErrors.isEmpty())
            log::warn(QString(kVpnServiceStopTag) + " ⚠️ Stop confirmed with cleanup failures: " + outcome.cleanupErrors.join(", "));
        co_return;
    }
    if (outcome.tunnelStateUnknown()) {
        log::warn(QString(kVpnServiceStopTag) + " ⏱️ Native stop did not observe teardown (" + vpnStopWireName(outcome.code) + ") — tunnel state UNKNOWN");
        throw VpnStopTimeoutException("Native stopVPN did not observe teardown: " + outcome.toString(), kStopBudgetMs);
    }
    if (outcome.code != VpnStopCode::stopSupersededByStart) log::error(QString(kVpnServiceStopTag) + " ❌ Native stop failed: " + outcome.toString());
    throw VpnStopFailureException(outcome);
}

Task<VpnStopOutcome> VPNService::runStopWithRestoreSettlement(Stopwatch watch, QString label, QString opId, bool cancelsStarts,
                                                              std::function<Task<VpnStopOutcome>()> teardown, bool nodeSwitch) {
    // A node switch's teardown is refused while a plain stop holds the reservation.
    if (nodeSwitch) refuseNodeSwitchIfPlainStopOwns(opId);
    const quint64 stopToken = _nextReservation++;
    const quint64 restoreToken = _nextReservation++;
    _stopReservations.insert(stopToken);
    if (nodeSwitch) _nodeSwitchStopReservations.insert(stopToken);
    _restoreReservations.insert(restoreToken);
    auto remaining = [&]() { return kStopBudgetMs - watch.elapsedMs(); };
    std::exception_ptr failure;
    VpnStopOutcome outcome;
    try {
        co_await awaitPendingAutoReconnectRestore(label, opId, remaining());
        if (cancelsStarts && !_pendingStarts.empty()) {
            // The user's stop does not wait for a start that may stall until its own time-out: the
            // native side cancels a start still in progress when the stop arrives, and the start
            // settles as superseded right after.
            log::info(QString(kVpnServiceStopTag) + QString(" ⏩ Stop (%1) overtakes %2 in-flight start(s); the native side cancels them")
                                          .arg(label)
                                          .arg(_pendingStarts.size()));
            outcome = co_await _stop.boundedNativeStop(remaining(), label, opId);
            try {
                co_await awaitPendingStarts(label, opId, remaining());
            } catch (const VpnStopFailureException&) {
                log::warn(QString(kVpnServiceStopTag) + " ⚠️ A cancelled start did not settle within the stop budget (" + label + ")");
            }
        } else {
            co_await awaitPendingStarts(label, opId, remaining());
            if (teardown) outcome = co_await teardown();
            else outcome = co_await _stop.boundedNativeStop(remaining(), label, opId);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    _restoreReservations.remove(restoreToken);
    if (_restoreReservations.isEmpty()) replayDeferredUserAutoReconnectWrite();
    _stopReservations.remove(stopToken);
    _nodeSwitchStopReservations.remove(stopToken);
    if (failure) std::rethrow_exception(failure);
    co_return outcome;
}

Task<> VPNService::awaitPendingStarts(QString label, QString opId, qint64 budgetMs) {
    if (_pendingStarts.empty()) co_return;
    std::vector<SharedFuture<void>> waits;
    for (const auto& [id, c] : _pendingStarts) waits.push_back(c.future());
    log::info(QString(kVpnServiceStopTag) + QString(" ⏳ Stop (%1) waiting for %2 in-flight start(s) to settle (%3ms budget)")
                                  .arg(label)
                                  .arg(waits.size())
                                  .arg(budgetMs));
    if (budgetMs <= 0) throw startSettlementTimeout(opId, label);
    Task<> all = waitAll(std::move(waits));
    const bool settled = co_await withTimeout<void>(std::move(all), budgetMs, *_clock);
    if (!settled) throw startSettlementTimeout(opId, label);
    log::info(QString(kVpnServiceStopTag) + " ✅ In-flight start(s) settled; stop (" + label + ") may dispatch");
}

Task<> VPNService::awaitPendingAutoReconnectRestore(QString label, QString opId, qint64 budgetMs) {
    if (_pendingRestores.empty()) co_return;
    std::vector<SharedFuture<void>> waits;
    for (const auto& [id, c] : _pendingRestores) waits.push_back(c.future());
    log::info(QString(kVpnServiceStopTag) + QString(" ⏳ %1 waiting for %2 in-flight auto-reconnect restore(s) to settle (%3ms budget)")
                                  .arg(label)
                                  .arg(waits.size())
                                  .arg(budgetMs));
    if (budgetMs <= 0) throw startSettlementTimeout(opId, label + ".restore");
    Task<> all = waitAll(std::move(waits));
    const bool settled = co_await withTimeout<void>(std::move(all), budgetMs, *_clock);
    if (!settled) throw startSettlementTimeout(opId, label + ".restore");
    log::info(QString(kVpnServiceStopTag) + " ✅ In-flight restore(s) settled; " + label + " may suppress on-demand");
}

Task<> VPNService::awaitCorroboratedDisconnected(std::optional<QString> opId, qint64 deadlineMs) {
    const QString id = opId.value_or(_stop.lastDispatchedOpId().value_or("unattributed"));
    std::function<VpnConnectionState()> reader = [this]() { return stateOrDisconnected(); };
    co_await awaitCorroboratedDisconnectedState(std::move(reader), deadlineMs, id, &_stream, _clock);
}

void VPNService::surfaceStopFailureToUser() { notify({.kind = VpnNotice::Kind::stopFailed, .durationMs = 4000}); }

// --- auto-reconnect preference

Task<> VPNService::restoreUserAutoReconnectPreference(bool enabled, bool deferWhileNodeSwitching, bool isUserIntent) {
    if (!isUserIntent) {
        co_await nativeRestorePreference(enabled, deferWhileNodeSwitching, false);
        co_return;
    }
    // User writes run in order, each after the one before has finished.
    const SharedFuture<void> previous = _userWriteTail;
    Completer<void> mine;
    _userWriteTail = mine.future();
    try {
        co_await previous;
    } catch (...) {
    }
    co_await nativeRestorePreference(enabled, deferWhileNodeSwitching, true);
    mine.complete();
}

Task<> VPNService::nativeRestorePreference(bool enabled, bool deferWhileNodeSwitching, bool isUserIntent) {
    const bool refused = (deferWhileNodeSwitching && (_nodeSwitchInFlight || isPlainStopReserved())) || !_restoreReservations.isEmpty();
    if (refused) {
        breadcrumb("vpn_service", "vpn_stop.auto_reconnect_restore_refused", TelemetryLevel::warning, true,
                   _nodeSwitchInFlight ? QStringLiteral("node_switch_live") : QStringLiteral("stop_reserved"));
        if (!isUserIntent) co_return;
        const auto earlier = _deferredUserAutoReconnect;
        _deferredUserAutoReconnect = enabled;
        if (!_settlementListener)
            _settlementListener = std::make_shared<std::function<void()>>([this]() {
                if (_deferredUserAutoReconnect && _restoreReservations.isEmpty()) replayDeferredUserAutoReconnectWrite();
            });
        _stop.addSettlementListener(_settlementListener);
        log::info(QString(kVpnServiceStopTag) + QString(" ⏸️ Auto-reconnect USER write deferred (enabled=%1%2) — a stop owns the ordering; it will "
                                          "be replayed when the reservation releases")
                                      .arg(enabled ? "true" : "false")
                                      .arg(earlier ? QString(", superseding %1").arg(*earlier ? "true" : "false") : QString()));
        co_return;
    }
    const quint64 id = _nextReservation++;
    _pendingRestores.emplace(id, Completer<void>());
    // The owed restore is redeemed only by a restore that began after the marker's last change.
    const qint64 markerVersion = _restoreMarker.version();
    std::optional<QString> redeemedBy;
    try {
        log::info(QString(kVpnServiceStopTag) + QString(" 🔄 Restoring user auto-reconnect preference: %1").arg(enabled ? "true" : "false"));
        if (_deps.native) co_await _deps.native->restoreUserAutoReconnectPreference(enabled);
        log::info(QString(kVpnServiceStopTag) + QString(" ✅ User auto-reconnect preference restored: %1").arg(enabled ? "true" : "false"));
        redeemedBy = QStringLiteral("preference_restored");
    } catch (const native::PlatformException& e) {
        if (e.code != "NOT_SUPPORTED")
            log::warn(QString(kVpnServiceStopTag) + " ❌ Platform error restoring auto-reconnect preference: " + e.code + " - " + e.message);
        else
            redeemedBy = QStringLiteral("not_supported");
    } catch (const native::MissingPluginException&) {
        redeemedBy = QStringLiteral("plugin_unavailable");
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceStopTag) + " ❌ Unexpected error restoring auto-reconnect preference: " + QString::fromUtf8(e.what()));
    }
    if (redeemedBy) _scope.spawn("VPNService.clearRestoreMarker", _restoreMarker.clearIfUnchanged(markerVersion, *redeemedBy));
    if (auto it = _pendingRestores.find(id); it != _pendingRestores.end()) {
        it->second.complete();
        _pendingRestores.erase(it);
    }
}

void VPNService::replayDeferredUserAutoReconnectWrite() {
    if (!_deferredUserAutoReconnect) return;
    if (_stop.hasUnsettledStop() || _stop.userWriteGateArmed()) {
        breadcrumb("vpn_service", "vpn_stop.auto_reconnect_user_write_replay_deferred", TelemetryLevel::warning, true,
                   QStringLiteral("stop_unsettled"));
        if (_settlementListener) _stop.addSettlementListener(_settlementListener);
        return;
    }
    const bool value = *std::exchange(_deferredUserAutoReconnect, std::nullopt);
    log::info(QString(kVpnServiceStopTag) + QString(" ▶️ Replaying deferred auto-reconnect USER write (enabled=%1)").arg(value ? "true" : "false"));
    _scope.spawn("VPNService.replayAutoReconnect", restoreUserAutoReconnectPreference(value, false, true));
}

} // namespace qn
