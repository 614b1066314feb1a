/*
 * Reads and writes keys in a key-value store, and keeps mutations that could not be stored yet in
 * a bounded queue. Most mutations take a new per-key generation number, and that number decides
 * everything later: a queued or failed entry is written only while its generation is still the
 * key's newest. Direct writes go to the store at once and are watched in the background; retriable
 * failures join the queue, as do writes made before readiness. The queue is flushed when storage
 * becomes ready, by a backoff timer and at quit. Coroutines hold a liveness token and check it
 * after suspending, before touching members again.
 */
#include "storage/safe_storage_service.h"
#include "storage/storage_failure_notice.h"

#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "exceptions/app_exception.h"
#include "exceptions/storage_errors.h"
#include "storage/key_value_store.h"
#include "storage/storage_init_service.h"
#include "storage/storage_reporter.h"

#include <cerrno>

namespace qn {

namespace {
QString verbOf(bool removal) { return removal ? QStringLiteral("remove") : QStringLiteral("write"); }
QString ownershipReason(const AccountWriteGuard& guard) { return guard.label() + QStringLiteral(" no longer owns the session"); }
} // namespace

SafeStorageService& SafeStorageService::instance() {
    return RootInstance<SafeStorageService>::get("SafeStorageService");
}

SafeStorageService::SafeStorageService(StoreProvider store, Clock& clock)
    : _storeProvider(std::move(store)), _clock(clock) {}

// Cancels the pending retry so the clock does not keep a callback for a destroyed service.
// Coroutines still suspended notice the destruction through their liveness token instead.
SafeStorageService::~SafeStorageService() {
    if (_retryTimer) _clock.cancelTimer(_retryTimer);
}

// Resolved again on each call, so a store that appears later is picked up. The result can be null,
// and callers check for it.
KeyValueStore* SafeStorageService::store() const { return _storeProvider ? _storeProvider() : KeyValueStore::shared(); }

// Swallows whatever logging throws, because it is often called from catch blocks whose methods
// promise not to throw. The breadcrumb is added only once the reporter is initialized; the local
// log line comes first and does not depend on that.
void SafeStorageService::_logToSentry(const QString& event, const Json& data) {
    try {
        log::info(QStringLiteral("[SafeStorageService] ") + event + QStringLiteral(": ") + toQString(dumpJson(data)));
        if (StorageReporter::isInitialized()) StorageReporter::addBreadcrumb(QStringLiteral("storage"), event, data);
    } catch (...) {
    }
}

// A key seen for the first time starts at 0 and is bumped to 1, so generation 0 means that no
// mutation was requested in this process.
quint64 SafeStorageService::_bumpGen(const QString& key) { return ++_generations[key]; }

quint64 SafeStorageService::currentGen(const QString& key) const {
    // Looks up without inserting, so asking about an unknown key does not grow the map.
    auto it = _generations.find(key);
    return it == _generations.end() ? 0 : it->second;
}

// Completions can arrive out of order, hence the maximum: if generation 6 settles first and 5
// afterwards, the key stays settled at 6.
void SafeStorageService::_markSettled(const QString& key, quint64 generation) {
    quint64& settled = _settled[key];
    settled = std::max(settled, generation);
}

void SafeStorageService::release(const QString& key) {
    if (auto* s = store()) s->release(key);
}

quint64 SafeStorageService::revision(const QString& key) const {
    const auto* s = store();
    return s ? s->revision(key) : 0;
}

// True when the newest requested mutation has reached the store. A key without mutations compares
// 0 with 0 and counts as settled; a key at generation 3 with only 2 settled does not.
bool SafeStorageService::isSettled(const QString& key) const {
    const auto it = _settled.find(key);
    return currentGen(key) == (it == _settled.end() ? 0 : it->second);
}

// ---- readiness -------------------------------------------------------------------------------

void SafeStorageService::initialize(StorageInitService& service) {
    // The future is kept as well as watched, so that _ensureReady can wait on the same
    // initialization with its own time limit.
    _readiness = service.ready();
    _scope.spawn(QStringLiteral("SafeStorageService.initialize"), watchReady(*_readiness));
}

Task<void> SafeStorageService::watchReady(SharedFuture<void> ready) {
    // The token is taken before the first suspension, since the service may be gone when the
    // coroutine resumes. Every later use of a member here depends on it.
    const Liveness alive = _scope.watch();
    try {
        co_await ready;
    } catch (...) {
        if (alive) _logToSentry(QStringLiteral("Storage init failed"), Json{{"error", toStd(describeException(std::current_exception()))}});
        co_return;
    }
    if (!alive) co_return;
    // Set before the flush so that writes arriving while the flush is suspended go straight to the
    // store, and so that a retry scheduled by the flush finds the service ready when its timer
    // fires.
    _ready = true;
    co_await _flushWriteQueue();
    // The count is what remains in the queue after the flush, not what it started with.
    if (alive) _logToSentry(QStringLiteral("Storage initialized"), Json{{"queuedWrites", _queue.size()}});
}

// Returns normally in every outcome, timeout and failure included. Callers must test _ready
// afterwards to learn whether storage can be used.
Task<void> SafeStorageService::_ensureReady(QString caller, qint64 timeLimitMs) {
    if (_ready) co_return;
    // Without a prior initialize() there is nothing to wait for, so the blocking callers fail at
    // once instead of using up their time limit.
    if (!_readiness) co_return;
    try {
        Clock& c = _clock;
        // The future is passed as a parameter, not captured, so it lives in the coroutine frame
        // and outlasts the temporary lambda.
        auto wait = [](SharedFuture<void> f) -> Task<void> { co_await f; }(*_readiness);
        const bool done = co_await withTimeout<void>(std::move(wait), timeLimitMs, c);
        if (done) {
            _ready = true;
            co_return;
        }
        _logToSentry(QStringLiteral("Storage init timeout"), Json{{"caller", toStd(caller)}, {"timeoutMs", timeLimitMs}});
        const StorageTimeoutError timeout(QStringLiteral("Storage init timeout after %1s").arg(timeLimitMs / 1000.0), timeLimitMs);
        _logToSentry(QStringLiteral("Blocking operation failed - timeout"), Json{{"caller", toStd(caller)}});
        (void)timeout;
    } catch (...) {
        _logToSentry(QStringLiteral("Storage init wait failed"),
                     Json{{"caller", toStd(caller)}, {"error", toStd(describeException(std::current_exception()))}});
    }
}

// ---- reads -----------------------------------------------------------------------------------

std::optional<Json> SafeStorageService::read(const QString& key, const QString& caller) {
    // Copies the value out of the callback. Use inspect directly where a large value need not be
    // copied.
    std::optional<Json> out;
    inspect(key, [&out](const Json& v) { out = v; }, caller);
    return out;
}

// Lends the stored value to the callback and tells whether there was one. An error caught here,
// including a missing store, is logged and answered with false, so false does not prove that the
// key is absent.
bool SafeStorageService::inspect(const QString& key, const std::function<void(const Json&)>& use, const QString& caller) {
    try {
        auto* s = store();
        if (!s) throw KeyValueStoreError(QStringLiteral("key-value store not created"));
        bool found = false;
        s->inspect(key, [&](const Json& v) {
            // A stored JSON null counts as no value: the callback is not run and the answer stays
            // false.
            if (v.is_null()) return;
            found = true;
            use(v);
        });
        return found;
    } catch (...) {
        _logToSentry(QStringLiteral("Storage read dropped"),
                     Json{{"key", toStd(key)}, {"caller", toStd(caller)}, {"error", toStd(describeException(std::current_exception()))}});
        return false;
    }
}

namespace {
// Each specialization checks the JSON type and throws on a mismatch instead of converting.
// QN_TYPED_READ turns that throw into a logged nullopt.
template <typename T>
std::optional<T> typed(const Json& v);
template <>
std::optional<QString> typed(const Json& v) {
    if (!v.is_string()) throw StateError(QStringLiteral("stored value is not a text"));
    return toQString(v.get<std::string>());
}
template <>
std::optional<bool> typed(const Json& v) {
    if (!v.is_boolean()) throw StateError(QStringLiteral("stored value is not a boolean"));
    return v.get<bool>();
}
template <>
std::optional<qint64> typed(const Json& v) {
    // Stricter than the double reader: 3 passes here and 3.0 is refused, while the double reader
    // takes both.
    if (!v.is_number_integer()) throw StateError(QStringLiteral("stored value is not an integer"));
    return jsonInteger(v);
}
template <>
std::optional<double> typed(const Json& v) {
    if (!v.is_number()) throw StateError(QStringLiteral("stored value is not a number"));
    return v.get<double>();
}
template <>
std::optional<QStringList> typed(const Json& v) {
    if (!v.is_array()) throw StateError(QStringLiteral("stored value is not a list"));
    QStringList out;
    for (const auto& e : v) {
        // One element of another type rejects the whole list, so callers do not receive a
        // shortened one.
        if (!e.is_string()) throw StateError(QStringLiteral("stored list holds a value that is not a text"));
        out << toQString(e.get<std::string>());
    }
    return out;
}
} // namespace

// Generates the typed readers from one body. An absent key gives nullopt without a log entry from
// this body, while a value of the wrong type gives nullopt with one.
#define QN_TYPED_READ(Name, Type)                                                                              \
    std::optional<Type> SafeStorageService::Name(const QString& key, const QString& caller) {                  \
        auto v = read(key, caller);                                                                            \
        if (!v) return std::nullopt;                                                                           \
        try {                                                                                                  \
            return typed<Type>(*v);                                                                            \
        } catch (...) {                                                                                        \
            _logToSentry(QStringLiteral("Storage read dropped"),                                               \
                         Json{{"key", toStd(key)}, {"caller", toStd(caller)},                                  \
                              {"error", toStd(describeException(std::current_exception()))}});                 \
            return std::nullopt;                                                                               \
        }                                                                                                      \
    }
QN_TYPED_READ(readString, QString)
QN_TYPED_READ(readBool, bool)
QN_TYPED_READ(readInt, qint64)
QN_TYPED_READ(readDouble, double)
QN_TYPED_READ(readStringList, QStringList)
#undef QN_TYPED_READ

Task<std::optional<Json>> SafeStorageService::readBlocking(QString key, QString caller, qint64 timeLimitMs) {
    co_await _ensureReady(caller, timeLimitMs);
    if (!_ready) {
        _logToSentry(QStringLiteral("Blocking read failed - not initialized"), Json{{"key", toStd(key)}, {"caller", toStd(caller)}});
        co_return std::nullopt;
    }
    co_return read(key, caller);
}

// Folds a failed read into false. Where "no data" must be told apart from "could not look", use
// hasDataStrict.
bool SafeStorageService::hasData(const QString& key) {
    try {
        auto* s = store();
        if (!s) throw KeyValueStoreError(QStringLiteral("key-value store not created"));
        auto v = s->read(key);
        return v && !v->is_null();
    } catch (...) {
        _logToSentry(QStringLiteral("Storage hasData failed"),
                     Json{{"key", toStd(key)}, {"caller", "NotificationPollService.hasAnyMarker"},
                          {"error", toStd(describeException(std::current_exception()))}});
        return false;
    }
}

// Three answers: true or false when the store was read, nullopt when the read failed. A stored
// JSON null gives false, as in inspect.
std::optional<bool> SafeStorageService::hasDataStrict(const QString& key, const QString& caller) {
    try {
        auto* s = store();
        if (!s) throw KeyValueStoreError(QStringLiteral("key-value store not created"));
        auto v = s->read(key);
        return v && !v->is_null();
    } catch (...) {
        _logToSentry(QStringLiteral("Storage hasDataStrict failed"),
                     Json{{"key", toStd(key)}, {"caller", toStd(caller)}, {"error", toStd(describeException(std::current_exception()))}});
        return std::nullopt;
    }
}

namespace {
// The file system refused the write (full, read-only, I/O error); a held lock passes by itself.
bool isPersistentWriteFailure(std::exception_ptr error) {
    // An exception_ptr cannot be examined directly, so it is rethrown and sorted by type. Errors
    // that are not a FileSystemError count as not persistent.
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& e) {
        return e.osErrorCode() != EAGAIN;
    } catch (...) {
        return false;
    }
}
} // namespace

