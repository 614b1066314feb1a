/*
 * Checks encrypted JSON blobs from key creation to decryption, then the tolerant parsers, number
 * texts, stream cancelling, link opening and the message dialog. The blob tests share a fixture in
 * which a fake keyring backs the storage service and the blob service gets its key through that
 * storage, so a test can plant, inspect or refuse the key entry. Asynchronous calls are run to
 * their end before their results are checked. The link and dialog tests install a process-wide
 * hook that refers to locals of the test, so each takes it out again before returning.
 */
#include "core/crypto/crypto.h"
#include "storage/secure_blob_service.h"
#include "storage/secure_storage_service.h"
#include "support/fake_keyring.h"
#include "support/run_task.h"
#include "utils/common_utils.h"
#include "services/platform/url_opener.h"
#include "services/ui/message_dialog.h"
#include "services/ui/dialog_service.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace qn;

namespace {
// The members are built in this order because each one needs the one before it. Each test gets its
// own set, so the keyring starts without a key.
class BlobTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    SecureStorageService storage{Clock::system(), keyring};
    SecureBlobService blobs{storage};
};
} // namespace

TEST_F(BlobTest, RoundTripWithAFreshNonceAndTheDocumentedShape) {
    const Json doc{{"products", Json::array({1, 2})}, {"name", "n\u00f6de"}};
    const QString a = test::runTask(blobs.encryptJson(doc));
    const QString b = test::runTask(blobs.encryptJson(doc));
    EXPECT_NE(a, b);
    // Sixteen base64 characters without padding are 16 * 6 / 8 = 12 bytes, the nonce size checked
    // on the next line.
    EXPECT_TRUE(a.contains(QRegularExpression(R"(^v1:[A-Za-z0-9+/]{16}:[A-Za-z0-9+/=]+$)")));
    EXPECT_EQ(crypto::base64Decode(a.split(':')[1].toLatin1())->size(), 12);
    EXPECT_EQ(test::runTask(blobs.decryptJson(a)), doc);

    // The first encryption made this key and stored it as base64 text; AES-256 needs 32 bytes.
    const auto key = crypto::base64Decode(keyring->entries.at("cache_blob_aes_key_v1").toLatin1());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32);
}

TEST_F(BlobTest, AnythingAlteredOrMisshapenGivesNone) {
    const QString blob = test::runTask(blobs.encryptJson(Json{{"a", 1}}));
    QString tampered = blob;
    // The third character of the ciphertext part. Swapping it for another base64 letter keeps the
    // shape valid, so it is the authentication of AES-GCM that must refuse the blob.
    const qsizetype i = blob.lastIndexOf(':') + 3;
    tampered[i] = tampered[i] == QChar('A') ? QChar('B') : QChar('A');
    const auto parts = blob.split(':');
    // After the altered text come an unknown version, a missing part, an extra part and parts that
    // are not base64.
    const QString cases[] = {tampered, "v2:" + parts[1] + ":" + parts[2], "v1:" + parts[1], blob + ":x", "v1:!!:??"};
    for (const auto& c : cases) EXPECT_EQ(test::runTask(blobs.decryptJson(c)), std::nullopt) << c.toStdString();
    EXPECT_FALSE(SecureBlobService::isEncryptedBlob("v2:" + parts[1] + ":" + parts[2]));
    EXPECT_FALSE(SecureBlobService::isEncryptedBlob(blob + ":x"));
    EXPECT_TRUE(SecureBlobService::isEncryptedBlob(blob));

    // A list encrypted under the same key is not an object.
    const QByteArray key = *crypto::base64Decode(keyring->entries.at("cache_blob_aes_key_v1").toLatin1());
    // Encrypting by hand with the stored key gives a blob that decrypts properly, so only the
    // check for an object can turn it down.
    const QByteArray nonce(12, 'n');
    const QString list = "v1:" + crypto::base64Encode(nonce) + ":" + crypto::base64Encode(crypto::aes256GcmEncrypt(key, nonce, "[1,2]"));
    EXPECT_EQ(test::runTask(blobs.decryptJson(list)), std::nullopt);
}

TEST_F(BlobTest, ShortStoredKeyIsReplacedAndConcurrentFirstUsesShareOneLoad) {
    // Sixteen bytes are valid base64 but half the key length, so the entry must be replaced and
    // not used.
    keyring->entries["cache_blob_aes_key_v1"] = crypto::base64Encode(QByteArray(16, 'k'));
    auto a = share(blobs.encryptJson(Json{{"a", 1}}));
    auto b = share(blobs.encryptJson(Json{{"b", 2}}));
    test::waitFor(a);
    test::waitFor(b);
    // Both encryptions are started before either is waited for; one read and one write show that
    // they used the same key load.
    EXPECT_EQ(keyring->reads, 1);
    EXPECT_EQ(keyring->writes, 1);
    EXPECT_EQ(crypto::base64Decode(keyring->entries.at("cache_blob_aes_key_v1").toLatin1())->size(), 32);
}

