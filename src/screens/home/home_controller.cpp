/*
 * Drives the home screen: it turns the account, tunnel and settings notifiers into texts, flags
 * and rows, and passes the user's taps back to the services. setContext takes the service
 * pointers, load subscribes and starts the setup that waits for storage, and unload ends the
 * page's work. _screen is set between those two, and late callbacks test it before acting. Changes
 * meet in refreshUsage and refreshPrompt, which recompute their part and emit changed. Preview
 * readings, once given, stand in for the services in many getters. Coroutines hold QPointers,
 * since a connect or dialog can outlive the page.
 */
#include "screens/home/home_controller.h"
#include "screens/home/package_names.h"
#include "core/time/required_clock.h"

#include "app/l10n_qml.h"
#include "components/dialogs/launch_announcement_dialog.h"
#include "app/view_context.h"
#include "screens/servers/server_list_views.h"
#include "screens/settings/settings_controller.h"
#include "screens/settings/settings_opener.h"
#include "screens/settings/settings_card_support.h"
#include "screens/servers/server_list_entry.h"
#include "storage/storage_init_service.h"
#include "services/platform/url_opener.h"
#include "services/products/package_usage.h"
#include "services/selection/node_tap_service.h"
#include "services/ui/dialog_service.h"
#include "app/auto_node_poll.h"
#include "app/wiring/servers_wiring.h"
#include "services/latency/ping_manager.h"
#include "app/home_actions.h"
#include "app/shell_controller.h"
#include "services/settings/remote_config_service.h"
#include "services/ui/navigation_service.h"
#include "services/ui/snackbar_service.h"
#include "services/vpn/vpn_mode_utils.h"
#include "app_localizations_qml.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/account/notification_poll_service.h"
#include "services/desktop/window_manager_service.h"
#include "services/products/node_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_service.h"
#include "services/vpn/vpn_debounce_config.h"
#include "services/settings/settings_service.h"
#include "services/vpn/current_connected_node.h"
#include "services/vpn/config/direct_priority_card_dismissal_store.h"
#include "services/vpn/config/domain_rule_guards.h"
#include "utils/server_html.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace qn {

namespace {
constexpr const char* kTag = "[HomePage]";

// Asked anew at each call instead of being kept, so a language change reaches the next text that
// is built.
const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }

// No figures at all: a package the server has not filled in yet.
bool emptyData(const UserProductsResponse& p) { return p.u + p.d == 0 && p.transferEnable == 0; }

// The automatic node the tile shows while nothing is chosen: the selected package's, else the
// first package's. Shown only; it is stored when a connect goes ahead on it or the tile is tapped.
std::optional<AutoNode> shownDefaultNode(AppStateService& appState) {
    // A selected package settles the answer; the first package is looked at only when none is
    // selected, and without packages there is no node to show.
    const auto selected = appState.selectedProductNotifier.value();
    if (selected) return NodeService::buildDefaultAutoNode(*selected);
    const auto& products = appState.productsNotifier().value();
    if (products.isEmpty()) return std::nullopt;
    return NodeService::buildDefaultAutoNode(products.first());
}

} // namespace

// The home screen as a running connect sees it; a connect may outlive the page and its controller.
class HomeController::Screen final : public ConnectScreen {
public:
    // A connect shares ownership of this object and can keep it after the controller is destroyed.
    // The QPointer is null then, and the calls do nothing.
    explicit Screen(HomeController& home) : _home(&home) {}
    void setConnectingState(bool connecting) override {
        if (_home) _home->setConnectingState(connecting);
    }
    // This screen offers no cancel of its own; a connect runs to its end.
    bool connectCancelledByUser() const override { return false; }
    // Connect without a node: the server list, through the shared entry.
    bool isServerListLoading() const override {
        ServerListViews* list = servers();
        return list && list->entry().isLoadingServerList();
    }
    void openServerList(const QList<UserProductsResponse>&) override {
        if (ServerListViews* list = servers()) spawn(QStringLiteral("HomeController.openServerList"), list->entry().onServerListButtonTap());
    }

private:
    // Null once the controller, its context or the list view is missing; the list then reads as
    // not loading and opening it does nothing.
    ServerListViews* servers() const { return _home && _home->_context ? _home->_context->serverList() : nullptr; }
    QPointer<HomeController> _home;
};

// The home screen as a node tap sees it: its connecting flag and its automatic-node poll.
class HomeController::TapHome final : public NodeTapHome {
public:
    explicit TapHome(HomeController& home) : _home(&home) {}
    void setConnectingState(bool connecting) override {
        if (_home) _home->setConnectingState(connecting);
    }
    void restartAutoSelectorPipeline() override {
        if (_home) _home->restartAutoSelectorPipeline();
    }

private:
    QPointer<HomeController> _home;
};

// The home screen as the launch announcement sees it: shown while loaded; the announcement is the
// root's dialog.
class HomeController::LaunchView final : public LaunchAnnouncementView {
public:
    explicit LaunchView(HomeController& home) : _home(&home), _dialog(home._context ? home._context->launchAnnouncement() : nullptr) {}
    // An unloaded page reads as not mounted even while its controller is still alive, because
    // unload drops _screen.
    bool isMounted() const override { return _home && _home->_screen; }
    Task<> checkNotifications() override {
        QPointer<LaunchAnnouncementDialog> dialog = _dialog;
        if (dialog) co_await dialog->checkNotifications();
    }

private:
    QPointer<HomeController> _home;
    QPointer<LaunchAnnouncementDialog> _dialog;
};

// The home screen in the VPN service's availability-listener slot.
class HomeController::ClashApiListener final : public ClashApiAvailabilityListener {
public:
    explicit ClashApiListener(HomeController& home) : _home(&home) {}
    void onClashApiAvailabilityChanged(bool available) override {
        if (_home) _home->_onClashApiAvailabilityChanged(available);
    }

private:
    QPointer<HomeController> _home;
};

HomeController::HomeController(QObject* parent) : QObject(parent) {
    // followShownMode runs on each changed signal, and it emits nothing itself, so there is no
    // loop. Qt calls slots in the order they were connected, so the highlight is already up to
    // date when later listeners read it.
    connect(this, &HomeController::changed, this, &HomeController::followShownMode);
}

HomeController::~HomeController() {
    // The VPN service was given a raw pointer, so the listener is taken out of its slot before the
    // unique_ptr destroys it. The notifier listeners and the timers capture this; they are removed
    // and cancelled here so that none runs on a destroyed controller.
    if (_vpn && _clashApiListener) _vpn->clearClashApiAvailabilityListener(_clashApiListener.get());
    _subscriptions.reset();
    _screen.reset();
    if (_resetTimer && _clock) _clock->cancelTimer(*_resetTimer);
    if (_promptTimer && _clock) _clock->cancelTimer(*_promptTimer);
    if (_cooldownTimer && _clock) _clock->cancelTimer(*_cooldownTimer);
    if (_slideTimer && _clock) _clock->cancelTimer(*_slideTimer);
    cancelRestorationTimers();
}

int HomeController::modeSlideMs() {
#ifdef QN_TEST_BUILD
    // A journey stretches the slide to tap inside it without racing real time.
    bool ok = false;
    // Accepts 1 to 60000 ms. A missing variable, text that is no number, zero, a negative or a
    // larger value falls through to kModeSlideMs.
    const int stretched = qEnvironmentVariableIntValue("QN_TEST_MODE_SLIDE_MS", &ok);
    if (ok && stretched > 0 && stretched <= 60000) return stretched;
#endif
    return int(kModeSlideMs);
}

// Ten seconds more than kWorstCaseConnectMs, so that the safety reset does not cut off a slow
// connect that is still within its time.
qint64 HomeController::safetyResetMs() { return VPNConnectionService::kWorstCaseConnectMs + 10000; }

void HomeController::setContext(ViewContext* context) {
    // A repeated call with the same context must not connect the two models a second time, as each
    // change would then be signalled twice.
    if (context == _context) return;
    if (_context) {
        // Drops the old models' connections to this object whatever their slot, including the ones
        // load made on the connection model.
        disconnect(_context->connection(), nullptr, this, nullptr);
        disconnect(_context->account(), nullptr, this, nullptr);
    }
    _context = context;
    // Stands in for the services of a null context, so that the pointers below are replaced and do
    // not go on naming the previous context's services.
    const ViewContext::Services none;
    const ViewContext::Services& services = context ? context->services() : none;
    _appState = services.appState;
    _vpn = services.vpn;
    _connection = services.connection;
    _clock = services.clock;
    if (context) {
        connect(context->connection(), &ConnectionModel::changed, this, &HomeController::changed);
        connect(context->account(), &AccountModel::changed, this, &HomeController::changed);
    }
    emit contextChanged();
    emit changed();
}

// load, the launch check and onTap ask this first, and then use the four services without testing
// each again.
bool HomeController::hasServices() const { return _context && _appState && _vpn && _connection && _clock; }

