// The sign-in screen's controller over the application's own services: the fake account API answered
// in-process, a keyring that records what it holds, in-memory preferences and the fake clock.
#include "screens/login/login_controller.h"
#include "app/keyring_status.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "fake_billing.h"
#include "services/account/app_state_service.h"
#include "services/account/auth_service.h"
#include "services/account/last_used_credentials_service.h"
#include "services/account/privacy_consent_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/keyring_notice.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_bootstrap.h"
#include "support/fake_keyring.h"
#include "support/run_task.h"
#include "support/test_services.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;
using fake::FakeAccountServer;
using fake::FakeBilling;

namespace {

const QString kLoginEmail = QStringLiteral("road@example.test");
const QString kLoginPassword = QStringLiteral("right-horse-battery");
const QString kProducts = FakeAccountServer::addonEndpoint(QStringLiteral("products.php"));
const QString kLoginRegister = FakeAccountServer::addonEndpoint(QStringLiteral("register.php"));

Json loginPlan(const char* id, const char* en, const char* zh, int pid) {
    return Json{{"id", id}, {"platform", "web"}, {"nameEn", en}, {"nameZh", zh}, {"priceDollar", "9.99"},
                {"orgPriceDollar", "12.99"}, {"pid", pid}, {"billingCycle", "Monthly"}};
}

// A package with a node to connect through: a usable one.
Json activePackage() {
    return Json{{"id", 1}, {"name", "Gold"}, {"status", "Active"}, {"uuid", "5d2c8e3a-0f1b-4c7d-9a6e-2b4f8c1d3e5a"},
                {"node", Json::array({Json{{"type", "trojan"}, {"name", "Tokyo 1"}, {"address", "198.51.100.7"}, {"client_port", "443"},
                                           {"snidomain", "jp.example.test"}, {"tls", "tls"}, {"country", "jp"}}})}};
}

class RecordingLoginLauncher final : public UrlLauncher {
public:
    QList<QUrl> opened;
    Task<bool> canLaunch(QUrl) override { co_return true; }
    Task<bool> launchExternal(QUrl url) override {
        opened << url;
        co_return true;
    }
    Task<bool> launchPlatformDefault(QUrl url) override {
        opened << url;
        co_return true;
    }
};

class LoginScreenTest : public ::testing::Test {
protected:
    qn::test::TempDir data;
    QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    FakeAccountServer server;  // answered in-process
    FakeBilling billing{server};
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    std::unique_ptr<test::TestServices> root;
    RecordingLoginLauncher launcher;
    std::unique_ptr<LoginScreenController> login;