// ---- direct writes ---------------------------------------------------------------------------

bool SafeStorageService::mutateNow(const QString& key, SharedValue value, const QString& caller,
                                   const std::optional<AccountWriteGuard>& guard) {
    // A null pointer means removal. Writing a JSON null is still a write, since the pointer to it
    // is not null.
    const bool removal = !value;
    // An account write whose session has already ended never reaches the store.
    if (guard && !guard->permits(verbOf(removal) + QStringLiteral(" of ") + key)) {
        _logToSentry(QStringLiteral("Failed mutation dropped: ownership refused"),
                     Json{{"key", toStd(key)}, {"caller", toStd(caller)}, {"reason", toStd(ownershipReason(*guard))}});
        return false;
    }
    // Bumped only after the guard has agreed, so a refused mutation does not supersede a queued
    // one for the same key. It is bumped before the store call, so if that call throws, the key
    // stays unsettled until a newer mutation lands.
    const quint64 gen = _bumpGen(key);
    try {
        auto* s = store();
        if (!s) throw KeyValueStoreError(QStringLiteral("key-value store not created"));
        // The store holds the very value a retry would write again.
        auto done = removal ? s->remove(key) : s->write(key, value);
        // The store's future is awaited in a spawned task so the caller is not held up. The value
        // is moved only here, after the store call above has used it.
        _scope.spawn(QStringLiteral("SafeStorageService.") + verbOf(removal),
                     watchMutation(done, key, std::move(value), caller, gen, guard));
        // True means the store accepted the call, not that the write has finished. A later failure
        // is handled in watchMutation.
        return true;
    } catch (...) {
        _logToSentry(removal ? QStringLiteral("Storage remove dropped") : QStringLiteral("Storage write dropped"),
                     Json{{"key", toStd(key)}, {"caller", toStd(caller)}, {"error", toStd(describeException(std::current_exception()))}});
        return false;
    }
}

