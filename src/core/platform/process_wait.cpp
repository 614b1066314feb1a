/*
 * Turns QProcess signals into awaitable results. Each wait connects its signals to a shared
 * ProcessWaitState, adds a timer and the process's destruction through watchLifetime, then
 * suspends in ProcessWaitAwaiter. Whichever event comes first calls decide, which stores the
 * answer and queues the resumption on the application's event loop. The signals must be connected
 * before the process is started, because a failure can be reported from inside start().
 */
#include "core/platform/process_wait.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <vector>

namespace qn {
namespace {

// One wait: the first of the watched signals or the timer decides; the rest are cut off.
struct ProcessWaitState {
    std::coroutine_handle<> handle;
    std::vector<QMetaObject::Connection> connections;
    QTimer timer;
    bool decided = false;
    bool result = false;

    void decide(bool value) {
        if (decided) return;
        decided = true;
        result = value;
        for (auto& c : connections) QObject::disconnect(c);
        connections.clear();
        timer.stop();
        // No handle means the coroutine has not suspended yet; await_suspend then sees decided and
        // queues the resumption itself, so each decision resumes once.
        if (handle) scheduleResume();
    }
    void scheduleResume() {
        auto h = handle;
        // Queued, so that the coroutine does not continue, and perhaps destroy the process, while
        // the process is still emitting the signal.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
};

struct ProcessWaitAwaiter {
    std::shared_ptr<ProcessWaitState> state;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        state->handle = h;
        if (state->decided) state->scheduleResume();  // decided while starting
    }
    bool await_resume() const noexcept { return state->result; }
};

void watchLifetime(const std::shared_ptr<ProcessWaitState>& state, QProcess& process, int timeoutMs) {
    // The state owns the timer and the connections, so the callbacks hold it weakly; once the
    // coroutine's copy is gone, a late signal finds nothing to decide.
    std::weak_ptr<ProcessWaitState> weak = state;
    state->connections.push_back(QObject::connect(&process, &QObject::destroyed, [weak] {
        if (auto s = weak.lock()) s->decide(false);
    }));
    state->timer.setSingleShot(true);
    QObject::connect(&state->timer, &QTimer::timeout, [weak] {
        if (auto s = weak.lock()) s->decide(false);
    });
    // A negative limit is treated as 0, which times out on a coming pass of the event loop.
    state->timer.start(std::max(0, timeoutMs));
}

} // namespace

Task<bool> startProcess(QProcess& process, QIODevice::OpenMode mode, int timeoutMs) {
    auto state = std::make_shared<ProcessWaitState>();
    std::weak_ptr<ProcessWaitState> weak = state;
    state->connections.push_back(QObject::connect(&process, &QProcess::started, [weak] {
        if (auto s = weak.lock()) s->decide(true);
    }));
    state->connections.push_back(QObject::connect(&process, &QProcess::errorOccurred, [weak](QProcess::ProcessError e) {
        // Other errors, such as a failed write, do not tell whether the process started, so the
        // wait goes on.
        if (e != QProcess::FailedToStart) return;
        if (auto s = weak.lock()) s->decide(false);
    }));
    watchLifetime(state, process, timeoutMs);
    process.start(mode);
    ProcessWaitAwaiter awaiter{state};
    const bool started = co_await awaiter;
    co_return started;
}

Task<bool> waitForProcessFinished(QProcess& process, int timeoutMs) {
    // An ended process emits no further finished signal, so waiting here would only run into the
    // time-out.
    if (process.state() == QProcess::NotRunning) co_return true;
    auto state = std::make_shared<ProcessWaitState>();
    std::weak_ptr<ProcessWaitState> weak = state;
    state->connections.push_back(QObject::connect(&process, &QProcess::finished, [weak] {
        if (auto s = weak.lock()) s->decide(true);
    }));
    state->connections.push_back(QObject::connect(&process, &QProcess::errorOccurred, [weak](QProcess::ProcessError e) {
        // A crash is followed by finished, which gives the answer true; only a failed start has no
        // finished signal after it.
        if (e != QProcess::FailedToStart) return;
        if (auto s = weak.lock()) s->decide(false);
    }));
    watchLifetime(state, process, timeoutMs);
    ProcessWaitAwaiter awaiter{state};
    const bool finished = co_await awaiter;
    co_return finished;
}

} // namespace qn
