/*
 * Lets coroutines wait until a flag is raised. wait() completes at once if it is up, else queues
 * an entry that set() or the destructor settles. The flag stays up until reset().
 */
#pragma once
// A flag that coroutines can wait for. Waiters resume from the event loop; destroying the event
// fails its waiters with OperationCancelled.
#include "core/async/cancellation.h"
#include "core/async/wait_entry.h"

namespace qn {

class AsyncEvent {
public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;
    ~AsyncEvent() { detail::settleAll(_waiters, detail::WaitOutcome::closed); }

    bool isSet() const { return _set; }
    void set() {
        if (_set) return;
        _set = true;
        detail::settleAll(_waiters, detail::WaitOutcome::granted);
    }
    // Affects later waits only; those already granted keep their outcome.
    void reset() { _set = false; }

    auto wait() {
        struct Awaiter {
            AsyncEvent* event;
            std::shared_ptr<detail::WaitEntry> entry;
            // When already set, no entry is created, and await_resume() takes the null entry as
            // success.
            bool await_ready() const noexcept { return event->_set; }
            void await_suspend(std::coroutine_handle<> h) {
                entry = std::make_shared<detail::WaitEntry>();
                entry->handle = h;
                event->_waiters.push_back(entry);
            }
            void await_resume() const {
                // Reads the entry, not the event, which may be reset or destroyed by the time the
                // waiter resumes.
                if (entry && entry->outcome != detail::WaitOutcome::granted) throw OperationCancelled();
            }
        };
        return Awaiter{this, nullptr};
    }

private:
    bool _set = false;
    std::list<std::shared_ptr<detail::WaitEntry>> _waiters;
};

} // namespace qn
