#include "services/account/auth_service.h"

namespace qn {

AuthService::TicketCredentialRevalidator& AuthService::ticketCredentialRevalidator() {
    static TicketCredentialRevalidator slot;
    return slot;
}

AuthService::TicketCredentialInvalidationHook& AuthService::ticketCredentialInvalidationHook() {
    static TicketCredentialInvalidationHook slot;
    return slot;
}

Task<TicketCredentialVerdict> AuthService::validateToken() { co_return TicketCredentialVerdict::unknown; }

} // namespace qn
