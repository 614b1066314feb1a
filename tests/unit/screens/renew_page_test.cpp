// The renew page against the fake renewal endpoint on a fake clock: the quote that follows the last
// edit, paying in the (recording) browser, status polling until applied, the refusals that change
// what can be paid, and the sign-in session ending mid-poll. Also the subscriptions page's entry.
#include "app/navigator.h"
#include "app/view_context.h"
#include "fake_renewal.h"
#include "fake_subscriptions.h"
#include "screens/renew/renew_controller.h"
#include "billing_page_fixture.h"
#include "screens/subscriptions/subscriptions_controller.h"
#include "storage/auth_session_generation.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;
using fake::FakeRenewal;
using fake::FakeResponse;

namespace {

// Options, quote, create and status all go to this one path and differ only in the body's action.
// A scripted answer for the path is therefore taken by whichever request comes next, so the tests
// script it after open() has finished its own requests.
const QString kRenewalPath = FakeRenewal::endpointPath();

// The result is dereferenced unchecked, so the text must be valid JSON.
Json parsed(const char* text) { return *parseJson(QByteArray(text)); }

// Runs a RenewController against FakeRenewal with time under the test's control. A test opens the
// page, edits or pays, moves the clock with advance(), and reads the requests back through
// actions() and lastBody(). Nothing timed, neither the quote's delay nor a status poll, comes due
// until the clock is moved.
class RenewPage : public BillingPageFixture {
protected:
    void SetUp() override {
        BillingPageFixture::SetUp();
        renewal = std::make_unique<FakeRenewal>(api->server(), api->billing());
        // The promo code is known to the fake only for service 11, and it is stored in upper case
        // while a test types it in lower case.
        renewal->addRenewable(kEmail, 11, FakeRenewal::eligibleOptions(11)).promoCode = QStringLiteral("SPRING");
    }
    // The page may still have requests under way, so it goes before the fake that answers them;
    // the fake refers to the server and billing data of the base fixture and goes before those.
    void TearDown() override {
        page.reset();
        renewal.reset();
        BillingPageFixture::TearDown();
    }
    // Opens the page for service 11 and lets its options (and first quote) land.
    void open(std::function<Task<>()> onInvalidCredentials = {}, std::optional<WhmcsSubscription> subscription = std::nullopt) {
        RenewPageArguments a;
        a.serviceId = 11;
        a.subscription = std::move(subscription);
        a.sessionEndCount = AuthSessionGeneration::endCount();
        // The generation is copied into the check below, so the page compares the session it was
        // opened in with the one current at the time of asking.
        const quint64 generation = AuthSessionGeneration::current();
        a.sessionUnchanged = [generation] { return AuthSessionGeneration::current() == generation; };
        a.onInvalidCredentials = std::move(onInvalidCredentials);
        arguments->renew = a;
        // Tests call open() more than once. The page is new each time, but the server's record and
        // the browser's list go on, so later counts include the earlier pages.
        page = std::make_unique<RenewController>();
        page->setPages(pages(), true);
        settle();
    }
    void settle() {
        // The wait ends once the page has gone, has closed with a result, or is loaded with
        // nothing under way. The last case needs both parts, because a page that is still loading
        // may not be busy by the measure of busy().
        pumpUntil([&] { return !page || page->result() || (page->phase() != RenewController::Phase::Loading && !busy()); }, 5000);
        drainEvents();
    }
    // A quote counts as work only while it is shown and has no error. Otherwise settle() would
    // wait out its whole limit for a quote that the page is not showing.
    bool busy() const { return page->paying() || page->pollInFlight() || (page->quoteBusy() && page->quoteVisible() && page->quoteError().isEmpty()); }
    // The clock jumps in one step and the work this makes due is then run. To see when something
    // happened, a test has to advance in small steps, as the polling test does.
    void advance(qint64 ms) {
        env->clock.advance(ms);
        settle();
    }
    QStringList actions() const {
        QStringList out;
        for (const auto& r : api->server().requestsTo(kRenewalPath)) out << toQString(r.json().value_or(Json()).value("action", std::string()));
        return out;
    }
    // Later matches overwrite earlier ones, so the newest body for the action wins. With no match
    // the result is a null value.
    Json lastBody(const char* action) const {
        Json found;
        for (const auto& r : api->server().requestsTo(kRenewalPath))
            if (r.json().value_or(Json()).value("action", std::string()) == action) found = *r.json();
        return found;
    }

