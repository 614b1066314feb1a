/*
 * Finds a directory for the key-value store, creates the shared store in it and initialises it
 * with retries. Priming and initialisation both wait for one cached directory result, so they hand
 * the store the same path. After the first frame the outcome goes to the init service: success
 * also opens the gated reads and starts the settings backup, failure raises the user notice and is
 * logged and reported.
 */
#include "storage/storage_bootstrap.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/platform/paths.h"
#include "exceptions/storage_errors.h"
#include "storage/key_value_store.h"
#include "storage/storage_failure_notice.h"
#include "storage/storage_files.h"
#include "storage/storage_init_service.h"
#include "storage/storage_reporter.h"
#include "storage/safe_shared_preferences.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace qn {

namespace {
QString createDir(const QString& dir) { return storage_files::resolvePrivateDataDir(dir, true); }
} // namespace

// The references are kept, and the coroutines use them after each wait, so all three objects must
// outlive this one and its running tasks.
StorageBootstrap::StorageBootstrap(Clock& clock, RandomSource& random, SafeSharedPreferences& preferences)
    : _clock(clock), _random(random), _preferences(preferences) {}

#ifdef QN_TEST_BUILD
// Has to be set before the first cached resolution, which is not repeated afterwards.
void StorageBootstrap::setApplicationSupportDirectoryProvider(std::function<QString()> p) { _supportDir = std::move(p); }
void StorageBootstrap::setLastResortBase(const QString& base) { _lastResortBase = base; }
#endif

// Tries the data home, then the support directory, then a per-user directory under the temp path.
// A failure in the first two is logged and leads to the next; only the last one reaches the
// caller.
Task<QString> StorageBootstrap::_resolveLinuxStoragePath() {
    try {
        // Only an absolute XDG_DATA_HOME or HOME counts; a relative one would depend on the working directory.
        const QString data = paths::dataHome();
        if (!data.isEmpty()) co_return createDir(data + QStringLiteral("/quorbixnet"));
    } catch (...) {
        log::warn(QStringLiteral("[Storage] Failed to resolve Linux env-based storage path: ") +
                  describeException(std::current_exception()));
    }
    try {
        const QString support = _supportDir ? _supportDir() : paths::appSupportDir();
        // Caught by the handler just below, so a missing path is treated like a failed creation:
        // it is logged and the last resort follows.
        if (support.isEmpty())
            throw MissingPlatformDirectoryError(QStringLiteral("Unable to get application support directory"));
        co_return createDir(support);
    } catch (...) {
        log::warn(QStringLiteral("[Storage] Failed to resolve Linux support directory: ") +
                  describeException(std::current_exception()));
    }
    // Last resort: a private per-user directory, never a shared name that another user could own.
    const QString base = _lastResortBase.isEmpty() ? QDir::tempPath() : _lastResortBase;
    // With effective user id 1000 and /tmp as the base this gives /tmp/quorbixnet-1000.
    const QString dir = base + QStringLiteral("/quorbixnet-") + QString::number(::geteuid());
    if (!paths::ensurePrivateDir(dir))
        throw FileSystemError(QStringLiteral("Cannot use private storage directory (missing, not ours, or a link)"), dir, EACCES,
                              QStringLiteral("Permission denied"));
    co_return dir;
}

// _directory is set on the first call and not cleared, so a call made while that resolution still
// runs joins it instead of starting another.
SharedFuture<QString> StorageBootstrap::_resolveLinuxStoragePathCached() {
    if (!_directory) _directory = share(_resolveLinuxStoragePath());
    return *_directory;
}

Task<void> StorageBootstrap::primeStoreForLinux() {
    const QString dir = co_await _resolveLinuxStoragePathCached();
    KeyValueStore::createShared(dir, _clock);
}

bool StorageBootstrap::_isRetriableStorageInitError(std::exception_ptr error) { return isRetriableStorageError(error); }

Task<void> StorageBootstrap::initializePersistentStorage() {
    const QString dir = co_await _resolveLinuxStoragePathCached();
    co_await _initializeStorageWithRetry(KeyValueStore::createShared(dir, _clock));
}

