#include "services/account/ticket_credentials.h"

#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/log/log.h"

namespace qn {

namespace {

void logTeardown(TicketCredentialTeardownResult result) {
    switch (result) {
    case TicketCredentialTeardownResult::completed: return;
    case TicketCredentialTeardownResult::staleSession:
        log::info(QStringLiteral("\U0001F510 Ticket credential teardown skipped: that session has already been replaced"));
        return;
    case TicketCredentialTeardownResult::supersededBySuccessor:
        log::info(QStringLiteral("\U0001F510 Ticket credential teardown STOOD DOWN: a successor session was committed while it "
                                 "ran \u2014 the old session is gone but a new one is signed in, so this is NOT a "
                                 "confirmed sign-out"));
        return;
    case TicketCredentialTeardownResult::teardownInProgress:
        log::info(QStringLiteral("\U0001F510 Ticket credential teardown skipped: another sign-out owns this session and is "
                                 "still running"));
        return;
    case TicketCredentialTeardownResult::unavailable:
        log::warn(QStringLiteral("\u26a0\ufe0f Ticket credential teardown UNAVAILABLE: no handler wired \u2014 the user is being "
                                 "told to log in again but no session state changed"));
        return;
    case TicketCredentialTeardownResult::failed:
        log::error(QStringLiteral("\u26d4 Ticket credential teardown FAILED: credentials are confirmed dead but this session "
                                  "may not have reached the signed-out state"));
        return;
    }
}

} // namespace

Task<TicketReauthResolution> TicketCredentialRevalidation::revalidateOnce() {
    if (!_revalidator) co_return TicketReauthResolution{};
    const quint64 generation = AuthSessionGeneration::current();
    if (_burstGeneration != generation) {
        _burstGeneration = generation;
        _inFlight.reset();
        _lastResultAt.reset();
        _lastOutcome.reset();
    }
    if (_inFlight) {
        const SharedFuture<TicketReauthResolution> running = *_inFlight;
        TicketReauthResolution shared = co_await running;
        co_return shared;
    }
    if (_lastResultAt && clock().monotonicMs() - *_lastResultAt < kConclusionLifeMs) {
        TicketReauthResolution earlier;
        if (_lastOutcome == TicketReauthOutcome::credentialsInvalid) earlier.outcome = TicketReauthOutcome::credentialsInvalid;
        co_return earlier;
    }
    const quint64 id = ++_inFlightId;
    const SharedFuture<TicketReauthResolution> mine = share(_revalidate(generation));
    _inFlight = mine;
    TicketReauthResolution resolution = co_await mine;
    if (_inFlight && _inFlightId == id) _inFlight.reset();
    co_return resolution;
}

Task<TicketReauthResolution> TicketCredentialRevalidation::_revalidate(quint64 generation) {
    TicketReauthOutcome outcome = TicketReauthOutcome::skipped;
    try {
        const TicketCredentialVerdict verdict = co_await _revalidator->revalidateTicketCredentials();
        if (verdict == TicketCredentialVerdict::valid) outcome = TicketReauthOutcome::credentialsValid;
        else if (verdict == TicketCredentialVerdict::invalid) outcome = TicketReauthOutcome::credentialsInvalid;
    } catch (...) {
        outcome = TicketReauthOutcome::skipped;
    }
    // A session that ended meanwhile owns no conclusion.
    if (AuthSessionGeneration::current() != generation) co_return TicketReauthResolution{};
    _burstGeneration = generation;
    _lastResultAt = clock().monotonicMs();
    _lastOutcome = outcome;
    if (outcome != TicketReauthOutcome::credentialsInvalid) co_return TicketReauthResolution{outcome, std::nullopt};
    const TicketCredentialTeardownResult result = co_await _teardown(generation);
    logTeardown(result);
    co_return TicketReauthResolution{outcome, result};
}

Task<TicketCredentialTeardownResult> TicketCredentialRevalidation::_teardown(quint64 generation) {
    if (!_handler) co_return TicketCredentialTeardownResult::unavailable;
    auto claimed = AuthSessionGeneration::claimTeardown(generation);
    if (auto* refusal = std::get_if<TeardownClaimRefusal>(&claimed)) {
        co_return *refusal == TeardownClaimRefusal::teardownInProgress ? TicketCredentialTeardownResult::teardownInProgress
                                                                        : TicketCredentialTeardownResult::staleSession;
    }
    const AuthTeardownClaimPtr claim = std::get<AuthTeardownClaimPtr>(claimed);
    std::optional<AccountSignOutOutcome> outcome;
    try {
        Task<AccountSignOutOutcome> signOut = _handler->invalidateTicketCredentials(claim);
        outcome = co_await withTimeout(std::move(signOut), kTeardownBudgetMs, clock());
    } catch (...) {
        log::error(QStringLiteral("\u26d4 Ticket credential invalidation handler threw: ") +
                   describeException(std::current_exception()));
        AuthSessionGeneration::release(claim);
        co_return TicketCredentialTeardownResult::failed;
    }
    if (!outcome) {
        claim->revoke();
        log::error(QStringLiteral("\u26d4 Ticket credential teardown TIMED OUT after 20s \u2014 the claim is REVOKED so the "
                                  "abandoned teardown cannot mutate account state, and login is not wedged; this session "
                                  "may not have reached signed-out"));
        AuthSessionGeneration::release(claim);
        co_return TicketCredentialTeardownResult::failed;
    }
    AuthSessionGeneration::release(claim);
    co_return *outcome == AccountSignOutOutcome::signedOut ? TicketCredentialTeardownResult::completed
                                                          : TicketCredentialTeardownResult::supersededBySuccessor;
}

} // namespace qn
