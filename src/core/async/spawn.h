#pragma once
// Work started and not awaited. The coroutine keeps itself alive; any exception goes to the
// guarded-zone handler instead of being lost.
#include "core/async/shared_future.h"
#include "core/async/task.h"

#include <QString>
#include <exception>
#include <functional>

namespace qn {

using ZoneErrorHandler = std::function<void(std::exception_ptr, const QString& label)>;

// Installs the process-wide handler; returns the previous one.
ZoneErrorHandler setZoneErrorHandler(ZoneErrorHandler handler);
void reportZoneError(std::exception_ptr error, const QString& label);
// Text of an exception for logs and records.
QString describeException(std::exception_ptr error);

namespace detail {
template <typename T>
Task<> spawnRunner(QString label, Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportZoneError(std::current_exception(), label);
    }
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
    detail::spawnRunner<T>(label, std::move(task));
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
