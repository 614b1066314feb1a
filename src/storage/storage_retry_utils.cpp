/*
 * Runs writes and removals on the key-value store and repeats those that fail with a passing disk
 * error. The public entries all lead to mutate, which asks the guard, tries the operation, sorts
 * the error and either waits and loops or gives up. Giving up yields an outcome, or the original
 * exception when rethrowOnFailure is set.
 */
#include "storage/storage_retry_utils.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "exceptions/storage_errors.h"
#include "storage/key_value_store.h"

#include <cmath>

namespace qn {

namespace {
// Null means the shared RandomSource instance is used.
RandomSource* g_random = nullptr;
RandomSource& random() { return g_random ? *g_random : RandomSource::instance(); }
} // namespace

QString toString(StorageMutationOutcome o) {
    switch (o) {
    case StorageMutationOutcome::written: return QStringLiteral("written");
    case StorageMutationOutcome::failed: return QStringLiteral("failed");
    case StorageMutationOutcome::supersededBySuccessor: return QStringLiteral("supersededBySuccessor");
    }
    return {};
}

#ifdef QN_TEST_BUILD
void StorageRetryUtils::setRandom(RandomSource* r) { g_random = r; }
#endif

Task<StorageMutationOutcome> StorageRetryUtils::safeWrite(KeyValueStore* store, QString key, Json value, QString label,
                                                          WriteOptions options) {
    co_return co_await mutate(store, std::move(key), std::optional<Json>(std::move(value)), std::move(label),
                              std::move(options));
}

Task<StorageMutationOutcome> StorageRetryUtils::safeRemove(KeyValueStore* store, QString key, QString label,
                                                           RemoveOptions options) {
    // Removals have no back-off settings of their own, so the write defaults of 100 ms and 1000 ms
    // apply.
    WriteOptions w;
    w.maxRetries = options.maxRetries;
    w.guard = std::move(options.guard);
    w.rethrowOnFailure = options.rethrowOnFailure;
    co_return co_await mutate(store, std::move(key), std::nullopt, std::move(label), std::move(w));
}

Task<StorageMutationOutcome> StorageRetryUtils::mutate(KeyValueStore* store, QString key, std::optional<Json> value,
                                                       QString label, WriteOptions options) {
    // The presence of a value decides, not its content: writing a JSON null is still a write.
    const bool removal = !value.has_value();
    const QString verb = removal ? QStringLiteral("remove") : QStringLiteral("write");
    // maxRetries counts all attempts, so 3 means one try and at most two repeats.
    for (int i = 0; i < options.maxRetries; ++i) {
        // Asked again before each attempt, because the answer may change while a back-off waits.
        if (options.guard && !options.guard->permits(label + (removal ? QStringLiteral(" remove:") : QStringLiteral(" write:")) + key))
            co_return StorageMutationOutcome::supersededBySuccessor;

        std::exception_ptr error;
        try {
            // Thrown inside the try so that a null store takes the same path as other failures,
            // with logging and the rethrow choice.
            if (!store) throw KeyValueStoreError(QStringLiteral("key-value store not created"));
            // key and value are passed without being moved, as a later attempt needs them again.
            auto done = removal ? store->remove(key) : store->write(key, *value);
            co_await done;
            co_return StorageMutationOutcome::written;
        } catch (...) {
            // The error is carried out of the handler because co_await is not allowed inside a
            // catch block, and both the callback and the back-off await.
            error = std::current_exception();
        }

        const FileSystemError* fs = nullptr;
        try {
            std::rethrow_exception(error);
        } catch (const FileSystemError& e) {
            // The pointer stays usable after this handler because error keeps the exception alive.
            fs = &e;
        } catch (...) {
        }
        // Anything but a disk error ends the loop at once: no retry and no call of onFinalFailure.
        if (!fs) {
            log::warn(QLatin1Char('[') + label + QStringLiteral("] Unexpected error during ") + verb + QStringLiteral(" for ") +
                      key + QStringLiteral(": ") + describeException(error));
            if (options.rethrowOnFailure) std::rethrow_exception(error);
            co_return StorageMutationOutcome::failed;
        }
        const int code = fs->osErrorCode();
        const QString message = fs->message();
        const bool retriable = isRetriableStorageError(error);
        const bool last = i + 1 >= options.maxRetries;
        if (!retriable || last) {
            log::warn(QLatin1Char('[') + label + QStringLiteral("] Failed to ") + verb + QLatin1Char(' ') + key +
                      QStringLiteral(": errno %1, message: ").arg(code) + message);
            // Only writes are reported. A retriable error is reported on the last attempt; a
            // permanent one on an earlier attempt only if reportNonRetriable is set.
            if (!removal && options.onFinalFailure && (last || (!retriable && options.reportNonRetriable))) {
                try {
                    co_await options.onFinalFailure(error, i, options.maxRetries, retriable);
                } catch (...) {
                }
            }
            if (options.rethrowOnFailure) std::rethrow_exception(error);
            co_return StorageMutationOutcome::failed;
        }
        // The jitter spreads out callers that failed together. A draw of 0.5 gives a factor of
        // 1.0, so with the defaults the first wait is 100 ms and the second 200 ms.
        const double jitter = 0.8 + 0.4 * random().nextDouble();
        // The cap comes after the jitter, so no wait exceeds maxMilliseconds: at index 4 with
        // factor 1.0, 1600 ms becomes 1000 ms.
        const qint64 delay = std::min<qint64>(options.maxMilliseconds,
                                              std::llround(options.baseMilliseconds * std::pow(2.0, i) * jitter));
        log::warn(QLatin1Char('[') + label + QStringLiteral("] ") + (removal ? QStringLiteral("Remove") : QStringLiteral("Write")) +
                  QStringLiteral(" error (errno %1, attempt %2/%3), retrying ").arg(code).arg(i + 1).arg(options.maxRetries) +
                  key + QStringLiteral(" in %1ms...").arg(delay));
        co_await store->clock().delay(delay);  // a disk error came from a store, so there is one
    }
    // Reached only when maxRetries is zero or less, since the last attempt returns or throws
    // inside the loop.
    co_return StorageMutationOutcome::failed;
}

namespace SafeStoreMutation {

// Key, value and label are copied into the task, but the store is held as a bare pointer and must
// outlive the write. The caller learns no outcome.
void writeSafely(KeyValueStore* store, const QString& key, const Json& value, const QString& label) {
    spawn(QStringLiteral("SafeStoreMutation.writeSafely"), StorageRetryUtils::safeWrite(store, key, value, label));
}

Task<StorageMutationOutcome> writeSafelyAwaited(KeyValueStore* store, QString key, Json value, QString label,
                                                bool rethrowOnFailure) {
    StorageRetryUtils::WriteOptions options;
    options.rethrowOnFailure = rethrowOnFailure;
    co_return co_await StorageRetryUtils::safeWrite(store, std::move(key), std::move(value), std::move(label), std::move(options));
}

Task<StorageMutationOutcome> removeSafelyAwaited(KeyValueStore* store, QString key, QString label,
                                                 std::optional<AccountWriteGuard> guard, bool rethrowOnFailure) {
    StorageRetryUtils::RemoveOptions options;
    options.guard = std::move(guard);
    options.rethrowOnFailure = rethrowOnFailure;
    co_return co_await StorageRetryUtils::safeRemove(store, std::move(key), std::move(label), std::move(options));
}

} // namespace SafeStoreMutation

} // namespace qn
