/*
 * Turns blocking name lookups into awaitable ones for the application's thread. Callers join one
 * job per name and family; detached worker threads take jobs from a bounded queue and post each
 * answer back to a receiver object that lives with the application, where the waiting callers are
 * completed. The queue, the thread counts and the receiver pointer are shared under one mutex,
 * while a job's waiters and the in-flight map belong to the application's thread and take no lock.
 * A time-bounded wait sits on top and abandons a lookup it leaves behind, and a table-driven
 * resolver gives fixed answers through the same interface.
 */
#include "core/http/host_resolver.h"

#include "core/async/shared_future.h"
#include "core/async/with_timeout.h"
#include "core/http/loopback_guard.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>

namespace qn {

// Asks for stream sockets, so an address is not listed once per socket type; repeats are dropped
// and the system's order is kept. The codes for an unknown name or a name without addresses of
// this family leave both fields empty, which callers read as "no addresses" rather than as a
// failure.
BlockingLookupResult systemBlockingLookup(const QByteArray& name, int family) {
    BlockingLookupResult result;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (rc == 0) {
        for (auto* ai = list; ai; ai = ai->ai_next) {
            QHostAddress a(ai->ai_addr);
            if (!a.isNull() && !result.addresses.contains(a)) result.addresses.append(a);
        }
        ::freeaddrinfo(list);
    } else if (rc != EAI_NONAME && rc != EAI_NODATA && rc != EAI_ADDRFAMILY) {
        result.error = QStringLiteral("Failed host lookup: '%1' (%2)")
                           .arg(QString::fromUtf8(name), QString::fromLocal8Bit(::gai_strerror(rc)));
    }
    return result;
}

namespace {

// One lookup shared by its callers. Name and family are fixed before it is queued, so the worker
// and the application's thread can both read them; the other fields each belong to one side, as
// noted on them.
struct LookupJob {
    QByteArray name;
    int family = AF_UNSPEC;
    // Under the pool's mutex.
    bool queued = true;
    // The application's thread only.
    std::map<int, Completer<BlockingLookupResult>> waiters;
    // Ids are not reused within a job, so a late cancel cannot end another caller's wait.
    int nextWaiter = 1;
};

class LookupPool;

// Lives on the application's thread and takes the lookups' answers there; goes with the application.
class AnswerReceiver final : public QObject {
public:
    explicit AnswerReceiver(std::weak_ptr<LookupPool> pool) : QObject(QCoreApplication::instance()), _pool(std::move(pool)) {}
    ~AnswerReceiver() override;

private:
    std::weak_ptr<LookupPool> _pool;
};

// Workers hold the pool through a shared pointer, so a thread stuck in a lookup keeps the pool's
// memory valid after its owners have let go.
class LookupPool final : public std::enable_shared_from_this<LookupPool> {
public:
    LookupPool(BlockingLookup lookup, ThreadedResolverLimits limits) : _lookup(std::move(lookup)), _limits(limits) {}

    // Joins the lookup of this name and family in progress, or queues a new one. Throws
    // SocketException when the queue is full.
    std::shared_ptr<LookupJob> join(const QByteArray& name, int family, const QString& host) {
        ensureReceiver();
        const auto key = std::make_pair(name, family);
        // A job already running can be joined as well as a queued one. It stays in the map until
        // its answer arrives, it is dropped from the queue, or the application is replaced.
        if (auto it = _inFlight.find(key); it != _inFlight.end()) return it->second;
        auto job = std::make_shared<LookupJob>();
        job->name = name;
        job->family = family;
        {
            const std::lock_guard lock(_mutex);
            // The refusal comes before the job reaches the queue or the map, so a later call can
            // try again. With a limit of 32, the 33rd waiting lookup fails here.
            if (int(_queue.size()) >= _limits.queued) {
                throw SocketException({SocketErrorKind::dnsLookup,
                                       QStringLiteral("Failed host lookup: '%1' (too many lookups waiting)").arg(host)});
            }
            _queue.push_back(job);
            // A thread is started only when waiting jobs outnumber idle threads: one job and one
            // idle thread start none, two jobs and one idle thread start one, up to the limit. The
            // new thread first needs this mutex, so it cannot lower the count before it is raised
            // here.
            if (int(_queue.size()) > _idle && _threads < _limits.threads) {
                try {
                    std::thread(&LookupPool::work, shared_from_this()).detach();
                    ++_threads;
                } catch (const std::system_error&) {
                    // No thread now: the lookup waits for one, within its caller's bound.
                }
            }
        }
        _wake.notify_one();
        // Needs no lock: answers come back through the event loop, so none can be handled before
        // this call has returned.
        _inFlight[key] = job;
        return job;
    }