Task<void> SafeStorageService::watchMutation(SharedFuture<void> done, QString key, SharedValue value, QString caller,
                                             quint64 generation, std::optional<AccountWriteGuard> guard) {
    const Liveness alive = _scope.watch();
    std::exception_ptr error;
    try {
        co_await done;
        if (alive) _markSettled(key, generation);
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive) co_return;
    const bool removal = !value;
    _logToSentry(QStringLiteral("Async storage ") + verbOf(removal) + QStringLiteral(" failed"),
                 Json{{"key", toStd(key)}, {"caller", toStd(caller)}, {"error", toStd(describeException(error))}});
    // A full disk or an I/O error will not pass by itself: the user hears it once, not only the log.
    if (isPersistentWriteFailure(error)) StorageFailureNotice::instance().report(StorageFailureKind::keyValue, _clock);
    // A failure is requeued only while it is the key's newest intent. If generation 3 fails after
    // generation 4 was requested, retrying 3 would put the older value over the newer one.
    if (isRetriableStorageError(error) && currentGen(key) == generation)
        _enqueueFailedMutation(caller, generation, guard, removal, key, std::move(value));
}

bool SafeStorageService::write(const QString& key, Json value, const QString& caller, std::optional<AccountWriteGuard> guard) {
    return mutateNow(key, std::make_shared<const Json>(std::move(value)), caller, guard);
}

