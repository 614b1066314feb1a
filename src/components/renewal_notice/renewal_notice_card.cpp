/*
 * Supplies the reminder card with its notice, wording and actions. The notice comes from a preview
 * if one is set, else from the followed service, whose listener emits changed so that QML asks
 * again.
 */
#include "components/renewal_notice/renewal_notice_card.h"

#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "core/async/spawn.h"
#include "services/subscriptions/renewal_notice_service.h"

namespace qn {

RenewalNoticeCard::RenewalNoticeCard(QObject* parent) : QObject(parent) {
    connect(appLocalizationsQml(), &AppLocalizationsQml::languageChanged, this, &RenewalNoticeCard::changed);
}

// Removes the listener, which captures this and must not be called after the card is gone.
RenewalNoticeCard::~RenewalNoticeCard() { follow(nullptr); }

void RenewalNoticeCard::setContext(ViewContext* context) {
    if (_context == context) return;
    _context = context;
    follow(context ? context->services().renewalNotice : nullptr);
    emit contextChanged();
}

void RenewalNoticeCard::setService(RenewalNoticeService* service) { follow(service); }

void RenewalNoticeCard::follow(RenewalNoticeService* service) {
    // The old listener is removed with the id its own service gave out, before either field is
    // overwritten.
    if (_service) _service->removeListener(_listener);
    _service = service;
    _listener = 0;
    if (_service) _listener = _service->addListener([this] { emit changed(); });
    emit changed();
}

std::optional<RenewalNotice> RenewalNoticeCard::notice() const {
    if (_preview) return _preview->first;
    return _service ? _service->shown() : std::nullopt;
}

qint64 RenewalNoticeCard::day() const {
    // Must come from the same source as notice(): a preview made for day 20000 is worded for day
    // 20000, whatever the service's tick says.
    if (_preview) return _preview->second;
    return _service ? _service->dayTick() : 0;
}

QString RenewalNoticeCard::message() const {
    const std::optional<RenewalNotice> n = notice();
    return n ? RenewalNoticeService::message(appLocalizationsQml()->catalogue(), *n, day()) : QString();
}

void RenewalNoticeCard::renew() {
    if (!_context) return;
    // The context is a parameter, not a capture: parameters are kept in the coroutine frame, while
    // the temporary lambda dies after this statement. The QPointer is tested again in case the
    // context went first.
    spawn(QStringLiteral("RenewalNoticeCard.openInvoices"), [](QPointer<ViewContext> context) -> Task<> {
        if (!context) co_return;
        const std::optional<QVariant> closed = co_await context->navigator()->push(Navigator::Route::Invoices);
        (void)closed;
    }(_context));
}

void RenewalNoticeCard::dismiss() {
    // A preview outranks the service in notice(), so it has to go or the card would stay visible.
    _preview.reset();
    if (_service) _service->dismissForSession();
    emit changed();
}

void RenewalNoticeCard::preview(RenewalNotice notice, qint64 epochDay) {
    _preview = std::make_pair(std::move(notice), epochDay);
    emit changed();
}

} // namespace qn
