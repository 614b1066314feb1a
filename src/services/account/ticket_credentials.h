#pragma once
// Revalidation of the stored credentials after a ticket request was refused for authorization:
// one check against the billing system per session generation and 120 s, however many requests
// fail; a rejection tears the session down through the installed handler, bounded by 20 s.
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/time/clock.h"
#include "exceptions/whmcs_exception.h"
#include "storage/auth_session_generation.h"

#include <optional>

namespace qn {

enum class TicketCredentialVerdict { valid, invalid, inconclusive };
enum class TicketReauthOutcome { credentialsValid, credentialsInvalid, skipped };
enum class AccountSignOutOutcome { signedOut, supersededBySuccessor };

struct TicketReauthResolution {
    TicketReauthOutcome outcome = TicketReauthOutcome::skipped;
    // Set only when this resolution attempted the teardown.
    std::optional<TicketCredentialTeardownResult> teardownResult;
};

// Checks the stored credentials against the billing system (sign-in implements it).
class TicketCredentialRevalidator {
public:
    virtual ~TicketCredentialRevalidator() = default;
    virtual Task<TicketCredentialVerdict> revalidateTicketCredentials() = 0;
};

// Signs the account out while the tunnel stays up (the account state implements it).
class TicketCredentialInvalidationHandler {
public:
    virtual ~TicketCredentialInvalidationHandler() = default;
    virtual Task<AccountSignOutOutcome> invalidateTicketCredentials(AuthTeardownClaimPtr claim) = 0;
};

class TicketCredentialRevalidation {
public:
    static constexpr qint64 kConclusionLifeMs = 120000;
    static constexpr qint64 kTeardownBudgetMs = 20000;

    explicit TicketCredentialRevalidation(Clock& clock) : _clock(&clock) {}

    // Installed once at start-up; absent hooks make the revalidation skip (no revalidator) or
    // answer unavailable (no handler).
    void install(TicketCredentialRevalidator* revalidator, TicketCredentialInvalidationHandler* handler) {
        _revalidator = revalidator;
        _handler = handler;
    }

    // Never throws.
    Task<TicketReauthResolution> revalidateOnce();

private:
    Task<TicketReauthResolution> _revalidate(quint64 generation);
    Task<TicketCredentialTeardownResult> _teardown(quint64 generation);
    Clock& clock() const { return *_clock; }

    Clock* _clock;
    TicketCredentialRevalidator* _revalidator = nullptr;
    TicketCredentialInvalidationHandler* _handler = nullptr;

    // The burst of one session generation.
    std::optional<quint64> _burstGeneration;
    std::optional<SharedFuture<TicketReauthResolution>> _inFlight;
    quint64 _inFlightId = 0;
    std::optional<qint64> _lastResultAt;  // monotonic
    std::optional<TicketReauthOutcome> _lastOutcome;
};

} // namespace qn
