#pragma once
// Node selection: what a tap on a node or an automatic node in the server list runs. Built from
// the root's services; owned by AppServices through one member.
#include "services/selection/auto_node_health_store.h"
#include "services/selection/node_tap_service.h"

namespace qn {

class AppStateService;
class Clock;
class ConfigAdapterService;
class RemoteConfigService;
class RuleSetStatePublisher;
class SettingsService;
class SnackbarService;
class Telemetry;
class VPNConfigService;
class VPNService;

struct SelectionWiringInputs {
    VPNService& vpn;
    AppStateService& appState;
    Clock& clock;
    Telemetry& telemetry;
    ConfigAdapterService& configAdapter;
    VPNConfigService& vpnConfig;
    RemoteConfigService& remoteConfig;
    RuleSetStatePublisher& ruleSets;
    SettingsService& settings;
    SnackbarService& snackbar;
};

struct SelectionServices {
    explicit SelectionServices(SelectionWiringInputs in);
    ~SelectionServices();
    SelectionServices(const SelectionServices&) = delete;
    SelectionServices& operator=(const SelectionServices&) = delete;
    NodeTapService nodeTaps;
    // The last-known-good member of an automatic node (recorded by the home screen's selector
    // polling, read by the document generator to seed the automatic group).
    AutoNodeHealthStore autoNodeHealth;

private:
    AppStateService& _appState;
    VpnConnectionState _lastVpnState = VpnConnectionState::disconnected;
    int _listener = 0;
};

} // namespace qn
