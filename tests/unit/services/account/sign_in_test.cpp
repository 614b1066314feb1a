// Sign-in and sign-out against the fake account API over HTTPS, with the credential store on a
// keyring stand-in, the preferences in memory and the key-value store on disk.
#include "account_api_harness.h"
#include "services/account/auth_service.h"
#include "services/account/notification_poll_service.h"
#include "services/ip/origin_ip_service.h"
#include "services/vpn/vpn_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "storage/auth_session_generation.h"
#include "storage/key_value_store.h"
#include "storage/keyring_notice.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/fake_clock.h"
#include "support/fake_keyring.h"
#include "support/log_capture.h"
#include "support/memory_preferences.h"
#include "support/sentry_harness.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeBilling;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

// The same path string serves both to set a canned answer and to count requests, so the checks on
// the account status call and on its faked failures look at one endpoint.
const QString kAccountStatus = FakeAccountServer::addonEndpoint("account_status.php");
const QString kTickets = FakeAccountServer::addonEndpoint("tickets.php");
const QString kTypedEmail = QStringLiteral("User@Example.test");

// The account state's forced sign-out: here the sign-out itself, under the revalidation's claim.
class ClaimedSignOut final : public TicketCredentialInvalidationHandler {
public:
    explicit ClaimedSignOut(AuthService& auth) : _auth(auth) {}
    int calls = 0;
    // Hands the caller's claim on to logout, so the sign-out runs under the claim already held.
    // signedOut is returned only after logout has finished; if logout throws, the exception passes
    // through the co_await and no outcome is returned.
    Task<AccountSignOutOutcome> invalidateTicketCredentials(AuthTeardownClaimPtr claim) override {
        ++calls;
        co_await _auth.logout(claim);
        co_return AccountSignOutOutcome::signedOut;
    }

private:
    // Not owned: the service must outlive this handler.
    AuthService& _auth;
};

class SignIn : public test::AccountApiTest {
protected:
    FakeClock clock;
    std::unique_ptr<AccountApiHarness> api;
    qn::test::TempDir dir;
    KeyValueStore kv{dir.path(), clock};
    std::unique_ptr<SafeStorageService> safe;
    StorageInitService init;
    test::MemoryPreferences prefs;
    // Shared, so that a test can build a second SecureStorageService on the same entries and fault
    // switches. That is how a restart of the application is played.
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    SecureStorageService secure{clock, keyring};
    std::unique_ptr<KeyringAccountCredentials> accountCredentials;
    UserSettingsSyncService sync{nullptr, &clock};
    NotificationPollService poll;
    std::unique_ptr<AuthService> auth;
    QStringList localized;

    void SetUp() override {
        test::AccountApiTest::SetUp();
        // The attempt count is static in AuthService and outlives a single object. Without this
        // reset, wrong passwords tried in one test could throttle the sign-ins of the next.
        AuthService::resetStateForTests();
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::https, QStringList{QStringLiteral("127.0.0.1")}, &clock);
        test::runTask(kv.initialize());
        // The key-value store is reached through a callback and has been initialized just above,
        // before the wrapper gets its own initialize call.
        safe = std::make_unique<SafeStorageService>([this] { return &kv; }, clock);
        safe->initialize(init);
        init.markInitialized();
        test::drainEvents();
        // The two stores have different jobs: the preferences hold the remembered list
        // (saved_credentials_v1), and the key-value store holds the marker for a keyring clear
        // that is still pending.
        secure.setPreferences(&prefs);
        secure.setKeyValueStore(safe.get());
        accountCredentials = std::make_unique<KeyringAccountCredentials>(secure);

        AuthServiceContext c;
        c.api = api->context();
        // Has to follow the copy of the harness context, which would otherwise overwrite it. From
        // here API calls take their credentials from the same secure storage that sign-in writes
        // to.
        c.api.credentials = accountCredentials.get();
        c.panel.apiPath = api->apiPath.get();
        c.panel.clock = &clock;
        c.secureStorage = &secure;
        c.keyValue = safe.get();
        c.settingsSync = &sync;
        c.notificationPoll = &poll;
        // The prefix shows where a message came from: text that went through this hook starts with
        // "localized:", and a built-in fallback does not.
        c.localize = [this](const QString& key) {
            localized << key;
            return QStringLiteral("localized:") + key;
        };
        auth = std::make_unique<AuthService>(c);
    }
    // Events still queued are run first, while the services exist. The static sign-in state is
    // then reset again, and the base class is torn down last, in the reverse order of SetUp.
    void TearDown() override {
        test::drainEvents();
        secure.clearSessionCredentials();
        AuthService::resetStateForTests();
        test::AccountApiTest::TearDown();
    }

    // Runs one sign-in to its end and returns the result. With persist false the pair is kept out
    // of the keyring and held for this run only.
    AuthResult login(const QString& email, const QString& password, bool persist = true) {
        return test::waitLong(share(auth->login(email, password, persist)));
    }
    // Reads the store directly and not through the wrapper. Events are drained first so that a
    // write that was started but not awaited can land; nullopt means the key is absent.
    std::optional<Json> stored(const char* key) {
        test::drainEvents();
        return kv.read(QString::fromLatin1(key));
    }
    int requestsToServer() const { return int(api->server().requests().size()); }
};

