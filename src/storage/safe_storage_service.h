#pragma once
// The never-throwing wrapper of the key-value store: a readiness gate for early writes, per-key
// write generations so that no stale write overtakes a newer one, and a bounded retry queue for
// writes that met transient disk errors. Account-scoped writes carry a guard and are refused once
// their session has ended.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "storage/account_write_guard.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qn {

class KeyValueStore;
class StorageInitService;

class SafeStorageService {
public:
    static constexpr size_t kMaxQueue = 100;
    static constexpr int kMaxRetryFlushes = 3;

    using StoreProvider = std::function<KeyValueStore*()>;

    static SafeStorageService& instance();
    // An empty provider answers the process's shared store.
    SafeStorageService(StoreProvider store, Clock& clock);
    ~SafeStorageService();
    // The clock its creator handed in; the static helpers that store through it take their time here.
    Clock& clock() const { return _clock; }

    // Remembers the service and gates queued writes on its ready signal.
    void initialize(StorageInitService& service);

    std::optional<Json> read(const QString& key, const QString& caller = QStringLiteral("unknown"));
    std::optional<QString> readString(const QString& key, const QString& caller = QStringLiteral("unknown"));
    std::optional<bool> readBool(const QString& key, const QString& caller = QStringLiteral("unknown"));
    std::optional<qint64> readInt(const QString& key, const QString& caller = QStringLiteral("unknown"));
    std::optional<double> readDouble(const QString& key, const QString& caller = QStringLiteral("unknown"));
    std::optional<QStringList> readStringList(const QString& key, const QString& caller = QStringLiteral("unknown"));
    Task<std::optional<Json>> readBlocking(QString key, QString caller, qint64 timeLimitMs);

    // Values are taken by value: a moved-in cache blob of megabytes is not copied for the retry queue.
    bool write(const QString& key, Json value, const QString& caller, std::optional<AccountWriteGuard> guard = {});
    bool remove(const QString& key, const QString& caller, std::optional<AccountWriteGuard> guard = {});
    void queueWrite(const QString& key, Json value, const QString& caller, std::optional<AccountWriteGuard> guard = {});
    void queueRemove(const QString& key, const QString& caller, std::optional<AccountWriteGuard> guard = {});
    // Errors reach the caller.
    Task<void> writeStrict(QString key, Json value);
    Task<bool> writeBlocking(QString key, Json value, QString caller);
    Task<bool> removeBlocking(QString key, QString caller);
    // The key's value where the store keeps it, handed to `use` without a copy (a cache blob runs
    // to megabytes); false when absent or unreadable.
    bool inspect(const QString& key, const std::function<void(const Json&)>& use, const QString& caller);
    // The last change of the key made through this service has reached the file (true when none
    // was made): false while one is on its way, waits for a retry or was given up.
    bool isSettled(const QString& key) const;
    // The store may let go of the key's value once it is in the file (see KeyValueStore::release).
    void release(const QString& key);
    // KeyValueStore::revision; 0 while there is no store.
    quint64 revision(const QString& key) const;
    bool hasData(const QString& key);
    std::optional<bool> hasDataStrict(const QString& key, const QString& caller);

    bool isReady() const { return _ready; }
    size_t queueSize() const { return _queue.size(); }
    int retryAttempts() const { return _retryAttempts; }
    bool retryPending() const { return _retryTimer != 0; }
    // At quit: one last pass over the retry queue instead of waiting for its timer, so a write
    // the application already acknowledged is not lost when the store was locked. True when the
    // queue is empty afterwards.
    Task<bool> flushOnQuit(qint64 boundMs);

private:
    // A value to write, shared between the store's call and a retry of it; null for a removal.
    using SharedValue = std::shared_ptr<const Json>;

    struct QueuedWrite {
        QString key;
        SharedValue value;
        QString caller;
        bool isRemoval = false;
        quint64 generation = 0;
        std::optional<AccountWriteGuard> guard;
    };

    KeyValueStore* store() const;
    quint64 _bumpGen(const QString& key);
    quint64 currentGen(const QString& key) const;
    void _markSettled(const QString& key, quint64 generation);
    Task<void> _ensureReady(QString caller, qint64 timeLimitMs);
    bool mutateNow(const QString& key, SharedValue value, const QString& caller,
                   const std::optional<AccountWriteGuard>& guard);
    Task<void> watchMutation(SharedFuture<void> done, QString key, SharedValue value, QString caller,
                             quint64 generation, std::optional<AccountWriteGuard> guard);
    void appendBounded(QueuedWrite entry);
    void _enqueueFailedMutation(const QString& caller, quint64 generation, const std::optional<AccountWriteGuard>& guard,
                                bool removal, const QString& key, SharedValue value);
    void _scheduleRetryFlush();
    Task<void> _flushWriteQueue();
    Task<void> watchReady(SharedFuture<void> ready);
    void _logToSentry(const QString& event, const Json& data);

    StoreProvider _storeProvider;
    Clock& _clock;
    std::optional<SharedFuture<void>> _readiness;
    bool _ready = false;
    std::deque<QueuedWrite> _queue;
    bool _flushing = false;
    std::map<QString, quint64> _generations;
    // Per key, the latest generation known to have reached the file.
    std::map<QString, quint64> _settled;
    Clock::TimerId _retryTimer = 0;
    int _retryAttempts = 0;
    // Last: the service's work ends before the rest of it is gone.
    TaskScope _scope{QStringLiteral("SafeStorageService")};
};

} // namespace qn
