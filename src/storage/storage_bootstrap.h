#pragma once
// Start-up of the key-value store: the storage directory is fixed before the first frame (the
// priming step); the store's initialisation runs after the first frame and publishes the ready
// signal of StorageInitService.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/random.h"
#include "core/time/clock.h"

#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace qn {

class KeyValueStore;
class SafeSharedPreferences;
class StorageInitService;

// Readers of stored data that must wait until the key-value store is initialised (the crash-loop
// detector, the purchase-status cache); the store's start-up opens them once the store is ready.
class StoreReadsGate {
public:
    virtual ~StoreReadsGate() = default;
    virtual void enableStorageReads() = 0;
};

// One per process, owned by the composition root with the clock and randomness of its retries.
class StorageBootstrap {
public:
    static constexpr int kInitAttempts = 4;
    // A store locked by another process is retried apart from the attempts above, with delays
    // growing to kLockRetryMaxDelayMs, until kLockWaitLimitMs of waiting have passed.
    static constexpr qint64 kLockRetryMaxDelayMs = 2000;
    static constexpr qint64 kLockWaitLimitMs = 60000;

    StorageBootstrap(Clock& clock, RandomSource& random, SafeSharedPreferences& preferences);
    StorageBootstrap(const StorageBootstrap&) = delete;
    StorageBootstrap& operator=(const StorageBootstrap&) = delete;

    // One resolution of the storage directory (start-up shares the first one).
    Task<QString> _resolveLinuxStoragePath();

    // Priming steps of start-up (before the first frame).
    Task<void> primeStoreForLinux();
    static Task<void> primeStoreForWindows() { co_return; }
    static Task<void> primeStoreForApple() { co_return; }

    // Opens and reads the shared store, retrying transient failures; fails with the last error.
    Task<void> initializePersistentStorage();
    Task<void> _initializeStorageWithRetry(KeyValueStore& store);

    // The post-frame storage initialisation: initialise, mark ready (or failed), open the gated
    // reads and start the settings backup.
    Task<void> runPostFrameStorageInitialization(StorageInitService& service, StoreReadsGate& gatedReads);

    // Test seams.
#ifdef QN_TEST_BUILD
    void setApplicationSupportDirectoryProvider(std::function<QString()> provider);
    void setLastResortBase(const QString& base);  // default: the system temp directory
#endif

private:
    // The storage directory, resolved once; later calls share the first result.
    SharedFuture<QString> _resolveLinuxStoragePathCached();
    static bool _isRetriableStorageInitError(std::exception_ptr error);

    Clock& _clock;
    RandomSource& _random;
    SafeSharedPreferences& _preferences;
    std::optional<SharedFuture<QString>> _directory;
    std::function<QString()> _supportDir;
    QString _lastResortBase;
};

} // namespace qn