// Follows one account through its whole life. The second package has no status, so the count of 2
// also shows that such an entry is not dropped.
TEST_F(SignIn, SignInCommitsTheAccountAndSignOutRemovesItButKeepsTheRememberedList) {
    const Json packages = Json::array({Json{{"id", 1}, {"name", "Gold"}, {"status", "Active"}}, Json{{"id", 2}, {"name", "Old"}}});
    api->billing().account(test::kEmail)->packages = packages;

    const AuthResult result = login(kTypedEmail, test::kPassword);
    ASSERT_TRUE(result.success) << result.message.value_or("").toStdString();
    EXPECT_EQ(result.outcome, AuthResultOutcome::succeeded);
    ASSERT_TRUE(result.packages);
    ASSERT_EQ(result.packages->size(), 2);
    EXPECT_EQ((*result.packages)[0].data, packages[0]);
    ASSERT_TRUE(result.ownership);
    // This guard belongs to the session just committed. The same object is asked again after the
    // sign-out and must then refuse, so late work of the old session cannot write.
    EXPECT_TRUE(result.ownership->canWrite());
    // The keyring holds the pair as entered; the key-value store the e-mail in lower case.
    EXPECT_TRUE(result.credentialsPersisted);
    EXPECT_EQ(keyring->entries["secure_email"], kTypedEmail);
    EXPECT_EQ(keyring->entries["secure_password"], test::kPassword);
    EXPECT_EQ(stored("currentUserEmail"), Json("user@example.test"));
    EXPECT_TRUE(auth->hasAuthenticatedSession());
    EXPECT_EQ(sync.sessionEmail(), QStringLiteral("user@example.test"));
    EXPECT_EQ(poll.activeHash(), NotificationPollService::emailHash(QStringLiteral("user@example.test")));
    EXPECT_EQ(api->server().countTo(FakeBilling::panelPath()), 1);

    // What the screen does after an accepted save, and account keys the account state wrote.
    ASSERT_TRUE(test::runTask(secure.applyAcceptedSaveBookkeeping(kTypedEmail, {}, CredentialSaveResult{
        CredentialSaveOutcome::saved, AuthSessionGeneration::current(), std::nullopt, true})));
    // An account key that sign-in itself does not write; the sign-out has to remove it along with
    // currentUserEmail.
    safe->write("selectedNode", Json("JP-1"), "test");
    // Taken before the sign-out, so the later comparison shows that the remembered list was left
    // unchanged and not merely that some list exists.
    const auto savedList = prefs.values.value("saved_credentials_v1");

    test::runTask(auth->logout(), 30000);
    EXPECT_EQ(keyring->entries.count("secure_email"), 0u);
    EXPECT_EQ(keyring->entries.count("secure_password"), 0u);
    EXPECT_EQ(stored("currentUserEmail"), std::nullopt);
    EXPECT_EQ(stored("selectedNode"), std::nullopt);
    // Asks more than the two keyring checks above: this call also answers true for a pair held
    // only in memory, so both places must be empty.
    EXPECT_FALSE(test::runTask(secure.hasStoredCredentials()));
    EXPECT_FALSE(auth->hasAuthenticatedSession());
    EXPECT_FALSE(result.ownership->canWrite());
    EXPECT_EQ(poll.activeHash(), std::nullopt);
    EXPECT_EQ(sync.logoutGate(), 0);
    EXPECT_EQ(prefs.values.value("saved_credentials_v1"), savedList);
    const auto remembered = test::runTask(secure.getSavedCredentials());
    ASSERT_EQ(remembered.size(), 1);
    EXPECT_EQ(remembered[0].email, kTypedEmail);
}

