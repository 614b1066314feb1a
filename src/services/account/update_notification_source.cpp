#include "services/account/update_notification_source.h"

#include "services/update/update_service.h"

namespace qn {

Task<std::optional<QString>> UpdateNotificationSource::peekNotifiableUpdateVersion() {
    std::optional<QString> version = co_await _updates.peekNotifiableUpdateVersion();
    co_return version;
}

void UpdateNotificationSource::markUpdateNotified(const QString& version) { _updates.markUpdateNotified(version); }

} // namespace qn
