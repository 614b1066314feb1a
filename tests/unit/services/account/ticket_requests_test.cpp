// Support ticket requests and the credential revalidation that authorization refusals start.
#include "account_api_harness.h"
#include "storage/account_write_guard.h"
#include "support/fake_clock.h"

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeBilling;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

const QString kTicketsEndpoint = FakeAccountServer::addonEndpoint("tickets.php");

// The revalidator sign-in installs: the billing system's own check of the stored credentials.
class BillingCheckRevalidator final : public TicketCredentialRevalidator {
public:
    explicit BillingCheckRevalidator(AccountApiHarness& api) : _api(api) {}
    int calls = 0;
    Task<TicketCredentialVerdict> revalidateTicketCredentials() override {
        ++calls;
        WHMCSService service = _api.service();
        // This copy lives in the coroutine frame, so the login check keeps the same email and
        // password across the co_await even if a test edits the harness credentials meanwhile.
        const AccountCredentials stored = _api.credentials.credentials;
        const WhmcsCredentialCheck check = co_await service.validateLogin(stored.email, stored.password);
        // Order matters: a clear rejection is settled first, then an explicit success. Whatever is
        // left, including a check that brought no response at all, counts as inconclusive, so a
        // failed check is not taken for a changed password.
        if (check.isSubscriberCredentialRejection()) co_return TicketCredentialVerdict::invalid;
        if (check.response && check.response->result == QLatin1String("success")) co_return TicketCredentialVerdict::valid;
        co_return TicketCredentialVerdict::inconclusive;
    }

private:
    // Borrowed, so the harness has to outlive this object; the tests that use it declare the
    // harness first.
    AccountApiHarness& _api;
};

// Answers from memory without touching the billing system, so a test can choose the verdict and
// count the checks on their own.
class ScriptedRevalidator final : public TicketCredentialRevalidator {
public:
    TicketCredentialVerdict verdict = TicketCredentialVerdict::valid;
    int calls = 0;
    std::function<void()> onCall;
    Task<TicketCredentialVerdict> revalidateTicketCredentials() override {
        ++calls;
        // Runs before the verdict is read, so a hook can end the session in the middle of a check
        // or even change the answer.
        if (onCall) onCall();
        co_return verdict;
    }
};

// The account state's forced sign-out; it can be held open until the test lets it finish.
class GatedSignOut final : public TicketCredentialInvalidationHandler {
public:
    std::vector<AuthTeardownClaimPtr> claims;
    // Empty means the sign-out finishes at once. A test that wants it held calls emplace() before
    // the first request and complete() to let it go.
    std::optional<Completer<void>> gate;
    Task<AccountSignOutOutcome> invalidateTicketCredentials(AuthTeardownClaimPtr claim) override {
        // The claim is recorded before the wait, so a test can see that a sign-out has started
        // while the gate still holds it, and can question the claim after the request has ended.
        claims.push_back(claim);
        if (gate) {
            const SharedFuture<void> open = gate->future();
            co_await open;
        }
        co_return AccountSignOutOutcome::signedOut;
    }
};

// An empty teardown stands both for success and for a failure that carries no teardown result; the
// code tells the two apart.
struct Outcome {
    QString code;
    std::optional<TicketCredentialTeardownResult> teardown;
};

// Turns a finished request into values that can be compared. Exceptions of other types are not
// caught here, so an unexpected plain failure breaks the test instead of passing as a code.
Outcome outcomeOf(const SharedFuture<WhmcsTicketListResult>& future) {
    try {
        test::waitLong(future);
        return {QStringLiteral("ok"), std::nullopt};
    } catch (const WHMCSException& e) {
        return {e.code(), e.teardownResult()};
    }
}

using TicketRequests = test::AccountApiTest;

