#pragma once
// The origin-IP side of account requests: a bounded readiness barrier and the headers that say
// whether the tunnel is up and, when known, which origin address the request leaves from.
#include "core/async/task.h"
#include "core/http/http_types.h"

namespace qn {

class OriginHeaderSource {
public:
    virtual ~OriginHeaderSource() = default;
    // Waits at most 1500 ms for the origin address of this capture epoch; never throws.
    virtual Task<> ensureOriginReady() = 0;
    // "X-VPN-Connected" and, with a trusted origin, "X-Origin-IP", "X-Origin-Timestamp" and
    // "X-Origin-Signature".
    virtual HttpHeaders getApiHeaders() = 0;
};

} // namespace qn
