/*
 * Fetches the remote configuration through the origin service's runner: `get` hands it a request
 * function, and that function sends one GET to the origin it is given and reduces the response to
 * status, body and ETag.
 */
#include "services/settings/api_path_remote_config_transport.h"

#include "core/http/bootstrap_http_client.h"
#include "core/http/http_client.h"
#include "services/api/api_path_service.h"

namespace qn {

namespace {

// Every parameter is taken by value, so the client, headers and origin live in the coroutine's
// frame across the await.
Task<RemoteConfigFetchAnswer> fetchFrom(std::shared_ptr<HttpTransport> client, QList<QPair<QByteArray, QByteArray>> headers,
                                        QString origin) {
    HttpRequest request;
    request.url = QUrl(origin + QLatin1String(RemoteConfigService::kEndpointPath));
    for (const auto& [name, value] : headers) request.setHeader(name, value);
    // 304 has to pass as well as 200, so that a "not modified" reply reaches the caller as an
    // answer with its status.
    request.validateStatus = [](int status) { return status == 200 || status == 304; };
    auto response = co_await client->send(std::move(request));
    RemoteConfigFetchAnswer answer;
    answer.status = response.status;
    answer.body = response.body;
    if (auto etag = response.header("etag")) answer.etag = QString::fromUtf8(*etag);
    co_return answer;
}

} // namespace

Task<RemoteConfigFetchAnswer> ApiPathRemoteConfigTransport::get(QList<QPair<QByteArray, QByteArray>> headers) {
    auto& apiPath = _apiPath ? *_apiPath : ApiPathService::instance();
    if (!_client) _client = HttpClientFactory::createClient(apiPath.clock(), 5000);
    auto client = _client;
    // Captures copies rather than `this`, so the function can be called with any origin without
    // touching the transport.
    std::function<Task<RemoteConfigFetchAnswer>(QString)> request = [client, headers](QString origin) {
        return fetchFrom(client, headers, std::move(origin));
    };
    co_return co_await apiPath.runWithApiPath<RemoteConfigFetchAnswer>(std::move(request));
}

} // namespace qn
