#include "services/account/whmcs_service.h"
#include "core/time/required_clock.h"

#include "core/config/build_config.h"
#include "core/http/http_transport.h"
#include "core/http/multipart.h"
#include "exceptions/plain_exception.h"
#include "services/account/account_credentials.h"
#include "services/account/whmcs_service_internal.h"
#include "services/api/api_path_service.h"
#include "services/api/clock_skew_service.h"

#include <QRegularExpression>

namespace qn {

namespace {

WHMCSException make(const char* code, const QString& message, bool network, Json args = nullptr) {
    return WHMCSException(QString::fromLatin1(code), message, network, std::move(args));
}

Json messageArg(const QString& message) { return Json{{"message", toStd(message)}}; }

bool isJsonType(const HttpResponse& response) {
    const QByteArray type =
        response.header("content-type").value_or(QByteArray()).split(';').first().trimmed().toLower();
    return type == "application/json" || type.endsWith("+json");
}

} // namespace

// --- what every endpoint shares ------------------------------------------------------------------

QString WHMCSService::endpointUrl(const QString& origin, const QString& fileName) {
    return origin + QLatin1String(kAddonPath) + fileName;
}

Json WHMCSService::answerBody(const HttpResponse& response) {
    if (isJsonType(response)) {
        if (response.body.isEmpty()) return nullptr;
        if (auto decoded = parseJson(response.body)) return *decoded;
    }
    return toStd(QString::fromUtf8(response.body));
}

std::optional<Json> WHMCSService::_asJsonMap(const Json& value) {
    if (value.is_object()) return value;
    if (!value.is_string()) return std::nullopt;
    const QString text = toQString(value.get_ref<const std::string&>());
    if (text.trimmed().isEmpty()) return std::nullopt;
    auto decoded = parseJson(text.toUtf8());
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return decoded;
}

std::optional<QString> WHMCSService::_asDigestString(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const QString trimmed = toQString(value.get_ref<const std::string&>()).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

Json WHMCSService::_processAddonResponse(const HttpResponse& response) {
    Json body = answerBody(response);
    if (body.is_string()) {
        auto decoded = parseJson(QByteArray::fromStdString(body.get<std::string>()));
        if (!decoded) throw whmcs_detail::invalidResponse();
        body = std::move(*decoded);
    }
    if (!body.is_object()) throw whmcs_detail::invalidResponse();
    auto success = body.find("success");
    if (success != body.end() && success->is_boolean() && success->get<bool>()) return body;

    const QString message = memberText(body, "message").value_or(QStringLiteral("Request failed"));
    switch (response.status) {
    case 401: throw make("errorAuthRequired", QStringLiteral("Authentication required. Please log in again."), false);
    case 403:
        throw make("errorAccessDeniedWithMessage", QStringLiteral("Access denied: ") + message, false, messageArg(message));
    case 404:
        throw make("errorResourceNotFoundWithMessage", QStringLiteral("Resource not found: ") + message, false,
                   messageArg(message));
    case 429: throw make("errorTooManyRequests", QStringLiteral("Too many requests. Please try again later."), false);
    default: throw PlainException(message);
    }
}

WHMCSException WHMCSService::mapTransportFailure(const HttpFailure& failure) {
    const QString f = failure.message().isEmpty() ? QStringLiteral("Unknown error") : failure.message();
    const QString networkError = QStringLiteral("Network error. Please check your connection.");
    switch (failure.kind()) {
    case HttpFailureKind::connectionTimeout:
        return make("errorConnectionTimeout", QStringLiteral("Connection timeout. Please check your internet connection."), true);
    case HttpFailureKind::sendTimeout:
        return make("errorRequestTimeout",
                    QStringLiteral("Request timeout. The request may be too large or your connection is slow."), true);
    case HttpFailureKind::receiveTimeout:
        return make("errorServerResponseTimeout", QStringLiteral("Server response timeout. Please try again."), true);
    case HttpFailureKind::connectionError: return make("errorNetworkError", networkError, true);
    case HttpFailureKind::badResponse: {
        const std::optional<int> status = failure.status();
        if (status == 401) return make("errorAuthFailed", QStringLiteral("Authentication failed. Please log in again."), false);
        if (status == 403)
            return make("errorAccessDeniedNoPermission",
                        QStringLiteral("Access denied. You do not have permission to perform this action."), false);
        if (status == 404 || status == 410) return make("errorResourceNotFound", QStringLiteral("Resource not found."), false);
        if (status == 429)
            return make("errorTooManyRequestsWait", QStringLiteral("Too many requests. Please wait a moment and try again."), false);
        if (!status || *status < 500)
            return make("errorNetworkWithMessage", QStringLiteral("Request failed: ") + f, false, messageArg(f));
        const auto server = failure.response() ? _extractAddonErrorMessage(answerBody(*failure.response())) : std::nullopt;
        if (server) return make("errorServerErrorWithMessage", *server, false, messageArg(*server));
        return make("errorServerError", QStringLiteral("Server error. Please try again later."), false);
    }
    case HttpFailureKind::badCertificate: return make("errorNetworkError", networkError, true);
    case HttpFailureKind::cancelled: return make("errorRequestCancelled", QStringLiteral("Request cancelled."), false);
    // Another try or origin would not shrink the answer.
    case HttpFailureKind::bodyTooLarge:
        return make("errorServerError", QStringLiteral("Server error. Please try again later."), false);
    case HttpFailureKind::other: break;
    }
    const QString inner = failure.inner() ? failure.inner()->message : QString();
    return make("errorNetworkWithMessage", QStringLiteral("Network error: ") + f,
                isTransportLevelHttpMessage(failure.message() + QLatin1Char(' ') + inner), messageArg(f));
}

std::optional<QString> WHMCSService::_extractAddonErrorMessage(const Json& body) {
    Json value = body;
    if (value.is_string()) {
        const QString text = toQString(value.get_ref<const std::string&>()).trimmed();
        if (text.isEmpty()) return std::nullopt;
        auto decoded = parseJson(text.toUtf8());
        if (!decoded) return _sanitizeAddonErrorMessage(text);
        value = std::move(*decoded);
    }
    if (!value.is_object()) return std::nullopt;
    const auto message = memberText(value, "message");
    if (!message) return std::nullopt;
    return _sanitizeAddonErrorMessage(message);
}

std::optional<QString> WHMCSService::_sanitizeAddonErrorMessage(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    const QString lower = text->toLower();
    for (const char* page : {"<html", "<body", "<!doctype"}) {
        if (lower.contains(QLatin1String(page))) return std::nullopt;
    }
    static const QRegularExpression comment(QStringLiteral("<!--[\\s\\S]*?-->"));
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString cleaned = *text;
    cleaned.replace(comment, QStringLiteral(" "));
    cleaned.replace(tag, QStringLiteral(" "));
    cleaned.replace(space, QStringLiteral(" "));
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty()) return std::nullopt;
    static const QStringList saysNothing = {"request failed", "error",       "unknown error",   "server error",
                                            "internal server error", "bad gateway", "gateway timeout", "service unavailable"};
    if (saysNothing.contains(cleaned.toLower())) return std::nullopt;
    if (cleaned.size() > 200) return cleaned.left(200) + QStringLiteral("...");
    return cleaned;
}

bool WHMCSService::isTransportLevelHttpMessage(const QString& text) {
    const QString lower = text.toLower();
    for (const char* fragment : {"socketexception", "handshake", "failed host lookup", "network is unreachable",
                                 "connection refused", "connection closed", "connection reset", "connection abort",
                                 "connection error", "certificate", "timed out", "timeout"}) {
        if (lower.contains(QLatin1String(fragment))) return true;
    }
    return false;
}

bool WhmcsCredentialCheck::isSubscriberCredentialRejection() const {
    if (!status || (*status != 200 && *status != 401 && *status != 403)) return false;
    if (!response || response->result != QLatin1String("error") || !response->message) return false;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QString normalized = response->message->trimmed().toLower().replace(space, QStringLiteral(" "));
    return normalized == QLatin1String("email or password invalid") || normalized == QLatin1String("invalid email or password");
}

// --- the request runner ------------------------------------------------------------------------

namespace whmcs_detail {

Clock& clockOf(const AccountApiContext& ctx) { return requiredClock(ctx.clock, "the account API"); }

void recordClockSkew(const AccountApiContext& ctx, qint64 requestStartedAtMs, const HttpResponse& response) {
    if (ctx.clockSkew) ctx.clockSkew->recordFromResponse(requestStartedAtMs, response);
}

WHMCSException invalidResponse() {
    return WHMCSException(QStringLiteral("errorInvalidResponse"), QStringLiteral("Invalid server response format"), false);
}

HttpRequest addonPost(const QString& url, bool isWriteOperation) {
    const BuildConfig& build = BuildConfig::instance();
    HttpRequest r;
    r.method = "POST";
    r.url = QUrl(url);
    r.setHeader("Content-Type", "application/json");
    r.setHeader("Accept", "application/json");
    r.setHeader("X-API-Identifier", build.string("apiIdentifier").toUtf8());
    r.setHeader("X-API-Secret", build.string("apiSecret").toUtf8());
    r.validateStatus = [](int status) { return status > 0 && status < 500; };
    if (isWriteOperation) {
        r.sendTimeoutMs = 30000;
        r.receiveTimeoutMs = 30000;
    }
    return r;
}

Task<Json> prepareAuthenticatedPayload(AccountApiContext ctx, QString action, Json extras) {
    const AccountCredentials credentials = co_await ctx.credentials->requireCredentials();
    Json body = Json::object();
    body["action"] = toStd(action);
    body["email"] = toStd(credentials.email);
    body["password"] = toStd(credentials.password);
    if (extras.is_object()) {
        for (auto it = extras.begin(); it != extras.end(); ++it) {
            if (!it.value().is_null()) body[it.key()] = it.value();
        }
    }
    co_return body;
}

namespace {
// A form field per body entry (a list gives one field per element), then one part per file.
MultipartBody formOf(const Json& body, const QList<TicketAttachmentUpload>& attachments) {
    QList<MultipartPart> parts;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const QString name = toQString(it.key());
        if (it.value().is_array()) {
            for (const Json& e : it.value()) parts.append(MultipartPart::field(name, jsonText(e).value_or(QString())));
        } else {
            parts.append(MultipartPart::field(name, jsonText(it.value()).value_or(QString())));
        }
    }
    for (const auto& a : attachments)
        parts.append(MultipartPart::file(QStringLiteral("attachments"), a.fileName, a.content, mediaTypeForFileName(a.fileName)));
    return encodeMultipart(parts);
}
} // namespace

Task<Json> postAuthenticated(AccountApiContext ctx, QString origin, AddonCall call, Json body) {
    HttpRequest request = addonPost(WHMCSService::endpointUrl(origin, call.endpoint), call.isWriteOperation);
    if (call.attachments.isEmpty()) {
        request.body = dumpJsonBytes(body);
    } else {
        MultipartBody form = formOf(body, call.attachments);
        request.setHeader("Content-Type", form.contentType);
        request.body = std::move(form.body);
    }
    const qint64 startedAt = clockOf(ctx).epochMs();
    const HttpResponse response = co_await ctx.http->send(std::move(request));
    recordClockSkew(ctx, startedAt, response);
    co_return WHMCSService::_processAddonResponse(response);
}

Task<Json> runAuthenticated(AccountApiContext ctx, AddonCall call) {
    std::exception_ptr failure;
    try {
        const Json body = co_await prepareAuthenticatedPayload(ctx, call.action, call.extras);
        std::function<Task<Json>(QString)> attempt = [ctx, call, body](QString origin) {
            return postAuthenticated(ctx, std::move(origin), call, body);
        };
        ApiPathRunOptions options;
        options.retryOnNetworkError = call.retryOnNetworkError;
        Json answer = co_await ctx.apiPath->runWithApiPath<Json>(std::move(attempt), options);
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowForCaller(failure);
}

void rethrowForCaller(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure& f) {
        throw WHMCSService::mapTransportFailure(f);
    } catch (const Json::exception&) {
        throw WHMCSException(QStringLiteral("errorUnexpected"), QStringLiteral("An unexpected error occurred. Please try again."),
                             false);
    } catch (const std::logic_error&) {
        throw WHMCSException(QStringLiteral("errorUnexpected"), QStringLiteral("An unexpected error occurred. Please try again."),
                             false);
    }
}

Json dataObject(const Json& answer) {
    auto it = answer.find("data");
    if (it == answer.end() || it->is_null()) return Json::object();
    if (!it->is_object()) throw invalidResponse();
    return *it;
}

} // namespace whmcs_detail

} // namespace qn
