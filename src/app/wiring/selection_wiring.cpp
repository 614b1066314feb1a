/*
 * Connects node selection to the rest of the root. The constructor hands the tap service its
 * dependencies, lends the automatic-node health store to the config host and listens for VPN state
 * changes; the destructor takes the last two back. The listener compares the new state with the
 * previous one, so the tap service's memory is cleared only when a tunnel really goes down.
 */
#include "app/wiring/selection_wiring.h"

#include "app/l10n_qml.h"
#include "app/wiring/app_parts.h"

namespace qn {

// The subsystems pointed to or captured here are declared before selection in AppParts, so they
// outlive the tap service. Moving selection ahead of them would break that.
NodeTapService::Deps SelectionWiring::nodeTapDeps(AppParts& root) {
    NodeTapService::Deps d;
    d.vpn = &root.vpn.vpn;
    d.appState = &root.account.appState;
    d.clock = &root.clock;
    d.telemetry = &root.telemetry.sentry;
    d.adapter = &root.vpn.configAdapter;
    d.config = &root.vpn.vpnConfig;
    d.remote = &root.settings.remoteConfig;
    d.ruleSets = &root.vpn.ruleSets;
    VPNConfigService* config = &root.vpn.vpnConfig;
    d.generate = [config](ConfigGenerationRequest request) { return config->generateConfigWithContext(std::move(request)); };
    SettingsService* settings = &root.settings.settings;
    d.loadSettings = [settings]() { return settings->loadSettings(); };
    SnackbarService* snackbar = &root.desktop.snackbar;
    d.showError = [snackbar](const QString& text, qint64 ms) { snackbar->showError(text, ms); };
    d.showInfo = [snackbar](const QString& text) { snackbar->showInfo(text); };
    AppStateService* appState = &root.account.appState;
    d.rebuildCountryAutoNodes = [appState](const UserProductsResponse& product, const AppLocalizations& l10n) {
        appState->updateCountryAutoNodes(generateCountryAutoNodes(product, l10n));
    };
    return d;
}

SelectionWiring::SelectionWiring(AppParts& root)
    : nodeTaps(nodeTapDeps(root)), autoNodeHealth(root.clock), _appState(root.account.appState), _configHost(root.vpn.configHost) {
    // The generator seeds the automatic group with the last-known-good member.
    _configHost.setLastGoodAutoNodeSource(&autoNodeHealth);
    // The tunnel went down: the automatic node it ran on and the per-package memory are forgotten.
    _lastVpnState = _appState.vpnStateNotifier.value();
    _listener = _appState.vpnStateNotifier.addListener([this]() {
        const VpnConnectionState now = _appState.vpnStateNotifier.value();
        // Going from connected to disconnecting to disconnected clears once, on the last step; a
        // repeated disconnected, or one reached from another state, clears nothing.
        if (now == VpnConnectionState::disconnected &&
            (_lastVpnState == VpnConnectionState::connected || _lastVpnState == VpnConnectionState::disconnecting))
            nodeTaps.clearConnectedAutoNodeProductUuid();
        _lastVpnState = now;
    });
    // Public-IP lookups that keep failing on the local proxy: the exit address cannot be verified.
    SnackbarService* snackbar = &root.desktop.snackbar;
    root.account.publicIp.setProxyFailureNotice(
        [snackbar]() { snackbar->showError(appLocalizationsQml()->catalogue().ipDetectionProxyFailed(), 5000); });
}

// The config host and the app state outlive this object, so the health store's address and the
// listener that captures this must be withdrawn before the members are destroyed.
SelectionWiring::~SelectionWiring() {
    _configHost.setLastGoodAutoNodeSource(nullptr);
    _appState.vpnStateNotifier.removeListener(_listener);
}

} // namespace qn
