#pragma once
// One suspended waiter of a semaphore, mutex or event: the primitive settles it once with an outcome
// and the waiter resumes from the event loop. The waiter holds its entry, so a primitive destroyed
// while it waits leaves nothing dangling.
#include "core/async/resume.h"

#include <coroutine>
#include <list>
#include <memory>

namespace qn::detail {

enum class WaitOutcome { pending, granted, cancelled, timedOut, closed };

struct WaitEntry {
    std::coroutine_handle<> handle;
    WaitOutcome outcome = WaitOutcome::pending;

    // First outcome wins; answers whether this one did.
    bool settle(WaitOutcome o) {
        if (outcome != WaitOutcome::pending) return false;
        outcome = o;
        if (handle) resumeLater(handle);
        return true;
    }
};

// Awaiting a WaitFor (bound to a named local first) gives the outcome its entry was settled with.
template <typename Entry = WaitEntry>
struct WaitFor {
    std::shared_ptr<Entry> entry;
    bool await_ready() const noexcept { return entry->outcome != WaitOutcome::pending; }
    void await_suspend(std::coroutine_handle<> h) noexcept { entry->handle = h; }
    WaitOutcome await_resume() const noexcept { return entry->outcome; }
};

// Grants the earliest waiter still waiting; false when there was none.
template <typename Entry>
bool grantFirst(std::list<std::shared_ptr<Entry>>& entries) {
    while (!entries.empty()) {
        auto next = std::move(entries.front());
        entries.pop_front();
        if (next->settle(WaitOutcome::granted)) return true;
    }
    return false;
}

template <typename Entry>
void settleAll(std::list<std::shared_ptr<Entry>>& entries, WaitOutcome outcome) {
    auto waiting = std::move(entries);
    entries.clear();
    for (auto& e : waiting) e->settle(outcome);
}

} // namespace qn::detail