TEST_F(TicketRequests, ThreeRefusedRequestsShareOneBillingCheckAndAllLearnTheCredentialsChanged) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    // Changes the password on the billing side alone. The harness still sends the old one, so the
    // ticket request is refused and the revalidator's login check is rejected as well.
    api.billing().account(test::kEmail)->password = "changed on the web";
    BillingCheckRevalidator revalidator(api);
    GatedSignOut signOut;
    api.revalidation.install(&revalidator, &signOut);
    WHMCSService service = api.service();

    std::vector<SharedFuture<WhmcsTicketListResult>> calls;
    // All three calls are created before the first is waited on, so their refusals can meet in one
    // revalidation instead of following each other.
    for (int i = 0; i < 3; ++i) calls.push_back(share(service.fetchTickets(25)));
    for (const auto& call : calls) {
        const Outcome o = outcomeOf(call);
        EXPECT_EQ(o.code, "loginCredentialsChanged");
    }
    // Three calls make exactly three ticket requests, so a refused request is not sent again after
    // the check. The billing path is hit once for all of them.
    EXPECT_EQ(api.server().countTo(kTicketsEndpoint), 3);
    EXPECT_EQ(api.server().countTo(FakeBilling::billingApiPath()), 1);
    EXPECT_EQ(revalidator.calls, 1);
    ASSERT_EQ(signOut.claims.size(), 1u);
    EXPECT_FALSE(AuthSessionGeneration::teardownPending());
}

TEST_F(TicketRequests, RequestsThatWaitedOnTheOneTeardownCarryItsResult) {
    AccountApiHarness api;
    api.billing().account(test::kEmail)->password = "changed on the web";
    BillingCheckRevalidator revalidator(api);
    GatedSignOut signOut;
    // Has to be set before the requests start, or the sign-out would finish at once and leave no
    // time in which the other refusals can join it.
    signOut.gate.emplace();
    api.revalidation.install(&revalidator, &signOut);
    WHMCSService service = api.service();

    std::vector<SharedFuture<WhmcsTicketListResult>> calls;
    for (int i = 0; i < 3; ++i) calls.push_back(share(service.fetchTickets(25)));
    // In-process answers arrive one turn after they are served: once the sign-out has started and
    // the three refusals were served, every refusal has joined the running revalidation.
    ASSERT_TRUE(test::pumpUntil([&] { return !signOut.claims.empty() && api.server().countTo(kTicketsEndpoint) == 3; }));
    // Gives the last refusal the turn it needs to reach its request. With the gate opened too
    // early, that request could come after the teardown and end without a result, as the later
    // refusal does in the two-minute test.
    test::drainEvents();
    signOut.gate->complete();
    for (const auto& call : calls) {
        const Outcome o = outcomeOf(call);
        EXPECT_EQ(o.code, "loginCredentialsChanged");
        EXPECT_EQ(o.teardown, TicketCredentialTeardownResult::completed);
    }
    EXPECT_EQ(api.server().countTo(FakeBilling::billingApiPath()), 1);
}

TEST_F(TicketRequests, AConclusionStandsForTwoMinutesOfTheSession) {
    FakeClock clock;
    // The harness works on the fake clock, so the two minutes pass without real waiting. The clock
    // is declared first and therefore outlives the harness that holds its address.
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, {QStringLiteral("127.0.0.1")}, &clock);
    ScriptedRevalidator revalidator;
    // No sign-out handler is installed, which is why a rejection further down reports its teardown
    // as unavailable.
    api.revalidation.install(&revalidator, nullptr);
    api.server().respond(kTicketsEndpoint, FakeResponse::json(Json{{"success", false}, {"message", "No access"}}, 403));
    WHMCSService service = api.service();
    // The clock moves first and the request follows, so the steps add up: 0, 60000 and 61000 put
    // the three requests at 0, 60 and 121 seconds after the start.
    auto codeAfter = [&](qint64 ms) {
        clock.advance(ms);
        return outcomeOf(share(service.fetchTickets(25))).code;
    };

    EXPECT_EQ(codeAfter(0), "errorAccessDeniedWithMessage");
    EXPECT_EQ(revalidator.calls, 1);
    EXPECT_EQ(codeAfter(60000), "errorAccessDeniedWithMessage");
    EXPECT_EQ(revalidator.calls, 1);
    // 60000 + 61000 = 121000 ms since the first check, one second past the two minutes, so the old
    // conclusion has lapsed and the revalidator is asked again.
    EXPECT_EQ(codeAfter(61000), "errorAccessDeniedWithMessage");
    EXPECT_EQ(revalidator.calls, 2);

    // A new session starts a new burst at once.
    AuthSessionGeneration::begin(AuthSessionChange::credentialsCleared);
    EXPECT_EQ(codeAfter(0), "errorAccessDeniedWithMessage");
    EXPECT_EQ(revalidator.calls, 3);

    // A rejection stands too: later refusals are the changed credentials without a new check.
    revalidator.verdict = TicketCredentialVerdict::invalid;
    // Without a new session the valid verdict from the last check would still stand, as the clock
    // has not moved, and the changed verdict would not be asked for.
    AuthSessionGeneration::begin(AuthSessionChange::credentialsCleared);
    const Outcome first = outcomeOf(share(service.fetchTickets(25)));
    EXPECT_EQ(first.code, "loginCredentialsChanged");
    EXPECT_EQ(first.teardown, TicketCredentialTeardownResult::unavailable);
    const Outcome later = outcomeOf(share(service.fetchTickets(25)));
    EXPECT_EQ(later.code, "loginCredentialsChanged");
    // This refusal rests on the standing rejection and starts no teardown of its own, so it has
    // the same code but no result. The call count stays at 4.
    EXPECT_EQ(later.teardown, std::nullopt);
    EXPECT_EQ(revalidator.calls, 4);
}

