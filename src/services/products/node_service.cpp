/*
 * Narrows a product to the nodes that can be dialled, and rebuilds a stored automatic choice over
 * the nodes the product has now. Nothing is kept between calls, so each result is only as fresh as
 * the product passed in.
 */
#include "services/products/node_service.h"

namespace qn {

bool NodeService::isProtocolSupported(const ProductNode& node) {
    return std::visit([](const auto& n) { return qn::isProtocolSupported(n); }, node);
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
    AutoNode node = AutoNode::overProduct(product);
    // An automatic node over nothing could not connect, so callers get none and must handle it.
    if (node.nodeCount() == 0) return std::nullopt;
    return node;
}

std::optional<NodeService::SelectedNode> NodeService::resolveLiveAutoNode(const SelectedNode& node,
                                                                          const UserProductsResponse& product) {
    const auto* map = std::get_if<Json>(&node);
    // A live AutoNode also leaves here as it stands: only its stored JSON form is rebuilt.
    if (!map || !map->is_object() || !AutoNode::isAutoNode(*map)) return node;
    std::optional<AutoNode> all = buildDefaultAutoNode(product);
    if (!all) return std::nullopt;
    // A missing or null field reads as empty, and a non-string value becomes its JSON text, so a
    // malformed record does not throw here.
    const auto text = [&](const char* k) -> QString {
        const auto it = map->find(k);
        if (it == map->end() || it->is_null()) return {};
        return it->is_string() ? toQString(it->get_ref<const std::string&>()) : toQString(dumpJson(*it));
    };
    const QString code = text("countryCode");
    const QString name = text("countryName");
    // The country is kept only while it still has nodes; otherwise the choice widens to the whole
    // product instead of failing.
    if (!code.isEmpty() && !name.isEmpty()) {
        AutoNode country = AutoNode::forProductCountry(product, code, name);
        if (country.nodeCount() > 0) return SelectedNode{std::move(country)};
    }
    return SelectedNode{std::move(*all)};
}

bool ProductUtils::hasNodes(const UserProductsResponse& product) {
    return (product.classic && !product.classic->isEmpty()) || (product.newSystem && !product.newSystem->isEmpty());
}

} // namespace qn
