#pragma once
// Counting semaphore with FIFO waiters; a cancelled waiter leaves the queue.
#include "core/async/cancellation.h"
#include "core/async/task.h"

#include <coroutine>
#include <list>
#include <memory>

namespace qn {

class Semaphore {
public:
    explicit Semaphore(int permits) : _permits(permits) {}

    int available() const { return _permits; }
    size_t waiting() const { return _waiters.size(); }

    bool tryAcquire() {
        if (_permits <= 0 || !_waiters.empty()) return false;
        --_permits;
        return true;
    }

    // Throws OperationCancelled when the token is cancelled before a permit is granted.
    Task<> acquire(CancellationToken token = {});

    void release();

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        bool granted = false;
        bool cancelled = false;
    };
    int _permits;
    std::list<std::shared_ptr<Waiter>> _waiters;
};

} // namespace qn