TEST_F(BlobTest, KeyringThatCannotStoreKeepsTheKeyForThisSession) {
    keyring->failWrites = true;
    const QString blob = test::runTask(blobs.encryptJson(Json{{"a", 1}}));
    EXPECT_TRUE(storage.heldInSessionOnly("cache_blob_aes_key_v1"));
    EXPECT_TRUE(test::runTask(storage.readValueOrThrow("cache_blob_aes_key_v1")).has_value());
    SecureBlobService relaunched{storage};  // the key is found again through the session fallback
    EXPECT_EQ(test::runTask(relaunched.decryptJson(blob)), (Json{{"a", 1}}));

    // A failed read must not pass for a missing key: a new key could not decrypt the blobs written
    // under the old one.
    keyring->failReads = true;  // a refusing keyring reaches the encrypting caller
    SecureBlobService refused{storage};
    EXPECT_THROW(test::runTask(refused.encryptJson(Json{{"a", 1}})), KeyringError);
}

// ---- utilities -----------------------------------------------------------------------------

TEST(CommonUtils, TolerantParsers) {
    // Fractions of real numbers are cut towards zero, yet the text "12.5" is no integer and gives
    // 0. Hexadecimal text counts: 0x1F is 1 * 16 + 15 = 31.
    const std::pair<Json, qint64> ints[] = {{" 42 ", 42}, {3.9, 3}, {-3.9, -3}, {"abc", 0}, {true, 0}, {Json(), 0},
                                            {"12.5", 0}, {"0x1F", 31}, {"-7", -7}};
    for (const auto& [v, expected] : ints) EXPECT_EQ(parseIntTolerant(v), expected) << v.dump();
    // The nullable form tells unusable input from a real 0.
    EXPECT_EQ(parseIntTolerantNullable("abc"), std::nullopt);
    // Null and "abc" are passed over, and " 7" wins because it comes before 9.
    EXPECT_EQ(parseIntTolerantFirst(Json::array({nullptr, "abc", " 7", 9})), 7);

    const std::pair<Json, bool> bools[] = {{"TRUE", true}, {" 1 ", true}, {2, true}, {0.0, false}, {"yes", false}, {Json(), false}};
    for (const auto& [v, expected] : bools) EXPECT_EQ(parseBoolTolerant(v), expected) << v.dump();

    EXPECT_DOUBLE_EQ(parseMoney("12.50"), 12.5);
    EXPECT_DOUBLE_EQ(parseMoney(""), 0.0);
    EXPECT_DOUBLE_EQ(parseMoney(7), 7.0);
    EXPECT_DOUBLE_EQ(parseMoney("x"), 0.0);
    // Grouped thousands are amounts; words for non-finite numbers and badly placed commas are not.
    const std::pair<Json, double> money[] = {{"1,234.00", 1234.0}, {" -12,345,678.5 ", -12345678.5}, {"1,234", 1234.0},
                                             {"nan", 0.0},         {"inf", 0.0},                     {"-Infinity", 0.0},
                                             {"1e999", 0.0},       {"1,5", 0.0},                     {"12,34.00", 0.0},
                                             {"0x10", 0.0}};
    // "1e999" is too large for a double and would become infinity, so it counts as no amount.
    for (const auto& [v, expected] : money) EXPECT_DOUBLE_EQ(parseMoney(v), expected) << v.dump();
}

TEST(CommonUtils, NumberTextsAndEmojiPrefix) {
    EXPECT_EQ(toCircledNumber(0), "(0)");
    EXPECT_EQ(toCircledNumber(1), QString::fromUtf8("\u2460"));
    // The circled numbers lie in three Unicode ranges, so the tests sit on the seams: 1 starts at
    // U+2460, 21 at U+3251 and 36 at U+32B1, which puts 50 at U+32B1 + 14 = U+32BF.
    EXPECT_EQ(toCircledNumber(21), QString::fromUtf8("\u3251"));
    EXPECT_EQ(toCircledNumber(36), QString::fromUtf8("\u32B1"));
    EXPECT_EQ(toCircledNumber(50), QString::fromUtf8("\u32BF"));
    EXPECT_EQ(toCircledNumber(51), "(51)");
    // The last two digits decide before the last one: 111 ends in 11 and takes "th", while 21
    // takes "st". Zero gets no suffix.
    const std::pair<int, const char*> ordinals[] = {{1, "1st"}, {2, "2nd"}, {3, "3rd"}, {4, "4th"}, {11, "11th"}, {12, "12th"},
                                                    {13, "13th"}, {21, "21st"}, {111, "111th"}, {0, "0"}};
    for (const auto& [n, text] : ordinals) EXPECT_EQ(toOrdinal(n), QString(text));
    EXPECT_EQ(stripEmojiIfNeeded(QString::fromUtf8("\U0001F1EF\U0001F1F5 Japan")), "Japan");
    EXPECT_EQ(stripEmojiIfNeeded("Plain label"), "Plain label");
    // Only the leading emoji goes, together with its variation selector and the blank; the same
    // sign later in the text stays.
    EXPECT_EQ(stripEmojiIfNeeded(QString::fromUtf8("\u2699\uFE0F A \u2699 B")), QString::fromUtf8("A \u2699 B"));
}

