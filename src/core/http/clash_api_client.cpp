/*
 * Talks to the local controller over HTTP, with send() as the one path to the network. The typed
 * calls build an encoded path, and most then check the status, while proxyDelay() and proxy() hand
 * back the reply whatever its status. getObject() adds the JSON decoding shared by the read calls.
 * Cancellation of the owner's token is forwarded to the client's own token, which every request
 * carries, so either close() or the owner ends the requests.
 */
#include "core/http/clash_api_client.h"

#include "core/http/http_client.h"
#include "core/time/clock.h"

#include <QStringDecoder>
#include <QUrl>

namespace qn {

// The base class is initialised before the members, so the text is built from `m` and `c` before
// they are moved. Status 500 without a cause reads "ClashApiException: Unexpected status for
// /connections (status=500)".
ClashApiException::ClashApiException(QString m, std::optional<int> s, QString c)
    : std::runtime_error(("ClashApiException: " + m + (s ? QStringLiteral(" (status=%1)").arg(*s) : QString()) +
                          (c.isEmpty() ? QString() : " cause=" + c))
                             .toStdString()),
      message(std::move(m)), status(s), cause(std::move(c)) {}

std::optional<Json> ClashApiReply::object() const {
    // Parses the raw bytes, without the Latin-1 fallback that getObject() applies.
    auto doc = parseJson(body);
    if (!doc || !doc->is_object()) return std::nullopt;
    return doc;
}

ClashApiClient::ClashApiClient(int port, std::optional<QString> secret, Clock* clock, qint64 timeoutMs, CancellationToken cancel)
    : _port(port), _secret(std::move(secret)), _owner(std::move(cancel)) {
    HttpClientOptions o;
    o.connectTimeoutMs = timeoutMs;
    o.sendTimeoutMs = timeoutMs;
    o.receiveTimeoutMs = timeoutMs;
    // Each phase has its own full time-out, so one call may take up to twice the bound.
    o.totalTimeoutMs = 2 * timeoutMs;
    o.maxBodyBytes = 1024 * 1024;
    // Returning no proxy forces a direct connection; leaving the callback unset would not say so.
    o.findProxy = [](const QUrl&) { return std::optional<QUrl>(); };
    // Every status passes here, because the callers differ in what they accept: 204 only, 200 or
    // 204, or anything.
    o.validateStatus = [](int) { return true; };
    o.clock = clock;
    _http = std::make_unique<HttpClient>(o);
    // The callback captures a copy of the token and not `this`, so it does not depend on the
    // address of this object.
    const CancellationToken closed = _closed;
    _ownerCallback = _owner.onCancel([closed]() { closed.cancel(); });
}

ClashApiClient::~ClashApiClient() {
    // The owner's token can outlive this client, so the callback is taken off it first.
    _owner.removeCallback(_ownerCallback);
    close();
}

void ClashApiClient::close() {
    if (!_closed.isCancelled()) _closed.cancel();
}

// A slash is encoded too, which keeps a name within one segment: "My Group/1" becomes
// "My%20Group%2F1".
QString ClashApiClient::segment(const QString& name) { return QString::fromLatin1(QUrl::toPercentEncoding(name)); }

namespace {
QString failureText(const HttpFailure& e) {
    switch (e.kind()) {
    case HttpFailureKind::connectionTimeout:
    case HttpFailureKind::sendTimeout:
    case HttpFailureKind::receiveTimeout:
        return QStringLiteral(" timed out");
    case HttpFailureKind::connectionError:
        return QStringLiteral(" socket error");
    default:
        return QStringLiteral(" http error");
    }
}

// Strict UTF-8, else Latin-1 (which takes every byte).
QString decodeText(const QByteArray& body) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing into a QString runs the conversion, so hasError() below must come after it. Being
    // stateless, the decoder counts a sequence cut off at the end as an error. A lone byte 0xE9
    // therefore falls back to Latin-1 and gives "é".
    const QString text = utf8.decode(body);
    return utf8.hasError() ? QString::fromLatin1(body) : text;
}
} // namespace

