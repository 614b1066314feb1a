/*
 * Keeps the sign-in generation and lets one forced sign-out at a time claim it. begin() moves the
 * generation on, claimTeardown() grants a claim only for the current one, and release() frees the
 * slot and wakes whoever waits in awaitPendingTeardown(). Both begin() and a granted claim call
 * the end listeners. The state is a single static without a lock, so callers have to share one
 * thread.
 */
#include "storage/auth_session_generation.h"

#include "core/async/with_timeout.h"
#include "core/log/log.h"

#include <map>
#include <optional>

namespace qn {

namespace {
struct GenerationState {
    quint64 current = 1;
    quint64 commitEpoch = 1;
    quint64 endCount = 0;
    // Set from the grant until release(), even if the claim is revoked meanwhile: revoke() clears
    // only active, so a revoked teardown still blocks the next claim.
    std::shared_ptr<Completer<void>> pending;
    std::shared_ptr<AuthTeardownClaim> active;
    std::map<quint64, AuthSessionGeneration::EndListener> listeners;
    quint64 nextListener = 1;
};

GenerationState& state() {
    static GenerationState s;
    return s;
}

Task<void> waitFor(SharedFuture<void> future) { co_await future; }
} // namespace

bool AuthTeardownClaim::isCurrent() const { return !_revoked && _generation == state().current; }

void AuthTeardownClaim::revoke() {
    if (_revoked) return;
    _revoked = true;
    if (state().active.get() == this) state().active.reset();
}

quint64 AuthSessionGeneration::current() { return state().current; }
quint64 AuthSessionGeneration::commitEpoch() { return state().commitEpoch; }
quint64 AuthSessionGeneration::endCount() { return state().endCount; }

void AuthSessionGeneration::begin(AuthSessionChange change) {
    auto& s = state();
    ++s.current;
    // With a claim at generation 5, clearing moves both to 6 and the claim stays current; a later
    // commit makes it 7 and leaves the claim at 6, no longer current.
    if (change == AuthSessionChange::credentialsCleared) {
        // The teardown clearing the credentials keeps speaking for the session it is ending.
        if (s.active && !s.active->_revoked) s.active->_generation = s.current;
    } else {
        ++s.commitEpoch;
    }
    publishEnd();
}

void AuthSessionGeneration::publishEnd() {
    ++state().endCount;
    // Copy: a listener may remove itself.
    const auto listeners = state().listeners;
    for (const auto& [id, listener] : listeners)
        if (listener) listener();
}

std::shared_ptr<AuthTeardownClaim> AuthSessionGeneration::claimTeardown(
    quint64 generation, const std::function<void(TeardownClaimRefusal)>& onRefused) {
    auto& s = state();
    if (generation != s.current) {
        if (onRefused) onRefused(TeardownClaimRefusal::staleSession);
        return nullptr;
    }
    if (s.pending) {
        if (onRefused) onRefused(TeardownClaimRefusal::teardownInProgress);
        return nullptr;
    }
    s.pending = std::make_shared<Completer<void>>();
    auto claim = std::shared_ptr<AuthTeardownClaim>(new AuthTeardownClaim(generation, s.pending));
    s.active = claim;
    // Published last, so listeners already see the claim as active and the teardown as pending.
    publishEnd();
    return claim;
}

std::variant<AuthTeardownClaimPtr, TeardownClaimRefusal> AuthSessionGeneration::claimTeardown(quint64 generation) {
    std::optional<TeardownClaimRefusal> refusal;
    auto claim = claimTeardown(generation, [&refusal](TeardownClaimRefusal r) { refusal = r; });
    if (claim) return claim;
    // Holds a value whenever claim is null, because both refusing paths call the callback first.
    return *refusal;
}

bool AuthSessionGeneration::teardownPending() { return bool(state().pending); }
const AuthTeardownClaimPtr& AuthSessionGeneration::activeClaim() { return state().active; }

void AuthSessionGeneration::release(const std::shared_ptr<AuthTeardownClaim>& claim) {
    if (!claim) return;
    auto& s = state();
    // The comparisons keep a late release of an old claim from clearing a newer one's state. Both
    // slots are emptied before completing, so a resumed waiter does not find this teardown still
    // pending.
    if (s.active == claim) s.active.reset();
    if (s.pending == claim->_completion) s.pending.reset();
    if (claim->_completion && !claim->_completion->isCompleted()) claim->_completion->complete();
}

Task<TeardownWaitResult> AuthSessionGeneration::awaitPendingTeardown(Clock& clock) {
    auto pending = state().pending;
    if (!pending) co_return TeardownWaitResult::settled;
    const bool finished = co_await withTimeout<void>(waitFor(pending->future()), pendingTeardownWaitMs, clock);
    if (!finished) {
        log::warn(QStringLiteral("\u26d4 AuthSessionGeneration: a forced sign-out is still running after 10s \u2014 "
                                 "refusing to commit credentials underneath it"));
        co_return TeardownWaitResult::timedOut;
    }
    // Another teardown may have been claimed between the completion and this resumption; that
    // counts as timedOut too, since one is still running.
    co_return state().pending ? TeardownWaitResult::timedOut : TeardownWaitResult::settled;
}

AuthSessionGeneration::ListenerId AuthSessionGeneration::addEndedListener(EndListener listener) {
    const auto id = state().nextListener++;
    state().listeners[id] = std::move(listener);
    return id;
}

void AuthSessionGeneration::removeEndedListener(ListenerId id) { state().listeners.erase(id); }

} // namespace qn