bool HomeController::signingOut() const { return _context && _context->account()->signingOut(); }

// A node to connect on: the chosen one, else the package's automatic node the tile shows.
bool HomeController::hasNode() const {
    if (!_context) return false;
    return _context->connection()->hasNode() || (_appState && shownDefaultNode(*_appState));
}

ConnectionModel::State HomeController::state() const {
    return _context ? _context->connection()->state() : ConnectionModel::State::Disconnected;
}

QString HomeController::buttonText() const {
    // The override shows "connecting" before the tunnel has moved. It ends with a change of
    // connection state, with the end of the cooldown, or when a tap finishes without having moved
    // anything. Without a context the button reads as for a signed-out user with no connection.
    if (_overrideText) return *_overrideText;
    const UserState user = _context ? _context->account()->userState() : UserState::notLogin;
    const VpnConnectionState state = _context ? _context->connection()->vpnState() : VpnConnectionState::disconnected;
    return VPNConnectionService::getConnectionButtonText(user, state, &texts());
}

QString HomeController::vpnStateName() const {
    return qn::vpnStateName(_context ? _context->connection()->vpnState() : VpnConnectionState::disconnected);
}

void HomeController::load() {
    if (!hasServices()) return;  // a preview without services
    // Set before the listeners and coroutines below are started: they test _screen and would treat
    // the page as unloaded without it.
    _screen = std::make_shared<Screen>(*this);
    _tapHome = std::make_shared<TapHome>(*this);
    _context->setNodeTapHome(_tapHome);
    // The destructor removes the listeners, so dropping _subscriptions is the one step that unload
    // and the controller's destructor need for them. It uses the service pointer stored here, not
    // the controller's member, so that service has to outlive this object even when the context
    // changes.
    struct Subscriptions {
        AppStateService* appState;
        int product = 0, products = 0, ip = 0, settings = 0, user = 0, node = 0, loading = 0;
        ~Subscriptions() {
            appState->isLoadingNotifier.removeListener(loading);
            appState->selectedProductNotifier.removeListener(product);
            appState->productsNotifier().removeListener(products);
            appState->ipAddressNotifier.removeListener(ip);
            appState->savedSettingsNotifier.removeListener(settings);
            appState->userStateNotifier.removeListener(user);
            appState->selectedNodeNotifier.removeListener(node);
        }
    };
    auto subs = std::make_shared<Subscriptions>();
    subs->appState = _appState;
    subs->product = _appState->selectedProductNotifier.addListener([this] { refreshUsage(); });
    subs->products = _appState->productsNotifier().addListener([this] { refreshUsage(); });
    subs->ip = _appState->ipAddressNotifier.addListener([this] { emit changed(); });
    subs->loading = _appState->isLoadingNotifier.addListener([this] {
        onLoadingChanged();
        emit changed();
    });
    subs->settings = _appState->savedSettingsNotifier.addListener([this] { refreshPrompt(); });
    NavigationService* navigation = _context->services().navigation;
    subs->user = _appState->userStateNotifier.addListener([this, navigation] {
        // Signed out: the shell's highlight goes back to the main page.
        if (navigation && _appState->userStateNotifier.value() == UserState::notLogin)
            spawn(QStringLiteral("NavigationService.resetToHome"), navigation->resetToHome());
        // Runs at each change of the user state. A sign-in while the page is shown starts the
        // polling and the announcement check; the check keeps itself to one at a time.
        if (_appState->userStateNotifier.value() == UserState::loginNormal) {
            startNotificationPolling();
            checkLaunchAnnouncement();
        }
        maybeDeliverRenewalNotice();
        refreshUsage();
    });
    subs->node = _appState->selectedNodeNotifier.addListener([this] {
        checkMainCard();
        refreshPrompt();
    });
    _subscriptions = subs;
    // The Direct Priority suggestion follows the tunnel, the node, the settings, the dismissals and
    // the remote configuration.
    connect(_context->connection(), &ConnectionModel::changed, this, &HomeController::refreshPrompt, Qt::UniqueConnection);
    // Qt::UniqueConnection keeps a repeated load from adding the same connection twice. It works
    // for member functions only, which is why connections made to lambdas are held in handles
    // instead.
    connect(_context->navigator(), &Navigator::changed, this, &HomeController::followPurchasePage, Qt::UniqueConnection);
    _purchasePageShown = _context->navigator()->current() == Navigator::Route::Renewal;
    // Dropped before it is made again, so a second load, or one with another context, leaves a
    // single connection and none to the previous store.
    QObject::disconnect(_dismissalsConnection);
    if (DirectPriorityCardDismissalStore* dismissals = _context->services().directPriorityDismissals) {
        dismissals->ensureLoaded();
        _dismissalsConnection = connect(dismissals, &DirectPriorityCardDismissalStore::changed, this, &HomeController::refreshPrompt);
    }
    QObject::disconnect(_remoteConnection);
    if (RemoteConfigService* remote = _context->services().remote)
        _remoteConnection = connect(remote, &RemoteConfigService::configRevisionChanged, this, &HomeController::refreshPrompt);
    if (navigation) spawn(QStringLiteral("NavigationService.initialize"), navigation->initialize());
    QObject::disconnect(_actionsConnection);
    if (HomeActions* actions = _context->services().homeActions)
        _actionsConnection = connect(actions, &HomeActions::changed, this, &HomeController::changed);
    QObject::disconnect(_pollConnection);
    if (AutoNodePoll* poll = _context->services().autoNodePoll) {
        _pollConnection = connect(poll, &AutoNodePoll::changed, this, &HomeController::changed);
        // A node chosen while this screen's connect runs starts nothing: the connect's end does.
        poll->follow([self = QPointer<HomeController>(this)] { return self && self->_connecting; });
        // The connection model follows the tunnel first; a connect on an automatic node starts the poll.
        connect(_context->connection(), &ConnectionModel::changed, this, [this, poll] {
            // The model's changed signal covers more than the state, so a poll that already runs
            // is left alone here.
            if (state() == ConnectionModel::State::Connected && !poll->running() && poll->canStart()) poll->start();
        });
    }
    // Made once and registered at each load, since unload only takes it out of the VPN service's
    // slot.
    if (!_clashApiListener) _clashApiListener = std::make_unique<ClashApiListener>(*this);
    _vpn->setClashApiAvailabilityListener(_clashApiListener.get());
    refreshUsage();
    refreshPrompt();
    checkMainCard();
    _lastState = state();
    // Asked here directly, because a cooldown can already be running when the page loads, with no
    // change of state to start its display.
    checkCooldown();
    // The usage rows hold worded texts: a language change words them again.
    connect(appLocalizationsQml(), &AppLocalizationsQml::languageChanged, this, &HomeController::onLanguageChanged, Qt::UniqueConnection);
    startAccountUpkeep();
    // Covers an account that was signed in before this page loaded, for which no change of user
    // state need follow.
    if (_appState->userStateNotifier.value() == UserState::loginNormal) startNotificationPolling();
    maybeDeliverRenewalNotice();
    spawn(QStringLiteral("HomeController.initializeAfterStorageReady"), initializeAfterStorageReady());
    emit changed();
}

void HomeController::markStorageError() {
    // The loading flag comes down together with the error status; otherwise the page would go on
    // waiting for packages that nothing is fetching.
    if (_appState) _appState->isLoadingNotifier.setValue(false);
    if (ServerListViews* list = _context ? _context->serverList() : nullptr) list->entry().setStatus(ProductDataStatus::storageError);
}

