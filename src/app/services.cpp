#include "app/services.h"

#include "app/l10n_qml.h"
#include "app_localizations.h"

#include "core/http/http_transport.h"
#include "core/log/log.h"
#include "core/random.h"
#include "core/service_root.h"
#include "core/time/clock.h"
#include "native/linux/linux_native_host.h"
#include "native/native_channels.h"
#include "core/http/bootstrap_http_client.h"
#include "services/account/account_credentials.h"
#include "services/account/affiliate_service.h"
#include "services/account/app_state_account_backend.h"
#include "services/account/app_state_service.h"
#include "services/account/app_state_vpn_bridge.h"
#include "services/account/auth_service.h"
#include "services/account/password_reset_service.h"
#include "services/account/privacy_consent_service.h"
#include "services/account/registration_service.h"
#include "services/account/iap_status_service.h"
#include "services/account/notification_poll_service.h"
#include "services/account/rating_prompt_service.h"
#include "services/account/ticket_credentials.h"
#include "services/account/v2ray_socks_service.h"
#include "services/account/whmcs_service.h"
#include "services/attribution/campaign_attribution_service.h"
#include "services/api/api_path_remote_config_transport.h"
#include "app/notice_presenter.h"
#include "app/wiring_servers.h"
#include "services/api/api_path_service.h"
#include "services/api/clock_skew_service.h"
#include "services/desktop/tray_service.h"
#include "services/ip/ip_service.h"
#include "services/desktop/window_manager_service.h"
#include "services/platform/tv_detector.h"
#include "services/proxy_chain/proxy_chain_storage_service.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/telemetry/crash_recovery_service.h"
#include "services/telemetry/sentry_client.h"
#include "services/telemetry/sentry_service.h"
#include "services/ui/snackbar_service.h"
#include "services/update/update_service.h"
#include "services/ip/origin_ip_service.h"
#include "services/vpn/config/config_adapter_host.h"
#include "services/vpn/config/vpn_config_service.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/singbox_groups_service.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"
#include "storage/account_write_guard.h"
#include "storage/safe_preferences_backend.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_blob_service.h"
#include "services/ip/ip_detection_http_client.h"
#include "services/products/selected_node_store.h"
#include "services/ui/dialog_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_bootstrap.h"
#include "storage/storage_init_service.h"

