#pragma once
// Sign-in and sign-out. Holds the process-wide ticket-credential hooks the billing service reads.
#include "core/async/task.h"

#include <QString>
#include <functional>

namespace qn {

enum class TicketCredentialVerdict { valid, invalid, unknown };

class AuthService {
public:
    using TicketCredentialRevalidator = std::function<Task<TicketCredentialVerdict>()>;
    using TicketCredentialInvalidationHook = std::function<Task<>(QString teardownClaim)>;

    // Empty slots make the billing service skip that step.
    static TicketCredentialRevalidator& ticketCredentialRevalidator();
    static TicketCredentialInvalidationHook& ticketCredentialInvalidationHook();

    // Checks the stored credentials against the service.
    Task<TicketCredentialVerdict> validateToken();
};

} // namespace qn