Task<> HomeController::initializeAfterStorageReady() {
    const QPointer<HomeController> self(this);
    StorageInitService* storage = _context ? _context->services().storageInit : nullptr;
    if (!storage) {
        log::warn(QString(kTag) + " ⚠️ Skipping storage initialization - service not available");
        markStorageError();
        co_return;
    }
    std::optional<QString> failure;
    try {
        const SharedFuture<void> ready = storage->ready();
        co_await ready;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The page may have been unloaded or destroyed during the wait, and then neither the error nor
    // the setup concerns it any more.
    if (!self || !_screen) co_return;
    if (failure) {
        log::error(QString(kTag) + " ❌ Storage initialization failed before HomePage setup: " + *failure);
        markStorageError();
        co_return;
    }
    co_await initializeAppState();
    if (!self || !_screen || !_context) co_return;
    // The settings load made the run's crash-loop check: a pending restore question may be asked.
    _context->crashRecoveryDialog().crashCheckFinished();
}

// Runs the start-up in order: the application state, the settings, and, for a signed-in account
// only, the stored packages and a renewed check of the stored sign-in. The service and context
// pointers are copied first, so the steps after a wait need not read members of a controller that
// may be gone.
Task<> HomeController::initializeAppState() {
    const QPointer<HomeController> self(this);
    AppStateService* appState = _appState;
    const QPointer<ViewContext> context = _context;
    // Looks the list up at each use, as the context can disappear during a wait. A null result
    // means the status is simply not set.
    auto entry = [context]() -> ServerListEntry* {
        ServerListViews* list = context ? context->serverList() : nullptr;
        return list ? &list->entry() : nullptr;
    };
    try {
        // Each call follows the tunnel afresh: a sign-out stopped following it.
        co_await appState->initializeApp();
        co_await appState->initializeSettings();
        if (!self || !_screen) co_return;
        if (appState->userStateNotifier.value() != UserState::loginNormal) {
            log::info(QString(kTag) + " 📦 User not logged in - no products to load");
            // Being signed out counts as a finished, empty load and not as an error, so the list
            // does not wait for packages.
            if (ServerListEntry* e = entry()) e->setStatus(ProductDataStatus::succeededEmpty);
            co_return;
        }
        log::info(QString(kTag) + " 📦 Starting initial product load...");
        // Doubles as a marker: the restore callback replaces this status when it publishes
        // packages, so one still at loading after the restore shows that nothing came, and it goes
        // back to notStarted.
        if (ServerListEntry* e = entry()) e->setStatus(ProductDataStatus::loading);
        const std::shared_ptr<AppStateView> view = context->rootView().homeView();
        const AppStateService::UserStateCallback noUserState;
        const AppStateService::ProductsCallback onRestored = [self, entry](std::optional<UserProductsResponse>,
                                                                           std::optional<NodeService::SelectedNode>,
                                                                           QList<UserProductsResponse> products) {
            // A restore that arrives after the page was left or during a sign-out must not mark
            // the list as filled.
            if (!self || !self->_screen || self->signingOut()) return;
            log::info(QString(kTag) + QStringLiteral(" 📦 Products restored from cache: %1 products").arg(products.size()));
            if (ServerListEntry* e = entry())
                e->setStatus(products.isEmpty() ? ProductDataStatus::succeededEmpty : ProductDataStatus::succeededWithData);
        };
        co_await appState->checkAndRestoreAuthState(view, noUserState, onRestored);
        co_await appState->revalidateStoredSignIn(view, noUserState);
        // A restore that published nothing leaves the server list free to fetch on its own.
        if (ServerListEntry* e = entry(); e && e->status() == ProductDataStatus::loading) e->setStatus(ProductDataStatus::notStarted);
        UserSettingsSyncService* sync = context ? context->services().settingsSync : nullptr;
        // The user state is asked again, because the waits above include a new check of the
        // sign-in and may have ended it.
        if (self && sync && appState->userStateNotifier.value() == UserState::loginNormal)
            spawn(QStringLiteral("UserSettingsSyncService.autoSyncOnStartup"), sync->autoSyncOnStartup());
    } catch (const std::exception& error) {
        log::error(QString(kTag) + " Error initializing app state: " + QString::fromUtf8(error.what()));
        if (!self) co_return;
        // A failed start-up ends as signed out, with the loading flag down and a network error on
        // the list, so the page offers a way on instead of loading without end.
        appState->userStateNotifier.setValue(UserState::notLogin);
        appState->isLoadingNotifier.setValue(false);
        if (ServerListEntry* e = entry()) e->setStatus(ProductDataStatus::networkError);
    }
}

void HomeController::checkLaunchAnnouncement() {
    if (!hasServices() || !_screen || _launchCheckPending) return;
    if (_appState->userStateNotifier.value() != UserState::loginNormal) return;
    // Stays set from the queued call to the end of the check, so another change of user state in
    // between does not start a second one.
    _launchCheckPending = true;
    // After the current frame: the page is drawn before a dialog covers it.
    QMetaObject::invokeMethod(
        this, [this] { spawn(QStringLiteral("RefreshService.checkNotificationsOnLaunch"), runLaunchAnnouncement()); },
        Qt::QueuedConnection);
}

Task<> HomeController::runLaunchAnnouncement() {
    QPointer<HomeController> self(this);
    if (!_screen || !_appState) {
        // The page was unloaded between queueing and running. Without clearing the flag here, no
        // later announcement check could start.
        _launchCheckPending = false;
        co_return;
    }
    std::shared_ptr<LaunchAnnouncementView> view = std::make_shared<LaunchView>(*this);
    co_await _appState->refreshService().checkNotificationsOnLaunch(view);
    if (self) _launchCheckPending = false;
}

// The periodic product refresh while a signed-in account is shown, and the foreground hook: the
// window shown again (from the tray) tells a sign-out that happened while it was hidden.
void HomeController::startAccountUpkeep() {
    if (!_context || !_appState) return;
    const std::shared_ptr<AppStateView> view = _context->rootView().homeView();
    // The refresh loop starts for any state other than signed out, which is wider than the
    // loginNormal test used for notification polling.
    if (_appState->userStateNotifier.value() != UserState::notLogin) {
        const AppStateService::UserStateCallback noUserState;
        const AppStateService::ProductsCallback noProducts;
        spawn(QStringLiteral("HomeController.initCheckLoop"), _appState->initCheckLoop(view, noUserState, noProducts));
    }
    // Both are dropped before being made again, so that after a repeated load one hiding of the
    // window saves the state once.
    QObject::disconnect(_foregroundConnection);
    QObject::disconnect(_applicationStateConnection);
    // The application going to the background (inactive or suspended) saves what is shown, as hiding
    // the window does.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        AppStateService* appState = _appState;
        _applicationStateConnection = connect(app, &QGuiApplication::applicationStateChanged, this, [appState](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) return;
            spawn(QStringLiteral("AppStateService.persistCurrentState"), appState->_persistCurrentState());
        });
    }
    WindowManagerService* windows = _context->services().windowManager;
    if (QWindow* window = windows ? windows->window() : nullptr) {
        AppStateService* appState = _appState;
        _foregroundConnection = connect(window, &QWindow::visibleChanged, this, [this, appState, view](bool visible) {
            if (visible) {
                // Back in front: the notification poll catches up (unless it just polled).
                if (NotificationPollService* poll = _context ? _context->services().pages.poll : nullptr) {
                    // Qt does not support exceptions that leave a slot, and the foreground refresh
                    // below has to run even when the poll fails.
                    try {
                        poll->onAppResumed();
                    } catch (const std::exception& e) {
                        log::warn(QString(kTag) + " NotificationPollService.onAppResumed failed: " + QString::fromUtf8(e.what()));
                    }
                }
                // Left out during a sign-out, so that no refresh starts for an account that is
                // being removed.
                if (!signingOut()) appState->onAppForeground(view);
                // The window's first appearance has no hide before it and so does not count as a
                // return to the foreground.
                if (_wasInBackground) onForeground();
                _wasInBackground = false;
            } else {
                _wasInBackground = true;
                onBackground();
                spawn(QStringLiteral("AppStateService.persistCurrentState"), appState->_persistCurrentState());
            }
        });
    }
}

void HomeController::_onClashApiAvailabilityChanged(bool available) {
    if (!available || !_screen || !_context) return;
    AutoNodePoll* poll = _context->services().autoNodePoll;
    if (_connecting) {
        // Only noted while a connect runs: starting now could follow a node that the connect is
        // about to replace. startOwedPoll makes the start once the flag is down.
        _pollStartOwed = true;
    } else if (poll && poll->canStart() && !poll->running()) {
        log::info(QString(kTag) + " 📊 _onClashApiAvailabilityChanged: Clash API now available, starting auto-selector");
        poll->start();
    }
    ServersWiring* servers = _context->services().servers;
    // The connected node is measured again only on a tunnel that is up; an interface that becomes
    // available earlier leaves the test out.
    if (servers && _vpn && _vpn->stateOrDisconnected() == VpnConnectionState::connected) servers->pingManager().refreshConnectedNodeUrlTest();
}

// A start the connecting flag held back, once the flag is down: whatever order the tunnel, the
// selection and the controller arrived in, the poll runs when they all hold.
void HomeController::startOwedPoll() {
    if (_connecting || !_pollStartOwed) return;
    // Cleared before the poll is asked, so one held-back start gives one attempt, even when the
    // poll cannot start at that moment.
    _pollStartOwed = false;
    AutoNodePoll* poll = _context && _screen ? _context->services().autoNodePoll : nullptr;
    if (poll && poll->canStart() && !poll->running()) poll->start();
}

