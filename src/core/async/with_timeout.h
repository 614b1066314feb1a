#pragma once
// A bounded wait that does not cancel the work: on time-out the work keeps running on its own and
// its eventual value is dropped; an error it ends with later goes to the zone handler.
#include "core/async/shared_future.h"
#include "core/async/spawn.h"
#include "core/time/clock.h"

#include <optional>

namespace qn {

namespace detail {
enum class WaitEnd { finished, timedOut, stopped };

template <typename T>
Task<> signalWhenDone(SharedFuture<T> future, Completer<WaitEnd> gate) {
    try {
        co_await future;
    } catch (...) {
    }
    gate.complete(WaitEnd::finished);
}

// The abandoned work's error, if any, for spawn to report; its cancellation is not an error.
template <typename T>
Task<> lateOutcome(SharedFuture<T> future) {
    try {
        co_await future;
    } catch (const OperationCancelled&) {
    }
}
} // namespace detail

template <typename T>
using TimeoutResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

// Answers the value (or true for void work) when the work ends within ms; nullopt (or false) on
// time-out. An error of the work that ends in time is rethrown to the caller; one that comes after
// the time-out reaches the zone handler under the label. Cancelling stopWaiting ends the wait (not
// the work) with OperationCancelled. The clock must outlive the wait unless stopWaiting is cancelled
// first: a stopped wait leaves its clock alone once it resumes.
template <typename T>
Task<TimeoutResult<T>> withTimeout(Task<T> task, qint64 ms, Clock& clock,
                                   QString label = QStringLiteral("withTimeout"),
                                   CancellationToken stopWaiting = {}) {
    auto future = share(std::move(task));
    if (!future.isDone()) {
        Completer<detail::WaitEnd> gate;
        auto gateFuture = gate.future();
        auto timer = std::make_shared<std::optional<Clock::TimerId>>();
        *timer = clock.startTimer(ms, [gate, timer]() mutable {
            timer->reset();
            gate.complete(detail::WaitEnd::timedOut);
        });
        // Stopping happens while the stopper's clock is still there (its owner ending): the timer
        // goes now, since the wait resumes only later from the event loop.
        Clock* c = &clock;
        const int stopId = stopWaiting.onCancel([gate, timer, c]() mutable {
            if (*timer) c->cancelTimer(**timer);
            timer->reset();
            gate.complete(detail::WaitEnd::stopped);
        });
        detail::signalWhenDone<T>(future, gate);
        const detail::WaitEnd end = co_await gateFuture;
        if (*timer) clock.cancelTimer(**timer);
        timer->reset();
        stopWaiting.removeCallback(stopId);
        if (end != detail::WaitEnd::finished) {
            spawn(label, detail::lateOutcome<T>(future));
            if (end == detail::WaitEnd::stopped) throw OperationCancelled();
            co_return TimeoutResult<T>{};
        }
    }
    if constexpr (std::is_void_v<T>) {
        co_await future;
        co_return true;
    } else {
        co_return std::optional<T>(co_await future);
    }
}

class TimeoutException : public std::runtime_error {
public:
    explicit TimeoutException(qint64 ms)
        : std::runtime_error("TimeoutException after " + std::to_string(ms) + "ms"), timeoutMs(ms) {}
    qint64 timeoutMs;
};

// As withTimeout, but a time-out throws TimeoutException.
template <typename T>
Task<T> timeoutOrThrow(Task<T> task, qint64 ms, Clock& clock) {
    auto result = co_await withTimeout<T>(std::move(task), ms, clock);
    if (!result) throw TimeoutException(ms);
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

} // namespace qn
