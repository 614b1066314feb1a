// Remember-me and the remembered accounts of the sign-in screen, including the forms earlier
// versions stored.
#include "core/config/build_config.h"
#include "core/time/clock.h"
#include "storage/secure_storage_service.h"
#include "support/fake_clock.h"
#include "support/fake_keyring.h"
#include "support/memory_preferences.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

// Drives a SecureStorageService that sits on in-memory preferences, a fake keyring and a fake
// clock. A test plants a value in one of the two stores or writes it through the service, reads it
// back through the service, then looks into both stores to see what was kept, rewritten or
// removed. Reading is itself a step that changes state, since it migrates older forms, so store
// checks come after the read. The helper here produces one such form: UTF-8 bytes XORed with the
// repeating configured key, then base64.
QString obfuscate(const QString& text) {
    const QByteArray key = BuildConfig::instance().string("legacyObfuscationKey").toUtf8();
    QByteArray bytes = text.toUtf8();
    // The key repeats over the text, so it must not be empty: the index is taken modulo its size.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(uchar(bytes[i]) ^ uchar(key[i % key.size()]));
    return QString::fromLatin1(bytes.toBase64());
}

class SavedCredentials : public ::testing::Test {
protected:
    FakeClock clock;
    test::MemoryPreferences prefs;
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    // Declared after the clock and the keyring because members are built in declaration order and
    // this one takes both in its constructor.
    SecureStorageService secure{clock, keyring};

    void SetUp() override {
        secure.setPreferences(&prefs);
    }
    QStringList emails() {
        QStringList out;
        for (const auto& e : test::runTask(secure.getSavedCredentials())) out << e.email;
        return out;
    }
    // Time moves on one second after each write, so successive entries get distinct stamps and
    // newest-first order is well defined.
    void upsert(const QString& email) {
        test::runTask(secure.upsertSavedCredential(email, AccountWriteGuard::userInitiated()));
        clock.advance(1000);
    }
};

TEST_F(SavedCredentials, TheListKeepsOneEntryPerAccountNewestFirstAndAtMostTen) {
    upsert("a@example.test");
    upsert("b@example.test");
    // Surrounding blanks and letter case do not make a new account: this replaces the first entry,
    // moves it to the front and keeps the new spelling, trimmed.
    upsert("  A@Example.TEST ");
    EXPECT_EQ(emails(), (QStringList{"A@Example.TEST", "b@example.test"}));
    const auto list = test::runTask(secure.getSavedCredentials());
    // The entry was stamped before upsert advanced the clock, hence 1000 ms behind the present.
    EXPECT_EQ(list[0].updatedAt, clock.epochMs() - 1000);

    // Two entries plus nine make eleven, one over the limit. The first account was refreshed after
    // b, so b is the oldest and drops out, while n8, written last, leads.
    for (int i = 0; i < 9; ++i) upsert(QString("n%1@example.test").arg(i));
    const QStringList all = emails();
    EXPECT_EQ(all.size(), 10);
    EXPECT_EQ(all.first(), "n8@example.test");
    EXPECT_FALSE(all.contains("b@example.test"));  // the oldest went
    // Never a password in the list.
    EXPECT_FALSE(prefs.values.value("saved_credentials_v1").dump().find("password") != std::string::npos);

    // Deletion matches as loosely as insertion: the leading blank and the capital N still find n8.
    test::runTask(secure.deleteSavedCredential(" N8@example.test"));
    EXPECT_EQ(emails().size(), 9);
    EXPECT_FALSE(emails().contains("n8@example.test"));
}

