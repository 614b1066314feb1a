#include "services/account/ticket_refresh_backoff.h"

#include <algorithm>
#include <array>

namespace qn {

void TicketRefreshBackoff::recordFailure() {
    static constexpr std::array<qint64, 4> kStepsMs{5000, 15000, 45000, 120000};
    ++_consecutiveFailures;
    if (_consecutiveFailures < 2) {
        _cooldownUntilMs.reset();
        return;
    }
    const int step = std::clamp(_consecutiveFailures - 2, 0, 3);
    _cooldownUntilMs = _clock.monotonicMs() + kStepsMs[size_t(step)];
}

void TicketRefreshBackoff::reset() {
    _consecutiveFailures = 0;
    _cooldownUntilMs.reset();
}

std::optional<qint64> TicketRefreshBackoff::cooldownRemainingMs() const {
    if (!_cooldownUntilMs) return std::nullopt;
    const qint64 left = *_cooldownUntilMs - _clock.monotonicMs();
    if (left <= 0) return std::nullopt;
    return left;
}

int TicketRefreshBackoff::cooldownSecondsShown() const {
    const qint64 ms = cooldownRemainingMs().value_or(0);
    return int(std::max<qint64>(1, (ms + 999) / 1000));
}

} // namespace qn