    std::unique_ptr<FakeRenewal> renewal;
    std::unique_ptr<RenewController> page;
};

// Opened from a subscription's card, the quote's amounts read as that card's amount does, in the
// billing system's marks for the same currency; the date as every page writes it.
TEST_F(RenewPage, AmountsAndDatesReadAsOnTheSubscriptionsCard) {
    WhmcsSubscription card;
    card.id = 11;
    card.name = QStringLiteral("Family");
    card.billingcycle = QStringLiteral("monthly");
    card.nextduedate = QStringLiteral("2026-02-10");
    card.currencyCode = QStringLiteral("USD");
    card.currencyPrefix = QStringLiteral("$");
    card.currencySuffix = QStringLiteral(" USD");
    card.recurringamount = 9.5;
    // The card brings the marks "$" and " USD", so 9.5 reads "$9.50 USD". Opened without a card,
    // the same quote reads "9.50 USD", as the next test expects.
    open({}, card);
    EXPECT_EQ(card.formattedRecurringAmount(), "$9.50 USD");
    EXPECT_EQ(page->totalText(), "$9.50 USD");
    EXPECT_EQ(page->payLabel(), "Pay $9.50 USD");
    EXPECT_EQ(page->cycleLine(), "Monthly · Next Due Date: Feb 10, 2026");
}

TEST_F(RenewPage, TheNewestQuoteShowsThenPayingOpensTheBrowserAndPollsUntilApplied) {
    open();
    EXPECT_EQ(page->phase(), RenewController::Phase::Ready);
    // The first quote follows the options at once, without the delay that applies to edits.
    EXPECT_EQ(actions(), (QStringList{"options", "quote"}));
    EXPECT_EQ(page->payLabel(), "Pay 9.50 USD");
    EXPECT_EQ(page->cycleLine(), "Monthly · Next Due Date: Feb 10, 2026");

    // Three quick edits ask one quote, 400 ms after the last.
    page->increment();
    page->increment();
    page->setPromo(QStringLiteral("spring"));
    // 399 ms after the last edit nothing has been sent. Pay is off meanwhile, since the shown
    // total belongs to one period and three are chosen.
    advance(399);
    EXPECT_EQ(actions().size(), 2);
    EXPECT_FALSE(page->payEnabled());
    advance(1);
    EXPECT_EQ(actions().size(), 3);
    EXPECT_EQ(lastBody("quote")["times"], 3);
    EXPECT_FALSE(lastBody("quote").contains("promo"));  // a promo code goes with one period only
    // Three periods at 9.50 make 28.50.
    EXPECT_EQ(page->totalText(), "28.50 USD");
    EXPECT_TRUE(page->payEnabled());

    // Back at one period the code typed earlier is sent after all, in the server's spelling
    // "SPRING". 9.50 less 2.00 leaves 7.50.
    page->decrement();
    page->decrement();
    advance(400);
    EXPECT_EQ(lastBody("quote")["promo"], "SPRING");
    EXPECT_EQ(page->discountText(), "-2.00 USD");
    EXPECT_EQ(page->totalText(), "7.50 USD");

    // One entry for each of the three polls below: not yet paid, paid but not applied, and applied
    // with the new due date.
    renewal->statuses = {Json{{"payment_state", "unpaid"}}, Json{{"payment_state", "paid"}, {"application_state", "pending"}},
                         Json{{"payment_state", "paid"}, {"application_state", "applied"}, {"applied_due", "2026-03-10"}}};
    page->pay();
    settle();
    ASSERT_EQ(browser.launched.size(), 1);
    EXPECT_EQ(browser.launched[0].toString(), "https://billing.quorbix.test/viewinvoice.php?id=9000");
    EXPECT_EQ(page->notice(), "Finish the payment in your browser, then come back to this screen.");
    EXPECT_EQ(page->progressText(), "We will update this once the payment clears.");
    advance(60000);
    EXPECT_EQ(actions().count("status"), 0);  // opening the browser does not poll by itself

    page->resumed();  // back from the browser
    // The polls come 1000, 2000 and 4000 ms apart, and each advance() covers one of them. The
    // first finds the invoice unpaid, so the text stays as it was.
    advance(1000);
    EXPECT_EQ(page->progressText(), "We will update this once the payment clears.");
    advance(2000);
    EXPECT_EQ(page->progressText(), "Payment received. The renewal is being applied.");
    advance(4000);
    EXPECT_TRUE(page->applied());
    EXPECT_EQ(page->progressText(), "Renewed. This plan now runs until 2026-03-10.");
    EXPECT_EQ(page->cycleLine(), "Monthly · Next Due Date: Mar 10, 2026");
    EXPECT_FALSE(page->payEnabled());
    // Once the renewal is applied the polling ends, so even two more minutes leave the count at
    // three.
    advance(120000);
    EXPECT_EQ(actions().count("status"), 3);
    EXPECT_EQ(actions().count("create"), 1);
    page->closeApplied();
    EXPECT_EQ(page->result(), RenewPageResult::renewed);
}

// A renewal the account's credit pays at once (as the demo's are) goes through without a payment
// page or a poll.
TEST_F(RenewPage, ARenewalPaidFromTheAccountsCreditIsAppliedAtOnce) {
    // This fake takes the place of the one from SetUp(), so service 11 starts afresh, without the
    // promo code. The reference is used to set the fields before the page asks for anything.
    renewal = std::make_unique<FakeRenewal>(api->server(), api->billing());
    fake::FakeRenewable& credit = renewal->addRenewable(kEmail, 11, FakeRenewal::eligibleOptions(11));
    credit.paidOnCreate = true;
    credit.appliedDue = QStringLiteral("2026-03-10");
    open();
    ASSERT_TRUE(page->payEnabled());
    page->pay();
    settle();
    EXPECT_TRUE(page->applied());
    EXPECT_EQ(page->progressText(), "Renewed. This plan now runs until 2026-03-10.");
    EXPECT_TRUE(browser.launched.isEmpty());
    EXPECT_EQ(actions().count("create"), 1);
    // The answer to create already says the renewal is applied, so there is nothing left to poll
    // for.
    EXPECT_EQ(actions().count("status"), 0);
}

TEST_F(RenewPage, SigningOutMidPollClosesThePageAndNothingMoreIsSent) {
    open();
    page->pay();
    settle();
    page->resumed();
    advance(1000);
    ASSERT_EQ(actions().count("status"), 1);
    // Counts requests of every action, so a late quote or create would be noticed as well as a
    // poll.
    const int sent = api->server().countTo(kRenewalPath);

    AuthSessionGeneration::publishEnd();
    pumpUntil([&] { return page->result().has_value(); }, 5000);
    EXPECT_EQ(page->result(), RenewPageResult::sessionEnded);
    EXPECT_EQ(snackbar->text(), "Session expired");
    // Long enough for several more polls to come due, had the schedule been left running.
    advance(120000);
    EXPECT_EQ(api->server().countTo(kRenewalPath), sent);
}

TEST_F(RenewPage, ASilentCreateKeepsItsKeyAndADifferentTotalIsNeverOfferedForPayment) {
    open();
    // The create request gets no answer, so the page cannot know whether the server acted on it.
    api->server().respondOnce(kRenewalPath, FakeResponse::dropped());
    page->pay();
    settle();
    EXPECT_EQ(page->notice(), "We are confirming your renewal. Please do not pay again.");
    ASSERT_TRUE(page->payEnabled());
    // The body is kept now because the next tap replaces it as the last one. The retry must repeat
    // the same key and quote, so that the server can recognise it as the same renewal and not make
    // a second one.
    const Json first = lastBody("create");
    page->pay();
    settle();
    const Json second = lastBody("create");
    EXPECT_EQ(second["idempotency_key"], first["idempotency_key"]);
    EXPECT_EQ(second["quote_id"], first["quote_id"]);
    EXPECT_EQ(browser.launched.size(), 1);

    // A fresh page: the invoice comes back with 9.5 for a quote of 9.50.
    browser.launched.clear();
    open();
    // The totals are compared as written: "9.5" and "9.50" are the same amount, yet the page
    // treats them as different and offers no payment.
    api->server().respondOnce(kRenewalPath, FakeResponse::json(parsed(
        R"({"success":true,"data":{"renewal_id":70,"invoice_id":71,"total":"9.5","payment_state":"unpaid","payment_url":"https://billing.quorbix.test/i/71"}})")));
    page->pay();
    settle();
    EXPECT_EQ(page->notice(), "The invoice total is not the price you were shown. Check the new total, then tap Pay again.");
    EXPECT_EQ(page->conflictText(),
              "Invoice 71 is on file for this plan, but its total is not the price you were shown, so it is not offered for payment here. "
              "Mention that invoice number if you contact support.");
    EXPECT_EQ(page->conflictButton(), "");
    EXPECT_TRUE(browser.launched.isEmpty());
    const Json mismatched = lastBody("create");
    page->pay();  // acknowledges the new total only
    settle();
    EXPECT_EQ(lastBody("create"), mismatched);
    EXPECT_EQ(page->notice(), "");
    // After the acknowledgement this tap starts a new renewal, with a new key and a new quote,
    // since the old pair belongs to the invoice with the other total.
    page->pay();
    settle();
    EXPECT_NE(lastBody("create")["idempotency_key"], mismatched["idempotency_key"]);
    EXPECT_NE(lastBody("create")["quote_id"], mismatched["quote_id"]);
    EXPECT_EQ(browser.launched.size(), 1);
}

TEST_F(RenewPage, CreateRefusalsDecideWhatCanStillBePaid) {
    // A plain http payment address is not opened, and the same key goes again.
    renewal->paymentUrl = QStringLiteral("http://billing.quorbix.test/i/%1");
    open();
    page->pay();
    settle();
    EXPECT_EQ(page->notice(), "This payment link is not available. Open the invoice from the client area on the website.");
    EXPECT_TRUE(browser.launched.isEmpty());
    EXPECT_TRUE(page->payEnabled());

    // An unfinished earlier renewal latches: no way to pay any more.
    open();
    // Scripted after open(), as the page's options request would otherwise use it up.
    api->server().respondOnce(kRenewalPath, FakeResponse::json(parsed(R"({"success":false,"code":"OPEN_RENEWAL_INCOMPLETE","invoice_id":55})")));
    page->pay();
    settle();
    EXPECT_EQ(page->incompleteText(),
              "An earlier renewal of this plan was left unfinished, so invoice 55 does not match what was agreed. Please contact support and "
              "mention invoice 55 — do not pay it until they have corrected it.");
    // An edit and its new quote clear an ordinary conflict, but this message must outlast them.
    page->increment();
    advance(400);
    EXPECT_FALSE(page->incompleteText().isEmpty());

    // An unknown outcome disables Pay and polls on the schedule until the budget is spent.
    open();
    // The answer carries a renewal id, which lets the page ask for the status by itself; no
    // resumed() is needed here.
    api->server().respondOnce(kRenewalPath,
                              FakeResponse::json(parsed(R"({"success":false,"code":"CREATE_OUTCOME_UNKNOWN","renewal_id":9})")));
    renewal->statuses = {Json{{"payment_state", "unpaid"}, {"invoice_id", 12}, {"total", "9.50"},
                              {"payment_url", "https://billing.quorbix.test/i/12"}}};
    page->pay();
    settle();
    EXPECT_FALSE(page->payEnabled());
    EXPECT_EQ(page->notice(), "We are confirming your renewal. Please do not pay again.");
    QList<qint64> gaps;
    qint64 waited = 0;
    // The record still holds the earlier pages' requests, so the count starts from what is there
    // and not from zero.
    int seen = actions().count("status");
    // Steps of one second measure the time between polls: waited grows until the status count
    // rises, is noted as a gap and starts over. The limit of 200000 ms without a poll keeps the
    // loop from running on if the page never stops.
    while (waited < 200000 && !page->pollStopped()) {
        advance(1000);
        waited += 1000;
        if (actions().count("status") > seen) {
            seen = actions().count("status");
            gaps << waited;
            waited = 0;
        }
    }
    // The gap doubles from 1 to 16 seconds and is then held at 30, where doubling would give 32.
    // Seven polls spend the budget in 91 seconds.
    EXPECT_EQ(gaps, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_TRUE(page->pollStopped());
    EXPECT_EQ(page->conflictButton(), "Pay the open invoice · 9.50 USD");
    page->openConflictInvoice();
    settle();
    ASSERT_EQ(browser.launched.size(), 1);
    EXPECT_EQ(browser.launched[0].toString(), "https://billing.quorbix.test/i/12");
    // Asking by hand sends one status request at once, without moving the clock: seven and one
    // make eight.
    page->checkAgain();
    settle();
    EXPECT_EQ(actions().count("status"), 8);
    page->closeOpened();
    EXPECT_EQ(page->result(), RenewPageResult::invoiceOpened);
}

TEST_F(RenewPage, OptionsDecideTheTermsAndWhatIsAsked) {
    // With a minimum of 3 and a maximum of 4 the page starts at 3 periods, cannot go lower, and
    // reaches its upper end after one increment.
    renewal->addRenewable(kEmail, 12, FakeRenewal::eligibleOptions(12, {{"times_min", 3}, {"times_max", 4}}));
    renewal->addRenewable(kEmail, 13,
                          FakeRenewal::eligibleOptions(13, {{"eligible", false}, {"reason_code", "PAYPAL_WEB_FLOW_REQUIRED"},
                                                            {"web_flow_url", "https://billing.quorbix.test/paypal"}}));
    renewal->addRenewable(kEmail, 14,
                          FakeRenewal::eligibleOptions(14, {{"open_renewal", {{"invoice_id", 88}, {"total", "19.00"}, {"times", 2},
                                                                              {"payment_url", "https://billing.quorbix.test/i/88"}}}}));
    // Opens the page with nothing but a service id: no subscription card, session check or
    // sign-out handler.
    auto openFor = [&](qint64 id) {
        arguments->renew = RenewPageArguments{};
        arguments->renew->serviceId = id;
        page = std::make_unique<RenewController>();
        page->setPages(pages(), true);
        settle();
    };
    openFor(12);
    EXPECT_EQ(page->times(), 3);
    EXPECT_FALSE(page->canDecrement());
    page->increment();
    EXPECT_FALSE(page->canIncrement());

    openFor(13);
    EXPECT_FALSE(page->eligible());
    EXPECT_EQ(page->ineligibleText(), "This plan is billed through PayPal. Continue in your browser to renew it.");
    EXPECT_TRUE(page->webFlowVisible());
    page->openWebFlow();
    settle();
    ASSERT_EQ(browser.launched.size(), 1);

    // Services opened before this one may have asked for quotes, so the count is compared with its
    // value from just before.
    const int before = actions().count("quote");
    openFor(14);
    EXPECT_EQ(actions().count("quote"), before);  // an open invoice asks no quote
    EXPECT_EQ(page->conflictText(), "You already have an open renewal invoice for this plan.");
    EXPECT_EQ(page->conflictButton(), "Pay the open invoice · 19.00 USD · 2 periods");
    // Changing the number of periods leaves the open invoice behind, and its text goes once the
    // delay has passed.
    page->increment();
    advance(400);
    EXPECT_EQ(page->conflictText(), "");

    // No renewable was added under this id, so the options request itself fails and the page has
    // nothing to edit.
    openFor(99);  // not on this account
    EXPECT_EQ(page->phase(), RenewController::Phase::Failed);
    EXPECT_EQ(page->optionsError(), "We could not find this plan on your account.");
}

TEST_F(RenewPage, ARefusedCredentialSignsOutAndClosesWithInvalidCredentials) {
    int signOuts = 0;
    // The co_return makes this a coroutine, as the handler's Task type requires. It refers to the
    // counter above, which outlives the page's use of it within this test.
    auto signOut = [&signOuts]() -> Task<> {
        ++signOuts;
        co_return;
    };
    open(signOut);
    // The next request is the quote that follows the edit, so the refusal meets a background
    // request and not a tap on Pay.
    api->server().respondOnce(kRenewalPath, FakeResponse::json(parsed(R"({"success":false,"code":"AUTH_INVALID_CREDENTIALS","message":"no"})"), 401));
    page->increment();
    advance(400);
    pumpUntil([&] { return page->result().has_value(); }, 5000);
    EXPECT_EQ(signOuts, 1);
    EXPECT_EQ(page->result(), RenewPageResult::invalidCredentials);
    // The page closes with its result and leaves no quote error behind, as signing in again is the
    // only way on.
    EXPECT_EQ(page->quoteError(), "");
}

} // namespace
