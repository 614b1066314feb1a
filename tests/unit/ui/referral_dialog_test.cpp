// The referral dialog over the fake add-on: what it shows for the fetched programme, copy and
// share, the withdrawal flow with its answers, and the cases that end in a message instead.
#include "app/view_context.h"
#include "app/l10n_qml.h"
#include "components/dialogs/referral_dialog.h"
#include "core/async/spawn.h"
#include "services/ui/dialog_service.h"
#include "app/navigator.h"
#include "services/ui/snackbar_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/fake_clock.h"
#include "support/memory_preferences.h"
#include "unit/services/account/account_api_harness.h"
#include "widgets/loading_overlay.h"
#include "support/temp_dir.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

const QString kFetch = FakeAccountServer::addonEndpoint("affiliate.php");
const QString kWithdraw = FakeAccountServer::addonEndpoint("affiliate_withdrawal.php");
const QString kLink = QStringLiteral("https://ref.example.test/?aff=1");

// Builds the "data" part of a successful fetch. Amounts are strings, as the dialog has to parse
// them itself. A null minimum leaves the field out altogether, which is how a test reaches the
// dialog's own default.
Json programme(const char* balance, const char* minimum = "50.00") {
    Json stats{{"visitors", 12}, {"balance", balance}, {"earning_percentage", "20%"}, {"currency_code", "USD"},
               {"currency_prefix", "$"}};
    if (minimum) stats["minimum_payout_amount"] = minimum;
    return Json{{"affiliate_id", "A1"}, {"referral_url", toStd(kLink)}, {"is_new_affiliate", false}, {"stats", stats}};
}

// A body that is not JSON, for the case where the server's answer cannot be read at all.
FakeResponse htmlAnswer() {
    FakeResponse r;
    r.body = QByteArray("<html>");
    return r;
}

// The parameter is taken by value so that the coroutine keeps its own copy. A reference could
// dangle once the callback that started it has returned.
Task<std::optional<QString>> valueOf(std::optional<QString> value) { co_return value; }

// Answers each confirmation as scripted and records what it asked.
class ScriptedDialogs final : public DialogService {
public:
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        asked.push_back(request);
        // The answer is the index of the pressed button, 0 for Cancel and 1 for Confirm in the
        // withdrawal question; an empty one means that no button was chosen. It stays set until a
        // test changes it, so one value can serve several confirmations.
        const std::optional<int> answer = nextAnswer;
        co_return answer;
    }
    std::optional<int> nextAnswer;
    QList<PremiumDialogRequest> asked;
};