TEST_F(TicketRequests, ASignOutThatOverrunsTwentySecondsIsRevokedAndFails) {
    FakeClock clock;
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, {QStringLiteral("127.0.0.1")}, &clock);
    ScriptedRevalidator revalidator;
    revalidator.verdict = TicketCredentialVerdict::invalid;
    GatedSignOut signOut;
    signOut.gate.emplace();  // never opened
    api.revalidation.install(&revalidator, &signOut);
    api.server().respond(kTicketsEndpoint, FakeResponse::json(Json{{"success", false}}, 401));
    WHMCSService service = api.service();

    auto call = share(service.fetchTickets(25));
    // The time limit of 30000 ms lies beyond the twenty seconds the sign-out is given, so the
    // request ends through the overrun and not because the clock stopped short.
    ASSERT_TRUE(test::advanceUntilDone(clock, call, 30000, 500));
    const Outcome o = outcomeOf(call);
    EXPECT_EQ(o.code, "loginCredentialsChanged");
    EXPECT_EQ(o.teardown, TicketCredentialTeardownResult::failed);
    ASSERT_EQ(signOut.claims.size(), 1u);
    // A revoked claim is also no longer current, which is how a sign-out that finishes late can
    // tell that its turn has passed.
    EXPECT_TRUE(signOut.claims[0]->revoked());
    EXPECT_FALSE(signOut.claims[0]->isCurrent());
    EXPECT_FALSE(AuthSessionGeneration::teardownPending());
    // Completed only after the checks, so the sign-out stayed blocked for the whole overrun and
    // its coroutine is not left waiting on a gate that ends with the test.
    signOut.gate->complete();
}

TEST_F(TicketRequests, WithoutHooksOrAfterASignOutMeanwhileTheRequestsOwnFailureStands) {
    AccountApiHarness api;
    api.server().respond(kTicketsEndpoint, FakeResponse::json(Json{{"success", false}}, 401));
    WHMCSService service = api.service();
    // With nothing installed there is no one to ask, so the 401 keeps its own code.
    EXPECT_EQ(outcomeOf(share(service.fetchTickets(25))).code, "errorAuthRequired");

    ScriptedRevalidator revalidator;
    revalidator.verdict = TicketCredentialVerdict::invalid;
    // The session ends while the check runs, so the invalid verdict belongs to a session that is
    // already gone. It is dropped: no claim is made and the request keeps its 401 code.
    revalidator.onCall = [] { AuthSessionGeneration::begin(AuthSessionChange::credentialsCleared); };  // a sign-out while it runs
    GatedSignOut signOut;
    api.revalidation.install(&revalidator, &signOut);
    EXPECT_EQ(outcomeOf(share(service.fetchTickets(25))).code, "errorAuthRequired");
    EXPECT_TRUE(signOut.claims.empty());
}

