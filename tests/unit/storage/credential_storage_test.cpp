// The signed-in account's e-mail and password: session cache, keyring, in-memory fallback.
#include "storage/secure_storage_service.h"
#include "support/fake_keyring.h"
#include "support/log_capture.h"
#include "support/memory_preferences.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {
// The preferences are declared before the storage that keeps a pointer to them, so they outlive
// it. Session generations are process-wide and carry over from test to test, which is why the
// tests compare them with a value read at their start.
class CredentialStorageTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    test::MemoryPreferences prefs;
    SecureStorageService storage{Clock::system(), keyring};
    void SetUp() override { storage.setPreferences(&prefs); }

    CredentialSaveResult save(const QString& email, const QString& password) {
        return test::runTask(storage.saveCredentials(email, password));
    }
};
} // namespace

TEST_F(CredentialStorageTest, SaveWritesBothEntriesAsEnteredAndBeginsOneGenerationPerChangedPair) {
    const auto before = AuthSessionGeneration::current();
    const auto result = save(" Ann@Example.com", "pa ss");
    EXPECT_EQ(result.outcome, CredentialSaveOutcome::saved);
    EXPECT_TRUE(result.persisted);
    EXPECT_EQ(result.generation, before + 1);
    // The address is stored with its leading blank and capitals; nothing is trimmed on the way in.
    EXPECT_EQ(keyring->entries.at("secure_email"), " Ann@Example.com");
    EXPECT_EQ(keyring->entries.at("secure_password"), "pa ss");

    auto guard = AccountWriteGuard::session("after commit");
    // Caching a pair that is already current must not begin a generation, or the guards of the
    // running session would stop for no reason.
    storage.cacheSessionCredentials(" Ann@Example.com", "pa ss");  // the same pair: no new session
    EXPECT_EQ(AuthSessionGeneration::current(), before + 1);
    EXPECT_TRUE(guard.canWrite());
    ASSERT_TRUE(storage.ownershipForAcceptedSave(result));
    EXPECT_TRUE(storage.ownershipForAcceptedSave(result)->canWrite());

    // A fresh process reads the pair from the keyring.
    SecureStorageService restarted{Clock::system(), keyring};
    // The second service shares only the keyring, so what it finds must have been stored there and
    // not in the memory of the first.
    const auto read = test::runTask(restarted.getCredentialsWithStatus());
    EXPECT_EQ(read.email, " Ann@Example.com");
    EXPECT_EQ(read.password, "pa ss");
    EXPECT_TRUE(test::runTask(restarted.hasStoredCredentials()));
}

TEST_F(CredentialStorageTest, AKeyringThatRefusesWritesKeepsThePairInMemoryAndSaysItWasNotPersisted) {
    keyring->failWrites = true;
    test::LogCapture log;
    const auto result = save("ann@example.com", "hunter2-secret");
    EXPECT_EQ(result.outcome, CredentialSaveOutcome::saved);
    EXPECT_FALSE(result.persisted);
    EXPECT_TRUE(storage.fallbackActive());
    EXPECT_TRUE(keyring->entries.empty());  // nothing stale left behind: there was no account before
    storage.clearSessionCredentials();      // only the fallback answers now
    const auto pair = test::runTask(storage.getCredentials());
    EXPECT_EQ(pair.at("email"), "ann@example.com");
    EXPECT_EQ(pair.at("password"), "hunter2-secret");
    // The refused writes are logged, but neither the password nor the address may appear in a
    // line.
    for (const auto& line : log.lines) {
        EXPECT_FALSE(line.contains("hunter2-secret")) << line.toStdString();
        EXPECT_FALSE(line.contains("ann@example.com")) << line.toStdString();
    }
    // The fallback lives in the first service's memory, so after a restart there is no account.
    SecureStorageService restarted{Clock::system(), keyring};
    EXPECT_FALSE(test::runTask(restarted.hasStoredCredentials()));
}

TEST_F(CredentialStorageTest, AFailedSaveRestoresThePreviousAccount) {
    save("old@example.com", "old-pass");
    keyring->failingKeys = {"secure_email"};  // password written, e-mail refused
    const auto result = save("new@example.com", "new-pass");
    EXPECT_FALSE(result.persisted);
    // The password is written first and had already changed when the e-mail was refused. Without
    // putting it back, the old address would be left with the new password.
    EXPECT_EQ(keyring->entries.at("secure_password"), "old-pass");
    EXPECT_EQ(keyring->entries.at("secure_email"), "old@example.com");
}

