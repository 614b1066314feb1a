/*
 * Connects node selection to the tunnel, the application state and the message bar. The inputs
 * become pointers and callbacks for the tap service, and a listener on the tunnel state tells that
 * service when a connection has ended.
 */
#include "app/wiring_selection.h"

#include "services/account/app_state_service.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/config/vpn_config_service.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
NodeTapService::Deps nodeTapDeps(const SelectionWiringInputs& in) {
    NodeTapService::Deps d;
    d.vpn = &in.vpn;
    d.appState = &in.appState;
    d.clock = &in.clock;
    d.telemetry = &in.telemetry;
    d.adapter = &in.configAdapter;
    d.config = &in.vpnConfig;
    d.remote = &in.remoteConfig;
    d.ruleSets = &in.ruleSets;
    // The callbacks outlive the inputs struct, so they capture pointers to the services and never
    // the struct itself.
    VPNConfigService* config = &in.vpnConfig;
    d.generate = [config](ConfigGenerationRequest request) { return config->generateConfigWithContext(std::move(request)); };
    SettingsService* settings = &in.settings;
    d.loadSettings = [settings]() { return settings->loadSettings(); };
    SnackbarService* snackbar = &in.snackbar;
    d.showError = [snackbar](const QString& text, qint64 ms) { snackbar->showError(text, ms); };
    d.showInfo = [snackbar](const QString& text) { snackbar->showInfo(text); };
    AppStateService* appState = &in.appState;
    d.rebuildCountryAutoNodes = [appState](const UserProductsResponse& product, const AppLocalizations& l10n) {
        appState->updateCountryAutoNodes(generateCountryAutoNodes(product, l10n));
    };
    return d;
}
} // namespace

SelectionServices::SelectionServices(SelectionWiringInputs in) : nodeTaps(nodeTapDeps(in)), autoNodeHealth(in.clock), _appState(in.appState) {
    // The tunnel went down: the automatic node it ran on and the per-package memory are forgotten.
    _lastVpnState = _appState.vpnStateNotifier.value();
    // The state is read before listening, so the first notification already has a real predecessor
    // to compare with.
    _listener = _appState.vpnStateNotifier.addListener([this]() {
        const VpnConnectionState now = _appState.vpnStateNotifier.value();
        // Only the end of a live tunnel clears the memory: connected, disconnecting, disconnected
        // clears it once, at the last step, while a move to disconnected from another state leaves
        // it alone.
        if (now == VpnConnectionState::disconnected &&
            (_lastVpnState == VpnConnectionState::connected || _lastVpnState == VpnConnectionState::disconnecting))
            nodeTaps.clearConnectedAutoNodeProductUuid();
        _lastVpnState = now;
    });
}

// The listener captures this object, so it must be gone before the members are; the application
// state therefore has to outlive this object.
SelectionServices::~SelectionServices() { _appState.vpnStateNotifier.removeListener(_listener); }

} // namespace qn