TEST_F(SignIn, TheSignInsPanelRequestCarriesTheSignedOriginAndSignOutWipesIt) {
    api->billing().account(test::kEmail)->packages = Json::array();
    // The answer ends in a newline, and the header checked below must carry the bare address.
    api->server().respond("/ip", fake::FakeResponse::text("93.184.216.34\n"));
    VPNService::Deps d;
    d.clock = &clock;
    VPNService vpn(d);
    // The state is set before the sign-in, and the panel request then reports x-vpn-connected as
    // 0.
    test::runTask(vpn.updateState(VpnConnectionState::disconnected));
    OriginIPServiceOptions o;
    o.vpn = &vpn;
    // This is the store that the fixture's wrapper writes to, so the sign-out can remove the
    // origin keys and stored() can see them go.
    o.store = &kv;
    o.clock = &clock;
    o.endpoints = QList<IpApiEndpoint>{{api->origin() + "/ip", std::nullopt}};
    OriginIPService origin(o);
    // Copies the context of the running service and changes one field, so the rebuilt service
    // keeps the same storage, sync and poll objects.
    AuthServiceContext c = auth->context();
    c.panel.originHeaders = &origin;
    auth = std::make_unique<AuthService>(c);

    ASSERT_TRUE(login(kTypedEmail, test::kPassword).success);
    const auto sent = api->server().requestsTo(FakeBilling::panelPath());
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("x-vpn-connected"), QByteArray("0"));
    EXPECT_EQ(sent[0].header("x-origin-ip"), QByteArray("93.184.216.34"));
    // Checks the length only. A missing header becomes an empty string of size 0 and fails as
    // well.
    EXPECT_EQ(sent[0].header("x-origin-signature").value_or("").size(), 64);
    EXPECT_EQ(stored("origin_ip"), Json("93.184.216.34"));

    test::runTask(auth->logout(), 30000);
    EXPECT_EQ(stored("origin_ip"), std::nullopt);
    EXPECT_EQ(stored("origin_ip_capture_version"), std::nullopt);
    EXPECT_FALSE(origin.hasTrustedOrigin());
    // Runs queued work while origin and vpn still exist. Both are locals of this test, and the
    // drain in TearDown comes only after they are destroyed.
    test::drainEvents();
}

// A refused keyring write costs only the persistence: the sign-in succeeds, credentialsPersisted
// is false, and the pair lives in memory until the sign-out drops it.
TEST_F(SignIn, AKeyringThatRefusesThePairStillSignsInAndSaysSo) {
    keyring->failWrites = true;
    const AuthResult r = login(test::kEmail, test::kPassword);
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_FALSE(r.credentialsPersisted);
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_TRUE(test::runTask(secure.hasStoredCredentials()));  // held for this run
    test::runTask(auth->logout(), 30000);
    EXPECT_FALSE(test::runTask(secure.hasStoredCredentials()));
}

// A sign-out whose keyring clear fails (the keyring refused, or went away while signed in) is not
// reported done: its error reaches the caller, which keeps the sign-out pending; the rest of the
// account goes all the same, the person is told, and the next start removes the pair before
// anything reads it, so the signed-out session never comes back.
TEST_F(SignIn, ASignOutThatCannotClearTheKeyringIsFinishedBeforeTheNextStartReadsIt) {
    struct Case {
        const char* what;
        bool unavailable;
    };
    for (const Case c : {Case{"the keyring refuses the removal", false}, Case{"the keyring went away while signed in", true}}) {
        SCOPED_TRACE(c.what);
        // The notice is a singleton. Without the reset, the clearFailed report of the first case
        // would satisfy the check in the second.
        KeyringNotice::instance().resetForTests();
        // Both faults must be off while signing in, or the pair would never reach the keyring and
        // there would be nothing left to clear.
        keyring->failDeletes = false;
        keyring->unavailable = false;
        ASSERT_TRUE(login(kTypedEmail, test::kPassword).credentialsPersisted);
        // Exactly one fault is on in each case: refused deletes in the first, an unavailable
        // keyring in the second.
        keyring->failDeletes = !c.unavailable;
        keyring->unavailable = c.unavailable;
        // The throw does not mean that the sign-out stopped halfway. The checks below need the
        // pending marker written, the account key gone and the session ended, with only the
        // keyring pair left behind.
        EXPECT_THROW(test::runTask(auth->logout(), 30000), KeyringError);
        EXPECT_EQ(keyring->entries["secure_email"], kTypedEmail);
        EXPECT_EQ(stored(SecureStorageService::kPendingKeyringClearKey), Json(true));
        EXPECT_TRUE(KeyringNotice::instance().hasReported(KeyringNoticeKind::clearFailed));
        EXPECT_EQ(stored("currentUserEmail"), std::nullopt);
        EXPECT_FALSE(auth->hasAuthenticatedSession());

        // The next start, with the keyring still refusing: the pair is not read at all.
        keyring->unavailable = false;
        // Both cases go on from here with the same fault: the keyring can be read but refuses the
        // removal.
        keyring->failDeletes = true;
        // Comparing read counts is stricter than looking at the answer, because a pair that was
        // read and then discarded would also give false.
        const int readsBefore = keyring->reads;
        {
            // A new object has no pair in memory, so it stands for a restart. It must be given the
            // key-value store, where the pending marker is kept.
            SecureStorageService nextStart{clock, keyring};
            nextStart.setKeyValueStore(safe.get());
            EXPECT_FALSE(test::runTask(nextStart.hasStoredCredentials()));
            EXPECT_EQ(keyring->reads, readsBefore) << "the signed-out account's pair was read";
        }
        // The start after it, with the keyring back: the clear is finished first.
        keyring->failDeletes = false;
        SecureStorageService later{clock, keyring};
        later.setKeyValueStore(safe.get());
        // This read finishes the pending clear before it answers: no e-mail or password comes
        // back, both entries are gone, and the marker is removed so that a later start does not
        // clear again.
        const CredentialReadResult read = test::runTask(later.getCredentialsWithStatus());
        EXPECT_FALSE(read.email);
        EXPECT_FALSE(read.password);
        EXPECT_EQ(keyring->entries.count("secure_email"), 0u);
        EXPECT_EQ(keyring->entries.count("secure_password"), 0u);
        EXPECT_EQ(stored(SecureStorageService::kPendingKeyringClearKey), std::nullopt);
    }
}

