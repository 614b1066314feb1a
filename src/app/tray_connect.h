#pragma once
// The tray's Connect: the selected node of the application state, its document generated here,
// and the start through the rule-set fallbacks every reconnect shares (a remote rule set that
// cannot be fetched falls back to the shipped sets).
#include "core/async/task.h"
#include "services/products/node_service.h"
#include "services/vpn/vpn_service.h"

#include <functional>

namespace qn {

class AppStateService;
class Clock;
class ConfigAdapterService;
class RemoteConfigLookup;
class RuleSetStatePublisher;
class VPNConfigService;
class SavedSettings;

struct TrayConnectDeps {
    AppStateService* app = nullptr;
    VPNService* vpn = nullptr;
    VPNConfigService* vpnConfig = nullptr;
    ConfigAdapterService* adapter = nullptr;
    RuleSetStatePublisher* ruleSets = nullptr;
    const RemoteConfigLookup* remote = nullptr;
    Clock* clock = nullptr;
    std::function<Task<SavedSettings>()> loadSettings;
    // The tunnel came up on this node (node selection remembers the automatic node it runs on).
    std::function<void(const NodeService::SelectedNode&)> onConnected;
};

// Never throws: failures are logged, and the user sees what the VPN service reports. Gives up
// before a start once `superseded` answers true (a later request wants the tunnel down).
Task<> trayConnect(TrayConnectDeps deps, std::function<bool()> superseded);

} // namespace qn
