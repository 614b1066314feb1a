// Small product-matching routines of the application state.
#include "services/account/app_state_service.h"

#include "models/products/country.h"

#include <QHash>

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
    // Each node's country is taken once; the groups are counted first and allocated at their size.
    QList<QString> codes;
    codes.reserve(members.size());
    QMap<QString, QList<ProductNode>> groups;
    QHash<QString, qsizetype> counts;
    for (const auto& node : members) {
        QString code = getCountryCodeFromNode(node).toUpper();
        if (code.isEmpty() || code == QLatin1String("UN") || code == QLatin1String("AUTO")) code.clear();
        else ++counts[code];
        codes.push_back(std::move(code));
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) groups[it.key()].reserve(it.value());
    for (qsizetype i = 0; i < members.size(); ++i)
        if (!codes.at(i).isEmpty()) groups[codes.at(i)].push_back(members[i]);
    QMap<QString, AutoNode> out;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        AutoNode node = AutoNode::forCountryMembers(std::move(it.value()), it.key(), getLocalizedCountryName(it.key(), l10n), product);
        if (!node.nodes.isEmpty()) out.insert(it.key(), std::move(node));
    }
    return out;
}

} // namespace qn
