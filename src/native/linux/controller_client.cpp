#include "native/linux/controller_client.h"

#include "core/async/shared_future.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace qn::native::linux_host {

std::optional<Json> ControllerReply::json() const { return parseJson(body); }

ControllerClient::ControllerClient(int port, QString secret) : _port(port), _secret(std::move(secret)) {
    _nam.setProxy(QNetworkProxy::NoProxy);
}

QString ControllerClient::segment(const QString& name) { return QString::fromLatin1(QUrl::toPercentEncoding(name)); }

Task<ControllerReply> ControllerClient::get(QString path, QUrlQuery query, int timeoutMs) {
    QUrl url;
    url.setScheme("http");
    url.setHost("127.0.0.1");
    url.setPort(_port);
    url.setPath(path, QUrl::TolerantMode);
    if (!query.isEmpty()) url.setQuery(query);
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!_secret.isEmpty()) request.setRawHeader("Authorization", "Bearer " + _secret.toUtf8());
    QNetworkReply* reply = _nam.get(request);
    Completer<void> finished;
    auto done = finished.future();
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.complete(); });
    co_await done;
    ControllerReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    if (result.status == 0) result.error = reply->errorString();
    reply->deleteLater();
    co_return result;
}

Task<bool> ControllerClient::answers(int timeoutMs) {
    const auto reply = co_await get("/version", {}, timeoutMs);
    co_return reply.status == 200;
}

} // namespace qn::native::linux_host