// Wires a real AffiliateService and real storage to a fake account server, with fake time, dialogs
// and preferences around them. Tests set the server's answer first, then open the dialog and check
// what it shows, what the snackbar says and which requests arrived.
class ReferralDialogTest : public test::AccountApiTest {
protected:
    void SetUp() override {
        AccountApiTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        appLocalizationsQml()->setLocale(QStringLiteral("en"));
        // The order matters: the store is initialized before SafeStorageService is set up on it,
        // and the service is registered with init before init is marked as initialized. Draining
        // the events then lets any queued work finish before the tests use the storage.
        kv = std::make_unique<KeyValueStore>(dir.path(), clock);
        test::runTask(kv->initialize());
        // The callback captures the plain pointer because kv keeps ownership. kv is declared
        // before storage, so it is destroyed after it and the pointer stays valid for as long as
        // the storage can use it.
        KeyValueStore* raw = kv.get();
        storage = std::make_unique<SafeStorageService>([raw] { return raw; }, clock);
        storage->initialize(init);
        init.markInitialized();
        test::drainEvents();
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::https, QStringList{"127.0.0.1"}, &clock);
        AffiliateService::Options o;
        o.apiPath = api->apiPath.get();
        o.storage = storage.get();
        o.transport = api->http;
        o.clock = &clock;
        o.storedPassword = [] { return valueOf(test::kPassword); };
        affiliate = std::make_unique<AffiliateService>(o);
        install(test::kEmail);
    }
    void TearDown() override {
        // Closing first and draining the events lets a show() that is still waiting come to its
        // end while its services exist.
        dialog()->close();
        test::drainEvents();
        // The dialog belongs to views, which is declared before the services and so outlives them.
        // Emptying the services here keeps it from holding pointers to destroyed members.
        dialog()->setServices({});
        // The overlay is one instance for the whole process, so one left open would show up in the
        // next test.
        LoadingOverlay::instance()->hide();
        api.reset();
        AccountApiTest::TearDown();
    }
    // Hands the dialog its services, with the given address as the first source. With std::nullopt
    // the dialog has to look in the storage and then in the preferences. Tests may call it again
    // to replace what SetUp installed.
    void install(std::optional<QString> credentialEmail) {
        ReferralDialog::Services s;
        s.affiliate = affiliate.get();
        // The address is captured by value, because the dialog calls this function long after
        // install() has returned.
        s.credentialEmail = [credentialEmail] { return valueOf(credentialEmail); };
        s.storage = storage.get();
        s.preferences = &preferences;
        s.snackbar = &snackbar;
        s.dialogs = &dialogs;
        s.navigator = &navigator;
        auto* shared = &sharedItems;
        s.share = [shared](const QString& text, const QString& subject) {
            shared->append({text, subject});
            return true;
        };
        dialog()->setServices(s);
    }
    // The views' context owns the dialog's controller (no services: the test hands its own).
    ViewContext views;
    ReferralDialog* dialog() { return &views.referralDialog(); }
    // Opens the dialog and waits until it is open or the attempt has ended.
    SharedFuture<void> open() {
        // show() finishes when the dialog is closed or the attempt fails, not when the dialog
        // appears. Sharing its future lets the helper watch it here and the test check it again
        // later.
        auto shown = share(dialog()->show());
        // An attempt that ends before its first wait has already taken the overlay down.
        if (!shown.isDone()) {
            EXPECT_TRUE(LoadingOverlay::instance()->shown());
            EXPECT_EQ(LoadingOverlay::instance()->status(), "Loading referral information...");
        }
        // Waiting for isOpen() alone would not end when the fetch fails, and waiting for the
        // future alone would not end while the dialog is open. In both outcomes the overlay must
        // be gone.
        test::pumpUntil([&] { return dialog()->isOpen() || shown.isDone(); });
        EXPECT_FALSE(LoadingOverlay::instance()->shown());
        return shown;
    }
    void tapWithdrawal() {
        dialog()->requestWithdrawal();
        // Waits until a confirmation has been asked, the overlay is down and the outcome is
        // visible: a message or a closed dialog. A cancelled or dismissed confirmation leaves
        // neither, so those answers end the wait by themselves.
        test::pumpUntil([&] { return !LoadingOverlay::instance()->shown() && !dialogs.asked.isEmpty() &&
                                     (snackbar.visible() || !dialog()->isOpen() || !dialogs.nextAnswer || *dialogs.nextAnswer == 0); });
        test::drainEvents();
    }

    // Must stay ahead of snackbar, which takes a reference to it in its initializer.
    FakeClock clock;
    qn::test::TempDir dir;
    StorageInitService init;
    std::unique_ptr<KeyValueStore> kv;
    std::unique_ptr<SafeStorageService> storage;
    std::unique_ptr<AccountApiHarness> api;
    std::unique_ptr<AffiliateService> affiliate;
    test::MemoryPreferences preferences;
    SnackbarService snackbar{clock};
    ScriptedDialogs dialogs;
    Navigator navigator{Navigator::Route::Home};
    QList<QPair<QString, QString>> sharedItems;
};

} // namespace

