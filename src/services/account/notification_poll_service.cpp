#include "services/account/notification_poll_service.h"

namespace qn {

namespace {
QString accountKey(const QString& email) { return email.trimmed().toLower(); }
} // namespace

Task<> NotificationPollService::initialize() {
    _initialized = true;
    co_return;
}

Task<> NotificationPollService::startForUser(QString email) {
    const QString key = accountKey(email);
    if (key.isEmpty() || _polled == key) co_return;
    _polled = key;
}

Task<> NotificationPollService::stopForUser(QString email) {
    const QString key = accountKey(email);
    if (key.isEmpty() || _polled != key) co_return;
    _polled.reset();
}

} // namespace qn