// Undoes load while the controller lives on, so timers and connections are ended one by one and
// their handles emptied for the next load. The context and the service pointers stay, as
// setContext owns that step.
void HomeController::unload() {
    if (_vpn && _clashApiListener) _vpn->clearClashApiAvailabilityListener(_clashApiListener.get());
    QObject::disconnect(_foregroundConnection);
    QObject::disconnect(_applicationStateConnection);
    QObject::disconnect(_dismissalsConnection);
    QObject::disconnect(_remoteConnection);
    if (_context) disconnect(_context->connection(), &ConnectionModel::changed, this, &HomeController::refreshPrompt);
    if (_context) disconnect(_context->navigator(), &Navigator::changed, this, &HomeController::followPurchasePage);
    _postPurchaseRefreshPending = false;
    if (_promptTimer && _clock) _clock->cancelTimer(*_promptTimer);
    _promptTimer.reset();
    _promptExpiry.reset();
    if (_cooldownTimer && _clock) _clock->cancelTimer(*_cooldownTimer);
    _cooldownTimer.reset();
    onBackground();
    QObject::disconnect(_actionsConnection);
    QObject::disconnect(_pollConnection);
    if (AutoNodePoll* poll = _context ? _context->services().autoNodePoll : nullptr) {
        // The poll was given a callback that asks this controller about its connect; it is taken
        // away before the poll is stopped.
        poll->unfollow();
        poll->stop();
    }
    _subscriptions.reset();
    _screen.reset();
    _tapHome.reset();
    // Comes after _screen is dropped: setConnectingState calls startOwedPoll, which then sees an
    // unloaded page and clears a held-back start without starting the poll.
    if (_connecting) setConnectingState(false);
    _pollStartOwed = false;
}

void HomeController::restartAutoSelectorPipeline() {
    AutoNodePoll* poll = _context ? _context->services().autoNodePoll : nullptr;
    if (!poll || !_screen) return;
    // Unlike the other starts here, this one asks neither canStart nor running, so a node tap
    // reaches the poll even while it is at work.
    poll->start();
}

void HomeController::setConnectingState(bool connecting) {
    if (signingOut()) {
        log::info(QString(kTag) + " ⏭️ Connecting state left alone while signing out");
        return;
    }
    // Each call ends the earlier safety timer, so the time is counted from the latest connect and
    // an old timer cannot clear a newer connecting flag.
    if (_resetTimer && _clock) _clock->cancelTimer(*_resetTimer);
    _resetTimer.reset();
    _connecting = connecting;
    log::info(QString(kTag) + " 🔄 Connection state set to: " + (connecting ? "connecting" : "not connecting"));
    if (connecting && _clock) {
        // Frees the button when a connect never reports its end. The handle is emptied first
        // because the timer has fired and must not be cancelled later.
        _resetTimer = _clock->startTimer(safetyResetMs(), [this] {
            _resetTimer.reset();
            if (!_connecting || !_screen) return;
            log::info(QString(kTag) + " 🔄 Connection timeout - resetting connecting state");
            _connecting = false;
            // This path changes _connecting directly and not through setConnectingState, so a poll
            // start that was held back has to be released here as well.
            startOwedPoll();
            emit changed();
        });
    }
    startOwedPoll();
    emit changed();
}

// The connection's message in the application's simple dialog, titled "Error", with OK alone (both
// in the user's language).
void HomeController::showError(const QString& text) {
    DialogService* dialogs = DialogService::current();
    // Without a dialog service the message is dropped; there is no second place where it is shown.
    if (!dialogs) return;
    PremiumDialogRequest request;
    request.title = texts().error();
    request.message = text;
    request.type = PremiumDialogType::error;
    PremiumDialogAction ok;
    ok.label = texts().ok();
    ok.isPrimary = true;
    ok.closesDialog = true;
    ok.value = 1;
    request.actions = {ok};
    // The service and the request are passed as parameters and not captured. Parameters are kept
    // in the coroutine's own frame, while captures belong to the temporary lambda, which is gone
    // once the coroutine has suspended and control returns here.
    spawn(QStringLiteral("HomeController.connectionError"), [](DialogService* d, PremiumDialogRequest r) -> Task<> {
        const std::optional<int> closed = co_await d->showCustom(std::move(r));
        Q_UNUSED(closed);
    }(dialogs, std::move(request)));
}

void HomeController::tap() {
    if (!_screen) return;
    // Inside the connect cooldown a tap starts nothing; a disconnected button says it is connecting.
    if (VPNDebounceConfig::isInConnectionCooldown(requiredClock(_clock, "HomeController"))) {
        // In any other state the tap is ignored without a word. The label set here ends with the
        // cooldown's last tick or with the next change of connection state.
        if (state() == ConnectionModel::State::Disconnected) {
            _overrideText = texts().text(u"connecting");
            emit changed();
        }
        return;
    }
    // Signed in and not connected with nothing to connect on (no node chosen and no package
    // automatic node on the tile): the server list opens instead of a connect.
    if (_appState && _appState->userStateNotifier.value() == UserState::loginNormal &&
        _vpn->stateOrDisconnected() != VpnConnectionState::connected && !_appState->selectedNodeNotifier.value() &&
        !shownDefaultNode(*_appState)) {
        requestServerList();
        return;
    }
    // Signed in, disconnected, with a node to connect on: the label says so at once.
    if (_appState && _appState->userStateNotifier.value() == UserState::loginNormal &&
        _vpn->stateOrDisconnected() == VpnConnectionState::disconnected) {
        // Set before the connect is spawned, so the user sees an answer at once. If the connect is
        // then refused or cancelled, the end of onTap takes the label back.
        _overrideText = texts().text(u"connecting");
        emit changed();
    }
    spawn(QStringLiteral("HomeController.tap"), onTap());
}

QString HomeController::statusText() const {
    switch (state()) {
    case ConnectionModel::State::Connected: return texts().text(u"connected");
    case ConnectionModel::State::Connecting: return texts().text(u"connecting");
    case ConnectionModel::State::Disconnecting: return texts().text(u"disconnecting");
    case ConnectionModel::State::Disconnected:
    // A failed connection reads as disconnected. Both states are listed instead of a default
    // label, so a compiler can warn when a new state has no text.
    case ConnectionModel::State::Failed: break;
    }
    return texts().text(u"disconnected");
}

QString HomeController::publicIp() const {
    // What a preview was told wins over the services it may have attached.
    if (_readings) return _readings->ip;
    if (_appState) return _appState->ipAddressNotifier.value();
    return QString::fromLatin1(AppStateService::kUnknownIp);
}

void HomeController::showReadings(Readings readings) {
    // Once set, the readings win over the services in the getters that look at them, and
    // refreshUsage leaves the rows alone. The prompt and the cooldown are replaced only when a
    // value was given.
    _readings = std::move(readings);
    const bool english = appLocalizationsQml()->catalogue().localeName().startsWith(QLatin1String("en"));
    _usage.setProducts(_readings->products, _readings->selected, texts(), english);
    if (_readings->prompt) _prompt = *_readings->prompt;
    _mainCardFailed = _readings->mainCardFailed;
    if (_readings->cooldown) _cooldownRemaining = *_readings->cooldown;
    emit changed();
}

bool HomeController::canCopyIp() const {
    const QString ip = publicIp();
    // The marker for an unknown address is itself a text, so a test for emptiness alone would let
    // it be copied.
    return !ip.isEmpty() && ip != QLatin1String(AppStateService::kUnknownIp);
}

void HomeController::copyIp() {
    if (!canCopyIp()) return;
    QGuiApplication::clipboard()->setText(publicIp());
    SnackbarService::instance().showSuccess(texts().text(u"copiedToClipboard"));
}

std::optional<SavedSettings> HomeController::settings() const {
    return _appState ? _appState->savedSettingsNotifier.value() : std::nullopt;
}

bool HomeController::modeChipShown() const {
    if (_readings) return _readings->tun.has_value();
    const auto s = settings();
    // isTunMode has three answers: yes, no, and undecided. The undecided one hides the chip, while
    // tunMode reads it as false.
    return s && VpnModeUtils::isTunMode(&*s).has_value();
}

bool HomeController::tunMode() const {
    if (_readings) return _readings->tun.value_or(false);
    const auto s = settings();
    return s && VpnModeUtils::isTunMode(&*s).value_or(false);
}

QString HomeController::nodeCountry() const {
    if (!_appState) return QString();
    const auto selected = _appState->selectedNodeNotifier.value();
    if (!selected) return QString();
    // Only a NewSystemProduct record gives a country here; an automatic node, a stored map and the
    // other kinds of product node end in an empty text.
    if (const auto* node = std::get_if<ProductNode>(&*selected))
        if (const auto* n = std::get_if<NewSystemProduct>(node)) return n->country.value_or(QString()).toUpper();
    return QString();
}

QString HomeController::autoMemberText() const {
    AutoNodePoll* poll = _context ? _context->services().autoNodePoll : nullptr;
    if (!poll || !poll->memberName()) return QString();
    const auto latency = poll->memberLatency();
    // A member "Node A" measured at 45 ms gives "Node A · 45 ms"; before a measurement the name
    // stands alone.
    return *poll->memberName() + (latency ? QStringLiteral(" · %1 ms").arg(*latency) : QString());
}

