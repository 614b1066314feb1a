#pragma once
// The one writer and reader of the stored node selection ("selectedNode"). The record carries the
// node's secrets (passwords, keys), so it is stored as an encrypted blob; every write is awaited by
// its caller and runs after the writes queued before it, so an older selection never lands last.
// A plain record left by an older version is still read, and is replaced by its encrypted form.
#include "core/async/task.h"
#include "core/json/json.h"
#include "services/products/node_service.h"
#include "storage/account_write_guard.h"
#include "storage/storage_retry_utils.h"

#include <optional>

namespace qn {

class SafeStorageService;

namespace SelectedNodeStore {

inline constexpr const char* kKey = "selectedNode";

// Local time as "yyyy-MM-ddTHH:mm:ss.uuuuuu" (no zone).
QString localTimestamp();

// Encrypts and stores the record. Strict: failures (encryption included) reach the caller;
// otherwise they are logged and answered `failed`. Nothing is stored in the clear.
Task<StorageMutationOutcome> write(Json record, AccountWriteGuard guard, QString caller, bool strict = false);
// `store`: the key-value store to remove from; unset, the application's.
Task<StorageMutationOutcome> remove(AccountWriteGuard guard, QString caller, bool strict = false, SafeStorageService* store = nullptr);
// The stored record as a JSON object; none when absent, unreadable or not an object.
Task<std::optional<Json>> read(QString caller);
// The same, telling a stored value that is no record apart from no value: `invalid` is set for a
// value that is not a JSON object (or text that decodes to none). A blob that cannot be decrypted
// counts as absent: it is presumed to be a passing keyring failure, not a broken record.
struct CheckedRead {
    std::optional<Json> record;
    bool invalid = false;
    QString reason;  // what was wrong with an invalid value
};
Task<CheckedRead> readChecked(QString caller);

// "nodeType" of a selected node.
QString nodeTypeOf(const NodeService::SelectedNode& node);
// The node's own map form: its JSON, or the entries of a stored map.
Json nodeMap(const NodeService::SelectedNode& node);

// The record as a refresh's carry-over writes it for the product it resolved.
Json carryOverRecord(const NodeService::SelectedNode& node, const UserProductsResponse& product);
// The record as node selection writes it for the product the node was chosen in.
Json selectionRecord(const NodeService::SelectedNode& node, const UserProductsResponse& product);

#ifdef QN_TEST_BUILD
void failEncryptionForTests(bool fail);
#endif

} // namespace SelectedNodeStore

} // namespace qn
