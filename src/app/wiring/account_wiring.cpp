/*
 * Builds the account services from the application's other parts and connects them in stages. The
 * constructor creates them, wireAppState links the application state with settings sync, remote
 * configuration and updates, and wireSession gives sign-in, the notification poller and install
 * attribution what they work with. Most links are bare pointers into AppParts or this struct, so
 * both must stay in place while the services run. A transport set in root.edges.http takes the
 * place of the clients otherwise made here.
 */
#include "app/wiring/account_wiring.h"

#include "app/wiring/app_parts.h"
#include "app/l10n_qml.h"
#include "app/view_context.h"
#include "app_localizations.h"
#include "core/http/bootstrap_http_client.h"
#include "services/ip/ip_detection_http_client.h"
#include "services/settings/sync_notices.h"
#include "services/vpn/config/carve_out.h"
#include "services/vpn/config/domain_rule_guards.h"
#include "storage/secure_storage_service.h"

namespace qn {

namespace {

std::shared_ptr<HttpTransport> accountClient(Clock& clock) {
    HttpClientOptions o = HttpClientFactory::clientOptions(clock, 10000);
    return std::make_shared<HttpClient>(std::move(o));
}

AffiliateService::Options affiliateOptions(AppParts& root) {
    AffiliateService::Options o;
    o.apiPath = &root.api.apiPath;
    o.storage = &root.storage.safeStorage;
    o.keyring = &root.storage.keyring;
    o.transport = root.edges.http;  // unset: its own client
    o.clock = &root.clock;
    return o;
}

} // namespace

void StoreReaders::enableStorageReads() {
    _crashDetection.setStorageReady(true);
    _iapStatus.enableStorageReads();
}

// Members are initialised in the order the header declares them, whatever the order of this list;
// auth and iapStatus therefore exist before the members that refer to them. The two lambdas read
// auth.context() when called, because wireSession fills it only later. root.edges.http is read
// here, so setting it after construction would leave accountHttp and publicIp on their own
// clients.
AccountWiring::AccountWiring(AppParts& root)
    : accountHttp(root.edges.http ? root.edges.http : accountClient(root.clock)),
      accountCredentials(root.storage.keyring),
      ticketRevalidation(root.clock),
      appStateAccount(root.storage.keyring, [this] { return auth.context().api; }, [this] { return auth.context().panel; },
                      &auth),
      publicIp(root.edges.http ? root.edges.http : IpDetectionHttpClient::create(HttpClientFactory::clientOptions(root.clock, 10000), &root.clock),
               root.clock),
      appState(root.clock),
      ratingPrompt(root.storage.storageInit),
      storeReaders(root.telemetry.crashDetection, iapStatus),
      affiliate(affiliateOptions(root)),
      installIds(&root.storage.preferences, root.clock),
      pendingAcquisitions(&root.storage.preferences, root.clock) {
    iapStatus.attach(root.storage.safeStorage, root.clock);
}

void AccountWiring::wireAppState(AppParts& root) {
    ticketRevalidation.install(&auth, &appState);
    appState.setSecureStorage(&root.storage.keyring);
    appState.setCollaborators(&appStateAccount, &root.vpn.appStateVpn, &publicIp, &root.settings.settings);
    appState.setSettingsSync(&root.settings.settingsSync);
    // Unset outside tests: the sync's own client, whose trust follows the remote configuration.
    root.settings.settingsSync.setAccountApi(&root.api.apiPath, root.edges.http, &accountCredentials);
    const RemoteConfigService* remote = &root.settings.remoteConfig;
    // Gives the domains of the saved rules that apnsShadowingRules picks out, an empty list when
    // there are none. The suffixes are fetched on each call, so a remote configuration that
    // arrives after wiring still counts.
    root.settings.settingsSync.setNotices(&root.notices, [remote](const SavedSettings& s) {
        const QStringList suffixes = effectiveApnsPushDomainSuffixes(remote->getApnsPushDomainSuffixes());
        QStringList domains;
        for (const DomainRule& rule : DomainRuleGuards::apnsShadowingRules(s.domainRules, suffixes)) domains << rule.domain();
        return domains;
    });
    root.settings.settingsSync.setAppState(&appState, &root.vpn.appStateVpn);
    appState.setUpdateService(&root.desktop.updates);
    // Saves reuse the maps of the last conversion; clearing the cache forgets that conversion.
    ProductService::setRefreshService(&appState.refreshService());
    appState.setRemoteConfig(&root.settings.remoteConfig);
    // The views' catalogue once the root view shows them.
    appState.setCurrentTexts([]() -> const AppLocalizations* {
        // Looked up on each call, as the views come up after this wiring; until a ViewContext
        // exists the result is null.
        return RootInstance<ViewContext>::find() ? &appLocalizationsQml()->catalogue() : nullptr;
    });
}

void AccountWiring::wireSession(AppParts& root) {
    // Has to come first: the poller's dependencies just below take auth.context().api, which would
    // otherwise still be unfilled.
    auth.setContext(authContext(root));
    NotificationPollDeps pollDeps{&root.clock, &root.storage.safeStorage, &root.telemetry.sentry, &root.settings.remoteConfig,
                                  &appState.savedSettingsNotifier, &appState.vpnStateNotifier, auth.context().api};
    // Notifications speak the language the views show (the process's default locale follows it).
    pollDeps.catalogue = [] { return lookupAppLocalizations(QLocale()); };
    // The member owns the source and the poller only borrows it, so it must be created before
    // get() and kept while the poller uses it.
    updateNotifications = std::make_unique<UpdateNotificationSource>(root.desktop.updates);
    pollDeps.updates = updateNotifications.get();
    notificationPoll.setDependencies(std::move(pollDeps));
    // Install attribution sends only for a signed-in session (its platform gate is closed here).
    CampaignAttributionOptions attribution;
    attribution.preferences = &root.storage.preferences;
    attribution.apiPath = &root.api.apiPath;
    attribution.http = accountHttp;
    attribution.clock = &root.clock;
    // Asked when needed rather than stored as a value, so signing in or out after wiring is
    // noticed.
    attribution.hasAuthenticatedSession = [this] { return auth.hasAuthenticatedSession(); };
    attribution.installId = &installIds;
    attribution.pending = &pendingAcquisitions;
    // The local options hide the member of the same name, hence the explicit this.
    this->attribution.setOptions(attribution);
}

// Only collects addresses and callbacks and starts nothing, so it can name services such as
// notificationPoll that get their own dependencies later.
AuthServiceContext AccountWiring::authContext(AppParts& root) {
    AuthServiceContext c;
    c.api.apiPath = &root.api.apiPath;
    // A bare pointer: accountHttp keeps the client alive and must not be replaced once this
    // context is in use.
    c.api.http = accountHttp.get();
    c.api.credentials = &accountCredentials;
    c.api.clock = &root.clock;
    c.api.clockSkew = &root.api.clockSkew;
    c.api.ticketRevalidation = &ticketRevalidation;
    c.api.renewalNotice = &root.subscriptions.renewalNotice;
    c.panel.apiPath = &root.api.apiPath;
    // Null unless the root brings a transport, unlike c.api.http, which falls back to the client
    // made in the constructor.
    c.panel.transport = root.edges.http;
    c.panel.remoteFlags = &root.settings.remoteConfig;
    c.panel.clock = &root.clock;
    c.panel.originHeaders = &root.vpn.origin;
    c.secureStorage = &root.storage.keyring;
    c.keyValue = &root.storage.safeStorage;
    c.settingsSync = &root.settings.settingsSync;
    c.notificationPoll = &notificationPoll;
    c.remoteConfig = &root.settings.remoteConfig;
    c.sentry = &root.telemetry.sentry;
    c.settings = &root.settings.settings;
    c.appState = &appState;
    c.clearProductState = [] { return ProductService::clearProductStateForSignOut(); };
    // The same refresh service that wireAppState hands to ProductService, so sign-in and the
    // product code share one.
    c.refresh = &appState.refreshService();
    c.iapStatus = &iapStatus;
    return c;
}

} // namespace qn
