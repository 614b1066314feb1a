#pragma once
// VPN connection control: state stream, native bridge and event listener.
#include "core/async/shared_future.h"
#include "core/async/task.h"

namespace qn {

class VPNService {
public:
    static VPNService& instance();
    // Memoised start of the state stream, the native bridge and the event listener.
    Task<> initialize();

private:
    Task<> _initialize();
    SharedFuture<void> _init;
};

} // namespace qn
