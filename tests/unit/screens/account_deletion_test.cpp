// Closing the account and the App Store billing lookup before it, against the fake account server:
// what the service receives, and what the deletion flow is told.
#include "../services/account/account_api_harness.h"
#include "fake_account_close.h"
#include "services/account/account_closure.h"
#include "services/account/account_iap_lookup.h"

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

// These endpoints are the keys under which the fake server scripts answers and counts requests, so
// they must equal what the services call.
const QString kClose = FakeAccountServer::addonEndpoint("closeclient.php");
const QString kIap = FakeAccountServer::addonEndpoint("check_iap_user.php");
const QString kStatus = FakeAccountServer::addonEndpoint("account_status.php");

// Adds nothing to the shared fixture; it only gives these tests their own suite name.
class AccountClosure : public test::AccountApiTest {};

// Turns an outcome into one comparable string, such as "refused: Pending review", or the bare kind
// when there is no detail. The names are indexed by the kind's numeric value, so their order must
// follow the enumeration, and a new kind needs a name at the same position or the lookup runs past
// the array.
QString describe(const AccountClosureOutcome& o) {
    static const char* names[] = {"closed", "noCredentials", "accountChanged", "refused", "failed"};
    return QString::fromLatin1(names[o.kind]) + (o.detail.isEmpty() ? QString() : QStringLiteral(": ") + o.detail);
}

// Runs the successful path over the https wire and checks both ends: the exact request that
// arrived and the account state afterwards.
TEST_F(AccountClosure, ClosesWithTheSecretInTheBodyOnlyAndTheAccountIsClosed) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    fake::FakeAccountClose close(api.server(), api.billing());
    AccountClosureService service(api.context());

    // The address typed with another case and blanks still names the signed-in account.
    EXPECT_EQ(describe(test::runLong(service.closeAccount(QStringLiteral("  USER@example.test ")))), "closed");

    const auto sent = api.server().requestsTo(kClose);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    const BuildConfig& build = BuildConfig::instance();
    // The body is compared as text, so the order of the keys counts. The address is the signed-in
    // one, not the typed form with blanks and capitals. The build values are inserted without JSON
    // escaping, so they must not contain quotes or backslashes.
    const QByteArray expected = QByteArray(R"({"api_identifier":")") + build.string("apiIdentifier").toUtf8() +
                                R"(","api_secret":")" + build.string("apiSecret").toUtf8() +
                                R"(","email":"user@example.test","password":"correct horse"})";
    EXPECT_EQ(sent[0].body, expected);
    // The secret belongs in the body alone, so neither identifying header may go out with this
    // request.
    EXPECT_FALSE(sent[0].header("x-api-identifier").has_value());
    EXPECT_FALSE(sent[0].header("x-api-secret").has_value());
    EXPECT_TRUE(api.billing().account(test::kEmail)->closed);
    EXPECT_EQ(api.server().countTo(kStatus), 0);  // a clear success needs no status check
}

