#pragma once
// The User-Agent of every request to the service, computed once.
#include "core/async/shared_future.h"

#include <QString>
#include <optional>

namespace qn {

class UserAgentProvider {
public:
    // The same future for every caller; the computation runs once.
    static SharedFuture<QString> getUserAgent();
    // The text once computed, else nullopt (callers that must not wait).
    static std::optional<QString> cachedUserAgent();
    // "linux-amd64" on the x86-64 Linux desktop build.
    static QString platformArch();
};

} // namespace qn
