/*
 * Routes requests through the local proxy according to the desktop proxy state at the time of each
 * proxy decision.
 */
#include "services/ip/ip_detection_http_client.h"

#include "services/ip/desktop_proxy_state.h"

#include <QHostAddress>

namespace qn {

namespace {
bool isLocalHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    // Covers literal loopback addresses of both IPv4 and IPv6; other host names are not resolved
    // and count as remote.
    return !address.isNull() && address.isLoopback();
}
} // namespace

std::optional<QUrl> IpDetectionHttpClient::proxyFor(const QUrl& url) {
    if (isLocalHost(url.host())) return std::nullopt;
    const std::optional<int> port = DesktopProxyState::proxyPort();
    if (!DesktopProxyState::shouldUseProxy() || !port) return std::nullopt;
    QUrl proxy;
    proxy.setScheme(QStringLiteral("http"));
    proxy.setHost(QStringLiteral("127.0.0.1"));
    proxy.setPort(*port);
    return proxy;
}

std::shared_ptr<HttpTransport> IpDetectionHttpClient::create(HttpClientOptions base, Clock* clock) {
    base.clock = clock;
    // The state is read when this callback runs, so a client created earlier still follows a later
    // activation or deactivation.
    base.findProxy = [](const QUrl& url) { return proxyFor(url); };
    return std::make_shared<HttpClient>(std::move(base));
}

} // namespace qn
