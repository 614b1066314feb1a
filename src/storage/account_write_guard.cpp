#include "storage/account_write_guard.h"

#include "core/async/with_timeout.h"
#include "core/log/log.h"

#include <map>

namespace qn {

namespace {
struct GenerationState {
    qint64 current = 1;
    qint64 commitEpoch = 1;
    qint64 endCount = 0;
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

qint64 AuthSessionGeneration::current() { return state().current; }
qint64 AuthSessionGeneration::commitEpoch() { return state().commitEpoch; }
qint64 AuthSessionGeneration::endCount() { return state().endCount; }

void AuthSessionGeneration::begin(AuthSessionChange change) {
    auto& s = state();
    ++s.current;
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
    qint64 generation, const std::function<void(TeardownClaimRefusal)>& onRefused) {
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
    publishEnd();
    return claim;
}

void AuthSessionGeneration::release(const std::shared_ptr<AuthTeardownClaim>& claim) {
    if (!claim) return;
    auto& s = state();
    if (s.active == claim) s.active.reset();
    if (s.pending == claim->_completion) s.pending.reset();
    if (claim->_completion && !claim->_completion->isCompleted()) claim->_completion->complete();
}

Task<TeardownWaitResult> AuthSessionGeneration::awaitPendingTeardown() {
    auto pending = state().pending;
    if (!pending) co_return TeardownWaitResult::settled;
    const bool finished = co_await withTimeout<void>(waitFor(pending->future()), pendingTeardownWaitMs);
    if (!finished) {
        log::warn(QStringLiteral("\u26d4 AuthSessionGeneration: a forced sign-out is still running after 10s \u2014 "
                                 "refusing to commit credentials underneath it"));
        co_return TeardownWaitResult::timedOut;
    }
    co_return state().pending ? TeardownWaitResult::timedOut : TeardownWaitResult::settled;
}

AuthSessionGeneration::ListenerId AuthSessionGeneration::addEndedListener(EndListener listener) {
    const auto id = state().nextListener++;
    state().listeners[id] = std::move(listener);
    return id;
}

void AuthSessionGeneration::removeEndedListener(ListenerId id) { state().listeners.erase(id); }

AccountWriteGuard AccountWriteGuard::session(const QString& label, StillCurrent stillCurrent) {
    return {std::move(stillCurrent), AuthSessionGeneration::current(), nullptr, std::nullopt, label};
}

AccountWriteGuard AccountWriteGuard::teardown(const QString& label) {
    return {{}, std::nullopt, nullptr, AuthSessionGeneration::commitEpoch(), label};
}

AccountWriteGuard AccountWriteGuard::forClaim(std::shared_ptr<AuthTeardownClaim> claim) {
    return {{}, std::nullopt, std::move(claim), std::nullopt, QStringLiteral("teardown claim")};
}

const AccountWriteGuard& AccountWriteGuard::userInitiated() {
    static const AccountWriteGuard guard({}, std::nullopt, nullptr, std::nullopt, QStringLiteral("user-initiated"));
    return guard;
}

AccountWriteGuard AccountWriteGuard::unbound(const QString& label) { return {{}, std::nullopt, nullptr, std::nullopt, label}; }

bool AccountWriteGuard::canWrite() const {
    if (_stillCurrent && !_stillCurrent()) return false;
    if (_claim) return _claim->isCurrent();
    if (_commitEpoch) return *_commitEpoch == AuthSessionGeneration::commitEpoch();
    if (_generation) return *_generation == AuthSessionGeneration::current();
    return true;
}

bool AccountWriteGuard::permits(const QString& purpose) const {
    if (canWrite()) return true;
    log::warn(QStringLiteral("\u26d4 Account write REFUSED (") + purpose + QStringLiteral("): the ") + _label +
              QStringLiteral(" that authorised it no longer speaks for the current session"));
    return false;
}

} // namespace qn
