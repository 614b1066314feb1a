// The account tab for a signed-in account over the application's own services: the fake account
// server (billing, closing, synced settings), the keyring, the preferences file on disk, scripted
// answers to the app-wide dialogs and the fake clock.
#include "app/l10n_qml.h"
#include "support/catalogue.h"
#include "app_localizations.h"
#include "core/async/shared_future.h"
#include "core/config/build_config.h"
#include "fake_account_close.h"
#include "fake_billing.h"
#include "fake_user_settings.h"
#include "screens/settings/account_section_controller.h"
#include "services/account/app_state_service.h"
#include "services/account/auth_service.h"
#include "services/account/iap_status_service.h"
#include "settings_screen_fixture.h"

using namespace qn;

namespace {

const QString kSignedInEmail = QStringLiteral("user@example.test");
const QString kSignedInPassword = QStringLiteral("correct horse");
const QString kSignedInClose = fake::FakeAccountServer::addonEndpoint(QStringLiteral("closeclient.php"));
const QString kIapLookup = fake::FakeAccountServer::addonEndpoint(QStringLiteral("check_iap_user.php"));

using test::texts;

class AccountTabSignedInTest : public test::SettingsScreenFixture {
protected:
    fake::FakeBilling billing{server};
    fake::FakeAccountClose closer{server, billing};
    fake::FakeUserSettings remoteCopy{server, billing};
    std::unique_ptr<AccountSectionController> section;

    bool withKeyValueStore() const override { return true; }
    bool opensScreen() const override { return false; }

    void SetUp() override {
        AuthService::resetStateForTests();
        billing.addAccount(kSignedInEmail, kSignedInPassword);
        test::SettingsScreenFixture::SetUp();
        const AuthResult signedIn = run(services->auth().login(kSignedInEmail, kSignedInPassword));
        ASSERT_TRUE(signedIn.success) << signedIn.message.value_or(QString()).toStdString();
        ASSERT_EQ(keyring->entries["secure_email"], kSignedInEmail);
        settleSync();
        // The key-value store outlives a test: no App Store status is cached from an earlier one.
        for (const char* key : {"iap_user_status_owner", "iap_user_status", "iap_active_subscription", "iap_user_status_timestamp"})
            services->safeStorage().remove(QString::fromLatin1(key), QStringLiteral("test"));
        server.clearRequests();
        screen = openScreen();
        section = openTab();
        views->navigator()->push(Navigator::Route::Settings);
    }
    // The tab refreshes the cached App Store status as it opens; waits until that is done.
    std::unique_ptr<AccountSectionController> openTab() {
        const int before = services->iapStatus().changeCount();
        auto tab = std::make_unique<AccountSectionController>();
        tab->setScreen(screen.get());
        AccountSectionController* raw = tab.get();
        EXPECT_TRUE(test::pumpUntil([&] { return services->iapStatus().changeCount() != before || raw->isIapUser().has_value(); }));
        return tab;
    }
    void TearDown() override {
        section.reset();
        test::SettingsScreenFixture::TearDown();
        AuthService::resetStateForTests();
    }

