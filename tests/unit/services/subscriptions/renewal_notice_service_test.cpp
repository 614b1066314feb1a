// The renewal reminder of a session over the key-value store on disk and the fake account API's
// invoice list, on the fake clock: when it shows and in which words, the midnight tick, late and
// foreign answers, the close that outlives a restart on the same day, App Store subscribers, and
// the one fetch per session.
#include "../account/account_api_harness.h"
#include "app_localizations.h"
#include "services/account/iap_status_service.h"
#include "services/subscriptions/renewal_notice_service.h"
#include "support/account_storage_env.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <QDateTime>

using namespace qn;
using namespace qn::test;

namespace {

Task<> nothing() { co_return; }

Json experiment(Json arm, Json days, std::optional<const char*> key = std::nullopt) {
    Json e{{"arm", arm}, {"days_remaining", days}};
    if (key) e["message_key"] = *key;
    return e;
}

// One application run: the App Store status cache and the notice over a store in the given folder.
struct AppRun {
    AppRun(const QString& dir, FakeClock& clock) : kv(dir, clock) {
        runTask(kv.initialize());
        safe = std::make_unique<SafeStorageService>([this] { return &kv; }, clock);
        safe->initialize(init);
        init.markInitialized();
        drainEvents();
        iap.attach(*safe, clock);
        iap.enableStorageReads();
        notice = std::make_unique<RenewalNoticeService>(clock, iap, safe.get());
    }
    ~AppRun() {
        notice.reset();
        drainEvents();
    }
    KeyValueStore kv;
    StorageInitService init;
    std::unique_ptr<SafeStorageService> safe;
    IapStatusService iap;
    std::unique_ptr<RenewalNoticeService> notice;
};

class RenewalNotices : public AccountApiTest {
protected:
    void SetUp() override {
        AccountApiTest::SetUp();
        english = lookupAppLocalizations(QStringView(u"en"));
        run = std::make_unique<AppRun>(dir.path(), clock);
        signIn(kEmail);
    }
    void TearDown() override {
        run.reset();
        AccountApiTest::TearDown();
    }
    RenewalNoticeService& notice() { return *run->notice; }
    void signIn(const QString& email) {
        run->safe->write(QStringLiteral("currentUserEmail"), Json(toStd(email.toLower())), QStringLiteral("test"));
        drainEvents();
    }
    // An invoice answer to a request sent now (or with the given generation and sequence).
    void answer(Json data) {
        const quint64 generation = notice().sessionGeneration();
        const quint64 sequence = notice().nextInvoiceRequestSequence();
        notice().updateFromInvoicesPayload(data, generation, sequence);
    }
    void answerWith(Json value) { answer(Json{{"renewal_experiment", value}, {"invoices", Json::array()}}); }
    // What the card says, empty when it does not show.
    QString card() {
        const std::optional<RenewalNotice> shown = notice().shown();
        return shown ? RenewalNoticeService::message(*english, *shown, notice().dayTick()) : QString();
    }
    // To the same local time on the next day (one midnight crossed).
    void nextDay() { clock.advance(24LL * 3600 * 1000); }
    void restart() {
        run.reset();
        run = std::make_unique<AppRun>(dir.path(), clock);
    }

