#pragma once
// Background polling of the account for ticket replies, invoices, announcements and updates.
#include "core/async/task.h"

#include <QString>
#include <optional>

namespace qn {

class NotificationPollService {
public:
    NotificationPollService() = default;
    // Restores the poll state; polling itself starts when an account is signed in.
    Task<> initialize();
    bool isInitialized() const { return _initialized; }

    // Starts or resumes polling for the account; a blank e-mail is ignored, the account already
    // polled stays as it is.
    Task<> startForUser(QString email);
    // Stops polling when it is the polled account; a blank e-mail is ignored.
    Task<> stopForUser(QString email);
    // The account polled now (its e-mail in lower case).
    const std::optional<QString>& polledAccount() const { return _polled; }

private:
    bool _initialized = false;
    std::optional<QString> _polled;
};

} // namespace qn
