// The subscriptions endpoint client over the fake account API, and the device's mirror of
// pending-cancellation verdicts on a real store.
#include "../account/account_api_harness.h"
#include "exceptions/api_path_exceptions.h"
#include "fake_subscriptions.h"
#include "services/subscriptions/pending_cancellation_store.h"
#include "services/subscriptions/subscription_service.h"
#include "storage/key_value_store.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>

using namespace qn;
using qn::fake::FakeResponse;
using qn::fake::FakeSubscriptions;
using qn::test::AccountApiHarness;

namespace {

// Runs the subscriptions client against two in-process origins, and the verdict store over a
// key-value store in a temporary directory. Request tests queue one-off replies or let the fake's
// own service records answer, then compare the parsed result with what the first origin recorded.
// Store tests change the fixture's email, generation and clock between calls; the store reaches
// all three through callbacks or a reference, so a plain assignment is enough to switch account or
// end a session. Tasks are run to completion on the spot, except where a test needs two writes in
// flight together.
const QString kPath = FakeSubscriptions::endpointPath();

// Members are destroyed in reverse order, so `subs`, built on objects of `api`, goes before `api`,
// and `api`, which was handed the clock's address, goes before `clock`.
class SubscriptionRequests : public test::AccountApiTest {
protected:
    FakeClock clock;
    std::unique_ptr<AccountApiHarness> api;
    std::unique_ptr<FakeSubscriptions> subs;

    void SetUp() override {
        test::AccountApiTest::SetUp();
        // Set before the harness gets the clock, so that whatever it builds starts from this fixed
        // time.
        clock.setEpochMs(1'760'000'000'000);
        // Two origins, so that a test can tell a request repeated at the second address from one
        // that stayed at the first.
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::inProcess,
                                                  QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}, &clock);
        // The fake is attached to the first origin alone; the second has no service records behind
        // it.
        subs = std::make_unique<FakeSubscriptions>(api->server(0), api->billing(0));
    }
    // Returned by value: in `runLong(service().x())` the temporary lives to the end of the full
    // expression, so the coroutine may use it until `runLong` returns. A task kept for a later
    // statement would outlive its service.
    SubscriptionService service() { return SubscriptionService(api->context()); }
    // The actions and their service ids as the first origin received them.
    QStringList sent() const {
        // Reduces each request to one line: action `cancel` with serviceid 12 becomes "cancel 12",
        // and a batch check, which has no `serviceid`, stays the bare action.
        QStringList out;
        for (const auto& r : api->server(0).requestsTo(kPath)) {
            const Json body = r.json().value_or(Json());
            QString line = toQString(body.value("action", std::string()));
            if (body.contains("serviceid")) line += ' ' + QString::number(body["serviceid"].get<qint64>());
            out << line;
        }
        return out;
    }
};

TEST_F(SubscriptionRequests, ListKeepsReadableServicesInOrder) {
    // A null `success` is not a refusal. Of the four products, the bare text and record 1 with its
    // null domain are dropped, while 2 and 3 stay in their order, the cancelled one included. One
    // unreadable entry must not cost the user the whole list.
    api->server(0).respondOnce(kPath, FakeResponse::json(Json{
        {"success", nullptr},
        {"data", {{"products", Json::array({"text", FakeSubscriptions::serviceRecord(1, "Broken", "Active", {{"domain", nullptr}}),
                                            FakeSubscriptions::serviceRecord(2, "Pro", "Active"),
                                            FakeSubscriptions::serviceRecord(3, "Lite", "Cancelled")})}}}}));
    const QList<WhmcsSubscription> list = test::runLong(service().fetchSubscriptions());
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].name, "Pro");
    EXPECT_EQ(list[1].id, 3);
    // Credentials travel in the JSON body of the request, next to the build's own identifier.
    const Json body = api->server(0).requestsTo(kPath).first().json().value_or(Json());
    EXPECT_EQ(body["email"], toStd(test::kEmail));
    EXPECT_EQ(body["password"], toStd(test::kPassword));
    EXPECT_EQ(body["api_identifier"], toStd(BuildConfig::instance().string("apiIdentifier")));

    // The refusal brings no message of its own, so the caller gets the client's general text.
    api->server(0).respondOnce(kPath, FakeResponse::json(Json{{"success", false}}));
    try {
        test::runLong(service().fetchSubscriptions());
        FAIL() << "a refused list was taken";
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), "Failed to fetch subscriptions");
    }
    // The status outranks the body: `success: true` under a 502 still throws.
    api->server(0).respondOnce(kPath, FakeResponse::json(Json{{"success", true}}, 502));
    EXPECT_THROW(test::runLong(service().fetchSubscriptions()), PlainException);
}