// Keeps two separate budgets: waiting for a lock is limited by time, other failures by
// kInitAttempts. The lock branch leaves attempt alone, so a long lock does not use up the ordinary
// tries.
Task<void> StorageBootstrap::_initializeStorageWithRetry(KeyValueStore& store) {
    int attempt = 0;
    int lockAttempt = 0;
    qint64 lockWaitedMs = 0;
    for (;;) {
        // Carried out of the handler because co_await is not allowed inside a catch block, and the
        // retry delay needs one.
        std::exception_ptr error;
        try {
            co_await store.initialize();
            co_return;
        } catch (...) {
            error = std::current_exception();
        }
        bool missingDir = false;
        bool locked = false;
        try {
            std::rethrow_exception(error);
        } catch (const MissingPlatformDirectoryError&) {
            missingDir = true;
        } catch (const KeyValueStoreLockedError&) {
            locked = true;
        } catch (...) {
        }
        const double jitter = 0.8 + 0.4 * _random.nextDouble();
        // Before jitter the delays run 150, 300, 600, 1200, then 2000 ms, as 2400 is cut to the
        // maximum. Limiting the exponent to 8 changes no delay, since 256 * 150 is far above the
        // cap, but keeps the power from growing without bound.
        if (locked) {
            // Another process holding the database (a closing second instance, a backup tool)
            // lets go in time; giving up after a second would leave the store off for the run.
            const qint64 delay =
                std::min<qint64>(kLockRetryMaxDelayMs, std::llround(std::pow(2.0, std::min(lockAttempt, 8)) * 150 * jitter));
            // Tested before sleeping, so the planned waits never add up to more than the limit:
            // after 59000 ms a delay of 2000 ms is not begun. Time spent inside initialize is not
            // counted.
            if (lockWaitedMs + delay > kLockWaitLimitMs) std::rethrow_exception(error);
            ++lockAttempt;
            lockWaitedMs += delay;
            log::warn(QStringLiteral("[Storage] Key-value store is locked by another process (attempt %1, waited %2ms), "
                                     "retrying in %3ms: ")
                          .arg(lockAttempt)
                          .arg(lockWaitedMs - delay)
                          .arg(delay) +
                      describeException(error));
            co_await _clock.delay(delay);
            continue;
        }
        const bool retriable = _isRetriableStorageInitError(error);
        if ((!retriable && !missingDir) || attempt == kInitAttempts - 1) std::rethrow_exception(error);
        // Four tries leave three delays, about 150, 300 and 600 ms before jitter. The 2000 ms cap
        // takes effect only if kInitAttempts is raised.
        const qint64 delay = std::min<qint64>(2000, std::llround(std::pow(2.0, attempt) * 150 * jitter));
        if (retriable) {
            log::warn(QStringLiteral("[Storage] Retriable init error (attempt %1/%2), retrying in %3ms: ")
                          .arg(attempt + 1)
                          .arg(kInitAttempts)
                          .arg(delay) +
                      describeException(error));
        } else {
            log::warn(QStringLiteral("[Storage] No application support directory yet (attempt %1/%2), retrying in %3ms: ")
                          .arg(attempt + 1)
                          .arg(kInitAttempts)
                          .arg(delay) +
                      describeException(error));
        }
        ++attempt;
        co_await _clock.delay(delay);
    }
}

Task<void> StorageBootstrap::runPostFrameStorageInitialization(StorageInitService& service, StoreReadsGate& gatedReads) {
    log::info(QStringLiteral("[Storage] Initializing key-value store after first frame"));
    try {
        co_await initializePersistentStorage();
        // Marked initialised before the gate opens, so readers let through by it find the service
        // already ready.
        service.markInitialized();
        gatedReads.enableStorageReads();
        log::info(QStringLiteral("[Storage] Key-value store initialized"));
        _preferences.captureSettingsBackup();
    } catch (...) {
        auto error = std::current_exception();
        service.markFailed(error);
        StorageFailureNotice::instance().report(StorageFailureKind::keyValue, _clock);
        log::error(QStringLiteral("[Storage] CRITICAL: key-value store initialization failed: ") + describeException(error));
        log::error(QStringLiteral("[Storage] UI should display error via StorageInitService.ready future"));
        if (StorageReporter::isInitialized())
            StorageReporter::captureException(error, QString(),
                                              {{QStringLiteral("initialization_phase"), QStringLiteral("post_frame_storage")}});
    }
}

} // namespace qn