TEST_F(TicketRequests, RepliesWithFilesGoAsAFormAndComeBackAsAttachments) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    WHMCSService service = api.service();
    const WhmcsTicketCreateResult created =
        test::runLong(service.createTicket(2, "VPN drops", "It drops every hour", QString(), {}));
    ASSERT_TRUE(created.ticketId.has_value());
    const QByteArray log = "line 1\nline \"2\"\r\n";
    // The length is given because the data holds a zero byte; without it the array would end
    // there, after 8 of the 10 bytes.
    const QByteArray png("\x89PNG\r\n\x1a\n\x00\x01", 10);
    test::runLong(service.replyTicket(*created.ticketId, "Logs attached",
                                      {{"core.log", log}, {"screen \"1\".png", png}}));

    const auto sent = api.server().requestsTo(kTicketsEndpoint);
    const auto create = sent.at(0).json().value_or(Json());
    // The text is compared as a whole, so the key order counts too. The null QString and the empty
    // file list leave no key behind, and a ticket without files goes out as JSON.
    EXPECT_EQ(dumpJson(create), R"({"action":"create","email":"user@example.test","password":"correct horse","deptid":2,)"
                                R"("subject":"VPN drops","message":"It drops every hour"})");
    const auto form = FakeBilling::parseForm(sent.at(1));
    QStringList names;
    for (const auto& p : form) names << QString::fromUtf8(p.name) + (p.fileName ? "(" + QString::fromUtf8(*p.fileName) + ")" : "");
    // Both files share the field name attachments. Quotes in a file name are written as %22, so
    // screen "1".png becomes screen %221%22.png and cannot end the quoted name early.
    EXPECT_EQ(names, QStringList({"action", "email", "password", "ticketid", "message", "attachments(core.log)",
                                  "attachments(screen %221%22.png)"}));
    EXPECT_EQ(form[3].value, QByteArray::number(*created.ticketId));
    EXPECT_EQ(form[5].contentType, "text/plain");
    EXPECT_EQ(form[6].contentType, "image/png");

    const WhmcsTicketDetail detail = test::runLong(service.fetchTicketDetail(*created.ticketId));
    ASSERT_EQ(detail.replies.size(), 1);
    const WhmcsTicketReply reply = detail.replies[0];
    // The last argument counts from zero, so 1 asks for the second file of the reply, the picture.
    const TicketAttachmentData file = test::runLong(service.downloadTicketAttachment(detail.id, reply.id, "reply", 1));
    EXPECT_EQ(file.content, png);
    // The name comes back in its escaped form; the download does not turn %22 into quotes again.
    EXPECT_EQ(file.fileName, "screen %221%22.png");
}

TEST_F(TicketRequests, ATicketWriteIsNeverResentToASecondOrigin) {
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
    // Both origins drop the connection, so a resend to either would be counted. A write may have
    // taken effect before the connection broke, and sending it twice could post the reply twice.
    api.server(0).respond(kTicketsEndpoint, FakeResponse::dropped());
    api.server(1).respond(kTicketsEndpoint, FakeResponse::dropped());
    WHMCSService service = api.service();
    try {
        test::runLong(service.replyTicket(100, "hello"));
        FAIL();
    } catch (const WHMCSException& e) {
        EXPECT_EQ(e.code(), "errorNetworkError");
        EXPECT_TRUE(e.isNetworkError());
    }
    EXPECT_EQ(api.countTo(kTicketsEndpoint), 1);
}

TEST_F(TicketRequests, DepartmentsComeInReverseAndAnEmptyAttachmentFails) {
    AccountApiHarness api;
    // The text id "1" is read as a number and the bare 7 is left out as it is no object. The
    // remaining three come back in reverse order.
    api.billing().departments = Json::array({Json{{"id", "1"}, {"name", "A"}}, 7, Json{{"id", 2}, {"name", "B"}},
                                             Json{{"id", 3}, {"name", "C"}}});
    WHMCSService service = api.service();
    const auto departments = test::runLong(service.fetchSupportDepartments());
    QStringList names;
    for (const auto& d : departments) names << QStringLiteral("%1:%2").arg(d.id).arg(d.name);
    EXPECT_EQ(names, QStringList({"3:C", "2:B", "1:A"}));

    // The answer claims success, yet its file data is empty, so the download fails instead of
    // handing out an empty file.
    api.server().respondOnce(kTicketsEndpoint, FakeResponse::json(Json{{"success", true}, {"data", {{"filename", "x"}, {"data", ""}}}}));
    try {
        test::runLong(service.downloadTicketAttachment(1, 2, "reply", 0));
        FAIL();
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), "Attachment data is empty");
    }
}

} // namespace
