#include "services/account/account_iap_lookup.h"

#include "core/http/http_transport.h"
#include "core/http/http_types.h"
#include "core/http/user_agent.h"
#include "core/log/log.h"
#include "exceptions/api_path_exceptions.h"
#include "services/api/api_path_service.h"

#include <QUrl>
#include <cmath>
#include <functional>

namespace qn {

namespace {
const QString kAccountIapLookupTag = QStringLiteral("[AccountSettings._fetchAccountIapStatus] ");
constexpr qint64 kLookupTimeoutMs = 5000;

QString flagText(const std::optional<bool>& flag) {
    return flag ? (*flag ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null");
}
} // namespace

QString iapLookupFailureName(IapLookupFailureReason reason) {
    switch (reason) {
    case IapLookupFailureReason::badHttpStatus: return QStringLiteral("badHttpStatus");
    case IapLookupFailureReason::malformedEnvelope: return QStringLiteral("malformedEnvelope");
    case IapLookupFailureReason::serverRefused: return QStringLiteral("serverRefused");
    case IapLookupFailureReason::missingField: return QStringLiteral("missingField");
    case IapLookupFailureReason::malformedValue: return QStringLiteral("malformedValue");
    case IapLookupFailureReason::transport: return QStringLiteral("transport");
    case IapLookupFailureReason::apiPathUnavailable: return QStringLiteral("apiPathUnavailable");
    }
    return {};
}

QString describeIapLookupFailure(IapLookupFailureReason reason) {
    switch (reason) {
    case IapLookupFailureReason::badHttpStatus:
        return QStringLiteral("IAP check: non-200 from check_iap_user.php — indeterminate");
    case IapLookupFailureReason::malformedEnvelope:
        return QStringLiteral("IAP check: 200 body was not a JSON object — indeterminate");
    case IapLookupFailureReason::serverRefused:
        return QStringLiteral("IAP check: endpoint answered 200 without success=true — indeterminate");
    case IapLookupFailureReason::missingField:
        return QStringLiteral("IAP check: success body carried no is_iap_user field — indeterminate");
    case IapLookupFailureReason::malformedValue:
        return QStringLiteral(
            "IAP check: is_iap_user was not a readable boolean (only 0/1/true/false are accepted) — indeterminate");
    case IapLookupFailureReason::transport:
        return QStringLiteral("IAP check: transport failure talking to check_iap_user.php — indeterminate");
    case IapLookupFailureReason::apiPathUnavailable:
        return QStringLiteral("IAP check: no usable API path, the lookup was never sent — indeterminate");
    }
    return {};
}

QString AccountIapLookupResult::diagnosticLabel() const {
    if (failure) return QStringLiteral("failed(") + iapLookupFailureName(*failure) + QStringLiteral(")");
    return QStringLiteral("confirmed(is_iap_user=") + flagText(isIapUser) + QStringLiteral(", has_active_subscription=") +
           flagText(hasActiveSubscription) + QStringLiteral(")");
}

std::optional<bool> readLooseBool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) {
        const double n = value.get<double>();
        if (n == 0.0) return false;
        if (n == 1.0) return true;
        return std::nullopt;
    }
    if (value.is_string()) {
        const QString text = toQString(value.get<std::string>()).trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1")) return true;
        if (text == QLatin1String("false") || text == QLatin1String("0")) return false;
    }
    return std::nullopt;
}

AccountIapLookupResult parseAccountIapLookupResponse(int status, const Json& body) {
    if (status != 200) return AccountIapLookupResult::failed(IapLookupFailureReason::badHttpStatus);
    if (!body.is_object()) return AccountIapLookupResult::failed(IapLookupFailureReason::malformedEnvelope);
    const auto success = body.find("success");
    if (success == body.end() || !success->is_boolean() || !success->get<bool>())
        return AccountIapLookupResult::failed(IapLookupFailureReason::serverRefused);
    const auto data = body.find("data");
    if (data == body.end() || !data->is_object() || !data->contains("is_iap_user"))
        return AccountIapLookupResult::failed(IapLookupFailureReason::missingField);
    const std::optional<bool> iap = readLooseBool((*data)["is_iap_user"]);
    if (!iap) return AccountIapLookupResult::failed(IapLookupFailureReason::malformedValue);
    std::optional<bool> active;
    if (data->contains("has_active_subscription")) active = readLooseBool((*data)["has_active_subscription"]);
    return AccountIapLookupResult{iap, active, std::nullopt};
}

IapLookupFailureReason classifyIapLookupThrow(const std::exception& error) {
    const QString text = QString::fromUtf8(error.what());
    if (dynamic_cast<const ApiPathOperationCancelled*>(&error) || text.contains(QLatin1String("No working API path available")) ||
        text.contains(QLatin1String("Failed to fetch API paths")))
        return IapLookupFailureReason::apiPathUnavailable;
    if (const auto* http = dynamic_cast<const HttpFailure*>(&error); http && http->status())
        return IapLookupFailureReason::badHttpStatus;
    return IapLookupFailureReason::transport;
}

AccountIapBillingState accountIapStateFromLookup(const AccountIapLookupResult& result) {
    if (result.failure) return AccountIapBillingState::unknown;
    return result.isIapUser.value_or(false) ? AccountIapBillingState::iapBilled : AccountIapBillingState::notIap;
}

namespace {
struct LookupAnswer {
    int status = 0;
    Json body;
};
} // namespace

Task<AccountIapLookupResult> fetchAccountIapStatus(ApiPathService* apiPath, HttpTransport* http, QString email) {
    if (!apiPath || !http) co_return AccountIapLookupResult::failed(IapLookupFailureReason::apiPathUnavailable);
    std::function<Task<LookupAnswer>(QString)> attempt = [http, email](QString origin) -> Task<LookupAnswer> {
        HttpRequest request;
        request.method = "GET";
        QUrl url(origin + QStringLiteral("/modules/addons/quorbixvpn_iap/endpoints/check_iap_user.php"));
        url.setQuery(QStringLiteral("email=") + QString::fromLatin1(QUrl::toPercentEncoding(email)));
        request.url = url;
        if (const std::optional<QString> agent = UserAgentProvider::cachedUserAgent())
            request.setHeader("User-Agent", agent->toUtf8());
        request.sendTimeoutMs = kLookupTimeoutMs;
        request.receiveTimeoutMs = kLookupTimeoutMs;
        request.validateStatus = [](int status) { return status < 500; };
        const HttpResponse response = co_await http->send(std::move(request));
        LookupAnswer answer;
        answer.status = response.status;
        answer.body = parseJson(response.body).value_or(Json());
        co_return answer;
    };
    try {
        const LookupAnswer answer = co_await apiPath->runWithApiPath<LookupAnswer>(std::move(attempt));
        const AccountIapLookupResult result = parseAccountIapLookupResponse(answer.status, answer.body);
        if (result.failure)
            log::warn(kAccountIapLookupTag + describeIapLookupFailure(*result.failure) + QStringLiteral(" (status ") +
                      QString::number(answer.status) + QStringLiteral(")"));
        co_return result;
    } catch (const std::exception& error) {
        const IapLookupFailureReason reason = classifyIapLookupThrow(error);
        // The failure text may carry the request's address with the e-mail in its query.
        QString text = QString::fromUtf8(error.what());
        if (const auto* failure = dynamic_cast<const HttpFailure*>(&error)) text = httpFailureKindName(failure->kind());
        log::warn(kAccountIapLookupTag + describeIapLookupFailure(reason) + QStringLiteral(" (") + text + QStringLiteral(")"));
        co_return AccountIapLookupResult::failed(reason);
    }
}

} // namespace qn