    // A caller stopped waiting: its wait ends now, and a lookup nobody waits for any more leaves the queue.
    void leave(const std::shared_ptr<LookupJob>& job, int waiter) {
        // No entry means that the answer or an earlier leave has already settled this wait.
        auto it = job->waiters.find(waiter);
        if (it == job->waiters.end()) return;
        Completer<BlockingLookupResult> gone = std::move(it->second);
        job->waiters.erase(it);
        gone.completeError(std::make_exception_ptr(OperationCancelled()));
        if (!job->waiters.empty()) return;
        // A job still in the queue is taken out. One that a worker has picked up stays in the
        // in-flight map, so a new caller can still join it and get its answer.
        bool dropped = false;
        {
            const std::lock_guard lock(_mutex);
            if (job->queued) {
                for (auto q = _queue.begin(); q != _queue.end(); ++q) {
                    if (*q != job) continue;
                    _queue.erase(q);
                    dropped = true;
                    break;
                }
            }
        }
        if (dropped) forget(job);
    }

    void detachReceiver() {
        const std::lock_guard lock(_mutex);
        _receiver = nullptr;
    }

private:
    void ensureReceiver() {
        // The pointer turns null when the application deletes its children, so the first lookup
        // under a new application makes a fresh receiver.
        if (_ownReceiver) return;
        // Answers of lookups begun under an application that is gone have nobody to go to.
        _inFlight.clear();
        auto* receiver = new AnswerReceiver(weak_from_this());
        _ownReceiver = receiver;
        const std::lock_guard lock(_mutex);
        _receiver = receiver;
    }

    // The identity check matters once the map has been cleared: an old job must not remove a newer
    // one stored under the same name and family.
    void forget(const std::shared_ptr<LookupJob>& job) {
        const auto key = std::make_pair(job->name, job->family);
        if (auto it = _inFlight.find(key); it != _inFlight.end() && it->second == job) _inFlight.erase(it);
    }

    // The application's thread: the answer goes to everyone still waiting.
    void answered(const std::shared_ptr<LookupJob>& job, const BlockingLookupResult& result) {
        // The job leaves the map and the waiters are moved out before the first of them is
        // completed, so a leave or a new lookup set off by a completion does not touch the list
        // being walked.
        forget(job);
        auto waiters = std::move(job->waiters);
        job->waiters.clear();
        for (auto& [id, waiter] : waiters) waiter.complete(result);
    }

    // A worker's loop: it takes one job at a time, runs it without the lock, and ends after 30
    // seconds without work.
    static void work(std::shared_ptr<LookupPool> self) {
        std::unique_lock lock(self->_mutex);
        for (;;) {
            if (self->_queue.empty()) {
                ++self->_idle;
                // The wait releases the mutex and tests the queue again on waking, so a spurious
                // wake, or a job already taken by another thread, just continues the wait.
                const bool more = self->_wake.wait_for(lock, std::chrono::seconds(30), [&] { return !self->_queue.empty(); });
                --self->_idle;
                if (!more) {
                    --self->_threads;
                    return;
                }
            }
            std::shared_ptr<LookupJob> job = std::move(self->_queue.front());
            self->_queue.pop_front();
            // Set under the same lock that takes the job off the queue, so leave sees either a
            // queued job it can drop or a running one.
            job->queued = false;
            const QByteArray name = job->name;
            const int family = job->family;
            lock.unlock();
            BlockingLookupResult result;
            try {
                result = self->_lookup(name, family);
            } catch (const std::exception& e) {
                result.error = QStringLiteral("Failed host lookup: '%1' (%2)").arg(QString::fromUtf8(name), QString::fromUtf8(e.what()));
            }
            lock.lock();
            // The lock is held while posting, so the receiver cannot be destroyed between the
            // check and the call. The queued connection moves the completion onto the receiver's
            // thread.
            if (self->_receiver) {
                QMetaObject::invokeMethod(
                    self->_receiver, [self, job, result] { self->answered(job, result); }, Qt::QueuedConnection);
            }
        }
    }

