#pragma once
// Recognising the same node across refetches, conversions and restores: a stable key per node, the
// match rules (Hysteria2 ignores ports, an automatic node matches only its own product's), and
// the live node of a product that stands for a remembered one.
#include "services/products/node_service.h"

#include <QString>
#include <optional>

namespace qn {

struct NodeMatchOptions {
    bool checkProductUuid = false;
    std::optional<QString> node1ProductUuid;
    std::optional<QString> node2ProductUuid;
};

class NodeSelectionService {
public:
    using SelectedNode = NodeService::SelectedNode;
    using MatchOptions = NodeMatchOptions;

    static std::optional<QString> nodeKeyFor(const std::optional<SelectedNode>& node);
    static bool doNodesMatch(const std::optional<SelectedNode>& node1, const std::optional<SelectedNode>& node2,
                             const MatchOptions& options = {});
    static bool compareProtocolTypes(const QString& a, const QString& b);
    static bool isHysteria2Protocol(const QString& value);
    static std::optional<QString> _normalizeProtocol(const std::optional<QString>& value);
    static std::optional<qint64> _parsePort(const Json& value);
    // The product's live node for a remembered one: exact, then lenient (classic: address and port;
    // new system: address and protocol).
    static std::optional<ProductNode> findMatchingNodeInProduct(const SelectedNode& node,
                                                                const UserProductsResponse& product);
    // Adds the schema version and the save time when missing; answers whether it added either.
    static bool normalizeStoredNodeMap(Json& record);
    static QString lowerProtocolName(NewProtocolType type);
};

} // namespace qn
