#pragma once
// The composition root: builds every service once, in a visible order grouped by subsystem, hands
// each its collaborators, and binds the names the product reaches through a static instance
// (SettingsService::instance() and the like) for as long as it lives. There is one per process.
#include <memory>

namespace qn {

class AffiliateService;
class ApiPathService;
class AuthService;
struct AuthServiceContext;
class UserSettingsSyncService;
struct AccountApiContext;
struct V2RaySocksOptions;
class PasswordResetService;
class RegistrationService;
class SafeSharedPreferences;
class SecureStorageService;
class StorageBootstrap;
class TicketCredentialRevalidation;
class AppCrashDetectionService;
class AppStateService;
class Clock;
class ClockSkewService;
class CrashRecoveryService;
class HttpTransport;
class KeyringBackend;
class IapStatusService;
class NotificationPollService;
class PreferencesBackend;
class PrivacyConsentService;
class RatingPromptService;
class RemoteConfigService;
class SafeStorageService;
class SentryClient;
class SentryService;
class SettingsService;
class ServersWiring;
class SingboxGroupsService;
class SnackbarService;
class StorageInitService;
class StoreReadsGate;
class TVDetector;
class TrayService;
class UpdateService;
class VPNService;
class VPNConfigService;
class VPNConnectionService;
class ProxyChainStorageService;
class NodeTapService;
class AutoNodeHealthStore;
class ConfigAdapterService;
class OriginIPService;
class RuleSetStatePublisher;
class VpnNativeApi;
class WindowManagerService;
namespace native {
class NativeMessenger;
namespace linux_host {
class LinuxNativeHost;
}
} // namespace native

// What the root takes from outside the process; unset members are the application's own.
struct AppEdges {
    Clock* clock = nullptr;                     // unset: the system clock
    PreferencesBackend* preferences = nullptr;  // unset: the preferences file
    // Origin discovery and the account API's requests; unset: the HTTPS clients.
    std::shared_ptr<HttpTransport> http;
    // False: no core host answers the native channels (tests answer them themselves).
    bool nativeHost = true;
    // The keyring holding the cache blobs' key; unset: the root's keyring wrapper.
    SecureStorageService* blobKeyring = nullptr;
    // The guarded preferences store; unset: the root's own over the preferences file.
    SafeSharedPreferences* sharedPreferences = nullptr;
    // What the root's keyring wrapper stores in; unset: the platform keyring.
    std::shared_ptr<KeyringBackend> keyring = nullptr;
};

struct HomeWiring;
struct SubscriptionsWiring;
struct LinuxRightsWiring;

class AppServices {
public:
    explicit AppServices(AppEdges edges = {});
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    Clock& clock() const;

    // storage
    StorageInitService& storageInit() const;
    StorageBootstrap& storageBootstrap() const;
    SafeSharedPreferences& sharedPreferences() const;
    PreferencesBackend& preferences() const;
    SafeStorageService& safeStorage() const;
    // The keyring wrapper: the credential pair, its session cache and the remembered accounts.
    SecureStorageService& secureStorage() const;
    // The store's readers that wait for it: the crash-loop detector, then the purchase-status cache.
    StoreReadsGate& storeReaders() const;

    // telemetry
    SentryClient& sentryClient() const;
    SentryService& sentry() const;
    AppCrashDetectionService& crashDetection() const;
    CrashRecoveryService& crashRecovery() const;
    PrivacyConsentService& privacyConsent() const;

    // native
    native::NativeMessenger& messenger() const;
    native::linux_host::LinuxNativeHost* nativeHost() const;  // null without one
    VpnNativeApi& vpnNative() const;

    // api
    ClockSkewService& clockSkew() const;
    ApiPathService& apiPath() const;

    // settings
    RemoteConfigService& remoteConfig() const;
    SettingsService& settings() const;
    UserSettingsSyncService& settingsSync() const;

    // account
    AppStateService& appState() const;
    AuthService& auth() const;
    // What sign-in and sign-out run on (AuthService(services.authContext()) makes another).
    AuthServiceContext authContext() const;
    TicketCredentialRevalidation& ticketRevalidation() const;
    // What the account API clients run on (WHMCSService(services.accountApi())).
    AccountApiContext accountApi() const;
    // What the panel module client runs on (V2RaySocksService::getAllPackages(..., services.panelModule())).
    V2RaySocksOptions panelModule() const;
    // A new one per screen that needs it, on the root's origin service.
    std::unique_ptr<RegistrationService> newRegistrationService() const;
    std::unique_ptr<PasswordResetService> newPasswordResetService() const;
    IapStatusService& iapStatus() const;
    NotificationPollService& notificationPoll() const;
    AffiliateService& affiliate() const;
    RatingPromptService& ratingPrompt() const;

    // vpn
    VPNService& vpn() const;
    RuleSetStatePublisher& ruleSets() const;
    OriginIPService& origin() const;
    SingboxGroupsService& singboxGroups() const;
    ConfigAdapterService& configAdapter() const;
    VPNConfigService& vpnConfig() const;
    // The home screen's button: connect with retries and rule-set fallback, disconnect.
    VPNConnectionService& vpnConnection() const;
    // the user's own exit proxy, stored with its secrets apart (the proxy-chain card)
    ProxyChainStorageService& proxyChainStorage() const;
    // A tap on a node or an automatic node: commit, then a hot switch or a node-switch reconnect.
    NodeTapService& nodeTaps() const;
    AutoNodeHealthStore& autoNodeHealth() const;

    // desktop and views
    WindowManagerService& windowManager() const;
    TrayService& tray() const;
    UpdateService& updates() const;
    TVDetector& tvDetector() const;
    SnackbarService& snackbar() const;

    // server list: latency registry and the entry's connectivity check
    ServersWiring& servers() const;
    // the application shell and the home screen
    HomeWiring& home() const;
    // subscriptions: the pending-cancellation mirror
    SubscriptionsWiring& subscriptions() const;
    // Linux TUN rights, the nftables probe and the managed AppImage runtime
    LinuxRightsWiring& linuxRights() const;

private:
    struct Parts;
    std::unique_ptr<Parts> _parts;
};

} // namespace qn
