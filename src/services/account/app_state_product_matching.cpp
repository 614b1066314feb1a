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
    const QList<ProductNode> members = NodeService::collectProductNodes(product);
    QMap<QString, QList<ProductNode>> groups;
    for (const auto& node : members) {
        const QString code = getCountryCodeFromNode(node).toUpper();
        if (code.isEmpty() || code == QLatin1String("UN") || code == QLatin1String("AUTO")) continue;
        groups[code].push_back(node);
    }
    QMap<QString, AutoNode> out;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        AutoNode node = AutoNode::forCountryMembers(std::move(it.value()), it.key(), getLocalizedCountryName(it.key(), l10n), product);
        if (!node.nodes.isEmpty()) out.insert(it.key(), std::move(node));
    }
    return out;
}

} // namespace qn
