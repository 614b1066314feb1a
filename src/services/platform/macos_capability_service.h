#pragma once
#include "core/async/task.h"

namespace qn {
// Capability query of the macOS build; completes at once with no capabilities elsewhere.
class MacOSCapabilityService {
public:
    static Task<> initialize() { co_return; }
};
} // namespace qn
