// Buying a plan on the web against the fake account API: the plans, the payment page in the
// (recording) browser, the duplicate-subscription dialog with its nonce, and the sign-in session
// ending while the page is open.
#include "app/l10n_qml.h"
#include "app/navigator.h"
#include "app/view_context.h"
#include "screens/renew/renew_controller.h"
#include "screens/renewal/plan_purchase_launcher.h"
#include "screens/renewal/renewal_controller.h"
#include "services/account/registration_service.h"
#include "services/platform/url_launcher.h"
#include "services/ui/snackbar_service.h"
#include "storage/auth_session_generation.h"
#include "support/account_storage_env.h"
#include "support/log_capture.h"
#include "unit/services/account/account_api_harness.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;
using fake::FakeResponse;

namespace {

const QString kRegister = fake::FakeAccountServer::addonEndpoint(QStringLiteral("register.php"));

class RecordingBrowser final : public UrlLauncher {
public:
    QList<QUrl> launched;
    Task<bool> canLaunch(QUrl) override { co_return true; }
    Task<bool> launchExternal(QUrl url) override {
        launched << url;
        co_return true;
    }
    Task<bool> launchPlatformDefault(QUrl url) override {
        launched << url;
        co_return true;
    }
};

Json plan(const char* id, const char* en) {
    return Json{{"id", id}, {"platform", "web"}, {"nameEn", en}, {"nameZh", en}, {"priceDollar", "9.99"},
                {"orgPriceDollar", "12.99"}, {"pid", 1}, {"billingCycle", "Monthly"}};
}

Json duplicateRefusal(const char* extra = "{}") {
    Json data = *parseJson(QByteArray(R"({
        "services":[{"service_id":11,"product_name":"Pro","days_left":12,"quota_used_pct":49.5,"exhausted":false,"is_iap":false,
                     "offers":[{"kind":"A","eligible":true}],"offer_url":"https://billing.quorbix.test/offers/11"},
                    {"service_id":12,"product_name":"Lite","days_left":3,"usage_known":false,"is_iap":true}],
        "nonce":"n-77"})"));
    const Json more = *parseJson(QByteArray(extra));
    for (auto it = more.begin(); it != more.end(); ++it) data[it.key()] = it.value();
    return Json{{"success", false}, {"msg", "You already have an active service"}, {"code", "HAS_ACTIVE_SERVICE"}, {"data", data}};
}

class PlanPurchase : public AccountApiTest {
protected:
    void SetUp() override {
        AccountApiTest::SetUp();
        appLocalizationsQml()->setLocale(QStringLiteral("en"));
        env = std::make_unique<AccountStorageEnv>();
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::inProcess, QStringList{"127.0.0.1"}, &env->clock);
        api->billing().plans = Json::array({plan("p-month", "Monthly"), plan("p-year", "Yearly")});
        snackbar = std::make_unique<SnackbarService>(&env->clock);
        ViewServices services;
        services.clock = &env->clock;
        services.pages = pages();
        view = std::make_unique<ViewContext>(services);
        view->navigator()->resetTo(Navigator::Route::Subscriptions);
    }
    void TearDown() override {
        page.reset();
        view.reset();
        snackbar.reset();
        api.reset();
        env.reset();
        AccountApiTest::TearDown();
    }
    PagesServices pages() {
        PagesServices p;
        p.accountApi = api->context();
        p.snackbar = snackbar.get();
        p.clock = &env->clock;
        p.urls = &browser;
        p.arguments = arguments;
        return p;
    }
    // The page as the launcher opens it, for the signed-in account.
    void open(bool withSession = true) {
        if (withSession) {
            PlanPurchaseArguments a;
            a.email = kEmail;
            a.password = kPassword;
            a.sessionEndCount = AuthSessionGeneration::endCount();
            arguments->purchase = a;
        }
        page = std::make_unique<RenewalController>();
        page->setRegistration(std::make_shared<RegistrationService>(*api->apiPath, api->transport, &env->clock));
        page->setContext(view.get());
        page->setPages(pages(), true);
        pumpUntil([&] { return page->phase() != RenewalController::Phase::Loading; }, 5000);
    }
    QList<Json> registrations() const {
        QList<Json> out;
        for (const auto& r : api->server().requestsTo(kRegister)) out << r.json().value_or(Json());
        return out;
    }

    std::unique_ptr<AccountStorageEnv> env;
    std::unique_ptr<AccountApiHarness> api;
    std::unique_ptr<SnackbarService> snackbar;
    std::shared_ptr<PageArguments> arguments = std::make_shared<PageArguments>();
    RecordingBrowser browser;
    std::unique_ptr<ViewContext> view;
    std::unique_ptr<RenewalController> page;
};

