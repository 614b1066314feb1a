// The full product refresh, the lighter re-sign-in fetch and the empty-answer tracker.
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "exceptions/storage_errors.h"
#include "exceptions/whmcs_exception.h"
#include "core/time/clock.h"
#include "services/products/product_service.h"
#include "services/products/refresh_service.h"
#include "utils/credential_error_text.h"
#include "services/products/node_selection_service.h"
#include "services/products/selected_node_store.h"
#include "storage/auth_session_generation.h"
#include "storage/safe_storage_service.h"

#include <QDateTime>

namespace qn {

namespace {

// The view's catalogue now (English once it has none): asked at each use, never kept across a wait.
const AppLocalizations& textsOf(const AppStateView* view) {
    if (const AppLocalizations* l = view ? view->l10n() : nullptr) return *l;
    static const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(QStringView(u"en"));
    return *english;
}

// The cached products stand in for an answer that cannot be used; without a cache the result is
// not a success and the caller words it.
RefreshResult fromCache(const ProductState& cached, const std::optional<UserProductsResponse>& currentProduct,
                        const std::optional<NodeService::SelectedNode>& currentNode, bool preserving,
                        const AppLocalizations& l10n) {
    RefreshResult r;
    if (cached.products.isEmpty()) return r;
    r.success = true;
    r.products = cached.products;
    r.selectedProduct = preserving ? std::nullopt : (cached.selectedProduct ? cached.selectedProduct : currentProduct);
    r.selectedNode = currentNode;
    r.message = l10n.text(u"refreshing");
    r.fromCache = true;
    r.preservedUndecryptableSelection = preserving;
    r.sourceProvider = cached.sourceProvider;
    return r;
}

enum class FailureKind { timeout, network, other };

// By the failure's type, never by its text: a message that merely mentions a time-out is no time-out.
FailureKind classify(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const StorageTimeoutError&) {
        return FailureKind::timeout;
    } catch (const WHMCSException& w) {
        static const QStringList timeouts{QStringLiteral("errorConnectionTimeout"), QStringLiteral("errorRequestTimeout"),
                                          QStringLiteral("errorServerResponseTimeout")};
        if (timeouts.contains(w.code())) return FailureKind::timeout;
        return w.isNetworkError() ? FailureKind::network : FailureKind::other;
    } catch (...) {
        return FailureKind::other;
    }
}

std::optional<QString> g_cachedUserEmail;

QString countKey(const QString& account) { return QStringLiteral("emptyPackage_") + account + QStringLiteral("_count"); }
QString timeKey(const QString& account) { return QStringLiteral("emptyPackage_") + account + QStringLiteral("_time"); }

} // namespace

QString productsFetchOutcomeText(ProductsFetchOutcome o) {
    switch (o) {
    case ProductsFetchOutcome::fetched: return QStringLiteral("ProductsFetchOutcome.fetched");
    case ProductsFetchOutcome::unavailable: return QStringLiteral("ProductsFetchOutcome.unavailable");
    case ProductsFetchOutcome::malformed: return QStringLiteral("ProductsFetchOutcome.malformed");
    case ProductsFetchOutcome::credentialsRejected: return QStringLiteral("ProductsFetchOutcome.credentialsRejected");
    case ProductsFetchOutcome::accountClosed: return QStringLiteral("ProductsFetchOutcome.accountClosed");
    case ProductsFetchOutcome::supersededBySuccessor: return QStringLiteral("ProductsFetchOutcome.supersededBySuccessor");
    }
    return {};
}

// ---- empty answers ------------------------------------------------------------------------------

std::optional<QString> EmptyPackageTracker::accountKey() {
    if (!g_cachedUserEmail) {
        const auto email = SafeStorageService::instance().readString(QStringLiteral("currentUserEmail"),
                                                                     QStringLiteral("EmptyPackageTracker"));
        if (email && !email->isEmpty()) g_cachedUserEmail = email->toLower();
    }
    return g_cachedUserEmail;
}

void EmptyPackageTracker::forgetAccount() { g_cachedUserEmail.reset(); }

qint64 EmptyPackageTracker::consecutiveEmptyCount() {
    const auto account = accountKey();
    if (!account) return 0;
    return SafeStorageService::instance().readInt(countKey(*account), QStringLiteral("EmptyPackageTracker")).value_or(0);
}

