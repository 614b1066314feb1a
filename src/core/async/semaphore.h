#pragma once
// Counting semaphore with FIFO waiters; a cancelled waiter leaves the queue. Waiters resume from the
// event loop. Destroying the semaphore fails its waiters with OperationCancelled; their tokens may
// still be cancelled later.
#include "core/async/cancellation.h"
#include "core/async/task.h"
#include "core/async/wait_entry.h"

#include <memory>

namespace qn {

class Semaphore {
public:
    explicit Semaphore(int permits) : _state(std::make_shared<State>()) { _state->permits = permits; }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore();

    int available() const { return _state->permits; }
    size_t waiting() const { return _state->waiters.size(); }

    bool tryAcquire() {
        if (_state->permits <= 0 || !_state->waiters.empty()) return false;
        --_state->permits;
        return true;
    }

    // Throws OperationCancelled when the token is cancelled before a permit is granted.
    Task<> acquire(CancellationToken token = {});

    void release();

private:
    struct State {
        int permits = 0;
        std::list<std::shared_ptr<detail::WaitEntry>> waiters;
    };
    std::shared_ptr<State> _state;
};

} // namespace qn
