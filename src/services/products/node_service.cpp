#include "services/products/node_service.h"

namespace qn {

bool NodeService::isProtocolSupported(const ProductNode& node) {
    if (const auto* c = std::get_if<UserClassicVmessProduct>(&node))
        return c->network != UserProductNetworkType::unknown && c->crypto != UserProductCrypto::unknown;
    return std::get<NewSystemProduct>(node).protocolType != NewProtocolType::unknown;
}

QList<ProductNode> NodeService::collectProductNodes(const UserProductsResponse& product) {
    QList<ProductNode> out;
    // Sized up front: a package of thousands of nodes otherwise leaves the list up to twice too big.
    out.reserve((product.classic ? product.classic->size() : 0) + (product.newSystem ? product.newSystem->size() : 0));
    if (product.classic)
        for (const auto& n : *product.classic)
            if (ProductNode node{n}; isProtocolSupported(node)) out.push_back(std::move(node));
    if (product.newSystem)
        for (const auto& n : *product.newSystem)
            if (ProductNode node{n}; isProtocolSupported(node)) out.push_back(std::move(node));
    return out;
}

std::optional<AutoNode> NodeService::buildDefaultAutoNode(const UserProductsResponse& product) {
    QList<ProductNode> nodes = collectProductNodes(product);
    if (nodes.isEmpty()) return std::nullopt;
    return AutoNode(std::move(nodes), product);
}

std::optional<NodeService::SelectedNode> NodeService::resolveLiveAutoNode(const SelectedNode& node,
                                                                          const UserProductsResponse& product) {
    const auto* map = std::get_if<Json>(&node);
    if (!map || !map->is_object() || !AutoNode::isAutoNode(*map)) return node;
    QList<ProductNode> members = collectProductNodes(product);
    if (members.isEmpty()) return std::nullopt;
    const auto text = [&](const char* k) -> QString {
        const auto it = map->find(k);
        if (it == map->end() || it->is_null()) return {};
        return it->is_string() ? toQString(it->get_ref<const std::string&>()) : toQString(dumpJson(*it));
    };
    const QString code = text("countryCode");
    const QString name = text("countryName");
    if (!code.isEmpty() && !name.isEmpty()) {
        AutoNode country = AutoNode::forCountry(members, code, name, product);
        if (!country.nodes.isEmpty()) return SelectedNode{std::move(country)};
    }
    return SelectedNode{AutoNode(std::move(members), product)};
}

bool ProductUtils::hasNodes(const UserProductsResponse& product) {
    return (product.classic && !product.classic->isEmpty()) || (product.newSystem && !product.newSystem->isEmpty());
}

} // namespace qn
