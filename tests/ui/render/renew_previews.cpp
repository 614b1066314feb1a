// The renew page in the states its controller takes: a quote with a promo discount, an open
// invoice to pay, a plan that renews in the browser only, loading, a failed load and a payment
// being followed; Arabic mirrored.
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/renew/renew_controller.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Signs the account in, then opens the renew page by way of Home, so the route is entered from
// another page and not from itself. Gives null when the window holds no such controller; state()
// then skips its setter.
RenewController* showRenew(const PreviewContext& context) {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.navigator()->resetTo(Navigator::Route::Home);
    views.navigator()->resetTo(Navigator::Route::RenewSubscription);
    // Carries out pending deleteLater() calls now. A page on its way out could otherwise still be
    // in the window, and findChild() might return its controller, which has the same object name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return context.window->findChild<RenewController*>(QStringLiteral("renewController"));
}

// Runs as hide for every state here. It leaves the language alone, because the renderer sets
// English before a state is shown.
void rest() {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::SignedOut);
    views.navigator()->resetTo(Navigator::Route::Login);
}

void arabic() { RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar")); }

// For well-formed literals only: the parse result is dereferenced directly.
Json data(const char* text) { return *parseJson(QByteArray(text)); }

// Matches the options from eligible(): id 11 is their sid, and the due date is their current_due.
WhmcsSubscription plan() {
    WhmcsSubscription s;
    s.id = 11;
    s.name = QStringLiteral("Pro Yearly");
    s.status = QStringLiteral("Active");
    s.billingcycle = QStringLiteral("annually");
    s.nextduedate = QStringLiteral("2026-02-10");
    s.isIap = false;
    return s;
}

// Lays the top-level keys of extra over a base answer. {"eligible":false} therefore replaces the
// true in the base while times_max stays 5, so the result can also be a refusal. Nested objects
// are replaced whole, not merged.
RenewOptions eligible(const char* extra = "{}") {
    Json o = data(R"({"sid":11,"eligible":true,"billing_source":"web","current_cycle":"Annually","allowed_cycles":["Annually"],
                     "times_min":1,"times_max":5,"promo_supported":true,"current_due":"2026-02-10","amount":"59.00","currency":"USD"})");
    const Json more = data(extra);
    for (auto it = more.begin(); it != more.end(); ++it) o[it.key()] = it.value();
    return RenewOptions::fromData(o);
}

// The figures have to agree with each other and with plan(): 59.00 less 5.00 is 54.00, and the
// projected date is one year after 2026-02-10.
std::optional<RenewQuote> quote() {
    return RenewQuote::fromData(data(R"({"quote_id":"q1","currency":"USD","subtotal":"59.00","discount":"5.00","total":"54.00",
                                        "projected_due":"2027-02-10"})"));
}

// Themes and sizes keep their defaults, which makes two themes by two sizes, four pictures a
// state. The lambda holds copies of set and inArabic because it runs long after this call has
// returned.
PreviewState state(const QString& name, QString expect, std::function<void(RenewController*)> set, bool inArabic = false) {
    return PreviewState{.name = name,
                        .screen = QStringLiteral("renew"),
                        .expectVisible = std::move(expect),
                        .show =
                            [set, inArabic](const PreviewContext& c) {
                                // The language comes first, so that the page is built in it.
                                if (inArabic) arabic();
                                if (auto* p = showRenew(c)) set(p);
                            },
                        .hide = rest};
}

QList<PreviewState> renewStates() {
    QList<PreviewState> list;
    const auto quoted = [](RenewController* p) { p->previewOptions(eligible(), quote(), plan()); };
    list << state(QStringLiteral("renew_quote"), QStringLiteral("renew_pay_button"), quoted);
    list << state(QStringLiteral("renew_quote_ar"), QStringLiteral("renew_pay_button"), quoted, true);
    list << state(QStringLiteral("renew_open_invoice"), QStringLiteral("renew_open_invoice_button"), [](RenewController* p) {
        // The open invoice covers two periods, 2 x 59.00 = 118.00. No quote is passed along with
        // it.
        p->previewOptions(eligible(R"({"open_renewal":{"invoice_id":88,"total":"118.00","times":2,"payment_url":"https://billing.quorbix.test/i/88"}})"),
                          std::nullopt, plan());
    });
    const auto refusal = [](RenewController* p) {
        p->previewOptions(eligible(R"({"eligible":false,"reason_code":"PAYPAL_WEB_FLOW_REQUIRED","web_flow_url":"https://billing.quorbix.test/paypal"})"),
                          std::nullopt, std::nullopt);
    };
    list << state(QStringLiteral("renew_refusal"), QStringLiteral("renew_paypal_continue_button"), refusal);
    list << state(QStringLiteral("renew_refusal_ar"), QStringLiteral("renew_paypal_continue_button"), refusal, true);
    list << state(QStringLiteral("renew_loading"), QString(), [](RenewController* p) { p->previewLoading(); });
    list << state(QStringLiteral("renew_error"), QStringLiteral("renew_retry_options"), [](RenewController* p) {
        p->previewOptionsError(QStringLiteral("The renewal could not be completed. Please try again, or contact support if it keeps happening."));
    });
    list << state(QStringLiteral("renew_following"), QStringLiteral("renewProgress"), [](RenewController* p) {
        // The quote is put in place before the notice. The status is the stage in between: the
        // payment is paid, its application still pending.
        p->previewOptions(eligible(), quote(), plan());
        p->previewNotice(QStringLiteral("Finish the payment in your browser, then come back to this screen."),
                         RenewStatus::fromData(data(R"({"renewal_id":5,"payment_state":"paid","application_state":"pending"})")));
    });
    return list;
}

// The list is built during static initialization, before any window exists. renewStates() may
// therefore only create names and functions; whatever touches the views or parses data belongs
// inside the lambdas.
const Registrar registrar(renewStates());

} // namespace
} // namespace qn::preview
