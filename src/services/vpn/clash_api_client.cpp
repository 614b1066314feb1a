#include "services/vpn/clash_api_client.h"

#include "core/http/http_client.h"
#include "core/time/clock.h"

#include <QStringDecoder>
#include <QUrl>

namespace qn {

ClashApiException::ClashApiException(QString m, std::optional<int> s, QString c)
    : std::runtime_error(("ClashApiException: " + m + (s ? QStringLiteral(" (status=%1)").arg(*s) : QString()) +
                          (c.isEmpty() ? QString() : " cause=" + c))
                             .toStdString()),
      message(std::move(m)), status(s), cause(std::move(c)) {}

ClashApiClient::ClashApiClient(int port, std::optional<QString> secret, Clock* clock, qint64 timeoutMs, CancellationToken cancel)
    : _port(port), _secret(std::move(secret)), _cancel(std::move(cancel)) {
    HttpClientOptions o;
    o.connectTimeoutMs = timeoutMs;
    o.sendTimeoutMs = timeoutMs;
    o.receiveTimeoutMs = timeoutMs;
    o.totalTimeoutMs = 2 * timeoutMs;
    o.maxBodyBytes = 1024 * 1024;
    o.findProxy = [](const QUrl&) { return std::optional<QUrl>(); };
    o.validateStatus = [](int) { return true; };
    o.clock = clock;
    _http = std::make_unique<HttpClient>(o);
}

ClashApiClient::~ClashApiClient() = default;

namespace {
QString segment(const QString& name) { return QString::fromLatin1(QUrl::toPercentEncoding(name)); }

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

QString decodeText(const QByteArray& body) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    return utf8.hasError() ? QString::fromLatin1(body) : text;
}
} // namespace

Task<int> ClashApiClient::send(QByteArray method, QString path, std::optional<Json> body) {
    HttpRequest request;
    request.method = method;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port) + path, QUrl::StrictMode);
    if (_secret && !_secret->isEmpty()) request.setHeader("Authorization", "Bearer " + _secret->toUtf8());
    request.cancelToken = _cancel;
    if (body) {
        request.setHeader("Content-Type", "application/json; charset=utf-8");
        request.body = dumpJsonBytes(*body);
    }
    const QString label = QString::fromLatin1(method) + " " + path;
    try {
        const HttpResponse response = co_await _http->send(request);
        co_return response.status;
    } catch (const HttpFailure& e) {
        throw ClashApiException(label + failureText(e), std::nullopt, e.message());
    }
}

Task<> ClashApiClient::switchSelector(QString selector, QString member) {
    const QString path = "/proxies/" + segment(selector);
    Json body = Json::object();
    body["name"] = toStd(member);
    const int status = co_await send("PUT", path, body);
    if (status != 204) throw ClashApiException("Unexpected status for " + path, status);
}

Task<> ClashApiClient::flushConnections() {
    const int status = co_await send("DELETE", QStringLiteral("/connections"), std::nullopt);
    if (status != 200 && status != 204) throw ClashApiException(QStringLiteral("Unexpected status for /connections"), status);
}

Task<Json> ClashApiClient::getObject(QString path, QString label) {
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port) + path, QUrl::StrictMode);
    if (_secret && !_secret->isEmpty()) request.setHeader("Authorization", "Bearer " + _secret->toUtf8());
    request.cancelToken = _cancel;
    HttpResponse response;
    try {
        response = co_await _http->send(request);
    } catch (const HttpFailure& e) {
        throw ClashApiException("GET " + path + failureText(e), std::nullopt, e.message());
    }
    if (response.status != 200) throw ClashApiException("Unexpected status for " + path, response.status);
    const auto doc = parseJson(decodeText(response.body).toUtf8());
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
    co_return v->is_string() ? toQString(v->get<std::string>()) : QString::fromStdString(dumpJson(*v));
}

} // namespace qn
