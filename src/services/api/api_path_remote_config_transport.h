#pragma once
// The remote configuration's GET through the account API origin service.
#include "core/http/http_client.h"
#include "services/settings/remote_config_service.h"

namespace qn {

class ApiPathService;

class ApiPathRemoteConfigTransport final : public RemoteConfigTransport {
public:
    // nullptr: the process-wide origin service.
    explicit ApiPathRemoteConfigTransport(ApiPathService* apiPath = nullptr) : _apiPath(apiPath) {}
    Task<RemoteConfigFetchAnswer> get(QList<QPair<QByteArray, QByteArray>> headers) override;

private:
    ApiPathService* _apiPath;
    std::shared_ptr<HttpClient> _client;  // made on first use
};

} // namespace qn
