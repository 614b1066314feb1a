/*
 * Keeps suspended coroutines in one process-wide queue and resumes them from a call posted to the
 * application object. resumeLater() appends a handle and sees that one dispatch is posted;
 * dispatch() runs a batch and posts again while handles remain, so 2500 handles take three
 * dispatches (1024, 1024 and 452).
 */
#include "core/async/resume.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <deque>

namespace qn {
namespace {

// Resumptions run per turn of the event loop before other events get their turn.
constexpr size_t kBatch = 1024;

struct ResumeQueue {
    std::deque<std::coroutine_handle<>> handles;
    bool posted = false;
    bool running = false;
};

ResumeQueue& queue() {
    static ResumeQueue q;
    return q;
}

void post();

void dispatch() {
    auto& q = queue();
    // Cleared before the batch, so that a coroutine resumed by it can post the next dispatch.
    q.posted = false;
    runPendingResumptions(kBatch);
    if (!q.handles.empty()) post();
}

void post() {
    auto& q = queue();
    if (q.posted) return;
    q.posted = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &dispatch, Qt::QueuedConnection);
}

} // namespace

void resumeLater(std::coroutine_handle<> handle) {
    auto& q = queue();
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    q.handles.push_back(handle);
    if (QCoreApplication::instance()) {
        post();
        return;
    }
    // No event loop: a trampoline still keeps the resumptions off each other's stacks.
    if (!q.running) runPendingResumptions();
}

size_t pendingResumptions() { return queue().handles.size(); }

size_t runPendingResumptions(size_t max) {
    auto& q = queue();
    // Runs can nest; the flag falls only when the outermost ends, otherwise resumeLater() without
    // an application would start resuming on a running coroutine's stack.
    const bool outer = !q.running;
    q.running = true;
    size_t ran = 0;
    while (!q.handles.empty() && ran < max) {
        auto handle = q.handles.front();
        // Taken off before resuming, because the coroutine may queue others or run this loop
        // itself.
        q.handles.pop_front();
        ++ran;
        handle.resume();
    }
    if (outer) q.running = false;
    return ran;
}

void runUntilIdle(int rounds) {
    for (int round = 0; round < rounds; ++round) {
        if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents();
        if (runPendingResumptions(1'000'000) == 0) return;
    }
}

} // namespace qn
