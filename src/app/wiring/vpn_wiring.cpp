#include "app/wiring/vpn_wiring.h"

#include "app/wiring/app_parts.h"
#include "app_localizations.h"
#include "core/log/log.h"
#include "services/products/selected_node_store.h"
#include "storage/account_write_guard.h"
#include "storage/secure_blob_service.h"
#include "storage/secure_storage_service.h"

namespace qn {

namespace {

// The button's node as the application state stores a selection.
std::optional<NodeService::SelectedNode> selectedNodeOf(std::optional<VpnNode> node) {
    if (!node) return std::nullopt;
    if (const auto* a = std::get_if<AutoNode>(&*node)) return NodeService::SelectedNode(*a);
    if (const auto* c = std::get_if<UserClassicVmessProduct>(&*node)) return NodeService::SelectedNode(ProductNode(*c));
    return NodeService::SelectedNode(ProductNode(std::get<NewSystemProduct>(*node)));
}

// The stored selection as the connect's alignment check reads it: the record's JSON text, or the
// stored text itself when it is not a record (the check then clears it). A blob that cannot be
// decrypted now (keyring away) is not taken for a bad record.
Task<std::optional<QString>> storedSelectedNodeText(SecureBlobService* blobs) {
    const std::optional<Json> stored = SafeStorageService::instance().read(QString::fromLatin1(SelectedNodeStore::kKey), "VPNService");
    if (!stored || stored->is_null()) co_return std::nullopt;
    if (!stored->is_string()) co_return QString::fromStdString(dumpJson(*stored));
    const QString text = toQString(stored->get<std::string>());
    if (!SecureBlobService::isEncryptedBlob(text)) co_return text;
    const std::optional<Json> record = co_await blobs->decryptJson(text);
    if (!record) co_return std::nullopt;
    co_return QString::fromStdString(dumpJson(*record));
}

Task<> removeStoredSelectedNodeForVpn() {
    const StorageMutationOutcome removed =
        co_await SelectedNodeStore::remove(AccountWriteGuard::session(QStringLiteral("VPNService remove:selectedNode")), "VPNService");
    Q_UNUSED(removed);
}

// The application state's public-IP refresh, run for the tunnel's state.
Task<> refreshPublicIp(AppStateService* appState, VpnConnectionState state, bool forceUpdate) {
    const QString ip = co_await appState->getCurrentIp(forceUpdate, state);
    Q_UNUSED(ip);
}

OriginIPServiceOptions originOptions(AppParts& root, VPNService& vpn) {
    OriginIPServiceOptions o;
    o.vpn = &vpn;
    o.clock = &root.clock;
    o.telemetry = &root.telemetry.sentry;
    return o;
}

} // namespace

// A device repair, saved as such: never uploaded as the user's edit.
Task<> SettingsProxyChainWriter::disableProxyChain() {
    std::function<void(SavedSettings&)> off = [](SavedSettings& s) {
        if (!s.customProxyConfigId || s.customProxyConfigId->trimmed().isEmpty()) s.enableProxyChain = false;
    };
    const SettingsWriteResult result = co_await _appState.mutateAndSaveSettings(off);
    Q_UNUSED(result);
}

// Through the application's save chain, and only while the id is still the stale one: an exit
// proxy chosen meanwhile stays.
Task<> SettingsProxyChainWriter::clearProxyConfigId(QString staleId) {
    std::function<void(SavedSettings&)> forget = [staleId](SavedSettings& s) {
        if (s.customProxyConfigId != staleId) return;
        s.customProxyConfigId.reset();
        s.enableProxyChain = false;
    };
    const SettingsWriteResult result = co_await _appState.mutateAndSaveSettings(forget);
    switch (result) {
    case SettingsWriteResult::refusedStaleSession:
    case SettingsWriteResult::storageWriteFailed:
    case SettingsWriteResult::forceOverlayReadFailed:
    case SettingsWriteResult::snapshotReadFailed:
    case SettingsWriteResult::migrationChainRefused:
        log::warn(QStringLiteral("[ProxyChain] the stale exit-proxy id stays stored (%1)").arg(settingsWriteResultName(result)));
        break;
    default:
        break;
    }
}

VpnWiring::VpnWiring(AppParts& root)
    : ruleSetTelemetry(&root.clock, &root.telemetry.sentry,
                       [&root](const QString& message, TelemetryLevel level, Json context, std::map<QString, QString> tags) {
                           spawn("ruleset_fallback", root.telemetry.sentry.captureDiagnosticEvent("ruleset_fallback", std::move(context),
                                                                                                  level, message, std::move(tags)));
                       }),
      ruleSets(root.clock, &ruleSetTelemetry),
      vpn(vpnDeps(root)),
      origin(originOptions(root, vpn)),
      proxyChainStorage(root.storage.safeStorage, root.storage.keyring),
      proxyChainWriter(root.account.appState),
      proxyChainReadiness(proxyChainStorage, root.clock, &root.settings.remoteConfig, &proxyChainWriter, &root.telemetry.sentry),
      configHost(root.linuxRights.admin, root.settings.settings),
      configAdapter(configHost, &root.settings.remoteConfig, &proxyChainStorage, &root.telemetry.sentry, &root.notices),
      vpnConfig(configAdapter, &proxyChainReadiness, &root.settings.remoteConfig, &root.telemetry.sentry, &vpn, &ruleSets,
                &root.notices),
      vpnConnection(vpnConnectionDeps(root)),
      appStateVpn(vpn, root.account.appState, &origin),
      domainRuleIntent(root.clock) {}

void VpnWiring::wireHooks(AppParts& root) {
    vpn.setQuiescenceHook([sync = &root.settings.settingsSync]() { return sync->retryPendingSyncWorkWhenQuiescent(); });
    // A lookup port the native side newly offers while connected asks for a fresh public IP.
    vpn.setIpRefreshHook([appState = &root.account.appState](VpnConnectionState state, bool forceUpdate) {
        return refreshPublicIp(appState, state, forceUpdate);
    });
}

VPNService::Deps VpnWiring::vpnDeps(AppParts& root) {
    VPNService::Deps d;
    d.setMethodCallHandler = [&root](VPNService::Deps::CallHandler handler) {
        if (!handler) return root.nativeSide.vpnChannel.setMethodCallHandler({});
        root.nativeSide.vpnChannel.setMethodCallHandler([handler](native::MethodCall call) { return handler(call.method, call.arguments); });
    };
    // Calls nothing else knows end at the TV detector (the remote's Back button).
    d.otherMethodCall = [&root](QString method) { return TVDetector::handleMethodCall(&root.desktop.tvDetector, std::move(method)); };
    d.listenEvents = [&root](std::function<void(const Json&)> onEvent, std::function<void(const QString&)> onError) {
        auto subscription = std::make_shared<native::EventSubscription>(
            native::EventChannel(native::kVpnEventsChannel, &root.nativeSide.messenger)
                .receiveBroadcastStream(std::move(onEvent), [onError](const native::PlatformException& e) {
                    onError(QString::fromUtf8(e.what()));
                }));
        return std::shared_ptr<void>(subscription);
    };
    d.native = &root.nativeSide.vpnNative;
    d.clock = &root.clock;
    d.telemetry = &root.telemetry.sentry;
    d.remoteConfig = &root.settings.remoteConfig;
    d.loadSettings = [&root]() { return root.settings.settings.loadSettings(); };
    d.notices = &root.notices;
    d.ruleSets = &ruleSets;
    d.clockSkew = &root.api.clockSkew;
    d.origin = &origin;  // built right after the VPN service; reached only once both exist
    d.storageInit = &root.storage.storageInit;
    d.mutateAndSaveSettings = [&root](std::function<void(SavedSettings&)> mutation) {
        return root.account.appState.mutateAndSaveSettings(std::move(mutation));
    };
    d.recordPositiveEvent = [&root]() { return root.account.ratingPrompt.recordPositiveEvent(); };
    d.proxyChainReadiness = &proxyChainReadiness;  // built after the VPN service; reached only by a connect
    d.readStoredSelectedNode = [blobs = &root.storage.blobs]() { return storedSelectedNodeText(blobs); };
    d.removeStoredSelectedNode = []() { return removeStoredSelectedNodeForVpn(); };
    return d;
}

VPNConnectionService::Deps VpnWiring::vpnConnectionDeps(AppParts& root) {
    VPNConnectionService::Deps d;
    d.vpn = &vpn;
    d.ruleSets = &ruleSets;
    d.clock = &root.clock;
    d.loadSettings = [&root]() { return root.settings.settings.loadSettings(); };
    d.generate = [this](ConfigGenerationRequest request) { return vpnConfig.generateConfigWithContext(std::move(request)); };
    d.adapter = &configAdapter;
    d.notices = &root.notices;
    AppStateService* appState = &root.account.appState;
    d.updateSelectedNode = [appState](std::optional<VpnNode> node) { return appState->updateSelectedNode(selectedNodeOf(std::move(node))); };
    d.updateSelectedProduct = [appState](UserProductsResponse product) {
        return appState->updateSelectedProduct(std::optional<UserProductsResponse>(std::move(product)));
    };
    d.readStoredSelection = []() { return SelectedNodeStore::read(QStringLiteral("NodeSelectionService")); };
    d.selectedProduct = [appState]() { return appState->selectedProductNotifier.value(); };
    d.rebuildCountryAutoNodes = [appState](const UserProductsResponse& product, const AppLocalizations& l10n) {
        appState->updateCountryAutoNodes(generateCountryAutoNodes(product, l10n));
    };
    // Node selection is built after the tunnel; a connect only runs once both exist.
    d.onConnected = [&root](const VpnNode& node) { root.selection.nodeTaps.updateConnectedAutoNode(selectedNodeOf(node)); };
    return d;
}

} // namespace qn
