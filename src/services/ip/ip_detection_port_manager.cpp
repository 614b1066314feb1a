#include "services/ip/ip_detection_port_manager.h"

namespace qn {

Task<> IpDetectionPortManager::overrideFromNative(bool degraded, std::optional<int> port, bool available) {
    auto lock = co_await _lock.lock();
    _lastState = IpDetectionPortState{port, available, degraded};
}

// Orders the caller after every state change queued before it.
Task<> IpDetectionPortManager::markReady() { auto lock = co_await _lock.lock(); }

Task<> IpDetectionPortManager::releasePort() {
    auto lock = co_await _lock.lock();
    _lastState = IpDetectionPortState{};
}

} // namespace qn
