#pragma once
// Turns the billing panel's service packages into products. The decoding runs in a worker
// thread; when that fails the same conversion runs in place, so conversion never fails.
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/json/json.h"
#include "models/products/product_models.h"
#include "models/whmcs/v2ray_service_package.h"
#include "services/products/node_service.h"
#include "services/products/refresh_ports.h"
#include "storage/account_write_guard.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qn {

// What one full refresh found; the caller applies it.
struct RefreshResult {
    bool success = false;
    std::optional<QList<UserProductsResponse>> products;
    std::optional<UserProductsResponse> selectedProduct;
    std::optional<NodeService::SelectedNode> selectedNode;
    bool credentialsRejected = false;
    bool missingCredentials = false;
    bool keychainUnavailable = false;
    std::optional<QString> message;
    bool serverConfirmedEmpty = false;
    bool fromCache = false;
    bool accountClosed = false;
    std::optional<AuthProvider> sourceProvider;
    bool preservedUndecryptableSelection = false;
    std::optional<SelectionResolution> selectionResolution;
    bool selectedNodeCleared = false;
};

// accountClosed: the sign-in again found the account closed (the restore then signs out).
enum class ProductsFetchOutcome { fetched, unavailable, malformed, credentialsRejected, supersededBySuccessor, accountClosed };
QString productsFetchOutcomeText(ProductsFetchOutcome o);

struct ProductsFetchResult {
    QList<UserProductsResponse> products;
    std::optional<AuthProvider> sourceProvider;
    ProductsFetchOutcome outcome = ProductsFetchOutcome::unavailable;
};

// Consecutive empty package answers per account, kept in storage so they survive restarts: the
// second one in a row is taken as an account that truly has no packages.
class EmptyPackageTracker {
public:
    static constexpr int kEscalationCount = 2;
    static void recordEmpty();
    static bool shouldEscalateToNoPackages();
    static void reset();
    static qint64 consecutiveEmptyCount();
    static void forgetAccount();

private:
    static std::optional<QString> accountKey();
};

// When the launch announcement is due, and the record that it ran (the user's settings).
class LaunchNotificationSchedule {
public:
    virtual ~LaunchNotificationSchedule() = default;
    virtual Task<bool> shouldShowNotifications() = 0;
    virtual Task<> markNotificationsShown() = 0;
};

// The view that asks for the launch announcement: whether it is still shown, and the announcement
// over it (completes when it was closed, or at once when there is none; never throws).
class LaunchAnnouncementView {
public:
    virtual ~LaunchAnnouncementView() = default;
    virtual bool isMounted() const = 0;
    virtual Task<> checkNotifications() = 0;
};

class RefreshService {
public:
    struct UpdatedState {
        std::optional<UserProductsResponse> product;
        std::optional<NodeService::SelectedNode> node;
        std::optional<SelectionResolution> resolution;
        bool nodeCleared = false;
    };

    void setAccountBackend(AccountBackend* account) { _account = account; }
    void setNotificationSchedule(LaunchNotificationSchedule* schedule) { _schedule = schedule; }

    // Shows the launch announcement when the schedule says it is due and the view is still shown,
    // then records the check. Never throws: errors are logged.
    Task<> checkNotificationsOnLaunch(std::shared_ptr<LaunchAnnouncementView> view);

    // Never throws: every failure becomes a result.
    Task<RefreshResult> refreshProducts(const AppStateView* view, bool preservingUndecryptable,
                                        std::optional<NodeService::SelectedNode> currentNode,
                                        std::optional<UserProductsResponse> currentProduct, bool isManualRefresh = false);
    // Signs in again with the stored credentials; only a cache write error reaches the caller.
    Task<ProductsFetchResult> getProductsWithSource();
    void resetEmptyPackageTracker();
    // Finds the selection again among fresh products and stores it.
    Task<UpdatedState> _updateSelectedProductAndNode(std::optional<NodeService::SelectedNode> currentNode,
                                                     std::optional<UserProductsResponse> currentProduct,
                                                     AccountWriteGuard guard,
                                                     bool preserving, QList<UserProductsResponse> products);
    // Forgets the last conversion and remembers the stored node for the next carry-over.
    Task<> clearCacheAndRememberNode();
    static QString _uuidPrefix(const std::optional<QString>& uuid);
    // A failure caused by rejected credentials (not a time-out).
    static bool isCredentialError(const QString& errorText);

    // Elements that are not JSON objects are dropped and logged.
    Task<QList<UserProductsResponse>> convertPackagesToUserProducts(QList<Json> packages);
    Task<QList<UserProductsResponse>> convertPackagesToUserProducts(QList<V2RayServicePackage> packages);

    const std::optional<QList<UserProductsResponse>>& lastConvertedProducts() const { return _lastConvertedProducts; }
    // The JSON text of each of the last conversion's products, one for one (what the product cache
    // and the selected product's record store).
    const std::optional<std::vector<std::string>>& lastConvertedProductTexts() const { return _lastConvertedProductTexts; }
    void clearCache();

#ifdef QN_TEST_BUILD
    // The same conversion without the worker, for tests and benchmarks.
    static QList<UserProductsResponse> _convertPackagesSync(const QList<V2RayServicePackage>& packages);
#endif
    static void _handleClassicNodes(QList<UserProductsResponse>& out, const Json& pkg, const Json& nodes);
    static void _handleNewNodes(QList<UserProductsResponse>& out, const Json& pkg, const Json& nodes);
    static void _handleEmptyPackage(QList<UserProductsResponse>& out, const Json& pkg);
    static Json parseNetworkSettings(const Json& value);  // an object or null
    static bool isRealityVlessNode(const Json& node);
    static QString resolveRealityServerName(const Json& node);
    static QString resolveRealityShortId(const Json& node);
    static std::optional<QString> _firstFromArray(const Json& value);
    static qint64 _calculatePort(const QString& type, const Json& node);

#ifdef QN_TEST_BUILD
    bool failWorkerForTest = false;
    // Runs on the worker thread before it converts.
    std::function<void()> beforeWorkerForTest;
#endif

private:
    std::optional<QList<UserProductsResponse>> _lastConvertedProducts;
    std::optional<std::vector<std::string>> _lastConvertedProductTexts;
    std::optional<Json> _nodeMemoryCache;
    AccountBackend* _account = nullptr;
    LaunchNotificationSchedule* _schedule = nullptr;

    // The packages are read in place: `owner` keeps them alive and is let go once they are converted.
    Task<QList<UserProductsResponse>> _convertInPlaceRead(std::shared_ptr<const void> owner, std::vector<const Json*> packages);
    Task<> _checkNotificationsWithGuard(std::shared_ptr<LaunchAnnouncementView> view, QString when);

    Task<RefreshResult> _refresh(const AppStateView* view, bool preserving, std::optional<NodeService::SelectedNode> currentNode,
                                 std::optional<UserProductsResponse> currentProduct, bool isManualRefresh);
    Task<RefreshResult> _handleNetworkError(QString error, AccountWriteGuard guard, bool preserving, QString label,
                                            std::optional<NodeService::SelectedNode> currentNode,
                                            std::optional<UserProductsResponse> currentProduct);

    // Last: a conversion still on the worker when the service goes ends its wait at once, and the
    // worker's products are dropped when they come.
    TaskScope _scope{QStringLiteral("RefreshService")};
};

} // namespace qn