void EmptyPackageTracker::recordEmpty() {
    const auto account = accountKey();
    if (!account) {
        log::warn(QStringLiteral("⚠️ EmptyPackageTracker: Skipping recordEmpty - storage not ready"));
        return;
    }
    const qint64 count = consecutiveEmptyCount() + 1;
    auto& store = SafeStorageService::instance();
    const QString caller = QStringLiteral("EmptyPackageTracker");
    store.queueWrite(countKey(*account), count, caller);
    const QString now = QDateTime::fromMSecsSinceEpoch(store.clock().epochMs(), Qt::LocalTime).toString(Qt::ISODateWithMs);
    store.queueWrite(timeKey(*account), now.toStdString(), caller);
    log::info(QStringLiteral("📦 Empty response recorded for %1: %2/%3 consecutive empties (persisted)")
                  .arg(redactedTag(*account))
                  .arg(count)
                  .arg(kEscalationCount));
}

bool EmptyPackageTracker::shouldEscalateToNoPackages() { return consecutiveEmptyCount() > 1; }

void EmptyPackageTracker::reset() {
    const auto account = accountKey();
    if (!account) {
        log::warn(QStringLiteral("⚠️ EmptyPackageTracker: Skipping reset - storage not ready"));
        return;
    }
    const qint64 count = consecutiveEmptyCount();
    if (count > 0)
        log::info(QStringLiteral("📦 Empty package tracker reset for %1 (had %2 empties)").arg(redactedTag(*account)).arg(count));
    auto& store = SafeStorageService::instance();
    const QString caller = QStringLiteral("EmptyPackageTracker.reset");
    store.queueRemove(countKey(*account), caller);
    store.queueRemove(timeKey(*account), caller);
}

void RefreshService::resetEmptyPackageTracker() {
    EmptyPackageTracker::forgetAccount();
    EmptyPackageTracker::reset();
}

// ---- launch announcement ----------------------------------------------------------------------------

Task<> RefreshService::checkNotificationsOnLaunch(std::shared_ptr<LaunchAnnouncementView> view) {
    co_await _checkNotificationsWithGuard(std::move(view), QStringLiteral("on launch"));
}

Task<> RefreshService::_checkNotificationsWithGuard(std::shared_ptr<LaunchAnnouncementView> view, QString when) {
    LaunchNotificationSchedule* schedule = _schedule;
    QString failure;
    try {
        if (!schedule || !view || !view->isMounted()) co_return;
        const bool due = co_await schedule->shouldShowNotifications();
        if (!due || !view->isMounted()) co_return;
        co_await view->checkNotifications();
        co_await schedule->markNotificationsShown();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!failure.isNull()) log::error(QStringLiteral("Error checking notifications ") + when + QStringLiteral(": ") + failure);
}

// ---- full refresh -------------------------------------------------------------------------------

bool RefreshService::isCredentialError(const QString& errorText) { return isCredentialErrorText(errorText); }

Task<RefreshResult> RefreshService::refreshProducts(const AppStateView* view, bool preservingUndecryptable,
                                                    std::optional<NodeService::SelectedNode> currentNode,
                                                    std::optional<UserProductsResponse> currentProduct, bool isManualRefresh) {
    RefreshResult result = co_await _refresh(view, preservingUndecryptable, std::move(currentNode),
                                             std::move(currentProduct), isManualRefresh);
    co_return result;
}