bool SafeStorageService::remove(const QString& key, const QString& caller, std::optional<AccountWriteGuard> guard) {
    return mutateNow(key, nullptr, caller, guard);
}

// Unlike write, this waits for completion and lets errors reach the caller, and it does not queue
// a retry. The generation is still bumped, so older queued entries for the key are dropped rather
// than written over this value.
Task<void> SafeStorageService::writeStrict(QString key, Json value) {
    const quint64 gen = _bumpGen(key);
    auto* s = store();
    if (!s) throw KeyValueStoreError(QStringLiteral("key-value store not created"));
    const Liveness alive = _scope.watch();
    auto done = s->write(key, std::move(value));
    co_await done;
    if (alive) _markSettled(key, gen);
}

// Blocking refers to readiness, for up to 2000 ms. Once storage is ready this is an ordinary
// write, so true again means accepted rather than completed.
Task<bool> SafeStorageService::writeBlocking(QString key, Json value, QString caller) {
    co_await _ensureReady(caller, 2000);
    if (!_ready) {
        _logToSentry(QStringLiteral("Blocking write failed - not initialized"), Json{{"key", toStd(key)}, {"caller", toStd(caller)}});
        co_return false;
    }
    co_return write(key, std::move(value), caller);
}

Task<bool> SafeStorageService::removeBlocking(QString key, QString caller) {
    co_await _ensureReady(caller, 2000);
    if (!_ready) co_return false;
    co_return remove(key, caller);
}

