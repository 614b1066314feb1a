// Buying a plan on the web against the fake account API: the plans, the payment page in the
// (recording) browser, the duplicate-subscription dialog with its nonce, and the sign-in session
// ending while the page is open.
#include "app/navigator.h"
#include "app/view_context.h"
#include "screens/renew/renew_controller.h"
#include "screens/renewal/plan_purchase_launcher.h"
#include "screens/renewal/renewal_controller.h"
#include "billing_page_fixture.h"
#include "exceptions/api_path_exceptions.h"
#include "fake_renewal.h"
#include "models/whmcs/whmcs_invoice.h"
#include "services/subscriptions/renewal_service.h"
#include "services/account/registration_service.h"
#include "storage/auth_session_generation.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;
using fake::FakeResponse;

namespace {

// The same path is used to script refusals with respondOnce() and to read back what the page sent,
// so both sides of a test speak of one endpoint.
const QString kRegister = fake::FakeAccountServer::addonEndpoint(QStringLiteral("register.php"));

// Both plans cost 9.99 and differ only in id and name, so a test tells which one was bought by the
// productId in the request. The price comes back as "$9.99 USD" on the invoice checked further
// down.
Json plan(const char* id, const char* en) {
    return Json{{"id", id}, {"platform", "web"}, {"nameEn", en}, {"nameZh", en}, {"priceDollar", "9.99"},
                {"orgPriceDollar", "12.99"}, {"pid", 1}, {"billingCycle", "Monthly"}};
}

// Builds the 409 body that makes the page open its duplicate dialog. Keys in extra are laid over
// data at the top level only: {"lead":"pay_unpaid"} adds a key, while a "services" key would
// replace the whole list. Both texts are dereferenced straight after parsing, so extra must be
// valid JSON; the default {} changes nothing.
Json duplicateRefusal(const char* extra = "{}") {
    // The two services differ on purpose. Service 11 is billed on the web and has a known usage of
    // 49.5, which the dialog rounds to "50% used"; service 12 is an in-app purchase with unknown
    // usage, so its line ends after the days left.
    Json data = *parseJson(QByteArray(R"({
        "services":[{"service_id":11,"product_name":"Pro","days_left":12,"quota_used_pct":49.5,"exhausted":false,"is_iap":false,
                     "offers":[{"kind":"A","eligible":true}],"offer_url":"https://billing.quorbix.test/offers/11"},
                    {"service_id":12,"product_name":"Lite","days_left":3,"usage_known":false,"is_iap":true}],
        "nonce":"n-77"})"));
    const Json more = *parseJson(QByteArray(extra));
    for (auto it = more.begin(); it != more.end(); ++it) data[it.key()] = it.value();
    return Json{{"success", false}, {"msg", "You already have an active service"}, {"code", "HAS_ACTIVE_SERVICE"}, {"data", data}};
}

// Drives a RenewalController with no screen around it. Each test sets up what the fake server
// holds or answers, calls open(), runs the purchase, then checks three records: the bodies sent to
// register.php, the addresses handed to the recording browser and the snackbar's text. The
// server's record grows over the whole test, so request counts add up from one purchase to the
// next.
class PlanPurchase : public BillingPageFixture {
protected:
    // The base fixture must be up before api is used. The plans are put in place here because the
    // page fetches them as it opens, and there are two so that choosing index 1 differs from
    // leaving the selection alone.
    void SetUp() override {
        BillingPageFixture::SetUp();
        api->billing().plans = Json::array({plan("p-month", "Monthly"), plan("p-year", "Yearly")});
        view = makeView(Navigator::Route::Subscriptions);
    }
    // The page was given a raw pointer to the view, and its registration service refers to the api
    // and clock of the base fixture. It therefore goes first, then the view, then the base.
    void TearDown() override {
        page.reset();
        view.reset();
        BillingPageFixture::TearDown();
    }
    // The page as the launcher opens it, for the signed-in account.
    void open(bool withSession = true) {
        // The end count is read at this moment, so a publishEnd() later in the test leaves the
        // page holding a count from before the session ended.
        if (withSession) {
            PlanPurchaseArguments a;
            a.email = kEmail;
            a.password = kPassword;
            a.sessionEndCount = AuthSessionGeneration::endCount();
            arguments->purchase = a;
        }
        // A second open() in one test replaces the page but keeps the server, its request record
        // and the browser's list.
        page = std::make_unique<RenewalController>();
        // The registration service runs on the fake's transport and the test clock, which is what
        // puts its requests into the record that registrations() reads.
        page->setRegistration(std::make_shared<RegistrationService>(*api->apiPath, api->transport, &env->clock));
        page->setContext(view.get());
        page->setPages(pages(), true);
        // The wait ends on any phase other than Loading, and its result is not checked here. A
        // test that depends on Ready or Empty asserts the phase itself.
        pumpUntil([&] { return page->phase() != RenewalController::Phase::Loading; }, 5000);
    }
    // Returns the bodies in the order they were received. A request whose body does not parse is
    // kept as a null value, so the size still equals the number of requests.
    QList<Json> registrations() const {
        QList<Json> out;
        for (const auto& r : api->server().requestsTo(kRegister)) out << r.json().value_or(Json());
        return out;
    }