HomeController::RoutingChoice HomeController::shownMode() const {
    if (_readings && _readings->pendingMode) return *_readings->pendingMode;
    HomeActions* actions = _context ? _context->services().homeActions : nullptr;
    // A change that is still waiting is shown as though it were in force. Only without one is the
    // mode resolved from the settings and the remote configuration, and with neither at hand the
    // answer is Rule.
    std::optional<RoutingMode> mode = actions ? actions->pendingRoutingMode() : std::nullopt;
    const auto s = settings();
    if (!mode && s && _context && _context->services().remote)
        mode = RoutingModeResolver::resolve(*s, *_context->services().remote).effectiveMode();
    switch (mode.value_or(RoutingMode::rule)) {
    case RoutingMode::global: return RoutingChoice::Global;
    case RoutingMode::directPriority: return RoutingChoice::DirectPriority;
    case RoutingMode::rule: break;
    }
    return RoutingChoice::Rule;
}

bool HomeController::modeSelectorShown() const {
    if (_readings) return true;
    // The resolver needs both the user's settings and the remote configuration, so without either
    // there is no mode that could be shown truthfully.
    return settings().has_value() && _context && _context->services().remote;
}

bool HomeController::modePending() const {
    if (_readings) return _readings->pendingMode.has_value();
    HomeActions* actions = _context ? _context->services().homeActions : nullptr;
    return actions && actions->pendingRoutingMode().has_value();
}

QString HomeController::modeQueuedText() const {
    if (!modePending()) return QString();
    // shownMode gives the waiting mode here, since modePending was true. Only global has its own
    // wording; a waiting Direct Priority uses the same text as the rule mode.
    const bool global = shownMode() == RoutingChoice::Global;
    return texts().text(u"routingChangeQueued", {texts().text(global ? u"proxyGlobalMode" : u"proxyPacMode")});
}

bool HomeController::modeLocked() const {
    if (_readings && _readings->lockCaption) return true;
    RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
    return remote && RoutingModeResolver::baseModeLockedByRemoteConfig(*remote);
}

QString HomeController::modeLockCaption() const {
    // The caption sits under the Direct Priority row: under a lock to global neither shows.
    if (!modeLocked() || !directPriorityRowShown()) return QString();
    if (_readings && _readings->lockCaption) return *_readings->lockCaption;
    RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
    return settings_cards::lockOf(remote, QStringLiteral("mode.proxy_type_default")).caption;
}

bool HomeController::directPriorityRowShown() const {
    if (_readings) return _readings->directPriorityRow;
    const auto s = settings();
    RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
    // The resolver is asked last, and an unwanted row is ruled out first: custom rules hide it,
    // and so does a switched-off feature. A mode that emits no policy rules hides it too.
    if (!s || !remote || s->useCustomRules) return false;
    if (!RoutingModeResolver::directPriorityFeatureEnabled(s->directPriorityModeEnabled, *remote)) return false;
    return RoutingModeResolver::resolve(*s, *remote).emitsPolicyRules();
}

bool HomeController::directPriorityOn() const {
    const auto s = settings();
    RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
    return s && remote && RoutingModeResolver::resolve(*s, *remote).defaultsToDirect();
}

void HomeController::tapMode(RoutingChoice choice) {
    HomeActions* actions = _context ? _context->services().homeActions : nullptr;
    const auto s = settings();
    // modeSliding refuses a second tap while the highlight still moves, and the clock is needed
    // for the timer that ends this guard.
    if (!actions || !s || modeLocked() || modeSliding() || !_clock) return;
    // The selector can ask for two modes only: any choice other than Global becomes rule, and
    // Direct Priority is switched separately by setDirectPriority.
    const RoutingMode mode = choice == RoutingChoice::Global ? RoutingMode::global : RoutingMode::rule;
    // A tap on the mode in force does nothing, unless a change waits or the stored pair is invalid.
    const RoutingModeResolution r = RoutingModeResolver::resolve(*s, *_context->services().remote);
    // The comparison with rule is exact. While directPriority is the effective mode, a tap on Rule
    // is not taken as in force and goes on to the mode change.
    const bool inForce = mode == RoutingMode::global ? r.effectiveMode() == RoutingMode::global : r.effectiveMode() == RoutingMode::rule;
    if (!actions->pendingRoutingMode() && r.requestedMode() && inForce) return;
    _slideToGlobal = mode == RoutingMode::global;
    _globalShown = shownMode() == RoutingChoice::Global;  // where the shown mode starts from
    // The highlight leaves at the tap, not when the save has stored the mode: the guard below and
    // the slide the user sees cover the same time.
    _highlightGlobal = _slideToGlobal;
    // A later tap raises the counter, so when an earlier tap's save ends late it cannot take back
    // the highlight of the newer one.
    const quint64 tapId = ++_modeTapId;
    // The signal at the end of the slide makes the view read modeSliding again, so that it accepts
    // taps once more.
    arm(_slideTimer, modeSlideMs(), [this] { emit changed(); });
    emit changed();
    spawn(QStringLiteral("HomeActions.handleModeChange"),
          [](QPointer<HomeController> self, HomeActions* actions, RoutingMode mode, quint64 tapId) -> Task<> {
              co_await actions->handleModeChange(mode);
              // Neither stored nor parked: the highlight goes back to the mode shown.
              if (self && self->_modeTapId == tapId && self->_highlightGlobal) {
                  self->_highlightGlobal.reset();
                  emit self->changed();
              }
          }(this, actions, mode, tapId));
}

HomeController::RoutingChoice HomeController::highlightMode() const {
    // The highlight has two positions, so Direct Priority sits on Rule.
    if (_highlightGlobal) return *_highlightGlobal ? RoutingChoice::Global : RoutingChoice::Rule;
    return shownMode() == RoutingChoice::Global ? RoutingChoice::Global : RoutingChoice::Rule;
}

void HomeController::followShownMode() {
    const bool global = shownMode() == RoutingChoice::Global;
    // Example: Rule is shown and Global is tapped, so _slideToGlobal is true. When Global is
    // stored, the highlight is released but the timer runs on, as the slide goes that way. Should
    // the mode fall back to Rule in that time, the directions differ and the timer is cancelled.
    if (global == _globalShown) return;
    _globalShown = global;
    // The shown mode moved (stored, parked, forced): the highlight follows it from here, and a
    // slide towards the other mode ends its guard so the next tap is taken.
    _highlightGlobal.reset();
    if (_slideTimer && global != _slideToGlobal) {
        _clock->cancelTimer(*_slideTimer);
        _slideTimer.reset();
    }
}

void HomeController::setDirectPriority(bool enable) {
    HomeActions* actions = _context ? _context->services().homeActions : nullptr;
    // A request for the state already in force is dropped, so a switch that only repeats its value
    // saves nothing.
    if (!actions || modeLocked() || enable == directPriorityOn()) return;
    spawn(QStringLiteral("HomeActions.directPriority"), actions->handleDirectPrioritySubOptionChange(enable));
}

void HomeController::openDirectPriorityHelp() {
    if (!directPriorityRowShown() || modeLocked() || _directPriorityHelpOpen) return;
    _directPriorityHelpOpen = true;
    emit changed();
}

void HomeController::closeDirectPriorityHelp() {
    if (!_directPriorityHelpOpen) return;
    _directPriorityHelpOpen = false;
    emit changed();
}

void HomeController::addDomainRuleFromHelp() {
    // While Direct Priority is on, traffic goes direct by default, so the exception worth adding
    // is a proxy rule; while it is off, it is a direct rule.
    const bool active = directPriorityOn();
    closeDirectPriorityHelp();
    // The rules settings take the staked action when they open within three minutes.
    DomainRuleAddIntent::instance().stake(active ? DomainRuleAction::proxy : DomainRuleAction::direct);
    spawn(QStringLiteral("HomeController.openRules"), SettingsOpener::openAndSave(_context, SettingsController::RulesTab));
}

void HomeController::turnOffDirectPriorityFromHelp() {
    closeDirectPriorityHelp();
    setDirectPriority(false);
}

bool HomeController::hasOnlyExpiredPackages(const QList<UserProductsResponse>& products) {
    for (const UserProductsResponse& p : products) {
        // Package records, when there are any, decide alone; node lists count only for a product
        // without them. A product with neither counts as expired, and so does an empty list as a
        // whole, which is why the callers test for an empty list themselves.
        if (p.package && !p.package->isEmpty()) {
            for (const auto& record : *p.package)
                if (isActivePackageStatus(record.status)) return false;
        } else if ((p.classic && !p.classic->isEmpty()) || (p.newSystem && !p.newSystem->isEmpty())) {
            return false;
        }
    }
    return true;
}

bool HomeController::packagesShown() const {
    if (_readings) return !_readings->products.isEmpty();
    if (!_appState || _appState->userStateNotifier.value() != UserState::loginNormal) return false;
    const QList<UserProductsResponse> products = _appState->productsNotifier().value();
    // One product with figures is enough. A list in which no product has any is treated as still
    // loading and not as packages to show.
    return !products.isEmpty() && !std::all_of(products.begin(), products.end(), emptyData) && !hasOnlyExpiredPackages(products);
}

void HomeController::onLanguageChanged() {
    // refreshUsage returns at once in a preview, so the rows of a preview get their new wording
    // here.
    if (_readings) {
        const bool english = appLocalizationsQml()->catalogue().localeName().startsWith(QLatin1String("en"));
        _usage.setProducts(_readings->products, _readings->selected, texts(), english);
    }
    refreshUsage();
    emit changed();
}

