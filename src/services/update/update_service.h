#pragma once
// Release checks against the release feed.
#include "core/time/clock.h"

namespace qn {

class UpdateService {
public:
    explicit UpdateService(Clock* clock = nullptr) : _clock(clock ? clock : &Clock::instance()) {}
    ~UpdateService();
    // Cancels the timer and schedules the first automatic check after initialDelayMs; intervalMs
    // is the retry delay after a failing run.
    void startAutomaticChecks(qint64 initialDelayMs = 8000, qint64 intervalMs = 43'200'000);
    bool hasScheduledCheck() const { return _timer != 0; }
    qint64 retryIntervalMs() const { return _intervalMs; }

private:
    void _runAutomaticCheck();
    Clock* _clock;
    Clock::TimerId _timer = 0;
    qint64 _intervalMs = 43'200'000;
};

} // namespace qn