    qn::test::TempDir dir;
    FakeClock clock;
    ScopedClock scoped{clock};
    std::unique_ptr<AppLocalizations> english;
    std::unique_ptr<AppRun> run;
};

TEST_F(RenewalNotices, ShowsFromSevenDaysBeforeUntilThreeDaysAfterInTheArmsWording) {
    const QString discount = QStringLiteral("Your plan expires in 2 days — 15% off is already on your renewal invoice, renew now");
    struct Case {
        Json value;
        QString shown;
    };
    const std::vector<Case> cases{
        {experiment(1, 7), QStringLiteral("Your plan expires in 7 days — renew now")},
        {experiment(1, 1), QStringLiteral("Your plan expires in 1 day — renew now")},
        {experiment(1, 8), QString()},
        {experiment(1, 0), QStringLiteral("Your plan expires today — renew now")},
        {experiment(1, -1), QStringLiteral("Your plan has expired — renew now")},
        {experiment(1, -3), QStringLiteral("Your plan has expired — renew now")},
        {experiment(1, -4), QString()},
        {experiment(0, 2), QString()},
        {experiment(3, 2), QString()},
        {experiment(-1, 2), QString()},
        {experiment(2, 2, "renewal_d7_discount"), discount},
        {experiment(" 2 ", "2", "renewal_d7_discount"), discount},
        {experiment(2.0, 2, "renewal_d7_discount"), discount},
        {experiment(2, 0, "renewal_d7_discount"), QStringLiteral("Your plan expires today — 15% off is already on your renewal invoice, renew now")},
        {experiment(2, -2, "renewal_d7_discount"), QStringLiteral("Your plan has expired — 15% off is still on your renewal invoice, renew now")},
        {experiment(1, 2, "renewal_d7_discount"), QStringLiteral("Your plan expires in 2 days — renew now")},
        {experiment(2, 2, "renewal_other"), QStringLiteral("Your plan expires in 2 days — renew now")},
        {experiment(2.5, 2), QString()},
        {experiment(true, 2), QString()},
        {Json{{"arm", 1}}, QString()},
        {Json("arm 1"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        answerWith(experiment(1, 3));  // a card in place first: each case replaces it
        ASSERT_FALSE(card().isEmpty());
        answerWith(c.value);
        EXPECT_EQ(card(), c.shown);
    }
}

TEST_F(RenewalNotices, TheMidnightTickBringsANoticeIntoRangeAndCountsItDown) {
    notice().refreshDay();
    answerWith(experiment(1, 8));
    EXPECT_EQ(card(), QString());
    int heard = 0;
    notice().addListener([&] { ++heard; });

    nextDay();
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 7 days — renew now"));
    EXPECT_GE(heard, 1);
    nextDay();
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 6 days — renew now"));

    // A clock set back a day counts as a change of day too.
    clock.setEpochMs(clock.epochMs() - 24LL * 3600 * 1000);
    notice().refreshDay();
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 7 days — renew now"));
}

TEST_F(RenewalNotices, OnlyTheNewestAnswerOfTheSessionCounts) {
    answerWith(experiment(1, 5));
    // No key: the card stays; null: it goes.
    answer(Json{{"invoices", Json::array()}});
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 5 days — renew now"));

    // Two requests in flight; the older answer lands last and is ignored, as is a repeat of the newest.
    const quint64 generation = notice().sessionGeneration();
    const quint64 older = notice().nextInvoiceRequestSequence();
    const quint64 newer = notice().nextInvoiceRequestSequence();
    notice().updateFromInvoicesPayload(Json{{"renewal_experiment", experiment(1, 2)}}, generation, newer);
    notice().updateFromInvoicesPayload(Json{{"renewal_experiment", experiment(1, 4)}}, generation, older);
    notice().updateFromInvoicesPayload(Json{{"renewal_experiment", experiment(1, 6)}}, generation, newer);
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 2 days — renew now"));

    answerWith(Json());
    EXPECT_EQ(card(), QString());

    // A request sent before a sign-out answers after the next sign-in: never shown.
    answerWith(experiment(1, 3));
    const quint64 before = notice().nextInvoiceRequestSequence();
    notice().clear();
    EXPECT_EQ(card(), QString());
    notice().updateFromInvoicesPayload(Json{{"renewal_experiment", experiment(1, 3)}}, generation, before);
    notice().updateFromInvoicesPayload(Json{{"renewal_experiment", experiment(1, 3)}}, notice().sessionGeneration(), before);
    EXPECT_EQ(card(), QString());
    answerWith(experiment(1, 3));
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 3 days — renew now"));
}

TEST_F(RenewalNotices, AClosedCardStaysClosedForTheSessionAndAcrossARestartThatDay) {
    notice().refreshDay();
    answerWith(experiment(1, 5));
    notice().dismissForSession();
    EXPECT_EQ(card(), QString());
    answerWith(experiment(1, 4));  // a later answer carries it again
    EXPECT_EQ(card(), QString());

    restart();
    answerWith(experiment(1, 5));
    EXPECT_EQ(card(), QString());
    int fetches = 0;
    std::function<Task<>()> fetch = [&fetches]() -> Task<> {
        ++fetches;
        return nothing();
    };
    runTask(notice().ensureDeliveredThisSession(fetch));
    EXPECT_EQ(fetches, 0);  // closed: no fetch either

    // Another account on this device is not bound by the close.
    signIn(QStringLiteral("Other@Example.test"));
    restart();
    answerWith(experiment(1, 5));
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 5 days — renew now"));

    // The next day the first account's card comes back after a restart...
    signIn(kEmail);
    nextDay();
    restart();
    answerWith(experiment(1, 4));
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 4 days — renew now"));
    // ...and in a running application at the midnight tick.
    notice().refreshDay();
    notice().dismissForSession();
    nextDay();
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 3 days — renew now"));

    // Sign-out forgets the close.
    notice().dismissForSession();
    notice().clear();
    restart();
    answerWith(experiment(1, 3));
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 3 days — renew now"));
}

TEST_F(RenewalNotices, AnAppStoreSubscriberNeverSeesTheCard) {
    answerWith(experiment(1, 2));
    ASSERT_FALSE(card().isEmpty());
    int heard = 0;
    notice().addListener([&] { ++heard; });
    ASSERT_TRUE(runTask(run->iap.publishStatus(true, true, QStringLiteral("  USER@example.test "))));
    run->iap.notifyChanged();
    EXPECT_EQ(card(), QString());
    EXPECT_GE(heard, 1);

    // The cache cleared (sign-out's step): the card may show again.
    runTask(run->iap.clearCache());
    EXPECT_EQ(run->iap.isIapSubscriber(), std::nullopt);
    EXPECT_FALSE(run->kv.read("iap_user_status_owner"));
    EXPECT_FALSE(run->kv.read("iap_user_status"));
    answerWith(experiment(1, 2));
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 2 days — renew now"));
}

TEST_F(RenewalNotices, TheSessionsInvoiceFetchRunsOnceAndFeedsTheCard) {
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, {QStringLiteral("127.0.0.1")}, &clock);
    api.billing().account(kEmail)->renewalExperiment = experiment(2, 1, "renewal_d7_discount");
    AccountApiContext context = api.context();
    context.renewalNotice = &notice();
    const QString path = fake::FakeAccountServer::addonEndpoint(QStringLiteral("invoices.php"));

    int started = 0;
    std::function<Task<>()> fetch = [&started, context]() -> Task<> {
        ++started;
        return [](AccountApiContext c) -> Task<> {
            WHMCSService billing(c);
            const WhmcsInvoiceListResult list = co_await billing.fetchInvoices(1);
            (void)list;
        }(context);
    };
    const SharedFuture<void> first = share(notice().ensureDeliveredThisSession(fetch));
    const SharedFuture<void> second = share(notice().ensureDeliveredThisSession(fetch));
    runTask([](SharedFuture<void> a, SharedFuture<void> b) -> Task<> {
        co_await a;
        co_await b;
    }(first, second));
    runTask(notice().ensureDeliveredThisSession(fetch));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(api.server().countTo(path), 1);
    EXPECT_EQ(card(), QStringLiteral("Your plan expires in 1 day — 15% off is already on your renewal invoice, renew now"));

    // A failing fetch is swallowed and still counts as the session's delivery.
    notice().clear();
    api.server().respondOnce(path, fake::FakeResponse::json(Json{{"success", false}, {"message", "down"}}, 500));
    runTask(notice().ensureDeliveredThisSession(fetch));
    runTask(notice().ensureDeliveredThisSession(fetch));
    EXPECT_EQ(started, 2);
    EXPECT_EQ(card(), QString());
}

} // namespace