Task<RefreshResult> RefreshService::_refresh(const AppStateView* view, bool preserving,
                                             std::optional<NodeService::SelectedNode> currentNode,
                                             std::optional<UserProductsResponse> currentProduct, bool isManualRefresh) {
    const quint64 generation = AuthSessionGeneration::current();
    const AccountWriteGuard guard = AccountWriteGuard::session(QStringLiteral("refresh request"));
    // The view's catalogue is asked at each use, never kept across a wait: a language switch replaces it.
    if (!view || !view->l10n()) {
        log::warn(QStringLiteral("⚠️ AppLocalizations not available, cannot refresh"));
        RefreshResult r;
        r.products = QList<UserProductsResponse>{};
        r.selectedProduct = currentProduct;
        r.selectedNode = currentNode;
        co_return r;
    }
    log::info(QStringLiteral("🔄 Refresh type: ") + (isManualRefresh ? QStringLiteral("MANUAL") : QStringLiteral("AUTO")));
    std::optional<QString> failure;
    std::exception_ptr error;
    try {
        if (isManualRefresh) {
            log::info(QStringLiteral("📱 Manual refresh - clearing cache to fetch fresh data"));
            co_await clearCacheAndRememberNode();
        } else {
            log::info(QStringLiteral("🤖 Automatic refresh - preserving cache unless stale"));
        }
        if (!_account) throw std::runtime_error("account services not available");
        const CredentialReadResult creds = co_await _account->getCredentialsWithStatus();
        if (creds.isTransientFailure && (!creds.email || !creds.password)) {
            log::warn(QStringLiteral("⚠️ Refresh skipped: Keychain temporarily unavailable (likely sleep/wake). Will retry on "
                                     "next refresh cycle."));
            RefreshResult r;
            r.keychainUnavailable = true;
            r.message = QStringLiteral("Keychain temporarily unavailable");
            co_return r;
        }
        if (!creds.email || !creds.password || creds.email->isEmpty() || creds.password->isEmpty()) {
            log::warn(QStringLiteral("⚠️ Refresh: No stored credentials found (user not logged in)"));
            RefreshResult r;
            r.missingCredentials = true;
            co_return r;
        }
        const AccountStatusResponse status = co_await _account->checkAccountStatus(*creds.email);
        if (status.closed && !status.failedClosed) {
            log::warn(QStringLiteral("🚫 Account status reports closed (server-confirmed) — short-circuiting refresh"));
            RefreshResult r;
            r.accountClosed = true;
            co_return r;
        }
        if (status.failedClosed)
            log::warn(QStringLiteral("⚠️ Account status check failed transiently (failedClosed=true); continuing refresh "
                                     "without eviction"));
        QList<V2RayServicePackage> packages = co_await _account->getAllPackages(*creds.email, *creds.password);
        if (packages.isEmpty()) {
            EmptyPackageTracker::recordEmpty();
            const qint64 count = EmptyPackageTracker::consecutiveEmptyCount();
            if (EmptyPackageTracker::shouldEscalateToNoPackages()) {
                log::warn(QStringLiteral("🚫 WHMCS returned no packages (manual: %1, count: %2) - escalating to confirmed-empty.")
                              .arg(isManualRefresh ? QStringLiteral("true") : QStringLiteral("false"))
                              .arg(count));
                EmptyPackageTracker::reset();
                RefreshResult r;
                r.success = true;
                r.products = QList<UserProductsResponse>{};
                r.serverConfirmedEmpty = true;
                r.sourceProvider = AuthProvider::whmcs;
                co_return r;
            }
            log::warn(QStringLiteral("⚠️ WHMCS returned empty (%1/%2) - using cached products").arg(count).arg(EmptyPackageTracker::kEscalationCount));
            ProductState cached = co_await ProductService::loadProductState(guard);
            RefreshResult r = fromCache(cached, currentProduct, currentNode, preserving, textsOf(view));
            if (!r.success) {
                r.selectedProduct = currentProduct;
                r.selectedNode = currentNode;
                r.message = textsOf(view).text(u"unableFetchProducts");
            }
            co_return r;
        }
        EmptyPackageTracker::reset();
        QList<UserProductsResponse> converted = co_await convertPackagesToUserProducts(packages);
        UpdatedState updated = co_await _updateSelectedProductAndNode(currentNode, currentProduct, guard, preserving, converted);
        if (converted.isEmpty()) {
            log::warn(QStringLiteral("⚠️ Converted WHMCS packages were empty despite non-empty server packages; keeping "
                                     "existing product cache."));
            ProductState cached = co_await ProductService::loadProductState(guard);
            RefreshResult r = fromCache(cached, currentProduct, currentNode, preserving, textsOf(view));
            if (!r.success) {
                r.selectedProduct = preserving ? std::nullopt : currentProduct;
                r.selectedNode = currentNode;
                r.message = textsOf(view).text(u"refreshFailLoginAgain");
                r.preservedUndecryptableSelection = preserving;
            }
            co_return r;
        }
        if (AuthSessionGeneration::current() == generation) {
            co_await ProductService::saveProductState(guard, converted, true, AuthProvider::whmcs);
        } else {
            log::info(QStringLiteral("⏭️ Refresh: NOT persisting products — the session changed while this request was in flight"));
        }
        RefreshResult r;
        r.success = true;
        r.products = converted;
        r.selectedProduct = preserving ? std::nullopt : (updated.product ? updated.product : currentProduct);
        r.selectedNode = updated.node;
        r.preservedUndecryptableSelection = preserving;
        r.sourceProvider = AuthProvider::whmcs;
        r.selectionResolution = preserving ? std::nullopt : updated.resolution;
        r.selectedNodeCleared = preserving ? false : updated.nodeCleared;
        co_return r;
    } catch (...) {
        error = std::current_exception();
    }
    const QString text = describeException(error);
    const FailureKind kind = classify(error);
    if (kind == FailureKind::timeout) {
        log::warn(QStringLiteral("⚠️ Timeout while refreshing products: ") + text);
        failure = QStringLiteral("Network timeout");
    } else if (kind == FailureKind::network) {
        log::warn(QStringLiteral("⚠️ Socket error while refreshing products: ") + text);
        failure = QStringLiteral("Connection failed");
    } else {
        log::error(QStringLiteral("Error in refreshProducts: ") + text);
        if (isCredentialError(text)) {
            RefreshResult r;
            r.credentialsRejected = true;
            r.message = textsOf(view).text(u"loginCredentialsChanged");
            co_return r;
        }
        failure = QStringLiteral("Unexpected error");
    }
    RefreshResult r = co_await _handleNetworkError(text, guard, preserving, *failure, currentNode, currentProduct);
    co_return r;
}