    template <typename T>
    T run(Task<T> task) {
        const SharedFuture<T> f = share(std::move(task));
        test::advanceUntilDone(clock, f, 120000);
        return test::waitLong(f);
    }
    // Lets the sign-in's own sync traffic finish before a test looks at the server.
    void settleSync() {
        for (int i = 0; i < 50; ++i) {
            clock.advance(100);
            test::drainEvents();
        }
    }
    QList<fake::RecordedRequest> syncRequests(const char* action) const {
        QList<fake::RecordedRequest> out;
        for (const fake::RecordedRequest& r : server.requestsTo(fake::FakeUserSettings::endpointPath())) {
            const std::optional<Json> body = r.json();
            if (body && body->value("action", std::string()) == action) out.append(r);
        }
        return out;
    }
    bool signedOut() const { return keyring->entries.count(QStringLiteral("secure_email")) == 0; }
};

TEST_F(AccountTabSignedInTest, DeletingTheAccountClosesItClearsThePreferencesAndSignsOut) {
    SavedSettings mine = SavedSettings::defaults();
    mine.blockAds = true;
    ASSERT_EQ(run(services->appState().updateAndSaveSettings(mine)), SettingsWriteResult::applied);
    ASSERT_EQ(stored("blockAds"), Json(true));
    closer.setIapUser(kSignedInEmail, Json("1"));

    // The first question says what goes; the typed confirmation is dismissed: nothing is sent.
    dialogs.answers = {1, 1};  // the first question → Yes; the billing warning → Delete anyway
    const SharedFuture<AccountSectionController::DeletionOutcome> declined = share(section->deleteAccountTask(true));
    test::advanceUntilDone(clock, declined, 120000);
    EXPECT_EQ(test::waitLong(declined), AccountSectionController::DeletionOutcome::declinedFinalConfirmation);
    ASSERT_EQ(dialogs.shown.size(), 3);
    EXPECT_EQ(dialogs.shown[0].type, PremiumDialogType::danger);
    EXPECT_TRUE(dialogs.shown[0].message.startsWith(texts().deleteAccountConfirmMessage())) << dialogs.shown[0].message.toStdString();
    EXPECT_EQ(dialogs.shown[1].title, texts().deleteAccountAppleBillingTitle());
    EXPECT_EQ(dialogs.shown[2].title, texts().deleteAccountFinalConfirmTitle());
    EXPECT_EQ(dialogs.shown[2].contentData.value(QStringLiteral("expected")).toString(), kSignedInEmail);
    EXPECT_EQ(server.countTo(kSignedInClose), 0);  // nothing is sent before the typed confirmation

    dialogs.shown.clear();
    dialogs.answers = {1, 1};
    dialogs.entries = {{QStringLiteral("  ") + kSignedInEmail.toUpper() + QStringLiteral(" ")}};
    const SharedFuture<AccountSectionController::DeletionOutcome> outcome = share(section->deleteAccountTask(true));
    test::advanceUntilDone(clock, outcome, 120000);
    EXPECT_EQ(test::waitLong(outcome), AccountSectionController::DeletionOutcome::deleted);

    const auto sent = server.requestsTo(kSignedInClose);
    ASSERT_EQ(sent.size(), 1);
    const Json body = sent[0].json().value_or(Json());
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"api_identifier", "api_secret", "email", "password"}));
    EXPECT_EQ(body.value("api_identifier", std::string()), BuildConfig::instance().string("apiIdentifier").toStdString());
    EXPECT_EQ(body.value("email", std::string()), kSignedInEmail.toStdString());
    EXPECT_EQ(body.value("password", std::string()), kSignedInPassword.toStdString());
    EXPECT_FALSE(sent[0].header("x-api-identifier").has_value());
    EXPECT_TRUE(billing.account(kSignedInEmail)->closed);

    EXPECT_NE(stored("blockAds"), Json(true));  // the closed account's preferences went with it
    EXPECT_TRUE(signedOut());
    EXPECT_EQ(views->navigator()->current(), Navigator::Route::Login);
    EXPECT_EQ(snackbar(), texts().accountSuccessfullyDeleted());
}

TEST_F(AccountTabSignedInTest, ARefusedCloseKeepsTheAccountItsPreferencesAndTheSession) {
    SavedSettings mine = SavedSettings::defaults();
    mine.blockAds = true;
    ASSERT_EQ(run(services->appState().updateAndSaveSettings(mine)), SettingsWriteResult::applied);
    settleSync();  // the save's upload is done before the password changes elsewhere
    billing.account(kSignedInEmail)->password = QStringLiteral("changed elsewhere");

    dialogs.answers = {1};  // the first question → Yes; not billed by the App Store: no warning
    // Another address first: refused with the mismatch, the dialog stays; then the right one.
    dialogs.entries = {{QStringLiteral("someone@example.test"), kSignedInEmail}};
    const SharedFuture<AccountSectionController::DeletionOutcome> outcome = share(section->deleteAccountTask(true));
    test::advanceUntilDone(clock, outcome, 120000);
    test::waitLong(outcome);
    EXPECT_EQ(dialogs.shown.size(), 2);
    ASSERT_EQ(dialogs.refusedWith.size(), 1);
    EXPECT_EQ(dialogs.refusedWith[0].value(QStringLiteral("error")).toString(), texts().deleteAccountEmailMismatch());

    EXPECT_EQ(server.countTo(kSignedInClose), 1);
    EXPECT_FALSE(billing.account(kSignedInEmail)->closed);
    EXPECT_EQ(snackbar(), texts().deleteAccountFailed(QStringLiteral("Invalid credentials")));
    EXPECT_EQ(stored("blockAds"), Json(true));
    EXPECT_FALSE(signedOut());
    EXPECT_NE(views->navigator()->current(), Navigator::Route::Login);
}

TEST_F(AccountTabSignedInTest, OpeningTheTabRefreshesTheCachedAppStoreStatusAtMostEveryFiveMinutes) {
    // SetUp opened the tab once: the lookup ran and its answer is cached for this account.
    EXPECT_EQ(server.countTo(kIapLookup), 1);
    IapStatusService& iap = services->iapStatus();
    EXPECT_EQ(iap.isIapSubscriber(), std::optional<bool>(false));
    EXPECT_EQ(iap.publishedAtMs(), std::optional<qint64>(clock.epochMs()));

    closer.setIapUser(kSignedInEmail, Json(true));
    clock.advance(5 * 60 * 1000 - 1);
    section = openTab();
    EXPECT_EQ(server.countTo(kIapLookup), 1);  // still fresh: the cache answers
    EXPECT_EQ(section->isIapUser(), std::optional<bool>(false));

    clock.advance(1);  // exactly five minutes old counts as old
    section = openTab();
    EXPECT_EQ(server.countTo(kIapLookup), 2);
    EXPECT_EQ(iap.isIapSubscriber(), std::optional<bool>(true));
    EXPECT_EQ(iap.hasActiveIapSubscription(), std::optional<bool>(true));

    // An answer that is not confirmed changes nothing in the cache.
    clock.advance(5 * 60 * 1000);
    server.respondOnce(kIapLookup, fake::FakeResponse::json(Json{{"success", "true"}}));
    const qint64 stamp = iap.publishedAtMs().value_or(0);
    auto tab = std::make_unique<AccountSectionController>();
    tab->setScreen(screen.get());
    ASSERT_TRUE(test::pumpUntil([&] { return server.countTo(kIapLookup) == 3; }));
    test::drainEvents();
    EXPECT_EQ(iap.isIapSubscriber(), std::optional<bool>(true));
    EXPECT_EQ(iap.publishedAtMs(), std::optional<qint64>(stamp));
}

