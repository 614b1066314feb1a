#pragma once
// The client of origin discovery and the panel module: the build's trust anchors on top of the
// system store and IPv4-preferring connections, each switchable by the remote configuration.
#include "core/http/http_client.h"
#include "core/json/json.h"
#include "core/remote_flags.h"

#include <array>
#include <functional>
#include <optional>

namespace qn {

struct BootstrapHttpClientOptions {
    qint64 connectTimeoutMs = 10000;
    qint64 sendTimeoutMs = 10000;
    qint64 receiveTimeoutMs = 10000;
    const RemoteFlags* remoteFlags = nullptr;  // unset: every switch on
    std::shared_ptr<HostResolver> resolver = HostResolver::system();
    // Unset: the build configuration's "extraTrustAnchorsPem".
    std::optional<QStringList> bundledRootsPem;
    std::function<void(HttpRequest&)> onRequest;
    Clock* clock = nullptr;
    // Unset: the environment's proxy settings.
    std::function<std::optional<QUrl>(const QUrl&)> findProxy;
    bool keepConnections = true;
};

class BootstrapHttpClient final : public HttpTransport {
public:
    static constexpr const char* kBundledRootsSwitch = "features.api_path_bundled_roots_enabled";
    static constexpr const char* kPreferIpv4Switch = "features.api_path_prefer_ipv4_enabled";

    explicit BootstrapHttpClient(BootstrapHttpClientOptions options = BootstrapHttpClientOptions());

    // A client of its own for a single request: its connections are closed after the answer and
    // the caller closes it when done.
    static std::unique_ptr<BootstrapHttpClient> buildIoClient(BootstrapHttpClientOptions options = BootstrapHttpClientOptions());

    // The switches are read for every request. Throws HttpFailure once the client is closed.
    Task<HttpResponse> send(HttpRequest request) override;
    // Refuses later requests; requests in flight run to their end.
    void close() { _closed = true; }
    bool isClosed() const { return _closed; }

    bool bundledRootsEnabled() const;
    bool preferIpv4Enabled() const;

private:
    HttpClient& clientFor(bool roots, bool preferIpv4);
    BootstrapHttpClientOptions _options;
    QStringList _roots;
    std::array<std::unique_ptr<HttpClient>, 4> _clients;
    bool _closed = false;
};

// JSON clients of the account API, registration and the remote configuration.
class HttpClientFactory {
public:
    static HttpClientOptions clientOptions(qint64 timeoutMs = 10000);
    static std::unique_ptr<HttpClient> createClient(qint64 timeoutMs = 10000);
    static std::unique_ptr<HttpClient> createWHMCSClient() { return createClient(10000); }
    static std::unique_ptr<HttpClient> createRegistrationClient() { return createClient(30000); }
    static Task<> initializeUserAgent();
};

// Body text decoded as UTF-8 with malformed sequences replaced.
QString decodeBodyLenient(const QByteArray& body);
// JSON value of an answer: null for an empty body with a JSON content type, the text for an empty
// body otherwise; nullopt when a non-empty body is not JSON.
std::optional<Json> decodeJsonBody(const HttpResponse& response);

} // namespace qn
