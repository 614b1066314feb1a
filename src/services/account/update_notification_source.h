#pragma once
// The update service as the notification poller's source of releases to announce: a silent
// release check per poll, and the version the poller announced remembered for this run, so the
// automatic checks do not open the dialog for it a second time.
#include "services/account/notification_poll_service.h"

namespace qn {

class UpdateService;

class UpdateNotificationSource final : public NotifiableUpdateSource {
public:
    explicit UpdateNotificationSource(UpdateService& updates) : _updates(updates) {}
    Task<std::optional<QString>> peekNotifiableUpdateVersion() override;
    void markUpdateNotified(const QString& version) override;

private:
    UpdateService& _updates;
};

} // namespace qn