TEST_F(ReferralDialogTest, ShowsTheProgrammeAndCopiesAndSharesTheLink) {
    api->server().respond(kFetch, FakeResponse::json(Json{{"success", true}, {"data", programme("25.00")}}));
    open();
    ASSERT_TRUE(dialog()->isOpen());
    // The address is compared in decoded form, so the check does not depend on how the query
    // string escapes it.
    EXPECT_EQ(api->server().requestsTo(kFetch).at(0).queryItems().queryItemValue("email", QUrl::FullyDecoded), test::kEmail);
    EXPECT_EQ(dialog()->referralUrl(), kLink);
    EXPECT_EQ(dialog()->earningPercentage(), "20%");
    // The programme carries both the prefix "$" and the code "USD"; the prefix wins and sits
    // directly before the amount.
    EXPECT_EQ(dialog()->balanceText(), "$25.00");
    EXPECT_EQ(dialog()->visitorsText(), "12");
    // The balance of 25.00 is above zero, so the button is there, but below the minimum of 50.00,
    // so it is not enabled.
    EXPECT_TRUE(dialog()->withdrawalShown());
    EXPECT_FALSE(dialog()->withdrawalEnabled());

    dialog()->copyLink();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kLink);
    EXPECT_EQ(snackbar.text(), "Link copied to clipboard!");
    dialog()->shareLink();
    ASSERT_EQ(sharedItems.size(), 1);
    EXPECT_EQ(sharedItems[0], qMakePair(kLink, QStringLiteral("Referral Program")));

    // Below the minimum the button only says what the minimum is, for 3 s.
    clock.advance(5000);
    dialog()->requestWithdrawal();
    test::drainEvents();
    EXPECT_TRUE(dialogs.asked.isEmpty());
    EXPECT_EQ(snackbar.text(), "Minimum payout: $50.00");
    EXPECT_EQ(snackbar.variant(), SnackbarVariant::info);
    // Checks the exact edge: at 2,999 ms the message is still up, and one more millisecond makes
    // the full 3,000 and removes it.
    clock.advance(2999);
    EXPECT_TRUE(snackbar.visible());
    clock.advance(1);
    EXPECT_FALSE(snackbar.visible());
    EXPECT_EQ(api->countTo(kWithdraw), 0);
}

TEST_F(ReferralDialogTest, WithdrawalIsSentOnlyAfterConfirmationAndClosesTheDialogWhenAccepted) {
    api->server().respond(kFetch, FakeResponse::json(Json{{"success", true}, {"data", programme("60.00")}}));
    // The future is kept so that the end of the test can show that closing the dialog also
    // releases the caller of show().
    auto shown = open();
    ASSERT_TRUE(dialog()->withdrawalEnabled());

    dialogs.nextAnswer = 0;  // Cancel
    tapWithdrawal();
    ASSERT_EQ(dialogs.asked.size(), 1);
    EXPECT_EQ(dialogs.asked[0].title, "Confirm Withdrawal");
    EXPECT_EQ(dialogs.asked[0].message,
              "Are you sure you want to request a withdrawal of $60.00? A support ticket will be created for processing.");
    EXPECT_EQ(api->countTo(kWithdraw), 0);
    EXPECT_TRUE(dialog()->isOpen());

    api->server().respond(kWithdraw, FakeResponse::json(Json{{"success", true}}));
    dialogs.nextAnswer = 1;  // Confirm
    tapWithdrawal();
    // The success message may already be up while the dialog is still open, and tapWithdrawal()
    // stops at either, so the closing is waited for separately.
    test::pumpUntil([&] { return !dialog()->isOpen(); });
    // Exactly one request over both taps: the cancelled one sent nothing.
    ASSERT_EQ(api->countTo(kWithdraw), 1);
    const Json body = Json::parse(api->server().requestsTo(kWithdraw).at(0).body.toStdString());
    EXPECT_EQ(body["email"], toStd(test::kEmail));
    EXPECT_EQ(snackbar.text(), "Withdrawal request submitted! A support ticket has been created.");
    EXPECT_FALSE(dialog()->isOpen());
    test::drainEvents();
    EXPECT_TRUE(shown.isDone());
}