// ---- queue -----------------------------------------------------------------------------------

void SafeStorageService::appendBounded(QueuedWrite entry) {
    // Makes room before adding, so the queue does not grow past kMaxQueue. The entry given up is
    // the one at the front, whichever key it belongs to.
    if (_queue.size() >= kMaxQueue) {
        auto dropped = std::move(_queue.front());
        _queue.pop_front();
        _logToSentry(QStringLiteral("Queue overflow - dropped oldest"),
                     Json{{"droppedKey", toStd(dropped.key)}, {"droppedCaller", toStd(dropped.caller)}, {"queueSize", _queue.size()}});
    }
    _queue.push_back(std::move(entry));
}

// Before readiness the entry waits for the flush in watchReady, and its guard is checked then
// rather than now. Two waiting writes to a new key get generations 1 and 2, and the flush skips 1
// and writes only 2.
void SafeStorageService::queueWrite(const QString& key, Json value, const QString& caller, std::optional<AccountWriteGuard> guard) {
    const quint64 gen = _bumpGen(key);
    if (_ready) {
        write(key, std::move(value), caller, guard);
        return;
    }
    appendBounded(QueuedWrite{key, std::make_shared<const Json>(std::move(value)), caller, false, gen, guard});
    _logToSentry(QStringLiteral("Storage write queued"), Json{{"key", toStd(key)}, {"caller", toStd(caller)}, {"queueSize", _queue.size()}});
}

void SafeStorageService::queueRemove(const QString& key, const QString& caller, std::optional<AccountWriteGuard> guard) {
    const quint64 gen = _bumpGen(key);
    if (_ready) {
        remove(key, caller, guard);
        return;
    }
    appendBounded(QueuedWrite{key, nullptr, caller, true, gen, guard});
}

void SafeStorageService::_enqueueFailedMutation(const QString& caller, quint64 generation, const std::optional<AccountWriteGuard>& guard,
                                                bool removal, const QString& key, SharedValue value) {
    if (guard && !guard->permits(QStringLiteral("enqueue failed mutation of ") + key)) {
        _logToSentry(QStringLiteral("Failed mutation dropped: ownership refused"),
                     Json{{"key", toStd(key)}, {"caller", toStd(caller)}, {"reason", toStd(ownershipReason(*guard))}});
        return;
    }
    // Keeps the original generation instead of taking a new one, so that a retry cannot pass for a
    // newer intent than a write made in the meantime.
    appendBounded(QueuedWrite{key, std::move(value), caller, removal, generation, guard});
    _logToSentry(QStringLiteral("Queued failed storage mutation for retry"),
                 Json{{"key", toStd(key)}, {"caller", toStd(caller)}, {"isRemoval", removal}, {"queueSize", _queue.size()}});
    // Before readiness no timer is needed, because the flush in watchReady picks the entry up.
    if (_ready) _scheduleRetryFlush();
}