// A sign-in that stores its own pair after such a sign-out replaces what was left: its session is
// read back at the next start, and nothing clears it.
TEST_F(SignIn, ASignInAfterAFailedKeyringClearIsKeptForTheNextStart) {
    ASSERT_TRUE(login(kTypedEmail, test::kPassword).credentialsPersisted);
    keyring->failDeletes = true;
    EXPECT_THROW(test::runTask(auth->logout(), 30000), KeyringError);
    ASSERT_EQ(stored(SecureStorageService::kPendingKeyringClearKey), Json(true));
    // The fault is lifted before the second sign-in, so that its pair can be written while the
    // marker from the failed clear is still set.
    keyring->failDeletes = false;
    // A different address and password, so that the values read back at the end show whose pair
    // survived.
    api->billing().addAccount(QStringLiteral("next@example.test"), QStringLiteral("pw-2"), Json::array());
    const AuthResult next = login(QStringLiteral("next@example.test"), QStringLiteral("pw-2"));
    ASSERT_TRUE(next.success) << next.message.value_or("").toStdString();
    EXPECT_TRUE(next.credentialsPersisted);
    // The marker must be gone by now. If it stayed, the next start would take the new pair for the
    // leftover one and remove it.
    EXPECT_EQ(stored(SecureStorageService::kPendingKeyringClearKey), std::nullopt);
    // Drops the copy in memory, so that the pair read below has to come from the keyring.
    secure.clearSessionCredentials();
    SecureStorageService nextStart{clock, keyring};
    nextStart.setKeyValueStore(safe.get());
    const CredentialReadResult read = test::runTask(nextStart.getCredentialsWithStatus());
    EXPECT_EQ(read.email, QStringLiteral("next@example.test"));
    EXPECT_EQ(read.password, QStringLiteral("pw-2"));
}

// A run that never had a keyring (no Secret Service at all) has nothing to clear there: its sign-out
// completes and leaves nothing pending.
TEST_F(SignIn, WithoutAnyKeyringASignOutLeavesNothingPending) {
    // Set before the sign-in, unlike the case where the keyring goes away later. No pair was ever
    // stored, so the sign-out returns without a KeyringError.
    keyring->unavailable = true;
    const AuthResult r = login(kTypedEmail, test::kPassword);
    ASSERT_TRUE(r.success);
    EXPECT_FALSE(r.credentialsPersisted);
    test::runTask(auth->logout(), 30000);
    EXPECT_EQ(stored(SecureStorageService::kPendingKeyringClearKey), std::nullopt);
    EXPECT_FALSE(test::runTask(secure.hasStoredCredentials()));
}

