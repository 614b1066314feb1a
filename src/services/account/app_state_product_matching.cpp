// Small product-matching routines of the application state.
#include "services/account/app_state_service.h"

#include "models/products/country.h"


namespace qn {

QList<ProductNode> AppStateService::collectAllNodes(const UserProductsResponse& product) {
    return NodeService::collectProductNodes(product);
}

bool AppStateService::productsMatch(const std::optional<UserProductsResponse>& a, const std::optional<UserProductsResponse>& b) {
    const auto x = ProductService::safeGetUuid(a);
    const auto y = ProductService::safeGetUuid(b);
    return x && y && *x == *y;
}

QString AppStateService::formatUuidPrefix(const QString& uuid) {
    if (uuid.isEmpty()) return QStringLiteral("unknown");
    return uuid.left(8);
}

} // namespace qn

namespace qn {

QMap<QString, AutoNode> generateCountryAutoNodes(const UserProductsResponse& product, const AppLocalizations& l10n) {
    QMap<QString, AutoNode> out;
    const auto name = [&l10n](const QString& code) { return getLocalizedCountryName(code, l10n); };
    for (AutoNode& node : AutoNode::forEveryCountry(product, name)) {
        const QString code = node.countryCode();
        out.insert(code, std::move(node));
    }
    return out;
}

} // namespace qn
