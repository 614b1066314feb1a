#pragma once
// The origin-IP side of account requests: a bounded readiness barrier and the headers that say
// whether the tunnel is up and, when known, which origin address the request leaves from.
#include "core/async/task.h"
#include "core/http/http_types.h"

#include <QString>

namespace qn {

// What a capture or the readiness barrier ended with.
enum class OriginCaptureOutcome {
    stored,                 // a trusted origin exists (already, or committed now)
    skippedState,           // the tunnel is not definitely down; nothing measured
    alreadyInFlight,        // joined the capture of the same epoch
    budgetExceeded,         // the barrier gave up after 1500 ms; the capture goes on
    transportFailure,       // the sweep failed on the network, or the barrier failed
    noRemoteResult,         // no globally routable public address
    invalidatedTransition,  // the epoch moved during the capture or the write
    persistenceFailure,     // writing to storage failed
};
QString originCaptureOutcomeName(OriginCaptureOutcome outcome);

class OriginHeaderSource {
public:
    virtual ~OriginHeaderSource() = default;
    // Waits at most 1500 ms for the origin address of this capture epoch; never throws.
    virtual Task<OriginCaptureOutcome> ensureOriginReady() = 0;
    // Measures the origin when the tunnel is definitely down, or joins the capture of this epoch.
    virtual Task<OriginCaptureOutcome> captureOriginIpIfDisconnected() = 0;
    // "X-VPN-Connected" and, with a trusted origin, "X-Origin-IP", "X-Origin-Timestamp" and
    // "X-Origin-Signature".
    virtual HttpHeaders getApiHeaders() = 0;
    // Forgets the origin (sign-out); true when the stored value is confirmed gone.
    virtual Task<bool> clear() = 0;
};

} // namespace qn
