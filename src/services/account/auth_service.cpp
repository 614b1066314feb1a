#include "services/account/auth_service.h"

namespace qn {

// Sign-in does not exist yet: no verdict.
Task<TicketCredentialVerdict> AuthService::validateToken() { co_return TicketCredentialVerdict::inconclusive; }

} // namespace qn
