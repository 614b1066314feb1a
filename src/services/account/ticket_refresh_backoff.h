#pragma once
// The ticket list's growing cool-down after failed fetches: none after the first failure, then
// 5 s, 15 s, 45 s and 120 s for every later one; a success clears it.
#include "core/time/clock.h"

#include <optional>

namespace qn {

class TicketRefreshBackoff {
public:
    explicit TicketRefreshBackoff(Clock& clock) : _clock(clock) {}

    void recordFailure();
    void reset();
    std::optional<qint64> cooldownRemainingMs() const;
    bool isCoolingDown() const { return cooldownRemainingMs().has_value(); }
    // Whole seconds to show, rounded up and at least 1.
    int cooldownSecondsShown() const;

private:
    Clock& _clock;
    int _consecutiveFailures = 0;
    std::optional<qint64> _cooldownUntilMs;  // monotonic
};

} // namespace qn