    void SetUp() override {
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        AuthService::resetStateForTests();
        LastUsedCredentialsService::clear();
        billing.addAccount(kLoginEmail, kLoginPassword, Json::array({activePackage()}));
        billing.plans = Json::array({loginPlan("p-month", "Monthly", "月付", 1), loginPlan("p-year", "Yearly", "年付", 2)});
        root = std::make_unique<test::TestServices>(std::make_shared<fake::FakeAccountTransport>(server), keyring);
        Clock::setInstance(&root->clock);
        // The key-value store the sign-in publishes the products to, on disk under the data home.
        run(root->services.storageBootstrap().runPostFrameStorageInitialization(root->services.storageInit(), root->services.storeReaders()), 30000);
        // Every test starts from a user who has not allowed anything yet.
        run(root->services.privacyConsent().setConsentGranted(false), 30000);
        root->views.navigator()->resetTo(Navigator::Route::Login);
        login = std::make_unique<LoginScreenController>();
        login->setUrlLauncher(&launcher);
        login->setContext(&root->views);
    }
    void TearDown() override {
        login.reset();
        test::drainEvents();
        root.reset();
        Clock::setInstance(nullptr);
        AuthService::resetStateForTests();
        LastUsedCredentialsService::clear();
        if (savedDataHome.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", savedDataHome);
    }

    template <typename T>
    T run(Task<T> task, qint64 maxMs = 120000) {
        const SharedFuture<T> f = share(std::move(task));
        // Fake time for the screen's timers; the HTTPS exchanges are real work that a busy machine
        // may not finish within those steps, so the result is then awaited in real time.
        test::advanceUntilDone(root->clock, f, maxMs);
        return test::waitLong(f);
    }
    // Opens the consent dialog and answers it as the user would.
    bool consent(bool allow) {
        const SharedFuture<bool> answered = share(login->promptPrivacyConsent());
        test::pumpUntil([&] { return login->consentDialogOpen(); });
        login->answerConsent(allow);
        EXPECT_TRUE(test::advanceUntilDone(root->clock, answered, 10000));
        return test::waitLong(answered);
    }
    void fill(const QString& email, const QString& password) {
        login->setEmail(email);
        login->setPassword(password);
    }
    std::optional<Json> pref(const char* key) { return root->preferences.value(QString::fromLatin1(key)); }
};

TEST(LoginScreenRules, CheckEmailLooksOnlyAtTheFirstAt) {
    const std::pair<const char*, bool> cases[] = {
        {"a@b", true}, {" a@@b ", true}, {"road@example.test", true},
        {"", false}, {"   ", false}, {"ab", false}, {"@ab", false}, {"ab@", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(LoginScreenController::checkEmail(QString::fromUtf8(text)), ok) << text;
}

TEST(LoginScreenRules, TheFormIsCompactOnSmallScreensRoomyOnLargeAndWidthWeighsThreeTimesHeight) {
    const AuthLayoutMetrics small = AuthLayoutMetrics::fromViewport(320, 640);
    EXPECT_EQ(small.roominess, 0);
    EXPECT_EQ(small.fieldHeight, 46);
    EXPECT_EQ(small.submitHeight, 50);
    EXPECT_EQ(AuthLayoutMetrics::fromViewport(200, 400).logoSize, 96);
    const AuthLayoutMetrics large = AuthLayoutMetrics::fromViewport(430, 860);
    EXPECT_EQ(large.roominess, 1);
    EXPECT_EQ(large.tabBarHeight, 60);
    EXPECT_EQ(large.logoSize, 120);
    EXPECT_DOUBLE_EQ(large.consentCheckboxScale, 1.2);
    const AuthLayoutMetrics wide = AuthLayoutMetrics::fromViewport(430, 640);
    EXPECT_DOUBLE_EQ(wide.roominess, 0.75);
    EXPECT_DOUBLE_EQ(wide.iconSize, 20 + 4 * 0.75);
    EXPECT_DOUBLE_EQ(wide.logoSize, 96 + 24 * 0.75);
}

// The submit checks in their order; the first failing one is the one the user sees.
TEST_F(LoginScreenTest, SubmitChecksRunInOrderAndAnEmptyPasswordReachesTheServer) {
    struct Case {
        const char* what;
        bool consented;
        LoginScreenController::Tab tab;
        const char* email;
        const char* first;
        const char* confirm;
        const char* error;
    };
    const Case cases[] = {
        {"consent before a bad e-mail", false, LoginScreenController::Tab::SignIn, "ab@", "", "", "Please read and check first"},
        {"bad e-mail", true, LoginScreenController::Tab::SignIn, "@ab", "", "", "Error, username is not in email format"},
        {"no first name", true, LoginScreenController::Tab::Register, "a@b", "", "", "Please enter your first and last name"},
        {"passwords differ", true, LoginScreenController::Tab::Register, "a@b", "Ann", "other", "Error, the passwords entered twice"},
    };
    for (const Case& c : cases) {
        if (c.consented != login->privacyChecked()) consent(c.consented);
        login->selectTab(c.tab);
        fill(QString::fromUtf8(c.email), QStringLiteral("pw"));
        login->setFirstName(QString::fromUtf8(c.first));
        login->setLastName(QStringLiteral("Bo"));
        login->setConfirmPassword(QString::fromUtf8(c.confirm));
        run(login->submitTask());
        EXPECT_TRUE(login->errorMessage().startsWith(QString::fromUtf8(c.error))) << c.what << ": " << login->errorMessage().toStdString();
    }
    EXPECT_EQ(server.countTo(FakeBilling::panelPath()), 0);
    EXPECT_EQ(server.countTo(kLoginRegister), 0);

    login->selectTab(LoginScreenController::Tab::SignIn);
    fill(kLoginEmail, QString());
    run(login->submitTask());
    EXPECT_FALSE(login->errorMessage().isEmpty());
    EXPECT_EQ(root->views.navigator()->current(), Navigator::Route::Login);
    EXPECT_GE(server.countTo(FakeBilling::panelPath()), 1) << "an empty password goes to the server";
}

TEST_F(LoginScreenTest, EachTabKeepsItsOwnTextsAndErrorAlsoWhenTheAnswerComesAfterASwitch) {
    using Tab = LoginScreenController::Tab;
    consent(true);
    fill(kLoginEmail, QStringLiteral("mistyped"));
    run(login->submitTask());
    const QString refused = login->errorMessage();
    ASSERT_FALSE(refused.isEmpty());

    // The registration tab shows none of it; what is typed there stays there.
    login->selectTab(Tab::Register);
    EXPECT_EQ(login->email(), QString());
    EXPECT_EQ(login->password(), QString());
    EXPECT_EQ(login->errorMessage(), QString());
    fill(QStringLiteral("new@example.test"), QStringLiteral("fresh"));
    login->selectTab(Tab::SignIn);
    EXPECT_EQ(login->email(), kLoginEmail);
    EXPECT_EQ(login->password(), QStringLiteral("mistyped"));
    EXPECT_EQ(login->errorMessage(), refused);

    // A refusal that arrives once the registration tab is shown lands on the sign-in tab.
    const SharedFuture<void> pending = share(login->submitTask());
    login->selectTab(Tab::Register);
    test::advanceUntilDone(root->clock, pending, 120000);
    test::waitLong(pending);
    EXPECT_EQ(login->errorMessage(), QString());
    EXPECT_EQ(login->email(), QStringLiteral("new@example.test"));
    EXPECT_EQ(login->password(), QStringLiteral("fresh"));
    login->selectTab(Tab::SignIn);
    EXPECT_FALSE(login->errorMessage().isEmpty());
    EXPECT_EQ(root->views.navigator()->current(), Navigator::Route::Login);
}

TEST_F(LoginScreenTest, ASignInWithRememberOnStoresThePairAndTheAccountAndGoesHome) {
    run(login->loadTask());
    consent(true);
    fill(QStringLiteral("  ") + kLoginEmail + QStringLiteral(" "), kLoginPassword);
    run(login->submitTask());
    EXPECT_TRUE(login->errorMessage().isEmpty()) << login->errorMessage().toStdString();
    EXPECT_EQ(keyring->entries["secure_email"], kLoginEmail);
    EXPECT_EQ(keyring->entries["secure_password"], kLoginPassword);
    const auto saved = pref("saved_credentials_v1");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(QString::fromStdString(saved->dump()).contains(kLoginEmail));
    EXPECT_EQ(login->savedEmails(), QStringList{kLoginEmail});
    EXPECT_EQ(root->views.navigator()->current(), Navigator::Route::Home);
    EXPECT_EQ(root->views.navigator()->depth(), 1);
    EXPECT_FALSE(login->notRemembered());
}

TEST_F(LoginScreenTest, AKeyringThatRefusesThePairSignsInAndSaysTheAccountWillNotBeRemembered) {
    keyring->failWrites = true;
    consent(true);
    fill(kLoginEmail, kLoginPassword);
    run(login->submitTask());
    EXPECT_EQ(root->views.navigator()->current(), Navigator::Route::Home);
    EXPECT_TRUE(login->notRemembered());
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_EQ(SnackbarService::instance().text(), QStringLiteral("Signed in, but this account could not be saved on this device and will not be remembered."));
}

// An earlier sign-out that did not finish (its marker still stored, its account's selection left
// behind) is ended by the sign-in itself before the new session is stored: the next start keeps the
// new session instead of finishing the old sign-out over it.
TEST_F(LoginScreenTest, ASignInEndsAnUnfinishedSignOutSoTheNextStartKeepsTheNewSession) {
    SafeStorageService& store = root->services.safeStorage();
    ASSERT_TRUE(store.write(QString::fromLatin1(AppStateService::kPendingSignOutKey), Json(true), QStringLiteral("test")));
    ASSERT_TRUE(store.write(QStringLiteral("selectedProduct"), Json("earlier-account-package"), QStringLiteral("test")));
    test::drainEvents();

    const AuthResult result = run(root->services.auth().login(kLoginEmail, kLoginPassword));
    ASSERT_TRUE(result.success) << result.message.value_or(QString()).toStdString();
    test::drainEvents();
    EXPECT_NE(store.readBool(QString::fromLatin1(AppStateService::kPendingSignOutKey)), std::optional<bool>(true));
    EXPECT_FALSE(store.read(QStringLiteral("selectedProduct")).has_value()) << "the earlier account's selection stayed";

    // The next start.
    root->services.secureStorage().clearSessionCredentials();
    EXPECT_EQ(run(root->services.appState().getInitialState()), UserState::loginNormal);
    EXPECT_EQ(keyring->entries["secure_email"], kLoginEmail);
    EXPECT_EQ(keyring->entries["secure_password"], kLoginPassword);
}

// A start that cannot read the keyring says why the person has to sign in: always when the keyring
// is there and refuses, and without any keyring only when an account was signed in here.
TEST_F(LoginScreenTest, AStartThatCannotReadTheKeyringSaysWhyItAsksToSignIn) {
    const struct {
        const char* what;
        bool refuses;
        bool wasSignedIn;
        bool told;
    } cases[] = {
        {"a keyring that refuses the read", true, false, true},
        {"no keyring, an account signed in before", false, true, true},
        {"no keyring, nobody signed in before", false, false, false},
    };
    SafeStorageService& store = root->services.safeStorage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeyringNotice::instance().resetForTests();
        installKeyringNoticeView();
        SnackbarService::instance().hide();
        root->clock.advance(10000);  // past the message line's repeat window
        keyring->entries["secure_email"] = kLoginEmail;
        keyring->entries["secure_password"] = kLoginPassword;
        keyring->failReads = c.refuses;
        keyring->unavailable = !c.refuses;
        if (c.wasSignedIn) store.write(QStringLiteral("currentUserEmail"), Json("road@example.test"), QStringLiteral("test"));
        else store.remove(QStringLiteral("currentUserEmail"), QStringLiteral("test"));
        test::drainEvents();
        EXPECT_EQ(run(root->services.appState().getInitialState()), UserState::notLogin);
        EXPECT_EQ(SnackbarService::instance().visible(), c.told);
        if (c.told)
            EXPECT_EQ(SnackbarService::instance().text(),
                      QStringLiteral("The keyring could not be read (it is locked or did not answer), so please sign in again."));
    }
    keyring->failReads = false;
    keyring->unavailable = false;
}

TEST_F(LoginScreenTest, RememberOffClearsWhatWasStoredAndTheSignInAddsNoAccount) {
    keyring->entries["secure_email"] = QStringLiteral("old@example.test");
    keyring->entries["secure_password"] = QStringLiteral("old pw");
    root->preferences.values.insert(QStringLiteral("saved_credentials_v1"),
                               Json(R"([{"email":"old@example.test","updatedAt":1}])"));
    root->preferences.values.insert(QStringLiteral("remember_credentials_pref_v1"), Json("false"));
    run(login->loadTask());
    EXPECT_FALSE(login->rememberCredentials());
    EXPECT_TRUE(login->savedEmails().isEmpty());
    EXPECT_EQ(keyring->entries.count("secure_email"), 0u);
    EXPECT_EQ(keyring->entries.count("secure_password"), 0u);
    EXPECT_FALSE(pref("saved_credentials_v1").has_value());

    consent(true);
    fill(kLoginEmail, kLoginPassword);
    run(login->submitTask());
    EXPECT_EQ(root->views.navigator()->current(), Navigator::Route::Home);
    EXPECT_FALSE(pref("saved_credentials_v1").has_value());
    EXPECT_EQ(keyring->entries.count("secure_password"), 0u);
}

TEST_F(LoginScreenTest, RememberedAccountsFillPickAndDelete) {
    root->preferences.values.insert(QStringLiteral("saved_credentials_v1"),
                               Json(R"([{"email":"a@example.test","updatedAt":2},{"email":"b@example.test","updatedAt":1}])"));
    keyring->entries["secure_email"] = QStringLiteral("a@example.test");
    keyring->entries["secure_password"] = QStringLiteral("pw-a");
    run(login->loadTask());
    EXPECT_EQ(login->savedEmails(), (QStringList{"a@example.test", "b@example.test"}));
    EXPECT_EQ(login->email(), "a@example.test");
    EXPECT_EQ(login->password(), "pw-a");

    login->chooseSavedEmail(QStringLiteral(" A@example.test "));  // the same account keeps the password
    EXPECT_EQ(login->password(), "pw-a");
    login->chooseSavedEmail(QStringLiteral("b@example.test"));  // another one has to be typed
    EXPECT_EQ(login->email(), "b@example.test");
    EXPECT_TRUE(login->password().isEmpty());

    login->setPassword(QStringLiteral("typed"));
    login->deleteSavedEmail(QStringLiteral("a@example.test"));  // not the shown one: fields stay
    test::pumpUntil([&] { return login->savedEmails().size() == 1; });
    EXPECT_EQ(login->email(), "b@example.test");
    EXPECT_EQ(login->password(), "typed");
    EXPECT_EQ(keyring->entries.count("secure_email"), 0u) << "the pair belonged to the deleted account";

    login->deleteSavedEmail(QStringLiteral("b@example.test"));  // the shown one: both fields empty
    test::pumpUntil([&] { return login->savedEmails().isEmpty(); });
    EXPECT_TRUE(login->email().isEmpty());
    EXPECT_TRUE(login->password().isEmpty());
}

TEST_F(LoginScreenTest, WithoutAWorkingOriginTheErrorIsFollowedByTheNetworkHintForThirtySeconds) {
    for (const QString& path : {FakeAccountServer::probeEndpoint(), FakeAccountServer::pathsEndpoint()})
        server.respond(path, fake::FakeResponse::json(Json{{"error", "down"}}, 503));
    consent(true);
    fill(kLoginEmail, kLoginPassword);
    run(login->submitTask());
    EXPECT_EQ(root->views.navigator()->current(), Navigator::Route::Login);
    EXPECT_FALSE(login->errorMessage().isEmpty());
    auto& snackbar = SnackbarService::instance();
    ASSERT_TRUE(snackbar.visible());
    EXPECT_TRUE(snackbar.text().startsWith(QStringLiteral("We couldn't reach our servers from your current network."))) << snackbar.text().toStdString();
    root->clock.advance(29000);
    test::drainEvents();
    EXPECT_TRUE(snackbar.visible());
    root->clock.advance(1500);
    test::drainEvents();
    EXPECT_FALSE(snackbar.visible());
}

TEST_F(LoginScreenTest, ASignOutDuringTheSignInLeavesNoErrorNoNavigationAndNoKeyringWrite) {
    std::optional<SharedFuture<void>> signOut;
    QObject::connect(&server, &FakeAccountServer::requestReceived, &server, [&](const fake::RecordedRequest& request) {
        if (request.path == FakeBilling::panelPath() && !signOut) signOut = share(root->services.auth().logout());
    });
    consent(true);
    fill(kLoginEmail, kLoginPassword);
    run(login->submitTask());
    ASSERT_TRUE(signOut);
    test::waitLong(*signOut);
    EXPECT_TRUE(login->errorMessage().isEmpty()) << login->errorMessage().toStdString();
    EXPECT_EQ(root->views.navigator()->current(), Navigator::Route::Login);
    EXPECT_EQ(keyring->writes, 0);
}

TEST_F(LoginScreenTest, AnAccountWithoutActivePackagesSeesTheRenewalPageFirstAndClosingItGoesHome) {
    // Suspended, with nothing to connect through.
    billing.account(kLoginEmail)->packages = Json::array({Json{{"id", 1}, {"name", "Gold"}, {"status", "Suspended"}}});
    consent(true);
    fill(kLoginEmail, kLoginPassword);
    const SharedFuture<void> submitted = share(login->submitTask());
    Navigator* navigator = root->views.navigator();
    ASSERT_TRUE(test::pumpUntil([&] {
        root->clock.advance(10);
        return navigator->current() == Navigator::Route::Renewal;
    }));
    EXPECT_EQ(navigator->depth(), 2);
    navigator->pop();
    ASSERT_TRUE(test::advanceUntilDone(root->clock, submitted, 10000));
    EXPECT_EQ(navigator->current(), Navigator::Route::Home);
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(LoginScreenTest, PlansWaitForConsentAndRegistrationSendsTheChosenPlanAndOpensTheAutoLoginAddress) {
    run(login->loadTask());
    login->selectTab(LoginScreenController::Tab::Register);
    run(login->fetchAvailablePlans());
    EXPECT_EQ(server.countTo(kProducts), 0) << "no plan request without consent";
    EXPECT_EQ(login->planState(), LoginScreenController::PlanState::Empty);

    EXPECT_TRUE(consent(true));
    ASSERT_TRUE(test::pumpUntil([&] { return login->planState() == LoginScreenController::PlanState::Ready; }));
    ASSERT_EQ(server.countTo(kProducts), 1);
    EXPECT_EQ(server.requestsTo(kProducts).first().queryItems().queryItemValue("env"), "production");
    EXPECT_EQ(login->selectedProductId(), "p-month");
    EXPECT_EQ(login->plans()->data(login->plans()->index(1), PlanListModel::NameRole).toString(), "Yearly");
    EXPECT_EQ(login->plans()->data(login->plans()->index(1), PlanListModel::PriceRole).toString(), "$9.99 / Monthly");

    login->selectPlan(QStringLiteral("p-year"));
    fill(QStringLiteral(" new@example.test "), QStringLiteral("secret-1"));
    login->setConfirmPassword(QStringLiteral("secret-1"));
    login->setFirstName(QStringLiteral(" Ann "));
    login->setLastName(QStringLiteral(" Bo "));
    run(login->submitTask());
    ASSERT_EQ(server.countTo(kLoginRegister), 1);
    const Json body = server.requestsTo(kLoginRegister).first().json().value_or(Json());
    EXPECT_EQ(body.value("email", ""), "new@example.test");
    EXPECT_EQ(body.value("firstName", ""), "Ann");
    EXPECT_EQ(body.value("lastName", ""), "Bo");
    EXPECT_EQ(body.value("productId", ""), "p-year");
    ASSERT_EQ(launcher.opened.size(), 1);
    EXPECT_EQ(launcher.opened.first().toString(), "https://billing.example.test/dologin.php?token=t");
    EXPECT_EQ(root->views.navigator()->current(), Navigator::Route::Login) << "registration does not sign in";
    EXPECT_EQ(keyring->entries["secure_email"], "new@example.test");
}

TEST_F(LoginScreenTest, APaymentAddressThatIsNotHttpsIsNotOpened) {
    server.respond(kLoginRegister, fake::FakeResponse::json(Json{
        {"success", true}, {"msg", nullptr},
        {"data", Json{{"productId", "p-month"}, {"pid", 1}, {"clientId", "7"}, {"email", "new@example.test"}, {"orderId", "9"}, {"serviceIds", "3"},
                      {"invoiceId", "12"}, {"invoiceUrl", nullptr}, {"autoLoginUrl", "http://billing.example.test/dologin.php?token=t"},
                      {"workflow", "invoice"}}}}));
    consent(true);
    ASSERT_TRUE(test::pumpUntil([&] { return login->planState() == LoginScreenController::PlanState::Ready; }));
    login->selectTab(LoginScreenController::Tab::Register);
    fill(QStringLiteral("new@example.test"), QStringLiteral("secret-1"));
    login->setConfirmPassword(QStringLiteral("secret-1"));
    login->setFirstName(QStringLiteral("Ann"));
    login->setLastName(QStringLiteral("Bo"));
    run(login->submitTask());
    ASSERT_EQ(server.countTo(kLoginRegister), 1);
    EXPECT_TRUE(login->errorMessage().isEmpty()) << login->errorMessage().toStdString();
    EXPECT_TRUE(launcher.opened.isEmpty());
    EXPECT_EQ(SnackbarService::instance().text(), "Error opening URL");
}

TEST_F(LoginScreenTest, ARefusalUnchecksTheBoxIsRecordedAndSendsNoPlanRequest) {
    EXPECT_FALSE(consent(false));
    EXPECT_FALSE(login->privacyChecked());
    test::drainEvents();
    EXPECT_EQ(server.countTo(kProducts), 0);
    EXPECT_FALSE(run(root->services.privacyConsent().isConsentGranted()));
    EXPECT_EQ(root->services.privacyConsent().sessionConsent(), std::optional<bool>(false));
    // Closed with the back action: a refusal too.
    const SharedFuture<bool> answered = share(login->promptPrivacyConsent());
    test::pumpUntil([&] { return login->consentDialogOpen(); });
    login->dismissConsent();
    ASSERT_TRUE(test::advanceUntilDone(root->clock, answered, 10000));
    EXPECT_FALSE(test::waitLong(answered));
}

// The remote-control form: its submit checks and the keys of the tab selector and submit control.
TEST_F(LoginScreenTest, TheTvFormPromptsForConsentChecksInputsAndNeverRegisters) {
    login->setTvOverride(true);
    EXPECT_TRUE(login->tv());

    // One press: the consent dialog, then straight on with the checks (both fields empty: the e-mail's error only).
    const SharedFuture<void> pressed = share(login->submitTvTask());
    test::pumpUntil([&] { return login->consentDialogOpen(); });
    login->answerConsent(true);
    ASSERT_TRUE(test::advanceUntilDone(root->clock, pressed, 10000));
    EXPECT_EQ(login->errorMessage(), "Error, username is not in email format");

    using M = LoginScreenController::TvMove;
    using C = LoginScreenController::TvControl;
    EXPECT_EQ(login->tvKey(C::Submit, Qt::Key_Down), M::Swallow);
    EXPECT_EQ(login->tvKey(C::Submit, Qt::Key_Up), M::FocusPrevious);
    EXPECT_EQ(login->tvKey(C::LoginTab, Qt::Key_Up), M::Swallow);
    EXPECT_EQ(login->tvKey(C::LoginTab, Qt::Key_Left), M::None);
    EXPECT_EQ(login->tvKey(C::LoginTab, Qt::Key_Right), M::FocusRegisterTab);
    EXPECT_EQ(login->tab(), LoginScreenController::Tab::Register);

    login->setFirstName(QStringLiteral("Ann"));
    login->setLastName(QStringLiteral("Bo"));
    fill(kLoginEmail, QStringLiteral("pw"));
    login->setConfirmPassword(QStringLiteral("pw"));
    run(login->submitTvTask());
    EXPECT_EQ(login->errorMessage(), "This feature is only available on iOS");
    EXPECT_EQ(server.countTo(kLoginRegister), 0);
    EXPECT_EQ(server.countTo(kProducts), 1) << "only the consent's plan load";

    // The terms links name the address in a dialog; no browser is asked.
    login->showTvTerms(LoginScreenController::TvTerms::Privacy);
    EXPECT_TRUE(login->tvTermsOpen());
    EXPECT_EQ(login->tvTermsAddress(), LoginScreenController::privacyPolicyUrl());
    EXPECT_TRUE(login->tvTermsBody().contains(LoginScreenController::privacyPolicyUrl()));
    login->closeTvTerms();
    EXPECT_FALSE(login->tvTermsOpen());
    EXPECT_TRUE(launcher.opened.isEmpty());
}

} // namespace
