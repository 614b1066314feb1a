#pragma once
// The process-wide connect cooldown (2 s) and haptic debounces (500 ms) shared by the connect
// button, the VPN service and the tray, timed on the caller's clock.
#include "core/time/clock.h"

#include <optional>

namespace qn {

class VPNDebounceConfig {
public:
    static constexpr qint64 kConnectCooldownMs = 2000;
    static constexpr qint64 kHapticDebounceMs = 500;

    static bool isInConnectionCooldown(const Clock& clock) {
        return _lastConnectionAttempt && clock.monotonicMs() - *_lastConnectionAttempt < kConnectCooldownMs;
    }
    static void updateConnectionAttemptTime(const Clock& clock) { _lastConnectionAttempt = clock.monotonicMs(); }
    static double getRemainingCooldownSeconds(const Clock& clock) {
        if (!isInConnectionCooldown(clock)) return 0;
        return double(kConnectCooldownMs - (clock.monotonicMs() - *_lastConnectionAttempt)) / 1000.0;
    }
    static bool shouldTriggerConnectedHaptic(const Clock& clock) { return gate(_lastConnectedHaptic, clock); }
    static bool shouldTriggerDisconnectedHaptic(const Clock& clock) { return gate(_lastDisconnectedHaptic, clock); }
    // Tests start from a clean slate.
    static void reset() {
        _lastConnectionAttempt.reset();
        _lastConnectedHaptic.reset();
        _lastDisconnectedHaptic.reset();
    }

private:
    static bool gate(std::optional<qint64>& last, const Clock& clock) {
        const qint64 now = clock.monotonicMs();
        if (last && now - *last <= kHapticDebounceMs) return false;
        last = now;
        return true;
    }
    static inline std::optional<qint64> _lastConnectionAttempt;
    static inline std::optional<qint64> _lastConnectedHaptic;
    static inline std::optional<qint64> _lastDisconnectedHaptic;
};

} // namespace qn