void SafeStorageService::_scheduleRetryFlush() {
    // One timer serves the whole queue. Entries added while it is armed go out with the same pass.
    if (_retryTimer != 0) return;
    // Giving up stops the timer only. The entries stay queued, and flushOnQuit still tries them.
    if (_retryAttempts >= kMaxRetryFlushes) {
        _logToSentry(QStringLiteral("Giving up on re-queued writes after max attempts"),
                     Json{{"remainingItems", _queue.size()}, {"attempts", _retryAttempts}});
        return;
    }
    // Doubles with each retry pass: 5000 ms at 0 attempts, 10000 at 1, 20000 at 2.
    const qint64 delay = 5000LL << _retryAttempts;
    _logToSentry(QStringLiteral("Scheduling retry flush"),
                 Json{{"attempt", _retryAttempts + 1}, {"delayMs", delay}, {"queueSize", _queue.size()}});
    Clock& c = _clock;
    _retryTimer = c.startTimer(delay, [this, alive = _scope.watch()] {
        // Must come first, since the callback captures a raw this. Clearing _retryTimer next lets
        // a new timer be armed even when the callback returns early.
        if (!alive) return;
        _retryTimer = 0;
        // A pass already running arms its own retry at its end if entries remain, so this one can
        // be skipped without using up an attempt.
        if (_flushing || !_ready || _queue.empty()) return;
        ++_retryAttempts;
        _scope.spawn(QStringLiteral("SafeStorageService.retryFlush"), _flushWriteQueue());
    });
}

Task<bool> SafeStorageService::flushOnQuit(qint64 boundMs) {
    Clock& c = _clock;
    const Liveness alive = _scope.watch();
    // The deadline governs the polling loop below. With a bound of 200 ms it looks about four
    // times, once every 50 ms.
    const qint64 deadline = c.monotonicMs() + boundMs;
    // A pass already running (its timer fired) is let finish first.
    while (_flushing && c.monotonicMs() < deadline) {
        co_await c.delay(50);
        if (!alive) co_return false;
    }
    // Cancelled so that the timer does not start a second pass beside the one made here.
    if (_retryTimer) {
        c.cancelTimer(_retryTimer);
        _retryTimer = 0;
    }
    if (_ready && !_queue.empty() && !_flushing) {
        log::info(QStringLiteral("[SafeStorage] writing %1 queued change(s) before quit").arg(_queue.size()));
        co_await _flushWriteQueue();
        if (!alive) co_return false;
        // The pass just made may have armed a retry for what failed, which is pointless during
        // quit.
        if (_retryTimer) {
            c.cancelTimer(_retryTimer);
            _retryTimer = 0;
        }
    }
    if (_queue.empty()) co_return true;
    QStringList keys;
    for (const auto& entry : _queue) keys << entry.key;
    log::error(QStringLiteral("[SafeStorage] %1 change(s) could not be saved before quit: ").arg(_queue.size()) + keys.join(QStringLiteral(", ")));
    co_return false;
}