TEST_F(SubscriptionRequests, BatchTakesOnlyAskedBooleanVerdicts) {
    // Ids come back as text keys. 12 is kept; 13 is dropped because "yes" is not a boolean, and 99
    // because nobody asked about it.
    api->server(0).respondOnce(
        kPath, FakeResponse::json(Json{{"success", true}, {"data", {{"pending", {{"12", true}, {"13", "yes"}, {"99", false}}}}}}));
    const auto verdicts = test::runLong(service().checkPendingBatch({12, 13}));
    EXPECT_EQ(verdicts, (std::map<qint64, bool>{{12, true}}));
    // The missing verdict for 13 sets off no single check: a batch that can be read is final, even
    // when it leaves gaps.
    EXPECT_EQ(sent(), QStringList{"check_pending_batch"});
}

TEST_F(SubscriptionRequests, UnusableBatchFallsBackToOneCheckPerServiceInOrder) {
    // The last argument is the record's pending state, which the single checks report once the
    // batch has failed.
    subs->addService(test::kEmail, FakeSubscriptions::serviceRecord(12, "A", "Active"), true);
    subs->addService(test::kEmail, FakeSubscriptions::serviceRecord(13, "B", "Active"), false);
    // Three ways for a batch to be unusable: an error status over a good body, a plain refusal,
    // and `pending` as an array where an object keyed by id is needed.
    for (const FakeResponse& refusal : {FakeResponse::json(Json{{"success", true}}, 500), FakeResponse::json(Json{{"success", false}}),
                                        FakeResponse::json(Json{{"success", true}, {"data", {{"pending", Json::array()}}}})}) {
        api->server(0).clearRequests();
        // The queued refusal is used up by the batch request, so the checks that follow are
        // answered from the records: true for 12, false for 13.
        api->server(0).respondOnce(kPath, refusal);
        const auto verdicts = test::runLong(service().checkPendingBatch({12, 13}));
        EXPECT_EQ(verdicts, (std::map<qint64, bool>{{12, true}, {13, false}}));
        EXPECT_EQ(sent(), (QStringList{"check_pending_batch", "check_pending 12", "check_pending 13"}));
    }
    // A text "true" is no verdict.
    api->server(0).clearRequests();
    api->server(0).respondOnce(kPath, FakeResponse::json(Json{{"success", false}}));
    // Replies are taken in the order queued: the first refuses the batch, this one answers the
    // check for 12, and the check for 13 falls through to its record. 12 is then left out of the
    // result, not reported as false.
    api->server(0).respondOnce(kPath, FakeResponse::json(Json{{"success", true}, {"data", {{"hasPending", "true"}}}}));
    EXPECT_EQ(test::runLong(service().checkPendingBatch({12, 13})), (std::map<qint64, bool>{{13, false}}));
}

TEST_F(SubscriptionRequests, BatchWithoutCredentialsSendsNothing) {
    // Having no credentials ends in an empty map, not an exception, and so does an empty list of
    // ids. The count of zero shows that neither call got as far as the wire.
    api->credentials.failure = QString::fromLatin1(AccountCredentialSource::kNoCredentials);
    EXPECT_TRUE(test::runLong(service().checkPendingBatch({12})).empty());
    EXPECT_TRUE(test::runLong(service().checkPendingBatch({})).empty());
    EXPECT_EQ(api->countTo(kPath), 0);
}

