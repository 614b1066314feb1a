#pragma once
// The sign-in session generation and the exclusive claim of a forced sign-out on one session: only
// one teardown runs at a time, and a claim stops speaking for its session once revoked or once a
// new sign-in has committed. Process-wide and never stored: every process starts afresh.
#include "core/async/shared_future.h"
#include "core/async/task.h"

#include <QtGlobal>
#include <functional>
#include <memory>
#include <variant>

namespace qn {

class Clock;

enum class AuthSessionChange { credentialsCommitted, credentialsCleared };
enum class TeardownWaitResult { settled, timedOut };
enum class TeardownClaimRefusal { staleSession, teardownInProgress };

// Exclusive claim of one forced sign-out on the session it tears down.
class AuthTeardownClaim {
public:
    quint64 generation() const { return _generation; }
    bool revoked() const { return _revoked; }
    bool isCurrent() const;
    void revoke();

private:
    friend class AuthSessionGeneration;
    AuthTeardownClaim(quint64 generation, std::shared_ptr<Completer<void>> completion)
        : _generation(generation), _completion(std::move(completion)) {}
    quint64 _generation;
    bool _revoked = false;
    std::shared_ptr<Completer<void>> _completion;
};

// Process-wide and never stored: every process starts afresh.
using AuthTeardownClaimPtr = std::shared_ptr<AuthTeardownClaim>;

class AuthSessionGeneration {
public:
    using EndListener = std::function<void()>;
    using ListenerId = quint64;

    static quint64 current();
    static quint64 commitEpoch();
    static quint64 endCount();

    // Only the session credential cache begins generations.
    static void begin(AuthSessionChange change);
    static void publishEnd();
    static std::shared_ptr<AuthTeardownClaim> claimTeardown(quint64 generation,
                                                            const std::function<void(TeardownClaimRefusal)>& onRefused);
    // The same, answering the claim or why none was granted.
    static std::variant<std::shared_ptr<AuthTeardownClaim>, TeardownClaimRefusal> claimTeardown(quint64 generation);
    static bool teardownPending();
    static const std::shared_ptr<AuthTeardownClaim>& activeClaim();
    // The claimant calls it exactly once, also after a failure or a time-out.
    static void release(const std::shared_ptr<AuthTeardownClaim>& claim);
    static Task<TeardownWaitResult> awaitPendingTeardown(Clock& clock);
    static constexpr quint64 pendingTeardownWaitMs = 10000;

    static ListenerId addEndedListener(EndListener listener);
    static void removeEndedListener(ListenerId id);

private:
    friend class AuthTeardownClaim;
};

} // namespace qn