Task<RefreshResult> RefreshService::_handleNetworkError(QString error, AccountWriteGuard guard, bool preserving, QString label,
                                                        std::optional<NodeService::SelectedNode> currentNode,
                                                        std::optional<UserProductsResponse> currentProduct) {
    log::info(QStringLiteral("🔄 Attempting to recover from ") + label + QStringLiteral(": ") + error);
    try {
        ProductState cached = co_await ProductService::loadProductState(guard);
        if (!cached.products.isEmpty()) {
            log::info(QStringLiteral("✅ Using cached products (%1) after ").arg(cached.products.size()) + label);
            RefreshResult r;
            r.success = true;
            r.products = cached.products;
            r.selectedProduct = preserving ? std::nullopt : (cached.selectedProduct ? cached.selectedProduct : currentProduct);
            r.selectedNode = currentNode;
            r.message = label + QStringLiteral(" - using cached data");
            r.fromCache = true;
            r.preservedUndecryptableSelection = preserving;
            r.sourceProvider = cached.sourceProvider;
            co_return r;
        }
    } catch (const std::exception& e) {
        log::error(QStringLiteral("❌ Failed to load cached products during recovery: ") + QString::fromUtf8(e.what()));
    }
    RefreshResult r;
    r.message = (label + QStringLiteral(": ") + error).trimmed();
    co_return r;
}

// ---- re-sign-in fetch -----------------------------------------------------------------------------

