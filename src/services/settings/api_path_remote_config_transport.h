#pragma once
// The remote configuration's GET through the account API origin service.
#include "core/http/http_transport.h"
#include "services/settings/remote_config_service.h"

namespace qn {

class ApiPathService;

class ApiPathRemoteConfigTransport final : public RemoteConfigTransport {
public:
    // apiPath nullptr: the process-wide origin service. http unset: the account API's JSON client
    // with 5 s time-outs on the origin service's clock, made on first use.
    explicit ApiPathRemoteConfigTransport(ApiPathService* apiPath = nullptr, std::shared_ptr<HttpTransport> http = {})
        : _apiPath(apiPath), _client(std::move(http)) {}
    Task<RemoteConfigFetchAnswer> get(QList<QPair<QByteArray, QByteArray>> headers) override;

private:
    ApiPathService* _apiPath;
    std::shared_ptr<HttpTransport> _client;
};

} // namespace qn
