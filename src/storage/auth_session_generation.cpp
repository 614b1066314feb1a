#include "storage/auth_session_generation.h"

#include "storage/account_write_guard.h"

namespace qn {

namespace {
struct TeardownState {
    AuthTeardownClaimPtr active;   // the running forced sign-out, unless revoked
    AuthTeardownClaimPtr pending;  // held until released, revoked or not
};
TeardownState& state() {
    static TeardownState s;
    return s;
}
} // namespace

bool AuthTeardownClaim::isCurrent() const { return !_revoked && _generation == AuthSessionGeneration::current(); }

void AuthTeardownClaim::revoke() {
    if (_revoked) return;
    _revoked = true;
    if (state().active.get() == this) state().active.reset();
}

quint64 AuthSessionGeneration::current() { return AccountWriteGuard::currentSessionGeneration(); }

std::variant<AuthTeardownClaimPtr, TeardownClaimRefusal> AuthSessionGeneration::claimTeardown(quint64 generation) {
    if (generation != current()) return TeardownClaimRefusal::staleSession;
    if (state().pending) return TeardownClaimRefusal::teardownInProgress;
    auto claim = std::make_shared<AuthTeardownClaim>(generation);
    state().active = claim;
    state().pending = claim;
    return claim;
}

void AuthSessionGeneration::release(const AuthTeardownClaimPtr& claim) {
    if (!claim) return;
    if (state().active == claim) state().active.reset();
    if (state().pending == claim) state().pending.reset();
}

bool AuthSessionGeneration::teardownPending() { return bool(state().pending); }
const AuthTeardownClaimPtr& AuthSessionGeneration::activeClaim() { return state().active; }

} // namespace qn