TEST_F(CredentialStorageTest, ASaveOvertakenByANewerSignInStopsAtItsNextWrite) {
    keyring->entries["secure_email"] = "stale@example.com";
    // Another sign-in commits while the first save reads its snapshot.
    keyring->onRead = [&](const QString&) {
        keyring->onRead = nullptr;
        // This begins a newer generation while the first save is still reading, so that save has
        // lost its session before its first write. The password is written first, hence the name
        // in refusedAt and the absent entry.
        storage.cacheSessionCredentials("second@example.com", "two");
    };
    const auto result = save("first@example.com", "one");
    EXPECT_EQ(result.outcome, CredentialSaveOutcome::supersededBySuccessor);
    EXPECT_EQ(result.refusedAt, "keyring password write");
    EXPECT_EQ(keyring->entries.count("secure_password"), 0u);
    EXPECT_FALSE(storage.ownershipForAcceptedSave(result));

    const auto gen = AuthSessionGeneration::current();
    storage.clearSessionCredentials();
    // The caller passes the generation it started from. Clearing the session has moved on from it,
    // so the save is refused although the pair is the same as before.
    const auto hydrated = test::runTask(storage.saveCredentials("second@example.com", "two", gen));
    EXPECT_EQ(hydrated.refusedAt, "the session ended while the stored pair was being read");
}

TEST_F(CredentialStorageTest, LegacyPurgeRemovesExitProxySecretsFromThePreferencesFileAndNothingElse) {
    prefs.values.insert("fallback_password_encrypted", Json("legacy"));
    prefs.values.insert("proxy_chain_a1_config", Json("{\"password\":\"exit-secret\"}"));
    prefs.values.insert("proxy_chain_a1_password", Json("exit-secret"));
    // The name is close to the proxy_chain_ entries but does not share their prefix, so it shows
    // that the purge does not take too much.
    prefs.values.insert("proxyChainSettings", Json("kept"));
    prefs.values.insert("theme", Json("dark"));
    // The keyring holds no account here; the purge of old preference entries runs all the same.
    EXPECT_TRUE(test::runTask(storage.clearCredentials()));
    for (const char* gone : {"fallback_password_encrypted", "proxy_chain_a1_config", "proxy_chain_a1_password"})
        EXPECT_FALSE(prefs.value(gone)) << gone;
    EXPECT_EQ(prefs.value("proxyChainSettings"), Json("kept"));
    EXPECT_EQ(prefs.value("theme"), Json("dark"));
}

TEST_F(CredentialStorageTest, ClearingRemovesBothEntriesAndReportsAnEntryItCouldNotDelete) {
    save("ann@example.com", "pw");
    // An entry of the keyring that is not part of the signed-in pair has to survive.
    keyring->entries["saved_credentials_v1"] = "[]";
    prefs.values.insert("fallback_email_encrypted", Json("legacy"));
    EXPECT_TRUE(test::runTask(storage.clearCredentials()));
    EXPECT_EQ(keyring->entries.count("secure_email"), 0u);
    EXPECT_EQ(keyring->entries.count("secure_password"), 0u);
    EXPECT_EQ(keyring->entries.count("saved_credentials_v1"), 1u);
    EXPECT_FALSE(prefs.value("fallback_email_encrypted"));  // the old on-disk fallback is purged
    EXPECT_FALSE(test::runTask(storage.getCredentialsWithStatus()).email);

    save("ann@example.com", "pw");
    // The failing key refuses deletes as well as writes, so one of the two entries cannot be
    // removed and the result is false.
    keyring->failingKeys = {"secure_email"};
    EXPECT_FALSE(test::runTask(storage.clearCredentials()));
    EXPECT_EQ(keyring->entries.count("secure_password"), 0u);  // tried although the e-mail delete failed

    // A refused guard clears nothing.
    keyring->failingKeys.clear();
    save("bob@example.com", "pw");
    // This guard belongs to the first of two sessions with the same pair. Clearing and saving
    // again starts another one, so the guard is out of date although the credentials look alike.
    auto stale = AccountWriteGuard::session("old screen");
    storage.clearSessionCredentials();
    save("bob@example.com", "pw");
    // The result reports entries that could not be deleted. A refused guard deletes nothing, so
    // nothing failed and the answer is true.
    EXPECT_TRUE(test::runTask(storage.clearCredentials(stale)));
    EXPECT_EQ(keyring->entries.count("secure_password"), 1u);
}

TEST_F(CredentialStorageTest, HalfAStoredPairIsReadAsStoredButIsNoAccount) {
    keyring->entries["secure_password"] = "pw";
    // Reading reports whatever is there, half a pair included, while the questions about an
    // account need both entries.
    const auto read = test::runTask(storage.getCredentialsWithStatus());
    EXPECT_FALSE(read.email);
    EXPECT_EQ(read.password, "pw");
    EXPECT_FALSE(test::runTask(storage.hasStoredCredentials()));
    try {
        test::runTask(storage.requireCredentials());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No stored credentials found. Please log in first.");
    }
}

TEST_F(CredentialStorageTest, ClearIfEmailMatchesIgnoresCaseAndBlanks) {
    save("Ann@Example.com", "pw");
    struct Case {
        QString email;
        bool clears;
    };
    for (const Case& c : {Case{"", false}, Case{"   ", false}, Case{"bob@example.com", false}, Case{"  ann@EXAMPLE.com ", true}}) {
        test::runTask(storage.clearCredentialsIfEmailMatches(c.email));
        EXPECT_EQ(keyring->entries.count("secure_email") == 0, c.clears) << c.email.toStdString();
    }
}
