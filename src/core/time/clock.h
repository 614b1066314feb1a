#pragma once
// All waiting and timing goes through a Clock so tests can drive time deterministically.
#include "core/async/cancellation.h"
#include "core/async/task.h"

#include <QDateTime>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>

namespace qn {

class Clock {
public:
    using TimerId = quint64;
    virtual ~Clock() = default;

    virtual qint64 epochMs() const = 0;      // wall clock, ms since the Unix epoch
    virtual qint64 monotonicMs() const = 0;  // never goes back
    QDateTime nowUtc() const { return QDateTime::fromMSecsSinceEpoch(epochMs(), Qt::UTC); }

    // Runs the callback once after ms on the event loop. Cancelling an unknown id is harmless.
    virtual TimerId startTimer(qint64 ms, std::function<void()> callback) = 0;
    virtual void cancelTimer(TimerId id) = 0;

    // co_await clock.delay(ms); throws OperationCancelled when the token is cancelled first.
    Task<> delay(qint64 ms, CancellationToken token = {});

    // Process-wide clock used when a service is not given one.
    static Clock& instance();
    static void setInstance(Clock* clock);  // nullptr restores the system clock
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    qint64 epochMs() const override;
    qint64 monotonicMs() const override;
    TimerId startTimer(qint64 ms, std::function<void()> callback) override;
    void cancelTimer(TimerId id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// Monotonic stopwatch over a clock.
class Stopwatch {
public:
    explicit Stopwatch(const Clock& clock) : _clock(&clock), _start(clock.monotonicMs()) {}
    qint64 elapsedMs() const { return _clock->monotonicMs() - _start; }
    void restart() { _start = _clock->monotonicMs(); }

private:
    const Clock* _clock;
    qint64 _start;
};

// Installs a clock as the process default for a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { Clock::setInstance(&clock); }
    ~ScopedClock() { Clock::setInstance(nullptr); }
};

} // namespace qn