Task<ProductsFetchResult> RefreshService::getProductsWithSource() {
    const AccountWriteGuard guard = AccountWriteGuard::session(QStringLiteral("getProductsWithSource"));
    auto superseded = [](const char* why) {
        log::info(QString::fromUtf8(why));
        ProductsFetchResult r;
        r.outcome = ProductsFetchOutcome::supersededBySuccessor;
        return r;
    };
    std::optional<QList<V2RayServicePackage>> packages;
    StoredSignInResult signIn;
    if (_account) signIn = co_await _account->signInWithStoredCredentials();
    else log::warn(QStringLiteral("Product fetch sign-in failed: account services not available"));
    if (signIn.supersededBySuccessor) co_return superseded("⏭️ Product fetch abandoned: a newer sign-in owns this session");
    if (!guard.canWrite()) co_return superseded("⏭️ Product fetch abandoned: the session changed while it was authenticating");
    if (signIn.accountClosed) {
        log::warn(QStringLiteral("🚫 Product fetch: the account is closed (server-confirmed)"));
        ProductsFetchResult r;
        r.outcome = ProductsFetchOutcome::accountClosed;
        co_return r;
    }
    packages = std::move(signIn.packages);
    if (packages) {
        QList<UserProductsResponse> converted = co_await convertPackagesToUserProducts(*packages);
        if (!guard.canWrite())
            co_return superseded("⏭️ Product fetch abandoned: the session changed while the packages were being converted");
        if (converted.isEmpty() && !packages->isEmpty()) {
            log::error(QStringLiteral("❌ Product conversion dropped all packages; malformed payload, NOT a server-confirmed "
                                      "empty subscription"));
            ProductsFetchResult r;
            r.outcome = ProductsFetchOutcome::malformed;
            co_return r;
        }
        if (!converted.isEmpty()) co_await ProductService::saveProductState(guard, converted, true, AuthProvider::whmcs);
        if (!guard.canWrite())
            co_return superseded("⏭️ Product fetch abandoned: the session changed while the product cache was being written");
        ProductsFetchResult r;
        r.products = converted;
        r.sourceProvider = AuthProvider::whmcs;
        r.outcome = ProductsFetchOutcome::fetched;
        co_return r;
    }
    const QString caller = QStringLiteral("RefreshService.fetchProducts");
    std::optional<Json> flag = co_await SafeStorageService::instance().readBlocking(QStringLiteral("credentialErrorConfirmed"), caller, 500);
    if (!guard.canWrite())
        co_return superseded("⏭️ Product fetch abandoned: the session changed while the credential-error flag was being read");
    if (flag && flag->is_boolean() && flag->get<bool>()) {
        log::warn(QStringLiteral("🔴 Login failed due to credential error - NOT using cached products"));
        if (guard.permits(QStringLiteral("lastProductRefresh invalidation"))) {
            SafeStorageService::instance().remove(QStringLiteral("lastProductRefresh"), caller, guard);
            log::info(QStringLiteral("🔴 Invalidated cache timestamp due to credential error"));
        }
        ProductsFetchResult r;
        r.outcome = ProductsFetchOutcome::credentialsRejected;
        co_return r;
    }
    ProductState cached = co_await ProductService::loadProductState(guard);
    if (!guard.canWrite())
        co_return superseded("⏭️ Product fetch abandoned: the session changed while the product cache was being read");
    ProductsFetchResult r;
    if (cached.products.isEmpty()) {
        r.outcome = ProductsFetchOutcome::unavailable;
        co_return r;
    }
    log::warn(QStringLiteral("⚠️ Login failed (non-credential error) - using cached products"));
    r.products = cached.products;
    r.sourceProvider = cached.sourceProvider;
    r.outcome = ProductsFetchOutcome::fetched;
    co_return r;
}

// ---- selection carry-over ---------------------------------------------------------------------

QString RefreshService::_uuidPrefix(const std::optional<QString>& uuid) {
    if (!uuid || uuid->isEmpty()) return QStringLiteral("none");
    return uuid->left(8);
}

Task<> RefreshService::clearCacheAndRememberNode() {
    clearCache();
    try {
        std::optional<Json> stored = co_await SelectedNodeStore::read(QStringLiteral("RefreshService.clearCache"));
        if (stored) _nodeMemoryCache = *stored;
    } catch (const std::exception& e) {
        log::error(QStringLiteral("❌ Error clearing node cache: ") + QString::fromUtf8(e.what()));
    }
    log::info(QStringLiteral("✅ All product and node caches cleared"));
}

