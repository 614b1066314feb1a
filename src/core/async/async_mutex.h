#pragma once
// FIFO mutual exclusion for coroutines on the one event loop. The next owner resumes from the event
// loop, not inside the previous owner's unlock. Destroying the mutex fails its waiters with
// OperationCancelled; a Lock that outlives its mutex releases nothing.
#include "core/async/cancellation.h"
#include "core/async/task.h"
#include "core/async/wait_entry.h"

#include <memory>
#include <type_traits>

namespace qn {

class AsyncMutex {
    struct State {
        bool locked = false;
        std::list<std::shared_ptr<detail::WaitEntry>> waiters;

        void unlock() {
            // Stays locked when ownership passes to the next waiter.
            if (!detail::grantFirst(waiters)) locked = false;
        }
    };

public:
    class Lock {
    public:
        Lock() = default;
        Lock(Lock&& o) noexcept : _state(std::move(o._state)) {}
        Lock& operator=(Lock&& o) noexcept {
            if (this != &o) {
                release();
                _state = std::move(o._state);
            }
            return *this;
        }
        ~Lock() { release(); }
        void release() {
            if (auto s = std::exchange(_state, {}).lock()) s->unlock();
        }
        bool ownsLock() const { return !_state.expired(); }

    private:
        friend class AsyncMutex;
        explicit Lock(std::weak_ptr<State> s) : _state(std::move(s)) {}
        std::weak_ptr<State> _state;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    ~AsyncMutex() { detail::settleAll(_state->waiters, detail::WaitOutcome::closed); }

    bool isLocked() const { return _state->locked; }
    size_t waiting() const { return _state->waiters.size(); }
    bool tryLock() {
        if (_state->locked) return false;
        _state->locked = true;
        return true;
    }

    // co_await mutex.lock() -> Lock; ownership passes to waiters in arrival order.
    auto lock() {
        struct Awaiter {
            std::shared_ptr<State> state;
            std::shared_ptr<detail::WaitEntry> entry;
            bool await_ready() {
                if (state->locked) return false;
                state->locked = true;
                return true;
            }
            void await_suspend(std::coroutine_handle<> h) {
                entry = std::make_shared<detail::WaitEntry>();
                entry->handle = h;
                state->waiters.push_back(entry);
            }
            Lock await_resume() {
                if (entry && entry->outcome != detail::WaitOutcome::granted) throw OperationCancelled();
                return Lock(state);
            }
        };
        return Awaiter{_state, nullptr};
    }

    void unlock() { _state->unlock(); }

private:
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// Runs operations one at a time in the order they were queued; an operation's error reaches only
// its own caller.
class SerialQueue {
public:
    template <typename Factory>
    auto run(Factory factory) -> std::invoke_result_t<Factory> {
        auto guard = co_await _mutex.lock();
        co_return co_await factory();
    }
    bool isBusy() const { return _mutex.isLocked(); }
    size_t waiting() const { return _mutex.waiting(); }

private:
    AsyncMutex _mutex;
};

} // namespace qn
