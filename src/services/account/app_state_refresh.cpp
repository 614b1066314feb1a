// Applying a product refresh and the refresh a person asks for.
#include "app_localizations.h"
#include "core/log/log.h"
#include "models/products/country.h"
#include "services/account/app_state_service.h"
#include "services/products/selected_node_store.h"
#include "storage/auth_session_generation.h"

namespace qn {

namespace {

bool sameProduct(const std::optional<UserProductsResponse>& a, const std::optional<UserProductsResponse>& b) {
    if (!a || !b) return !a && !b;
    return dumpJson(a->toJson()) == dumpJson(b->toJson());
}

bool sameNode(const std::optional<NodeService::SelectedNode>& a, const std::optional<NodeService::SelectedNode>& b) {
    if (!a || !b) return !a && !b;
    return dumpJson(SelectedNodeStore::nodeMap(*a)) == dumpJson(SelectedNodeStore::nodeMap(*b));
}

} // namespace

bool AppStateService::isConfirmedNoPackages(const RefreshResult& result) {
    if (!result.success || result.fromCache) return false;
    if (result.serverConfirmedEmpty) return true;
    return result.products && result.products->isEmpty();
}

UserState AppStateService::confirmedNoPackagesState(bool productsWerePublished) const {
    if (productsWerePublished) return UserState::loginExpired;
    const UserState current = userStateNotifier.value();
    if (current == UserState::loginExpired || current == UserState::loginInactive) return current;
    return UserState::loginInactive;
}

void AppStateService::reconcileUserStateFromProducts(const QList<UserProductsResponse>& products, std::optional<AuthProvider> provider) {
    if (!products.isEmpty() && provider != AuthProvider::xboard) userStateNotifier.setValue(computeUserState(products));
}

void AppStateService::notePendingUnmatchedSelectionNotice(const QString& name) {
    _pendingUnmatchedSelectionNotice = name;
    _pendingUnmatchedSelectionNoticeGeneration = AuthSessionGeneration::current();
}

std::optional<QString> AppStateService::takePendingUnmatchedSelectionNotice() {
    const auto name = _pendingUnmatchedSelectionNotice;
    const auto generation = _pendingUnmatchedSelectionNoticeGeneration;
    clearPendingUnmatchedSelectionNotice();
    if (!name) return std::nullopt;
    if (generation != AuthSessionGeneration::current()) {
        log::info(QStringLiteral("Dropping a pending auto-selection notice for \"%1\": it belongs to an auth session that has ended").arg(*name));
        return std::nullopt;
    }
    return name;
}

void AppStateService::clearPendingUnmatchedSelectionNotice() {
    _pendingUnmatchedSelectionNotice.reset();
    _pendingUnmatchedSelectionNoticeGeneration.reset();
}

Task<bool> AppStateService::applyConfirmedNoPackages(AccountWriteGuard guard, bool productsWerePublished, ProductsCallback onProducts,
                                                     UserStateCallback onUserState, quint64 refreshRevisionAtStart) {
    if (productRefreshRevision != refreshRevisionAtStart) {
        log::info(QStringLiteral("Refresh: discarding stale confirmed-empty result (superseded by a newer refresh)."));
        co_return false;
    }
    if (userStateNotifier.value() == UserState::notLogin) {
        log::info(QStringLiteral("Refresh terminal: confirmed-empty rejected — already logged out"));
        co_return false;
    }
    log::info(QStringLiteral("AppStateService: Refresh completed but no active packages found. Clearing local state."));
    if (!guard.permits(QStringLiteral("confirmed-empty in-memory publication"))) co_return false;
    publishProducts({}, ProductsPublicationOutcome::serverConfirmedEmpty);
    selectedProductNotifier.setValue(std::nullopt);
    preservingUndecryptableSelection = false;
    selectedNodeNotifier.setValue(std::nullopt);
    const UserState state = confirmedNoPackagesState(productsWerePublished);
    userStateNotifier.setValue(state);
    markProductRefreshApplied();
    if (onUserState) onUserState(state);
    if (onProducts) onProducts(std::nullopt, std::nullopt, {});
    co_await ProductService::clearProductState(guard);
    if (guard.permits(QStringLiteral("confirmed-empty selection/node removal"))) {
        co_await safeRemoveFromStorage(QStringLiteral("selectedProduct"), guard);
        co_await SelectedNodeStore::remove(guard, QStringLiteral("AppStateService"));
    }
    co_return true;
}

Task<RefreshApplyOutcome> AppStateService::applyRefreshedProducts(
    AccountWriteGuard guard, RefreshResult result, quint64 selectionRevisionAtStart, std::optional<QString> capturedProductUuid,
    std::function<void(std::optional<UserProductsResponse>, std::optional<SelectedNode>)> onApplied, bool useRestoreGuard) {
    const RefreshApplyOutcome outcome = co_await applyRefreshedProductsBody(guard, std::move(result), selectionRevisionAtStart,
                                                                           std::move(capturedProductUuid), std::move(onApplied), useRestoreGuard);
    if (outcome == RefreshApplyOutcome::applied && _staleSelectedNodeBlob) co_await _repairStaleSelectedNodeBlob(guard);
    co_return outcome;
}

Task<RefreshApplyOutcome> AppStateService::applyRefreshedProductsBody(
    AccountWriteGuard guard, RefreshResult result, quint64 selectionRevisionAtStart, std::optional<QString> capturedProductUuid,
    std::function<void(std::optional<UserProductsResponse>, std::optional<SelectedNode>)> onApplied, bool useRestoreGuard) {
    // Tells a session that merely ended apart from one a newer sign-in took over.
    const AccountWriteGuard commitEpoch = AccountWriteGuard::teardown(QStringLiteral("refresh apply commit epoch"));
    const QList<UserProductsResponse> products = result.products.value_or(QList<UserProductsResponse>{});
    if (!guard.permits(QStringLiteral("refresh products publication"))) co_return RefreshApplyOutcome::supersededBySuccessor;
    if (selectionRevisionAtStart == selectionRevision) {
        if (result.preservedUndecryptableSelection) {
            log::info(QStringLiteral("Refresh preserved present-but-undecryptable selectedProduct — updating products LIST only, "
                                     "leaving selection/node + guard untouched"));
            publishProducts(products, ProductsPublicationOutcome::fetched);
            lastSelectionResolution.reset();
            if (onApplied) onApplied(selectedProductNotifier.value(), selectedNodeNotifier.value());
            co_return RefreshApplyOutcome::applied;
        }
        const auto selectedUuid = result.selectedProduct ? result.selectedProduct->tryGetUuid() : std::nullopt;
        std::optional<UserProductsResponse> original;
        if (useRestoreGuard && capturedProductUuid && selectedUuid != capturedProductUuid)
            for (const auto& p : products)
                if (p.tryGetUuid() == capturedProductUuid) {
                    original = p;
                    break;
                }
        if (original) {
            log::info(QStringLiteral("Product selection changed unexpectedly, restoring previous selection"));
            publishProducts(products, ProductsPublicationOutcome::fetched);
            if (!sameProduct(selectedProductNotifier.value(), original)) markSelectionChanged();
            selectedProductNotifier.setValue(original);
            preservingUndecryptableSelection = false;
            if (result.selectedNode) selectedNodeNotifier.setValue(result.selectedNode);
            lastSelectionResolution.reset();
            if (onApplied) onApplied(original, result.selectedNode);
            const quint64 revision = selectionRevision;
            std::optional<std::string> blob = co_await ProductService::encryptSelectedProductForStorage(*original);
            if (!guard.canWrite()) {
                log::info(QStringLiteral("Refresh: the session changed while the restored original selectedProduct was being "
                                         "encrypted — standing down"));
            } else if (selectionRevision != revision) {
                log::info(QStringLiteral("Refresh: selection moved while the restored original was encrypted — no write or removal"));
            } else if (blob) {
                co_await _safeWriteToStorage(QStringLiteral("selectedProduct"), Json(std::move(*blob)), guard);
            }
            log::info(QStringLiteral("Restored original product after refresh: ") + capturedProductUuid->left(8));
            co_return RefreshApplyOutcome::applied;
        }
        lastSelectionResolution = result.selectionResolution;
        if (result.selectionResolution == SelectionResolution::defaultedUnmatched && result.selectedProduct &&
            result.selectedProduct->name && !result.selectedProduct->name->isEmpty())
            notePendingUnmatchedSelectionNotice(*result.selectedProduct->name);
        publishProducts(products, ProductsPublicationOutcome::fetched);
        if (!sameProduct(selectedProductNotifier.value(), result.selectedProduct)) markSelectionChanged();
        selectedProductNotifier.setValue(result.selectedProduct);
        if (result.selectedProduct) preservingUndecryptableSelection = false;
        if (result.selectedNodeCleared) selectedNodeNotifier.setValue(std::nullopt);
        else if (result.selectedNode) selectedNodeNotifier.setValue(result.selectedNode);
        if (onApplied) onApplied(result.selectedProduct, result.selectedNode);
        co_return RefreshApplyOutcome::applied;
    }
    log::info(QStringLiteral("Refresh: discarding stale refresh selection — superseded by a selection change mid-flight (selection "
                             "revision %1 → %2); refreshing the products LIST only and leaving the live selection/node untouched")
                  .arg(selectionRevisionAtStart)
                  .arg(selectionRevision));
    publishProducts(products, ProductsPublicationOutcome::fetched);
    const auto liveNode = selectedNodeNotifier.value();
    const auto liveProduct = selectedProductNotifier.value();
    const quint64 revision = selectionRevision;
    // The refresh's carry-over stored its own choice: put the stored copies back to the live one.
    if (!liveProduct) {
        if (guard.permits(QStringLiteral("corrective selectedProduct removal")))
            co_await safeRemoveFromStorage(QStringLiteral("selectedProduct"), guard);
    } else {
        std::optional<std::string> blob = co_await ProductService::encryptSelectedProductForStorage(*liveProduct);
        if (!guard.canWrite())
            log::info(QStringLiteral("Refresh: the session changed while the corrective selectedProduct write was being encrypted — standing down"));
        else if (selectionRevision != revision)
            log::info(QStringLiteral("Refresh: skipping the corrective selectedProduct write — the selection moved again while it was being encrypted"));
        else if (!blob)
            log::warn(QStringLiteral("Refresh: the corrective selectedProduct write could not be encrypted — the live selection holds in "
                                     "memory but the stale on-disk blob was NOT corrected"));
        else
            co_await _safeWriteToStorage(QStringLiteral("selectedProduct"), Json(std::move(*blob)), guard);
    }
    if (selectionRevision != revision) {
        log::info(QStringLiteral("Refresh: skipping the corrective selectedNode write — the selection moved again during the selectedProduct repair"));
    } else if (guard.canWrite()) {
        try {
            co_await persistSelectedNodeBlobStrict(liveProduct ? liveNode : std::nullopt, guard);
        } catch (const std::exception& e) {
            log::error(QStringLiteral("Refresh: the corrective selectedNode write FAILED — the live selection holds in memory, but the "
                                      "stale node blob was NOT corrected and will snap the package back at the next launch: ") +
                       QString::fromUtf8(e.what()));
        }
    } else if (commitEpoch.canWrite()) {
        log::info(QStringLiteral("Refresh: the session changed during the selectedProduct repair — standing down on the selectedNode blob "
                                 "(no write, no removal; the node belongs to whoever owns the session now, and the auth teardown "
                                 "already removes its own)"));
    } else {
        noteStaleSelectedNodeBlob();
        log::info(QStringLiteral("Refresh: successor credentials committed; handing off repair. The stale node blob stamped with the "
                                 "superseded product will snap the package back at next launch unless the successor repairs it."));
    }
    lastSelectionResolution.reset();
    if (guard.permits(QStringLiteral("superseded-branch products publication")) && onApplied)
        onApplied(selectedProductNotifier.value(), selectedNodeNotifier.value());
    co_return RefreshApplyOutcome::supersededBySelectionChange;
}

Task<> AppStateService::_repairStaleSelectedNodeBlob(AccountWriteGuard guard) {
    if (!_staleSelectedNodeBlob || _repairingSelectedNodeBlob || !guard.permits(QStringLiteral("successor selectedNode handoff"))) co_return;
    _repairingSelectedNodeBlob = true;
    struct Snapshot {
        quint64 revision;
        quint64 commits;
        std::optional<UserProductsResponse> product;
        std::optional<SelectedNode> node;
    };
    auto take = [this] {
        return Snapshot{selectionRevision, selectedNodeCommitGeneration, selectedProductNotifier.value(), selectedNodeNotifier.value()};
    };
    auto moved = [this](const Snapshot& s) {
        return s.revision != selectionRevision || s.commits != selectedNodeCommitGeneration ||
               !sameProduct(s.product, selectedProductNotifier.value()) || !sameNode(s.node, selectedNodeNotifier.value());
    };
    try {
        Snapshot first = take();
        co_await persistSelectedNodeBlobStrict(first.node, guard);
        bool movedAgain = false;
        if (moved(first) && guard.canWrite()) {
            log::info(QStringLiteral("🔁 Successor selectedNode repair: the selection moved mid-repair (revision %1 → %2); re-persisting the "
                                     "live node so the handoff cannot leave the older snapshot on disk")
                          .arg(first.revision)
                          .arg(selectionRevision));
            Snapshot second = take();
            co_await persistSelectedNodeBlobStrict(second.node, guard);
            movedAgain = moved(second);
        }
        if (movedAgain)
            log::info(QStringLiteral("⏭️ Successor selectedNode repair: the selection moved again during the corrective pass — retaining the "
                                     "handoff so a later owned apply can finish it, rather than clearing it on a write already overtaken"));
        else if (guard.permits(QStringLiteral("consume selectedNode handoff")))
            _staleSelectedNodeBlob = false;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("⚠️ Successor selectedNode repair failed; handoff retained. The stale node blob can snap the package back at "
                                 "next launch: ") +
                  QString::fromUtf8(e.what()));
    }
    _repairingSelectedNodeBlob = false;
}

