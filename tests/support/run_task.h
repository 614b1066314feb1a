#pragma once
// Runs a coroutine to completion on the event loop with a watchdog; rethrows its error.
#include "core/async/resume.h"
#include "core/async/spawn.h"
#include "core/async/task_scope.h"
#include "core/async/task.h"
#include "core/time/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>
#include <optional>
#include <stdexcept>

namespace qn::test {

namespace detail {
template <typename T>
Task<> grab(SharedFuture<T> f, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>* v,
            std::exception_ptr* e) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await f;
            v->emplace(true);
        } else {
            v->emplace(co_await f);
        }
    } catch (...) {
        *e = std::current_exception();
    }
}
} // namespace detail

// Waits for an already started future (see share()) with a real-time watchdog.
template <typename T>
T waitFor(SharedFuture<T> future, int watchdogMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isDone()) {
        if (timer.elapsed() > watchdogMs) throw std::runtime_error("waitFor: watchdog expired");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    detail::grab<T>(future, &value, &error);
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

template <typename T>
T runTask(Task<T> task, int watchdogMs = 20000) {
    return waitFor<T>(share(std::move(task)), watchdogMs);
}

// Advances the fake clock in steps of stepMs until the future is done or maxMs have passed.
template <typename T>
bool advanceUntilDone(FakeClock& clock, const SharedFuture<T>& future, qint64 maxMs, qint64 stepMs = 10) {
    for (qint64 t = 0; t <= maxMs && !future.isDone(); t += stepMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (future.isDone()) break;
        clock.advance(stepMs);
    }
    return future.isDone();
}

// Generous watchdog for tests on a busy build machine; fake clocks drive the time-outs under test.
inline constexpr int kLongWatchdogMs = 60000;

template <typename T>
T runLong(Task<T> task) {
    return runTask(std::move(task), kLongWatchdogMs);
}
template <typename T>
T waitLong(SharedFuture<T> future) {
    return waitFor(std::move(future), kLongWatchdogMs);
}

// Pumps events until done() holds or ms of real time have passed; returns done().
inline bool pumpUntil(const std::function<bool()>& done, int ms = kLongWatchdogMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A few turns of the event loop, then more while coroutine resumptions are still queued.
inline void drainEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (int i = 0; i < 1000 && pendingResumptions() > 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// What the application does before its services go: the work they started (a request waiting on its
// socket, a retry on the clock) ends first, here on the fake clock, at most boundMs of its time.
// Work that resumed after its services were gone would run over freed objects.
inline void settleWork(FakeClock& clock, qint64 boundMs = 10000, qint64 stepMs = 100) {
    drainEvents();
    for (qint64 t = 0; t < boundMs && TaskScope::activeEverywhere() > 0; t += stepMs) {
        clock.advance(stepMs);
        drainEvents();
    }
}

} // namespace qn::test
