/*
 * Collects the application's services into one struct of pointers and connects the view helpers to
 * them. The constructor binds a helper only when the services it depends on are present, so a
 * context built from a partial set still works with the other helpers unbound. The destructor
 * takes back what outside objects hold of this context and unbinds the helpers.
 */
#include "app/view_context.h"
#include "utils/server_html.h"

#include "app/wiring/home_wiring.h"
#include "app/wiring/subscriptions_wiring.h"
#include "app/wiring/linux_rights_wiring.h"

#include "app/services.h"
#include "screens/servers/server_list_views.h"
#include "services/platform/tv_detector.h"
#include "services/update/update_service.h"
#include "services/vpn/vpn_service.h"
#include "storage/secure_storage_service.h"

namespace qn {

// Apart from pages, which comes from its own function, this stores plain addresses without
// ownership, so the root must outlive the context that uses them.
ViewContext::Services ViewContext::servicesOf(AppServices& root) {
    Services s;
    s.appState = &root.appState();
    s.vpn = &root.vpn();
    s.connection = &root.vpnConnection();
    s.auth = &root.auth();
    s.secure = &root.secureStorage();
    s.remote = &root.remoteConfig();
    s.clock = &root.clock();
    s.windowManager = &root.windowManager();
    s.settings = &root.settings();
    s.settingsSync = &root.settingsSync();
    s.nodeTaps = &root.nodeTaps();
    s.servers = &root.servers();
    s.pages = pagesServicesOf(root);
    s.consent = &root.privacyConsent();
    s.root = &root;
    s.origin = &root.origin();
    s.navigation = &root.home().navigation;
    s.vpnNative = &root.vpnNative();
    s.homeActions = &root.home().actions;
    s.autoNodePoll = &root.home().autoNodePoll;
    s.directPriorityDismissals = &root.home().directPriorityDismissals;
    s.applePushBypassHint = &root.home().applePushBypassHint;
    s.directPriorityToggle = &root.home().directPriorityToggle;
    s.pendingCancellations = &root.subscriptions().pendingCancellations;
    s.renewalNotice = &root.subscriptions().renewalNotice;
    s.linuxAdmin = &root.linuxRights().admin;
    s.linuxRuntime = &root.linuxRights().runtime;
    s.updates = &root.updates();
    s.storageInit = &root.storageInit();
    return s;
}

ViewContext::ViewContext(Services services, QObject* parent)
    : QObject(parent), _services(services), _rootView(_navigator) {
    // Each guard covers the pointers dereferenced behind it. With appState but no vpn, for
    // example, the account is bound and receives a null vpn pointer, while the connection stays
    // unbound.
    if (_services.clock) _keyringStatus.setClock(*_services.clock);
    if (_services.appState && _services.vpn) _connection.bind(*_services.vpn, *_services.appState);
    if (_services.appState) _account.bind(*_services.appState, {_services.vpn, _services.auth, &_navigator});
    if (_services.appState && _services.remote) _settings.bind(*_services.appState, *_services.remote);
    // Without all three services _serverList stays null.
    if (_services.appState && _services.clock && _services.servers)
        _serverList = std::make_unique<ServerListViews>(_services, _navigator);
    _launchAnnouncement.setServices(_services.pages);
    // The dialogs reach the services through this context only.
    if (const AppServices* root = _services.root) {
        SnackbarService* snackbar = &root->snackbar();
        _crashRecovery.setPromptServices({&root->crashDetection(), _services.appState, snackbar, &_navigator});
        _diagnostics.setSnackbar(snackbar);
        ReferralDialog::Services referral;
        referral.affiliate = &root->affiliate();
        SecureStorageService* secure = &root->secureStorage();
        // The keyring is read when the dialog asks for the address, not now. The lambda holds the
        // storage's address, so the storage must live as long as the dialog can ask.
        referral.credentialEmail = [secure] { return ReferralDialog::keyringEmail(secure); };
        referral.storage = &root->safeStorage();
        referral.preferences = &root->preferences();
        referral.snackbar = snackbar;
        referral.navigator = &_navigator;
        _referral.setServices(std::move(referral));
    }
    _update.setService(_services.updates);
    // Set before attach(), so a tap that arrives from then on already finds its opener. The lambda
    // holds this context, which detaches the taps in its destructor.
    _notificationTaps.setUpdateOpener([this] { _update.show(); });
    if (_services.pages.poll) _notificationTaps.attach(*_services.pages.poll, _services.appState);
    if (_services.pages.poll && _services.clock) _notifications.bind(*_services.pages.poll, *_services.clock, _navigator);
    // The picker gets the address of a member of this context, so the destructor has to withdraw
    // it.
    if (_services.pages.picker) _services.pages.picker->useFallback(&_fileDialog);
}

// All of this runs while the members still exist. The unbind calls have no guards, so they also
// run for helpers the constructor left unbound.
ViewContext::~ViewContext() {
    // The desktop's picker may outlive the views.
    if (_services.pages.picker) _services.pages.picker->useFallback(nullptr);
    _notificationTaps.detach();
    _notifications.unbind();
    _serverList.reset();
    _connection.unbind();
    _account.unbind();
    _settings.unbind();
}

// False when the context was built without a root.
bool ViewContext::isTV() const { return _services.root && _services.root->tvDetector().isTV(); }

// Gives a reference, so it suits callers that rely on a context being there. AppTvBackNavigation,
// which may run without one, uses find() and tests for null.
ViewContext& ViewContext::instance() { return RootInstance<ViewContext>::get("ViewContext"); }

// The namespace must be spelled out: the bare name would find this member first and call itself
// without end.
QString ViewContext::richTextWithoutLoads(const QString& html) const { return qn::richTextWithoutLoads(html); }

} // namespace qn