    std::unique_ptr<ViewContext> view;
    std::unique_ptr<RenewalController> page;
};

TEST_F(PlanPurchase, AnInvoiceForTheChosenPlanOpensItsPaymentPage) {
    open();
    ASSERT_EQ(page->phase(), RenewalController::Phase::Ready);
    EXPECT_EQ(page->plans().size(), 2);
    // Index 1 is the second plan of SetUp(), so the request must carry "p-year".
    page->select(1);
    // runLong() waits for the whole purchase, which suits a flow that opens no dialog. Where a
    // dialog is expected the tests hold the purchase with share() instead, because it finishes
    // only after an answer.
    runLong(page->startPurchaseFlow());
    const QList<Json> sent = registrations();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("productId", std::string()), "p-year");
    // The acknowledgement belongs only to a request that follows a refusal, so a first request
    // must go without it.
    EXPECT_FALSE(sent[0].contains("ackDuplicate"));
    ASSERT_EQ(browser.launched.size(), 1);
    EXPECT_EQ(browser.launched[0].toString(), "https://billing.example.test/dologin.php?token=t");  // the auto-login link first
    EXPECT_EQ(snackbar->text(), "Processing payment...");
    EXPECT_FALSE(page->purchasing());
}

// Without a browser the purchase says what an unpaid invoice says in that case: that no browser is
// set up and what to do, in the person's language, never a launch failure's English reason.
TEST_F(PlanPurchase, APurchaseWithoutABrowserNamesTheReasonAndWhatToDo) {
    // With Arabic set before the page opens, an English reason leaking into the snackbar cannot
    // pass for the translated text.
    appLocalizationsQml()->setLocale(QStringLiteral("ar"));
    // The recording browser still notes each address it is asked to open when it refuses, which is
    // why two attempts are counted below.
    browser.opens = false;
    open();
    ASSERT_EQ(page->phase(), RenewalController::Phase::Ready);
    runLong(page->startPurchaseFlow());
    EXPECT_EQ(browser.launched.size(), 2) << "the desktop's browser, then the toolkit's handler";
    // The expected text is taken from the catalogue in the current language, so this check has to
    // come before the locale is set back.
    EXPECT_EQ(snackbar->text(), appLocalizationsQml()->catalogue().paymentPageNoBrowser());
    EXPECT_EQ(snackbar->variant(), SnackbarVariant::error);
    EXPECT_FALSE(snackbar->text().contains(QStringLiteral("Unable to launch")));
    EXPECT_FALSE(page->purchasing());
    // Other tests compare English texts, so the language is restored at the end.
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
}

