#pragma once
// Which nodes of a product can be dialled, and the automatic node that stands over them.
#include "models/products/auto_node.h"
#include "models/products/product_models.h"

#include <QList>
#include <optional>
#include <variant>

namespace qn {

namespace NodeService {
bool isProtocolSupported(const ProductNode& node);
// Classic nodes, then new-system nodes, supported ones only.
QList<ProductNode> collectProductNodes(const UserProductsResponse& product);
std::optional<AutoNode> buildDefaultAutoNode(const UserProductsResponse& product);

// A selected node as held or as read back from storage.
using SelectedNode = std::variant<ProductNode, AutoNode, Json>;
// A stored automatic-node map becomes a live automatic node over the product's current nodes;
// nothing when the product has no supported node. Other values come back unchanged.
std::optional<SelectedNode> resolveLiveAutoNode(const SelectedNode& node, const UserProductsResponse& product);
} // namespace NodeService

namespace ProductUtils {
// Unsupported nodes count too.
bool hasNodes(const UserProductsResponse& product);
} // namespace ProductUtils

} // namespace qn
