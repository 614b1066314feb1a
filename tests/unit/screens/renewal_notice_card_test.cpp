// The renewal reminder card over the application's own services after a real sign-in: the home
// screen fetches the first invoice page once per session, the card words the answer's reminder,
// "Renew now" opens the invoices, the close hides it, and sign-out forgets it.
#include "app_localizations.h"
#include "components/renewal_notice/renewal_notice_card.h"
#include "core/async/shared_future.h"
#include "fake_billing.h"
#include "screens/home/home_controller.h"
#include "services/account/app_state_service.h"
#include "services/account/auth_service.h"
#include "services/account/iap_status_service.h"
#include "services/subscriptions/renewal_notice_service.h"
#include "app/wiring/subscriptions_wiring.h"
#include "settings_screen_fixture.h"

using namespace qn;

namespace {

// The account that SetUp() creates and signs in with; the App Store status in the last test is
// published under the same address.
const QString kNoticeEmail = QStringLiteral("user@example.test");
const QString kNoticePassword = QStringLiteral("correct horse");
const QString kNoticeInvoices = fake::FakeAccountServer::addonEndpoint(QStringLiteral("invoices.php"));

// Signs in through the real AuthService, then lets the home screen fetch the notice. The card and
// the tests both look at the one RenewalNoticeService of the application's services, so what the
// card dismisses is what sign-out has to forget.
class RenewalNoticeCardTest : public test::SettingsScreenFixture {
protected:
    // The base class is constructed first, so its server already exists when this member is
    // initialised.
    fake::FakeBilling billing{server};
    std::unique_ptr<HomeController> home;

    // Closing the card writes a mark to storage, which the tests read back.
    bool withKeyValueStore() const override { return true; }
    bool opensScreen() const override { return false; }

    void SetUp() override {
        // The sign-in state is reset both before and after a test, so that neither test starts out
        // with the other's session.
        AuthService::resetStateForTests();
        // The account has to exist before the login below. Its three remaining days are the number
        // in the card's message.
        billing.addAccount(kNoticeEmail, kNoticePassword).renewalExperiment = Json{{"arm", 1}, {"days_remaining", 3}};
        test::SettingsScreenFixture::SetUp();
        // A mark left in storage would make the notice start out dismissed.
        services->safeStorage().remove(QStringLiteral("renewal_notice_dismissed"), QStringLiteral("test"));
        const AuthResult signedIn = test::runLong(services->auth().login(kNoticeEmail, kNoticePassword));
        ASSERT_TRUE(signedIn.success) << signedIn.message.value_or(QString()).toStdString();
        services->appState().userStateNotifier.setValue(UserState::loginNormal);
        // The sign-in's own requests are dropped, so a count of one means the home screen's fetch.
        server.clearRequests();
    }
    void TearDown() override {
        // The home screen is unloaded while the services it uses are still there; the pointer is
        // empty if openHome() was never reached.
        if (home) home->unload();
        home.reset();
        test::SettingsScreenFixture::TearDown();
        AuthService::resetStateForTests();
    }
    RenewalNoticeService& notice() { return services->subscriptions().renewalNotice; }
    void openHome() {
        home = std::make_unique<HomeController>();
        home->setContext(views.get());
        home->load();
        // The request is counted before its answer has been handled, so the wait also asks for a
        // notice to show.
        ASSERT_TRUE(test::pumpUntil([&] { return server.countTo(kNoticeInvoices) >= 1 && notice().shown().has_value(); }));
    }
};

TEST_F(RenewalNoticeCardTest, HomeFetchesOnceAndTheCardOpensTheInvoicesOrClosesForTheSession) {
    openHome();
    RenewalNoticeCard card;
    card.setContext(views.get());
    EXPECT_TRUE(card.shown());
    EXPECT_EQ(card.message(), QStringLiteral("Your plan expires in 3 days — renew now"));
    const QList<fake::RecordedRequest> asked = server.requestsTo(kNoticeInvoices);
    ASSERT_EQ(asked.size(), 1);
    // The reminder comes with the first page of invoices, so a single row is enough.
    EXPECT_EQ(asked[0].json().value_or(Json()).value("limit", Json()), Json(1));

    // A second sign-in standing in the same session fetches nothing more.
    services->appState().userStateNotifier.setValue(UserState::loginExpired);
    test::drainEvents();
    EXPECT_EQ(server.countTo(kNoticeInvoices), 1);

    card.renew();
    ASSERT_TRUE(test::pumpUntil([&] { return views->navigator()->current() == Navigator::Route::Invoices; }));

    // The mark goes to storage as well as hiding the card, which is what the next test expects
    // sign-out to remove.
    card.dismiss();
    EXPECT_FALSE(card.shown());
    EXPECT_TRUE(services->safeStorage().read(QStringLiteral("renewal_notice_dismissed"), QStringLiteral("test")).has_value());
}

TEST_F(RenewalNoticeCardTest, SignOutForgetsTheNoticeTheCloseAndTheAppStoreStatus) {
    openHome();
    // Puts the two App Store entries in storage, so that finding them gone at the end means
    // something.
    ASSERT_TRUE(test::runLong(services->iapStatus().publishStatus(false, false, kNoticeEmail)));
    notice().dismissForSession();
    test::runLong(services->auth().logout());
    test::drainEvents();
    EXPECT_FALSE(notice().shown());
    // With dismissed() also false, the notice is gone because it was forgotten, not because the
    // close still hides it.
    EXPECT_FALSE(notice().dismissed());
    EXPECT_FALSE(services->safeStorage().read(QStringLiteral("renewal_notice_dismissed"), QStringLiteral("test")).has_value());
    EXPECT_FALSE(services->safeStorage().read(QStringLiteral("iap_user_status_owner"), QStringLiteral("test")).has_value());
    EXPECT_FALSE(services->safeStorage().read(QStringLiteral("iap_user_status"), QStringLiteral("test")).has_value());
}

} // namespace
