#pragma once
// Recognising the same node across refetches, conversions and restores: a stable key per node, the
// match rules (Hysteria2 ignores ports, an automatic node matches only its own product's), and
// the live node of a product that stands for a remembered one.
#include "core/async/task.h"
#include "services/products/node_service.h"

#include <QString>
#include <functional>
#include <stdexcept>
#include <optional>

namespace qn {

enum class SelectionRollbackResult { applied, superseded, failed };

// What the stored selection says of the new-system node it names: its node uuid and the package
// it was chosen in (each only when the record holds it as text).
struct StoredNodeUuidIdentity {
    std::optional<QString> nodeUuid;
    std::optional<QString> productUuid;
};

struct NodeMatchOptions {
    bool checkProductUuid = false;
    std::optional<QString> node1ProductUuid;
    std::optional<QString> node2ProductUuid;
};

// A user's choice whose node record could not be stored: it is not shown as made (unless the
// tunnel already runs on it), and the user has been told.
class SelectionNotStoredError : public std::runtime_error {
public:
    SelectionNotStoredError() : std::runtime_error("the node selection could not be stored") {}
};

// How a user's choice is stored: the "selectedNode" record to write (none: the application
// state's own form), and whether it is shown even when it could not be stored (the tunnel already
// moved to it).
struct SelectionCommitOptions {
    std::optional<Json> record;
    bool showUnstored = false;
};

// Where a user's choice of product and node lands (the application state).
class SelectionCommitTarget {
public:
    virtual ~SelectionCommitTarget() = default;
    // The product first, as the user's own switch, then the node, shown once its record is stored.
    // Throws SelectionNotStoredError when the record could not be stored.
    virtual Task<> commitUserSelection(std::optional<UserProductsResponse> product, std::optional<NodeService::SelectedNode> node,
                                       SelectionCommitOptions options = {}) = 0;
};

class NodeSelectionService {
public:
    using SelectedNode = NodeService::SelectedNode;
    using MatchOptions = NodeMatchOptions;

    static std::optional<QString> nodeKeyFor(const std::optional<SelectedNode>& node);
    static bool doNodesMatch(const std::optional<SelectedNode>& node1, const std::optional<SelectedNode>& node2,
                             const MatchOptions& options = {});
    static bool isNodeSelectedInProduct(const std::optional<SelectedNode>& node, const std::optional<SelectedNode>& selectedNode,
                                        const std::optional<QString>& productUuid1, const std::optional<QString>& productUuid2);
    // Whether the product's node list holds the node; with the product check, only when the stored
    // selection names no product or this one. Reads the stored selection once.
    static Task<bool> hasMatchingNode(UserProductsResponse product, SelectedNode node, bool checkProductUuid = true);
    // The product that holds the node, the stored selection's own product first; automatic nodes
    // have none. Reads the stored selection once.
    static Task<std::optional<UserProductsResponse>> findProductForNode(std::optional<SelectedNode> node,
                                                                      QList<UserProductsResponse> products);
    // The same over a stored selection record already read (none: nothing stored).
    static bool hasMatchingNodeIn(const UserProductsResponse& product, const SelectedNode& node, bool checkProductUuid,
                                  const std::optional<QString>& storedProductUuid);
    static std::optional<UserProductsResponse> findProductForNodeIn(const std::optional<SelectedNode>& node,
                                                                    const QList<UserProductsResponse>& products,
                                                                    const std::optional<Json>& storedRecord);
    // The stored selection's identity when it names this node (same address and port); none
    // otherwise and when the store cannot be read. The connect paths take the node's user id from it.
    static Task<std::optional<StoredNodeUuidIdentity>> readStoredNodeUuidIdentityFor(NewSystemProduct node);
    static std::optional<StoredNodeUuidIdentity> storedNodeUuidIdentityIn(const std::optional<Json>& record,
                                                                          const NewSystemProduct& node);
    // The user id a configuration authenticates a new-system node with: the package the stored
    // selection names for it, else the package's own uuid, else empty.
    static Task<QString> userUuidForNewSystemNode(NewSystemProduct node, UserProductsResponse product);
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

    // ---- committing a choice: product then node under one lock, numbered by a generation
    // Runs the commit under the selection lock (not re-entrant: a commit must not commit again);
    // answers its generation. An error reaches the caller; the generation stays counted.
    static Task<quint64> commitSelection(std::function<Task<>()> commit, QString label);
    // The node's record is the one node selection writes for the product (`selectionRecordFor`).
    // tunnelMoved: the running tunnel already uses the node, so it is shown even if not stored.
    static Task<quint64> commitProductThenNode(SelectionCommitTarget& appState, std::optional<SelectedNode> node,
                                               std::optional<UserProductsResponse> product, QString label, bool tunnelMoved = false);
    // Puts the previous selection back only while no newer commit has landed.
    static Task<SelectionRollbackResult> _rollBackSelectionIfCurrent(quint64 generation, SelectionCommitTarget& appState,
                                                                     std::optional<SelectedNode> previousNode,
                                                                     std::optional<UserProductsResponse> previousProduct,
                                                                     QString reason, std::function<void()> rebuild);
    static quint64 selectionGeneration();
    // Stores the node as chosen in the product through the one writer of the record; a strict write
    // passes its failure on.
    static Task<> updateNodeStorage(SelectedNode node, UserProductsResponse product, bool strict = false);
    // The record of a server node chosen on tap: the node's fields, its node uuid and protocol
    // (written even when none), then the product's metadata with the node type.
    static Json _createNodeStorageData(const SelectedNode& node, const UserProductsResponse& product,
                                       const std::optional<QString>& nodeUuid, const std::optional<QString>& protocolName);
    // The record a user's choice is stored with: the tap form for server nodes, the automatic
    // node's own form otherwise; none for no node.
    static std::optional<Json> selectionRecordFor(const std::optional<SelectedNode>& node,
                                                  const std::optional<UserProductsResponse>& product);
};

} // namespace qn
