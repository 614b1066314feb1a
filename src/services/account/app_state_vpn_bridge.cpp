/*
 * Connects the application state to the VPN service and translates the service's refusal and lease
 * types into the settings-apply ones. State changes flow in through a stream subscription opened
 * by the constructor; requests flow out as forwarded calls. A granted lease is wrapped in an
 * object whose destruction releases it.
 */
#include "services/account/app_state_vpn_bridge.h"

#include "services/account/app_state_service.h"
#include "services/ip/origin_ip_service.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {

DownloadDeferralReason deferralFor(VpnApplyRefusalReason reason) {
    switch (reason) {
    case VpnApplyRefusalReason::vpnActive: return DownloadDeferralReason::vpnActive;
    case VpnApplyRefusalReason::operationInFlight: return DownloadDeferralReason::operationInFlight;
    case VpnApplyRefusalReason::stateUnknown: return DownloadDeferralReason::stateUnknown;
    case VpnApplyRefusalReason::stateError: return DownloadDeferralReason::stateError;
    }
    // Reached only for a value outside the listed enumerators; the refusal is then still reported,
    // as an operation in flight.
    return DownloadDeferralReason::operationInFlight;
}

SettingsApplyRefusal toRefusal(const VpnApplyRefusal& r) { return SettingsApplyRefusal{deferralFor(r.reason), r.toString()}; }

class Lease final : public SettingsApplyLease {
public:
    explicit Lease(VpnLeaseHandle lease) : _lease(std::move(lease)) {}
    // Runs after an explicit release() too, so the underlying handle has to accept a repeated
    // release.
    ~Lease() override { _lease->release(); }
    std::optional<SettingsApplyRefusal> pendingRefusal() const override {
        if (!_lease->pendingRefusal) return std::nullopt;
        return toRefusal(*_lease->pendingRefusal);
    }
    std::optional<SettingsApplyRefusal> beginCommit() override {
        const auto refused = _lease->beginCommit();
        if (!refused) return std::nullopt;
        return toRefusal(*refused);
    }
    bool release() override { return _lease->release().quiescenceLostDuringCommit(); }
    qint64 revisionAtAdmission() const override { return _lease->revisionAtAdmission; }

private:
    VpnLeaseHandle _lease;
};

} // namespace

// The listener holds appState by reference, so the application state has to outlive this
// subscription. _states is declared last and is therefore destroyed first among the members.
AppStateVpnBridge::AppStateVpnBridge(VPNService& vpn, AppStateService& appState, OriginIPService* origin)
    : _vpn(vpn), _origin(origin), _states(vpn.vpnStateStream().listen([&appState](VpnConnectionState s) { appState.onVpnState(s); })) {}

std::optional<VpnConnectionState> AppStateVpnBridge::authoritativeState() const { return _vpn.currentState(); }

Task<> AppStateVpnBridge::initialize() { co_await _vpn.initialize(); }

Task<> AppStateVpnBridge::disconnect() { co_await _vpn.disconnect(); }

Task<> AppStateVpnBridge::clearSystemProxy() { co_await _vpn.clearSystemProxy(); }

Task<> AppStateVpnBridge::prepareOriginAtStartup() {
    if (!_origin) co_return;
    // Purging the stored origin comes first, so the capture that follows does not start beside the
    // old record.
    co_await _origin->purgeLegacyStoredOrigin();
    const OriginCaptureOutcome captured = co_await _origin->captureOriginIpIfDisconnected();
    Q_UNUSED(captured);
}

Task<SettingsApplyAdmission> AppStateVpnBridge::admitSettingsApply(QString label) {
    VpnSettingsApplyAdmission admitted = co_await _vpn.admitSettingsApply(std::move(label));
    if (const auto* refused = std::get_if<VpnApplyRefusal>(&admitted)) co_return toRefusal(*refused);
    // Typed as the base pointer so that it converts to the lease alternative of the admission
    // result.
    std::shared_ptr<SettingsApplyLease> lease = std::make_shared<Lease>(std::get<VpnLeaseHandle>(admitted));
    co_return lease;
}

Task<std::optional<SettingsApplyRefusal>> AppStateVpnBridge::refuseBeforeCommitOnNativeOperation(QString label) {
    const std::optional<VpnApplyRefusal> refused = co_await _vpn.refuseBeforeCommitOnNativeOperation(std::move(label));
    if (!refused) co_return std::nullopt;
    co_return toRefusal(*refused);
}

} // namespace qn