TEST_F(ReferralDialogTest, RefusedWithdrawalsSayWhyAndKeepTheDialogOpen) {
    api->server().respond(kFetch, FakeResponse::json(Json{{"success", true}, {"data", programme("60.00")}}));
    open();
    dialogs.nextAnswer = 1;
    // A refusal without a reason gets the general text. For below_minimum_payout the amount comes
    // from the answer, 75.00, and not from the fetched programme's 50.00, and the currency code is
    // added. A "msg" from the server is shown as it is.
    struct Case {
        FakeResponse answer;
        const char* message;
    } cases[] = {
        {FakeResponse::json(Json{{"success", false}}), "Failed to submit withdrawal request. Please try again."},
        {FakeResponse::json(Json::parse(R"({"error_code":"below_minimum_payout","data":{"minimum_payout_amount":"75.00",
             "currency_code":"USD","currency_prefix":"$"}})"), 400), "Minimum payout: $75.00 USD"},
        {FakeResponse::json(Json{{"msg", "Withdrawals are paused"}}, 403), "Withdrawals are paused"},
        {htmlAnswer(), "Invalid response from server"},
    };
    for (const Case& c : cases) {
        // tapWithdrawal() takes a visible snackbar as the outcome, so the previous case's message
        // has to go first or the wait could end on it.
        snackbar.hide();
        clock.advance(5000);
        api->server().respond(kWithdraw, c.answer);
        tapWithdrawal();
        EXPECT_EQ(snackbar.text(), c.message);
        EXPECT_EQ(snackbar.variant(), SnackbarVariant::error);
        EXPECT_TRUE(dialog()->isOpen());
    }
    // One request for each of the four cases, so no refusal is retried.
    EXPECT_EQ(api->countTo(kWithdraw), 4);
}

TEST_F(ReferralDialogTest, WithdrawalButtonFollowsTheBalance) {
    // The button shows for a balance above zero and is enabled once the balance reaches the
    // minimum, equality included: 50.00 against 50.00 is enough. Without a minimum from the server
    // 100.00 applies, so a balance of 50 shows a button that is not enabled.
    struct Case {
        const char* balance;
        const char* minimum;
        bool shown;
        bool enabled;
        const char* minimumToast;
    } cases[] = {
        {"0.00", "50.00", false, false, nullptr},
        {"1,000.00", "50.00", false, false, nullptr},  // unparsable counts as 0
        {"50.00", "50.00", true, true, nullptr},
        {"50", nullptr, true, false, "Minimum payout: $100.00"},
    };
    for (const Case& c : cases) {
        Json data = programme(c.balance, c.minimum);
        // Without prefix and code the amount falls back to "$", which the minimum message of the
        // last case relies on.
        data["stats"].erase("currency_prefix");
        data["stats"].erase("currency_code");
        api->server().respond(kFetch, FakeResponse::json(Json{{"success", true}, {"data", data}}));
        open();
        ASSERT_TRUE(dialog()->isOpen()) << c.balance;
        EXPECT_EQ(dialog()->withdrawalShown(), c.shown) << c.balance;
        EXPECT_EQ(dialog()->withdrawalEnabled(), c.enabled) << c.balance;
        if (c.minimumToast) {
            clock.advance(5000);
            dialog()->requestWithdrawal();
            EXPECT_EQ(snackbar.text(), c.minimumToast);
        }
        // The dialog is one controller for all cases, so each must be fully closed before the next
        // open() fetches new data.
        dialog()->close();
        test::drainEvents();
    }
}

TEST_F(ReferralDialogTest, WithoutAnAddressOrInformationOnlyAMessageShows) {
    install(std::nullopt);
    auto attempt = open();
    // No source has an address at this point, so the attempt ends with a message and no request is
    // made.
    EXPECT_TRUE(attempt.isDone());
    EXPECT_FALSE(dialog()->isOpen());
    EXPECT_EQ(snackbar.text(), "Failed to load referral information");
    EXPECT_EQ(api->countTo(kFetch), 0);

    // The key-value store's address is the next source, then the preferences'.
    preferences.values.insert(QStringLiteral("email"), Json("prefs@example.test"));
    api->server().respond(kFetch, FakeResponse::json(Json{{"success", false}, {"msg", "Affiliate disabled"}}));
    clock.advance(5000);
    attempt = open();
    EXPECT_FALSE(dialog()->isOpen());
    EXPECT_EQ(snackbar.text(), "Affiliate disabled");
    // Index 0 is right although this is the second attempt, because the first one never reached
    // the server.
    EXPECT_EQ(api->server().requestsTo(kFetch).at(0).queryItems().queryItemValue("email", QUrl::FullyDecoded),
              "prefs@example.test");

    // The preferences still hold their address, so the request below proves that the stored one is
    // preferred.
    ASSERT_TRUE(storage->write(QStringLiteral("email"), Json("kv@example.test"), QStringLiteral("test")));
    test::drainEvents();
    api->server().respond(kFetch, FakeResponse::json(Json{{"success", true}, {"data", programme("0")}}));
    open();
    EXPECT_TRUE(dialog()->isOpen());
    EXPECT_EQ(api->server().requestsTo(kFetch).at(1).queryItems().queryItemValue("email", QUrl::FullyDecoded),
              "kv@example.test");
}

