#pragma once
// Work started and not awaited. The coroutine keeps itself alive; any exception goes to the
// guarded-zone handler instead of being lost. Work spawned outside a task scope belongs to the
// process's own scope, which the end of the process drains with the others.
#include "core/async/cancellation.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qn {

using ZoneErrorHandler = std::function<void(std::exception_ptr, const QString& label)>;

// Installs the process-wide handler; returns the previous one.
ZoneErrorHandler setZoneErrorHandler(ZoneErrorHandler handler);
void reportZoneError(std::exception_ptr error, const QString& label);
// Text of an exception for logs and records.
QString describeException(std::exception_ptr error);

namespace detail {
// What a task scope knows of its work; outlives the scope object.
struct ScopeState {
    QString name;
    CancellationToken token;
    size_t active = 0;
    std::optional<Completer<void>> idle;

    void finished();
    SharedFuture<void> idleFuture();
};

// The scope of work spawned outside any task scope.
const std::shared_ptr<ScopeState>& processScope();

template <typename T>
Task<> scopedRunner(std::shared_ptr<ScopeState> state, QString label, Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const OperationCancelled&) {
        // Ended by the scope's own end: the normal way for its work to stop.
        if (!state->token.isCancelled()) reportZoneError(std::current_exception(), label);
    } catch (...) {
        reportZoneError(std::current_exception(), label);
    }
    state->finished();
}

// Spawns into the scope whose state this is; still valid after the scope object is gone.
template <typename T>
void spawnIn(const std::shared_ptr<ScopeState>& state, const QString& label, Task<T>&& task) {
    ++state->active;
    scopedRunner<T>(state, label, std::move(task));
}

template <typename T>
Task<> completeFrom(Task<T> task, Completer<T> completer) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            completer.complete();
        } else {
            completer.complete(co_await std::move(task));
        }
    } catch (...) {
        completer.completeError(std::current_exception());
    }
}
} // namespace detail

template <typename T>
void spawn(const QString& label, Task<T>&& task) {
    // Dropping a running QCoro task does not destroy its frame; the runner completes on its own.
    detail::spawnIn<T>(detail::processScope(), label, std::move(task));
}

// Runs the task to completion independently of any awaiter and shares its outcome.
template <typename T>
SharedFuture<T> share(Task<T>&& task) {
    Completer<T> completer;
    auto future = completer.future();
    detail::completeFrom<T>(std::move(task), completer);
    return future;
}

} // namespace qn
