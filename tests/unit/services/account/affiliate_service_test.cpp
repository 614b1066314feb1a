// The referral programme against the fake add-on.
#include "account_api_harness.h"
#include "services/account/affiliate_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

const QString kFetch = FakeAccountServer::addonEndpoint("affiliate.php");
const QString kWithdraw = FakeAccountServer::addonEndpoint("affiliate_withdrawal.php");

Json info() {
    return Json::parse(R"({"affiliate_id":"A1","referral_url":"https://ref.example.test/?aff=1","is_new_affiliate":false,
        "stats":{"visitors":"12","balance":"25.00","minimum_payout_amount":"50.00","currency_code":"USD","currency_prefix":"$"}})");
}

// The value is taken by copy into the coroutine, so the task owns what it returns and does not
// depend on the caller's variable.
Task<std::optional<QString>> password(std::optional<QString> value) { co_return value; }

class AffiliateTest : public test::AccountApiTest {
protected:
    // The order matters: the key-value store is initialised to completion before the safe storage
    // is given a way to reach it, and the init service is marked initialised only after storage
    // has been handed that service. Draining events at the end lets queued work run before the
    // test body starts.
    void SetUp() override {
        AccountApiTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        kv = std::make_unique<KeyValueStore>(dir.path(), clock);
        test::runTask(kv->initialize());
        KeyValueStore* raw = kv.get();
        storage = std::make_unique<SafeStorageService>([raw] { return raw; }, clock);
        storage->initialize(init);
        init.markInitialized();
        test::drainEvents();
    }
    // The service borrows the harness's API path and transport and the fixture's storage and
    // clock, so it must not be used after either is gone. Passing std::nullopt as the stored
    // password stands for an account whose password was not kept.
    std::unique_ptr<AffiliateService> service(AccountApiHarness& api, std::optional<QString> stored = test::kPassword) {
        AffiliateService::Options o;
        o.apiPath = api.apiPath.get();
        o.storage = storage.get();
        o.transport = api.http;
        o.clock = &clock;
        o.storedPassword = [stored] { return password(stored); };
        return std::make_unique<AffiliateService>(o);
    }
    qn::test::TempDir dir;
    FakeClock clock;
    StorageInitService init;
    std::unique_ptr<KeyValueStore> kv;
    std::unique_ptr<SafeStorageService> storage;
};

} // namespace

TEST_F(AffiliateTest, FetchSendsTheCredentialsAndFallsBackToAFreshCacheOnly) {
    AccountApiHarness api(AccountApiHarness::Wire::https, {"127.0.0.1"}, &clock);
    api.server().respond(kFetch, FakeResponse::json(Json{{"success", true}, {"data", info()}}));
    auto affiliates = service(api);
    // Capturing starts before the first request so that its lines are included. The loop below
    // looks for "horse", the second word of the password, which has no space in it and so matches
    // whether the URL was logged encoded or decoded.
    test::LogCapture console;

    const AffiliateInfo first = test::runLong(affiliates->getAffiliateInfo(test::kEmail));
    EXPECT_EQ(first.referralUrl, "https://ref.example.test/?aff=1");
    ASSERT_TRUE(first.stats);
    // The answer carries the count as the string "12", and the record holds it as a number.
    EXPECT_EQ(first.stats->visitors, 12);
    const auto sent = api.server().requestsTo(kFetch);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "GET");
    // The password contains a space, which a URL holds in encoded form, so the value must be fully
    // decoded before it can be compared.
    EXPECT_EQ(sent[0].queryItems().queryItemValue("password", QUrl::FullyDecoded), test::kPassword);
    EXPECT_EQ(sent[0].header("x-api-identifier").value_or(""), "iyekqxr_bux");
    // The URL carries the password: no console line may quote it.
    for (const QString& line : console.lines) EXPECT_FALSE(line.contains("horse")) << line.toStdString();

    test::drainEvents();
    api.server().respond(kFetch, FakeResponse::json(Json{{"success", false}, {"msg", "Affiliate disabled"}}));
    // Four minutes after the successful fetch the cached record still stands in for the refusal.
    // Two more minutes make it six, and then the server's own message comes through, so the age
    // limit lies between these two points.
    clock.advance(4 * 60 * 1000);
    EXPECT_EQ(test::runLong(affiliates->getAffiliateInfo(test::kEmail)).affiliateId, "A1");
    // Another account's entry is never used.
    EXPECT_THROW(test::runLong(affiliates->getAffiliateInfo("other@example.test")), PlainException);
    clock.advance(2 * 60 * 1000);
    try {
        test::runLong(affiliates->getAffiliateInfo(test::kEmail));
        ADD_FAILURE() << "a stale cache must not answer";
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), "Affiliate disabled");
    }
    test::drainEvents();
    EXPECT_FALSE(kv->read(AffiliateService::kCacheKey));  // the only entry went, and the key with it
}