void HomeController::refreshUsage() {
    if (!_appState || _readings) return;
    const bool english = appLocalizationsQml()->catalogue().localeName().startsWith(QLatin1String("en"));
    const QList<UserProductsResponse> products = _appState->productsNotifier().value();
    const auto selected = _appState->selectedProductNotifier.value();
    _usage.setProducts(products, selected, texts(), english);
    // An open picker gets the same list as the rows, so the package a user taps there is one the
    // account still has.
    if (_pickerOpen) _picker.setPackages(products, selected, texts());
    const bool filled = packagesShown();
    if (filled) {
        // Allows the single request again, in case a later publication comes without figures.
        _loadRequested = false;
        checkUsageWarnings(products);
    } else if (packagesLoading() && _appState->lastProductsPublicationOutcome != ProductsPublicationOutcome::unknown &&
               !_loadRequested && _appState->userStateNotifier.value() == UserState::loginNormal &&
               !_appState->isLoadingNotifier.value()) {
        // Signed in and a list was published with no packages, or none with figures: ask for them once (before
        // the first publication the start-up's own restore is still on its way).
        ServerListViews* list = _context ? _context->serverList() : nullptr;
        if (list && !list->entry().isFetchingProducts()) {
            // Set before the call is queued, as further notifications can arrive before it runs
            // and would otherwise queue more fetches.
            _loadRequested = true;
            const QPointer<HomeController> self(this);
            // Queued because this method can run inside a products notifier's callback, and the
            // fetch should not begin in the middle of that publication.
            QMetaObject::invokeMethod(
                this,
                [self, list] {
                    if (self && self->_screen) spawn(QStringLiteral("HomeController.fetchProductDataOnce"), list->entry().fetchProductDataOnce());
                },
                Qt::QueuedConnection);
        }
    }
    emit changed();
}

namespace {
// A real number as the warning key writes it: 10240 gives "10240.0".
QString realText(double v) {
    // Whole numbers below 1e15 go through an integer and get ".0", since the general format would
    // print 10240 without a fraction. Others are written with 17 significant digits, enough to
    // tell any two doubles apart.
    if (v == std::floor(v) && std::abs(v) < 1e15) return QString::number(qint64(v)) + QStringLiteral(".0");
    return QString::number(v, 'g', 17);
}
} // namespace

bool HomeController::packageSlotShown() const {
    if (packagesShown()) return true;
    if (!packagesLoading()) return false;
    // _appState needs no test here, as packagesLoading is true only with that service. The slot is
    // held open for packages without figures, but not for an empty list or for expired packages
    // only.
    const QList<UserProductsResponse> products = _appState->productsNotifier().value();
    return !products.isEmpty() && !hasOnlyExpiredPackages(products);
}

bool HomeController::packagesLoading() const {
    if (!_appState || _readings) return false;
    if (_appState->userStateNotifier.value() != UserState::loginNormal) return false;
    const QList<UserProductsResponse> products = _appState->productsNotifier().value();
    // all_of is true for an empty list, so a signed-in account without a single product counts as
    // loading too; refreshUsage depends on this to ask for the packages.
    return std::all_of(products.begin(), products.end(), emptyData);
}

// Each used-up package warns once an hour at most, after the current frame.
void HomeController::checkUsageWarnings(const QList<UserProductsResponse>& products) {
    if (!_clock) return;
    for (const UserProductsResponse& p : products) {
        // Bytes become MiB in floating point: 10737418240 bytes are 10240.0.
        const double used = double(p.u + p.d) / 1024.0 / 1024.0;
        const double total = double(p.transferEnable) / 1024.0 / 1024.0;
        // Skips a package without figures, 0 of 0, and one still below its allowance. Use equal to
        // the allowance already counts as used up.
        if ((used == 0 && total == 0) || used < total) continue;
        // A package "Basic" with 10 GiB gives the key "Basic_10240.0_exhausted". The allowance is
        // part of it, so a package that was enlarged and used up again can warn without waiting
        // out the quiet time.
        const QString key = p.name.value_or(QString()) + QLatin1Char('_') + realText(total) + QStringLiteral("_exhausted");
        const qint64 now = _clock->epochMs();
        // A key that was never stored reads as 0, which makes the difference the whole time since
        // the epoch, so the first warning passes.
        if (now - _shownWarnings.value(key, 0) <= kUsageWarningQuietMs) continue;
        // Noted when the warning is queued and not when it is shown, so several refreshes in a row
        // queue just one.
        _shownWarnings.insert(key, now);
        const QPointer<HomeController> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, p] {
                if (self && self->_screen) spawn(QStringLiteral("HomeController.usageWarning"), self->showUsageWarning(p));
            },
            Qt::QueuedConnection);
    }
}

