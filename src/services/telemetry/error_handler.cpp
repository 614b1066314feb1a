/*
 * Turns the error that ended a VPN attempt into one sentence for the user and, on the side, into
 * breadcrumbs and reports for Sentry. handleError first splits off handshake failures, which get a
 * fixed text and a sampled report. Other errors are worded from their HTTP kind and status or from
 * their own text, and must pass _shouldReportToSentry before a full capture. The helpers at the
 * top recover an error's concrete type by rethrowing its exception_ptr. Captures run as spawned
 * tasks, so the message is returned without waiting for them.
 */
#include "services/telemetry/error_handler.h"

#include "core/async/spawn.h"
#include "core/http/http_types.h"
#include "core/json/json.h"
#include "core/service_root.h"
#include "exceptions/app_exception.h"
#include "services/telemetry/sentry_client.h"
#include "services/telemetry/sentry_service.h"
#include "utils/uri_redactor.h"

#include <QStringList>

namespace qn {

namespace {
const QString kPlatform = QStringLiteral("linux");

// Connection errors whose message says all there is: the user's situation, not a fault.
const QStringList& quietKeys() {
    // Matched against AppException::localizationKey() in _shouldReportToSentry. A key listed here
    // silences the report only; handleError still returns the message.
    static const QStringList keys{QStringLiteral("vpnErrorServerUnavailable"), QStringLiteral("vpnErrorPermissionDenied"),
                                  QStringLiteral("vpnErrorSysExtDenied"), QStringLiteral("vpnErrorNoServerSelected"),
                                  QStringLiteral("vpnErrorNoProductSelected")};
    return keys;
}

// Gives typed access to an HttpFailure behind the opaque exception_ptr. The failure is copied into
// holder because the caught reference may not outlive the catch block, so the returned pointer is
// good only as long as the caller's holder. For another type the result is null and holder is left
// alone.
const HttpFailure* asHttpFailure(std::exception_ptr error, std::optional<HttpFailure>& holder) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure& e) {
        holder.emplace(e);
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

// Same contract as asHttpFailure: the result points into holder, or is null when the error is of
// another type.
const AppException* asAppException(std::exception_ptr error, std::optional<AppException>& holder) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        holder.emplace(e);
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

// True for std::logic_error and what derives from it, such as std::out_of_range or
// std::invalid_argument. handleError leaves the text of these errors exactly as it is.
bool isProgrammingError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::logic_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A null error reads as an empty string, which isHandshakeException takes as no match.
QString textOf(std::exception_ptr error) { return error ? describeException(error) : QString(); }

// Words a failure by its kind; only badResponse looks at the status and the body. Kinds that leave
// the switch by break use the failure's own message, or a generic text when that is empty.
QString httpClientMessage(const HttpFailure& e) {
    switch (e.kind()) {
    case HttpFailureKind::connectionTimeout:
    case HttpFailureKind::sendTimeout:
    case HttpFailureKind::receiveTimeout: return QStringLiteral("Connection timeout - please check your internet connection");
    case HttpFailureKind::badCertificate: return QStringLiteral("SSL certificate error - insecure connection");
    case HttpFailureKind::badResponse:
        // Without a status the code passed on is 0, so an answer with no usable body text reads
        // "Request failed (HTTP 0)".
        return ErrorHandler::httpStatusMessage(e.status().value_or(0), e.response() ? e.response()->body : QByteArray());
    case HttpFailureKind::cancelled: return QStringLiteral("Request cancelled");
    case HttpFailureKind::connectionError: return QStringLiteral("Network error - please check your internet connection");
    case HttpFailureKind::bodyTooLarge:
    case HttpFailureKind::other: break;
    }
    return e.message().isEmpty() ? QStringLiteral("Unknown network error") : e.message();
}
} // namespace

const QString& ErrorHandler::operationLabel() {
    static const QString label = QStringLiteral("VPN Connection");
    return label;
}

QString ErrorHandler::httpStatusMessage(int status, const QByteArray& body) {
    std::optional<QString> server;
    // The first of the three keys that is present decides, even when its value is no string.
    // {"message": 5, "error": "x"} stops at "message" with server unset, so the status's own
    // wording is used; {"error": "x"} gives "x".
    if (auto json = parseJson(body); json && json->is_object())
        for (const char* key : {"message", "error", "detail"})
            if (json->contains(key)) {
                if ((*json)[key].is_string()) server = toQString((*json)[key].get<std::string>());
                break;
            }
    // 401, 429 and the listed 5xx codes have fixed wording and ignore the server's text. The other
    // cases prefer that text and fall back to their own, so 418 without a body gives "Request
    // failed (HTTP 418)".
    switch (status) {
    case 400: return server.value_or(QStringLiteral("Bad request - invalid data"));
    case 401: return QStringLiteral("Authentication required - please log in again");
    case 403: return server.value_or(QStringLiteral("Access denied - insufficient permissions"));
    case 404: return server.value_or(QStringLiteral("Resource not found"));
    case 429: return QStringLiteral("Too many requests - please try again later");
    case 500:
    case 502:
    case 503: return QStringLiteral("Server error - please try again later");
    default: return server.value_or(QStringLiteral("Request failed (HTTP %1)").arg(status));
    }
}

bool ErrorHandler::isHandshakeException(std::exception_ptr error) {
    // Matching is done on the lower-cased description, not on a type, so the patterns below must
    // stay lower case or they will never match.
    const QString s = textOf(error).toLower();
    if (s.isEmpty()) return false;
    return s.contains(u"handshakeexception") || s.contains(u"connection terminated during handshake") ||
           s.contains(u"handshake failure") || s.contains(u"handshake failed") ||
           (s.contains(u"tls") && s.contains(u"handshake")) || s.contains(u"ssl handshake");
}

bool ErrorHandler::isRetryableError(std::exception_ptr error) {
    // Comes before the HTTP check on purpose: a failure whose text speaks of a handshake is
    // retryable even if its HttpFailureKind is not in the list below.
    if (isHandshakeException(error)) return true;
    std::optional<HttpFailure> http;
    if (const HttpFailure* e = asHttpFailure(error, http)) {
        switch (e->kind()) {
        case HttpFailureKind::connectionTimeout:
        case HttpFailureKind::sendTimeout:
        case HttpFailureKind::receiveTimeout:
        case HttpFailureKind::connectionError: return true;
        // An HTTP failure is judged by kind alone and does not reach the text patterns below, so a
        // badResponse that mentions "connection refused" is not retried.
        default: return false;
        }
    }
    const QString s = textOf(error).toLower();
    return (s.contains(u"configure tun interface") && s.contains(u"already exists")) || s.contains(u"connection reset") ||
           s.contains(u"connection refused") || s.contains(u"network unreachable") ||
           s.contains(u"no available network interface") || s.contains(u"host unreachable");
}

bool ErrorHandler::_shouldReportToSentry(std::exception_ptr error) {
    std::optional<AppException> app;
    // Quiet keys are the user's own situation and are dropped before the HTTP rules are looked at.
    if (const AppException* e = asAppException(error, app); e && quietKeys().contains(e->localizationKey())) return false;
    std::optional<HttpFailure> http;
    const HttpFailure* e = asHttpFailure(error, http);
    // Whatever is neither a quiet AppException nor an HttpFailure is reported.
    if (!e) return true;
    switch (e->kind()) {
    case HttpFailureKind::connectionTimeout:
    case HttpFailureKind::sendTimeout:
    case HttpFailureKind::receiveTimeout:
    case HttpFailureKind::cancelled: return false;
    default: break;
    }
    // status() is optional, and an empty optional differs from 404, so a failure without any
    // status is reported.
    return e->status() != 404;
}

// Returns the same message whether or not a report is made; report and the facade only gate the
// breadcrumbs and captures. Handshake errors return early and so do not reach
// _shouldReportToSentry.
QString ErrorHandler::handleError(std::exception_ptr error, bool report, const QString& stackTrace,
                                  SentryService* sentry, RandomSource* random) {
    SentryService* facade = sentry ? sentry : RootInstance<SentryService>::find();
    RandomSource& sampler = random ? *random : RandomSource::instance();
    const QString& op = operationLabel();
    if (isHandshakeException(error)) {
        if (report && facade) {
            facade->addBreadcrumb(QStringLiteral("network"), QStringLiteral("HandshakeException in VPN Connection"),
                                  Json{{"error_type", "HandshakeException"}, {"operation", toStd(op)}, {"retryable", "true"}},
                                  SentryLevel::warning);
            // The breadcrumb above is left for every handshake failure, while a message is
            // captured only for draws below 0.1: 0.07 reports, 0.4 does not.
            if (sampler.nextDouble() < kHandshakeReportRate) {
                // The capture lists here and below hold copies, because the spawned task may call
                // the scope callback after this function has returned.
                ScopeCallback scope = [op](SentryScope& s) {
                    s.setTag(QStringLiteral("operation"), op);
                    s.setTag(QStringLiteral("error_type"), QStringLiteral("HandshakeException"));
                };
                spawn(QStringLiteral("ErrorHandler.handshake"),
                      facade->captureMessage(QStringLiteral("HandshakeException in VPN Connection"), SentryLevel::warning,
                                             scope));
            }
        }
        return QStringLiteral("Connection failed during handshake - please check your network and try again");
    }

    QString message;
    std::optional<HttpFailure> http;
    const HttpFailure* httpError = asHttpFailure(error, http);
    QString redactedUrl;
    QString method;
    if (httpError) {
        message = httpClientMessage(*httpError);
        // The URL comes from the response, so a failure without one, such as a timeout, leaves
        // redactedUrl empty.
        if (httpError->response()) redactedUrl = UriRedactor::redactString(httpError->response()->url.toString());
        method = QStringLiteral("UNKNOWN");  // the failure does not carry its request's method
        // Left before the report decision, so a timeout or a 404 that is not captured still shows
        // in the trail of a later event.
        if (report && facade)
            facade->addHttpBreadcrumb(Json{{"error_type", toStd(httpFailureKindName(httpError->kind()))},
                                           {"operation", toStd(op)}},
                                      method, httpError->status(), redactedUrl);
    } else {
        message = textOf(error);
        if (!isProgrammingError(error)) {
            // Removes the first "Exception: " marker, 11 characters long: "Exception: no route"
            // becomes "no route".
            const qsizetype at = message.indexOf(QLatin1String("Exception: "));
            if (at >= 0) message.remove(at, 11);
        }
    }

    if (report && facade && _shouldReportToSentry(error)) {
        const QString type = exceptionTypeName(error);
        // The summary is made from the raw description rather than from message, which for an HTTP
        // failure is already the wording meant for the user.
        const QString summary = SentryService::sanitizeDiagnosticSummary(textOf(error));
        std::optional<AppException> app;
        const AppException* appError = asAppException(error, app);
        const QString code = appError ? appError->code() : QString();
        const std::optional<int> status = httpError ? httpError->status() : std::nullopt;
        const bool isHttp = httpError != nullptr;
        ScopeCallback scope = [op, type, summary, code, isHttp, redactedUrl, method, status](SentryScope& s) {
            s.setTag(QStringLiteral("operation"), op);
            s.setTag(QStringLiteral("error_type"), type);
            s.setTag(QStringLiteral("platform"), kPlatform);
            s.setContext(QStringLiteral("diagnostic"), Json{{"operation", toStd(op)},
                                                            {"platform", toStd(kPlatform)},
                                                            {"error_type", toStd(type)},
                                                            {"safe_summary", toStd(summary)}});
            if (isHttp) {
                Json ctx{{"url", toStd(redactedUrl)}, {"method", toStd(method)}};
                // The key is left out when there is no status, rather than sent as 0.
                if (status) ctx["status_code"] = *status;
                s.setContext(QStringLiteral("http"), ctx);
            }
            if (!code.isEmpty()) {
                s.setTag(QStringLiteral("vpn_error_code"), code);
                // "{{ default }}" keeps Sentry's own grouping and the code refines it, so errors
                // that would otherwise fall into one issue are split by their code.
                s.fingerprint = {QStringLiteral("{{ default }}"), code};
            }
        };
        spawn(QStringLiteral("ErrorHandler.report"), facade->captureException(error, stackTrace, scope));
    }
    return message;
}

} // namespace qn
