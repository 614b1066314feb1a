// What a state change sets off in other services: the origin capture once the tunnel is down, the
// rating prompt's positive event once it is up, and the auto-reconnect restore an aborted node
// switch still owes.
#include "core/log/log.h"
#include "models/saved_settings.h"
#include "services/api/origin_header_source.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
constexpr const char* kVpnServiceEffectsTag = "[VPNService.effects]";

Task<> captureOrigin(OriginHeaderSource* origin) {
    const OriginCaptureOutcome outcome = co_await origin->captureOriginIpIfDisconnected();
    log::info(QString(kVpnServiceEffectsTag) + " Origin capture after the tunnel went down: " + originCaptureOutcomeName(outcome));
}
} // namespace

void VPNService::onStateChangeEffects(std::optional<VpnConnectionState> previous, VpnConnectionState next) {
    const bool wentDown = next == VpnConnectionState::disconnected &&
                          (previous == VpnConnectionState::connected || previous == VpnConnectionState::disconnecting ||
                           previous == VpnConnectionState::genericError);
    if (wentDown && _deps.origin) _scope.spawn("VPNService.originCapture", captureOrigin(_deps.origin));
    if (next == VpnConnectionState::connected && _deps.recordPositiveEvent) {
        try {
            _scope.spawn("VPNService.ratingPrompt", _deps.recordPositiveEvent());
        } catch (const std::exception& e) {
            log::warn(QString(kVpnServiceEffectsTag) + " ⚠️ Rating prompt notification failed: " + QString::fromUtf8(e.what()));
        }
    }
    if (next == VpnConnectionState::connected) _scope.spawn("VPNService.calibrateSelector", calibrateSelector());
}

// Also for a repeated connected: the restore may have been deferred by a node switch.
void VPNService::onConnectedReported() {
    if (!_restoreMarker.mayBePending()) return;
    _scope.spawn("VPNService.nodeSwitchRestore", restoreNodeSwitchNativeStateIfPending(QStringLiteral("tunnel_connected")));
}

Task<> VPNService::setNodeSwitchNativeRestorePending() { co_await _restoreMarker.arm(); }

Task<> VPNService::restoreNodeSwitchNativeStateIfPending(QString reason) {
    if (!_restoreRun || _restoreRun->isDone()) _restoreRun = share(runNodeSwitchRestore(reason));
    const SharedFuture<void> run = *_restoreRun;
    co_await run;
}

Task<> VPNService::runNodeSwitchRestore(QString reason) {
    const Liveness alive = _scope.watch();
    _restoreMarker.retryDirtyWrite("restore." + reason);
    const bool pending = co_await _restoreMarker.read();
    if (!alive || !pending) co_return;
    if (_nodeSwitchInFlight) {
        log::info(QString(kVpnServiceEffectsTag) + " ⏸️ Deferring node-switch restore (" + reason + "): a node switch is IN FLIGHT (opId=" +
                  _nodeSwitchOwnerOpId.value_or("none") + ") — marker stays armed");
        breadcrumb("vpn_service", "vpn_stop.node_switch_restore_deferred", TelemetryLevel::warning, true, reason);
        co_return;
    }
    std::exception_ptr failure;
    try {
        const SavedSettings settings = co_await loadSettings();
        if (!alive) co_return;
        log::info(QString(kVpnServiceEffectsTag) + " 🔁 Restoring node-switch-suppressed auto-reconnect state (" + reason +
                  "): " + (settings.enableAutoReconnect ? "true" : "false"));
        co_await restoreUserAutoReconnectPreference(settings.enableAutoReconnect, true, false);
        if (!alive) co_return;
        breadcrumb("vpn_service", "vpn_stop.node_switch_restore_completed", TelemetryLevel::info, true, reason);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && alive) log::warn(QString(kVpnServiceEffectsTag) + " ⚠️ Node-switch auto-reconnect restore failed (" + reason + "): " + describeException(failure));
}

} // namespace qn
