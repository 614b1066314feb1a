#include "services/account/notification_poll_service.h"

namespace qn {

Task<> NotificationPollService::initialize() {
    _initialized = true;
    co_return;
}

} // namespace qn
