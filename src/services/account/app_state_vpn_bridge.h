#pragma once
// The VPN service as the application state reaches it: its authoritative state (and the stream of
// changes, handed to the application state), disconnect and proxy clear for sign-out, and the
// settings-apply lease that keeps a download's write apart from tunnel operations.
#include "models/vpn_connection_state.h"
#include "services/account/app_state_types.h"

namespace qn {

class AppStateService;
class OriginIPService;
class VPNService;

class AppStateVpnBridge final : public AppStateVpn {
public:
    AppStateVpnBridge(VPNService& vpn, AppStateService& appState, OriginIPService* origin = nullptr);

    std::optional<VpnConnectionState> authoritativeState() const override;
    Task<> initialize() override;
    Task<> disconnect() override;
    Task<> clearSystemProxy() override;
    Task<SettingsApplyAdmission> admitSettingsApply(QString label) override;
    Task<std::optional<SettingsApplyRefusal>> refuseBeforeCommitOnNativeOperation(QString label) override;
    Task<> prepareOriginAtStartup() override;

private:
    VPNService& _vpn;
    OriginIPService* _origin = nullptr;
    VpnStateStream::Subscription _states;
};

} // namespace qn
