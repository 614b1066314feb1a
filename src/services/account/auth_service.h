#pragma once
// Sign-in and sign-out. It is also the ticket credential revalidator installed at start-up.
#include "core/async/task.h"
#include "services/account/ticket_credentials.h"

namespace qn {

class AuthService : public TicketCredentialRevalidator {
public:
    // Checks the stored credentials against the billing system.
    Task<TicketCredentialVerdict> validateToken();
    Task<TicketCredentialVerdict> revalidateTicketCredentials() override { return validateToken(); }
};

} // namespace qn
