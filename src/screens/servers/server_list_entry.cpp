/*
 * Turns a tap into an open server list or a renewal page, steered by _status and the fetching and
 * loading flags. onServerListButtonTap() preloads packages if needed, asks
 * shouldRedirectToRenewal(), then hands over to runRenewalFlow() or openAndApply(). Fetch answers
 * reach the shared products notifier through applyFetched(), and a listener on that notifier keeps
 * _status in step with lists published elsewhere. Tasks hold a Liveness watch and test it after
 * suspending, because the object may be destroyed while they wait.
 */
#include "screens/servers/server_list_entry.h"

#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/products/node_selection_service.h"

namespace qn {

namespace {
constexpr const char* kTag = "[HomePage]";

bool isRenewalState(UserState s) {
    return s == UserState::loginExpired || s == UserState::loginSuspended || s == UserState::loginInactive;
}
} // namespace

ServerListEntry::ServerListEntry(AppStateService& appState, Clock& clock, ServerListEntryHost& host, QObject* parent)
    : QObject(parent), _appState(appState), _clock(clock), _host(host) {
    // A list published before this object existed is counted here; otherwise the status would stay
    // notStarted and isInteractive() false although packages are known.
    if (!_appState.productsNotifier().value().isEmpty()) _status = ProductDataStatus::succeededWithData;
    // Published lists settle the status; an informed error is not relabelled as no subscription.
    _productsListener = _appState.productsNotifier().addListener([this] {
        const bool empty = _appState.productsNotifier().value().isEmpty();
        const auto outcome = _appState.lastProductsPublicationOutcome;
        if (!empty) setStatus(ProductDataStatus::succeededWithData);
        else if (outcome == ProductsPublicationOutcome::fetched || outcome == ProductsPublicationOutcome::serverConfirmedEmpty)
            setStatus(ProductDataStatus::succeededEmpty);
        else if (outcome == ProductsPublicationOutcome::unknown && _status != ProductDataStatus::credentialError &&
                 _status != ProductDataStatus::networkError)
            setStatus(ProductDataStatus::succeededEmpty);
    });
}

ServerListEntry::~ServerListEntry() {
    // Revoked first, so suspended tasks see their watch fail and leave the members alone. The
    // listener captures this and must be gone before the object is.
    _alive.revoke();
    _appState.productsNotifier().removeListener(_productsListener);
}

void ServerListEntry::setStatus(ProductDataStatus status) {
    if (_status == status) return;
    _status = status;
    emit changed();
}

void ServerListEntry::setLoadingServerList(bool loading) {
    if (_isLoadingServerList == loading) return;
    _isLoadingServerList = loading;
    emit changed();
}

bool ServerListEntry::isInteractive() const {
    // An empty list counts as loaded, so an account without packages can still tap its way to
    // renewal; the error states do not count.
    const bool loaded = _status == ProductDataStatus::succeededWithData || _status == ProductDataStatus::succeededEmpty;
    return !_isFetchingProducts && loaded && _host.settingsLoaded() && !_isLoadingServerList;
}

bool ServerListEntry::isBusy() const { return _isFetchingProducts || _status == ProductDataStatus::loading; }

// Emits changed() even if nothing differed. _isRenewalFlowActive is left alone, since
// runRenewalFlow() lowers it when its page closes.
void ServerListEntry::reset() {
    _isFetchingProducts = false;
    _isLoadingServerList = false;
    _renewalCredentials.reset();
    _status = ProductDataStatus::notStarted;
    emit changed();
}

bool ServerListEntry::loggingOut() const { return _appState.isLoggingOut(); }

bool ServerListEntry::hasEmptyData(const QList<UserProductsResponse>& products) {
    // One package without traffic or allowance is enough: u=0, d=0, transferEnable=0 gives true,
    // but transferEnable=100 with the same traffic does not. An empty list gives false, so callers
    // test for that separately.
    return std::any_of(products.begin(), products.end(),
                       [](const UserProductsResponse& p) { return p.u + p.d == 0 && p.transferEnable == 0; });
}

std::optional<std::pair<QString, QString>> ServerListEntry::takeRenewalCredentials() {
    // Moving from an optional leaves it engaged with a moved-from pair; the reset is what makes a
    // second call return nothing.
    auto taken = std::move(_renewalCredentials);
    _renewalCredentials.reset();
    return taken;
}

Task<> ServerListEntry::onServerListButtonTap() {
    if (_isLoadingServerList) co_return;
    if (_isFetchingProducts) {
        _host.showInfo(_host.texts().iapLoadingProducts(), 2000);
        co_return;
    }
    const Liveness alive = _alive.watch();
    // Preload: nothing known yet, or the last fetch failed.
    if (_appState.productsNotifier().value().isEmpty() &&
        (_status == ProductDataStatus::notStarted || _status == ProductDataStatus::networkError)) {
        // Raised before the first suspension, so a second tap during the preload returns at the
        // top.
        setLoadingServerList(true);
        try {
            co_await ensureProductDataLoaded();
            // ensureProductDataLoaded() only starts the fetch and returns, so this pause gives the
            // answer time to arrive. The fetch spends 50 ms of the 2000 settling, and one that is
            // still running afterwards is picked up by openAndApply().
            co_await _clock.delay(kPreloadSettleMs);
        } catch (...) {
            // A flag left raised would make later taps return at once, so it is lowered before the
            // exception travels on.
            if (alive) setLoadingServerList(false);
            throw;
        }
        if (!alive) co_return;
        setLoadingServerList(false);
    }
    const bool renew = co_await shouldRedirectToRenewal();
    if (!alive) co_return;
    if (renew) {
        co_await runRenewalFlow();
        co_return;
    }
    // The flag was down while the renewal check was suspended, so another tap may have got here
    // first; this keeps two lists from opening.
    if (_isLoadingServerList) co_return;
    setLoadingServerList(true);
    try {
        co_await openAndApply();
    } catch (const std::exception& e) {
        log::warn(QString(kTag) + QStringLiteral(" Server list entry failed: ") + QString::fromUtf8(e.what()));
    }
    if (alive) setLoadingServerList(false);
}

void ServerListEntry::applyFetched(const ProductsFetchResult& result) {
    // A superseded answer changes nothing, as the newer fetch reports for itself. A malformed
    // answer counts as a network error, which lets the next tap preload again; a credential error
    // does not.
    switch (result.outcome) {
    case ProductsFetchOutcome::supersededBySuccessor: return;
    case ProductsFetchOutcome::credentialsRejected: setStatus(ProductDataStatus::credentialError); return;
    case ProductsFetchOutcome::unavailable:
    case ProductsFetchOutcome::malformed: setStatus(ProductDataStatus::networkError); return;
    case ProductsFetchOutcome::accountClosed: setStatus(ProductDataStatus::credentialError); return;
    case ProductsFetchOutcome::fetched: break;
    }
    QList<UserProductsResponse> copy = result.products;
    // Published before the status is set below, so that whoever reacts to changed() finds the
    // packages in place.
    _appState.productsNotifier().setValue(copy);
    setStatus(copy.isEmpty() ? ProductDataStatus::succeededEmpty : ProductDataStatus::succeededWithData);
}

Task<> ServerListEntry::openAndApply() {
    const Liveness alive = _alive.watch();
    // The preload's fetch may still be running: its answer is awaited rather than the whole package
    // list asked for a second time beside it.
    if (_isFetchingProducts && _appState.productsNotifier().value().isEmpty()) {
        const SharedFuture<void> running = _fetchDone.future();
        try {
            co_await running;
        } catch (const std::exception&) {
        }
        if (!alive) co_return;
    }
    // Checked again after the wait: the running fetch may have failed or been dropped, and then
    // the tap asks once for itself.
    if (_appState.productsNotifier().value().isEmpty()) {
        try {
            const ProductsFetchResult result = co_await _host.fetchProducts();
            if (!alive) co_return;
            if (result.outcome == ProductsFetchOutcome::supersededBySuccessor) co_return;
            applyFetched(result);
        } catch (const std::exception& e) {
            if (!alive) co_return;
            log::warn(QString(kTag) + QStringLiteral(" Product fetch failed: ") + QString::fromUtf8(e.what()));
            setStatus(ProductDataStatus::networkError);
        }
    }
    const auto& products = _appState.productsNotifier().value();
    if (products.isEmpty() && _status == ProductDataStatus::networkError) {
        co_await _host.showErrorDialog(_host.texts().error(), _host.texts().unableFetchProducts());
        co_return;
    }
    // Reached, for example, when the network probe ruled out renewal: there is nothing to list, so
    // the tap ends without a message.
    if (products.isEmpty() && _status == ProductDataStatus::succeededEmpty) co_return;
    // A selected package without any identifier is replaced by the first one that has one.
    if (const auto& selected = _appState.selectedProductNotifier.value(); selected && !selected->tryGetUuid()) {
        for (const auto& p : products) {
            if (!p.tryGetUuid()) continue;
            // Spawned rather than awaited, so the list opens without waiting for the selection to
            // be stored.
            spawn(QStringLiteral("ServerListEntry.repairSelection"), _appState.updateSelectedProduct(p));
            break;
        }
    }
    if (!_host.settingsLoaded()) {
        _host.showInfo(_host.texts().settingsNotLoadedYet(), 2000, true);
        co_return;
    }
    const auto chosen = co_await _host.openServerList();
    if (!alive || !chosen) co_return;
    const auto& current = _appState.selectedNodeNotifier.value();
    // The list commits its choice through the selection writer; only a differing node is handed over.
    if (!NodeSelectionService::doNodesMatch(current, chosen))
        spawn(QStringLiteral("ServerListEntry.applyNode"), _appState.updateSelectedNode(*chosen));
    // Sent even when the chosen node was already selected, so choosing it again still measures its
    // tile.
    emit pingTilesRequested(true);
}

Task<> ServerListEntry::ensureProductDataLoaded() {
    if (_appState.isLoadingNotifier.value() || _isFetchingProducts) co_return;
    // Only notStarted moves to loading here; after a network error the old status stays until the
    // fetch itself sets loading.
    if (_status == ProductDataStatus::notStarted) setStatus(ProductDataStatus::loading);
    const auto& products = _appState.productsNotifier().value();
    if (_appState.userStateNotifier.value() == UserState::loginNormal && (products.isEmpty() || hasEmptyData(products))) {
        spawn(QStringLiteral("ServerListEntry.fetchProductDataOnce"), fetchProductDataOnce());
        co_return;
    }
    // No fetch was needed or permitted, so loading must be settled from the list at hand, or
    // isBusy() would stay true.
    if (_status == ProductDataStatus::loading)
        setStatus(products.isEmpty() ? ProductDataStatus::succeededEmpty : ProductDataStatus::succeededWithData);
}

Task<> ServerListEntry::fetchProductDataOnce() {
    if (_appState.userStateNotifier.value() != UserState::loginNormal || loggingOut()) co_return;
    // Complete means at least one package and none without both traffic and allowance; a list with
    // one such package is fetched again.
    auto complete = [this] {
        const auto& products = _appState.productsNotifier().value();
        return !products.isEmpty() && !hasEmptyData(products);
    };
    if (complete()) {
        setStatus(ProductDataStatus::succeededWithData);
        co_return;
    }
    if (_isFetchingProducts) co_return;
    // Set with no suspension since the check above, so overlapping calls cannot both pass it. The
    // completer is renewed because the previous fetch has used up the old one.
    _isFetchingProducts = true;
    _fetchDone = Completer<void>();
    emit changed();
    const Liveness alive = _alive.watch();
    auto clearFlag = [this] {
        // Lowered before the completer fires, so a waiter that resumes does not find the fetch
        // still marked as running.
        _isFetchingProducts = false;
        _fetchDone.complete();
        emit changed();
    };
    co_await _clock.delay(kFetchSettleMs);
    if (!alive) co_return;
    // Sign-out may have begun, or another source may have published a full list, during the pause;
    // both make the request needless.
    if (loggingOut()) {
        clearFlag();
        co_return;
    }
    if (complete()) {
        clearFlag();
        setStatus(ProductDataStatus::succeededWithData);
        co_return;
    }
    setStatus(ProductDataStatus::loading);
    try {
        const ProductsFetchResult result = co_await _host.fetchProducts();
        if (!alive) co_return;
        clearFlag();
        // An answer that arrives during sign-out is dropped, so the leaving account's packages are
        // not published again.
        if (loggingOut()) co_return;
        applyFetched(result);
    } catch (const std::exception& e) {
        if (!alive) co_return;
        log::warn(QString(kTag) + QStringLiteral(" Product fetch failed: ") + QString::fromUtf8(e.what()));
        clearFlag();
        if (!loggingOut()) setStatus(ProductDataStatus::networkError);
    }
}

Task<bool> ServerListEntry::shouldRedirectToRenewal() {
    // While data is loading or after a failed fetch, an empty list says nothing about the
    // subscription, so the tap is not sent to renewal.
    if (_isFetchingProducts || _appState.isLoadingNotifier.value() || _status == ProductDataStatus::loading) co_return false;
    if (_status == ProductDataStatus::networkError || _status == ProductDataStatus::storageError) co_return false;
    const Liveness alive = _alive.watch();
    if (_appState.productsNotifier().value().isEmpty()) {
        // Only a confirmed empty list leads to renewal, and then only with the network up.
        if (_status != ProductDataStatus::succeededEmpty) co_return false;
        const bool up = co_await _host.isNetworkAvailable();
        co_return alive && up;
    }
    if (!isRenewalState(_appState.userStateNotifier.value())) co_return false;
    const bool up = co_await _host.isNetworkAvailable();
    if (!alive || !up) co_return false;
    // The standing may have changed back while the probes ran.
    co_return isRenewalState(_appState.userStateNotifier.value());
}

Task<> ServerListEntry::runRenewalFlow() {
    if (_isRenewalFlowActive) co_return;
    _isRenewalFlowActive = true;
    emit changed();
    const Liveness alive = _alive.watch();
    try {
        const auto [email, password] = co_await _host.storedCredentials();
        if (!alive) co_return;
        if (email.isEmpty() || password.isEmpty()) {
            _host.showErrorToast(_host.texts().iapInvalidCredentials());
        } else {
            // Stored before the page opens so that it can collect the pair through
            // takeRenewalCredentials().
            _renewalCredentials = std::make_pair(email, password);
            co_await _host.openRenewal();
        }
    } catch (const std::exception& e) {
        if (alive) _host.showErrorToast(_host.texts().iapUnableToProcessPurchase(QString::fromUtf8(e.what())));
    }
    if (!alive) co_return;
    // Clears the pair if the page never took it, also after an exception from opening the page.
    _renewalCredentials.reset();
    _isRenewalFlowActive = false;
    emit changed();
}

} // namespace qn
