// The subscriptions page against the fake account API and the pending-cancellation mirror on disk:
// filters, cancel with a reason, undo, and what a second account sees.
#include "app/view_context.h"
#include "billing_page_fixture.h"
#include "fake_subscriptions.h"
#include "app/navigator.h"
#include "screens/renew/renew_controller.h"
#include "screens/subscriptions/subscription_detail_controller.h"
#include "screens/subscriptions/subscriptions_controller.h"
#include "services/subscriptions/pending_cancellation_store.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/auth_session_generation.h"

#include <deque>
#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;
using fake::FakeResponse;
using fake::FakeSubscriptions;

namespace {

// Runs the subscriptions page's controller with no view, against a fake account server and a store
// that keeps pending flags in the test's key-value storage. A test first adds the services it
// needs, then calls open(), which loads the list and leaves the server's verdicts in the store.
// From there a test compares up to three records of the same event: the rows shown, the actions
// the server received in order, and the flags stored. The store asks for the signed-in email and
// session generation through callbacks, so a test can change account under a living page.
const QString kPath = FakeSubscriptions::endpointPath();

// Answers from the front of the queue, one entry per dialog, and keeps the titles in the order
// asked. With the queue empty a dialog returns no choice, so a test that expects a confirmation
// has to push its answer before the call that asks.
class AnsweringDialogs final : public DialogService {
public:
    std::deque<std::optional<int>> answers;
    QStringList titles;
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        titles << request.title;
        std::optional<int> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
};

class SubscriptionsPage : public BillingPageFixture {
protected:
    void SetUp() override {
        BillingPageFixture::SetUp();
        subs = std::make_unique<FakeSubscriptions>(api->server(), api->billing());
        // The callbacks read the email and generation at the time of each call, so after
        // signInAs() this same store works for the new account without being rebuilt.
        store = std::make_unique<PendingCancellationStore>([this] { return &env->kv; }, env->clock,
                                                           [this] { return signedIn(api->credentials.credentials.email); },
                                                           [] { return AuthSessionGeneration::current(); });
        subs->addService(kEmail, FakeSubscriptions::serviceRecord(11, "Pro Yearly", "Active", {{"is_iap", false}}));
        subs->addService(kEmail, FakeSubscriptions::serviceRecord(12, "Lite", "Cancelled", {{"is_iap", false}}));
        // The last argument makes the server report 13 as pending while its status stays "Active".
        // Rows keep the order of these calls: 11, 12 and 13 are at 0, 1 and 2, and services added
        // by a test follow from 3.
        subs->addService(kEmail, FakeSubscriptions::serviceRecord(13, "Family", "Active", {{"is_iap", false}}), true);
    }
    void TearDown() override {
        // The page holds a raw pointer to the store, and the store and fake server use objects of
        // the base fixture, so they go in this order and before the base teardown.
        page.reset();
        store.reset();
        subs.reset();
        BillingPageFixture::TearDown();
    }
    // Takes the email by value so that the coroutine frame owns its copy.
    static Task<std::optional<QString>> signedIn(QString email) { co_return email; }

    // Builds a new controller each time, so a second call carries over nothing the previous page
    // held in memory; only the store and the server remain. The store must be set before the load,
    // which restores from it.
    void open() {
        page = std::make_unique<SubscriptionsController>();
        page->setPendingStore(store.get());
        PagesServices p = pages();
        p.dialogs = &dialogs;
        page->setPages(p, false);
        runLong(page->restoreThenLoad());
    }
    // Folds the pending flag into the name, so one comparison covers order, filter and flag, as in
    // "Family (pending)".
    QStringList shown() const {
        QStringList rows;
        for (const auto& r : page->subscriptions()->rows())
            rows << r.subscription.name + (r.pending ? QStringLiteral(" (pending)") : QString());
        return rows;
    }
    // Lists every request made to the endpoint since the test began, so comparing the whole list
    // also proves that nothing else was sent.
    QStringList actions() const {
        QStringList out;
        for (const auto& r : api->server().requestsTo(kPath)) out << toQString(r.json().value_or(Json()).value("action", std::string()));
        return out;
    }
    std::map<qint64, bool> stored() { return runLong(store->read()); }
    // The email changes before the new generation begins, so whoever notices the new generation
    // already finds the new email.
    void signInAs(const QString& email) {
        api->billing().addAccount(email, kPassword);
        api->credentials.credentials.email = email;
        AuthSessionGeneration::begin(AuthSessionChange::credentialsCommitted);
    }

