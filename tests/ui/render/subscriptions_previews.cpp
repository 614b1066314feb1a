// The subscriptions page in the states its controller takes: three services (one pending
// cancellation), empty, loading, failed, long names, the cancellation reason dialog; Arabic mirrored.
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/subscriptions/subscriptions_controller.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Describes the subscription list's pictures and registers them during static initialisation. Each
// state carries a small function that puts the page's controller into one condition through its
// preview calls. On show, the language is set if needed, showSubscriptions() signs in and opens
// the page, and that function runs on the controller found, or not at all if there is none. rest()
// signs out and returns to the login page.
SubscriptionsController* showSubscriptions(const PreviewContext& context) {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.navigator()->resetTo(Navigator::Route::Home);
    // Home comes in between so that this route is entered anew, even when the list was already
    // showing.
    views.navigator()->resetTo(Navigator::Route::Subscriptions);
    // Without this, a replaced page still waiting for deletion could be the one findChild() finds.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return context.window->findChild<SubscriptionsController*>(QStringLiteral("subscriptionsController"));
}

void rest() {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::SignedOut);
    views.navigator()->resetTo(Navigator::Route::Login);
}

void arabic() { RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar")); }

// Fills what the sample services have in common and takes the rest as arguments. The id is the
// part that matters beyond the text, since previewRows() is told by id which services are pending.
WhmcsSubscription service(qint64 id, const QString& name, const QString& status, const QString& cycle) {
    WhmcsSubscription s;
    s.id = id;
    s.name = name;
    s.status = status;
    s.billingcycle = cycle;
    s.nextduedate = QStringLiteral("2026-02-10");
    s.recurringamount = 9.5;
    s.currencyPrefix = QStringLiteral("$");
    s.currencySuffix = QStringLiteral(" USD");
    s.isIap = false;
    return s;
}

// Ids 11, 12 and 13 are fixed, and the states below refer to them. The tail is added to each name,
// so the long variant changes text only and the same ids still fit.
QList<WhmcsSubscription> three(bool longNames = false) {
    const QString tail = longNames ? QStringLiteral(" with unlimited devices, dedicated address and priority support for the whole family")
                                   : QString();
    return {service(11, QStringLiteral("Pro Yearly") + tail, QStringLiteral("Active"), QStringLiteral("annually")),
            service(12, QStringLiteral("Lite") + tail, QStringLiteral("Cancelled"), QStringLiteral("monthly")),
            service(13, QStringLiteral("Family") + tail, QStringLiteral("Active"), QStringLiteral("semiannually"))};
}

// The setter is copied into the lambda, which runs after this call has returned. It gets a
// controller that was found, so setters needn't test for null.
PreviewState state(const QString& name, QString expect, std::function<void(SubscriptionsController*)> set, bool inArabic = false) {
    return PreviewState{.name = name,
                        .screen = QStringLiteral("subscriptions"),
                        .expectVisible = std::move(expect),
                        .show =
                            [set, inArabic](const PreviewContext& c) {
                                if (inArabic) arabic();
                                if (auto* p = showSubscriptions(c)) set(p);
                            },
                        .hide = rest};
}

QList<PreviewState> subscriptionStates() {
    QList<PreviewState> list;
    // Passing 13 marks Family as the pending cancellation. Its own status stays Active, as the
    // pending mark travels separately from the service; Lite, with 12, is the one already
    // cancelled. The setter is kept in a variable so that the English and Arabic pictures share
    // the same rows.
    const auto rows = [](SubscriptionsController* p) { p->previewRows(three(), {13}); };
    list << state(QStringLiteral("subscriptions"), QStringLiteral("subscriptionList"), rows);
    list << state(QStringLiteral("subscriptions_ar"), QStringLiteral("subscriptionList"), rows, true);
    list << state(QStringLiteral("subscriptions_long"), QStringLiteral("subscriptionList"),
                  [](SubscriptionsController* p) { p->previewRows(three(true), {13}); });
    // Empty lists stand for a finished load without services, a different condition from the
    // loading state that follows.
    list << state(QStringLiteral("subscriptions_empty"), QStringLiteral("subscriptionsEmpty"),
                  [](SubscriptionsController* p) { p->previewRows({}, {}); });
    list << state(QStringLiteral("subscriptions_loading"), QString(), [](SubscriptionsController* p) { p->previewLoading(); });
    const auto failed = [](SubscriptionsController* p) {
        p->previewError(QStringLiteral("Could not refresh your subscriptions. Check your connection and try again."));
    };
    list << state(QStringLiteral("subscriptions_error"), QStringLiteral("subscriptionsError"), failed);
    list << state(QStringLiteral("subscriptions_error_ar"), QStringLiteral("subscriptionsError"), failed, true);
    // The rows are set first so that the dialog has a filled list behind it. It opens for the
    // first service, id 11, which is active and not in the pending set. Calling three() again is
    // fine, as it builds equal data each time.
    const auto reason = [](SubscriptionsController* p) {
        p->previewRows(three(), {13});
        p->previewReasonDialog(three().first(), 1, QStringLiteral("Too slow in the evening"));
    };
    PreviewState dialog = state(QStringLiteral("cancel_reason_dialog"), QStringLiteral("cancelReasonConfirm"), reason);
    PreviewState dialogAr = state(QStringLiteral("cancel_reason_dialog_ar"), QStringLiteral("cancelReasonConfirm"), reason, true);
    list << dialog << dialogAr;
    return list;
}

// subscriptionStates() runs here, possibly before an application object exists, so it must not
// reach for the controllers outside its lambdas.
const Registrar registrar(subscriptionStates());

} // namespace
} // namespace qn::preview
