#pragma once
// Awaited key-value writes and removals with bounded inline retries of transient disk errors.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/random.h"
#include "core/time/clock.h"
#include "storage/account_write_guard.h"

#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace qn {

class KeyValueStore;

enum class StorageMutationOutcome { written, failed, supersededBySuccessor };
QString toString(StorageMutationOutcome o);

// (error, attempt index, maxRetries, retriable)
using StorageFinalFailureCallback = std::function<Task<void>(std::exception_ptr, int, int, bool)>;

struct StorageWriteOptions {
    int maxRetries = 3;
    int baseMilliseconds = 100;
    int maxMilliseconds = 1000;
    std::optional<AccountWriteGuard> guard;
    StorageFinalFailureCallback onFinalFailure;
    bool reportNonRetriable = false;
    bool rethrowOnFailure = false;
};

struct StorageRemoveOptions {
    std::optional<AccountWriteGuard> guard;
    int maxRetries = 3;
    bool rethrowOnFailure = false;
};

class StorageRetryUtils {
public:
    using WriteOptions = StorageWriteOptions;
    using RemoveOptions = StorageRemoveOptions;

    static Task<StorageMutationOutcome> safeWrite(KeyValueStore* store, QString key, Json value, QString label,
                                                  WriteOptions options = {});
    static Task<StorageMutationOutcome> safeRemove(KeyValueStore* store, QString key, QString label,
                                                   RemoveOptions options = {});

    // The back-off waits on the store's clock; tests drive its jitter through this.
#ifdef QN_TEST_BUILD
    static void setRandom(RandomSource* random);
#endif

private:
    static Task<StorageMutationOutcome> mutate(KeyValueStore* store, QString key, std::optional<Json> value, QString label,
                                               WriteOptions options);
};

// Operations on the store itself that forward to StorageRetryUtils.
namespace SafeStoreMutation {
// Starts a safe write with the defaults and does not wait.
void writeSafely(KeyValueStore* store, const QString& key, const Json& value, const QString& label);
Task<StorageMutationOutcome> writeSafelyAwaited(KeyValueStore* store, QString key, Json value, QString label,
                                                bool rethrowOnFailure = false);
Task<StorageMutationOutcome> removeSafelyAwaited(KeyValueStore* store, QString key, QString label,
                                                 std::optional<AccountWriteGuard> guard = {}, bool rethrowOnFailure = false);
} // namespace SafeStoreMutation

} // namespace qn
