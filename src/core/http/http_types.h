#pragma once
// Requests, answers and the typed failure of the HTTP client.
#include "core/async/cancellation.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qn {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;  // replace the client's default headers of the same name
    QByteArray body;
    // Unset: the client's value. 0 disables that limit.
    std::optional<qint64> connectTimeoutMs;
    std::optional<qint64> sendTimeoutMs;
    std::optional<qint64> receiveTimeoutMs;
    // Bound on the whole request, from the start to the last byte of the answer; a peer that
    // trickles its answer defeats the pause limits above but not this. Unset: the client's.
    std::optional<qint64> totalTimeoutMs;
    // Largest answer body taken; a longer one ends the request with bodyTooLarge. Unset: the client's.
    std::optional<qint64> maxBodyBytes;
    // Statuses taken as answers; unset: the client's rule (200-299 by default).
    std::function<bool(int)> validateStatus;
    CancellationToken cancelToken;
    // Told of the answer body's bytes received so far and its announced length (-1 while unknown),
    // on the client's thread and never from inside the transfer; a burst of arrivals is told once,
    // with the latest figures, and nothing is told after the request has ended.
    std::function<void(qint64 received, qint64 total)> onReceiveProgress;

    void setHeader(const QByteArray& name, const QByteArray& value);
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // names lower-cased, in arrival order
    QByteArray body;
    QUrl url;  // the request's address

    // First value of a header (name in any case), or nullopt.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// Why a socket could not be opened; a typed value so callers never parse messages.
enum class SocketErrorKind {
    dnsLookup,        // the name resolved to nothing or the lookup failed
    dnsTimeout,       // the connect budget ran out before any lookup answered
    connectTimeout,   // addresses known, none connected in time
    refused,
    unreachable,
    tls,              // handshake or certificate failure
    aborted,
    other,
};

struct SocketError {
    SocketErrorKind kind = SocketErrorKind::other;
    QString message;
};

enum class HttpFailureKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancelled,
    connectionError,
    bodyTooLarge,  // the answer was longer than the request's limit; nothing of it is kept
    other,
};

QString httpFailureKindName(HttpFailureKind kind);

class HttpFailure : public std::runtime_error {
public:
    HttpFailure(HttpFailureKind kind, QString message, std::optional<SocketError> inner = {},
                std::shared_ptr<const HttpResponse> response = {});

    HttpFailureKind kind() const { return _kind; }
    const QString& message() const { return _message; }
    const std::optional<SocketError>& inner() const { return _inner; }
    const HttpResponse* response() const { return _response.get(); }
    std::optional<int> status() const {
        return _response ? std::optional<int>(_response->status) : std::nullopt;
    }

private:
    HttpFailureKind _kind;
    QString _message;
    std::optional<SocketError> _inner;
    std::shared_ptr<const HttpResponse> _response;
};

// Whether an answer with this status is taken: the request's rule, else the client's, else 200-299.
bool acceptsStatus(const HttpRequest& request, const std::function<bool(int)>& clientRule, int status);
// The failure of an answer whose status was not taken; it carries the answer.
HttpFailure statusFailure(HttpResponse response);

} // namespace qn