TEST_F(AffiliateTest, NoStoredPasswordSendsNothing) {
    AccountApiHarness api;
    auto affiliates = service(api, std::nullopt);
    // The first pass fetches and the second asks for a withdrawal; both must fail with the same
    // words.
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0) test::runLong(affiliates->getAffiliateInfo(test::kEmail));
            else test::runLong(affiliates->requestWithdrawal(test::kEmail));
            ADD_FAILURE();
        } catch (const PlainException& e) {
            EXPECT_EQ(e.message(), "Password not available for authentication");
        }
    }
    // Neither count can be negative, so a sum of zero means that neither endpoint was called.
    EXPECT_EQ(api.countTo(kFetch) + api.countTo(kWithdraw), 0);
}

TEST_F(AffiliateTest, WithdrawalAnswers) {
    AccountApiHarness api;
    auto affiliates = service(api);
    // Each answer is reduced to one text so that return values and both kinds of exception fit one
    // table. A below-minimum failure becomes "min:" plus its amount: " 50.00 " with prefix "$" and
    // code "USD" gives "min:$50.00 USD", and without a prefix "min:50.00 USD". The amount "-1" is
    // not accepted as a minimum, so that case ends with the server's message, "Too low".
    struct Case {
        FakeResponse answer;
        const char* outcome;  // "true", "false" or the failure text
    } cases[] = {
        {FakeResponse::json(Json{{"success", true}}), "true"},
        {FakeResponse::json(Json{{"success", false}, {"error_code", "below_minimum_payout"}}), "false"},
        {FakeResponse::json(Json::parse(R"({"error_code":"below_minimum_payout","data":{"minimum_payout_amount":" 50.00 ",
             "currency_code":"USD","currency_prefix":"$"}})"), 400), "min:$50.00 USD"},
        {FakeResponse::json(Json::parse(R"({"error_code":"below_minimum_payout","data":{"minimum_payout_amount":"50.00",
             "currency_code":"USD"}})"), 400), "min:50.00 USD"},
        {FakeResponse::json(Json::parse(R"({"error_code":"below_minimum_payout","msg":"Too low","data":{
             "minimum_payout_amount":"-1","currency_code":"USD"}})"), 400), "Too low"},
        {FakeResponse::json(Json::object(), 403), "Request failed"},
        {FakeResponse::text("", 200), "Invalid response from server"},
        {FakeResponse::text("<html>", 200), "Invalid response from server"},
        {FakeResponse::text("[1]", 200), "Invalid response from server"},
    };
    for (auto& c : cases) {
        api.server().respond(kWithdraw, c.answer);
        QString outcome;
        try {
            outcome = test::runLong(affiliates->requestWithdrawal(test::kEmail)) ? "true" : "false";
        } catch (const WithdrawalBelowMinimumException& e) {
            outcome = "min:" + e.minimumPayoutAmount();
        } catch (const PlainException& e) {
            outcome = e.message();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
    const auto sent = api.server().requestsTo(kWithdraw);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent[0].method, "POST");
    // A body that is not JSON becomes a null value here, so it fails the comparison without ending
    // the test on an empty optional.
    EXPECT_EQ(sent[0].json().value_or(Json()), Json::parse(R"({"email":"user@example.test","password":"correct horse"})"));
}

// Fractions are cut off, not rounded (12.9 gives 12), and text that is no number counts as 0, as
// null does.
TEST(AffiliateRecords, VisitorCounts) {
    struct {
        Json in;
        qint64 out;
    } cases[] = {{12, 12}, {12.9, 12}, {"12", 12}, {"twelve", 0}, {nullptr, 0}};
    for (const auto& c : cases) EXPECT_EQ(AffiliateService::parseVisitorCount(c.in), c.out) << c.in.dump();
}
