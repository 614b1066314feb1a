#include "screens/home/home_controller.h"

#include "app/l10n_qml.h"
#include "app/view_context.h"
#include "screens/servers/server_list_views.h"
#include "app/auto_node_poll.h"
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
#include "services/desktop/window_manager_service.h"
#include "services/products/node_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_service.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWindow>

namespace qn {

namespace {
constexpr const char* kTag = "[HomePage]";

const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }

} // namespace

// The home screen as a running connect sees it; a connect may outlive the page and its controller.
class HomeController::Screen final : public ConnectScreen {
public:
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
    ServerListViews* servers() const { return _home && _home->_context ? _home->_context->serverList() : nullptr; }
    QPointer<HomeController> _home;
};

HomeController::HomeController(QObject* parent) : QObject(parent) {}

HomeController::~HomeController() {
    _subscriptions.reset();
    _screen.reset();
    if (_resetTimer && _clock) _clock->cancelTimer(*_resetTimer);
}

qint64 HomeController::safetyResetMs() { return VPNConnectionService::kWorstCaseConnectMs + 10000; }

void HomeController::setContext(ViewContext* context) {
    if (context == _context) return;
    if (_context) {
        disconnect(_context->connection(), nullptr, this, nullptr);
        disconnect(_context->account(), nullptr, this, nullptr);
    }
    _context = context;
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

bool HomeController::hasServices() const { return _context && _appState && _vpn && _connection && _clock; }

bool HomeController::signingOut() const { return _context && _context->account()->signingOut(); }

bool HomeController::hasNode() const { return _context && _context->connection()->hasNode(); }

ConnectionModel::State HomeController::state() const {
    return _context ? _context->connection()->state() : ConnectionModel::State::Disconnected;
}

QString HomeController::buttonText() const {
    const UserState user = _context ? _context->account()->userState() : UserState::notLogin;
    const VpnConnectionState state = _context ? _context->connection()->vpnState() : VpnConnectionState::disconnected;
    return VPNConnectionService::getConnectionButtonText(user, state, &texts());
}

QString HomeController::vpnStateName() const {
    return qn::vpnStateName(_context ? _context->connection()->vpnState() : VpnConnectionState::disconnected);
}

void HomeController::load() {
    if (!hasServices()) return;  // a preview without services
    _screen = std::make_shared<Screen>(*this);
    struct Subscriptions {
        AppStateService* appState;
        int product = 0, products = 0, ip = 0, settings = 0, user = 0;
        ~Subscriptions() {
            appState->selectedProductNotifier.removeListener(product);
            appState->productsNotifier().removeListener(products);
            appState->ipAddressNotifier.removeListener(ip);
            appState->savedSettingsNotifier.removeListener(settings);
            appState->userStateNotifier.removeListener(user);
        }
    };
    auto subs = std::make_shared<Subscriptions>();
    subs->appState = _appState;
    subs->product = _appState->selectedProductNotifier.addListener([this] {
        selectDefaultNodeIfNone();
        refreshUsage();
    });
    subs->products = _appState->productsNotifier().addListener([this] { refreshUsage(); });
    subs->ip = _appState->ipAddressNotifier.addListener([this] { emit changed(); });
    subs->settings = _appState->savedSettingsNotifier.addListener([this] { emit changed(); });
    NavigationService* navigation = _context->services().navigation;
    subs->user = _appState->userStateNotifier.addListener([this, navigation] {
        // Signed out: the shell's highlight goes back to the main page.
        if (navigation && _appState->userStateNotifier.value() == UserState::notLogin)
            spawn(QStringLiteral("NavigationService.resetToHome"), navigation->resetToHome());
        refreshUsage();
    });
    _subscriptions = subs;
    if (navigation) spawn(QStringLiteral("NavigationService.initialize"), navigation->initialize());
    QObject::disconnect(_actionsConnection);
    if (HomeActions* actions = _context->services().homeActions)
        _actionsConnection = connect(actions, &HomeActions::changed, this, &HomeController::changed);
    QObject::disconnect(_pollConnection);
    if (AutoNodePoll* poll = _context->services().autoNodePoll) {
        _pollConnection = connect(poll, &AutoNodePoll::changed, this, &HomeController::changed);
        poll->follow();
        // The connection model follows the tunnel first; a connect on an automatic node starts the poll.
        connect(_context->connection(), &ConnectionModel::changed, this, [this, poll] {
            if (state() == ConnectionModel::State::Connected && !poll->running() && poll->canStart()) poll->start();
        });
    }
    refreshUsage();
    connect(appLocalizationsQml(), &AppLocalizationsQml::languageChanged, this, &HomeController::changed, Qt::UniqueConnection);
    selectDefaultNodeIfNone();
    startAccountUpkeep();
    emit changed();
}

// The periodic product refresh while a signed-in account is shown, and the foreground hook: the
// window shown again (from the tray) tells a sign-out that happened while it was hidden.
void HomeController::startAccountUpkeep() {
    if (!_context || !_appState) return;
    const std::shared_ptr<AppStateView> view = _context->rootView().homeView();
    if (_appState->userStateNotifier.value() != UserState::notLogin) {
        const AppStateService::UserStateCallback noUserState;
        const AppStateService::ProductsCallback noProducts;
        spawn(QStringLiteral("HomeController.initCheckLoop"), _appState->initCheckLoop(view, noUserState, noProducts));
    }
    // A restored account reconciles its synced settings once, in the background.
    UserSettingsSyncService* sync = _context->services().settingsSync;
    if (sync && _appState->userStateNotifier.value() == UserState::loginNormal)
        spawn(QStringLiteral("UserSettingsSyncService.autoSyncOnStartup"), sync->autoSyncOnStartup());
    QObject::disconnect(_foregroundConnection);
    WindowManagerService* windows = _context->services().windowManager;
    if (QWindow* window = windows ? windows->window() : nullptr) {
        AppStateService* appState = _appState;
        _foregroundConnection = connect(window, &QWindow::visibleChanged, this, [appState, view](bool visible) {
            if (visible) appState->onAppForeground(view);
            else spawn(QStringLiteral("AppStateService.persistCurrentState"), appState->_persistCurrentState());
        });
    }
}

void HomeController::unload() {
    QObject::disconnect(_foregroundConnection);
    QObject::disconnect(_actionsConnection);
    QObject::disconnect(_pollConnection);
    if (AutoNodePoll* poll = _context ? _context->services().autoNodePoll : nullptr) {
        poll->unfollow();
        poll->stop();
    }
    _subscriptions.reset();
    _screen.reset();
    if (_connecting) setConnectingState(false);
}

// A package chosen with no node yet connects through its global automatic node, as a restore
// without a saved node does.
void HomeController::selectDefaultNodeIfNone() {
    if (!_appState || _appState->selectedNodeNotifier.value()) return;
    const auto product = _appState->selectedProductNotifier.value();
    if (!product) return;
    const auto autoNode = NodeService::buildDefaultAutoNode(*product);
    if (!autoNode) return;
    log::info(QString(kTag) + QStringLiteral(" 🎯 Created default auto node with %1 servers").arg(autoNode->nodes.size()));
    spawn(QStringLiteral("HomeController.selectDefaultNode"), _appState->updateSelectedNode(NodeService::SelectedNode(*autoNode)));
}

void HomeController::setConnectingState(bool connecting) {
    if (signingOut()) {
        log::info(QString(kTag) + " ⏭️ Connecting state left alone while signing out");
        return;
    }
    if (_resetTimer && _clock) _clock->cancelTimer(*_resetTimer);
    _resetTimer.reset();
    _connecting = connecting;
    log::info(QString(kTag) + " 🔄 Connection state set to: " + (connecting ? "connecting" : "not connecting"));
    if (connecting && _clock) {
        _resetTimer = _clock->startTimer(safetyResetMs(), [this] {
            _resetTimer.reset();
            if (!_connecting || !_screen) return;
            log::info(QString(kTag) + " 🔄 Connection timeout - resetting connecting state");
            _connecting = false;
            emit changed();
        });
    }
    emit changed();
}

// Shown on the page, above the button, until the next tap.
void HomeController::showError(const QString& text) {
    _errorMessage = text;
    emit changed();
}

void HomeController::dismissError() {
    if (_errorMessage.isEmpty()) return;
    _errorMessage.clear();
    emit changed();
}

void HomeController::tap() {
    if (!_screen) return;
    // Signed in and not connected with no node yet: the server list opens instead of a connect.
    if (_appState && _appState->userStateNotifier.value() == UserState::loginNormal &&
        _vpn->stateOrDisconnected() != VpnConnectionState::connected && !_appState->selectedNodeNotifier.value()) {
        requestServerList();
        return;
    }
    spawn(QStringLiteral("HomeController.tap"), onTap());
}

QString HomeController::statusText() const {
    switch (state()) {
    case ConnectionModel::State::Connected: return texts().text(u"connected");
    case ConnectionModel::State::Connecting: return texts().text(u"connecting");
    case ConnectionModel::State::Disconnecting: return texts().text(u"disconnecting");
    case ConnectionModel::State::Disconnected:
    case ConnectionModel::State::Failed: break;
    }
    return texts().text(u"disconnected");
}

QString HomeController::publicIp() const {
    if (_appState) return _appState->ipAddressNotifier.value();
    return _readings ? _readings->ip : QString::fromLatin1(AppStateService::kUnknownIp);
}

void HomeController::showReadings(Readings readings) {
    _readings = std::move(readings);
    const bool english = appLocalizationsQml()->catalogue().localeName().startsWith(QLatin1String("en"));
    _usage.setProducts(_readings->products, _readings->selected, texts(), english);
    emit changed();
}

bool HomeController::canCopyIp() const {
    const QString ip = publicIp();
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
    if (!_appState && _readings) return _readings->tun.has_value();
    const auto s = settings();
    return s && VpnModeUtils::isTunMode(&*s).has_value();
}

bool HomeController::tunMode() const {
    if (!_appState && _readings) return _readings->tun.value_or(false);
    const auto s = settings();
    return s && VpnModeUtils::isTunMode(&*s).value_or(false);
}

QString HomeController::nodeCountry() const {
    if (!_appState) return QString();
    const auto selected = _appState->selectedNodeNotifier.value();
    if (!selected) return QString();
    if (const auto* node = std::get_if<ProductNode>(&*selected))
        if (const auto* n = std::get_if<NewSystemProduct>(node)) return n->country.value_or(QString()).toUpper();
    return QString();
}

QString HomeController::autoMemberText() const {
    AutoNodePoll* poll = _context ? _context->services().autoNodePoll : nullptr;
    if (!poll || !poll->memberName()) return QString();
    const auto latency = poll->memberLatency();
    return *poll->memberName() + (latency ? QStringLiteral(" · %1 ms").arg(*latency) : QString());
}

HomeController::RoutingChoice HomeController::shownMode() const {
    HomeActions* actions = _context ? _context->services().homeActions : nullptr;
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
    if (!_appState && _readings) return true;
    return settings().has_value() && _context && _context->services().remote;
}

bool HomeController::modePending() const {
    HomeActions* actions = _context ? _context->services().homeActions : nullptr;
    return actions && actions->pendingRoutingMode().has_value();
}

QString HomeController::modeQueuedText() const {
    if (!modePending()) return QString();
    const bool global = shownMode() == RoutingChoice::Global;
    return texts().text(u"routingChangeQueued", {texts().text(global ? u"proxyGlobalMode" : u"proxyPacMode")});
}

bool HomeController::modeLocked() const {
    RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
    return remote && RoutingModeResolver::baseModeLockedByRemoteConfig(*remote);
}

bool HomeController::directPriorityRowShown() const {
    const auto s = settings();
    RemoteConfigService* remote = _context ? _context->services().remote : nullptr;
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
    if (!actions || !s || modeLocked()) return;
    const RoutingMode mode = choice == RoutingChoice::Global ? RoutingMode::global : RoutingMode::rule;
    // A tap on the mode in force does nothing, unless a change waits or the stored pair is invalid.
    const RoutingModeResolution r = RoutingModeResolver::resolve(*s, *_context->services().remote);
    const bool inForce = mode == RoutingMode::global ? r.effectiveMode() == RoutingMode::global : r.effectiveMode() == RoutingMode::rule;
    if (!actions->pendingRoutingMode() && r.requestedMode() && inForce) return;
    spawn(QStringLiteral("HomeActions.handleModeChange"), actions->handleModeChange(mode));
}

void HomeController::setDirectPriority(bool enable) {
    HomeActions* actions = _context ? _context->services().homeActions : nullptr;
    if (!actions || modeLocked() || enable == directPriorityOn()) return;
    spawn(QStringLiteral("HomeActions.directPriority"), actions->handleDirectPrioritySubOptionChange(enable));
}

bool HomeController::hasOnlyExpiredPackages(const QList<UserProductsResponse>& products) {
    for (const UserProductsResponse& p : products) {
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
    if (!_appState && _readings) return !_readings->products.isEmpty();
    if (!_appState || _appState->userStateNotifier.value() != UserState::loginNormal) return false;
    const QList<UserProductsResponse> products = _appState->productsNotifier().value();
    return !products.isEmpty() && !hasOnlyExpiredPackages(products);
}

void HomeController::refreshUsage() {
    if (!_appState) return;
    const bool english = appLocalizationsQml()->catalogue().localeName().startsWith(QLatin1String("en"));
    _usage.setProducts(_appState->productsNotifier().value(), _appState->selectedProductNotifier.value(), texts(), english);
    emit changed();
}

void HomeController::requestServerList() {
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
    ConnectTap t;
    t.userState = _appState->userStateNotifier.value();
    t.vpnState = _vpn->stateOrDisconnected();
    t.products = _appState->productsNotifier().value();
    t.selectedProduct = _appState->selectedProductNotifier.value();
    t.selectedNode = HomeActions::liveNode(_appState->selectedNodeNotifier.value(), t.selectedProduct);
    t.screen = _screen;
    t.l10n = &texts();
    const QPointer<ViewContext> context = _context;
    t.onLoginRequired = [context] {
        if (context) context->navigator()->resetTo(Navigator::Route::Login);
    };
    // The page (and this controller) may go away while the connect runs.
    const QPointer<HomeController> self(this);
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
    co_await connection->onFunctionButtonTap(std::move(t));
    if (self) emit self->changed();
}

} // namespace qn
