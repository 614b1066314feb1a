#pragma once
// Turns the billing panel's service packages into products. The decoding runs in a worker
// thread; when that fails the same conversion runs in place, so conversion never fails.
#include "core/async/task.h"
#include "core/json/json.h"
#include "models/products/product_models.h"
#include "models/whmcs/v2ray_service_package.h"

#include <QList>
#include <optional>
#include <vector>

namespace qn {

class RefreshService {
public:
    // Elements that are not JSON objects are dropped and logged.
    Task<QList<UserProductsResponse>> convertPackagesToUserProducts(QList<Json> packages);
    Task<QList<UserProductsResponse>> convertPackagesToUserProducts(QList<V2RayServicePackage> packages);

    const std::optional<QList<UserProductsResponse>>& lastConvertedProducts() const { return _lastConvertedProducts; }
    const std::optional<std::vector<Json>>& lastConvertedProductsJson() const { return _lastConvertedProductsJson; }
    void clearCache();

    static QList<UserProductsResponse> _convertPackagesSync(const QList<V2RayServicePackage>& packages);
    static std::vector<Json> _convertPackagesWorker(const std::vector<Json>& wrapped);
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
#endif

private:
    std::optional<QList<UserProductsResponse>> _lastConvertedProducts;
    std::optional<std::vector<Json>> _lastConvertedProductsJson;
};

} // namespace qn
