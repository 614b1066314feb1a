#pragma once
// The work an object spawns, owned by the object. The scope is the owner's last member (destroyed
// first) or is closed first thing in the owner's destructor: its liveness ends and its token is
// cancelled, so cancellable waits end at once and work that resumes later finds its owner gone
// (check watch() after every co_await). drain() asks the work to end and waits for it; at shutdown
// every scope of the process is drained within one bound.
#include "core/async/cancellation.h"
#include "core/async/liveness.h"
#include "core/async/shared_future.h"
#include "core/async/spawn.h"
#include "core/time/clock.h"

#include <QString>
#include <optional>

namespace qn {

class TaskScope {
public:
    explicit TaskScope(QString name = {});
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    ~TaskScope() { close(); }

    // As spawn(): the task's errors go to the zone handler, except the cancellation that ends it
    // after the scope has ended.
    template <typename T>
    void spawn(const QString& label, Task<T>&& task) {
        detail::spawnIn<T>(_state, label, std::move(task));
    }

    CancellationToken token() const { return _state->token; }
    Liveness watch() const { return _guard.watch(); }
    bool isAlive() const { return _guard.isAlive(); }
    size_t activeCount() const { return _state->active; }
    const QString& name() const { return _state->name; }
    std::shared_ptr<detail::ScopeState> state() const { return _state; }

    // Liveness ends and the token is cancelled. Idempotent.
    void close();

    // Cancels the token and waits until every spawned task has ended, at most boundMs; answers
    // whether they all did. The owner stays alive.
    Task<bool> drain(qint64 boundMs, Clock& clock);
    // The same over every scope of the process, the one of plain spawn() included.
    static Task<bool> drainAll(qint64 boundMs, Clock& clock);
    // Runs drainAll on the real clock in a local event loop, then the resumptions it released (the
    // end of the process).
    static bool drainAllBlocking(qint64 boundMs);
    // Tasks still running in every scope of the process, the one of plain spawn() included.
    static size_t activeEverywhere();

private:
    std::shared_ptr<detail::ScopeState> _state;
    LivenessGuard _guard;
};

} // namespace qn
