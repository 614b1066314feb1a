/*
 * Feeds the home page: it turns account, tunnel and selection state into button text and flags,
 * and starts connects and sign-out. load() finds the services, creates the Screen and subscribes
 * to the notifiers; unload() undoes this, and the presence of _screen is what tells the other
 * methods that a page is mounted. tap() gathers the current state and a set of callbacks into one
 * ConnectTap and hands it to the connection service, which reports progress back through Screen
 * and those callbacks. QML reads the results again on the changed signal.
 */
#include "components/home/home_controller.h"

#include "app/l10n_qml.h"
#include "app/my_app.h"
#include "app_localizations_qml.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "services/account/app_state_service.h"
#include "services/desktop/window_manager_service.h"
#include "services/products/node_service.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_service.h"

#include <QWindow>

namespace qn {

namespace {
constexpr const char* kTag = "[HomePage]";

const AppLocalizations& texts() { return appLocalizationsQml()->catalogue(); }

// The stored selection as the button takes it; a stored automatic-node record is made live first.
std::optional<VpnNode> buttonNode(const std::optional<NodeService::SelectedNode>& selected,
                                  const std::optional<UserProductsResponse>& product) {
    // A chosen product node or an AutoNode passes through as it is. The remaining kind of record
    // is resolved against the current product, so without a product, or when nothing live comes
    // back, the button gets no node.
    if (!selected) return std::nullopt;
    if (const auto* node = std::get_if<ProductNode>(&*selected))
        return std::visit([](const auto& n) { return VpnNode(n); }, *node);
    if (const auto* a = std::get_if<AutoNode>(&*selected)) return VpnNode(*a);
    if (!product) return std::nullopt;
    const auto live = NodeService::resolveLiveAutoNode(*selected, *product);
    if (live)
        if (const auto* a = std::get_if<AutoNode>(&*live)) return VpnNode(*a);
    return std::nullopt;
}
// Null when there is no window manager service or it has no window yet; startAccountUpkeep() then
// leaves out the foreground hook.
QWindow* windowOrNull() {
    auto* manager = RootInstance<WindowManagerService>::find();
    return manager ? manager->window() : nullptr;
}
} // namespace

// The home screen as a running connect sees it; gone when the page is.
class HomeController::Screen final : public ConnectScreen {
public:
    explicit Screen(HomeController& home) : _home(home) {}
    void setConnectingState(bool connecting) override { _home.setConnectingState(connecting); }
    // This screen offers no cancel of its own; a connect runs to its end.
    bool connectCancelledByUser() const override { return false; }

private:
    HomeController& _home;
};

HomeController::HomeController(QObject* parent) : QObject(parent) {}

// The margin over the worst case is 10000 ms, so a connect that takes the full kWorstCaseConnectMs
// still has ten seconds to clear the flag itself before the timer does.
qint64 HomeController::safetyResetMs() { return VPNConnectionService::kWorstCaseConnectMs + 10000; }

HomeController* HomeController::instance() {
    static HomeController* controller = new HomeController();
    return controller;
}

// The object lives for the whole process and is shared with C++ callers of instance(), so
// ownership stays with C++; otherwise the QML engine would delete its singleton when it shuts
// down.
HomeController* HomeController::create(QQmlEngine*, QJSEngine*) {
    auto* controller = instance();
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

// Fills just the pointers that are still null, so injected services are kept and the call can be
// repeated. The clock comes from the VPN service unless one was handed in. True needs all four.
bool HomeController::resolveServices() {
    if (!_appState) _appState = RootInstance<AppStateService>::find();
    if (!_vpn) _vpn = RootInstance<VPNService>::find();
    if (!_connection) _connection = RootInstance<VPNConnectionService>::find();
    if (!_clock && _vpn) _clock = &_vpn->clock();
    return _appState && _vpn && _connection && _clock;
}

bool HomeController::hasNode() const { return _appState && _appState->selectedNodeNotifier.value().has_value(); }

QString HomeController::buttonText() const {
    const UserState user = _appState ? _appState->userStateNotifier.value() : UserState::notLogin;
    const VpnConnectionState state = _vpn ? _vpn->stateOrDisconnected() : VpnConnectionState::disconnected;
    return VPNConnectionService::getConnectionButtonText(user, state, &texts());
}

QString HomeController::vpnStateName() const {
    return qn::vpnStateName(_vpn ? _vpn->stateOrDisconnected() : VpnConnectionState::disconnected);
}

void HomeController::load() {
    if (!resolveServices()) return;  // a preview without services
    _screen = std::make_shared<Screen>(*this);
    // Keeps its own appState pointer, so the listeners can be removed whatever _appState holds by
    // then. Dropping the last reference to this object ends all four subscriptions together.
    struct Subscriptions {
        AppStateService* appState;
        VpnStateStream::Subscription vpn;
        int user = 0, product = 0, node = 0;
        ~Subscriptions() {
            appState->userStateNotifier.removeListener(user);
            appState->selectedProductNotifier.removeListener(product);
            appState->selectedNodeNotifier.removeListener(node);
        }
    };
    auto subs = std::make_shared<Subscriptions>();
    subs->appState = _appState;
    subs->vpn = _vpn->vpnStateStream().listen([this](VpnConnectionState) { emit changed(); });
    subs->user = _appState->userStateNotifier.addListener([this] { emit changed(); });
    subs->product = _appState->selectedProductNotifier.addListener([this] { selectDefaultNodeIfNone(); });
    subs->node = _appState->selectedNodeNotifier.addListener([this] { emit changed(); });
    // On a second load() this assignment releases the previous set, so listeners don't pile up.
    _subscriptions = subs;
    // unload() leaves this connection in place; UniqueConnection keeps a later load() from adding
    // a second one, which would emit changed twice for each language switch.
    connect(appLocalizationsQml(), &AppLocalizationsQml::languageChanged, this, &HomeController::changed, Qt::UniqueConnection);
    // Runs after the listeners are in place, so a node selected here is announced like any other.
    selectDefaultNodeIfNone();
    startAccountUpkeep();
    emit changed();
}

// The periodic product refresh while a signed-in account is shown, and the foreground hook: the
// window shown again (from the tray) tells a sign-out that happened while it was hidden.
void HomeController::startAccountUpkeep() {
    MyApp* app = MyApp::instance();
    if (!app || !_appState) return;
    const std::shared_ptr<AppStateView> view = app->homeView();
    // The refresh loop needs an account, so it is skipped when nobody is signed in. The two
    // callbacks are passed empty.
    if (_appState->userStateNotifier.value() != UserState::notLogin) {
        const AppStateService::UserStateCallback noUserState;
        const AppStateService::ProductsCallback noProducts;
        spawn(QStringLiteral("HomeController.initCheckLoop"), _appState->initCheckLoop(view, noUserState, noProducts));
    }
    // Drops the hook of an earlier mount first; with two hooks, each show or hide of the window
    // would be handled twice.
    QObject::disconnect(_foregroundConnection);
    if (QWindow* window = windowOrNull()) {
        AppStateService* appState = _appState;
        // Captures the service and the view by value instead of reading members, since unload()
        // may set _appState to null. Hiding the window saves the state, showing it runs the
        // foreground check.
        _foregroundConnection = connect(window, &QWindow::visibleChanged, this, [appState, view](bool visible) {
            if (visible) appState->onAppForeground(view);
            else spawn(QStringLiteral("AppStateService.persistCurrentState"), appState->_persistCurrentState());
        });
    }
}

void HomeController::unload() {
    QObject::disconnect(_foregroundConnection);
    // The order matters: listeners go first, then the screen, and the connecting flag is lowered
    // while _clock is still set, because cancelling the reset timer needs it.
    _subscriptions.reset();
    _screen.reset();
    setConnectingState(false);
    // The root found at mount may not outlive the page.
    if (!_injected) setServices(nullptr, nullptr, nullptr, nullptr);
}

// A package chosen with no node yet connects through its global automatic node, as a restore
// without a saved node does.
void HomeController::selectDefaultNodeIfNone() {
    // An existing choice is never replaced. This runs at load and again on each product change, so
    // a product that arrives after the page still gets its node.
    if (!_appState || _appState->selectedNodeNotifier.value()) return;
    const auto product = _appState->selectedProductNotifier.value();
    if (!product) return;
    const auto autoNode = NodeService::buildDefaultAutoNode(*product);
    if (!autoNode) return;
    log::info(QString(kTag) + QStringLiteral(" 🎯 Created default auto node with %1 servers").arg(autoNode->nodes.size()));
    spawn(QStringLiteral("HomeController.selectDefaultNode"), _appState->updateSelectedNode(NodeService::SelectedNode(*autoNode)));
}

void HomeController::setConnectingState(bool connecting) {
    // Logout takes the tunnel down, and state reports arriving meanwhile must not move the
    // button's flag.
    if (_signingOut) {
        log::info(QString(kTag) + " ⏭️ Connecting state left alone while signing out");
        return;
    }
    // Any earlier timer is cancelled first, so at most one is pending and a repeated true starts
    // the full wait again. Without this, a timer from a previous connect could end the flag of the
    // next one early.
    if (_resetTimer && _clock) _clock->cancelTimer(*_resetTimer);
    _resetTimer.reset();
    _connecting = connecting;
    log::info(QString(kTag) + " 🔄 Connection state set to: " + (connecting ? "connecting" : "not connecting"));
    if (connecting && _clock) {
        _resetTimer = _clock->startTimer(safetyResetMs(), [this] {
            // The timer has fired, so its id is forgotten before anything else; a later
            // setConnectingState() must not cancel a spent id.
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
    // Nothing shown means nothing to announce, so QML gets no needless signal.
    if (_errorMessage.isEmpty()) return;
    _errorMessage.clear();
    emit changed();
}

void HomeController::signOut() {
    if (!_screen || _signingOut) return;
    spawn(QStringLiteral("HomeController.signOut"), _signOut());
}

Task<> HomeController::_signOut() {
    _signingOut = true;
    emit changed();
    // The one sign-out of the application: tunnel down, timers, caches, credentials, settings.
    AppStateService* appState = _appState;
    if (appState) co_await appState->logout();
    // Cleared before the route changes, so that an unload() caused by leaving the page can still
    // lower the connecting flag.
    _signingOut = false;
    emit changed();
    if (auto* app = MyApp::instance()) app->navigator().resetTo(Navigator::Route::Login);
}

void HomeController::tap() {
    if (!_screen) return;
    spawn(QStringLiteral("HomeController.tap"), onTap());
}

Task<> HomeController::onTap() {
    // Checked here as well as in tap(), because onTap() can be awaited directly and needs a
    // mounted page and all services.
    if (!_screen || !resolveServices()) co_return;
    ConnectTap t;
    // The values are read once, at the moment of the tap; a selection changed while the connect
    // runs does not alter this ConnectTap.
    t.userState = _appState->userStateNotifier.value();
    t.vpnState = _vpn->stateOrDisconnected();
    t.products = _appState->productsNotifier().value();
    t.selectedProduct = _appState->selectedProductNotifier.value();
    // Needs t.selectedProduct to be filled already, since a stored automatic node is resolved
    // against it.
    t.selectedNode = buttonNode(_appState->selectedNodeNotifier.value(), t.selectedProduct);
    t.screen = _screen;
    t.l10n = &texts();
    t.onLoginRequired = [] {
        if (auto* app = MyApp::instance()) app->navigator().resetTo(Navigator::Route::Login);
    };
    t.showError = [this](const QString& text) { showError(text); };
    // The overlay flag and its text change together before the one signal, so QML never shows a
    // new overlay with the old text.
    t.showLoading = [this](const QString& text) {
        _loading = true;
        _loadingText = text;
        emit changed();
    };
    t.hideLoading = [this] {
        _loading = false;
        _loadingText.clear();
        emit changed();
    };
    VPNConnectionService* connection = _connection;
    co_await connection->onFunctionButtonTap(std::move(t));
    emit changed();
}

} // namespace qn