TEST_F(SavedCredentials, StoredFormsAreReadMigratedOrDropped) {
    struct Case {
        const char* name;
        // An unset input means the key is not planted in that store at all, which differs from
        // planting an empty list.
        std::optional<QString> preference;
        std::optional<QString> keyringCopy;
        QStringList expected;
        std::optional<QString> storedAfter;  // unset: the key is gone
    };
    const QString list = R"([{"email":"old@example.test","updatedAt":5}])";
    // A valid empty list stays as it is, while text that cannot be read as a list loses its key.
    // The object row plants {} beside a keyring list and expects that list in the preferences
    // afterwards. The wrong-type row is different again: it yields no accounts, yet its stored
    // text is left untouched.
    const std::vector<Case> cases{
        {"plain list", list, std::nullopt, {"old@example.test"}, list},
        {"empty list stays", QString("[]"), std::nullopt, {}, QString("[]")},
        {"object is dropped for the keyring copy", QString("{}"), list, {"old@example.test"}, list},
        {"garbage is dropped", QString("not a list"), std::nullopt, {}, std::nullopt},
        {"obfuscated list is rewritten plainly", obfuscate(list), std::nullopt, {"old@example.test"}, list},
        {"keyring copy moves to the preferences", std::nullopt, list, {"old@example.test"}, list},
        {"an entry of the wrong type empties the list", QString(R"([{"email":5}])"), std::nullopt, {},
         QString(R"([{"email":5}])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One service instance serves all rows, so both stores are emptied first; a leftover from
        // the previous row would otherwise count as this row's input.
        prefs.values.clear();
        keyring->entries.clear();
        if (c.preference) prefs.values.insert("saved_credentials_v1", Json(toStd(*c.preference)));
        if (c.keyringCopy) keyring->entries["saved_credentials_v1"] = *c.keyringCopy;
        EXPECT_EQ(emails(), c.expected);
        // Looked up only after the read above, which may insert, rewrite or remove this key.
        const auto after = prefs.values.constFind("saved_credentials_v1");
        if (c.storedAfter) {
            ASSERT_NE(after, prefs.values.constEnd());
            EXPECT_EQ(*after, Json(toStd(*c.storedAfter)));
        } else {
            EXPECT_EQ(after, prefs.values.constEnd());
        }
        // Holds for every row: a keyring copy that was planted must be gone once its content has
        // moved.
        EXPECT_EQ(keyring->entries.count("saved_credentials_v1"), 0u);
    }
}

TEST_F(SavedCredentials, RememberMeReadsPlainObfuscatedAndKeyringForms) {
    EXPECT_TRUE(test::runTask(secure.getRememberCredentialsPreference()));  // absent means true

    // A readable older form is decoded and also replaced by its plain text, so the next read needs
    // no decoding.
    prefs.values.insert("remember_credentials_pref_v1", Json(toStd(obfuscate("false"))));
    EXPECT_FALSE(test::runTask(secure.getRememberCredentialsPreference()));
    EXPECT_EQ(prefs.values.value("remember_credentials_pref_v1"), Json("false"));

    // Text that is neither a plain value nor decodable is removed, and the answer falls back to
    // the default for an absent key.
    prefs.values.insert("remember_credentials_pref_v1", Json("zz not a value"));
    EXPECT_TRUE(test::runTask(secure.getRememberCredentialsPreference()));
    EXPECT_FALSE(prefs.values.contains("remember_credentials_pref_v1"));

    // The step before left no preference, so the read reaches the keyring; it then moves the value
    // over and erases the source.
    keyring->entries["remember_credentials_pref_v1"] = "false";
    EXPECT_FALSE(test::runTask(secure.getRememberCredentialsPreference()));
    EXPECT_EQ(prefs.values.value("remember_credentials_pref_v1"), Json("false"));
    EXPECT_EQ(keyring->entries.count("remember_credentials_pref_v1"), 0u);

    // The preference still says false from the move above, so reading true requires the setter to
    // have taken effect.
    test::runTask(secure.setRememberCredentialsPreference(true));
    EXPECT_TRUE(test::runTask(secure.getRememberCredentialsPreference()));
}

TEST_F(SavedCredentials, WithoutAConfiguredKeyObfuscatedValuesDoNotDecode) {
    // Without a key the result is empty even for well-formed input; the next check has a key but
    // input that is not base64.
    EXPECT_EQ(SecureStorageService::decodeLegacyObfuscated(obfuscate("true"), QByteArray()), std::nullopt);
    EXPECT_EQ(SecureStorageService::decodeLegacyObfuscated("%%%", "k"), std::nullopt);
    // The two accented letters take two bytes each, so five characters become seven bytes.
    // Decoding must undo the XOR on bytes before it reads them as UTF-8.
    EXPECT_EQ(SecureStorageService::decodeLegacyObfuscated(obfuscate("[ünï]"),
                                                           BuildConfig::instance().string("legacyObfuscationKey").toUtf8()),
              QString("[ünï]"));
}

TEST_F(SavedCredentials, RememberMeOffLeavesNoPairNoListAndNoSession) {
    // A pair and a list entry are both put in place first, so the empty stores checked below are a
    // result and not the starting state.
    test::runTask(secure.saveCredentials("a@example.test", "pw"));
    upsert("a@example.test");
    test::runTask(secure.setRememberCredentialsPreference(false));

    test::runTask(secure.clearCredentialsIfRememberDisabled());
    EXPECT_TRUE(keyring->entries.empty());
    EXPECT_FALSE(prefs.values.contains("saved_credentials_v1"));
    EXPECT_FALSE(test::runTask(secure.hasStoredCredentials()));
}

TEST_F(SavedCredentials, AcceptedSaveBookkeepingRunsOnlyForTheSessionThatSaved) {
    const CredentialSaveResult save = test::runTask(secure.saveCredentials("a@example.test", "pw"));
    int marked = 0;
    // The save result identifies the session that made the save. While that session is current,
    // the callback runs once and the address joins the list.
    EXPECT_TRUE(test::runTask(secure.applyAcceptedSaveBookkeeping("a@example.test", [&] { ++marked; }, save)));
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(emails(), QStringList{"a@example.test"});

    secure.clearSessionCredentials();  // the session moved on
    // The same save result is reused with another address, so a wrongly accepted call would show
    // up as a second list entry as well as a second mark.
    EXPECT_FALSE(test::runTask(secure.applyAcceptedSaveBookkeeping("b@example.test", [&] { ++marked; }, save)));
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(emails(), QStringList{"a@example.test"});
}

TEST_F(SavedCredentials, AGuardThatNoLongerSpeaksForTheSessionWritesNothing) {
    // The guard must be taken before the session is cleared; that order is what makes it stale.
    const AccountWriteGuard stale = AccountWriteGuard::session("screen");
    secure.clearSessionCredentials();
    test::runTask(secure.upsertSavedCredential("a@example.test", stale));
    EXPECT_FALSE(prefs.values.contains("saved_credentials_v1"));

    // An empty list is planted so that there is something to remove: its survival shows that a
    // stale guard stops deletions as well as writes.
    prefs.values.insert("saved_credentials_v1", Json("[]"));
    test::runTask(secure.clearSavedCredentials(stale));
    EXPECT_TRUE(prefs.values.contains("saved_credentials_v1"));
}

} // namespace