// The demo's server refuses a second plan as the add-on does: the dialog offers to buy anyway, and
// the purchase goes through to an unpaid invoice for the plan's price, in its currency.
TEST_F(PlanPurchase, TheFakeServersOwnRefusalOfASecondPlanLeadsToAPurchaseThatGoesThrough) {
    // An existing package is enough for the fake server to refuse by its own rule; no answer is
    // scripted in this test.
    api->billing().account(kEmail)->packages = Json::array({Json{{"id", 2}, {"name", "Starter 20 GB"}, {"status", "Active"}}});
    open();
    page->select(1);
    // The purchase stops inside the dialog until it is answered. It is started and kept in a
    // handle, the events are pumped until the dialog is open, the answer is given, and only then
    // is the end awaited.
    auto buying = share(page->startPurchaseFlow());
    ASSERT_TRUE(pumpUntil([&] { return page->dialogOpen(); }, 5000)) << snackbar->text().toStdString();
    ASSERT_EQ(page->dialogServices().size(), 1);
    // Only the start of the line is compared, because the package above gives a name but no days
    // left or usage.
    EXPECT_TRUE(page->dialogServices()[0].toMap().value("line").toString().startsWith("Starter 20 GB"));
    page->answerDialog(int(DuplicateSubscriptionChoice::purchaseAnyway));
    waitLong(buying);
    const QList<Json> sent = registrations();
    ASSERT_EQ(sent.size(), 2);
    // The acknowledgement value was issued by the fake server in its refusal; the page has to hand
    // back exactly that one.
    EXPECT_EQ(sent[1].value("ackDuplicate", std::string()), "ack-2");
    EXPECT_EQ(browser.launched.size(), 1);
    const Json& invoices = api->billing().account(kEmail)->invoices;
    ASSERT_FALSE(invoices.empty());
    // The new invoice is the last in the account's list. Its total and balance are both $9.99 USD:
    // the price set in plan(), with nothing paid yet.
    const WhmcsInvoiceDetail created = WhmcsInvoiceDetail::fromJson(invoices.back());
    EXPECT_EQ(created.status, "Unpaid");
    EXPECT_EQ(created.formattedTotal(), "$9.99 USD");
    EXPECT_EQ(created.formattedBalance(), "$9.99 USD");
    EXPECT_TRUE(created.dueDate.has_value());
}

TEST_F(PlanPurchase, AnAccountWithAServiceIsWarnedAndMayPurchaseOnceWithTheNonce) {
    open();
    // Keep: nothing more is sent.
    api->server().respondOnce(kRegister, FakeResponse::json(duplicateRefusal(), 409));
    auto keeping = share(page->startPurchaseFlow());
    ASSERT_TRUE(pumpUntil([&] { return page->dialogOpen(); }, 5000));
    EXPECT_EQ(page->dialogTitle(), "You already have an active plan");
    const QVariantList services = page->dialogServices();
    ASSERT_EQ(services.size(), 2);
    // 49.5 is shown as a whole number, 50%. The next line has no usage part, since service 12 came
    // with usage_known false.
    EXPECT_EQ(services[0].toMap().value("line").toString(), "Pro · 12 days left · 50% used");
    EXPECT_EQ(services[1].toMap().value("line").toString(), "Lite · 3 days left");
    EXPECT_TRUE(page->dialogRenewVisible());  // one web-billed service: renewed inside the client
    page->answerDialog(int(DuplicateSubscriptionChoice::keepPlan));
    waitLong(keeping);
    // One request is the refused one. Keeping the plan adds none and opens no browser.
    EXPECT_EQ(registrations().size(), 1);
    EXPECT_TRUE(browser.launched.isEmpty());

    // Purchase anyway: register.php once more, with the nonce, then the payment page.
    api->server().respondOnce(kRegister, FakeResponse::json(duplicateRefusal(), 409));
    // A new purchase begins with an unacknowledged request again; the earlier refusal leaves no
    // nonce behind that would skip the dialog.
    auto buying = share(page->startPurchaseFlow());
    ASSERT_TRUE(pumpUntil([&] { return page->dialogOpen(); }, 5000));
    page->answerDialog(int(DuplicateSubscriptionChoice::purchaseAnyway));
    waitLong(buying);
    const QList<Json> sent = registrations();
    // One request from the kept plan and two from this purchase make three, so index 2 is the
    // acknowledged one.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[2].value("ackDuplicate", std::string()), "n-77");
    EXPECT_EQ(browser.launched.size(), 1);

    // A second refusal of the acknowledged request shows only its message.
    api->server().respondOnce(kRegister, FakeResponse::json(duplicateRefusal(), 409));
    // Each scripted answer serves one request. The first refusal opens the dialog and this one
    // meets the acknowledged request, which must not open the dialog again, or the user could go
    // round without end.
    api->server().respondOnce(kRegister, FakeResponse::json(duplicateRefusal(), 409));
    auto twice = share(page->startPurchaseFlow());
    ASSERT_TRUE(pumpUntil([&] { return page->dialogOpen(); }, 5000));
    page->answerDialog(int(DuplicateSubscriptionChoice::purchaseAnyway));
    waitLong(twice);
    // Three requests from before, plus the refused one and the acknowledged one.
    EXPECT_EQ(registrations().size(), 5);
    EXPECT_FALSE(page->dialogOpen());
    EXPECT_EQ(snackbar->text(), "You already have an active service");
}

