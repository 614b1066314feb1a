#pragma once
// The port the native side offers for public-IP lookups through the tunnel, as it last reported it.
#include "core/async/async_mutex.h"
#include "core/async/task.h"

#include <QString>
#include <optional>

namespace qn {

struct IpDetectionPortState {
    std::optional<int> port;
    bool available = false;
    // The tunnel is connected, no port is available and no node switch runs.
    bool degraded = false;
    bool operator==(const IpDetectionPortState&) const = default;
};

class IpDetectionPortManager {
public:
    Task<> overrideFromNative(bool degraded, std::optional<int> port, bool available);
    Task<> markReady();
    Task<> releasePort();
    bool proxyAvailable() const { return _lastState.available; }
    const IpDetectionPortState& lastState() const { return _lastState; }

private:
    IpDetectionPortState _lastState;
    AsyncMutex _lock;
};

} // namespace qn
