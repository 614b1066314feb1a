#pragma once
// HTTP/1.1 client on libcurl, driven by the Qt event loop. Time-outs (connect, send, receive)
// run on the Clock; certificate and host-name verification are always on.
#include "core/async/task.h"
#include "core/http/connector.h"
#include "core/http/http_transport.h"
#include "core/http/http_types.h"
#include "core/time/clock.h"

#include <QStringList>
#include <functional>
#include <memory>

namespace qn {

// Answers of the account API; larger limits only where downloading files is the job.
inline constexpr qint64 kDefaultMaxBodyBytes = 8 * 1024 * 1024;
// All header lines of one answer together.
inline constexpr qint64 kMaxHeaderBytes = 256 * 1024;

struct HttpClientOptions {
    qint64 connectTimeoutMs = 10000;  // 0: no limit
    qint64 sendTimeoutMs = 10000;     // longest pause while sending the body
    qint64 receiveTimeoutMs = 10000;  // longest pause while waiting for or reading the answer
    // Bound on a whole request; unset: the sum of the connect, send (when there is a body) and
    // receive limits, or none when one of them is 0. 0: no bound.
    std::optional<qint64> totalTimeoutMs;
    // Largest answer body (an account API answer); 0: no limit. Headers are capped apart.
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
    HttpHeaders defaultHeaders;
    std::function<bool(int)> validateStatus;  // unset: 200-299
    // Runs before every request (headers such as the User-Agent).
    std::function<void(HttpRequest&)> onRequest;
    // Opens direct connections instead of libcurl (fresh connection per request) and has the
    // TLS handshake of an https request run on each socket it offers.
    std::shared_ptr<Connector> connector;
    // PEM certificates trusted in addition to the system store.
    QStringList extraTrustAnchorsPem;
    // "host:port:address" entries that bypass name lookup (local test set-ups).
    QStringList resolveOverrides;
    // Looks a host up while the HTTP library is not loaded yet; unset: the system's.
    std::shared_ptr<HostResolver> resolver;
    // Pooled connections idle longer than this are not reused; 0: libcurl's default.
    qint64 idleConnectionTimeoutMs = 0;
    // False: every connection is closed after its answer.
    bool keepConnections = true;
    // The proxy of a request, nullopt for a direct connection. Unset: the environment's
    // http_proxy / https_proxy / all_proxy / no_proxy. A proxied request bypasses the connector.
    std::function<std::optional<QUrl>(const QUrl&)> findProxy;
    // Required: every time-out runs on it. It outlives the client (the client's end ends the
    // requests still running, which then leave it alone).
    Clock* clock = nullptr;
};

class HttpClient final : public HttpTransport {
public:
    // Throws std::logic_error without a clock.
    explicit HttpClient(HttpClientOptions options);
    // Ends the requests still in flight (cancelled), so none of them outlives the clock.
    ~HttpClient() override;

    // Throws HttpFailure. An answer whose status the request does not accept is a badResponse
    // failure carrying the answer.
    Task<HttpResponse> send(HttpRequest request) override;
    Task<HttpResponse> get(QUrl url, CancellationToken token = {});

    const HttpClientOptions& options() const { return _options; }

    // Certificates of the build configuration's "testTrustAnchorsPem", trusted by every client.
    static QStringList localTrustAnchors();

    // Start-up holds every request of every client until its first frame is on screen, or for
    // boundMs at most: the first request loads libcurl, which takes the main thread about 6 ms.
    // Held requests start in order once released. Call both from the thread that runs the requests.
    static void holdRequests(qint64 boundMs);
    static void releaseRequests();

private:
    static Task<HttpResponse> sendWith(std::shared_ptr<const HttpClientOptions> options, HttpRequest request,
                                       CancellationToken clientEnded);
    std::shared_ptr<HttpClientOptions> _shared;
    HttpClientOptions& _options;
    CancellationToken _ended;
};

} // namespace qn