    const BlockingLookup _lookup;
    const ThreadedResolverLimits _limits;
    std::mutex _mutex;
    std::condition_variable _wake;
    // Under _mutex.
    std::deque<std::shared_ptr<LookupJob>> _queue;
    int _threads = 0;
    int _idle = 0;
    QObject* _receiver = nullptr;
    // The application's thread only.
    QPointer<AnswerReceiver> _ownReceiver;
    std::map<std::pair<QByteArray, int>, std::shared_ptr<LookupJob>> _inFlight;
};

// Clears the pool's pointer under its mutex: a worker that is posting at that moment finishes
// first, and later ones find null and drop their answers.
AnswerReceiver::~AnswerReceiver() {
    if (auto pool = _pool.lock()) pool->detachReceiver();
}

class ThreadedHostResolver final : public HostResolver {
public:
    ThreadedHostResolver(BlockingLookup lookup, ThreadedResolverLimits limits)
        : _lookup(lookup), _pool(std::make_shared<LookupPool>(std::move(lookup), limits)) {
        using Plain = BlockingLookupResult (*)(const QByteArray&, int);
        // Recognises the system lookup by its function pointer, so the loopback check applies to
        // it and not to a substituted lookup.
        const Plain* plain = _lookup.target<Plain>();
        _asksTheSystem = plain && *plain == &systemBlockingLookup;
    }