Task<> HomeController::showUsageWarning(UserProductsResponse product) {
    DialogService* dialogs = DialogService::current();
    if (!dialogs) co_return;
    // A negative sum is raised to 0, so neither the share nor the printed amount goes below
    // nothing.
    const qint64 usedBytes = std::max<qint64>(0, product.u + product.d);
    const double used = double(usedBytes) / 1024.0 / 1024.0;
    const double total = double(product.transferEnable) / 1024.0 / 1024.0;
    // Worked out again here, because a tap on a usage row also leads to this dialog for a package
    // that is only running low.
    const bool exhausted = used >= total;
    const QList<UserProductsResponse> products = shownProducts();
    const auto selected = shownSelection();
    std::optional<UserProductsResponse> alternative;
    const auto id = product.tryGetUuid();
    const auto selectedId = selected ? selected->tryGetUuid() : std::nullopt;
    // Another package is offered only when the used-up one is the one selected; for any other
    // package a switch would not change what the user is running on.
    if (exhausted && id && selectedId && *id == *selectedId) alternative = findBestAlternativePackage(products, &product);

    // An allowance of 0 gives a share of 0 instead of a division by zero, and overuse is held at
    // the top: 15 of 10 GiB prints as 100.0%.
    const double share = total > 0 ? std::clamp(used / total, 0.0, 1.0) : 0.0;
    PremiumDialogRequest request;
    request.type = exhausted ? PremiumDialogType::error : PremiumDialogType::warning;
    request.title = texts().text(exhausted ? u"trafficExhausted" : u"trafficRunningOut");
    QStringList lines{shownPackageName(product.name, texts()),
                      formatBytes(usedBytes) + QStringLiteral(" / ") + formatBytes(product.transferEnable) + QStringLiteral(" (") +
                          QString::number(share * 100, 'f', 1) + QStringLiteral("%)")};
    if (alternative) lines << texts().text(u"packageExhaustedSwitchAvailable");
    request.message = lines.join(QLatin1Char('\n'));
    enum { Ok = 0, Upgrade = 1, Switch = 2 };
    // The flag after the label goes to one action of the dialog: the upgrade when there is no
    // package to switch to, and otherwise the switch.
    PremiumDialogAction upgrade{texts().text(u"upgradeService"), !alternative, false, true, Upgrade};
    if (alternative) {
        const QString altName = shownPackageName(alternative->name, texts());
        request.actions = {upgrade, PremiumDialogAction{texts().text(u"switchToPackage", {altName}), true, false, true, Switch}};
    } else {
        request.actions = {PremiumDialogAction{texts().text(u"ok"), false, false, true, Ok}, upgrade};
    }
    const QPointer<HomeController> self(this);
    const std::optional<int> chosen = co_await dialogs->showCustom(std::move(request));
    // No value means the dialog was closed without a choice, and nothing follows. The controller
    // is tested as well, since the dialog can stay open longer than the page.
    if (!self || !chosen) co_return;
    if (*chosen == Upgrade) {
        RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
        QString base = remote ? remote->getWhmcsBaseUrl() : QString();
        // Joins the base and the path with a single slash, whether or not the configured base ends
        // in one. An empty base is left empty, so that the next test refuses it instead of opening
        // a bare path.
        if (!base.isEmpty() && !base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
        if (base.isEmpty() || !UrlOpener::open(base + QStringLiteral("index.php?rp=/login")))
            log::warn(QString(kTag) + " Could not open the billing portal");
    } else if (*chosen == Switch && alternative) {
        switchPackage(*alternative);
    }
}

QList<UserProductsResponse> HomeController::shownProducts() const {
    if (_readings) return _readings->products;
    return _appState ? _appState->productsNotifier().value() : QList<UserProductsResponse>{};
}

std::optional<UserProductsResponse> HomeController::shownSelection() const {
    if (_readings) return _readings->selected;
    return _appState ? _appState->selectedProductNotifier.value() : std::nullopt;
}

void HomeController::tapUsageRow(int row) {
    const QList<UserProductsResponse> products = shownProducts();
    // The row comes from the view and may belong to a list that has since become shorter. With
    // several packages a tap opens the picker; with one, it shows that package's warning unless
    // its level is Normal.
    if (row < 0 || row >= products.size()) return;
    if (products.size() > 1) {
        _picker.setPackages(products, shownSelection(), texts());
        _pickerOpen = true;
        emit changed();
        return;
    }
    if (_usage.rows().value(row).level != PackageUsageModel::Level::Normal)
        spawn(QStringLiteral("HomeController.usageWarning"), showUsageWarning(products[row]));
}

void HomeController::choosePackage(int row) {
    const auto product = _picker.choice(row);
    // A row for which the picker has no choice leaves it open and switches nothing.
    if (!product) return;
    _pickerOpen = false;
    emit changed();
    switchPackage(*product);
}

void HomeController::closePicker() {
    if (!_pickerOpen) return;
    _pickerOpen = false;
    emit changed();
}

// The package switch of node selection: refused with a notice while connected on another package.
void HomeController::switchPackage(UserProductsResponse product) {
    NodeTapService* taps = _context ? _context->services().nodeTaps : nullptr;
    if (!taps) return;
    spawn(QStringLiteral("NodeTapService.switchToPackage"), taps->switchToPackage(std::move(product), shownSelection()));
}

void HomeController::requestServerList() {
    // Sent whichever way is taken below. The list's own entry comes first; without a list view the
    // servers route is pushed, and when that entry has no route the user is asked to choose a
    // node.
    emit serverListRequested();
    if (!_context) return;
    // The server list's own entry loads the packages once and may lead to the renewal page first.
    if (ServerListViews* list = _context->serverList()) {
        spawn(QStringLiteral("HomeController.openServerList"), list->entry().onServerListButtonTap());
        return;
    }
    bool known = false;
    const Navigator::Route route = ShellController::routeOf(ShellController::Entry::Servers, &known);
    if (known) {
        spawn(QStringLiteral("HomeController.serverList"), [](QPointer<ViewContext> context, Navigator::Route r) -> Task<> {
            if (!context) co_return;
            const std::optional<QVariant> closed = co_await context->navigator()->push(r);
            (void)closed;
        }(_context, route));
        return;
    }
    SnackbarService::instance().showInfo(texts().text(u"chooseNodeFirst"));
}

Task<> HomeController::onTap() {
    if (!_screen || !hasServices()) co_return;
    // The request holds the values as they were at the tap, so packages or a selection that change
    // during the connect do not alter its starting point.
    ConnectTap t;
    t.userState = _appState->userStateNotifier.value();
    t.vpnState = _vpn->stateOrDisconnected();
    t.products = _appState->productsNotifier().value();
    t.selectedProduct = _appState->selectedProductNotifier.value();
    t.selectedNode = HomeActions::liveNode(_appState->selectedNodeNotifier.value(), t.selectedProduct);
    // Nothing chosen yet: the connect runs on the automatic node the tile shows, and the connect
    // itself stores it once it goes ahead.
    if (!_appState->selectedNodeNotifier.value())
        if (std::optional<AutoNode> shown = shownDefaultNode(*_appState)) t.selectedNode = VpnNode(std::move(*shown));
    t.screen = _screen;
    t.l10n = [] { return &texts(); };
    const QPointer<ViewContext> context = _context;
    t.onLoginRequired = [context] {
        if (context) context->navigator()->resetTo(Navigator::Route::Login);
    };
    // The page (and this controller) may go away while the connect runs.
    const QPointer<HomeController> self(this);
    // The callbacks hold the controller weakly and the screen object is shared, so a connect that
    // ends after the page was closed reports into nothing instead of into freed memory.
    t.showError = [self](const QString& text) {
        if (self) self->showError(text);
    };
    t.showLoading = [self](const QString& text) {
        if (!self) return;
        self->_loading = true;
        self->_loadingText = text;
        emit self->changed();
    };
    t.hideLoading = [self] {
        if (!self) return;
        self->_loading = false;
        self->_loadingText.clear();
        emit self->changed();
    };
    VPNConnectionService* connection = _connection;
    // Kept to tell after the wait whether the tap moved the tunnel at all.
    const ConnectionModel::State before = state();
    co_await connection->onFunctionButtonTap(std::move(t));
    if (!self) co_return;
    // A tap that ended without moving the tunnel (refused, cancelled) takes its "Connecting" back
    // unless the cooldown display is the one that ends it.
    if (self->_overrideText && self->state() == before && !self->_cooldownTimer) self->_overrideText.reset();
    emit self->changed();
}

} // namespace qn

namespace qn {

// The node the claim is read from: none while the live connection's selector is not calibrated;
// else the node the tunnel runs on when known, else the selected node.
std::optional<Json> HomeController::claimNode() const {
    if (!_vpn || !_appState) return std::nullopt;
    if (const auto& live = _vpn->liveUnifiedContext(); live && !live->calibrationConfirmed) return std::nullopt;
    const auto selected = _appState->selectedNodeNotifier.value();
    if (const auto current = currentConnectedNode(*_vpn); current && current->node) {
        // The node records keep no tags: the stored map of the same node carries its claim.
        if (selected && std::holds_alternative<Json>(*selected) &&
            isSameRestoredNode(NodeService::SelectedNode(*current->node), selected))
            return std::get<Json>(*selected);
        return std::visit([](const auto& n) { return n.toJson(); }, *current->node);
    }
    if (!selected) return std::nullopt;
    // A stored map is returned as it is and a product record is turned into JSON, so that the
    // prompt's evaluation reads a single form.
    if (const auto* map = std::get_if<Json>(&*selected)) return *map;
    if (const auto* node = std::get_if<ProductNode>(&*selected)) return std::visit([](const auto& n) { return n.toJson(); }, *node);
    return std::nullopt;  // an automatic node stands for a group and carries no claim
}

void HomeController::checkCooldown() {
    if (!_clock || !_screen) return;
    const double seconds = VPNDebounceConfig::getRemainingCooldownSeconds(*_clock);
    if (seconds <= 0) return;
    if (_cooldownTimer) _clock->cancelTimer(*_cooldownTimer);
    // The end is kept on the monotonic clock, so a change of the system time neither stretches nor
    // cuts the display. With 2.5 seconds left at 100000 ms it lies at 102500 ms.
    _cooldownEndsAt = _clock->monotonicMs() + qint64(std::llround(seconds * 1000));
    _cooldownRemaining = seconds;
    // 16 ms is about one frame at 60 Hz. The timer fires once, and each tick arms the next.
    _cooldownTimer = _clock->startTimer(16, [this] { tickCooldown(); });
    emit changed();
}

void HomeController::tickCooldown() {
    _cooldownTimer.reset();
    if (!_screen || !_cooldownEndsAt) return;
    // Measured against the fixed end and not counted down by 16 per tick, so late timers add up to
    // no error: with the end at 102500 ms, a tick at 101000 ms shows 1.5 seconds.
    const double rest = double(*_cooldownEndsAt - _clock->monotonicMs()) / 1000.0;
    if (rest > 0) {
        _cooldownRemaining = rest;
        _cooldownTimer = _clock->startTimer(16, [this] { tickCooldown(); });
    } else {
        _cooldownRemaining = 0;
        _cooldownEndsAt.reset();
        // Ends a "connecting" label set by a tap during the cooldown; onTap leaves the label alone
        // while this timer runs.
        _overrideText.reset();
    }
    emit changed();
}

void HomeController::refreshPrompt() {
    // A new connection state: the label override ends and the cooldown display may start.
    if (const ConnectionModel::State now = state(); _lastState != now && _screen) {
        _lastState = now;
        _overrideText.reset();
        checkCooldown();
    }
    if (!_appState || !_clock || !_screen) {
        // The signal goes out even when nothing could be evaluated, because this slot also stands
        // for a change of the connection itself.
        emit changed();
        return;
    }
    DirectPriorityPromptState::Inputs in;
    in.remote = _context ? _context->services().remote : nullptr;
    in.settings = _appState->savedSettingsNotifier.value();
    in.vpnState = _vpn->stateOrDisconnected();
    in.claimNode = claimNode();
    // The expiry is a moment in calendar time, so the wall clock in UTC is used here and not the
    // monotonic one of the cooldown.
    in.now = QDateTime::fromMSecsSinceEpoch(_clock->epochMs(), Qt::UTC);
    if (DirectPriorityCardDismissalStore* d = _context->services().directPriorityDismissals) in.dismissals = d->state();
    _prompt = DirectPriorityPromptState::evaluate(in);
    // The card and the dot go within a millisecond of the claim's expiry, without any other event.
    if (_prompt.expiresAt != _promptExpiry) {
        if (_promptTimer) _clock->cancelTimer(*_promptTimer);
        _promptTimer.reset();
        _promptExpiry = _prompt.expiresAt;
        if (_promptExpiry) {
            // One millisecond past the expiry, so the new evaluation does not fall exactly on the
            // limit: 5000 ms left gives a delay of 5001. An expiry already past is raised to 0 and
            // fires at the next opportunity.
            const qint64 delay = _promptExpiry->toMSecsSinceEpoch() - _clock->epochMs() + 1;
            _promptTimer = _clock->startTimer(std::max<qint64>(delay, 0), [this] {
                _promptTimer.reset();
                // Forgotten before the evaluation, so that if the same expiry is returned once
                // more, it differs from the empty value and a new timer is armed.
                _promptExpiry.reset();
                refreshPrompt();
            });
        }
    }
    emit changed();
}

void HomeController::enableDirectPriorityFromCard() {
    if (_directPriorityEnabling || !_context || !_context->services().homeActions) return;
    spawn(QStringLiteral("HomeController.enableDirectPriority"), enableDirectPriority());
}

Task<> HomeController::enableDirectPriority() {
    _directPriorityEnabling = true;
    emit changed();
    const QPointer<HomeController> self(this);
    HomeActions* actions = _context->services().homeActions;
    try {
        co_await actions->handleDirectPrioritySubOptionChange(true);
    } catch (...) {
        // The flag has to come down on failure as well, since the card's action is refused while
        // it is set. The exception then goes on to whoever runs the task.
        if (self) {
            self->_directPriorityEnabling = false;
            emit self->changed();
        }
        throw;
    }
    if (!self) co_return;
    _directPriorityEnabling = false;
    // refreshPrompt emits changed on each of its paths, so the lowered flag needs no signal of its
    // own.
    refreshPrompt();
}

void HomeController::dismissDirectPriorityCard() {
    DirectPriorityCardDismissalStore* d = _context ? _context->services().directPriorityDismissals : nullptr;
    // Without a dismiss key there is no node to remember. The card is not hidden here: the store's
    // changed signal leads back to refreshPrompt, which reads the new dismissals.
    if (!d || !_prompt.dismissKey) return;
    spawn(QStringLiteral("DirectPriorityCardDismissalStore.dismissNode"), d->dismissNode(*_prompt.dismissKey));
}

void HomeController::muteDirectPriorityCard() {
    DirectPriorityCardDismissalStore* d = _context ? _context->services().directPriorityDismissals : nullptr;
    if (!d) return;
    spawn(QStringLiteral("DirectPriorityCardDismissalStore.muteGlobally"), d->muteGlobally());
}

} // namespace qn

