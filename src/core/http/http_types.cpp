/*
 * Finds and replaces headers, judges statuses and builds the typed failures of the HTTP client.
 * Header names match in any case, both when set and when read. acceptsStatus picks the rule for a
 * status, and statusFailure turns an answer into an exception that shares ownership of it.
 */
#include "core/http/http_types.h"

namespace qn {

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    // Replaces the first match in place, so its position in the list stays. A further header of
    // the same name is left as it is.
    for (auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.append({name, value});
}

std::optional<QByteArray> HttpResponse::header(const QByteArray& name) const {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    }
    return std::nullopt;
}

QString httpFailureKindName(HttpFailureKind kind) {
    switch (kind) {
    case HttpFailureKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case HttpFailureKind::sendTimeout: return QStringLiteral("sendTimeout");
    case HttpFailureKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case HttpFailureKind::badCertificate: return QStringLiteral("badCertificate");
    case HttpFailureKind::badResponse: return QStringLiteral("badResponse");
    // The text is not the enumerator's spelling here: cancelled reads "cancel", and other reads
    // "unknown".
    case HttpFailureKind::cancelled: return QStringLiteral("cancel");
    case HttpFailureKind::connectionError: return QStringLiteral("connectionError");
    case HttpFailureKind::bodyTooLarge: return QStringLiteral("bodyTooLarge");
    case HttpFailureKind::other: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

static std::string failureText(HttpFailureKind kind, const QString& message) {
    return ("HttpFailure [" + httpFailureKindName(kind) + "]: " + message).toStdString();
}

// The base class is built first, so failureText reads message before it is moved into _message.
HttpFailure::HttpFailure(HttpFailureKind kind, QString message, std::optional<SocketError> inner,
                         std::shared_ptr<const HttpResponse> response)
    : std::runtime_error(failureText(kind, message)),
      _kind(kind),
      _message(std::move(message)),
      _inner(std::move(inner)),
      _response(std::move(response)) {}

bool acceptsStatus(const HttpRequest& request, const std::function<bool(int)>& clientRule, int status) {
    // The rules are not combined: a request's own rule replaces the client's. With neither set,
    // 204 is accepted and 304 is not.
    const auto& rule = request.validateStatus ? request.validateStatus : clientRule;
    return rule ? rule(status) : (status >= 200 && status < 300);
}

HttpFailure statusFailure(HttpResponse response) {
    // response is moved from here on, so the status below is read through answer.
    auto answer = std::make_shared<HttpResponse>(std::move(response));
    return HttpFailure(HttpFailureKind::badResponse,
                       QStringLiteral("The request returned an invalid status code of %1.").arg(answer->status),
                       std::nullopt, answer);
}

} // namespace qn