// Only a clear success ends the flow at once. After other answers the service asks for the account
// status once, and that reply can turn the result into closed; otherwise the server's reason is
// reported.
TEST_F(AccountClosure, AnUnclearAnswerIsAFailureUnlessTheStatusCheckSaysClosed) {
    struct Case {
        const char* name;
        FakeResponse answer;
        bool closedMeanwhile;
        QString expected;
    };
    // The text "true" does not count as success. The reason is taken from error, or from message,
    // or else from a fixed text, as the first three rows show. The last two rows have an unhelpful
    // answer, but the account is already closed.
    const Case cases[] = {
        {"success as text", FakeResponse::json(Json{{"success", "true"}, {"error", "Pending review"}}), false,
         "refused: Pending review"},
        {"message only", FakeResponse::json(Json{{"success", false}, {"message", "Has unpaid invoices"}}), false,
         "refused: Has unpaid invoices"},
        {"no reason", FakeResponse::json(Json{{"success", false}}, 403), false, "refused: Unknown error occurred"},
        {"unclear but closed", FakeResponse::json(Json{{"success", false}}), true, "closed"},
        {"server error, closed", FakeResponse::text("oops", 503), true, "closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps the request count and the account state from carrying
        // over.
        AccountApiHarness api(AccountApiHarness::Wire::inProcess);
        api.server().respond(kClose, c.answer);
        // The scripted answer replaces the close endpoint's own reply, so the closed state is set
        // by hand here for the status check to find.
        api.billing().account(test::kEmail)->closed = c.closedMeanwhile;
        AccountClosureService service(api.context());
        EXPECT_EQ(describe(test::runLong(service.closeAccount(test::kEmail))), c.expected);
        // Exactly one check is made, including the cases where it does not change the result.
        EXPECT_EQ(api.server().countTo(kStatus), 1);
    }
}

// A lost connection does not tell whether the server had already acted, so the close request must
// not be repeated elsewhere. Both origins drop the request, and the total over the harness shows
// whether a second one was tried.
TEST_F(AccountClosure, AfterANetworkErrorNothingIsSentToAnotherOrigin) {
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
    api.server(0).respond(kClose, FakeResponse::dropped());
    api.server(1).respond(kClose, FakeResponse::dropped());
    AccountClosureService service(api.context());
    const AccountClosureOutcome outcome = test::runLong(service.closeAccount(test::kEmail));
    // The detail text is left open here; only the kind is fixed, and the full description is
    // printed if it differs.
    EXPECT_EQ(outcome.kind, AccountClosureOutcome::failed) << describe(outcome).toStdString();
    EXPECT_EQ(api.countTo(kClose), 1);
}

// Both refusals must happen before any request. The count is taken after the second call, so it
// covers the two of them.
TEST_F(AccountClosure, NothingIsSentForAnotherAccountOrWithoutCredentials) {
    AccountApiHarness api(AccountApiHarness::Wire::inProcess);
    AccountClosureService service(api.context());
    EXPECT_EQ(describe(test::runLong(service.closeAccount(QStringLiteral("other@example.test")))), "accountChanged");
    // Set only after the first call, because that one must fail on the address while the
    // credentials are still available.
    api.credentials.failure = QString::fromLatin1(AccountCredentialSource::kNoCredentials);
    EXPECT_EQ(describe(test::runLong(service.closeAccount(test::kEmail))), "noCredentials");
    EXPECT_EQ(api.countTo(kClose), 0);
    EXPECT_FALSE(api.billing().account(test::kEmail)->closed);
}

// The function receives the text before and after an edit and returns the text to keep: the new
// one if accepted, the old one if dropped.
TEST(AccountClosureInput, AnEditInsertingTwoOrMoreCharactersIsDropped) {
    struct Case {
        const char* old;
        const char* next;
        const char* kept;
    };
    const Case cases[] = {
        {"us", "use", "use"},                      // typed
        {"user", "usr", "usr"},                    // deleted
        {"user", "", ""},                          // all deleted
        {"uxer", "user", "user"},                  // one-character replacement
        {"us", "user@example.test", "us"},         // pasted
        {"", "ab", ""},                            // completion of two characters
        {"user.test", "user@ex.test", "user.test"},  // inserted in the middle
    };
    for (const Case& c : cases)
        EXPECT_EQ(noPasteEdit(QString::fromUtf8(c.old), QString::fromUtf8(c.next)), QString::fromUtf8(c.kept)) << c.next;
    // Case and surrounding blanks are ignored, and an empty second address counts as a match; only
    // a different address fails.
    EXPECT_TRUE(credentialsStillMatch(QStringLiteral("User@Example.test"), QStringLiteral(" user@example.TEST ")));
    EXPECT_TRUE(credentialsStillMatch(QStringLiteral("a@b.c"), QString()));
    EXPECT_FALSE(credentialsStillMatch(QStringLiteral("a@b.c"), QStringLiteral("b@b.c")));
}

// Checks the parser without a server: each row gives a status and a body, and the label shows the
// parsed values or the reason for failure.
TEST(AccountIapLookupParsing, ReadsTheAnswerStrictly) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        QString expected;
    };
    // The is_iap_user field must be readable as yes or no: true, 1, 1.0 and "0" pass, while 2,
    // "yes" and null fail the lookup. The has_active_subscription field is optional, so a missing
    // or unreadable value becomes null and the lookup still succeeds. The success flag must be a
    // real boolean, and a 404 fails even with a valid body.
    const Case cases[] = {
        {"bool", 200, R"({"success":true,"data":{"is_iap_user":true,"has_active_subscription":false}})",
         "confirmed(is_iap_user=true, has_active_subscription=false)"},
        {"number and text", 200, R"({"success":true,"data":{"is_iap_user":1,"has_active_subscription":" TRUE "}})",
         "confirmed(is_iap_user=true, has_active_subscription=true)"},
        {"text zero, no active flag", 200, R"({"success":true,"data":{"is_iap_user":"0"}})",
         "confirmed(is_iap_user=false, has_active_subscription=null)"},
        {"float one, unreadable active", 200, R"({"success":true,"data":{"is_iap_user":1.0,"has_active_subscription":"maybe"}})",
         "confirmed(is_iap_user=true, has_active_subscription=null)"},
        {"two", 200, R"({"success":true,"data":{"is_iap_user":2}})", "failed(malformedValue)"},
        {"yes", 200, R"({"success":true,"data":{"is_iap_user":"yes"}})", "failed(malformedValue)"},
        {"null", 200, R"({"success":true,"data":{"is_iap_user":null}})", "failed(malformedValue)"},
        {"success as text", 200, R"({"success":"true","data":{"is_iap_user":true}})", "failed(serverRefused)"},
        {"no field", 200, R"({"success":true,"data":{}})", "failed(missingField)"},
        {"not an object", 200, R"([1])", "failed(malformedEnvelope)"},
        {"404 with a body", 404, R"({"success":true,"data":{"is_iap_user":true}})", "failed(badHttpStatus)"},
    };
    for (const Case& c : cases) {
        // A body that is not JSON would reach the parser as a null value instead of stopping the
        // test.
        const AccountIapLookupResult r = parseAccountIapLookupResponse(c.status, parseJson(QByteArray(c.body)).value_or(Json()));
        EXPECT_EQ(r.diagnosticLabel(), c.expected) << c.name;
    }
    const AccountIapLookupResult a = parseAccountIapLookupResponse(200, Json{{"success", true}, {"data", {{"is_iap_user", 1}}}});
    const AccountIapLookupResult b = parseAccountIapLookupResponse(200, Json{{"success", true}, {"data", {{"is_iap_user", "true"}}}});
    // The number 1 and the text "true" give equal results, so the result holds the value read and
    // not the form in which it was sent.
    EXPECT_EQ(a, b);
    EXPECT_EQ(accountIapStateFromLookup(a), AccountIapBillingState::iapBilled);
    // A failed lookup must not be taken for "not billed through the App Store"; it has a state of
    // its own.
    EXPECT_EQ(accountIapStateFromLookup(AccountIapLookupResult::failed(IapLookupFailureReason::transport)),
              AccountIapBillingState::unknown);
}