TEST_F(ReferralDialogTest, AnHttpFailureIsWordedForAPersonNotAsItsStatusCode) {
    // The body "not here" is plain text without a "msg" field, so neither it nor the status may
    // appear, only the general message.
    for (int status : {404, 403}) {
        api->server().respond(kFetch, FakeResponse::text("not here", status));
        clock.advance(5000);
        open();
        EXPECT_FALSE(dialog()->isOpen());
        EXPECT_EQ(snackbar.text(), "Failed to load referral information") << status;
    }
}

TEST_F(ReferralDialogTest, NoDialogOpensWhenTheCallingScreenWentAway) {
    api->server().respond(kFetch, FakeResponse::json(Json{{"success", true}, {"data", programme("25.00")}}));
    // Calls show() directly instead of open(), because the page has to change after the start and
    // before the answer is handled.
    auto attempt = share(dialog()->show());
    navigator.resetTo(Navigator::Route::Login);
    test::pumpUntil([&] { return attempt.isDone(); });
    EXPECT_TRUE(attempt.isDone());
    EXPECT_FALSE(dialog()->isOpen());
    EXPECT_FALSE(LoadingOverlay::instance()->shown());
    // The attempt ends silently: the fetch would have succeeded, but the screen that asked for it
    // is no longer current.
    EXPECT_FALSE(snackbar.visible());
}

// A one-character prefix touches the amount, while a longer prefix or a code is set off by a
// space: "$25.00", "US$ 25.00", "EUR 25.00". An amount that already carries its currency, even
// another symbol such as the euro sign, stays unchanged. Blank prefixes and codes count as absent
// and lead to "$", spaces around the amount are trimmed, and a blank amount gives an empty text.
TEST(ReferralFormatting, CurrencyAmounts) {
    struct Case {
        const char* prefix;
        const char* code;
        const char* amount;
        const char* shown;
    } cases[] = {
        {"$", nullptr, "25.00", "$25.00"},
        {"US$", nullptr, "25.00", "US$ 25.00"},
        {nullptr, "EUR", "25.00", "EUR 25.00"},
        {"$", "USD", "$25.00", "$25.00"},
        {"US$", nullptr, "US$ 25.00", "US$ 25.00"},
        {nullptr, "EUR", "EUR 25.00", "EUR 25.00"},
        {nullptr, "EUR", "\u20AC25.00", "\u20AC25.00"},
        {nullptr, nullptr, "25.00", "$25.00"},
        {nullptr, nullptr, " -3 ", "$-3"},
        {"  ", "  ", "7", "$7"},
        {"$", nullptr, "  ", ""},
    };
    for (const Case& c : cases) {
        AffiliateStats stats;
        // A null entry leaves the field unset, which is a different input from the blank strings
        // in the table, though both must format alike.
        if (c.prefix) stats.currencyPrefix = QString::fromUtf8(c.prefix);
        if (c.code) stats.currencyCode = QString::fromUtf8(c.code);
        EXPECT_EQ(ReferralDialog::formatCurrencyAmount(stats, QString::fromUtf8(c.amount)), QString::fromUtf8(c.shown))
            << c.amount;
    }
    EXPECT_EQ(ReferralDialog::parseBalance(" 12.5 "), 12.5);
    // The comma makes the whole text unreadable as a number, so the result is 0 and neither 1 nor
    // 1000. That is why the withdrawal button is hidden for such a balance.
    EXPECT_EQ(ReferralDialog::parseBalance("1,000.00"), 0.0);
    EXPECT_EQ(ReferralDialog::parseBalance("abc"), 0.0);
}
