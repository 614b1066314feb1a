// Committing a node choice: the selected product and node change together, one commit at a time,
// and a speculative commit is undone only while nothing newer has landed.
#include "core/async/async_mutex.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/products/node_selection_service.h"
#include "services/products/selected_node_store.h"

namespace qn {

namespace {

// Shared by commits and rollbacks, so a rollback can't compare generations while a commit is
// halfway through.
AsyncMutex& selectionLock() {
    static AsyncMutex lock;
    return lock;
}

// Number of the latest commit that has started, 0 before the first. It is raised only while
// selectionLock is held.
quint64 g_selectionGeneration = 0;

} // namespace

quint64 NodeSelectionService::selectionGeneration() { return g_selectionGeneration; }

// Holds the lock across the whole commit, so a second caller waits until the first has finished.
// The returned number is what a later _rollBackSelectionIfCurrent needs to recognise this commit.
Task<quint64> NodeSelectionService::commitSelection(std::function<Task<>()> commit, QString label) {
    AsyncMutex::Lock lock = co_await selectionLock().lock();
    // Raised before the commit runs: a commit that throws has still used up its number, and a
    // rollback for an older one is then superseded.
    const quint64 generation = ++g_selectionGeneration;
    co_await commit();
    log::info(QStringLiteral("Selection committed (gen %1, %2)").arg(generation).arg(label));
    co_return generation;
}

// Builds the storage record before waiting for the lock and hands product, node and record to the
// target in one call. The target is captured by address, so appState must outlive the task.
Task<quint64> NodeSelectionService::commitProductThenNode(SelectionCommitTarget& appState, std::optional<SelectedNode> node,
                                                          std::optional<UserProductsResponse> product, QString label, bool tunnelMoved) {
    SelectionCommitTarget* app = &appState;
    SelectionCommitOptions options;
    options.record = selectionRecordFor(node, product);
    options.showUnstored = tunnelMoved;
    std::function<Task<>()> commit = [app, node, product, options]() -> Task<> {
        // Copies: the lambda's captures end at its first suspension.
        SelectionCommitTarget* target = app;
        const auto n = node;
        const auto p = product;
        const auto o = options;
        co_await target->commitUserSelection(p, n, o);
    };
    const quint64 generation = co_await commitSelection(commit, label);
    co_return generation;
}

// Starts from the common selection record and replaces the identity fields. A missing UUID or
// protocol is written as an explicit null, so the key is present either way.
Json NodeSelectionService::_createNodeStorageData(const SelectedNode& node, const UserProductsResponse& product,
                                                  const std::optional<QString>& nodeUuid, const std::optional<QString>& protocolName) {
    Json record = SelectedNodeStore::selectionRecord(node, product);
    record.erase("isAutoNode");
    record["nodeUuid"] = nodeUuid ? Json(nodeUuid->toStdString()) : Json(nullptr);
    record["protocolType"] = protocolName ? Json(protocolName->toStdString()) : Json(nullptr);
    return record;
}

// Without a node there is no record. A missing product is replaced by an empty one, so a record is
// still built from the node alone.
std::optional<Json> NodeSelectionService::selectionRecordFor(const std::optional<SelectedNode>& node,
                                                             const std::optional<UserProductsResponse>& product) {
    if (!node) return std::nullopt;
    const UserProductsResponse owner = product.value_or(UserProductsResponse{});
    if (const auto* p = std::get_if<ProductNode>(&*node)) {
        // A classic node is stored with its own UUID and no protocol name; a new-system node with
        // its product's UUID and the lower-case protocol name.
        if (const auto* classic = std::get_if<UserClassicVmessProduct>(p))
            return _createNodeStorageData(*node, owner, classic->uuid, std::nullopt);
        const auto& fresh = std::get<NewSystemProduct>(*p);
        return _createNodeStorageData(*node, owner, owner.tryGetUuid(), lowerProtocolName(fresh.protocolType));
    }
    return SelectedNodeStore::selectionRecord(*node, owner);
}

// Puts the previous product and node back if the given commit is still the latest. For example, a
// commit numbered 5 is undone while the counter reads 5; once a newer commit has made it 6, the
// result is superseded and nothing changes.
Task<SelectionRollbackResult> NodeSelectionService::_rollBackSelectionIfCurrent(quint64 generation, SelectionCommitTarget& appState,
                                                                                std::optional<SelectedNode> previousNode,
                                                                                std::optional<UserProductsResponse> previousProduct,
                                                                                QString reason, std::function<void()> rebuild) {
    AsyncMutex::Lock lock = co_await selectionLock().lock();
    // Compared after the lock is taken, because a newer commit may have landed while this task
    // waited for it.
    if (g_selectionGeneration != generation) {
        log::info(QStringLiteral("Skipping selection rollback (%1): a newer selection (gen %2 > %3) has been committed")
                      .arg(reason)
                      .arg(g_selectionGeneration)
                      .arg(generation));
        co_return SelectionRollbackResult::superseded;
    }
    std::exception_ptr failure;
    try {
        log::info(QStringLiteral("Rolling back speculative selection commit (") + reason + QStringLiteral(")"));
        // A user's own earlier choice is put back, so it passes the automatic-change suppression.
        SelectionCommitOptions options;
        options.record = selectionRecordFor(previousNode, previousProduct);
        co_await appState.commitUserSelection(previousProduct, previousNode, options);
        // Runs after the old selection is back and while the lock is still held. An exception from
        // here also gives the failed result, although the selection itself has been restored.
        if (rebuild) rebuild();
        co_return SelectionRollbackResult::applied;
    } catch (...) {
        failure = std::current_exception();
    }
    log::error(QStringLiteral("Selection rollback FAILED (") + reason + QStringLiteral("): ") + describeException(failure));
    co_return SelectionRollbackResult::failed;
}

// Writes the record directly, without the selection lock or a new generation. With strict set, a
// failed write is logged and thrown on to the caller; otherwise the log entry is the only sign of
// it.
Task<> NodeSelectionService::updateNodeStorage(SelectedNode node, UserProductsResponse product, bool strict) {
    const bool automatic = SelectedNodeStore::nodeTypeOf(node) == QLatin1String("auto");
    const Json record = SelectedNodeStore::selectionRecord(node, product);
    try {
        co_await SelectedNodeStore::write(record, AccountWriteGuard::userInitiated(), QStringLiteral("NodeSelectionService"), strict);
    } catch (const std::exception& e) {
        log::error((automatic ? QStringLiteral("Failed to store auto node selection: ") : QStringLiteral("Error updating node storage: ")) +
                   QString::fromUtf8(e.what()));
        if (strict) throw;
    }
}

} // namespace qn