TEST_F(PlanPurchase, TheDialogsLinksOpenOnlyAsHttpsAndItsRenewalRunsInTheClient) {
    open();
    api->server().respondOnce(kRegister, FakeResponse::json(
        duplicateRefusal(R"({"unpaid_order":{"invoice_id":5,"invoice_url":"javascript:alert"},"lead":"pay_unpaid"})"), 409));
    auto buying = share(page->startPurchaseFlow());
    ASSERT_TRUE(pumpUntil([&] { return page->dialogOpen(); }, 5000));
    EXPECT_EQ(page->dialogLead(), RenewalController::DialogLead::LeadPayUnpaid);
    // The address in the refusal has the javascript scheme. The events are drained before looking
    // at the browser, so a launch that was merely queued would be seen too.
    page->dialogPayUnpaid();
    drainEvents();
    EXPECT_TRUE(browser.launched.isEmpty());
    EXPECT_EQ(snackbar->text(), "This link is not available. Open it from the client area on the website.");
    // The dialog is still usable after the refused link, and an https address from the same answer
    // does open.
    page->dialogOpenOffer(QStringLiteral("https://billing.quorbix.test/offers/11"));
    pumpUntil([&] { return !browser.launched.isEmpty(); }, 5000);
    ASSERT_EQ(browser.launched.size(), 1);

    // Service 12 is an in-app purchase, so the renewal goes to service 11, the only web-billed
    // one. The purchase flow stays suspended in the dialog meanwhile.
    page->dialogRenew();
    drainEvents();
    EXPECT_EQ(view->navigator()->current(), Navigator::Route::RenewSubscription);
    ASSERT_TRUE(arguments->renew);
    EXPECT_EQ(arguments->renew->serviceId, 11);
    EXPECT_TRUE(page->dialogOpen());  // the dialog waits beneath the renew page
    view->navigator()->pop(QVariant(int(RenewPageResult::invoiceOpened)));
    drainEvents();
    // Closing with -1 ends the flow without an acknowledged request, so the count stays at one.
    page->answerDialog(-1);
    waitLong(buying);
    EXPECT_EQ(registrations().size(), 1);
}

TEST_F(PlanPurchase, AnEndedSessionClosesThePageAndAnEmptyListOffersRefresh) {
    open();
    // The page was opened with the earlier end count, so this makes it close itself. A purchase
    // started afterwards must send nothing.
    AuthSessionGeneration::publishEnd();
    ASSERT_TRUE(pumpUntil([&] { return page->closed(); }, 5000));
    EXPECT_EQ(page->closedWith(), "sessionEnded");
    EXPECT_EQ(snackbar->text(), "Session expired");
    runLong(page->startPurchaseFlow());
    EXPECT_TRUE(registrations().isEmpty());

    api->billing().plans = Json::array();
    // This page replaces the closed one. It finds no plans and reports Empty, which differs from a
    // failed load; loading again on the same page then picks the first plan.
    open(false);  // opened after a sign-in: no session check
    EXPECT_EQ(page->phase(), RenewalController::Phase::Empty);
    api->billing().plans = Json::array({plan("p-month", "Monthly")});
    runLong(page->loadPlans());
    EXPECT_EQ(page->selected(), 0);
}

} // namespace