TEST_F(SubscriptionRequests, CancelAndUndoSendTheServiceAndReason) {
    // The steps build on each other: the undo needs the first cancel, the second cancel is
    // accepted because the undo cleared the first, and the last one is refused because the second
    // is still pending.
    subs->addService(test::kEmail, FakeSubscriptions::serviceRecord(12, "A", "Active"));
    EXPECT_TRUE(test::runLong(service().cancelSubscription(QStringLiteral("Too expensive: slow"), 12, [] { return true; })));
    EXPECT_EQ(subs->service(test::kEmail, 12)->cancelReason, "Too expensive: slow");
    EXPECT_TRUE(test::runLong(service().undoCancellation(12, [] { return true; })));
    EXPECT_FALSE(subs->service(test::kEmail, 12)->pendingCancellation);
    // With an empty reason the `reason` key is left out of the body, not sent as empty text.
    EXPECT_TRUE(test::runLong(service().cancelSubscription(QString(), 12, [] { return true; })));
    // Taken before the refused cancel further down, so `last()` is the cancel without a reason.
    const auto requests = api->server(0).requestsTo(kPath);
    EXPECT_FALSE(requests.last().json().value_or(Json()).contains("reason"));
    EXPECT_EQ(sent(), (QStringList{"cancel 12", "undo_cancel 12", "cancel 12"}));

    // The refusal's own text reaches the caller here, unlike the list's general message.
    try {
        test::runLong(service().cancelSubscription(QString(), 12, [] { return true; }));
        FAIL() << "a refused cancel was taken";
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), "A cancellation is already pending");
    }
}

TEST_F(SubscriptionRequests, WritesStopForAnEndedSessionAndAreNotRetriedElsewhere) {
    subs->addService(test::kEmail, FakeSubscriptions::serviceRecord(12, "A", "Active"));
    // The callback tells whether the session still holds. When it says no, the write throws before
    // anything is sent, hence the count of zero.
    EXPECT_THROW(test::runLong(service().cancelSubscription(QString(), 12, [] { return false; })), ApiPathOperationCancelled);
    EXPECT_THROW(test::runLong(service().undoCancellation(12, [] { return false; })), ApiPathOperationCancelled);
    EXPECT_EQ(api->countTo(kPath), 0);

    // A dropped connection leaves open whether the write took effect. Both origins drop, so a
    // second try at the other address would raise the count above one.
    api->server(0).respond(kPath, FakeResponse::dropped());
    api->server(1).respond(kPath, FakeResponse::dropped());
    EXPECT_ANY_THROW(test::runLong(service().cancelSubscription(QString(), 12, [] { return true; })));
    EXPECT_EQ(api->countTo(kPath), 1);
}

// Declaration order matters: `kv` is built from `dir` and `clock`, and the store's callbacks reach
// `kv`, `email` and `generation` through `this`.
class PendingStore : public ::testing::Test {
protected:
    FakeClock clock;
    qn::test::TempDir dir;
    KeyValueStore kv{dir.path(), clock};
    // Assigning another address switches the account the store sees; an empty optional means there
    // is no account to file verdicts under.
    std::optional<QString> email = QStringLiteral("one@example.test");
    // Stands for the signed-in session; raising it ends the session under which earlier writes
    // were issued.
    quint64 generation = 1;
    PendingCancellationStore store{[this] { return &kv; }, clock, [this]() -> Task<std::optional<QString>> { return readEmail(email); },
                                   [this] { return generation; }};

    // The parameter is copied into the coroutine's frame, so changing `email` afterwards does not
    // touch a lookup already started.
    static Task<std::optional<QString>> readEmail(std::optional<QString> value) { co_return value; }
    void SetUp() override {
        clock.setEpochMs(1'760'000'000'000);
        test::runLong(kv.initialize());
    }
    std::map<qint64, bool> read() { return test::runLong(store.read()); }
    // The raw JSON under the store's key, one member per account, so tests can see what `read()`
    // filters out.
    Json stored() const { return kv.read(QString::fromLatin1(PendingCancellationStore::kKey)).value_or(Json()); }
};

