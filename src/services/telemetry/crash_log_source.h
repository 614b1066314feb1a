#pragma once
// Where the proxy core's crash logs of an earlier run are kept (the native side).
#include "core/async/task.h"
#include "core/json/json.h"

namespace qn {

class CrashLogSource {
public:
    virtual ~CrashLogSource() = default;
    // The last run's crash logs, or null.
    virtual Task<Json> checkForCrashLogs() = 0;
};

} // namespace qn
