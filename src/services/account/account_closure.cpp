#include "services/account/account_closure.h"

#include "core/config/build_config.h"
#include "core/http/http_transport.h"
#include "core/http/http_types.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "services/account/account_credentials.h"
#include "services/api/api_path_service.h"

#include <functional>

namespace qn {

namespace {
const QString kAccountClosureTag = QStringLiteral("[AccountSettings.doDeleteUser] ");
constexpr qint64 kCloseTimeoutMs = 30000;

struct CloseAnswer {
    int status = 0;
    Json body;
};

// The answer as a JSON object: an object as it is, a text holding one decoded; a text that decodes
// to anything else fails the attempt; any other answer counts as an empty object.
Json answerObject(const QByteArray& raw) {
    std::optional<Json> decoded = parseJson(raw);
    if (!decoded) return Json::object();
    if (decoded->is_object()) return *decoded;
    if (decoded->is_string()) {
        const std::optional<Json> inner = parseJson(QByteArray::fromStdString(decoded->get<std::string>()));
        if (!inner || !inner->is_object()) throw std::runtime_error("closeclient answered text that is no JSON object");
        return *inner;
    }
    return Json::object();
}

std::optional<QString> textOf(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return toQString(it->get<std::string>());
    return toQString(it->dump());
}
} // namespace

bool credentialsStillMatch(const QString& storedEmail, const QString& flowEmail) {
    if (flowEmail.isEmpty()) return true;
    return storedEmail.trimmed().toLower() == flowEmail.trimmed().toLower();
}

QString noPasteEdit(const QString& oldValue, const QString& newValue) {
    const qsizetype shorter = std::min(oldValue.size(), newValue.size());
    qsizetype prefix = 0;
    while (prefix < shorter && oldValue[prefix] == newValue[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           oldValue[oldValue.size() - 1 - suffix] == newValue[newValue.size() - 1 - suffix])
        ++suffix;
    const qsizetype inserted = newValue.size() - prefix - suffix;
    return inserted < 2 ? newValue : oldValue;
}

Task<bool> AccountClosureService::_isClosedAfterAttempt(QString storedEmail) {
    if (storedEmail.isEmpty()) co_return false;
    WHMCSService whmcs(_ctx);
    const AccountStatusResponse status = co_await whmcs.checkAccountStatus(storedEmail);
    if (status.failedClosed) {
        log::warn(kAccountClosureTag + QStringLiteral("Account deletion fallback status check failed closed; not treating the delete "
                                        "attempt as successful without an authoritative response."));
        co_return false;
    }
    co_return status.closed;
}

Task<AccountClosureOutcome> AccountClosureService::closeAccount(QString flowEmail) {
    AccountClosureOutcome outcome;
    if (!_ctx.credentials) {
        outcome.kind = AccountClosureOutcome::noCredentials;
        co_return outcome;
    }
    AccountCredentials credentials;
    bool haveCredentials = false;
    try {
        credentials = co_await _ctx.credentials->requireCredentials();
        haveCredentials = !credentials.email.isEmpty() && !credentials.password.isEmpty();
    } catch (const std::exception&) {
        haveCredentials = false;
    }
    if (!haveCredentials) {
        outcome.kind = AccountClosureOutcome::noCredentials;
        co_return outcome;
    }
    if (!credentialsStillMatch(credentials.email, flowEmail)) {
        log::warn(kAccountClosureTag + QStringLiteral("Account deletion ABORTED: the signed-in account changed during the confirmation "
                                        "flow (started for a different address than the one now in secure storage). "
                                        "closeclient was NOT called."));
        outcome.kind = AccountClosureOutcome::accountChanged;
        co_return outcome;
    }

    // The body holds the password and the API secret: it is built here and never logged.
    const BuildConfig& build = BuildConfig::instance();
    Json body = Json::object();
    body["api_identifier"] = toStd(build.string("apiIdentifier"));
    body["api_secret"] = toStd(build.string("apiSecret"));
    body["email"] = toStd(credentials.email);
    body["password"] = toStd(credentials.password);
    const QByteArray bytes = dumpJsonBytes(body);
    HttpTransport* http = _ctx.http;
    std::function<Task<CloseAnswer>(QString)> attempt = [http, bytes](QString origin) -> Task<CloseAnswer> {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(origin + QStringLiteral("/modules/addons/quorbixvpn_iap/endpoints/closeclient.php"));
        request.setHeader("Content-Type", "application/json");
        request.setHeader("Accept", "application/json");
        request.sendTimeoutMs = kCloseTimeoutMs;
        request.receiveTimeoutMs = kCloseTimeoutMs;
        request.validateStatus = [](int status) { return status > 0 && status < 500; };
        request.body = bytes;
        const HttpResponse response = co_await http->send(std::move(request));
        CloseAnswer answer;
        answer.status = response.status;
        answer.body = answerObject(response.body);
        co_return answer;
    };
    ApiPathRunOptions options;
    options.retryOnNetworkError = false;
    std::optional<QString> thrown;
    try {
        if (!_ctx.apiPath || !http) throw std::runtime_error("No working API path available");
        const CloseAnswer answer = co_await _ctx.apiPath->runWithApiPath<CloseAnswer>(std::move(attempt), options);
        const auto success = answer.body.find("success");
        if (answer.status == 200 && success != answer.body.end() && *success == Json(true)) {
            outcome.kind = AccountClosureOutcome::closed;
            co_return outcome;
        }
        const QString reason = textOf(answer.body, "error")
                                   .value_or(textOf(answer.body, "message").value_or(QStringLiteral("Unknown error occurred")));
        const bool closed = co_await _isClosedAfterAttempt(credentials.email);
        if (closed) {
            log::info(kAccountClosureTag + QStringLiteral("Account deletion returned \"") + reason +
                      QStringLiteral("\", but account_status confirms the account is closed. Finishing local logout."));
            outcome.kind = AccountClosureOutcome::closed;
            co_return outcome;
        }
        log::warn(kAccountClosureTag + QStringLiteral("Account deletion failed with error: ") + reason);
        outcome.kind = AccountClosureOutcome::refused;
        outcome.detail = reason;
        co_return outcome;
    } catch (const HttpFailure& error) {
        // The failure's message may name the address; the kind is enough for the log and the user.
        thrown = error.message().isEmpty() ? httpFailureKindName(error.kind()) : error.message();
    } catch (const std::exception& error) {
        thrown = QString::fromUtf8(error.what());
    }
    const bool closed = co_await _isClosedAfterAttempt(credentials.email);
    if (closed) {
        log::info(kAccountClosureTag + QStringLiteral("Account deletion threw \"") + *thrown +
                  QStringLiteral("\", but account_status confirms the account is closed. Finishing local logout."));
        outcome.kind = AccountClosureOutcome::closed;
        co_return outcome;
    }
    log::warn(kAccountClosureTag + QStringLiteral("Error in doDeleteUser: ") + *thrown);
    outcome.kind = AccountClosureOutcome::failed;
    outcome.detail = *thrown;
    co_return outcome;
}

} // namespace qn
