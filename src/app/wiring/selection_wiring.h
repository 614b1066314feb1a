#pragma once
// Node selection: what a tap on a node or an automatic node in the server list runs, the package
// switch and the stored selection's restore, and the automatic node's last-known-good member.
#include "services/selection/auto_node_health_store.h"
#include "services/selection/node_tap_service.h"

namespace qn {

struct AppParts;
class NativeConfigAdapterHost;

struct SelectionWiring {
    explicit SelectionWiring(AppParts& root);
    ~SelectionWiring();
    SelectionWiring(const SelectionWiring&) = delete;
    SelectionWiring& operator=(const SelectionWiring&) = delete;

    NodeTapService nodeTaps;
    // Recorded by the home screen's selector polling, read by the document generator to seed the
    // automatic group.
    AutoNodeHealthStore autoNodeHealth;

private:
    static NodeTapService::Deps nodeTapDeps(AppParts& root);
    AppStateService& _appState;
    NativeConfigAdapterHost& _configHost;
    VpnConnectionState _lastVpnState = VpnConnectionState::disconnected;
    int _listener = 0;
};

} // namespace qn
