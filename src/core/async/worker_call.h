#pragma once
// Work run on the global thread pool and awaited on the event loop's thread. No watcher object stands
// between the two: the worker leaves its result in a state they share and wakes the waiter through
// the event loop. A cancelled token (the owner went away, the process ends) ends the wait at once
// with OperationCancelled; the worker's result, when it comes, then goes with the last reference to
// that state, so nothing of the work outlives the one that stopped waiting for it.
#include "core/async/cancellation.h"
#include "core/async/resume.h"
#include "core/async/task.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qn {

namespace detail {

template <typename R>
struct WorkerCallState {
    // Written by the worker before it posts its wake-up; read on the event loop's thread after it.
    std::optional<R> value;
    std::exception_ptr error;
    // The event loop's thread only.
    std::coroutine_handle<> waiter;
    bool finished = false;
    bool cancelled = false;

    void arrived() {
        if (cancelled) return;
        finished = true;
        if (auto h = std::exchange(waiter, {})) h.resume();
    }
};

template <typename R>
struct WorkerCallAwaiter {
    std::shared_ptr<WorkerCallState<R>> state;
    CancellationToken token;
    int cancelId = 0;

    bool await_ready() const noexcept { return state->finished; }
    void await_suspend(std::coroutine_handle<> h) {
        state->waiter = h;
        auto s = state;
        cancelId = token.onCancel([s] {
            if (s->finished || s->cancelled) return;
            s->cancelled = true;
            // Not on the canceller's stack: it may be in the middle of a destructor.
            if (auto waiting = std::exchange(s->waiter, {})) resumeLater(waiting);
        });
    }
    R await_resume() {
        if (cancelId) token.removeCallback(cancelId);
        if (state->cancelled) throw OperationCancelled();
        if (state->error) std::rethrow_exception(state->error);
        return std::move(*state->value);
    }
};

} // namespace detail

// Runs fn() on a worker thread and answers its result (or rethrows what it threw). Without an event
// loop to come back to, fn runs here.
template <typename F>
Task<std::invoke_result_t<F&>> runOnWorker(F fn, CancellationToken token = {}) {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<R> && !std::is_reference_v<R>, "a worker call answers a value");
    token.throwIfCancelled();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        R here = fn();
        co_return here;
    }
    auto state = std::make_shared<detail::WorkerCallState<R>>();
    // The wake-up is addressed to the application object: if the event loop never delivers it, it
    // goes with that object, and the state (with the result) with it.
    auto work = [state, app, fn = std::move(fn)]() mutable {
        try {
            // What the work held goes before the waiter wakes.
            F job = std::move(fn);
            state->value.emplace(job());
        } catch (...) {
            state->error = std::current_exception();
        }
        auto wake = [state] { state->arrived(); };
        QMetaObject::invokeMethod(app, std::move(wake), Qt::QueuedConnection);
    };
    QThreadPool::globalInstance()->start(std::move(work));
    detail::WorkerCallAwaiter<R> awaiter{state, token};
    R result = co_await awaiter;
    co_return result;
}

} // namespace qn
