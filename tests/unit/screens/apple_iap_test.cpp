// The App Store purchase page: on this platform (no store) it says so and closes with no result,
// and the launcher reports the flow as opened; over a stand-in store it proves each purchase to
// "verify.php" once and returns "purchaseVerified", shows the service's refusals, and closes with
// "sessionEnded" when the sign-in ends meanwhile. Also the store companion's bookkeeping.
#include "app/navigator.h"
#include "app/view_context.h"
#include "billing_page_fixture.h"
#include "fake_account_server.h"
#include "screens/apple_iap/apple_iap_controller.h"
#include "screens/renewal/plan_purchase_launcher.h"
#include "services/subscriptions/storekit2_service.h"
#include "storage/auth_session_generation.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;
using fake::FakeResponse;

namespace {

// Purchases enter through the store service's deliver call, and the open page answers by posting a
// proof to the in-process server. The tests then check that request, the message line, the value
// the page closed with and the calls StandInStore recorded. An accepted proof completes the
// purchase and marks its id as verified, while a refused or unanswered one leaves it uncompleted.
// Work moves on as the tests drain events and advance the fake clock, so timeouts need no real
// waiting. The last test drives the service alone, without a page or a server.
const QString kVerify = fake::FakeAccountServer::addonEndpoint(QStringLiteral("verify.php"));

// Reports itself available, serves the transactions a test put in its lists and records the ids it
// is told to complete or finish. Its coroutines never suspend, so any waiting seen in a test comes
// from the service or the page.
class StandInStore final : public StorePurchases {
public:
    QStringList completed;
    QList<StoreTransaction> queued;
    QList<StoreTransaction> unfinished;
    // Both finish calls append here, so the one list also shows the order in which queued and
    // unfinished transactions were handled.
    QStringList finished;
    bool available() const override { return true; }
    Task<std::optional<Json>> transactionInfo(StorePurchaseUpdate update) override {
        // Echoes the ids of the update, so delivering "1001" must put "1001" in the request body
        // as transactionId. A missing purchase id becomes an empty string.
        Json info{{"transactionId", toStd(update.purchaseId.value_or(QString()))}, {"productId", toStd(update.productId)}};
        co_return info;
    }
    Task<> completePurchase(StorePurchaseUpdate update) override {
        completed << update.purchaseId.value_or(QString());
        co_return;
    }
    Task<QList<StoreTransaction>> queuedTransactions() override { co_return queued; }
    Task<> finishQueued(StoreTransaction t) override {
        finished << t.id.value_or(QString());
        co_return;
    }
    Task<QList<StoreTransaction>> unfinishedTransactions() override { co_return unfinished; }
    Task<> finishUnfinished(qint64 id) override {
        finished << QString::number(id);
        co_return;
    }
};

// Builds a paid update whose completion is still pending. The id is copied into a QString, so the
// caller may pass a pointer into a temporary.
StorePurchaseUpdate purchased(const char* id) {
    StorePurchaseUpdate u;
    u.purchaseId = QString::fromLatin1(id);
    u.productId = QStringLiteral("com.quorbix.monthly");
    u.status = StorePurchaseUpdate::Status::purchased;
    u.pendingCompletePurchase = true;
    return u;
}

class AppleIapPage : public BillingPageFixture {
protected:
    void SetUp() override {
        // The base has to run first: it creates the clock and the account API that makeView and
        // the store service refer to.
        BillingPageFixture::SetUp();
        view = makeView(Navigator::Route::Subscriptions);
        storeKit = std::make_unique<StoreKit2Service>(stand, env->clock);
    }
    void TearDown() override {
        // The page holds raw pointers to the store service and the view, and the service refers to
        // the clock owned by the base, so they are dropped in this order before the base lets go
        // of its own objects.
        page.reset();
        storeKit.reset();
        view.reset();
        BillingPageFixture::TearDown();
    }
    // The page as the launcher opens it for a purchase in return-to-caller mode.
    void open(StoreKit2Service& store) {
        AppleIapArguments a;
        a.email = kEmail;
        a.password = kPassword;
        a.renewalMode = true;
        a.returnToCaller = true;
        // A snapshot of how many sessions have ended so far. A later publishEnd moves the count
        // past it, which is how an end during this purchase can be told from an earlier one.
        a.sessionEndCount = AuthSessionGeneration::endCount();
        // Written into the object that the view's services and pages() already share, and before
        // the push, so the page finds its arguments when it starts.
        arguments->appleIap = a;
        // The push stays suspended until the page closes, so it runs as a task of its own. The
        // navigator is passed as a parameter, not captured, because the lambda object is gone
        // after this statement while the coroutine frame keeps its parameters.
        spawn(QStringLiteral("test.push"), [](Navigator* nav) -> Task<> {
            const std::optional<QVariant> closed = co_await nav->push(Navigator::Route::AppleIap);
            (void)closed;
        }(view->navigator()));
        page = std::make_unique<AppleIapController>();
        // pages() sets no store, so the page gets it here, before setPages starts it.
        page->setStore(&store);
        page->setContext(view.get());
        page->setPages(pages(), true);
    }
    void deliverAndSettle(StoreKit2Service& store, const StorePurchaseUpdate& update) {
        store.deliver(update);
        // Sixty steps of one second make 60 s of fake time, enough to pass the 45 s answer limit.
        // Draining before each step lets pending work start its timers before the clock moves, and
        // the drain after the loop handles what the last step released.
        for (int i = 0; i < 60; ++i) {
            drainEvents();
            env->clock.advance(1000);
        }
        drainEvents();
    }