namespace qn {

namespace {
// Closed by the user: the skipped banner stays away until the next start.
bool g_skippedChainDismissed = false;
} // namespace

// The banner needs a connected tunnel. An applied chain shows Active whatever the stored setting
// says, as it describes what is running; an ignored one shows Skipped only while the setting is on
// and the user has not closed the banner. Preview readings count as having the chain switched on.
HomeController::ChainBanner HomeController::chainBanner() const {
    std::optional<ProxyChainRuntimeSnapshot> snapshot;
    bool chainOn = false;
    if (_readings && _readings->chain) {
        if (state() != ConnectionModel::State::Connected) return ChainBanner::None;
        snapshot = _readings->chain;
        chainOn = true;
    } else if (_vpn && _appState) {
        RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
        if (remote && remote->getBool(QStringLiteral("features.proxy_chain_banner_default")) == false) return ChainBanner::None;
        if (_vpn->stateOrDisconnected() != VpnConnectionState::connected) return ChainBanner::None;
        snapshot = _vpn->proxyChainRuntime();
        const auto s = settings();
        chainOn = s && s->enableProxyChain;
    }
    if (!snapshot) return ChainBanner::None;
    if (snapshot->disposition == ProxyChainDisposition::applied) return ChainBanner::Active;
    if (snapshot->disposition == ProxyChainDisposition::ignored && chainOn && !g_skippedChainDismissed) return ChainBanner::Skipped;
    return ChainBanner::None;
}

QString HomeController::chainNode() const {
    const QString fallback = texts().text(u"proxyChainActiveFallbackNode");
    // Without the services, as in a preview, the connection model's own name is used. With them,
    // the node the tunnel runs on is tried first, then the selected node, and the worded fallback
    // comes last.
    if (!_vpn || !_appState) return _context ? _context->connection()->nodeName() : fallback;
    // Until the live connection is calibrated, the node in use is not certain, so the fallback is
    // shown instead of a name that may be wrong. claimNode holds back for the same reason.
    if (const auto& live = _vpn->liveUnifiedContext(); live && !live->calibrationConfirmed) return fallback;
    if (const auto current = currentConnectedNode(*_vpn)) {
        std::optional<DisplayableNode> shown;
        if (current->node) shown = std::visit([](const auto& n) { return DisplayableNode(n); }, *current->node);
        const QString name = connectedNodeDisplayName(shown, current->tag);
        if (!name.isEmpty()) return name;
    }
    if (const auto selected = _appState->selectedNodeNotifier.value()) {
        // An automatic node stays out even when it is stored as a map, because it names a group
        // and not the node that carries the traffic.
        std::optional<DisplayableNode> shown;
        if (const auto* node = std::get_if<ProductNode>(&*selected)) shown = std::visit([](const auto& n) { return DisplayableNode(n); }, *node);
        else if (const auto* map = std::get_if<Json>(&*selected); map && !AutoNode::isAutoNode(*map)) shown = DisplayableNode(*map);
        if (shown) {
            const QString name = connectedNodeDisplayName(shown, QString());
            if (!name.isEmpty()) return name;
        }
    }
    return fallback;
}

QString HomeController::chainExit() const {
    // The VPN service's snapshot is wrapped in an optional so that the arms of the conditional
    // agree in type. A missing or empty exit gets a worded fallback.
    const std::optional<ProxyChainRuntimeSnapshot> snapshot = _readings ? _readings->chain : _vpn ? std::optional(_vpn->proxyChainRuntime()) : std::nullopt;
    if (snapshot && snapshot->exit && !snapshot->exit->isEmpty()) return *snapshot->exit;
    return texts().text(u"proxyChainActiveFallbackExit");
}

QString HomeController::chainProtocol() const {
    const std::optional<ProxyChainRuntimeSnapshot> snapshot = _readings ? _readings->chain : _vpn ? std::optional(_vpn->proxyChainRuntime()) : std::nullopt;
    // A missing protocol gives an empty text and not a fallback word, and chainSpoken then picks
    // the sentence that has no place for one.
    return snapshot && snapshot->proto ? snapshot->proto->toUpper() : QString();
}

QString HomeController::chainSpoken() const {
    const QString protocol = chainProtocol();
    const QString route = protocol.isEmpty() ? texts().text(u"proxyChainActiveRouteSemanticsNoProtocol", {chainNode(), chainExit()})
                                             : texts().text(u"proxyChainActiveRouteSemantics", {chainNode(), chainExit(), protocol});
    return texts().text(u"proxyChainActiveBannerTitle") + QStringLiteral(". ") + route;
}

void HomeController::dismissSkippedChain() {
    // The flag belongs to the process and not to this object, so a home page created later keeps
    // the banner closed too.
    g_skippedChainDismissed = true;
    emit changed();
}

void HomeController::disableProxyChain() {
    if (_chainDisabling || !settings()) return;
    spawn(QStringLiteral("HomeController.disableProxyChain"), disableProxyChainNow());
}

// The running configuration did not apply the chain: only the stored setting changes, no reconnect.
Task<> HomeController::disableProxyChainNow() {
    SettingsService* store = _context ? _context->services().settings : nullptr;
    // The flag is tested and set without a wait in between, so of two quick requests only the
    // first goes on.
    if (_chainDisabling || !settings() || !store || !_appState) co_return;
    _chainDisabling = true;
    emit changed();
    const QPointer<HomeController> self(this);
    // Copied out of the members because the save goes on after the page is gone, when this must no
    // longer be read.
    AppStateService* appState = _appState;
    VPNService* vpn = _vpn;
    std::optional<SettingsWriteResult> result;
    try {
        // Loaded anew so that only the chain flag differs from what is stored; saving the copy
        // held by the page could write back older values.
        SavedSettings fresh = co_await store->loadSettings();
        // Read straight after that load and before the next wait, since it describes the latest
        // load and another one could replace it.
        const ForcedPersistencePolicy policy = store->forcePolicyAtLastLoad();
        fresh.enableProxyChain = false;
        const SettingsWriteResult written = co_await appState->updateAndSaveSettings(fresh, SettingsWriteOrigin::user, policy);
        result = written;
    } catch (...) {
        if (self) {
            self->_chainDisabling = false;
            emit self->changed();
        }
        throw;
    }
    const bool landed = SettingsWriteResultX::landed(*result);
    // Done before the test of self, because the record belongs to the VPN service and has to go
    // even when the page is closed. A write that did not land leaves it, so the banner keeps
    // matching the stored setting.
    if (landed) vpn->clearProxyChainRuntime();
    if (!self) co_return;
    if (landed) SnackbarService::instance().showSuccess(texts().text(u"proxyChainDisabledConfirmation"));
    _chainDisabling = false;
    emit changed();
}

} // namespace qn