namespace {

TEST_F(PlanPurchase, AResetLeadOpensItsQuotaLinkAndAnswersRefusalsInTheDialog) {
    // The renewal fake shares the account server and its billing data. Service 11 is registered
    // there because the quota link is asked for at the renewal endpoint, not at register.php.
    fake::FakeRenewal renewal(api->server(), api->billing());
    renewal.addRenewable(kEmail, 11, fake::FakeRenewal::eligibleOptions(11));
    const QString quota = fake::FakeRenewal::endpointPath();
    open();
    // The values sit at the edges of what the dialog shows. Service 11 is listed second but is the
    // lead, so it must move to the front; 130 percent must fill the bar and no more, giving 1.0;
    // 99.96 GB reads as 100 GB; and of the two B offers the button shows 4.50, not the 9.99 listed
    // first.
    const char* payload = R"({
        "services":[{"service_id":12,"product_name":"Lite","days_left":3,"is_iap":false},
                    {"service_id":11,"product_name":"Pro","days_left":12,"quota_used_pct":130,"quota_used_gb":99.96,
                     "quota_total_gb":100,"exhausted":true,"is_iap":false,"recommendation":"reset",
                     "offers":[{"kind":"B","eligible":true,"price":"9.99","currency_code":"USD"},
                               {"kind":"B","eligible":true,"price":"4.50","currency_code":"USD"},{"kind":"A","eligible":true}]}],
        "lead":"reset","lead_service_id":11,"nonce":"n-1"})";
    api->server().respondOnce(kRegister, FakeResponse::json(Json{{"success", false}, {"msg", "You already have an active service"},
                                                                 {"code", "HAS_ACTIVE_SERVICE"}, {"data", *parseJson(QByteArray(payload))}},
                                                            409));
    auto buying = share(page->startPurchaseFlow());
    ASSERT_TRUE(pumpUntil([&] { return page->dialogOpen(); }, 5000));
    EXPECT_EQ(page->dialogLead(), RenewalController::DialogLead::LeadReset);
    EXPECT_EQ(page->dialogTitle(), "Your plan is out of traffic");
    const QVariantMap lead = page->dialogServices().value(0).toMap();  // the lead service first, focused
    EXPECT_EQ(lead.value("id").toLongLong(), 11);
    EXPECT_TRUE(lead.value("focused").toBool());
    EXPECT_EQ(lead.value("usage").toDouble(), 1.0);
    EXPECT_EQ(lead.value("usageLine").toString(), "100 GB of 100 GB used");
    EXPECT_EQ(lead.value("quotaKey").toString(), "dup_sub_quota_11_offer");
    EXPECT_EQ(lead.value("quotaDetail").toString(), "Reset traffic now · 4.50 USD");
    // Service 12 came without offers, so it gets no quota button.
    EXPECT_FALSE(page->dialogServices().value(1).toMap().contains("quotaKey"));

    // An answer that is not an https address opens nothing.
    renewal.quotaUrl = QStringLiteral("http://billing.quorbix.test/quota");
    // The quota link runs while the purchase is still waiting in its dialog, so it must neither
    // answer nor close that dialog.
    runLong(page->openQuotaLink(11, QuotaLinkKind::offer));
    EXPECT_TRUE(browser.launched.isEmpty());
    EXPECT_EQ(snackbar->text(), "This link is not available. Open it from the client area on the website.");

    renewal.quotaUrl = QStringLiteral("https://billing.quorbix.test/quota?token=abc");
    runLong(page->openQuotaLink(11, QuotaLinkKind::offer));
    ASSERT_EQ(browser.launched.size(), 1);
    EXPECT_EQ(browser.launched[0].toString(), renewal.quotaUrl);
    EXPECT_TRUE(page->dialogOpen());

    // The usage changed meanwhile: the button gives way to the note until the dialog closes.
    api->server().respondOnce(quota, FakeResponse::json(Json{{"success", false}, {"code", "QUOTA_ACTION_NOT_ELIGIBLE"},
                                                             {"message", "Not eligible"}, {"reason", "not_exhausted"}}));
    // The reason not_exhausted turns into a note in place of the button. Nothing is opened, so the
    // browser's count stays at the one launch from before.
    runLong(page->openQuotaLink(11, QuotaLinkKind::offer));
    const QVariantMap noted = page->dialogServices().value(0).toMap();
    EXPECT_FALSE(noted.contains("quotaKey"));
    EXPECT_EQ(noted.value("quotaNote").toString(),
              "This plan's usage has changed. Close this window and try again to see the current options.");
    EXPECT_EQ(browser.launched.size(), 1);

    // The waiting purchase is finished here, before the fixture takes away the page it runs on.
    page->answerDialog(int(DuplicateSubscriptionChoice::keepPlan));
    waitLong(buying);
}

