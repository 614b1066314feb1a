#pragma once
// What the composition root owns: one struct per subsystem, built in this order from the root's
// edges and the subsystems before it (a later one is reached only by address or once the request
// runs), wired together once all exist, and torn down in reverse.
#include "app/notice_presenter.h"
#include "app/services.h"
#include "app/wiring/account_wiring.h"
#include "app/wiring/api_wiring.h"
#include "app/wiring/desktop_wiring.h"
#include "app/wiring/home_wiring.h"
#include "app/wiring/linux_rights_wiring.h"
#include "app/wiring/native_wiring.h"
#include "app/wiring/selection_wiring.h"
#include "app/wiring/servers_wiring.h"
#include "app/wiring/settings_wiring.h"
#include "app/wiring/storage_wiring.h"
#include "app/wiring/subscriptions_wiring.h"
#include "app/wiring/telemetry_wiring.h"
#include "app/wiring/vpn_wiring.h"
#include "core/remote_flags.h"
#include "core/service_root.h"
#include "core/time/clock.h"

namespace qn {

struct AppParts {
    explicit AppParts(AppEdges e);
    AppParts(const AppParts&) = delete;
    AppParts& operator=(const AppParts&) = delete;

    AppEdges edges;
    Clock& clock;
    // The operator's switches for the services built before the remote configuration.
    RemoteFlagsRelay remoteFlags;

    StorageWiring storage;
    TelemetryWiring telemetry;
    NativeWiring nativeSide;
    LinuxRightsWiring linuxRights;  // TUN rights, nftables, the managed AppImage runtime
    ApiWiring api;
    SettingsWiring settings;
    AccountWiring account;
    VpnWiring vpn;
    DesktopWiring desktop;
    SelectionWiring selection;  // node taps, package switch, automatic-node health
    // What services tell the user, worded in the user's language on the message line or in a
    // dialog. Earlier services hold its address; they reach it only once everything exists.
    NoticePresenter notices{&desktop.snackbar};
    // The account state tells its notices to the presenter for as long as both exist.
    struct AccountNoticesSlot {
        explicit AccountNoticesSlot(AccountNotices* n) : mine(n) { AccountNotices::setCurrent(n); }
        ~AccountNoticesSlot() {
            if (AccountNotices::current() == mine) AccountNotices::setCurrent(nullptr);
        }
        AccountNotices* mine;
    } accountNoticesSlot{&notices};
    // server list: the latency registry and the entry's connectivity check
    ServersWiring servers{clock, account.appState, vpn.vpn, nativeSide.vpnNative};
    HomeWiring home;
    // subscriptions: the pending-cancellation mirror
    SubscriptionsWiring subscriptions{*this};

    // The names reached through a static instance: bound once everything exists, released first,
    // so no service reaches another through them while being built or torn down.
    RootBinding<PreferencesBackend> preferencesBinding{storage.preferences, "PreferencesBackend"};
    RootBinding<SafeSharedPreferences> sharedPreferencesBinding{storage.sharedPreferences, "SafeSharedPreferences"};
    RootBinding<SafeStorageService> safeStorageBinding{storage.safeStorage, "SafeStorageService"};
    RootBinding<SecureStorageService> keyringBinding{storage.keyring, "SecureStorageService"};
    RootBinding<SecureBlobService> blobsBinding{storage.blobs, "SecureBlobService"};
    RootBinding<SentryClient> sentryClientBinding{telemetry.sentryClient, "SentryClient"};
    RootBinding<SentryService> sentryBinding{telemetry.sentry, "SentryService"};
    RootBinding<Telemetry> telemetryBinding{telemetry.sentry, "Telemetry"};
    RootBinding<PrivacyConsentService> privacyConsentBinding{telemetry.privacyConsent, "PrivacyConsentService"};
    RootBinding<AppCrashDetectionService> crashDetectionBinding{telemetry.crashDetection, "AppCrashDetectionService"};
    RootBinding<native::NativeMessenger> messengerBinding{nativeSide.messenger, "NativeMessenger"};
    RootBinding<CrashRecoveryService> crashRecoveryBinding{nativeSide.crashRecovery, "CrashRecoveryService"};
    RootBinding<ClockSkewService> clockSkewBinding{api.clockSkew, "ClockSkewService"};
    RootBinding<ApiPathService> apiPathBinding{api.apiPath, "ApiPathService"};
    RootBinding<RemoteConfigService> remoteConfigBinding{settings.remoteConfig, "RemoteConfigService"};
    RootBinding<SettingsService> settingsBinding{settings.settings, "SettingsService"};
    RootBinding<ProductLaunchMemo> productLaunchBinding{account.productLaunch, "ProductLaunchMemo"};
    RootBinding<AppStateService> appStateBinding{account.appState, "AppStateService"};
    RootBinding<AuthService> authBinding{account.auth, "AuthService"};
    RootBinding<IapStatusService> iapStatusBinding{account.iapStatus, "IapStatusService"};
    RootBinding<AffiliateService> affiliateBinding{account.affiliate, "AffiliateService"};
    RootBinding<InstallIdProvider> installIdsBinding{account.installIds, "InstallIdProvider"};
    RootBinding<PendingAcquisitionStore> pendingAcquisitionsBinding{account.pendingAcquisitions, "PendingAcquisitionStore"};
    RootBinding<CampaignAttributionService> attributionBinding{account.attribution, "CampaignAttributionService"};
    RootBinding<VPNService> vpnBinding{vpn.vpn, "VPNService"};
    RootBinding<VPNConnectionService> vpnConnectionBinding{vpn.vpnConnection, "VPNConnectionService"};
    RootBinding<DomainRuleAddIntent> domainRuleIntentBinding{vpn.domainRuleIntent, "DomainRuleAddIntent"};
    // The core's selector-group service, registered for the whole process.
    RootBinding<SingboxGroupsService> singboxGroupsBinding{vpn.singboxGroups, "SingboxGroupsService"};
    RootBinding<WindowManagerService> windowManagerBinding{desktop.windowManager, "WindowManagerService"};
    RootBinding<TrayService> trayBinding{desktop.tray, "TrayService"};
    RootBinding<SnackbarService> snackbarBinding{desktop.snackbar, "SnackbarService"};
    RootBinding<TVDetector> tvDetectorBinding{desktop.tvDetector, "TVDetector"};
};

} // namespace qn