    // Waits as one caller of a shared job: cancelling `abandon` ends this wait, and other callers
    // of the same job keep theirs.
    Task<QList<QHostAddress>> lookup(QString host, QAbstractSocket::NetworkLayerProtocol family,
                                     CancellationToken abandon) override {
        // Test builds: the system's name servers are asked only for what the loopback guard lets through.
        if (_asksTheSystem && loopback_guard::refusesHost(host)) {
            throw SocketException({SocketErrorKind::dnsLookup,
                                   QStringLiteral("Failed host lookup: '%1' (outside the loopback)").arg(host)});
        }
        abandon.throwIfCancelled();
        const int af = family == QAbstractSocket::IPv6Protocol    ? AF_INET6
                       : family == QAbstractSocket::AnyIPProtocol ? AF_UNSPEC
                                                                  : AF_INET;
        // A name outside ASCII takes its ACE form, as bücher.example becomes
        // xn--bcher-kva.example. One that cannot be converted comes back empty and fails on the
        // next line.
        const QByteArray name = QUrl::toAce(host);
        if (name.isEmpty()) throw SocketException({SocketErrorKind::dnsLookup, QStringLiteral("Failed host lookup: '%1'").arg(host)});
        BlockingLookupResult result;
        if (!QCoreApplication::instance()) {
            // No event loop to come back to: nothing else waits on this thread.
            result = _lookup(name, af);
        } else {
            const std::shared_ptr<LookupJob> job = _pool->join(name, af, host);
            Completer<BlockingLookupResult> waiter;
            const SharedFuture<BlockingLookupResult> answer = waiter.future();
            const int id = job->nextWaiter++;
            // Nothing suspends between the join and this line, so the answer cannot be delivered
            // before the waiter is registered.
            job->waiters.emplace(id, std::move(waiter));
            // The cancel callback holds weak references, so a long-lived token keeps neither the
            // pool nor the job alive.
            const std::weak_ptr<LookupPool> pool = _pool;
            const std::weak_ptr<LookupJob> weakJob = job;
            const int cancelId = abandon.onCancel([pool, weakJob, id] {
                auto p = pool.lock();
                auto j = weakJob.lock();
                if (p && j) p->leave(j, id);
            });
            // The error is set aside so that the cancel callback is removed after success and
            // failure alike.
            std::exception_ptr failure;
            try {
                result = co_await answer;
            } catch (...) {
                failure = std::current_exception();
            }
            abandon.removeCallback(cancelId);
            if (failure) std::rethrow_exception(failure);
        }
        if (result.error) throw SocketException({SocketErrorKind::dnsLookup, *result.error});
        co_return result.addresses;
    }

private:
    const BlockingLookup _lookup;
    const std::shared_ptr<LookupPool> _pool;
    bool _asksTheSystem = false;
};

struct QuietOutcome {
    QList<QHostAddress> addresses;
    std::optional<SocketError> error;
    bool abandoned = false;
};

// Never throws: what a lookup left behind ends with reaches no zone handler.
Task<QuietOutcome> quietLookup(std::shared_ptr<HostResolver> resolver, QString host,
                               QAbstractSocket::NetworkLayerProtocol family, CancellationToken abandon) {
    QuietOutcome out;
    try {
        out.addresses = co_await resolver->lookup(host, family, abandon);
    } catch (const SocketException& e) {
        out.error = e.error();
    } catch (const OperationCancelled&) {
        // Kept apart from the errors, so that lookUpWithin can raise it as a cancellation again.
        out.abandoned = true;
    } catch (const std::exception& e) {
        out.error = SocketError{SocketErrorKind::dnsLookup,
                                QStringLiteral("Failed host lookup: '%1' (%2)").arg(host, QString::fromUtf8(e.what()))};
    }
    co_return out;
}

} // namespace

std::shared_ptr<HostResolver> makeThreadedResolver(BlockingLookup lookup, ThreadedResolverLimits limits) {
    return std::make_shared<ThreadedHostResolver>(std::move(lookup), limits);
}

std::shared_ptr<HostResolver> HostResolver::system() {
    // Never destroyed: its threads may still sit in a lookup when the process ends.
    static auto* resolver = new std::shared_ptr<HostResolver>(makeThreadedResolver(&systemBlockingLookup));
    return *resolver;
}

Task<std::optional<QList<QHostAddress>>> lookUpWithin(std::shared_ptr<HostResolver> resolver, QString host,
                                                      QAbstractSocket::NetworkLayerProtocol family, qint64 ms,
                                                      Clock& clock, CancellationToken stopWaiting) {
    // A token of its own, because the lookup has to be abandoned on a time-out too, when
    // stopWaiting has not been cancelled.
    CancellationToken abandon;
    std::optional<QuietOutcome> outcome;
    try {
        outcome = co_await withTimeout(quietLookup(std::move(resolver), host, family, abandon), ms, clock,
                                       QStringLiteral("HostResolver.lookup"), stopWaiting);
    } catch (const OperationCancelled&) {
        abandon.cancel();
        throw;
    }
    if (!outcome) {
        abandon.cancel();
        co_return std::nullopt;
    }
    if (outcome->error) throw SocketException(*outcome->error);
    if (outcome->abandoned) throw OperationCancelled();
    co_return std::move(outcome->addresses);
}

Task<QList<QHostAddress>> StaticHostResolver::lookup(QString host, QAbstractSocket::NetworkLayerProtocol family,
                                                     CancellationToken abandon) {
    ++_lookups;
    const QString key = host.toLower();
    if (_hanging.contains(key)) {
        auto stalled = std::make_shared<Completer<void>>();
        auto wait = stalled->future();
        _stalled.push_back(stalled);
        const std::weak_ptr<Completer<void>> weak = stalled;
        // The resolver's list now holds the one lasting reference, so destroying the resolver
        // destroys the completer and thereby ends the wait.
        stalled.reset();
        // Shared with the callback, so that counting does not touch the resolver. The count rises
        // only when this cancel is what settled the wait.
        const std::shared_ptr<int> abandoned = _abandoned;
        const int cancelId = abandon.onCancel([weak, abandoned] {
            if (auto c = weak.lock(); c && c->completeError(std::make_exception_ptr(OperationCancelled()))) ++*abandoned;
        });
        std::exception_ptr failure;
        try {
            co_await wait;  // BrokenPromise once the resolver is gone: nothing of it is touched after
        } catch (...) {
            failure = std::current_exception();
        }
        abandon.removeCallback(cancelId);
        if (failure) std::rethrow_exception(failure);
    }
    // A failure set for a name wins over its addresses; a name found in neither table gives an
    // empty list.
    if (_failures.contains(key)) throw SocketException({SocketErrorKind::dnsLookup, _failures.value(key)});
    QList<QHostAddress> out;
    for (const auto& a : _table.value(key)) {
        if (family == QAbstractSocket::AnyIPProtocol || a.protocol() == family) out.append(a);
    }
    co_return out;
}

} // namespace qn