TEST_F(PendingStore, KeepsEachAccountsVerdictsApartUnderAHashedIdentity) {
    test::runLong(store.writeAll({{12, true}, {13, false}}));
    EXPECT_EQ(read(), (std::map<qint64, bool>{{12, true}, {13, false}}));
    // Both test addresses contain "example", so finding it in the dump would mean an address was
    // stored in clear.
    EXPECT_FALSE(QString::fromStdString(stored().dump()).contains("example"));

    email = QStringLiteral("two@example.test");
    EXPECT_TRUE(read().empty());
    // The opposite of the first account's verdict for 12, so any mixing of the two would show in
    // the reads.
    test::runLong(store.write(12, false));
    EXPECT_EQ(read(), (std::map<qint64, bool>{{12, false}}));

    email = QStringLiteral("  ONE@Example.test ");
    EXPECT_EQ(read(), (std::map<qint64, bool>{{12, true}, {13, false}}));
    // Without an account a read is empty and a write is dropped: after writing 14 there are still
    // two accounts stored.
    email.reset();
    EXPECT_TRUE(read().empty());
    test::runLong(store.write(14, true));
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(PendingStore, DropsAWriteWhoseSessionEndedBeforeItRan) {
    test::LogCapture log;
    auto first = share(store.write(1, true));   // runs at once
    auto second = share(store.write(2, true));  // waits behind the first
    // Changed while the second write is still queued. That write was issued under generation 1 and
    // finds 2 when its turn comes, so its verdict is discarded and logged; the first was already
    // under way and stays.
    generation = 2;
    test::waitLong(first);
    test::waitLong(second);
    EXPECT_EQ(read(), (std::map<qint64, bool>{{1, true}}));
    EXPECT_EQ(log.count(QStringLiteral("DISCARDING 1 verdict(s) from auth generation 1")), 1);
}

TEST_F(PendingStore, AgesOutEntriesAndCapsAccounts) {
    test::runLong(store.write(1, true));
    // One day past the 1185-day horizon. The product is 102,470,400,000 ms, too large for 32 bits,
    // hence the LL factors.
    clock.setEpochMs(clock.epochMs() + 1186LL * 86400000LL);
    test::LogCapture log;
    EXPECT_TRUE(read().empty());
    EXPECT_EQ(log.count(QStringLiteral("older than the 1185-day horizon")), 1);

    for (int i = 0; i < 6; ++i) {
        email = QStringLiteral("a%1@example.test").arg(i);
        // A second between writes gives each account its own age, so it is settled which one the
        // cap removes.
        clock.setEpochMs(clock.epochMs() + 1000);
        test::runLong(store.write(i, true));
    }
    // Six new accounts meet a cap of five: a0, the oldest of them, is gone and a5, the newest, is
    // kept. The account aged out above takes no place either.
    EXPECT_EQ(stored().size(), 5u);
    email = QStringLiteral("a0@example.test");
    EXPECT_TRUE(read().empty());
    email = QStringLiteral("a5@example.test");
    EXPECT_EQ(read(), (std::map<qint64, bool>{{5, true}}));

    // A verdict stamped two days ahead of the device clock reads as unknown; a text "true" is skipped.
    Json root = stored();
    // `email` is still a5 here. Its entries are keyed by service id as text, with the verdict in
    // `v` and its time in `t`.
    Json& entries = root[toStd(PendingCancellationStore::accountIdentity(*email))]["entries"];
    entries["7"] = Json{{"v", true}, {"t", clock.epochMs() + 2 * 86400000LL}};
    entries["8"] = Json{{"v", "true"}, {"t", clock.epochMs()}};
    // Written straight to the key-value store, since `write()` takes a bool and stamps the time
    // itself and so could produce neither entry.
    test::waitLong(kv.write(QString::fromLatin1(PendingCancellationStore::kKey), root));
    EXPECT_EQ(read(), (std::map<qint64, bool>{{5, true}}));
}

} // namespace
