#include "native/linux/controller_client.h"

#include "core/time/clock.h"

#include <QUrl>

namespace qn::native::linux_host {

namespace {
HttpClientOptions controllerOptions() {
    HttpClientOptions o;
    o.findProxy = [](const QUrl&) -> std::optional<QUrl> { return std::nullopt; };
    // Accepting each status lets an error answer such as 404 reach the caller with its status and
    // body.
    o.validateStatus = [](int) { return true; };
    // The controller is a local process: its time-outs are real time, whatever clock a test runs.
    o.clock = &Clock::system();
    return o;
}
} // namespace

std::optional<Json> ControllerReply::json() const { return parseJson(body); }

ControllerClient::ControllerClient(int port, QString secret)
    : _port(port), _secret(std::move(secret)), _http(controllerOptions()) {}

// A slash is encoded too, so "a/b" becomes "a%2Fb" and cannot split into two segments.
QString ControllerClient::segment(const QString& name) { return QString::fromLatin1(QUrl::toPercentEncoding(name)); }

Task<ControllerReply> ControllerClient::get(QString path, QUrlQuery query, int timeoutMs, CancellationToken cancel) {
    HttpRequest request;
    request.url.setScheme("http");
    request.url.setHost("127.0.0.1");
    request.url.setPort(_port);
    // The path may already hold encoded segments. Tolerant mode keeps "%2F" as it is, where the
    // default decoded mode would turn it into "%252F".
    request.url.setPath(path, QUrl::TolerantMode);
    if (!query.isEmpty()) request.url.setQuery(query);
    request.connectTimeoutMs = timeoutMs;
    request.receiveTimeoutMs = timeoutMs;
    request.cancelToken = cancel;
    if (!_secret.isEmpty()) request.setHeader("Authorization", "Bearer " + _secret.toUtf8());
    ControllerReply result;
    try {
        const HttpResponse response = co_await _http.send(std::move(request));
        // The status is set only after send() returns, so it is still 0 in both handlers below.
        result.status = response.status;
        result.body = response.body;
    } catch (const HttpFailure& failure) {
        result.error = failure.message();
    } catch (const OperationCancelled&) {
        result.error = QStringLiteral("cancelled");
    }
    co_return result;
}

Task<bool> ControllerClient::answers(int timeoutMs, CancellationToken cancel) {
    const QUrlQuery noQuery;
    const ControllerReply reply = co_await get(QStringLiteral("/version"), noQuery, timeoutMs, std::move(cancel));
    co_return reply.status == 200;
}

} // namespace qn::native::linux_host
