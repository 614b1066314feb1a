// The subscription detail page: an active plan, one pending cancellation with long texts, and
// Arabic mirrored.
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/subscriptions/subscription_detail_controller.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Describes the detail page's pictures and registers them during static initialisation. When a
// state is shown, it sets Arabic if asked, showDetail() signs the account in and opens the page,
// and the controller found there receives a made-up plan and the pending flag. No plan is shown if
// the controller isn't found. rest() then signs the account out and returns to the login page.
SubscriptionDetailController* showDetail(const PreviewContext& context) {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.navigator()->resetTo(Navigator::Route::Home);
    // Coming by way of Home, the detail route is entered from a different one even if the page was
    // already open.
    views.navigator()->resetTo(Navigator::Route::SubscriptionDetail);
    // Delivers pending deletions first, so that findChild() doesn't return the controller of a
    // replaced page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return context.window->findChild<SubscriptionDetailController*>(QStringLiteral("subscriptionDetailController"));
}

void rest() {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::SignedOut);
    views.navigator()->resetTo(Navigator::Route::Login);
}

// Sample data for both lengths: the flag swaps the name for a long one and fills in the domain,
// which the short plan leaves empty. Amounts, dates and status stay the same, so pictures differ
// only in their texts.
WhmcsSubscription plan(bool longTexts) {
    WhmcsSubscription s;
    s.id = 11;
    s.name = longTexts ? QStringLiteral("Family Pro with unlimited devices, dedicated address and priority support") : QStringLiteral("Pro Yearly");
    s.status = QStringLiteral("Active");
    s.billingcycle = QStringLiteral("annually");
    s.regdate = QStringLiteral("2025-01-10");
    s.nextduedate = QStringLiteral("2026-02-10");
    s.firstpaymentamount = 59;
    s.recurringamount = 59;
    s.currencyPrefix = QStringLiteral("$");
    s.currencySuffix = QStringLiteral(" USD");
    s.paymentmethodname = QStringLiteral("Credit or debit card");
    s.domain = longTexts ? QStringLiteral("family-home-router.example.net") : QString();
    s.isIap = false;
    return s;
}

// The flags are captured by value, as the lambda outlives this call. The expected item has to suit
// the pending flag: the list below pairs false with the cancel button and true with the undo
// button.
PreviewState state(const QString& name, QString expect, bool pending, bool longTexts, bool inArabic) {
    return PreviewState{.name = name,
                        .screen = QStringLiteral("subscription_detail"),
                        .expectVisible = std::move(expect),
                        .show =
                            [pending, longTexts, inArabic](const PreviewContext& c) {
                                // Comes before showDetail(), so the page is already built
                                // mirrored.
                                if (inArabic) RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
                                if (auto* p = showDetail(c)) p->show(plan(longTexts), pending);
                            },
                        .hide = rest};
}

QList<PreviewState> detailStates() {
    // The order matters: the sizes below are assigned by index, to the first and third state. The
    // long pending one between them keeps the default sizes, so a state inserted here would shift
    // who gets which.
    QList<PreviewState> list{state(QStringLiteral("subscription_detail"), QStringLiteral("subscriptionDetailCancel"), false, false, false),
                             state(QStringLiteral("subscription_detail_pending_long"), QStringLiteral("subscriptionDetailUndo"), true, true, false),
                             state(QStringLiteral("subscription_detail_ar"), QStringLiteral("subscriptionDetailCancel"), false, false, true)};
    // One column on a phone, two from the narrowest desktop window on.
    list[0].sizes = list[2].sizes = {kPhone, kLaptop, kDesktop, kWide};
    return list;
}

// Built before main's work begins, so detailStates() may only fill in descriptions and leave the
// window to the lambdas.
const Registrar registrar(detailStates());

} // namespace
} // namespace qn::preview
