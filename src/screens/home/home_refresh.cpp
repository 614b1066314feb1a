// The top bar's refresh: the account's packages and nodes again from the server, and the public
// IP two seconds later, once the new list is published.
#include "screens/home/home_controller.h"

#include "app/view_context.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/vpn/vpn_service.h"
#include "storage/auth_session_generation.h"

namespace qn {

namespace {
constexpr const char* kRefreshTag = "[HomePage]";
} // namespace

bool HomeController::refreshing() const { return _appState && _appState->isLoadingNotifier.value(); }

void HomeController::refresh() { spawn(QStringLiteral("HomeController.refresh"), refreshHomePageData()); }

Task<> HomeController::refreshHomePageData() {
    // A refresh already running is not doubled.
    if (!_screen || !_appState || !_context || _appState->isLoadingNotifier.value()) co_return;
    const QPointer<HomeController> self(this);
    AppStateService* appState = _appState;
    const std::shared_ptr<AppStateView> view = _context->rootView().homeView();
    const std::optional<UserProductsResponse> product = appState->selectedProductNotifier.value();
    const std::optional<NodeService::SelectedNode> node = appState->selectedNodeNotifier.value();
    AppStateService::UserStateCallback onUserState = [](UserState) {};
    const AppStateService::ProductsCallback noProducts;
    try {
        co_await appState->refreshFromServer(view, product, node, noProducts, onUserState, true);
    } catch (const std::exception& e) {
        log::warn(QString(kRefreshTag) + " Manual refresh failed: " + QString::fromUtf8(e.what()));
    }
    if (!self || !_screen) co_return;
    arm(_ipRefreshTimer, kResumeIpDelayMs, [this] {
        if (!_screen || signingOut()) return;
        const VpnConnectionState vpnState = _vpn->stateOrDisconnected();
        if (vpnState == VpnConnectionState::connecting || vpnState == VpnConnectionState::disconnecting) {
            log::info(QString(kRefreshTag) + " 🌐 Skipping IP refresh while VPN state is transitional: " + qn::vpnStateName(vpnState));
            return;
        }
        log::info(QString(kRefreshTag) + " 🌐 Refreshing IP address after manual refresh");
        spawn(QStringLiteral("AppStateService.getCurrentIp"), [](AppStateService* state, VpnConnectionState s) -> Task<> {
            const QString ip = co_await state->getCurrentIp(true, s);
            Q_UNUSED(ip);
        }(_appState, vpnState));
    });
}

void HomeController::refreshAfterPurchase() {
    spawn(QStringLiteral("HomeController.refreshAfterPurchase"), refreshHomePageDataAfterPurchase());
}

Task<> HomeController::refreshHomePageDataAfterPurchase() {
    if (!_screen || !_appState || signingOut()) co_return;
    _postPurchaseRefreshPending = true;
    _postPurchaseRefreshGeneration = AuthSessionGeneration::current();
    if (_appState->isLoadingNotifier.value()) {
        log::info(QString(kRefreshTag) + " ⏸ Post-purchase refresh: a refresh is in flight - re-reading when it ends");
        co_return;
    }
    _postPurchaseRefreshPending = false;
    co_await refreshHomePageData();
}

// The loading flag fell: a post-purchase refresh that waited behind it runs now, unless the session
// that asked for it has ended.
void HomeController::onLoadingChanged() {
    if (!_appState || _appState->isLoadingNotifier.value() || !_postPurchaseRefreshPending) return;
    const auto dropIfEnded = [this](quint64 generation) {
        if (AuthSessionGeneration::current() == generation && !signingOut()) return false;
        _postPurchaseRefreshPending = false;
        log::info(QString(kRefreshTag) + " ⏭️ Post-purchase refresh dropped: the session that asked for it has ended");
        return true;
    };
    const quint64 generation = _postPurchaseRefreshGeneration;
    if (dropIfEnded(generation)) return;
    // After the flag's other listeners have seen it fall: the new refresh raises it again.
    QMetaObject::invokeMethod(
        this,
        [this, generation, dropIfEnded] {
            if (!_postPurchaseRefreshPending || dropIfEnded(generation)) return;
            refreshAfterPurchase();
        },
        Qt::QueuedConnection);
}

// The web plan purchase page (the renewal page) closed: what was bought shows on home.
void HomeController::followPurchasePage() {
    if (!_context) return;
    const bool shown = _context->navigator()->current() == Navigator::Route::Renewal;
    const bool closed = _purchasePageShown && !shown;
    _purchasePageShown = shown;
    if (closed) refreshAfterPurchase();
}

} // namespace qn