namespace qn {

namespace {

// The origin list cache lives in the key-value store.
class KeyValueApiPathStore final : public ApiPathStore {
public:
    explicit KeyValueApiPathStore(SafeStorageService& storage) : _storage(storage) {}
    std::optional<Json> read(const QString& key) override { return _storage.read(key, QStringLiteral("ApiPathService")); }
    bool write(const QString& key, const Json& value) override {
        return _storage.write(key, value, QStringLiteral("ApiPathService"));
    }
    bool remove(const QString& key) override { return _storage.remove(key, QStringLiteral("ApiPathService")); }

private:
    SafeStorageService& _storage;
};

// Opened once the key-value store is ready: the crash-loop detector first, then the purchases.
class StoreReaders final : public StoreReadsGate {
public:
    StoreReaders(AppCrashDetectionService& crashDetection, IapStatusService& iapStatus)
        : _crashDetection(crashDetection), _iapStatus(iapStatus) {}
    void enableStorageReads() override {
        _crashDetection.setStorageReady(true);
        _iapStatus.enableStorageReads();
    }

private:
    AppCrashDetectionService& _crashDetection;
    IapStatusService& _iapStatus;
};

std::shared_ptr<HttpTransport> accountClient(Clock& clock) {
    HttpClientOptions o = HttpClientFactory::clientOptions(10000);
    o.clock = &clock;
    return std::make_shared<HttpClient>(std::move(o));
}

PrivacyConsentService::Options privacyConsentOptions(SentryService& sentry, Clock& clock) {
    PrivacyConsentService::Options o;
    o.sentry = &sentry;
    o.clock = &clock;
    return o;
}

ClockSkewServiceOptions clockSkewOptions(Clock& clock) {
    ClockSkewServiceOptions o;
    o.clock = &clock;
    return o;
}

native::linux_host::LinuxNativeHost::Options nativeHostOptions() {
    native::linux_host::LinuxNativeHost::Options o;
#ifdef QN_TEST_BUILD
    // End-to-end sandboxes may run everything as root; only a test build listens.
    o.allowRoot = qEnvironmentVariable("QN_TEST_ALLOW_ROOT") == QLatin1String("1");
#endif
    return o;
}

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
Task<std::optional<QString>> storedSelectedNodeText() {
    const std::optional<Json> stored = SafeStorageService::instance().read(QString::fromLatin1(SelectedNodeStore::kKey), "VPNService");
    if (!stored || stored->is_null()) co_return std::nullopt;
    if (!stored->is_string()) co_return QString::fromStdString(dumpJson(*stored));
    const QString text = toQString(stored->get<std::string>());
    if (!SecureBlobService::isEncryptedBlob(text)) co_return text;
    const std::optional<Json> record = co_await SecureBlobService::decryptJson(text);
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

Task<SavedSettings> loadAndMutate(SettingsService* settings, std::function<void(SavedSettings&)> mutation) {
    SavedSettings loaded = co_await settings->loadSettings();
    mutation(loaded);
    co_return loaded;
}

// Loaded and edited in the save chain's turn, so an edit queued before it is not overwritten.
Task<SettingsWriteResult> mutateAndSaveSettings(AppStateService* appState, SettingsService* settings,
                                                std::function<void(SavedSettings&)> mutation) {
    std::function<Task<SavedSettings>()> load = [settings, mutation]() { return loadAndMutate(settings, mutation); };
    SavedSettings mutated = co_await appState->runInSettingsSaveChain(load);
    const SettingsWriteResult result = co_await appState->updateAndSaveSettings(mutated, SettingsWriteOrigin::localDevice);
    co_return result;
}

// What the proxy-chain gate decides stays in the stored settings.
class SettingsProxyChainWriter final : public ProxyChainSettingsWriter {
public:
    SettingsProxyChainWriter(AppStateService& appState, SettingsService& settings) : _appState(appState), _settings(settings) {}
    // A device repair, saved as such: never uploaded as the user's edit.
    Task<> disableProxyChain() override {
        std::function<void(SavedSettings&)> off = [](SavedSettings& s) {
            if (!s.customProxyConfigId || s.customProxyConfigId->trimmed().isEmpty()) s.enableProxyChain = false;
        };
        const SettingsWriteResult result = co_await mutateAndSaveSettings(&_appState, &_settings, off);
        Q_UNUSED(result);
    }
    // Through the application's save chain, and only while the id is still the stale one: an exit
    // proxy chosen meanwhile stays.
    Task<> clearProxyConfigId(QString staleId) override {
        std::function<void(SavedSettings&)> forget = [staleId](SavedSettings& s) {
            if (s.customProxyConfigId != staleId) return;
            s.customProxyConfigId.reset();
            s.enableProxyChain = false;
        };
        const SettingsWriteResult result = co_await mutateAndSaveSettings(&_appState, &_settings, forget);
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

private:
    AppStateService& _appState;
    SettingsService& _settings;
};

} // namespace

struct AppServices::Parts {
    explicit Parts(AppEdges e);

    AppEdges edges;
    Clock& clock;

    // --- storage
    SafePreferencesBackend filePreferences;
    PreferencesBackend& preferences;
    StorageInitService storageInit;
    SafeStorageService safeStorage;

    // --- telemetry
    SentryClient sentryClient;
    SentryService sentry;
    PrivacyConsentService privacyConsent;
    AppCrashDetectionService crashDetection;

    // --- native: the core host answers the VPN channels from the first moment; services call it
    // only through the typed facade
    native::NativeMessenger messenger;
    std::unique_ptr<native::linux_host::LinuxNativeHost> nativeHost;
    native::MethodChannel vpnChannel{native::kVpnChannel, &messenger};
    native::MethodChannel coreChannel{native::kCoreChannel, &messenger};
    VpnNativeApi vpnNative{vpnChannel, coreChannel};
    CrashRecoveryService crashRecovery;

    // --- api
    ClockSkewService clockSkew;
    ApiPathService apiPath;

    // --- settings
    RemoteConfigService remoteConfig;
    SettingsService settings;
    UserSettingsSyncService settingsSync;

    // --- account
    std::shared_ptr<HttpTransport> accountHttp;
    KeyringAccountCredentials accountCredentials;
    AuthService auth;
    TicketCredentialRevalidation ticketRevalidation;
    BillingAccountBackend appStateAccount;
    IPService publicIp;
    AppStateService appState;
    IapStatusService iapStatus;
    NotificationPollService notificationPoll;
    RatingPromptService ratingPrompt;
    StoreReaders storeReaders;
    AffiliateService affiliate;

    // --- vpn
    RuleSetFallbackTelemetry ruleSetTelemetry;
    RuleSetStatePublisher ruleSets;
    VPNService vpn;
    // The origin address signed into panel requests; reads the tunnel's state, so built after it.
    OriginIPService origin{originOptions()};
    SingboxGroupsService singboxGroups;
    // The document generator, with the user's exit proxies (secrets in the keyring) and their
    // readiness gate.
    ProxyChainStorageService proxyChainStorage{safeStorage, SecureStorageService::instance()};
    SettingsProxyChainWriter proxyChainWriter{appState, settings};
    ProxyChainReadinessService proxyChainReadiness{proxyChainStorage, clock, &remoteConfig, &proxyChainWriter, &sentry};
    NativeConfigAdapterHost configHost{vpnNative, settings};
    // Typed notices of the services, shown on the message line (declared before them; shows only later).
    NoticePresenter notices{&snackbar};
    ConfigAdapterService configAdapter{configHost, &remoteConfig, &proxyChainStorage, &sentry, &notices};
    VPNConfigService vpnConfig{configAdapter, &proxyChainReadiness, &remoteConfig, &sentry};
    VPNConnectionService vpnConnection{vpnConnectionDeps()};
    // The tunnel as the application state reaches it (state, sign-out disconnect, apply lease).
    AppStateVpnBridge appStateVpn{vpn, appState, &origin};

    // --- desktop and views
    WindowManagerService windowManager;
    TrayService tray;
    UpdateService updates;
    TVDetector tvDetector;
    SnackbarService snackbar;

    // --- server list
    ServersWiring servers{clock, appState, vpn, vpnNative};

    // --- the names reached through a static instance: bound once everything exists, released
    // first, so no service reaches another through them while being built or torn down
    RootBinding<PreferencesBackend> preferencesBinding{preferences, "PreferencesBackend"};
    RootBinding<SafeStorageService> safeStorageBinding{safeStorage, "SafeStorageService"};
    RootBinding<SentryClient> sentryClientBinding{sentryClient, "SentryClient"};
    RootBinding<SentryService> sentryBinding{sentry, "SentryService"};
    RootBinding<Telemetry> telemetryBinding{sentry, "Telemetry"};
    RootBinding<PrivacyConsentService> privacyConsentBinding{privacyConsent, "PrivacyConsentService"};
    RootBinding<AppCrashDetectionService> crashDetectionBinding{crashDetection, "AppCrashDetectionService"};
    RootBinding<native::NativeMessenger> messengerBinding{messenger, "NativeMessenger"};
    RootBinding<CrashRecoveryService> crashRecoveryBinding{crashRecovery, "CrashRecoveryService"};
    RootBinding<ClockSkewService> clockSkewBinding{clockSkew, "ClockSkewService"};
    RootBinding<ApiPathService> apiPathBinding{apiPath, "ApiPathService"};
    RootBinding<RemoteConfigService> remoteConfigBinding{remoteConfig, "RemoteConfigService"};
    RootBinding<SettingsService> settingsBinding{settings, "SettingsService"};
    RootBinding<AppStateService> appStateBinding{appState, "AppStateService"};
    RootBinding<AuthService> authBinding{auth, "AuthService"};
    RootBinding<IapStatusService> iapStatusBinding{iapStatus, "IapStatusService"};
    RootBinding<AffiliateService> affiliateBinding{affiliate, "AffiliateService"};
    RootBinding<VPNService> vpnBinding{vpn, "VPNService"};
    RootBinding<VPNConnectionService> vpnConnectionBinding{vpnConnection, "VPNConnectionService"};
    RootBinding<WindowManagerService> windowManagerBinding{windowManager, "WindowManagerService"};
    RootBinding<TrayService> trayBinding{tray, "TrayService"};
    RootBinding<SnackbarService> snackbarBinding{snackbar, "SnackbarService"};

private:
    ApiPathServiceOptions apiPathOptions();
    AuthServiceContext authContext();
    VPNService::Deps vpnDeps();
    VPNConnectionService::Deps vpnConnectionDeps();
    OriginIPServiceOptions originOptions();
    AppCrashDetectionService::Options crashDetectionOptions();
    AffiliateService::Options affiliateOptions();
};

AppServices::Parts::Parts(AppEdges e)
    : edges(std::move(e)),
      clock(edges.clock ? *edges.clock : Clock::system()),
      preferences(edges.preferences ? *edges.preferences : static_cast<PreferencesBackend&>(filePreferences)),
      safeStorage({}, &clock),
      sentryClient(clock, RandomSource::instance()),
      sentry(sentryClient, clock),
      privacyConsent(privacyConsentOptions(sentry, clock)),
      crashDetection(crashDetectionOptions()),
      nativeHost(edges.nativeHost ? std::make_unique<native::linux_host::LinuxNativeHost>(messenger, nativeHostOptions()) : nullptr),
      crashRecovery(sentry, vpnNative),
      clockSkew(clockSkewOptions(clock)),
      apiPath(apiPathOptions()),
      remoteConfig(&preferences, std::make_shared<ApiPathRemoteConfigTransport>(&apiPath, edges.http), &clock),
      settings(&preferences, &remoteConfig, &clock, &sentry),
      settingsSync(&preferences, &clock, &remoteConfig),
      accountHttp(edges.http ? edges.http : accountClient(clock)),
      accountCredentials(SecureStorageService::instance()),
      ticketRevalidation(&clock),
      appStateAccount(SecureStorageService::instance(), [this] { return auth.context().api; }, [this] { return auth.context().panel; },
                      &auth),
      publicIp(edges.http ? edges.http : IpDetectionHttpClient::create(HttpClientFactory::clientOptions(10000), &clock), &clock),
      appState(&clock),
      ratingPrompt(storageInit),
      storeReaders(crashDetection, iapStatus),
      affiliate(affiliateOptions()),
      ruleSetTelemetry(&clock, &sentry,
                       [this](const QString& message, TelemetryLevel level, Json context, std::map<QString, QString> tags) {
                           spawn("ruleset_fallback", sentry.captureDiagnosticEvent("ruleset_fallback", std::move(context), level,
                                                                                   message, std::move(tags)));
                       }),
      ruleSets(&clock, &ruleSetTelemetry),
      vpn(vpnDeps()),
      updates(&clock),
      snackbar(&clock) {
    // Settings writes scoped to an account are bound to the sign-in session that issued them.
    settings.setWriteGuardFactory([](const QString& purpose) -> SettingsService::WriteGuard {
        auto guard = std::make_shared<AccountWriteGuard>(AccountWriteGuard::session(purpose));
        return [guard](const QString& p) { return guard->permits(p); };
    });
    // Before any account request: ticket requests revalidate through sign-in; a rejection signs the
    // account out through the application state, keeping the tunnel.
    ticketRevalidation.install(&auth, &appState);
    // The application state reaches the account through the keyring, the billing API and the panel
    // module; its settings writes follow the settings sync's session and restart the update checks.
    appState.setCollaborators(&appStateAccount, &appStateVpn, &publicIp, &settings);
    appState.setSettingsSync(&settingsSync);
    settingsSync.setAccountApi(&apiPath, accountHttp, &accountCredentials);
    settingsSync.setAppState(&appState, &appStateVpn);
    vpn.setQuiescenceHook([sync = &settingsSync]() { return sync->retryPendingSyncWorkWhenQuiescent(); });
    appState.setUpdateService(&updates);
    // Saves reuse the maps of the last conversion; clearing the cache forgets that conversion.
    ProductService::setRefreshService(&appState.refreshService());
    appState.setRemoteConfig(&remoteConfig);
    // A lookup port the native side newly offers while connected asks for a fresh public IP.
    vpn.setIpRefreshHook([this](VpnConnectionState state, bool forceUpdate) { return refreshPublicIp(&appState, state, forceUpdate); });
    // The keyring wrapper purges its old on-disk fallback and finds the signed-in e-mail here.
    SecureStorageService::instance().setPreferences(&preferences);
    SecureStorageService::instance().setKeyValueStore(&safeStorage);
    auth.setContext(authContext());
    notificationPoll.setDependencies({&clock, &safeStorage, &sentry, &remoteConfig, &appState.savedSettingsNotifier, &appState.vpnStateNotifier, auth.context().api});
    // Install attribution sends only for a signed-in session (its platform gate is closed here).
    CampaignAttributionOptions attribution;
    attribution.preferences = &preferences;
    attribution.apiPath = &apiPath;
    attribution.http = accountHttp;
    attribution.clock = &clock;
    attribution.hasAuthenticatedSession = [this] { return auth.hasAuthenticatedSession(); };
    CampaignAttributionService::instance().setOptions(attribution);
    InstallIdProvider::instance().setPreferences(&preferences);
    PendingAcquisitionStore::instance().setPreferences(&preferences);
}

AuthServiceContext AppServices::Parts::authContext() {
    AuthServiceContext c;
    c.api.apiPath = &apiPath;
    c.api.http = accountHttp.get();
    c.api.credentials = &accountCredentials;
    c.api.clock = &clock;
    c.api.clockSkew = &clockSkew;
    c.api.ticketRevalidation = &ticketRevalidation;
    c.panel.apiPath = &apiPath;
    c.panel.transport = edges.http;
    c.panel.remoteBool = [this](const QString& key) { return remoteConfig.getBool(key); };
    c.panel.clock = &clock;
    c.panel.originHeaders = &origin;
    c.secureStorage = &SecureStorageService::instance();
    c.keyValue = &safeStorage;
    c.settingsSync = &settingsSync;
    c.notificationPoll = &notificationPoll;
    c.remoteConfig = &remoteConfig;
    c.sentry = &sentry;
    c.settings = &settings;
    c.clearProductState = [] { return ProductService::clearProductStateForSignOut(); };
    c.refresh = &appState.refreshService();
    return c;
}

ApiPathServiceOptions AppServices::Parts::apiPathOptions() {
    ApiPathServiceOptions o;
    o.store = std::make_shared<KeyValueApiPathStore>(safeStorage);
    // The remote configuration is built after the origin service (its fetches run on it); the
    // switches are read only once requests run.
    o.remoteBool = [this](const QString& key) { return remoteConfig.getBool(key); };
    o.clock = &clock;
    o.clockSkew = &clockSkew;
    o.telemetry = &sentry;
    o.discoveryTransport = edges.http;
    return o;
}

VPNService::Deps AppServices::Parts::vpnDeps() {
    VPNService::Deps d;
    d.setMethodCallHandler = [this](VPNService::Deps::CallHandler handler) {
        if (!handler) return vpnChannel.setMethodCallHandler({});
        vpnChannel.setMethodCallHandler([handler](native::MethodCall call) { return handler(call.method, call.arguments); });
    };
    d.listenEvents = [this](std::function<void(const Json&)> onEvent, std::function<void(const QString&)> onError) {
        auto subscription = std::make_shared<native::EventSubscription>(
            native::EventChannel(native::kVpnEventsChannel, &messenger)
                .receiveBroadcastStream(std::move(onEvent), [onError](const native::PlatformException& e) {
                    onError(QString::fromUtf8(e.what()));
                }));
        return std::shared_ptr<void>(subscription);
    };
    d.native = &vpnNative;
    d.clock = &clock;
    d.telemetry = &sentry;
    d.remoteConfig = &remoteConfig;
    d.loadSettings = [this]() { return settings.loadSettings(); };
    d.showError = [this](const QString& text, qint64 ms) { snackbar.showError(text, ms); };
    d.showInfo = [this](const QString& text, qint64 ms) { snackbar.showInfo(text, ms); };
    d.hideSnackbar = [this]() { snackbar.hide(); };
    d.ruleSets = &ruleSets;
    d.clockSkew = &clockSkew;
    d.origin = &origin;  // built right after the VPN service; reached only once both exist
    d.storageInit = &storageInit;
    d.l10n = []() -> const AppLocalizations* { return &appLocalizationsQml()->catalogue(); };
    d.mutateAndSaveSettings = [this](std::function<void(SavedSettings&)> mutation) {
        return mutateAndSaveSettings(&appState, &settings, std::move(mutation));
    };
    d.recordPositiveEvent = [this]() { return ratingPrompt.recordPositiveEvent(); };
    d.proxyChainReadiness = &proxyChainReadiness;  // built after the VPN service; reached only by a connect
    d.dialogs = []() { return DialogService::current(); };
    d.readStoredSelectedNode = []() { return storedSelectedNodeText(); };
    d.removeStoredSelectedNode = []() { return removeStoredSelectedNodeForVpn(); };
    return d;
}

VPNConnectionService::Deps AppServices::Parts::vpnConnectionDeps() {
    VPNConnectionService::Deps d;
    d.vpn = &vpn;
    d.ruleSets = &ruleSets;
    d.clock = &clock;
    d.loadSettings = [this]() { return settings.loadSettings(); };
    d.generate = [this](ConfigGenerationRequest request) { return vpnConfig.generateConfigWithContext(std::move(request)); };
    d.showInfo = [this](const QString& text) { snackbar.showInfo(text); };
    d.hideSnackbar = [this]() { snackbar.hide(); };
    d.updateSelectedNode = [this](std::optional<VpnNode> node) { return appState.updateSelectedNode(selectedNodeOf(std::move(node))); };
    d.updateSelectedProduct = [this](UserProductsResponse product) {
        return appState.updateSelectedProduct(std::optional<UserProductsResponse>(std::move(product)));
    };
    d.readStoredSelection = []() { return SelectedNodeStore::read(QStringLiteral("NodeSelectionService")); };
    d.selectedProduct = [this]() { return appState.selectedProductNotifier.value(); };
    d.rebuildCountryAutoNodes = [this](const UserProductsResponse& product, const AppLocalizations& l10n) {
        appState.updateCountryAutoNodes(generateCountryAutoNodes(product, l10n));
    };
    return d;
}

OriginIPServiceOptions AppServices::Parts::originOptions() {
    OriginIPServiceOptions o;
    o.vpn = &vpn;
    o.clock = &clock;
    o.telemetry = &sentry;
    return o;
}

AppCrashDetectionService::Options AppServices::Parts::crashDetectionOptions() {
    AppCrashDetectionService::Options o;
    o.clock = &clock;
    o.sentry = &sentry;
    // Built later than the detector; read only when a start is evaluated.
    o.remoteBool = [this](const QString& key) { return remoteConfig.getBool(key); };
    return o;
}

AffiliateService::Options AppServices::Parts::affiliateOptions() {
    AffiliateService::Options o;
    o.apiPath = &apiPath;
    o.storage = &safeStorage;
    o.transport = edges.http;  // unset: its own client
    o.clock = &clock;
    return o;
}

AppServices::AppServices(AppEdges edges) : _parts(std::make_unique<Parts>(std::move(edges))) {}
AppServices::~AppServices() {
    ProductService::setRefreshService(nullptr);
    CampaignAttributionService::instance().setOptions({});
    InstallIdProvider::instance().setPreferences(nullptr);
    PendingAcquisitionStore::instance().setPreferences(nullptr);
    SecureStorageService::instance().setPreferences(nullptr);
    SecureStorageService::instance().setKeyValueStore(nullptr);
}

Clock& AppServices::clock() const { return _parts->clock; }
StorageInitService& AppServices::storageInit() const { return _parts->storageInit; }
PreferencesBackend& AppServices::preferences() const { return _parts->preferences; }
SafeStorageService& AppServices::safeStorage() const { return _parts->safeStorage; }
StoreReadsGate& AppServices::storeReaders() const { return _parts->storeReaders; }
SentryClient& AppServices::sentryClient() const { return _parts->sentryClient; }
SentryService& AppServices::sentry() const { return _parts->sentry; }
AppCrashDetectionService& AppServices::crashDetection() const { return _parts->crashDetection; }
CrashRecoveryService& AppServices::crashRecovery() const { return _parts->crashRecovery; }
PrivacyConsentService& AppServices::privacyConsent() const { return _parts->privacyConsent; }
native::NativeMessenger& AppServices::messenger() const { return _parts->messenger; }
native::linux_host::LinuxNativeHost* AppServices::nativeHost() const { return _parts->nativeHost.get(); }
VpnNativeApi& AppServices::vpnNative() const { return _parts->vpnNative; }
ServersWiring& AppServices::servers() const { return _parts->servers; }
ClockSkewService& AppServices::clockSkew() const { return _parts->clockSkew; }
ApiPathService& AppServices::apiPath() const { return _parts->apiPath; }
RemoteConfigService& AppServices::remoteConfig() const { return _parts->remoteConfig; }
SettingsService& AppServices::settings() const { return _parts->settings; }
AppStateService& AppServices::appState() const { return _parts->appState; }
AuthService& AppServices::auth() const { return _parts->auth; }
UserSettingsSyncService& AppServices::settingsSync() const { return _parts->settingsSync; }
TicketCredentialRevalidation& AppServices::ticketRevalidation() const { return _parts->ticketRevalidation; }
// Sign-in runs on the same origin service, client and credentials as every account request.
AccountApiContext AppServices::accountApi() const { return _parts->auth.context().api; }
AuthServiceContext AppServices::authContext() const { return _parts->auth.context(); }
std::unique_ptr<RegistrationService> AppServices::newRegistrationService() const {
    return std::make_unique<RegistrationService>(_parts->apiPath, _parts->edges.http, &_parts->clock);
}
std::unique_ptr<PasswordResetService> AppServices::newPasswordResetService() const {
    return std::make_unique<PasswordResetService>(_parts->apiPath, _parts->edges.http, &_parts->clock);
}
V2RaySocksOptions AppServices::panelModule() const { return _parts->auth.context().panel; }
IapStatusService& AppServices::iapStatus() const { return _parts->iapStatus; }
NotificationPollService& AppServices::notificationPoll() const { return _parts->notificationPoll; }
AffiliateService& AppServices::affiliate() const { return _parts->affiliate; }
RatingPromptService& AppServices::ratingPrompt() const { return _parts->ratingPrompt; }
VPNService& AppServices::vpn() const { return _parts->vpn; }
RuleSetStatePublisher& AppServices::ruleSets() const { return _parts->ruleSets; }
OriginIPService& AppServices::origin() const { return _parts->origin; }
SingboxGroupsService& AppServices::singboxGroups() const { return _parts->singboxGroups; }
ConfigAdapterService& AppServices::configAdapter() const { return _parts->configAdapter; }
VPNConfigService& AppServices::vpnConfig() const { return _parts->vpnConfig; }
VPNConnectionService& AppServices::vpnConnection() const { return _parts->vpnConnection; }
WindowManagerService& AppServices::windowManager() const { return _parts->windowManager; }
TrayService& AppServices::tray() const { return _parts->tray; }
UpdateService& AppServices::updates() const { return _parts->updates; }
TVDetector& AppServices::tvDetector() const { return _parts->tvDetector; }
SnackbarService& AppServices::snackbar() const { return _parts->snackbar; }

} // namespace qn