Task<RefreshService::UpdatedState> RefreshService::_updateSelectedProductAndNode(
    std::optional<NodeService::SelectedNode> currentNode, std::optional<UserProductsResponse> currentProduct,
    AccountWriteGuard guard, bool preserving, QList<UserProductsResponse> products) {
    if (preserving) {
        log::info(QStringLiteral("⏸️ Preserving present-but-undecryptable selectedProduct blob during refresh — skipping "
                                 "default-pick and selectedProduct persist"));
        UpdatedState s;
        s.node = currentNode;
        co_return s;
    }
    const auto currentUuid = currentProduct ? currentProduct->tryGetUuid() : std::nullopt;
    log::info(QStringLiteral("📋 Auto-refresh product update - Original product UUID: ") +
              (currentUuid ? currentUuid->left(8) : QStringLiteral("null")));
    if (!currentProduct) {
        UpdatedState s;
        s.product = ProductService::pickFirstUsableProduct(products);
        s.resolution = SelectionResolution::defaultedNoSaved;
        log::info(QStringLiteral("🆕 [selection] defaultedNoSaved — no saved product; picked %1 (%2) out of %3 candidate(s)")
                      .arg(_uuidPrefix(s.product ? s.product->tryGetUuid() : std::nullopt),
                           s.product && s.product->name ? *s.product->name : QStringLiteral("none"))
                      .arg(products.size()));
        co_return s;
    }
    UpdatedState s;
    const auto match = ProductService::matchStoredProductDetailed(currentProduct, products);
    if (!match) {
        s.product = ProductService::pickFirstUsableProduct(products);
        s.resolution = SelectionResolution::defaultedUnmatched;
        log::warn(QStringLiteral("❌ [selection] defaultedUnmatched — saved %1 matches no refreshed product; auto-picked %2")
                      .arg(_uuidPrefix(currentUuid), _uuidPrefix(s.product ? s.product->tryGetUuid() : std::nullopt)));
    } else {
        s.product = match->product;
        s.resolution = match->matchedByName ? SelectionResolution::matchedByName : SelectionResolution::matchedByUuid;
        log::info(QStringLiteral("✅ [selection] %1 — saved %2 resolved to %3")
                      .arg(selectionResolutionName(*s.resolution), _uuidPrefix(currentUuid), _uuidPrefix(s.product->tryGetUuid())));
    }
    try {
        if (s.resolution == SelectionResolution::defaultedUnmatched && s.product) {
            if (auto autoNode = NodeService::buildDefaultAutoNode(*s.product)) s.node = NodeService::SelectedNode{*autoNode};
            log::info(QStringLiteral("🧹 [selection] defaultedUnmatched — dropped the node saved under the vanished package; "
                                     "rebuilt auto node: ") + (s.node ? QStringLiteral("yes") : QStringLiteral("none available")));
        } else if (s.product && !currentNode) {
            if (_nodeMemoryCache) {
                const Json record = *_nodeMemoryCache;
                const auto productUuid = memberText(record, "productUuid");
                if (AutoNode::isAutoNode(record)) {
                    if (productUuid && *productUuid == s.product->tryGetUuid())
                        s.node = NodeService::resolveLiveAutoNode(NodeService::SelectedNode{record}, *s.product);
                } else if (memberText(record, "protocolType")) {
                    s.node = NodeService::SelectedNode{ProductNode{NewSystemProduct::fromJson(record)}};
                } else {
                    s.node = NodeService::SelectedNode{ProductNode{UserClassicVmessProduct::fromJson(record)}};
                }
            }
        } else if (s.product && currentNode) {
            if (const auto* a = std::get_if<AutoNode>(&*currentNode)) {
                log::info(QStringLiteral("🔄 Recreating auto node with fresh product data"));
                Json asMap = a->toJson();
                s.node = NodeService::resolveLiveAutoNode(NodeService::SelectedNode{asMap}, *s.product);
            } else if (const auto* map = std::get_if<Json>(&*currentNode); map && AutoNode::isAutoNode(*map)) {
                if (auto global = NodeService::buildDefaultAutoNode(*s.product)) s.node = NodeService::SelectedNode{*global};
            } else if (std::holds_alternative<ProductNode>(*currentNode)) {
                if (auto live = NodeSelectionService::findMatchingNodeInProduct(*currentNode, *s.product)) s.node = NodeService::SelectedNode{*live};
            }
        }
    } catch (const std::exception& e) {
        log::error(QStringLiteral("Error finding matching node: ") + QString::fromUtf8(e.what()));
    }
    if (!s.node && s.resolution != SelectionResolution::defaultedUnmatched) s.node = currentNode;
    s.nodeCleared = s.resolution == SelectionResolution::defaultedUnmatched && s.product && !s.node;
    if (s.nodeCleared)
        log::info(QStringLiteral("🧹 [selection] defaultedUnmatched — no node available under the replacement package; "
                                 "reporting the selectedNode as CLEARED"));
    if (s.node && s.product) {
        try {
            const Json record = SelectedNodeStore::carryOverRecord(*s.node, *s.product);
            const StorageMutationOutcome o =
                co_await SelectedNodeStore::write(record, guard, QStringLiteral("RefreshService._updateSelectedProductAndNode"));
            if (o == StorageMutationOutcome::written) log::info(QStringLiteral("Updated selectedNode in storage with fresh data"));
        } catch (const std::exception& e) {
            log::error(QStringLiteral("Error updating node in storage: ") + QString::fromUtf8(e.what()));
        }
    }
    _nodeMemoryCache.reset();
    if (s.product) {
        try {
            std::optional<std::string> blob = co_await ProductService::encryptSelectedProductForStorage(*s.product);
            if (blob && guard.permits(QStringLiteral("selectedProduct persist")))
                SafeStorageService::instance().queueWrite(QStringLiteral("selectedProduct"), Json(std::move(*blob)),
                                                          QStringLiteral("RefreshService._updateSelectedProductAndNode"), guard);
        } catch (const std::exception& e) {
            log::error(QStringLiteral("❌ Error saving selected product to storage: ") + QString::fromUtf8(e.what()));
        }
    }
    co_return s;
}

} // namespace qn
