#pragma once
// Background polling of the account for ticket replies, invoices, announcements and updates.
#include "core/async/task.h"

namespace qn {

class NotificationPollService {
public:
    NotificationPollService() = default;
    // Restores the poll state; polling itself starts when an account is signed in.
    Task<> initialize();
    bool isInitialized() const { return _initialized; }

private:
    bool _initialized = false;
};

} // namespace qn