TEST_F(SignIn, ASixthAttemptWithinAMinuteSendsNothingAndIsWorded) {
    // Counted from the first attempt, the five go out at 0, 1, 2, 3 and 4 s, and the loop leaves
    // the clock at 5 s.
    for (int i = 0; i < 5; ++i) {
        const AuthResult r = login(test::kEmail, QStringLiteral("wrong"));
        EXPECT_EQ(r.message, QStringLiteral("Invalid email or password"));
        EXPECT_EQ(r.outcome, AuthResultOutcome::failed);
        clock.advance(1000);
    }
    EXPECT_EQ(stored("credentialErrorConfirmed"), Json(true));
    const int before = requestsToServer();
    // The clock now reads 63 s. The first attempts are over a minute old and the throttle still
    // holds, so the wait runs from the fifth attempt at 4 s and not from the first.
    clock.advance(58000);  // 59 s after the fifth attempt

    // The password is the right one, so only the throttle can be the cause of this refusal.
    const AuthResult throttled = login(test::kEmail, test::kPassword);
    EXPECT_FALSE(throttled.success);
    EXPECT_EQ(throttled.messageKey, QStringLiteral("tooManyLoginAttempts"));
    EXPECT_EQ(throttled.message, QStringLiteral("localized:tooManyLoginAttempts"));
    EXPECT_EQ(requestsToServer(), before);
    EXPECT_TRUE(keyring->entries.empty());

    clock.advance(1000);  // 60 s after the fifth
    // Accepted at 64 s although a throttled try was made at 63 s: a refused try does not extend
    // the wait. The success then sets the attempt count back to 0.
    const AuthResult next = login(test::kEmail, test::kPassword);
    EXPECT_TRUE(next.success) << next.message.value_or("").toStdString();
    EXPECT_EQ(AuthService::attemptCount(), 0);
}

TEST_F(SignIn, WithoutACatalogueHookTheThrottleSpeaksEnglishNotTheKey) {
    AuthServiceContext c = auth->context();
    // An empty hook, not one that returns the key. The service must then supply readable text of
    // its own.
    c.localize = {};
    AuthService english(c);
    // The clock is not moved, so all five attempts fall in the same minute and the call after them
    // is the sixth.
    for (int i = 0; i < 5; ++i) test::waitLong(share(english.login(test::kEmail, QStringLiteral("wrong"))));
    const AuthResult throttled = test::waitLong(share(english.login(test::kEmail, QStringLiteral("wrong"))));
    ASSERT_TRUE(throttled.message);
    EXPECT_FALSE(throttled.message->contains(QLatin1String("tooManyLoginAttempts"))) << throttled.message->toStdString();
    EXPECT_FALSE(throttled.message->isEmpty());
}

// The status check comes before the panel request and can end the sign-in alone. The zero count on
// the panel path shows that the password was not sent there.
TEST_F(SignIn, AClosedAccountIsRefusedBeforeThePanelIsAsked) {
    api->billing().account(test::kEmail)->closed = true;
    const AuthResult r = login(test::kEmail, test::kPassword);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, QStringLiteral("Your account has been closed."));
    EXPECT_EQ(api->server().countTo(FakeBilling::panelPath()), 0);
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_EQ(stored("currentUserEmail"), std::nullopt);
}