TEST_F(PlanPurchase, AnInvoiceForTheChosenPlanOpensItsPaymentPage) {
    open();
    ASSERT_EQ(page->phase(), RenewalController::Phase::Ready);
    EXPECT_EQ(page->plans().size(), 2);
    page->select(1);
    runLong(page->startPurchaseFlow());
    const QList<Json> sent = registrations();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].value("productId", std::string()), "p-year");
    EXPECT_FALSE(sent[0].contains("ackDuplicate"));
    ASSERT_EQ(browser.launched.size(), 1);
    EXPECT_EQ(browser.launched[0].toString(), "https://billing.example.test/dologin.php?token=t");  // the auto-login link first
    EXPECT_EQ(snackbar->text(), "Processing payment...");
    EXPECT_FALSE(page->purchasing());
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
    EXPECT_EQ(services[0].toMap().value("line").toString(), "Pro · 12 days left · 50% used");
    EXPECT_EQ(services[1].toMap().value("line").toString(), "Lite · 3 days left");
    EXPECT_TRUE(page->dialogRenewVisible());  // one web-billed service: renewed inside the client
    page->answerDialog(int(DuplicateSubscriptionChoice::keepPlan));
    waitLong(keeping);
    EXPECT_EQ(registrations().size(), 1);
    EXPECT_TRUE(browser.launched.isEmpty());

    // Purchase anyway: register.php once more, with the nonce, then the payment page.
    api->server().respondOnce(kRegister, FakeResponse::json(duplicateRefusal(), 409));
    auto buying = share(page->startPurchaseFlow());
    ASSERT_TRUE(pumpUntil([&] { return page->dialogOpen(); }, 5000));
    page->answerDialog(int(DuplicateSubscriptionChoice::purchaseAnyway));
    waitLong(buying);
    const QList<Json> sent = registrations();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[2].value("ackDuplicate", std::string()), "n-77");
    EXPECT_EQ(browser.launched.size(), 1);

    // A second refusal of the acknowledged request shows only its message.
    api->server().respondOnce(kRegister, FakeResponse::json(duplicateRefusal(), 409));
    api->server().respondOnce(kRegister, FakeResponse::json(duplicateRefusal(), 409));
    auto twice = share(page->startPurchaseFlow());
    ASSERT_TRUE(pumpUntil([&] { return page->dialogOpen(); }, 5000));
    page->answerDialog(int(DuplicateSubscriptionChoice::purchaseAnyway));
    waitLong(twice);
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
    page->dialogPayUnpaid();
    drainEvents();
    EXPECT_TRUE(browser.launched.isEmpty());
    EXPECT_EQ(snackbar->text(), "This link is not available. Open it from the client area on the website.");
    page->dialogOpenOffer(QStringLiteral("https://billing.quorbix.test/offers/11"));
    pumpUntil([&] { return !browser.launched.isEmpty(); }, 5000);
    ASSERT_EQ(browser.launched.size(), 1);

    page->dialogRenew();
    drainEvents();
    EXPECT_EQ(view->navigator()->current(), Navigator::Route::RenewSubscription);
    ASSERT_TRUE(arguments->renew);
    EXPECT_EQ(arguments->renew->serviceId, 11);
    EXPECT_TRUE(page->dialogOpen());  // the dialog waits beneath the renew page
    view->navigator()->pop(QVariant(int(RenewPageResult::invoiceOpened)));
    drainEvents();
    page->answerDialog(-1);
    waitLong(buying);
    EXPECT_EQ(registrations().size(), 1);
}

TEST_F(PlanPurchase, AnEndedSessionClosesThePageAndAnEmptyListOffersRefresh) {
    open();
    AuthSessionGeneration::publishEnd();
    ASSERT_TRUE(pumpUntil([&] { return page->closed(); }, 5000));
    EXPECT_EQ(page->closedWith(), "sessionEnded");
    EXPECT_EQ(snackbar->text(), "Session expired");
    runLong(page->startPurchaseFlow());
    EXPECT_TRUE(registrations().isEmpty());

    api->billing().plans = Json::array();
    open(false);  // opened after a sign-in: no session check
    EXPECT_EQ(page->phase(), RenewalController::Phase::Empty);
    api->billing().plans = Json::array({plan("p-month", "Monthly")});
    runLong(page->loadPlans());
    EXPECT_EQ(page->selected(), 0);
}

} // namespace