TEST(CommonUtils, SafeCancelStreamSwallowsOnlyAMissingStream) {
    auto failing = [](std::string message) {
        // The lambda holds no co_await or co_return, so it is no coroutine and throws at the call
        // itself, before there is a task to await.
        return [message]() -> Task<void> { throw std::runtime_error(message); };
    };
    EXPECT_NO_THROW(test::runTask(safeCancelStream(failing("PlatformException: No active stream to cancel"), "vpn")));
    EXPECT_THROW(test::runTask(safeCancelStream(failing("channel closed"), "vpn")), std::runtime_error);
    EXPECT_NO_THROW(test::runTask(safeCancelStream({}, "vpn")));
}

TEST(CommonUtils, OpenUrlHandsOnlyWebLinksToTheDesktop) {
    QStringList opened;
    UrlOpener::setLauncher([&](const QUrl& u) {
        opened << u.toString();
        return true;
    });
    EXPECT_TRUE(UrlOpener::open("https://quorbixvpn.example.test/help"));
    EXPECT_TRUE(UrlOpener::open("http://quorbixvpn.example.test/"));
    EXPECT_FALSE(UrlOpener::open("file:///etc/passwd"));
    EXPECT_FALSE(UrlOpener::open("javascript:alert(1)"));
    EXPECT_FALSE(UrlOpener::open("mailto:support@example.test"));
    // The extra scheme is allowed for this call alone, which makes it the third link to reach the
    // launcher.
    EXPECT_TRUE(UrlOpener::open("mailto:support@example.test", {"mailto"}));
    EXPECT_EQ(opened.size(), 3);
    UrlOpener::setLauncher({});
}

namespace {
// Stands in for the window: it records each request and answers at once. An answer without a value
// means that the dialog was closed without a choice.
class ScriptedDialogs : public qn::DialogService {
public:
    bool mounted = true;
    std::optional<int> answer = 1;
    std::vector<qn::PremiumDialogRequest> shown;
    bool hasContext() const override { return mounted; }
    qn::Task<std::optional<int>> showCustom(qn::PremiumDialogRequest request) override {
        shown.push_back(request);
        co_return answer;
    }
};
} // namespace

TEST(MessageDialog, ShowsOneActionInTheCallersWordsAndRunsTheCallbackOnlyWhenStillMounted) {
    ScriptedDialogs dialogs;
    qn::DialogService::setCurrent(&dialogs);
    int calls = 0;
    qn::test::runTask(qn::MessageDialog::show("Title", "Body", "Хорошо", qn::DialogType::error, [&] { ++calls; }));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].type, qn::PremiumDialogType::error);
    ASSERT_EQ(dialogs.shown[0].actions.size(), 1);
    EXPECT_EQ(dialogs.shown[0].actions[0].label, "Хорошо");  // the caller's language, never a fixed English "OK"
    EXPECT_TRUE(dialogs.shown[0].actions[0].isPrimary);
    EXPECT_TRUE(dialogs.shown[0].actions[0].closesDialog);
    EXPECT_EQ(calls, 1);

    dialogs.mounted = false;  // the window went away while the dialog was open
    qn::test::runTask(qn::MessageDialog::show("Title", "Body", "OK", qn::DialogType::info, [&] { ++calls; }));
    // The second request was recorded although nothing is mounted, so that state holds back the
    // callback and not the dialog.
    EXPECT_EQ(dialogs.shown[1].type, qn::PremiumDialogType::info);
    dialogs.mounted = true;
    dialogs.answer = std::nullopt;  // closed without OK
    qn::test::runTask(qn::MessageDialog::show("Title", "Body", "OK", qn::DialogType::info, [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
    qn::DialogService::setCurrent(nullptr);
}