Task<> AppStateService::refreshFromServer(std::shared_ptr<AppStateView> view, std::optional<UserProductsResponse> currentProduct,
                                          std::optional<SelectedNode> currentNode, ProductsCallback onProducts,
                                          UserStateCallback onUserState, bool isManual) {
    const Liveness alive = _scope.watch();
    const bool hadProducts = !_products.value().isEmpty();
    isLoadingNotifier.setValue(true);
    // The view's catalogue is asked at each use: a language switch during the refresh replaces it.
    auto mountedWithTexts = [&] { return view && view->isMounted() && view->l10n(); };
    try {
        const auto uuid = currentProduct ? currentProduct->tryGetUuid() : std::nullopt;
        log::info(QStringLiteral("Auto-refresh in AppStateService - Current product: ") + (uuid ? uuid->left(8) : QStringLiteral("null")));
        const quint64 refreshRevision = productRefreshRevision;
        const quint64 selection = selectionRevision;
        const quint64 session = AuthSessionGeneration::current();
        const AccountWriteGuard applyGuard = AccountWriteGuard::session(QStringLiteral("foreground refresh apply"));
        const AccountWriteGuard verdictGuard = AccountWriteGuard::teardown(QStringLiteral("foreground refresh verdict"));
        const bool preserve = preservingUndecryptableSelection && !currentProduct;
        RefreshResult result = co_await _refresh.refreshProducts(view.get(), preserve, currentNode, currentProduct, isManual);
        if (!alive) co_return;
        const bool sessionMoved = AuthSessionGeneration::current() != session;
        // A fresh answer from the server: the remote configuration is asked again when it is due.
        if (!sessionMoved && result.success && !result.fromCache && !result.serverConfirmedEmpty) refreshRemoteConfigIfDue();
        if (sessionMoved) {
            log::info(QStringLiteral("Refresh terminal: the auth session changed while this refresh was in flight — discarding a result "
                                     "that belongs to a session that is no longer signed in"));
        } else if (isConfirmedNoPackages(result)) {
            const bool published = co_await applyConfirmedNoPackages(applyGuard, hadProducts, onProducts, onUserState, refreshRevision);
            if (published && AuthSessionGeneration::current() == session && mountedWithTexts())
                view->showError(view->l10n()->text(u"noActivePackages"));
        } else if (!view || !view->isMounted()) {
            log::info(QStringLiteral("Refresh terminal: context unmounted before result handling"));
        } else if (result.keychainUnavailable) {
            log::info(QStringLiteral("Refresh terminal: keychain temporarily unavailable (sleep/wake)"));
        } else if (result.missingCredentials) {
            log::info(QStringLiteral("Refresh terminal: missing stored credentials; logging out"));
            co_await handleMissingCredentials(view, onUserState);
        } else if (result.accountClosed || result.credentialsRejected) {
            if (result.accountClosed) {
                log::info(QStringLiteral("Refresh terminal: account closed; logging out"));
                co_await handleAccountClosed(view, onUserState, verdictGuard);
            } else {
                log::info(QStringLiteral("Refresh terminal: credentials rejected; logging out"));
                co_await handleCredentialChange(view, onUserState, verdictGuard);
            }
            if (AuthSessionGeneration::current() == session) {
                publishSignedOut();
                clearPendingUnmatchedSelectionNotice();
            }
        } else {
            if (result.fromCache || (result.message && !result.message->isEmpty()))
                view->showInfo(result.message && !result.message->isEmpty()
                                   ? *result.message
                                   : (view->l10n() ? view->l10n()->text(u"networkErrorUsingCache")
                                                   : QStringLiteral("Network error - using cached server list")));
            if (!result.success || !result.products) {
                log::info(QStringLiteral("Refresh terminal: no products applied (success=%1, hasProducts=%2, fromCache=%3, hasError=%4)")
                              .arg(result.success)
                              .arg(result.products.has_value())
                              .arg(result.fromCache)
                              .arg(result.message && !result.message->isEmpty()));
            } else if (AuthSessionGeneration::current() != session) {
                log::info(QStringLiteral("Refresh: discarding a successful result whose session ended"));
            } else {
                reconcileUserStateFromProducts(*result.products, result.sourceProvider);
                markProductRefreshApplied();
                const QList<UserProductsResponse> copy = *result.products;
                auto applied = [onProducts, copy](std::optional<UserProductsResponse> product, std::optional<SelectedNode> node) {
                    if (onProducts && !copy.isEmpty()) onProducts(product, node, copy);
                };
                const auto capturedUuid = currentProduct ? currentProduct->tryGetUuid() : std::nullopt;
                co_await applyRefreshedProducts(applyGuard, result, selection, capturedUuid, applied, true);
                if (!alive) co_return;
                log::info(QStringLiteral("Cache timestamp updated after foreground refresh."));
                if (const auto& selected = selectedProductNotifier.value(); selected && view->isMounted() && view->l10n()) {
                    QMap<QString, AutoNode> nodes = generateCountryAutoNodes(*selected, *view->l10n());
                    updateCountryAutoNodes(nodes);
                    log::info(QStringLiteral("Generated and cached %1 country auto nodes").arg(nodes.size()));
                }
                if (!result.fromCache && mountedWithTexts()) view->showSuccess(view->l10n()->text(u"refreshSuccess"));
                if (AuthSessionGeneration::current() == session && mountedWithTexts())
                    if (const auto notice = takePendingUnmatchedSelectionNotice())
                        view->showInfo(view->l10n()->text(u"savedPackageUnavailableAutoSelected", {*notice}), 5000);
            }
        }
    } catch (const std::exception& e) {
        if (alive) {
            log::error(QStringLiteral("Error refreshing from server: ") + QString::fromUtf8(e.what()));
            if (mountedWithTexts()) view->showError(view->l10n()->text(u"refreshFailLoginAgain"));
        }
    }
    if (alive) isLoadingNotifier.setValue(false);
}

} // namespace qn