// Makes three lookups in a row against one server, changing its answer between them: billed, not
// billed, then a server error.
TEST_F(AccountClosure, TheLookupAsksWithTheAddressInTheQueryAndNoApiHeaders) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    fake::FakeAccountClose close(api.server(), api.billing());
    // The flag is sent as text here and as a number further down, so both forms also pass through
    // the full request path.
    close.setIapUser(test::kEmail, Json("1"));
    const AccountApiContext ctx = api.context();
    const AccountIapLookupResult billed = test::runLong(fetchAccountIapStatus(ctx.apiPath, ctx.http, test::kEmail));
    EXPECT_EQ(accountIapStateFromLookup(billed), AccountIapBillingState::iapBilled);
    const auto sent = api.server().requestsTo(kIap);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "GET");
    // The @ must arrive percent-encoded as %40; the query is compared in its raw form.
    EXPECT_EQ(sent[0].query, QStringLiteral("email=user%40example.test"));
    EXPECT_FALSE(sent[0].header("x-api-secret").has_value());

    close.setIapUser(test::kEmail, Json(0));
    const AccountIapLookupResult notBilled = test::runLong(fetchAccountIapStatus(ctx.apiPath, ctx.http, test::kEmail));
    EXPECT_EQ(accountIapStateFromLookup(notBilled), AccountIapBillingState::notIap);

    // A server error reaches no parser: the billing source is unknown.
    api.server().respond(kIap, FakeResponse::text("down", 502));
    const AccountIapLookupResult failed = test::runLong(fetchAccountIapStatus(ctx.apiPath, ctx.http, test::kEmail));
    EXPECT_EQ(failed.diagnosticLabel(), "failed(badHttpStatus)");
    EXPECT_EQ(accountIapStateFromLookup(failed), AccountIapBillingState::unknown);
}

} // namespace
