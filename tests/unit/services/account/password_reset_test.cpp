// Password reset and change against the fake add-on.
#include "account_api_harness.h"
#include "services/account/password_reset_service.h"

using namespace qn;
using qn::fake::FakeAccountServer;
using qn::fake::FakeResponse;
using qn::test::AccountApiHarness;

namespace {

// Drives PasswordResetService against the fake add-on through three endpoints: request a code,
// confirm it with a new password, and change a known password. Each call ends in a
// PasswordResetResult, which shown() flattens into one string so that a comparison covers success,
// message and error code together. One test walks the whole flow over HTTPS; the others cover
// input refused before sending, the mapping of answers to messages, and failure on every origin.
// The paths here serve both to queue answers and to count requests.
const QString kRequest = FakeAccountServer::addonEndpoint("password_reset_request.php");
const QString kConfirm = FakeAccountServer::addonEndpoint("password_reset_confirm.php");
const QString kChange = FakeAccountServer::addonEndpoint("password_change.php");

// Gives "ok:message" or "failed:message [CODE]". The brackets are left out when there is no code,
// so an expected string without them also asserts that errorCode is unset.
QString shown(const PasswordResetResult& r) {
    return QString(r.success ? "ok:" : "failed:") + r.message + (r.errorCode ? " [" + *r.errorCode + "]" : QString());
}

using PasswordReset = test::AccountApiTest;

TEST_F(PasswordReset, ResetByCodeThenChangeOverHttps) {
    AccountApiHarness api(AccountApiHarness::Wire::https);
    // The empty second argument leaves the transport to the service, while the tests on a default
    // harness pass the harness's own.
    PasswordResetService passwords(*api.apiPath, {}, api.clock);

    EXPECT_EQ(shown(test::runLong(passwords.requestPasswordReset(test::kEmail))),
              "ok:If the account exists, a reset code has been sent");
    // Read straight from the fake's store, in place of the mail a user would receive.
    const QString code = api.billing().resetCodes.value(test::kEmail).code;
    ASSERT_EQ(code.size(), 6);
    // Six digits pass the local format check, so this refusal comes from the add-on. The right
    // code still works afterwards: one wrong attempt does not use it up.
    EXPECT_EQ(shown(test::runLong(passwords.confirmPasswordReset("000000", test::kEmail, "new password 1"))),
              "failed:Invalid reset code [INVALID_CODE]");
    EXPECT_EQ(shown(test::runLong(passwords.confirmPasswordReset(code, test::kEmail, "new password 1"))), "ok:Password has been reset");
    EXPECT_EQ(api.billing().account(test::kEmail)->password, "new password 1");

    EXPECT_EQ(shown(test::runLong(passwords.changePassword("wrong one", test::kEmail, "another pw 2"))),
              "failed:Current password is incorrect [INCORRECT_PASSWORD]");
    EXPECT_EQ(shown(test::runLong(passwords.changePassword("new password 1", test::kEmail, "another pw 2"))), "ok:Password changed");

    const auto sent = api.server().requestsTo(kChange);
    // The refused change was sent as well, so index 1 is the one that succeeded.
    ASSERT_EQ(sent.size(), 2);
    // Compared byte for byte, so the key order and the lack of spaces are part of the check.
    EXPECT_EQ(sent[1].body, R"({"email":"user@example.test","currentPassword":"new password 1","newPassword":"another pw 2"})");
    EXPECT_EQ(sent[1].header("x-api-identifier").value_or(""), "iyekqxr_bux");
    EXPECT_EQ(sent[1].header("user-agent").value_or(""), "quorbixnet(linux-amd64)/" QN_APP_VERSION);
}

// Each bad input must be answered locally with its own code; the sum at the end shows that none of
// the three endpoints was called.
TEST_F(PasswordReset, InputIsCheckedBeforeAnyRequest) {
    AccountApiHarness api;
    PasswordResetService passwords(*api.apiPath, api.transport);
    auto result = [](Task<PasswordResetResult> task) { return shown(test::runLong(std::move(task))); };
    EXPECT_EQ(result(passwords.requestPasswordReset("")), "failed:Email is required [MISSING_FIELD]");
    EXPECT_EQ(result(passwords.requestPasswordReset("not-an-email")), "failed:Invalid email format [INVALID_EMAIL_FORMAT]");
    // An empty code is reported as a missing field and not as a bad format, so the check for empty
    // input comes first.
    EXPECT_EQ(result(passwords.confirmPasswordReset("", test::kEmail, "12345678")), "failed:All fields are required [MISSING_FIELD]");
    EXPECT_EQ(result(passwords.confirmPasswordReset("12345", test::kEmail, "12345678")), "failed:Code must be 6 digits [INVALID_CODE_FORMAT]");
    // Right length but with a letter in it: length and digits are both checked.
    EXPECT_EQ(result(passwords.confirmPasswordReset("12a456", test::kEmail, "12345678")), "failed:Code must be 6 digits [INVALID_CODE_FORMAT]");
    // Seven characters are refused, while the eight of "12345678" are accepted by the calls in the
    // next test.
    EXPECT_EQ(result(passwords.confirmPasswordReset("123456", test::kEmail, "1234567")),
              "failed:Password must be at least 8 characters long [PASSWORD_TOO_SHORT]");
    EXPECT_EQ(result(passwords.changePassword("same pass", test::kEmail, "same pass")),
              "failed:New password must be different from current password [SAME_PASSWORD]");
    // An "@" is not enough: a domain without a dot is refused too.
    EXPECT_EQ(result(passwords.changePassword("old", "a@b", "12345678")), "failed:Invalid email format [INVALID_EMAIL_FORMAT]");
    EXPECT_EQ(api.countTo(kRequest) + api.countTo(kConfirm) + api.countTo(kChange), 0);
}

TEST_F(PasswordReset, AnswersMapToMessagesAndCodes) {
    AccountApiHarness api;
    PasswordResetService passwords(*api.apiPath, api.transport);
    // The path selects the method to call, and the response is what the add-on answers to it.
    struct Case {
        QString path;
        FakeResponse response;
        QString expected;
    };
    // The same status can mean different things: 404 is a general failure for a request, a bad
    // code for a confirm and an unknown user for a change, and 429 has its own words for a request
    // but not for a confirm. The match on "expired" is case-sensitive, so "Expired" gives
    // INVALID_CODE. A 400 sent as plain text does not have its message read even though it holds
    // JSON, and a message that is a number ends as a network error.
    const Case cases[] = {
        {kRequest, FakeResponse::json(Json{{"success", "true"}}), "ok:Reset code has been sent to your email"},
        {kRequest, FakeResponse::json(Json::array()), "failed:Failed to send reset code"},
        {kRequest, FakeResponse::text("not json", 200), "failed:Invalid response format"},
        {kRequest, FakeResponse::json(Json{{"message", "Bad email"}}, 400), "failed:Bad email [BAD_REQUEST]"},
        {kRequest, FakeResponse::text("{\"message\":\"x\"}", 400), "failed:Failed to send reset code"},
        {kRequest, FakeResponse::json(Json::object(), 401), "failed:Authentication failed. Please update the app. [AUTH_FAILED]"},
        {kRequest, FakeResponse::json(Json::object(), 429), "failed:Too many reset requests. Please try again later. [RATE_LIMIT]"},
        {kRequest, FakeResponse::json(Json::object(), 404), "failed:Failed to send reset code"},
        {kConfirm, FakeResponse::json(Json{{"message", "Reset code expired"}}, 400), "failed:Reset code expired [CODE_EXPIRED]"},
        {kConfirm, FakeResponse::json(Json{{"message", "Reset code Expired"}}, 400), "failed:Reset code Expired [INVALID_CODE]"},
        {kConfirm, FakeResponse::json(Json{{"message", 5}}, 400),
         "failed:Network error. Please check your connection and try again. [NETWORK_ERROR]"},
        {kConfirm, FakeResponse::json(Json::object(), 200), "failed:Failed to reset password"},
        {kConfirm, FakeResponse::json(Json::object(), 404), "failed:Invalid reset code [NOT_FOUND]"},
        {kConfirm, FakeResponse::json(Json::object(), 429), "failed:Failed to reset password"},
        {kChange, FakeResponse::json(Json::object(), 404), "failed:User not found [NOT_FOUND]"},
        {kChange, FakeResponse::json(Json::object(), 403), "failed:Authentication failed. Please update the app. [AUTH_FAILED]"},
        {kChange, FakeResponse::text("down", 503), "failed:Network error. Please check your connection and try again. [NETWORK_ERROR]"},
    };
    for (const auto& c : cases) {
        api.server().respondOnce(c.path, c.response);
        // Just the chosen branch runs, so one request is made per case. Its arguments must pass
        // the local checks, or the queued answer would stay behind for a later case.
        Task<PasswordResetResult> task = c.path == kRequest   ? passwords.requestPasswordReset(test::kEmail)
                                         : c.path == kConfirm ? passwords.confirmPasswordReset("123456", test::kEmail, "12345678")
                                                              : passwords.changePassword("old password", test::kEmail, "12345678");
        EXPECT_EQ(shown(test::runLong(std::move(task))), c.expected) << c.path.toStdString();
    }
}

TEST_F(PasswordReset, AServerErrorOnEveryOriginIsANetworkError) {
    AccountApiHarness api(AccountApiHarness::Wire::inProcess, {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
    // These answers stay in place, unlike respondOnce, so an origin would fail again if asked
    // twice.
    for (int i = 0; i < 2; ++i) api.server(i).respond(kRequest, FakeResponse::text("unavailable", 503));
    PasswordResetService passwords(*api.apiPath, api.transport);
    EXPECT_EQ(shown(test::runLong(passwords.requestPasswordReset(test::kEmail))),
              "failed:Network error. Please check your connection and try again. [NETWORK_ERROR]");
    // Two requests for two origins: the second is tried after the first fails, and then the
    // service gives up.
    EXPECT_EQ(api.countTo(kRequest), 2);
}

} // namespace