TEST_F(AccountTabSignedInTest, AManualUploadAsksOnlyWhenTheAccountHoldsACopyAndNamesItsBase) {
    screen->settings().blockAds = true;  // an unsaved edit travels too: the upload sends what the tab shows
    run(section->uploadTask());
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_EQ(snackbar(), texts().syncSettingsUploaded());
    QList<fake::RecordedRequest> uploads = syncRequests("upload");
    ASSERT_EQ(uploads.size(), 1);
    Json sent = uploads[0].json().value_or(Json());
    EXPECT_EQ(sent["settings"].value("blockAds", Json()), Json(true));
    EXPECT_EQ(sent.value("base_state", Json()), Json("absent"));
    ASSERT_NE(remoteCopy.copy(kSignedInEmail), nullptr);
    EXPECT_EQ(remoteCopy.copy(kSignedInEmail)->settings.value("blockAds", Json()), Json(true));

    // Another device replaced the copy: the user is asked, and the upload names what was previewed.
    Json other = remoteCopy.copy(kSignedInEmail)->settings;
    other["dns1"] = "https://dns.example/other";
    remoteCopy.store(kSignedInEmail, other);
    const QString previewed = remoteCopy.copy(kSignedInEmail)->hash;
    server.clearRequests();
    dialogs.answers = {0};  // Cancel: nothing is sent
    run(section->uploadTask());
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].title, texts().syncSettingsReplaceCloudTitle());
    EXPECT_TRUE(syncRequests("upload").isEmpty());
    EXPECT_EQ(remoteCopy.copy(kSignedInEmail)->hash, previewed);

    dialogs.answers = {1};
    run(section->uploadTask());
    uploads = syncRequests("upload");
    ASSERT_EQ(uploads.size(), 1);
    sent = uploads[0].json().value_or(Json());
    EXPECT_EQ(sent.value("base_hash", Json()), Json(previewed.toStdString()));
    EXPECT_EQ(remoteCopy.copy(kSignedInEmail)->settings.value("dns1", Json()), Json(SavedSettings::defaults().dns1.toStdString()));
    EXPECT_EQ(snackbar(), texts().syncSettingsUploaded());
}

// Without a native side the tunnel is never known to be idle: the download waits and stores nothing.
TEST_F(AccountTabSignedInTest, AManualDownloadWaitsWhileTheTunnelIsNotKnownIdleAndStoresNothing) {
    run(section->uploadTask());  // the account's copy, as this device's sync payload shapes it
    ASSERT_NE(remoteCopy.copy(kSignedInEmail), nullptr);
    Json remote = remoteCopy.copy(kSignedInEmail)->settings;
    remote["blockAds"] = true;
    remote["dns1"] = "https://dns.example/theirs";
    remoteCopy.store(kSignedInEmail, remote);
    server.clearRequests();
    dialogs.shown.clear();

    run(section->downloadTask());
    EXPECT_TRUE(dialogs.shown.isEmpty());  // nothing unsaved, nothing pending: no question
    EXPECT_EQ(syncRequests("download").size(), 1);
    EXPECT_EQ(snackbar(), texts().syncSettingsDeferredRetryWhenIdle());
    EXPECT_NE(stored("dns1"), Json("https://dns.example/theirs"));
    EXPECT_FALSE(screen->settings().blockAds);
    EXPECT_FALSE(screen->dirty());
}

// Upload and Download each say what happened to them, not one shared line for both.
TEST_F(AccountTabSignedInTest, AFailedUploadAndAFailedDownloadEachSayWhichOneFailed) {
    server.respond(fake::FakeUserSettings::endpointPath(),
                   fake::FakeResponse::json(Json{{"success", false}, {"code", "SYNC_UNAVAILABLE"}, {"message", "later"}}));
    run(section->uploadTask());
    const QString afterUpload = snackbar();
    run(section->downloadTask());
    const QString afterDownload = snackbar();
    EXPECT_EQ(afterUpload, texts().syncSettingsUploadFailed());
    EXPECT_EQ(afterDownload, texts().syncSettingsDownloadFailed());
    EXPECT_NE(texts().syncSettingsUploaded(), texts().syncSettingsDownloaded());
}

} // namespace