// Only a readable answer that says the account is closed may refuse a sign-in. An error status, a
// page that is not JSON and a dropped connection are no verdict, and the sign-in goes on.
TEST_F(SignIn, AnAccountStatusCheckThatFailsEverywhereDoesNotBlockSignIn) {
    struct Case {
        const char* name;
        FakeResponse answer;
    };
    const std::vector<Case> cases{
        {"server error", FakeResponse::json(Json{{"success", false}, {"message", "down"}}, 500)},
        {"web page", FakeResponse::text("<html><body>Bad gateway</body></html>", 502, "text/html")},
        {"dropped", FakeResponse::dropped()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api->server().respond(kAccountStatus, c.answer);
        const AuthResult r = login(test::kEmail, test::kPassword);
        EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
        // A lower bound, so the test does not fix how often a failing check is retried.
        EXPECT_GE(api->server().countTo(kAccountStatus), 1);
        test::runTask(auth->logout(), 30000);
        // Clears the recorded requests, so that the count above covers its own case only.
        api->server().clearRequests();
    }
}

TEST_F(SignIn, PanelRefusalsAndServerTroubleEndAsFailedResultsWithNothingStored) {
    struct Case {
        const char* name;
        std::optional<FakeResponse> answer;  // unset: wrong password
        const char* message;
    };
    const std::vector<Case> cases{
        {"rejected credentials", std::nullopt, "Invalid email or password"},
        {"401", FakeResponse::text("Unauthorized", 401), "Login failed: "},
        {"403", FakeResponse::text("Forbidden", 403), "Login failed: "},
        {"429", FakeResponse::text("Too Many Requests", 429), "Login failed: "},
        {"503", FakeResponse::text("<html>Service Unavailable</html>", 503, "text/html"), "Login failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case here is a failed sign-in and adds to the attempt count. The reset keeps the
        // cases independent, so adding a sixth would not run into the throttle.
        AuthService::resetStateForTests();
        // The case without a canned answer stands first in the table, when no answer has yet been
        // set for the panel path.
        if (c.answer) api->server().respond(FakeBilling::panelPath(), *c.answer);
        const AuthResult r = login(test::kEmail, c.answer ? test::kPassword : QStringLiteral("wrong"));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.outcome, AuthResultOutcome::failed);
        ASSERT_TRUE(r.message);
        // Compares the beginning only, because the text after "Login failed: " depends on the
        // error.
        EXPECT_TRUE(r.message->startsWith(QLatin1String(c.message))) << r.message->toStdString();
        EXPECT_FALSE(r.message->contains(test::kPassword));
        EXPECT_TRUE(keyring->entries.empty());
        EXPECT_FALSE(auth->hasAuthenticatedSession());
    }
}

TEST_F(SignIn, ASignOutBetweenThePackageFetchAndTheCommitMakesTheSignInStandDown) {
    std::optional<SharedFuture<void>> signOut;
    // Starts the sign-out at the moment the panel request arrives, while the sign-in is still
    // waiting for its packages. The check on signOut keeps it to one sign-out even if the panel is
    // asked again.
    QObject::connect(&api->server(), &FakeAccountServer::requestReceived, &api->server(),
                     [&](const fake::RecordedRequest& request) {
                         if (request.path == FakeBilling::panelPath() && !signOut) signOut = share(auth->logout());
                     });
    const AuthResult r = login(test::kEmail, test::kPassword);
    ASSERT_TRUE(signOut);
    // The sign-out must have ended before storage is checked, or its own removals could still be
    // running.
    test::waitLong(*signOut);
    EXPECT_EQ(r.outcome, AuthResultOutcome::supersededBySuccessor);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.message->startsWith(QLatin1String("Login stood down: ")));
    // Counts writes and not just entries: the pair must never have been written, where an empty
    // keyring could also mean written and then removed.
    EXPECT_EQ(keyring->writes, 0);
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_EQ(stored("currentUserEmail"), std::nullopt);
    EXPECT_FALSE(auth->hasAuthenticatedSession());
}

TEST_F(SignIn, OfTwoSignInsAtOnceOneCommitsAndTheOtherStandsDown) {
    api->billing().addAccount(QStringLiteral("second@example.test"), QStringLiteral("second pw"));
    // Both sign-ins are started before either is waited on, so they overlap. Which one wins is not
    // fixed, and the checks below work out the winner from the results.
    auto a = share(auth->login(test::kEmail, test::kPassword));
    auto b = share(auth->login(QStringLiteral("second@example.test"), QStringLiteral("second pw")));
    const AuthResult ra = test::waitLong(a);
    const AuthResult rb = test::waitLong(b);
    ASSERT_NE(ra.success, rb.success);
    const AuthResult& loser = ra.success ? rb : ra;
    EXPECT_EQ(loser.outcome, AuthResultOutcome::supersededBySuccessor);
    const QString winner = ra.success ? test::kEmail : QStringLiteral("second@example.test");
    // The keyring and the key-value store must name the same account; a mix would mean that the
    // loser had written part of its commit.
    EXPECT_EQ(keyring->entries["secure_email"], winner);
    EXPECT_EQ(stored("currentUserEmail"), Json(toStd(winner)));
    EXPECT_TRUE((ra.success ? ra : rb).ownership->canWrite());
}

TEST_F(SignIn, SigningInWithoutPersistingClearsTheStoredPairAndTheRememberedList) {
    // Placed directly in the keyring to play a pair left by an earlier sign-in, without touching
    // the session in memory.
    keyring->entries["secure_email"] = QStringLiteral("earlier@example.test");
    keyring->entries["secure_password"] = QStringLiteral("old");
    test::runTask(secure.upsertSavedCredential(QStringLiteral("earlier@example.test"), AccountWriteGuard::userInitiated()));
    ASSERT_TRUE(prefs.values.contains("saved_credentials_v1"));

    const AuthResult r = login(test::kEmail, test::kPassword, false);
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_FALSE(prefs.values.contains("saved_credentials_v1"));
    // Comes from memory, as the keyring was found empty just above.
    const auto inSession = test::runTask(secure.getCredentialsWithStatus());
    EXPECT_EQ(inSession.email, test::kEmail);

    // Signing in again with the pair of this run (a package refresh does) keeps it out of the keyring.
    test::runTask(secure.setRememberCredentialsPreference(false));
    // This call takes no persist argument: it signs in again with the pair at hand, and the
    // remember preference decides whether that pair is stored.
    const AuthResult again = test::waitLong(share(auth->checkAuthenticationStatus()));
    ASSERT_TRUE(again.success) << again.message.value_or("").toStdString();
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_FALSE(prefs.values.contains("saved_credentials_v1"));

    // With remember-me on, the same sign-in again stores the pair.
    test::runTask(secure.setRememberCredentialsPreference(true));
    const AuthResult kept = test::waitLong(share(auth->checkAuthenticationStatus()));
    ASSERT_TRUE(kept.success) << kept.message.value_or("").toStdString();
    EXPECT_EQ(keyring->entries["secure_email"], test::kEmail);
}

