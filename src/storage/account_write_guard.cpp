/*
 * Builds write guards that capture the session state at creation and compare it with the current
 * state when asked. The factories differ only in which condition they fill in, and canWrite
 * evaluates whichever is present.
 */
#include "storage/account_write_guard.h"

#include "core/log/log.h"

namespace qn {

// With generation 4 captured, a move to 5 makes the guard refuse. A stillCurrent callback can only
// narrow the permission further.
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

// The callback can veto but not grant. With no condition set the answer is true, which is how
// unbound and user-initiated guards pass.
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
