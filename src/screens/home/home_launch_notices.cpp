// What a fresh start or a sign-in raises from the home screen: notification polling for the
// stored account (the poll service ignores a repeated start while it runs).
#include "screens/home/home_controller.h"

#include "app/wiring_pages.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/notification_poll_service.h"
#include "storage/secure_storage_service.h"

namespace qn {

void HomeController::startNotificationPolling() {
    if (!_context || !_context->services().pages.poll || !_context->services().secure) return;
    spawn(QStringLiteral("HomeController.startNotificationPolling"), startNotificationPollingNow());
}

Task<> HomeController::startNotificationPollingNow() {
    NotificationPollService* poll = _context->services().pages.poll;
    SecureStorageService* secure = _context->services().secure;
    try {
        const std::map<QString, std::optional<QString>> credentials = co_await secure->getCredentials();
        const auto it = credentials.find(QStringLiteral("email"));
        const QString email = it != credentials.end() && it->second ? it->second->trimmed() : QString();
        if (email.isEmpty()) co_return;
        co_await poll->startForUser(email);
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Failed to start notification polling for restored session: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace qn