TEST_F(SignIn, ThreeRefusedTicketCallsShareOneBillingCheckAndOneForcedSignOut) {
    ASSERT_TRUE(login(test::kEmail, test::kPassword).success);
    // Changed after the sign-in, so the session still sends the old password and the ticket calls
    // are refused.
    api->billing().account(test::kEmail)->password = QStringLiteral("changed on the web");
    ClaimedSignOut signOut(*auth);
    // Has to be installed before the first ticket call: a refusal leads to a billing check, and a
    // verdict of invalid leads to the handler's sign-out.
    api->revalidation.install(auth.get(), &signOut);
    WHMCSService service(auth->context().api);

    std::vector<SharedFuture<WhmcsTicketListResult>> calls;
    // All three calls are started before any is waited on, so their refusals meet in one shared
    // check.
    for (int i = 0; i < 3; ++i) calls.push_back(share(service.fetchTickets(25)));
    for (const auto& call : calls) {
        try {
            test::waitLong(call);
            ADD_FAILURE() << "a refused ticket call succeeded";
        } catch (const WHMCSException& e) {
            EXPECT_EQ(e.code(), QStringLiteral("loginCredentialsChanged"));
        }
    }
    // Three ticket requests, one billing check, one sign-out: no call is repeated after its
    // refusal, and no call starts a check of its own.
    EXPECT_EQ(api->server().countTo(kTickets), 3);
    EXPECT_EQ(api->server().countTo(FakeBilling::billingApiPath()), 1);
    EXPECT_EQ(signOut.calls, 1);
    // The calls may fail before the sign-out is complete, so the storage checks wait until no
    // teardown is pending.
    test::pumpUntil([&] { return !AuthSessionGeneration::teardownPending(); });
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_EQ(stored("currentUserEmail"), std::nullopt);
}

TEST_F(SignIn, TheBillingCheckGivesAVerdictOnlyWhenTheAnswerCarriesOne) {
    ASSERT_TRUE(login(test::kEmail, test::kPassword).success);
    EXPECT_EQ(test::runTask(auth->validateToken(), 30000), TicketCredentialVerdict::valid);
    // Used for one request only. The body says error, but with status 500 it must not count as a
    // rejected password.
    api->server().respondOnce(FakeBilling::billingApiPath(), FakeResponse::json(Json{{"result", "error"}, {"message", "x"}}, 500));
    EXPECT_EQ(test::runTask(auth->validateToken(), 30000), TicketCredentialVerdict::inconclusive);
    api->billing().account(test::kEmail)->password = QStringLiteral("changed");
    EXPECT_EQ(test::runTask(auth->validateToken(), 30000), TicketCredentialVerdict::invalid);
    test::runTask(auth->logout(), 30000);
    // After the sign-out there is no pair left to check, which is inconclusive and not invalid.
    EXPECT_EQ(test::runTask(auth->validateToken(), 30000), TicketCredentialVerdict::inconclusive);
}