Task<void> SafeStorageService::_flushWriteQueue() {
    // Only one pass runs at a time. Two would interleave at their suspension points and share
    // _queue and the retry state.
    if (_flushing || _queue.empty()) co_return;
    const Liveness alive = _scope.watch();
    Clock& c = _clock;
    _flushing = true;
    _logToSentry(QStringLiteral("Flushing write queue"), Json{{"count", _queue.size()}});
    // The pass works on its own batch, because mutations made while it is suspended append to
    // _queue and would disturb the iteration. The clear gives the moved-from deque a defined empty
    // state.
    std::deque<QueuedWrite> batch = std::move(_queue);
    _queue.clear();
    std::vector<QueuedWrite> failed;

    for (auto& entry : batch) {
        if (!alive) co_return;
        // Drops entries overtaken by a newer mutation of the same key, whether that one was
        // queued, direct or strict.
        if (currentGen(entry.key) != entry.generation) continue;
        const QString verb = verbOf(entry.isRemoval);
        if (entry.guard && !entry.guard->permits(QStringLiteral("queued ") + verb + QStringLiteral(" of ") + entry.key)) {
            _logToSentry(QStringLiteral("Queued mutation dropped: ownership refused"),
                         Json{{"key", toStd(entry.key)}, {"caller", toStd(entry.caller)}, {"reason", toStd(ownershipReason(*entry.guard))}});
            continue;
        }
        bool written = false;
        bool stopped = false;
        std::exception_ptr lastError;
        // Up to three attempts, with 100 ms after the first failure and 200 ms after the second. A
        // key that fails throughout delays the rest of the batch by those 300 ms.
        for (int attempt = 1; attempt <= 3 && !written && !stopped; ++attempt) {
            // Both conditions are checked again because the pause gave other code time to run: a
            // newer mutation may have been made, or the account session may have ended.
            if (attempt > 1) {
                if (currentGen(entry.key) != entry.generation) {
                    _logToSentry(QStringLiteral("Queued retry dropped: superseded by a newer intent"),
                                 Json{{"key", toStd(entry.key)}, {"caller", toStd(entry.caller)}, {"attempt", attempt}});
                    stopped = true;
                    break;
                }
                if (entry.guard && !entry.guard->permits(QStringLiteral("queued retry of ") + entry.key)) {
                    _logToSentry(QStringLiteral("Queued retry dropped: ownership refused"),
                                 Json{{"key", toStd(entry.key)}, {"caller", toStd(entry.caller)}, {"reason", toStd(ownershipReason(*entry.guard))}});
                    stopped = true;
                    break;
                }
            }
            try {
                auto* s = store();
                if (!s) throw KeyValueStoreError(QStringLiteral("key-value store not created"));
                auto done = entry.isRemoval ? s->remove(entry.key) : s->write(entry.key, entry.value);
                co_await done;
                written = true;
                if (alive) _markSettled(entry.key, entry.generation);
            } catch (...) {
                lastError = std::current_exception();
            }
            if (!alive) co_return;
            if (written) {
                // A short pause between writes of a larger batch gives other work a turn. A single
                // entry skips it.
                if (batch.size() > 1) co_await c.delay(10);
            } else if (attempt < 3) {
                co_await c.delay(attempt == 1 ? 100 : 200);
            } else {
                _logToSentry(QStringLiteral("Queued write failed after retries"),
                             Json{{"key", toStd(entry.key)}, {"caller", toStd(entry.caller)}, {"attempts", 3},
                                  {"error", toStd(describeException(lastError))}, {"isRemoval", entry.isRemoval}});
                // Copied rather than requeued at once, so that each remaining entry gets its turn
                // before the failures are put back.
                failed.push_back(entry);
            }
            if (!alive) co_return;
        }
    }

    size_t requeued = 0;
    for (auto& entry : failed) {
        // Later entries were awaited after this one failed, so its generation and guard may be out
        // of date by now.
        if (currentGen(entry.key) != entry.generation) continue;
        if (entry.guard && !entry.guard->permits(QStringLiteral("re-queue of ") + entry.key)) {
            _logToSentry(QStringLiteral("Failed mutation dropped: ownership refused"),
                         Json{{"key", toStd(entry.key)}, {"caller", toStd(entry.caller)}, {"reason", toStd(ownershipReason(*entry.guard))}});
            continue;
        }
        appendBounded(std::move(entry));
        ++requeued;
    }
    if (requeued > 0) {
        _logToSentry(QStringLiteral("Re-queued failed writes"), Json{{"count", requeued}});
        // Does nothing if a timer is already armed, or gives up with a log entry once the attempts
        // are used up.
        _scheduleRetryFlush();
    } else if (!_queue.empty() && _retryTimer == 0) {
        _logToSentry(QStringLiteral("Arming retry for entries enqueued during this pass"), Json{{"queueSize", _queue.size()}});
        _scheduleRetryFlush();
    } else if (_queue.empty()) {
        // The backoff starts over only after a pass that leaves the queue empty. Resetting it
        // earlier would let a key that keeps failing retry every 5 seconds without end.
        _retryAttempts = 0;
        if (_retryTimer) {
            c.cancelTimer(_retryTimer);
            _retryTimer = 0;
        }
    }
    _flushing = false;
}

} // namespace qn
