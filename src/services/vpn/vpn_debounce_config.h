#pragma once
// The process-wide connect cooldown (2 s) and haptic debounces (500 ms) shared by the connect
// button, the VPN service and the tray.
#include "core/time/clock.h"

#include <optional>

namespace qn {

class VPNDebounceConfig {
public:
    static constexpr qint64 kConnectCooldownMs = 2000;
    static constexpr qint64 kHapticDebounceMs = 500;

    static bool isInConnectionCooldown() {
        return _lastConnectionAttempt && now() - *_lastConnectionAttempt < kConnectCooldownMs;
    }
    static void updateConnectionAttemptTime() { _lastConnectionAttempt = now(); }
    static double getRemainingCooldownSeconds() {
        if (!isInConnectionCooldown()) return 0;
        return double(kConnectCooldownMs - (now() - *_lastConnectionAttempt)) / 1000.0;
    }
    static bool shouldTriggerConnectedHaptic() { return gate(_lastConnectedHaptic); }
    static bool shouldTriggerDisconnectedHaptic() { return gate(_lastDisconnectedHaptic); }
    // Tests start from a clean slate.
    static void reset() {
        _lastConnectionAttempt.reset();
        _lastConnectedHaptic.reset();
        _lastDisconnectedHaptic.reset();
    }

private:
    static qint64 now() { return Clock::instance().monotonicMs(); }
    static bool gate(std::optional<qint64>& last) {
        if (last && now() - *last <= kHapticDebounceMs) return false;
        last = now();
        return true;
    }
    static inline std::optional<qint64> _lastConnectionAttempt;
    static inline std::optional<qint64> _lastConnectedHaptic;
    static inline std::optional<qint64> _lastDisconnectedHaptic;
};

} // namespace qn
