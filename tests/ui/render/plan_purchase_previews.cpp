// The web plan purchase page: its plans, no plans, a failed load, and the duplicate-subscription
// dialog in its default and unpaid-order layouts; Arabic mirrored.
#include "app/view_context.h"
#include "controllers/locale_controller.h"
#include "preview_registry.h"
#include "screens/renewal/renewal_controller.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace qn::preview {
namespace {

// Opens the purchase page for an active account and returns its controller, or null if the window
// holds none by that name. The caller has to check for null before using it.
RenewalController* showPurchase(const PreviewContext& context) {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::Active);
    views.navigator()->resetTo(Navigator::Route::Home);
    views.navigator()->resetTo(Navigator::Route::Renewal);
    // Pages waiting for deletion go before the search below: findChild() returns one match, and
    // that could otherwise be the controller of an earlier purchase page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return context.window->findChild<RenewalController*>(QStringLiteral("renewalController"));
}

// Plans and dialogs set through the controller are not undone here, because showPurchase()
// navigates afresh and looks the controller up again for every render.
void rest() {
    ViewContext& views = ViewContext::instance();
    views.account()->setStatus(AccountModel::Status::SignedOut);
    views.navigator()->resetTo(Navigator::Route::Login);
}

// Both language fields get the same name, so the plan reads alike whichever one is displayed. The
// price is text and keeps its digits as written.
IAPPresent plan(const QString& id, const QString& name, const QString& price, const QString& cycle) {
    IAPPresent p;
    p.id = id;
    p.nameEn = name;
    p.nameZh = name;
    p.priceDollar = price;
    p.billingCycle = cycle;
    return p;
}

QList<IAPPresent> plans() {
    return {plan(QStringLiteral("m"), QStringLiteral("Monthly"), QStringLiteral("9.99"), QStringLiteral("Monthly")),
            plan(QStringLiteral("q"), QStringLiteral("Quarterly"), QStringLiteral("26.99"), QStringLiteral("Quarterly")),
            plan(QStringLiteral("y"), QStringLiteral("Yearly, with unlimited devices and priority support"), QStringLiteral("89.99"),
                 QStringLiteral("Annually"))};
}

// Lays the top-level keys of `extra` over a default answer with two services. "{}" leaves the
// default as it is; the unpaid-order state adds three keys and keeps the services and the nonce.
// `extra` must be a valid JSON object, as the parse results are used unchecked.
DuplicateSubscriptionPayload payload(const char* extra) {
    Json data = *parseJson(QByteArray(R"({
        "services":[{"service_id":11,"product_name":"Pro Yearly","days_left":12,"quota_used_pct":49.5,"is_iap":false,
                     "offers":[{"kind":"A","eligible":true},{"kind":"B","eligible":true,"price":"4.50","currency_code":"USD"}]},
                    {"service_id":12,"product_name":"Family","days_left":3,"quota_used_pct":100,"exhausted":true,"is_iap":true}],
        "nonce":"n-1"})"));
    const Json more = *parseJson(QByteArray(extra));
    // The merge is shallow: a key that exists in both is replaced whole, so an `extra` with
    // "services" would have to list every service it wants.
    for (auto it = more.begin(); it != more.end(); ++it) data[it.key()] = it.value();
    return *DuplicateSubscriptionPayload::fromJson(data);
}

PreviewState state(const QString& name, QString expect, std::function<void(RenewalController*)> set, bool inArabic = false) {
    return PreviewState{.name = name,
                        .screen = QStringLiteral("plan_purchase"),
                        .expectVisible = std::move(expect),
                        .show =
                            [set, inArabic](const PreviewContext& c) {
                                // The language is switched before the page opens and before `set`
                                // runs. It has to happen in show(), because the render loop
                                // selects English just ahead of it.
                                if (inArabic) RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
                                // Without a controller nothing is set; the render then depends on
                                // the expected item, whose absence is reported as a failure.
                                if (auto* p = showPurchase(c)) set(p);
                            },
                        .hide = rest};
}

QList<PreviewState> purchaseStates() {
    QList<PreviewState> list;
    const auto listed = [](RenewalController* p) { p->previewPlans(plans()); };
    list << state(QStringLiteral("plan_purchase"), QStringLiteral("renewalBuy"), listed);
    list << state(QStringLiteral("plan_purchase_ar"), QStringLiteral("renewalBuy"), listed, true);
    // The empty and the failed page both wait for the refresh button, so the check alone does not
    // tell them apart; the pictures do.
    list << state(QStringLiteral("plan_purchase_empty"), QStringLiteral("renewalRefresh"), [](RenewalController* p) { p->previewPlans({}); });
    list << state(QStringLiteral("plan_purchase_error"), QStringLiteral("renewalRefresh"),
                  [](RenewalController* p) { p->previewState(false, QStringLiteral("Unable to process purchase: Failed to load plans")); });
    // The plans come first so that the dialog lies over a filled page. The English and the Arabic
    // state share this lambda.
    const auto duplicate = [](RenewalController* p) {
        p->previewPlans(plans());
        p->previewDialog(payload("{}"));
    };
    list << state(QStringLiteral("duplicate_dialog"), QStringLiteral("dup_sub_purchase_anyway"), duplicate);
    list << state(QStringLiteral("duplicate_dialog_ar"), QStringLiteral("dup_sub_purchase_anyway"), duplicate, true);
    // The "lead" key asks for the unpaid-order layout, and the state waits for that layout's own
    // leading button, where the default layout is recognised by "purchase anyway".
    list << state(QStringLiteral("duplicate_dialog_unpaid"), QStringLiteral("dup_sub_pay_unpaid_lead"), [](RenewalController* p) {
        p->previewPlans(plans());
        p->previewDialog(payload(R"({"lead":"pay_unpaid","unpaid_order":{"invoice_id":5,"invoice_url":"https://billing.quorbix.test/i/5"},
                                     "renew_url":"https://billing.quorbix.test/renew"})"));
    });
    return list;
}

const Registrar registrar(purchaseStates());

} // namespace
} // namespace qn::preview