TEST_F(SignIn, ACredentialChangeIsShownSignsOutAndLeadsToSignIn) {
    ASSERT_TRUE(login(test::kEmail, test::kPassword).success);
    QStringList shown;
    int navigated = 0;
    std::optional<UserState> published;
    CredentialChangeView view;
    view.showError = [&](const QString& text, qint64) { shown << text; };
    view.navigateToLogin = [&] { ++navigated; };
    auto onState = [&](UserState s) { published = s; };

    // A guard from before a newer sign-in's commit speaks for nothing: the new session stays.
    const AccountWriteGuard stale = AccountWriteGuard::teardown(QStringLiteral("account state"));
    // Moves the session on after the guard was taken, which makes that guard stale.
    secure.cacheSessionCredentials(QStringLiteral("next@example.test"), QStringLiteral("pw"));
    auto refused = share(auth->handleCredentialChange(view, onState, stale));
    // The handler waits on the fake clock, so the clock has to be advanced for it to finish.
    ASSERT_TRUE(test::advanceUntilDone(clock, refused, 2000));
    EXPECT_EQ(navigated, 0);
    EXPECT_EQ(published, std::nullopt);
    // The pair from the first sign-in is still there, so the refused call cleared nothing.
    EXPECT_EQ(keyring->entries.count("secure_email"), 1u);

    // This guard is taken after the session changed, so the same call now goes through: message,
    // sign-out, published state, then one navigation.
    auto handled = share(auth->handleCredentialChange(view, onState, AccountWriteGuard::teardown(QStringLiteral("account state"))));
    ASSERT_TRUE(test::advanceUntilDone(clock, handled, 5000));
    EXPECT_EQ(shown.last(), QStringLiteral("localized:loginCredentialsChanged"));
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_EQ(published, UserState::notLogin);
    EXPECT_EQ(navigated, 1);
}

TEST_F(SignIn, NoReachableOriginIsReportedOnceInHalfAnHour) {
    test::SentryHarness reports;
    reports.client.init([](SentryOptions&) {});
    reports.service.markAsInitialized(*reports.client.options());
    reports.service.setDiagnosticConsentState(DiagnosticConsentState::granted);
    AuthServiceContext c = auth->context();
    c.sentry = &reports.service;
    // Declared after the report harness and therefore destroyed first, while the service it points
    // to still exists.
    AuthService reporting(c);
    // With the server stopped, every attempt ends without a usable API path.
    api->server().stop();
    auto attempt = [&] {
        auto future = share(reporting.login(test::kEmail, test::kPassword));
        EXPECT_TRUE(test::advanceUntilDone(clock, future, 120000, 50));
        return test::waitLong(future);
    };
    // Counts the matching events and checks the grouping of each one on the way; events without
    // the marker text are skipped.
    auto captured = [&] {
        int n = 0;
        for (const auto& e : reports.sink->events()) {
            if (e.dump().find("login_no_api_path") == std::string::npos) continue;
            ++n;
            // Grouped by the event's own fingerprint, which the client sends; not by a context of that name.
            EXPECT_EQ(e.value("fingerprint", Json()), Json::array({"login_no_api_path"})) << e.dump();
            EXPECT_FALSE(e.contains("contexts") && e["contexts"].contains("fingerprint")) << e.dump();
        }
        return n;
    };

    const AuthResult first = attempt();
    EXPECT_FALSE(first.success);
    EXPECT_TRUE(first.message->startsWith(QLatin1String("Login failed: "))) << first.message->toStdString();
    EXPECT_EQ(captured(), 1);
    // The second attempt starts at most 120000 ms of fake time after the first, well inside the
    // half hour, so the count must stay at 1.
    attempt();
    EXPECT_EQ(captured(), 1);
    for (const auto& e : reports.sink->events()) EXPECT_EQ(e.dump().find(toStd(test::kPassword)), std::string::npos);
    EXPECT_TRUE(keyring->entries.empty());
}

TEST(SignInRules, CredentialErrorsAreToldFromNetworkTrouble) {
    // "timeout while unauthorized" is the telling row: a word for network trouble outweighs the
    // credential word, so a bad connection is not taken for a wrong password.
    const std::vector<std::pair<const char*, bool>> cases{
        {"Exception: Email or Password Invalid", true},
        {"Exception: Invalid email or password", true},
        {"Unauthorized", true},
        {"timeout while unauthorized", false},
        {"Connection refused", false},
        {"No working API path available", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(AuthService::isCredentialErrorText(text), expected) << text;
    EXPECT_TRUE(AuthService::shouldReportNoApiPath(std::nullopt, 0));
    // The limit is inclusive. With a last report at 1000 ms the half hour ends at 1801000 ms:
    // 1800999 is still silent and 1801000 reports again. No earlier report at all means report
    // now.
    EXPECT_FALSE(AuthService::shouldReportNoApiPath(1000, 1000 + 30 * 60 * 1000 - 1));
    EXPECT_TRUE(AuthService::shouldReportNoApiPath(1000, 1000 + 30 * 60 * 1000));
    // The inner text alone would count as a credential error. Wrapped as a failure to store the
    // pair it must not, since the password itself was not rejected.
    EXPECT_FALSE(AuthService::isCredentialError(std::make_exception_ptr(
        CredentialPersistenceException(std::make_exception_ptr(std::runtime_error("Unauthorized"))))));
}

} // namespace
