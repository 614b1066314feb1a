#pragma once
// FIFO mutual exclusion for coroutines on the one event loop.
#include "core/async/task.h"

#include <coroutine>
#include <deque>
#include <memory>
#include <type_traits>

namespace qn {

class AsyncMutex {
public:
    class Lock {
    public:
        Lock() = default;
        explicit Lock(AsyncMutex* m) : _mutex(m) {}
        Lock(Lock&& o) noexcept : _mutex(o._mutex) { o._mutex = nullptr; }
        Lock& operator=(Lock&& o) noexcept {
            if (this != &o) {
                release();
                _mutex = o._mutex;
                o._mutex = nullptr;
            }
            return *this;
        }
        ~Lock() { release(); }
        void release() {
            if (auto* m = std::exchange(_mutex, nullptr)) m->unlock();
        }
        bool ownsLock() const { return _mutex != nullptr; }

    private:
        AsyncMutex* _mutex = nullptr;
    };

    bool isLocked() const { return _locked; }
    size_t waiting() const { return _waiters.size(); }
    bool tryLock() {
        if (_locked) return false;
        _locked = true;
        return true;
    }

    // co_await mutex.lock() -> Lock; ownership passes to waiters in arrival order.
    auto lock() {
        struct Awaiter {
            AsyncMutex* m;
            bool await_ready() { return m->tryLock(); }
            void await_suspend(std::coroutine_handle<> h) { m->_waiters.push_back(h); }
            Lock await_resume() { return Lock(m); }
        };
        return Awaiter{this};
    }

    void unlock() {
        if (_waiters.empty()) {
            _locked = false;
            return;
        }
        auto next = _waiters.front();
        _waiters.pop_front();
        next.resume();  // stays locked: ownership handed over
    }

private:
    bool _locked = false;
    std::deque<std::coroutine_handle<>> _waiters;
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
