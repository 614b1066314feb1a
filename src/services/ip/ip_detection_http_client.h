#pragma once
// The client of the public-IP lookups: while the tunnel runs in proxy mode, the lookups go through
// the core's local mixed proxy (so the address shown is the tunnel's); otherwise, and for local
// hosts, they go direct.
#include "core/http/http_client.h"

#include <QUrl>
#include <memory>
#include <optional>

namespace qn {

class Clock;

class IpDetectionHttpClient {
public:
    // The proxy of one request under the present desktop proxy state (none: direct).
    static std::optional<QUrl> proxyFor(const QUrl& url);
    static std::shared_ptr<HttpTransport> create(HttpClientOptions base, Clock* clock);
};

} // namespace qn
