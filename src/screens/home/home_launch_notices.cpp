// What a fresh start or a sign-in raises from the home screen: notification polling for the
// stored account (the poll service ignores a repeated start while it runs) and the renewal
// reminder's one invoice fetch per session.
#include "screens/home/home_controller.h"

#include "app/wiring_pages.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/account/auth_service.h"
#include "services/account/app_state_service.h"
#include "services/account/notification_poll_service.h"
#include "services/subscriptions/renewal_notice_service.h"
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

namespace {

// The first invoice page with one row: its answer feeds the notice on the way.
Task<> fetchFirstInvoice(AccountApiContext api) {
    WHMCSService billing(api);
    const WhmcsInvoiceListResult list = co_await billing.fetchInvoices(1);
    (void)list;
}

} // namespace

void HomeController::maybeDeliverRenewalNotice() {
    if (!_context || !_appState) return;
    RenewalNoticeService* notice = _context->services().renewalNotice;
    AuthService* auth = _context->services().auth;
    const PagesServices& pages = _context->services().pages;
    const UserState user = _appState->userStateNotifier.value();
    if (!notice || !auth || !pages.ready()) return;
    if (user != UserState::loginNormal && user != UserState::loginExpired && user != UserState::loginSuspended) return;
    if (!auth->hasAuthenticatedSession()) return;
    notice->refreshDay();
    const AccountApiContext api = pages.accountApi;
    std::function<Task<>()> fetch = [api] { return fetchFirstInvoice(api); };
    spawn(QStringLiteral("HomeController.deliverRenewalNotice"), notice->ensureDeliveredThisSession(std::move(fetch)));
}

} // namespace qn
