#include "screens/home/home_controller.h"

#include "app/l10n_qml.h"
#include "app/view_context.h"
#include "app_localizations_qml.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/desktop/window_manager_service.h"
#include "services/products/node_service.h"
#include "services/settings/user_settings_sync_service.h"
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

private:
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
        int product = 0;
        ~Subscriptions() { appState->selectedProductNotifier.removeListener(product); }
    };
    auto subs = std::make_shared<Subscriptions>();
    subs->appState = _appState;
    subs->product = _appState->selectedProductNotifier.addListener([this] { selectDefaultNodeIfNone(); });
    _subscriptions = subs;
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
    spawn(QStringLiteral("HomeController.tap"), onTap());
}

Task<> HomeController::onTap() {
    if (!_screen || !hasServices()) co_return;
    ConnectTap t;
    t.userState = _appState->userStateNotifier.value();
    t.vpnState = _vpn->stateOrDisconnected();
    t.products = _appState->productsNotifier().value();
    t.selectedProduct = _appState->selectedProductNotifier.value();
    t.selectedNode = buttonNode(_appState->selectedNodeNotifier.value(), t.selectedProduct);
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