TEST(QuotaLinkFailures, RefusalsAreClassifiedByWhatTheUserCanDo) {
    // Builds a refusal the way the renewal service reports one: the code both parsed and as sent,
    // with status 200, since the verdict lies in the code and not in the HTTP status.
    auto refusal = [](const char* code, Json extras = Json::object()) {
        return std::make_exception_ptr(RenewalException(QStringLiteral("no"), renewErrorCodeFromWire(QString::fromLatin1(code)), 200,
                                                        QString::fromLatin1(code), std::move(extras)));
    };
    // One code splits by its reason: QUOTA_ACTION_NOT_ELIGIBLE gives usageChanged for
    // not_exhausted, notAvailable for open_invoice and temporary for invoice_state_unknown. A
    // reason that is absent or unfamiliar has its own result and is not taken for one of these. An
    // exception of an unrelated type counts as temporary, while a connection error counts as
    // network.
    const std::vector<std::pair<std::exception_ptr, QuotaLinkFailure>> cases{
        {std::make_exception_ptr(ApiPathOperationCancelled(QStringLiteral("before attempt"))), QuotaLinkFailure::cancelled},
        {std::make_exception_ptr(RenewalAuthException(QStringLiteral("no"), QStringLiteral("AUTH_INVALID_CREDENTIALS"), 401)),
         QuotaLinkFailure::authRefused},
        {refusal("QUOTA_SERVICE_OUT_OF_SCOPE"), QuotaLinkFailure::notAvailable},
        {refusal("QUOTA_PANEL_ROW_MISSING"), QuotaLinkFailure::notAvailable},
        {refusal("QUOTA_ACTION_NOT_ELIGIBLE", Json{{"reason", "not_exhausted"}}), QuotaLinkFailure::usageChanged},
        {refusal("QUOTA_ACTION_NOT_ELIGIBLE", Json{{"reason", "open_invoice"}}), QuotaLinkFailure::notAvailable},
        {refusal("QUOTA_ACTION_NOT_ELIGIBLE", Json{{"reason", "invoice_state_unknown"}}), QuotaLinkFailure::temporary},
        {refusal("QUOTA_ACTION_NOT_ELIGIBLE", Json{{"reason", "martian"}}), QuotaLinkFailure::ineligibleReasonUnknown},
        {refusal("QUOTA_ACTION_NOT_ELIGIBLE"), QuotaLinkFailure::ineligibleReasonUnknown},
        {refusal("QUOTA_LINK_RATE_LIMITED"), QuotaLinkFailure::rateLimited},
        {refusal("INVALID_QUOTA_LINK_INPUT"), QuotaLinkFailure::localDefect},
        {refusal("QUOTA_LINK_HOST_UNAVAILABLE"), QuotaLinkFailure::temporary},
        {refusal("QUOTE_STALE"), QuotaLinkFailure::temporary},
        {std::make_exception_ptr(HttpFailure(HttpFailureKind::connectionError, QStringLiteral("refused"))), QuotaLinkFailure::network},
        {std::make_exception_ptr(std::runtime_error("odd")), QuotaLinkFailure::temporary},
    };
    // The index in the message counts from 0, so "case 2" is the QUOTA_SERVICE_OUT_OF_SCOPE entry.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(classifyQuotaLinkFailure(cases[i].first), cases[i].second) << "case " << i;
}

} // namespace