Task<ClashApiReply> ClashApiClient::send(QByteArray method, QString path, std::optional<Json> body) {
    const QString label = QString::fromLatin1(method) + " " + path;
    if (_closed.isCancelled()) throw ClashApiException(label + " socket error", std::nullopt, QStringLiteral("client closed"));
    HttpRequest request;
    request.method = method;
    // `path` must arrive percent-encoded, since strict mode does not repair a malformed URL.
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port) + path, QUrl::StrictMode);
    if (_secret && !_secret->isEmpty()) request.setHeader("Authorization", "Bearer " + _secret->toUtf8());
    request.cancelToken = _closed;
    if (body) {
        request.setHeader("Content-Type", "application/json; charset=utf-8");
        request.body = dumpJsonBytes(*body);
    }
    try {
        const HttpResponse response = co_await _http->send(request);
        ClashApiReply reply;
        reply.status = response.status;
        reply.body = response.body;
        co_return reply;
    } catch (const HttpFailure& e) {
        // Transport failures carry no status, which lets a caller tell them from an answer with an
        // unexpected status.
        throw ClashApiException(label + failureText(e), std::nullopt, e.message());
    } catch (const OperationCancelled&) {
        throw ClashApiException(label + " socket error", std::nullopt, QStringLiteral("client closed"));
    }
}

Task<> ClashApiClient::switchSelector(QString selector, QString member) {
    const QString path = "/proxies/" + segment(selector);
    Json body = Json::object();
    body["name"] = toStd(member);
    const ClashApiReply reply = co_await send("PUT", path, body);
    if (reply.status != 204) throw ClashApiException("Unexpected status for " + path, reply.status);
}

Task<> ClashApiClient::flushConnections() {
    const ClashApiReply reply = co_await send("DELETE", QStringLiteral("/connections"), std::nullopt);
    if (reply.status != 200 && reply.status != 204)
        throw ClashApiException(QStringLiteral("Unexpected status for /connections"), reply.status);
}

Task<Json> ClashApiClient::getObject(QString path, QString label) {
    const ClashApiReply reply = co_await send("GET", path, std::nullopt);
    if (reply.status != 200) throw ClashApiException("Unexpected status for " + path, reply.status);
    const auto doc = parseJson(decodeText(reply.body).toUtf8());
    // This is a plain runtime_error, so a handler for ClashApiException alone does not catch it.
    if (!doc || !doc->is_object()) throw std::runtime_error((label + ": the reply is not a JSON object").toStdString());
    co_return *doc;
}

Task<QString> ClashApiClient::readSelectorNow(QString selector) {
    const Json reply = co_await getObject("/proxies/" + segment(selector), "proxies/" + selector);
    const auto now = reply.find("now");
    if (now == reply.end() || !now->is_string()) throw ClashApiException("proxies/" + selector + " response missing `now` string", 200);
    co_return toQString(now->get<std::string>());
}

Task<QString> ClashApiClient::version() {
    const Json reply = co_await getObject(QStringLiteral("/version"), QStringLiteral("version"));
    const auto v = reply.find("version");
    if (v == reply.end() || v->is_null()) co_return QString();
    // A version that is not a string is returned as its JSON text, so the number 2 gives "2"; a
    // missing or null one gives an empty string.
    co_return v->is_string() ? toQString(v->get<std::string>()) : QString::fromStdString(dumpJson(*v));
}

Task<Json> ClashApiClient::groupDelay(QString group, QString testUrl) {
    const QString path = "/group/" + segment(group) + "/delay?url=" + QString::fromLatin1(QUrl::toPercentEncoding(testUrl)) +
                         "&timeout=5000";
    Json reply = co_await getObject(path, "group/" + group + "/delay");
    co_return reply;
}

Task<ClashApiReply> ClashApiClient::proxyDelay(QString tag, QString testUrl, int timeoutMs) {
    QString path = "/proxies/" + segment(tag) + "/delay?";
    // An empty test address leaves the parameter out: tag "a" with 3000 gives
    // "/proxies/a/delay?timeout=3000".
    if (!testUrl.isEmpty()) path += "url=" + QString::fromLatin1(QUrl::toPercentEncoding(testUrl)) + "&";
    // This limit goes to the controller only; the client's own time-outs still apply to the call.
    path += "timeout=" + QString::number(timeoutMs);
    ClashApiReply reply = co_await send("GET", path, std::nullopt);
    co_return reply;
}

Task<ClashApiReply> ClashApiClient::proxy(QString tag) {
    ClashApiReply reply = co_await send("GET", "/proxies/" + segment(tag), std::nullopt);
    co_return reply;
}

} // namespace qn
