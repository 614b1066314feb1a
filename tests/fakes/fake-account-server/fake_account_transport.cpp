/*
 * Carries a request to the fake server by a direct call and turns its FakeResponse into either an
 * HttpResponse or a thrown HttpFailure. The server sees and records the request before the first
 * suspension, while the outcome is delivered on a later event loop turn, so a caller needs a
 * running Qt event loop to get it.
 */
#include "fake_account_transport.h"

#include "core/async/shared_future.h"

#include <QTimer>

namespace qn::fake {

namespace {
RecordedRequest recorded(const HttpRequest& request) {
    RecordedRequest r;
    r.method = request.method;
    r.path = request.url.path(QUrl::FullyEncoded);
    r.query = request.url.query(QUrl::FullyEncoded);
    r.target = (r.query.isEmpty() ? r.path : r.path + QLatin1Char('?') + r.query).toUtf8();
    for (const auto& [name, value] : request.headers) r.headers.append(qMakePair(name.toLower(), value));
    r.body = request.body;
    r.peer = QHostAddress::LocalHost;
    return r;
}

HttpResponse answerOf(const FakeResponse& fake, const QUrl& url) {
    HttpResponse response;
    response.status = fake.status;
    bool hasType = false;
    for (const auto& [name, value] : fake.headers) {
        response.headers.append(qMakePair(name.toLower(), value));
        hasType = hasType || name.toLower() == "content-type";
    }
    // Only an answer whose handler set no content-type gets this default.
    if (!hasType) response.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/octet-stream")));
    if (const QByteArray date = fake.dateHeader(); !date.isEmpty()) response.headers.append(qMakePair(QByteArray("date"), date));
    response.body = fake.body;
    response.url = url;
    return response;
}

// The answer arrives on a later turn of the event loop, as one from a socket would.
SharedFuture<void> nextTurn() {
    Completer<void> turn;
    // The lambda keeps its own copy of the completer, because the local one is gone by the time
    // the timer fires.
    QTimer::singleShot(0, [turn]() mutable { turn.complete(); });
    return turn.future();
}
} // namespace

Task<HttpResponse> FakeAccountTransport::send(HttpRequest request) {
    if (request.cancelToken.isCancelled()) throw HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled"));
    ++_sent;
    const FakeResponse fake = _server.serve(recorded(request));
    co_await nextTurn();
    // Cancelled during the wait: the caller gets a failure, although the request is already
    // counted and recorded. The check above refuses before either happens.
    if (request.cancelToken.isCancelled()) throw HttpFailure(HttpFailureKind::cancelled, QStringLiteral("Request cancelled"));
    if (fake.hang || fake.dropConnection || fake.truncateBody)
        throw HttpFailure(HttpFailureKind::connectionError, QStringLiteral("Connection closed before full header was received"));
    HttpResponse response = answerOf(fake, request.url);
    if (!acceptsStatus(request, _clientRule, response.status)) throw statusFailure(std::move(response));
    co_return response;
}

} // namespace qn::fake
