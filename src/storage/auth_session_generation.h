#pragma once
// The sign-in session generation and the exclusive claim of a forced sign-out on one session:
// only one teardown runs at a time, and a claim stops speaking for its session once revoked or
// once the session has moved on.
#include <QtGlobal>
#include <memory>
#include <variant>

namespace qn {

class AuthTeardownClaim {
public:
    explicit AuthTeardownClaim(quint64 generation) : _generation(generation) {}
    quint64 generation() const { return _generation; }
    bool revoked() const { return _revoked; }
    // Not revoked and its generation is still the current one.
    bool isCurrent() const;
    // The abandoned teardown can no longer change account state; the claim still blocks new
    // claims until it is released.
    void revoke();

private:
    quint64 _generation;
    bool _revoked = false;
};

using AuthTeardownClaimPtr = std::shared_ptr<AuthTeardownClaim>;

enum class TeardownClaimRefusal { staleSession, teardownInProgress };

class AuthSessionGeneration {
public:
    // The session generation (the account write guard's counter).
    static quint64 current();
    // A claim on the generation, or why none is granted: the generation is not the current one, or
    // another claim has not been released yet.
    static std::variant<AuthTeardownClaimPtr, TeardownClaimRefusal> claimTeardown(quint64 generation);
    // Ends the claim's teardown; the claimant calls it exactly once, also after a failure.
    static void release(const AuthTeardownClaimPtr& claim);
    static bool teardownPending();
    static const AuthTeardownClaimPtr& activeClaim();
};

} // namespace qn
