/*
 * Builds the verification request, posts it and returns the server's JSON object. verifyPurchase
 * assembles the body once, lets ApiPathService supply the origin for verifyAttempt and bounds the
 * whole run with a timeout. An object is returned whatever the HTTP status was, and
 * PurchaseVerification::succeeded then reads the verdict from it. Failures to obtain such an
 * object surface as exceptions.
 */
#include "services/subscriptions/purchase_verification.h"

#include "core/async/with_timeout.h"
#include "core/config/build_config.h"
#include "core/http/http_transport.h"
#include "core/http/user_agent.h"
#include "core/log/log.h"
#include "exceptions/plain_exception.h"
#include "services/account/whmcs_service.h"
#include "services/api/api_path_service.h"

namespace qn {

namespace {

// Origin and body are taken by value, so they stay alive while the coroutine is suspended.
Task<Json> verifyAttempt(HttpTransport* http, QString origin, Json body) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(WHMCSService::endpointUrl(origin, QStringLiteral("verify.php")));
    log::info(QStringLiteral("   Verifying at: ") + request.url.toString(QUrl::RemoveQuery));
    request.setHeader("Content-Type", "application/json");
    if (const std::optional<QString> agent = UserAgentProvider::cachedUserAgent()) request.setHeader("User-Agent", agent->toUtf8());
    request.body = dumpJsonBytes(body);
    request.sendTimeoutMs = PurchaseVerification::kSendReceiveTimeoutMs;
    request.receiveTimeoutMs = PurchaseVerification::kSendReceiveTimeoutMs;
    request.totalTimeoutMs = PurchaseVerification::kTimeLimitMs;
    // Accepting every status lets an error response with a JSON body reach the caller as an answer
    // instead of failing in the transport.
    request.validateStatus = [](int) { return true; };
    const HttpResponse response = co_await http->send(std::move(request));
    Json answer = WHMCSService::answerBody(response);
    // The body may arrive as text that itself holds JSON, so it is parsed once more. Text that
    // does not parse stays a string and fails the object check further down.
    if (answer.is_string()) {
        const std::optional<Json> parsed = parseJson(QByteArray::fromStdString(answer.get<std::string>()));
        if (parsed) answer = *parsed;
    }
    // Member names only: the answer may carry account details.
    QStringList names;
    if (answer.is_object())
        for (auto it = answer.begin(); it != answer.end(); ++it) names << QString::fromStdString(it.key());
    log::info(QStringLiteral("📥 Server response: status %1, members: %2").arg(response.status).arg(names.join(QStringLiteral(", "))));
    if (!answer.is_object()) throw PlainException(QStringLiteral("The verification answer is not a JSON object"));
    co_return answer;
}

} // namespace

Json PurchaseVerification::body(const QString& appVersion) const {
    // The transaction is copied first, so a member of it named like one of the fields below, such
    // as "email", is overwritten. A transaction that is not an object counts as empty.
    Json out = transaction.is_object() ? transaction : Json::object();
    out["email"] = toStd(email);
    out["firstName"] = toStd(firstName);
    out["lastName"] = toStd(lastName);
    out["password"] = toStd(password);
    out["appVersion"] = toStd(appVersion);
    return out;
}

// Strict on type: true, 1 and 1.0 succeed, while 2 and the strings "true" and "1" do not.
bool PurchaseVerification::succeeded(const Json& answer) {
    if (!answer.is_object()) return false;
    const auto it = answer.find("success");
    if (it == answer.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() == 1.0;
    return false;
}

QString purchaseAppVersion() {
    const QString version = QStringLiteral(QN_APP_VERSION);
    if (version.isEmpty()) return QStringLiteral("unknown");
    QString build = BuildConfig::instance().string("buildNumber");
    // A version 1.2.3 without a build number gives "1.2.3+0".
    if (build.isEmpty()) build = QStringLiteral("0");
    return version + QLatin1Char('+') + build;
}

Task<Json> verifyPurchase(ApiPathService& apiPath, HttpTransport* http, PurchaseVerification request, Clock& clock) {
    const Json body = request.body(purchaseAppVersion());
    // Only the names are logged, because the values include the password.
    QStringList names;
    for (auto it = body.begin(); it != body.end(); ++it) names << QString::fromStdString(it.key());
    log::info(QStringLiteral("🔄 Sending verification data: ") + names.join(QStringLiteral(", ")));
    // The callable owns a copy of the body, but http is a plain pointer and must outlive the
    // attempt.
    std::function<Task<Json>(QString)> attempt = [http, body](QString origin) { return verifyAttempt(http, std::move(origin), body); };
    ApiPathRunOptions options;
    // After a network failure it is unknown whether the server already handled the purchase, and a
    // retry would post it again.
    options.retryOnNetworkError = false;
    Task<Json> work = apiPath.runWithApiPath<Json>(std::move(attempt), options);
    // This limit covers everything runWithApiPath does, whereas the request's own total timeout
    // covers a single send. An empty result means the limit was reached.
    std::optional<Json> answer = co_await withTimeout<Json>(std::move(work), PurchaseVerification::kTimeLimitMs, clock,
                                                           QStringLiteral("AppleIAP.verify"));
    if (!answer) throw PlainException(QString::fromLatin1(PurchaseVerification::kTimedOut));
    Json out = std::move(*answer);
    co_return out;
}

} // namespace qn