    std::unique_ptr<FakeSubscriptions> subs;
    std::unique_ptr<PendingCancellationStore> store;
    // Declared before the page, which keeps a pointer to it, so it is destroyed after the page.
    AnsweringDialogs dialogs;
    std::unique_ptr<SubscriptionsController> page;
};

TEST_F(SubscriptionsPage, ListsTheServicesWithPendingMarksAndFilters) {
    open();
    EXPECT_EQ(page->phase(), SubscriptionsController::Phase::Ready);
    EXPECT_EQ(shown(), (QStringList{"Pro Yearly", "Lite", "Family (pending)"}));
    EXPECT_EQ(actions(), (QStringList{"list", "check_pending_batch"}));
    // Services that are not pending are stored as false, not left out.
    EXPECT_EQ(stored(), (std::map<qint64, bool>{{11, false}, {12, false}, {13, true}}));

    page->selectFilter(1);  // Active
    // Family stays under Active because the filter goes by status, and a pending cancellation does
    // not change that.
    EXPECT_EQ(shown(), (QStringList{"Pro Yearly", "Family (pending)"}));
    page->selectFilter(4);  // Cancelled
    EXPECT_EQ(shown(), QStringList{"Lite"});
    page->selectFilter(3);  // Suspended: nothing matches
    EXPECT_EQ(page->phase(), SubscriptionsController::Phase::Empty);

    const auto& row = page->subscriptions()->rows();
    EXPECT_TRUE(row.isEmpty());
    // The list is empty under the previous filter, so all rows must be back before index 2 can
    // mean Family.
    page->selectFilter(0);
    const QModelIndex family = page->subscriptions()->index(2);
    EXPECT_EQ(family.data(SubscriptionListModel::PendingTextRole).toString(),
              "This subscription is pending cancellation and will end on Feb 10, 2026");
    EXPECT_FALSE(family.data(SubscriptionListModel::CanCancelRole).toBool());
    // The day reads the same on the card and inside the sentences, in the view's language.
    EXPECT_EQ(page->subscriptions()->index(0).data(SubscriptionListModel::DueRole).toString(), "Feb 10, 2026");
    EXPECT_EQ(page->subscriptions()->index(0).data(SubscriptionListModel::AmountRole).toString(), "$9.50 USD");
}

TEST_F(SubscriptionsPage, CancelWithAReasonThenUndoReachTheServerAndTheStore) {
    open();
    // The flow stops at the reason dialog, so it is started as a shared task and waited for only
    // after the answer.
    auto cancelling = share(page->cancelSubscription(page->all().at(0)));
    ASSERT_TRUE(pumpUntil([&] { return page->reasonDialogOpen(); }));
    EXPECT_EQ(page->reasonMessage(),
              "Are you sure you want to cancel Pro Yearly? Your service will remain active until Feb 10, 2026, and no further charges will occur.");
    page->chooseReason(int(CancelReasonTag::switchingOrPrice));
    page->setReasonText(QStringLiteral(" slow "));
    page->answerReason(true);
    page->answerReason(false);  // a second tap does nothing
    waitLong(cancelling);

    EXPECT_EQ(actions(), (QStringList{"list", "check_pending_batch", "cancel"}));
    const Json sent = api->server().requestsTo(kPath).last().json().value_or(Json());
    EXPECT_EQ(sent["serviceid"], 11);
    // The reason is the chosen tag in brackets, a space, then the text with its outer spaces
    // trimmed: " slow " becomes "slow".
    EXPECT_EQ(sent["reason"], "[switching-or-price] slow");
    EXPECT_TRUE(page->isPending(11));
    EXPECT_EQ(stored().at(11), true);

    dialogs.answers.push_back(1);  // confirm the undo
    runLong(page->undoCancellation(page->all().at(0)));
    drainEvents();
    EXPECT_EQ(actions().last(), "undo_cancel");
    EXPECT_FALSE(subs->service(kEmail, 11)->pendingCancellation);
    EXPECT_FALSE(page->isPending(11));
    // at() throws for a missing key, so this also shows that the undo writes false rather than
    // removing the entry.
    EXPECT_EQ(stored().at(11), false);
}

TEST_F(SubscriptionsPage, DeclinedOrUnknownBillingSendsNothing) {
    // With no is_iap field the billing source is unknown, which the page treats differently from
    // both true and false.
    subs->addService(kEmail, FakeSubscriptions::serviceRecord(14, "Unknown", "Active"));
    subs->addService(kEmail, FakeSubscriptions::serviceRecord(15, "Store", "Active", {{"is_iap", true}}));
    open();
    auto declined = share(page->cancelSubscription(page->all().at(0)));
    ASSERT_TRUE(pumpUntil([&] { return page->reasonDialogOpen(); }));
    page->answerReason(false);
    waitLong(declined);
    runLong(page->cancelSubscription(page->all().at(3)));  // billing unknown: guidance, Close
    runLong(page->cancelSubscription(page->all().at(4)));  // billed by the store: guidance only
    // Only two titles, since the reason question in the declined case is the page's own dialog and
    // does not pass through the dialog service.
    EXPECT_EQ(dialogs.titles, (QStringList{"We could not confirm how this is billed", "Billing is with Apple"}));
    EXPECT_EQ(actions(), (QStringList{"list", "check_pending_batch"}));
}

TEST_F(SubscriptionsPage, ASessionChangeWhileTheReasonIsAskedFilesNothing) {
    open();
    auto cancelling = share(page->cancelSubscription(page->all().at(0)));
    ASSERT_TRUE(pumpUntil([&] { return page->reasonDialogOpen(); }));
    signInAs(QStringLiteral("second@example.test"));
    // The answer is a yes, so only the changed session can keep the cancellation from being sent.
    page->answerReason(true);
    waitLong(cancelling);
    drainEvents();
    EXPECT_FALSE(actions().contains("cancel"));
    EXPECT_FALSE(subs->service(kEmail, 11)->pendingCancellation);
}

TEST_F(SubscriptionsPage, ASecondAccountNeverSeesTheFirstsVerdicts) {
    open();
    ASSERT_EQ(stored().at(13), true);
    signInAs(QStringLiteral("second@example.test"));
    // The same id 13 as the first account's pending service: a flag looked up by id alone would
    // show up here as true.
    subs->addService(QStringLiteral("second@example.test"), FakeSubscriptions::serviceRecord(13, "Other", "Active"));
    api->server().respond(kPath, FakeResponse::json(Json{{"success", false}}, 500));  // no verdicts from the server
    open();
    EXPECT_EQ(page->phase(), SubscriptionsController::Phase::Failed);
    EXPECT_FALSE(page->isPending(13));
    EXPECT_TRUE(stored().empty());
}

TEST_F(SubscriptionsPage, OnlyTheNewestLoadPublishes) {
    open();
    // Service 99 exists only in this one-time reply, so a "Stale" row would betray a superseded
    // load that still published.
    api->server().respondOnce(kPath, FakeResponse::json(Json{{"success", true},
                                                             {"data", {{"products", Json::array({FakeSubscriptions::serviceRecord(
                                                                                        99, "Stale", "Active")})}}}}));
    // Both loads start before either is waited for; the second start is what supersedes the first.
    auto older = share(page->loadSubscriptions(true));
    auto newer = share(page->loadSubscriptions(true));
    EXPECT_EQ(waitLong(older), SubscriptionsController::LoadOutcome::superseded);
    EXPECT_EQ(waitLong(newer), SubscriptionsController::LoadOutcome::success);
    EXPECT_EQ(shown(), (QStringList{"Pro Yearly", "Lite", "Family (pending)"}));
}

TEST_F(SubscriptionsPage, RenewOpensTheRenewPageOnceForWebBilledActiveServicesAndReloadsAfterIt) {
    subs->addService(kEmail, FakeSubscriptions::serviceRecord(14, "Legacy", "Active"));  // billing source unknown
    ViewServices services;
    services.clock = &env->clock;
    ViewContext view(services);
    open();
    page->setContext(&view);
    QStringList renewable;
    for (int row = 0; row < page->subscriptions()->rowCount(); ++row)
        if (page->subscriptions()->index(row).data(SubscriptionListModel::CanRenewRole).toBool())
            renewable << page->subscriptions()->index(row).data(SubscriptionListModel::NameRole).toString();
    // Lite is cancelled, Family is pending cancellation and Legacy has no known billing source,
    // which leaves Pro Yearly.
    EXPECT_EQ(renewable, QStringList{"Pro Yearly"});

    Navigator& nav = *view.navigator();
    nav.resetTo(Navigator::Route::Subscriptions);
    const int lists = int(actions().count("list"));
    auto renewing = share(page->openRenew(page->all().at(0)));
    drainEvents();
    page->renew(0);  // a second tap while the first is open
    drainEvents();
    EXPECT_EQ(nav.current(), Navigator::Route::RenewSubscription);
    // The list and one renew page; a second tap that got through would make it 3.
    EXPECT_EQ(nav.depth(), 2);
    ASSERT_TRUE(page->pages().arguments->renew);
    EXPECT_EQ(page->pages().arguments->renew->serviceId, 11);
    EXPECT_TRUE(page->pages().arguments->renew->sessionUnchanged());
    EXPECT_TRUE(page->renewInFlight());

    // Popping with a result is what lets openRenew() finish. It then reloads, so the count of
    // "list" goes from 1 after open() to 2.
    nav.pop(QVariant(int(RenewPageResult::renewed)));
    waitLong(renewing);
    EXPECT_FALSE(page->renewInFlight());
    EXPECT_EQ(actions().count("list"), lists + 1);
}

TEST_F(SubscriptionsPage, ADetailPageShowsTheSnapshotAndCancelsThroughTheListsFlow) {
    ViewServices services;
    services.clock = &env->clock;
    ViewContext view(services);
    open();
    page->setContext(&view);
    Navigator& nav = *view.navigator();
    nav.resetTo(Navigator::Route::Subscriptions);

    page->openDetail(2);  // Family, pending cancellation
    drainEvents();
    ASSERT_EQ(nav.current(), Navigator::Route::SubscriptionDetail);
    SubscriptionDetailController family;
    // The detail controller takes its subscription from the arguments inside the list's pages, so
    // openDetail() has to run before setPages().
    family.setPages(page->pages());
    EXPECT_EQ(family.name(), "Family");
    EXPECT_EQ(family.pendingText(), "This subscription is pending cancellation and will end on Feb 10, 2026");
    EXPECT_TRUE(family.canUndo());
    EXPECT_FALSE(family.canCancel());
    QStringList details;
    for (const QVariant& row : family.detailRows()) details << row.toMap().value("title").toString() + '=' + row.toMap().value("value").toString();
    EXPECT_EQ(details, (QStringList{"Service Name=Family", "Registered On=Jan 10, 2025", "Next Due Date=Feb 10, 2026"}));  // no domain row
    nav.pop();

    page->openDetail(0);  // Pro Yearly
    drainEvents();
    SubscriptionDetailController pro;
    pro.setPages(page->pages());
    EXPECT_TRUE(pro.canCancel());
    EXPECT_EQ(pro.billingRows().at(1).toMap().value("value").toString(), "$9.50 USD");
    pro.cancel();
    // The reason is asked by the list page, not the detail page, so the test watches and answers
    // it there.
    ASSERT_TRUE(pumpUntil([&] { return page->reasonDialogOpen(); }));
    page->answerReason(true);
    // cancel() hands back no task to wait for, so the pending mark on the list serves as the sign
    // that the flow has ended.
    ASSERT_TRUE(pumpUntil([&] { return page->isPending(11); }));
    EXPECT_EQ(actions().count("cancel"), 1);
    EXPECT_TRUE(subs->service(kEmail, 11)->pendingCancellation);
}

} // namespace