    StandInStore stand;
    std::unique_ptr<StoreKit2Service> storeKit;
    std::unique_ptr<ViewContext> view;
    std::unique_ptr<AppleIapController> page;
};

TEST_F(AppleIapPage, WithoutAStoreThePageSaysSoClosesWithNoResultAndTheLauncherReportsOpened) {
    StoreUnavailable none;
    StoreKit2Service store(none, env->clock);
    PagesServices p = pages();
    p.store = &store;
    const SharedFuture<PlanPurchaseLaunchResult> flow = share(openPlanPurchaseFlow(view->navigator(), p, [] { return true; }, true));
    ASSERT_TRUE(pumpUntil([&] { return view->navigator()->current() == Navigator::Route::AppleIap; }));
    page = std::make_unique<AppleIapController>();
    page->setContext(view.get());
    page->setPages(p, true);
    // Checked without pumping events: setPages alone has to notice the missing store and close the
    // page.
    EXPECT_TRUE(page->closed());
    EXPECT_FALSE(page->closedWith().has_value());
    EXPECT_EQ(snackbar->text(), "This feature is only available on iOS");
    EXPECT_EQ(view->navigator()->current(), Navigator::Route::Subscriptions);
    EXPECT_EQ(waitLong(flow), PlanPurchaseLaunchResult::opened);
    EXPECT_EQ(api->server().countTo(kVerify), 0);
    // The page points at the store service local to this test, which is destroyed before TearDown
    // runs, so the page must go first.
    page.reset();
}

TEST_F(AppleIapPage, AVerifiedPurchaseIsProvedOnceCompletedAndReturnedToTheOpener) {
    StoreKit2Service& store = *storeKit;
    open(store);
    ASSERT_FALSE(page->closed());
    // The number 1 counts as success here, whereas the string "true" is refused in the next test.
    api->server().respondOnce(kVerify, FakeResponse::json(Json{{"success", 1}}));
    deliverAndSettle(store, purchased("1001"));

    const QList<fake::RecordedRequest> sent = api->server().requestsTo(kVerify);
    ASSERT_EQ(sent.size(), 1);
    const Json body = sent[0].json().value_or(Json());
    EXPECT_EQ(body.value("transactionId", std::string()), "1001");
    EXPECT_EQ(body.value("productId", std::string()), "com.quorbix.monthly");
    EXPECT_EQ(toQString(body.value("email", std::string())), kEmail);
    EXPECT_EQ(toQString(body.value("password", std::string())), kPassword);
    // The default is a null Json, so a field left out of the body would fail; the names must be
    // sent as empty strings.
    EXPECT_EQ(body.value("firstName", Json()), Json(""));
    EXPECT_EQ(body.value("lastName", Json()), Json(""));
    EXPECT_TRUE(body.value("appVersion", std::string()).find('+') != std::string::npos);
    EXPECT_EQ(stand.completed, QStringList{"1001"});
    EXPECT_TRUE(store.isServerVerified(QStringLiteral("1001")));
    EXPECT_TRUE(page->closed());
    EXPECT_EQ(page->closedWith().value_or(QVariant()).toString(), "purchaseVerified");
    EXPECT_EQ(view->navigator()->current(), Navigator::Route::Subscriptions);
}

TEST_F(AppleIapPage, RefusalsShowTheServicesWordsAndKeepThePurchaseOpenInTheStore) {
    StoreKit2Service& store = *storeKit;
    open(store);
    struct Case {
        FakeResponse answer;
        QString shown;
    };
    // A 500 with a message shows that message, a 500 without one falls back to the general text,
    // and a success given as a string is treated as a refusal.
    const QList<Case> cases{
        {FakeResponse::json(Json{{"success", false}, {"message", "Receipt already used"}}, 500), "Receipt already used"},
        {FakeResponse::json(Json{{"success", false}}, 500), "Verification failed"},
        {FakeResponse::json(Json{{"success", "true"}}), "Verification failed"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        api->server().respondOnce(kVerify, c.answer);
        // The ids run 2001, 2002, 2003. Each case needs a fresh one because a repeated id would
        // not be sent again.
        deliverAndSettle(store, purchased(QString::number(2000 + ++n).toLatin1().constData()));
        EXPECT_EQ(snackbar->text(), c.shown);
        env->clock.advance(5000);  // the message line clears before the next case
        drainEvents();
    }
    EXPECT_EQ(api->server().countTo(kVerify), 3);
    EXPECT_TRUE(stand.completed.isEmpty());
    EXPECT_FALSE(page->closed());

    // No answer within 45 s.
    api->server().respondOnce(kVerify, FakeResponse::hanging());
    deliverAndSettle(store, purchased("2100"));
    EXPECT_TRUE(snackbar->text().startsWith("Purchase verification failed: ")) << snackbar->text().toStdString();
    EXPECT_TRUE(stand.completed.isEmpty());

    // The same purchase again is not proved twice.
    api->server().respondOnce(kVerify, FakeResponse::json(Json{{"success", true}}));
    // Purchase 2001 was refused in the first case. The count stays at 4, three refusals plus the
    // unanswered 2100, so even a refused id is not posted again while this page is open.
    deliverAndSettle(store, purchased("2001"));
    EXPECT_EQ(api->server().countTo(kVerify), 4);
}

TEST_F(AppleIapPage, ASessionThatEndsDuringVerificationClosesThePageWithSessionEnded) {
    StoreKit2Service& store = *storeKit;
    open(store);
    auto gate = std::make_shared<fake::FakeGate>();
    api->server().holdAnswers(kVerify, gate);
    api->server().respondOnce(kVerify, FakeResponse::json(Json{{"success", false}}));
    // Delivered directly, since deliverAndSettle would advance 60 s and run into the answer limit
    // while the gate is still shut.
    store.deliver(purchased("3001"));
    ASSERT_TRUE(pumpUntil([&] { return api->server().countTo(kVerify) == 1; }));
    // The request has reached the server but its answer is held, so the page can close only
    // because of this signal.
    AuthSessionGeneration::publishEnd();
    ASSERT_TRUE(pumpUntil([&] { return page->closed(); }));
    EXPECT_EQ(page->closedWith().value_or(QVariant()).toString(), "sessionEnded");
    EXPECT_EQ(snackbar->text(), "Session expired");
    gate->open();
    drainEvents();
    EXPECT_TRUE(stand.completed.isEmpty());
}

TEST(StoreKit2Bookkeeping, KeepsTheNewestHundredVerifiedIdsAndFinishesOnlyWhatIsSafe) {
    FakeClock clock;
    StandInStore stand;
    StoreKit2Service store(stand, clock);
    // Marks 1 to 101, one more than is kept: "1" drops out and 2 to 101 remain, which makes 50 and
    // 60 below verified ids.
    for (int i = 1; i <= 101; ++i) store.markTransactionServerVerified(QString::number(i));
    EXPECT_EQ(store.serverVerified().size(), 100);
    EXPECT_FALSE(store.isServerVerified(QStringLiteral("1")));
    EXPECT_TRUE(store.isServerVerified(QStringLiteral("101")));

    const QString product = QStringLiteral("com.quorbix.monthly");
    using S = StoreTransaction::State;
    stand.queued = {{QStringLiteral("50"), product, S::purchased},            // verified duplicate: finished
                    {QStringLiteral("900"), product, S::purchased},           // not verified: preserved
                    {QStringLiteral("901"), QStringLiteral("other"), S::failed}};  // failed, any product: finished
    stand.unfinished = {{QStringLiteral("60"), product, S::purchased}, {QStringLiteral("x-7"), product, S::purchased}};
    // This new mark pushes out "2", which no later check uses.
    store.markTransactionServerVerified(QStringLiteral("x-7"));
    const SharedFuture<bool> done = share(store.clearAllPendingPurchases(product));
    ASSERT_TRUE(advanceUntilDone(clock, done, 5000));
    EXPECT_TRUE(waitLong(done));
    // The queue is handled first, giving 50 and 901, then the unfinished list, giving 60. "x-7" is
    // verified too, but finishUnfinished takes a qint64 and the id has no numeric form.
    EXPECT_EQ(stand.finished, (QStringList{"50", "901", "60"}));
    // Finishing a transaction also drops its verified mark, while the preserved "x-7" keeps its
    // own.
    EXPECT_FALSE(store.isServerVerified(QStringLiteral("50")));
    EXPECT_TRUE(store.isServerVerified(QStringLiteral("x-7")));  // not numeric: preserved
}

} // namespace
