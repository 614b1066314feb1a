/*
 * Runs three password operations over one common path. A public method checks its input, builds a
 * JSON body and calls send, which posts through the API path service and lets mapAnswer turn
 * status and body into a result. The Operation value travels along to choose texts and error
 * codes. The origin is supplied for each attempt, so postAttempt builds the whole request anew
 * from copies. A failed input check returns at once without a request, and whatever is thrown
 * later ends in send as NETWORK_ERROR.
 */
#include "services/account/password_reset_service.h"

#include "core/config/build_config.h"
#include "core/time/required_clock.h"
#include "core/http/bootstrap_http_client.h"
#include "core/http/http_transport.h"
#include "services/account/whmcs_service.h"
#include "services/api/api_path_service.h"
#include "utils/input_validators.h"

#include <QRegularExpression>

namespace qn {

namespace {

enum class Operation { request, confirm, change };

struct Answer {
    int status = 0;
    Json body;  // decoded when declared as JSON, else the text
};

const QString kNetworkError = QStringLiteral("Network error. Please check your connection and try again.");

// Used when an answer brings no message of its own. The switch has no default label, so a compiler
// can warn about an operation added without a text; the last return is for values outside the
// enum.
QString defaultFailure(Operation op) {
    switch (op) {
    case Operation::request: return QStringLiteral("Failed to send reset code");
    case Operation::confirm: return QStringLiteral("Failed to reset password");
    case Operation::change: return QStringLiteral("Failed to change password");
    }
    return {};
}

QString defaultSuccess(Operation op) {
    switch (op) {
    case Operation::request: return QStringLiteral("Reset code has been sent to your email");
    case Operation::confirm: return QStringLiteral("Password has been reset successfully");
    case Operation::change: return QStringLiteral("Password has been changed successfully");
    }
    return {};
}

// Called only when no transport is handed in. The options are a local copy, so the changed connect
// timeout affects no other client.
std::shared_ptr<HttpTransport> ownClient(Clock* clock) {
    HttpClientOptions o = HttpClientFactory::clientOptions(requiredClock(clock, "PasswordResetService"), 10000);
    o.connectTimeoutMs = 0;
    return std::make_shared<HttpClient>(std::move(o));
}

// All parameters are taken by value because they must survive the suspension in send. The copied
// shared_ptr keeps the transport alive until the answer is in, even if the service is gone by
// then.
Task<Answer> postAttempt(std::shared_ptr<HttpTransport> transport, QString origin, QString endpoint, Json body) {
    const BuildConfig& build = BuildConfig::instance();
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(WHMCSService::endpointUrl(origin, endpoint));
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.setHeader("X-API-Identifier", build.string("apiIdentifier").toUtf8());
    request.setHeader("X-API-Secret", build.string("apiSecret").toUtf8());
    // Answers below 500 are answers; 500 and above are failures.
    request.validateStatus = [](int status) { return status > 0 && status < 500; };
    request.body = dumpJsonBytes(body);
    const HttpResponse response = co_await transport->send(std::move(request));
    co_return Answer{response.status, WHMCSService::answerBody(response)};
}

// The body of a 200 answer: an object as is, JSON text of an object, else an empty object;
// nullopt for text that is not JSON.
std::optional<Json> decodeJsonBody(const Json& body) {
    if (body.is_object()) return body;
    if (body.is_string()) {
        // A JSON answer that was not declared as JSON arrives as text and is parsed here, so it
        // counts like a declared one. The text [1,2] parses but becomes an empty object, while the
        // bare text OK gives nullopt.
        auto decoded = parseJson(QByteArray::fromStdString(body.get<std::string>()));
        if (!decoded) return std::nullopt;
        return decoded->is_object() ? *decoded : Json::object();
    }
    return Json::object();
}

// Accepts the boolean true and the exact text "true". The number 1, "True" or a missing member
// count as no success.
bool successFlag(const Json& body) {
    auto it = body.find("success");
    return it != body.end() && (*it == Json(true) || *it == Json("true"));
}

PasswordResetResult mapAnswer(Operation op, const Answer& answer) {
    const QString failed = defaultFailure(op);
    // Status 200 alone is not success; the success flag in the body decides. A body with success
    // false and message X becomes a failure with the text X and no error code.
    if (answer.status == 200) {
        const auto body = decodeJsonBody(answer.body);
        if (!body) return PasswordResetResult::failure(QStringLiteral("Invalid response format"));
        const auto message = memberText(*body, "message");
        // For confirm and change an empty object fails at once. For a request it fails through the
        // missing flag below, with that operation's default text.
        if (op != Operation::request && body->empty()) return PasswordResetResult::failure(failed);
        if (successFlag(*body)) return PasswordResetResult::succeeded(message.value_or(defaultSuccess(op)));
        return PasswordResetResult::failure(message.value_or(failed));
    }
    const QString authFailed = QStringLiteral("Authentication failed. Please update the app.");
    // A case that breaks out reaches the last return: the operation's default text and no error
    // code. That holds for 404 on a request, 429 on a confirm or a status such as 204.
    switch (answer.status) {
    case 400:
        // Only a decoded object is used. Unlike with 200, a text body is not parsed again and
        // leads to the default text.
        if (!answer.body.is_object()) break;
        if (op == Operation::request)
            return PasswordResetResult::failure(memberText(answer.body, "message").value_or(QStringLiteral("Invalid request")),
                                                QStringLiteral("BAD_REQUEST"));
        {
            const auto message = answer.body.find("message");
            std::optional<QString> text;
            if (message != answer.body.end() && !message->is_null()) {
                // send catches this, so a 400 whose message is, say, a number comes back as
                // NETWORK_ERROR. A null message was let through above as absent.
                if (!message->is_string()) throw std::invalid_argument("message is not a text");
                text = toQString(message->get<std::string>());
            }
            if (op == Operation::change) return PasswordResetResult::failure(text.value_or(QStringLiteral("Invalid request")), QStringLiteral("BAD_REQUEST"));
            const QString shown = text.value_or(QStringLiteral("Invalid or expired code"));
            // The code is derived from the wording, and the search is case-sensitive: "Code has
            // expired" gives CODE_EXPIRED, "Wrong code" gives INVALID_CODE. Without a server
            // message the default text is searched, and as it contains "expired" the result is
            // CODE_EXPIRED.
            return PasswordResetResult::failure(shown, shown.contains(QLatin1String("expired")) ? QStringLiteral("CODE_EXPIRED")
                                                                                                 : QStringLiteral("INVALID_CODE"));
        }
    case 401:
        // For a change, 401 is about the password the user typed. For the other two operations no
        // password is being verified, so it is taken as a refusal of the application's own API
        // headers, as 403 is for all three.
        if (op == Operation::change)
            return PasswordResetResult::failure(QStringLiteral("Current password is incorrect"), QStringLiteral("INCORRECT_PASSWORD"));
        return PasswordResetResult::failure(authFailed, QStringLiteral("AUTH_FAILED"));
    case 403: return PasswordResetResult::failure(authFailed, QStringLiteral("AUTH_FAILED"));
    case 404:
        if (op == Operation::confirm) return PasswordResetResult::failure(QStringLiteral("Invalid reset code"), QStringLiteral("NOT_FOUND"));
        if (op == Operation::change) return PasswordResetResult::failure(QStringLiteral("User not found"), QStringLiteral("NOT_FOUND"));
        break;
    case 429:
        if (op == Operation::request)
            return PasswordResetResult::failure(QStringLiteral("Too many reset requests. Please try again later."),
                                                QStringLiteral("RATE_LIMIT"));
        break;
    default: break;
    }
    return PasswordResetResult::failure(failed);
}

Task<PasswordResetResult> send(ApiPathService* apiPath, std::shared_ptr<HttpTransport> transport, Operation op,
                               QString endpoint, Json body) {
    try {
        // The lambda is not a coroutine itself: it copies its captures into the parameters of
        // postAttempt. The running task thus does not depend on the lambda, which can be called
        // again with another origin.
        std::function<Task<Answer>(QString)> attempt = [transport, endpoint, body](QString origin) {
            return postAttempt(transport, std::move(origin), endpoint, body);
        };
        const Answer answer = co_await apiPath->runWithApiPath<Answer>(std::move(attempt));
        co_return mapAnswer(op, answer);
    } catch (...) {
    }
    // Reached only after an exception: a transport error, a status the validator refused, or one
    // thrown by mapAnswer. The cause is dropped, and callers get a result in every case.
    co_return PasswordResetResult::failure(kNetworkError, QStringLiteral("NETWORK_ERROR"));
}

std::optional<PasswordResetResult> emailProblem(const QString& email) {
    if (auto message = InputValidators::validateEmail(email, QStringLiteral("Invalid email format")))
        return PasswordResetResult::failure(*message, QString::fromLatin1(kBadEmail));
    return std::nullopt;
}

} // namespace

// The path service is kept as a raw pointer and used by running tasks, so it has to outlive both
// the service and its tasks. The clock matters only when no transport is given.
PasswordResetService::PasswordResetService(ApiPathService& apiPath, std::shared_ptr<HttpTransport> transport, Clock* clock)
    : _apiPath(&apiPath), _transport(transport ? std::move(transport) : ownClient(clock)) {}

Task<PasswordResetResult> PasswordResetService::requestPasswordReset(QString email) {
    if (email.isEmpty()) co_return PasswordResetResult::failure(QStringLiteral("Email is required"), QString::fromLatin1(kMissingField));
    if (auto problem = emailProblem(email)) co_return *problem;
    const Json body{{"email", toStd(email)}};
    PasswordResetResult result =
        co_await send(_apiPath, _transport, Operation::request, QStringLiteral("password_reset_request.php"), body);
    co_return result;
}

Task<PasswordResetResult> PasswordResetService::confirmPasswordReset(QString code, QString email, QString newPassword) {
    // Empty fields are tested before any format, so an empty e-mail reports the missing field and
    // not a bad address.
    if (email.isEmpty() || code.isEmpty() || newPassword.isEmpty())
        co_return PasswordResetResult::failure(QStringLiteral("All fields are required"), QString::fromLatin1(kMissingField));
    if (auto problem = emailProblem(email)) co_return *problem;
    // Anchored, so the whole text has to match: 1234567 or a code with a space in front is
    // refused. The code stays text throughout, which keeps the leading zeros of 001234.
    static const QRegularExpression sixDigits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6}")));
    if (!sixDigits.match(code).hasMatch()) co_return PasswordResetResult::failure(QStringLiteral("Code must be 6 digits"), QString::fromLatin1(kBadCodeFormat));
    // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts
    // as two of the eight.
    if (newPassword.size() < 8) co_return PasswordResetResult::failure(QStringLiteral("Password must be at least 8 characters long"), QString::fromLatin1(kShortPassword));
    const Json body{{"email", toStd(email)}, {"code", toStd(code)}, {"newPassword", toStd(newPassword)}};
    PasswordResetResult result =
        co_await send(_apiPath, _transport, Operation::confirm, QStringLiteral("password_reset_confirm.php"), body);
    co_return result;
}

Task<PasswordResetResult> PasswordResetService::changePassword(QString currentPassword, QString email, QString newPassword) {
    if (email.isEmpty() || currentPassword.isEmpty() || newPassword.isEmpty())
        co_return PasswordResetResult::failure(QStringLiteral("All fields are required"), QString::fromLatin1(kMissingField));
    if (auto problem = emailProblem(email)) co_return *problem;
    if (newPassword.size() < 8) co_return PasswordResetResult::failure(QStringLiteral("Password must be at least 8 characters long"), QString::fromLatin1(kShortPassword));
    // An exact, case-sensitive comparison made after the length check: a new password that is both
    // short and unchanged is reported as too short.
    if (newPassword == currentPassword)
        co_return PasswordResetResult::failure(QStringLiteral("New password must be different from current password"),
                                               QString::fromLatin1(kSamePassword));
    const Json body{{"email", toStd(email)}, {"currentPassword", toStd(currentPassword)}, {"newPassword", toStd(newPassword)}};
    PasswordResetResult result = co_await send(_apiPath, _transport, Operation::change, QStringLiteral("password_change.php"), body);
    co_return result;
}

} // namespace qn
