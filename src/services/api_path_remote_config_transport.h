#pragma once
// The remote configuration's GET through the account API origin service.
#include "core/http/http_client.h"
#include "services/remote_config_service.h"

namespace qn {

class ApiPathRemoteConfigTransport final : public RemoteConfigTransport {
public:
    Task<RemoteConfigFetchAnswer> get(QList<QPair<QByteArray, QByteArray>> headers) override;

private:
    std::shared_ptr<HttpClient> _client;  // made on first use
};

} // namespace qn
