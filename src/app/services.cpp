/*
 * Builds the application's services as one object graph and hands out access to it. Constructing
 * AppServices creates Parts, whose AppParts constructor first builds the subsystem parts and then
 * runs the wiring steps that connect them. The plain accessors look up a member of a part, so what
 * they return is to be used only while the AppServices object lives. Account contexts are returned
 * by value, and the registration and password-reset services are made afresh for each caller.
 */
#include "app/services.h"

#include "app/wiring/app_parts.h"
#include "services/account/password_reset_service.h"
#include "services/account/registration_service.h"

namespace qn {

// The root's parts under the name the public header declares.
struct AppServices::Parts : AppParts {
    using AppParts::AppParts;
};

// Members are initialised in the order AppParts declares them, whatever the order written here.
// The parts receive the whole object while it is still being built, so a part's constructor may
// use only members initialised before it. The clock is read from the edges member because e has
// already been moved from.
AppParts::AppParts(AppEdges e)
    : edges(std::move(e)),
      clock(edges.clock ? *edges.clock : Clock::system()),
      storage(*this),
      telemetry(*this),
      nativeSide(*this),
      linuxRights(*this),
      api(*this),
      settings(*this),
      account(*this),
      vpn(*this),
      desktop(*this),
      selection(*this),
      home(*this) {
    // Wiring waits until the parts exist, since steps such as wireAppState() and wireHooks()
    // receive the whole object and can reach across parts. The account is connected in two steps,
    // with the VPN hooks and the keyring between them; keep this sequence when adding a step.
    settings.wireWriteGuard();
    account.wireAppState(*this);
    vpn.wireHooks(*this);
    storage.wireKeyring();
    account.wireSession(*this);
    desktop.wire(*this);
}

AppServices::AppServices(AppEdges edges) : _parts(std::make_unique<Parts>(std::move(edges))) {}
AppServices::~AppServices() {
    // A destructor's body runs before its members are destroyed, so ProductService is given null
    // while the parts still exist.
    ProductService::setRefreshService(nullptr);
}

// The const of these accessors covers the pointer to the parts, not the parts themselves, which is
// why they can return mutable references.
Clock& AppServices::clock() const { return _parts->clock; }
StorageInitService& AppServices::storageInit() const { return _parts->storage.storageInit; }
StorageBootstrap& AppServices::storageBootstrap() const { return _parts->storage.bootstrap; }
SafeSharedPreferences& AppServices::sharedPreferences() const { return _parts->storage.sharedPreferences; }
PreferencesBackend& AppServices::preferences() const { return _parts->storage.preferences; }
SafeStorageService& AppServices::safeStorage() const { return _parts->storage.safeStorage; }
SecureStorageService& AppServices::secureStorage() const { return _parts->storage.keyring; }
HomeWiring& AppServices::home() const { return _parts->home; }
SubscriptionsWiring& AppServices::subscriptions() const { return _parts->subscriptions; }
LinuxRightsWiring& AppServices::linuxRights() const { return _parts->linuxRights; }
// Held by the account part, although the header lists it with storage.
StoreReadsGate& AppServices::storeReaders() const { return _parts->account.storeReaders; }
SentryClient& AppServices::sentryClient() const { return _parts->telemetry.sentryClient; }
SentryService& AppServices::sentry() const { return _parts->telemetry.sentry; }
AppCrashDetectionService& AppServices::crashDetection() const { return _parts->telemetry.crashDetection; }
// Comes from the native side, unlike the crash detection above, which belongs to telemetry.
CrashRecoveryService& AppServices::crashRecovery() const { return _parts->nativeSide.crashRecovery; }
PrivacyConsentService& AppServices::privacyConsent() const { return _parts->telemetry.privacyConsent; }
native::NativeMessenger& AppServices::messenger() const { return _parts->nativeSide.messenger; }
// A borrowed pointer: the native part keeps ownership, so callers must not delete it.
native::linux_host::LinuxNativeHost* AppServices::nativeHost() const { return _parts->nativeSide.nativeHost.get(); }
VpnNativeApi& AppServices::vpnNative() const { return _parts->nativeSide.vpnNative; }
ServersWiring& AppServices::servers() const { return _parts->servers; }
ClockSkewService& AppServices::clockSkew() const { return _parts->api.clockSkew; }
ApiPathService& AppServices::apiPath() const { return _parts->api.apiPath; }
RemoteConfigService& AppServices::remoteConfig() const { return _parts->settings.remoteConfig; }
SettingsService& AppServices::settings() const { return _parts->settings.settings; }
AppStateService& AppServices::appState() const { return _parts->account.appState; }
AuthService& AppServices::auth() const { return _parts->account.auth; }
UserSettingsSyncService& AppServices::settingsSync() const { return _parts->settings.settingsSync; }
TicketCredentialRevalidation& AppServices::ticketRevalidation() const { return _parts->account.ticketRevalidation; }
// Sign-in runs on the same origin service, client and credentials as every account request.
AccountApiContext AppServices::accountApi() const { return _parts->account.auth.context().api; }
// The caller gets its own context object, and later changes to that object do not reach the one
// held by auth.
AuthServiceContext AppServices::authContext() const { return _parts->account.auth.context(); }
// The caller owns the result, but it is built on the root's origin service and clock, so release
// it before the root goes away.
std::unique_ptr<RegistrationService> AppServices::newRegistrationService() const {
    return std::make_unique<RegistrationService>(_parts->api.apiPath, _parts->edges.http, &_parts->clock);
}
std::unique_ptr<PasswordResetService> AppServices::newPasswordResetService() const {
    return std::make_unique<PasswordResetService>(_parts->api.apiPath, _parts->edges.http, &_parts->clock);
}
// Taken from the same auth context as accountApi(), so both follow what sign-in was set up with.
V2RaySocksOptions AppServices::panelModule() const { return _parts->account.auth.context().panel; }
IapStatusService& AppServices::iapStatus() const { return _parts->account.iapStatus; }
NotificationPollService& AppServices::notificationPoll() const { return _parts->account.notificationPoll; }
AffiliateService& AppServices::affiliate() const { return _parts->account.affiliate; }
RatingPromptService& AppServices::ratingPrompt() const { return _parts->account.ratingPrompt; }
VPNService& AppServices::vpn() const { return _parts->vpn.vpn; }
ProxyChainStorageService& AppServices::proxyChainStorage() const { return _parts->vpn.proxyChainStorage; }
RuleSetStatePublisher& AppServices::ruleSets() const { return _parts->vpn.ruleSets; }
OriginIPService& AppServices::origin() const { return _parts->vpn.origin; }
SingboxGroupsService& AppServices::singboxGroups() const { return _parts->vpn.singboxGroups; }
ConfigAdapterService& AppServices::configAdapter() const { return _parts->vpn.configAdapter; }
VPNConfigService& AppServices::vpnConfig() const { return _parts->vpn.vpnConfig; }
VPNConnectionService& AppServices::vpnConnection() const { return _parts->vpn.vpnConnection; }
// Node taps and node health live in the selection part, not in the VPN part the header groups them
// with.
NodeTapService& AppServices::nodeTaps() const { return _parts->selection.nodeTaps; }
AutoNodeHealthStore& AppServices::autoNodeHealth() const { return _parts->selection.autoNodeHealth; }
// The desktop part is wired last in the AppParts constructor, so no caller can get at these
// services through the root before that step is done.
WindowManagerService& AppServices::windowManager() const { return _parts->desktop.windowManager; }
TrayService& AppServices::tray() const { return _parts->desktop.tray; }
UpdateService& AppServices::updates() const { return _parts->desktop.updates; }
TVDetector& AppServices::tvDetector() const { return _parts->desktop.tvDetector; }
SnackbarService& AppServices::snackbar() const { return _parts->desktop.snackbar; }

} // namespace qn
