#pragma once
// A fixed number of slots with FIFO waiters that give up after a time, or when their token is
// cancelled. reset() starts a new epoch: every slot counts as free again, and permits taken before
// it free nothing when released. Waiters resume from the event loop. Destroying the semaphore fails
// its waiters with OperationCancelled; permits that outlive it release nothing.
#include "core/async/cancellation.h"
#include "core/async/task.h"
#include "core/async/wait_entry.h"
#include "core/time/clock.h"

#include <stdexcept>

namespace qn {

class SemaphoreTimeout : public std::runtime_error {
public:
    explicit SemaphoreTimeout(qint64 ms)
        : std::runtime_error("no slot free within " + std::to_string(ms) + "ms"), waitedMs(ms) {}
    qint64 waitedMs;
};

class TimedSemaphore {
    struct Entry : detail::WaitEntry {
        Clock::TimerId timer = 0;
        qint64 epoch = 0;
    };
    struct State {
        int capacity = 0;
        int inUse = 0;
        qint64 epoch = 0;
        bool closed = false;
        Clock* clock = nullptr;  // set by the semaphore: never null
        std::list<std::shared_ptr<Entry>> waiters;

        Clock& clockRef() const { return *clock; }
        // Takes the entry out of the queue and stops its timer; false when it was not queued.
        bool unqueue(const std::shared_ptr<Entry>& e);
        void grant(const std::shared_ptr<Entry>& e);
        void release(qint64 epoch);
    };

public:
    // Holds one slot until released or destroyed.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& o) noexcept : _state(std::move(o._state)), _epoch(o._epoch) {}
        Permit& operator=(Permit&& o) noexcept {
            if (this != &o) {
                release();
                _state = std::move(o._state);
                _epoch = o._epoch;
            }
            return *this;
        }
        ~Permit() { release(); }
        void release() {
            if (auto s = std::exchange(_state, {}).lock()) s->release(_epoch);
        }
        qint64 epoch() const { return _epoch; }

    private:
        friend class TimedSemaphore;
        Permit(std::weak_ptr<State> s, qint64 epoch) : _state(std::move(s)), _epoch(epoch) {}
        std::weak_ptr<State> _state;
        qint64 _epoch = 0;
    };

    TimedSemaphore(int capacity, Clock& clock);
    TimedSemaphore(const TimedSemaphore&) = delete;
    TimedSemaphore& operator=(const TimedSemaphore&) = delete;
    ~TimedSemaphore();

    // Waits at most waitMs for a slot (a reset does not restart the wait). Throws SemaphoreTimeout,
    // or OperationCancelled when the token is cancelled or the semaphore destroyed first.
    Task<Permit> acquire(qint64 waitMs, CancellationToken token = {});

    void reset();

    int capacity() const { return _state->capacity; }
    int inUse() const { return _state->inUse; }
    size_t waiting() const { return _state->waiters.size(); }
    qint64 epoch() const { return _state->epoch; }

private:
    std::shared_ptr<State> _state;
};

} // namespace qn
