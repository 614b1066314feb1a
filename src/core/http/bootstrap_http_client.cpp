/*
 * Sends bootstrap requests through up to four lazily built HTTP clients, one for each combination
 * of extra trust anchors and IPv4 preference. send() refuses work once closed, reads both switches
 * and passes the request to the matching client, so a changed flag takes effect from the next
 * request. The factory builds JSON clients whose hook adds the user agent, and the free functions
 * turn reply bodies into text or JSON.
 */
#include "core/http/bootstrap_http_client.h"

#include "core/config/build_config.h"
#include "core/http/user_agent.h"

namespace qn {

BootstrapHttpClient::BootstrapHttpClient(BootstrapHttpClientOptions options) : _options(std::move(options)) {
    // value_or keeps a list that is set but empty, so passing an empty list adds no roots instead
    // of falling back to the build configuration.
    _roots = _options.bundledRootsPem.value_or(BuildConfig::instance().stringList("extraTrustAnchorsPem"));
}

bool BootstrapHttpClient::bundledRootsEnabled() const {
    return !_options.remoteFlags || _options.remoteFlags->getBool(QString::fromLatin1(kBundledRootsSwitch)).value_or(true);
}

bool BootstrapHttpClient::preferIpv4Enabled() const {
    return !_options.remoteFlags || _options.remoteFlags->getBool(QString::fromLatin1(kPreferIpv4Switch)).value_or(true);
}

HttpClient& BootstrapHttpClient::clientFor(bool roots, bool preferIpv4) {
    // The two switches form the index: roots on and IPv4 preference off gives 2 + 0 = slot 2. A
    // flipped switch picks another slot and leaves the earlier client in place.
    auto& slot = _clients[(roots ? 2 : 0) + (preferIpv4 ? 1 : 0)];
    if (!slot) {
        HttpClientOptions o;
        o.connectTimeoutMs = _options.connectTimeoutMs;
        o.sendTimeoutMs = _options.sendTimeoutMs;
        o.receiveTimeoutMs = _options.receiveTimeoutMs;
        o.validateStatus = nullptr;
        o.onRequest = _options.onRequest;
        o.clock = _options.clock;
        o.idleConnectionTimeoutMs = 3000;
        o.keepConnections = _options.keepConnections;
        o.findProxy = _options.findProxy;
        if (roots) o.extraTrustAnchorsPem = _roots;
        if (preferIpv4) o.connector = std::make_shared<PreferIpv4Connector>(_options.resolver, _options.clock);
        slot = std::make_unique<HttpClient>(std::move(o));
    }
    return *slot;
}

std::unique_ptr<BootstrapHttpClient> BootstrapHttpClient::buildIoClient(BootstrapHttpClientOptions options) {
    // Overrides whatever the caller put in the options.
    options.keepConnections = false;
    return std::make_unique<BootstrapHttpClient>(std::move(options));
}

Task<HttpResponse> BootstrapHttpClient::send(HttpRequest request) {
    if (_closed) throw HttpFailure(HttpFailureKind::other, QStringLiteral("Client is already closed"));
    HttpResponse response = co_await clientFor(bundledRootsEnabled(), preferIpv4Enabled()).send(std::move(request));
    co_return response;
}

HttpClientOptions HttpClientFactory::clientOptions(qint64 timeoutMs) {
    HttpClientOptions o;
    o.connectTimeoutMs = timeoutMs;
    o.sendTimeoutMs = timeoutMs;
    o.receiveTimeoutMs = timeoutMs;
    o.defaultHeaders = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    o.onRequest = [](HttpRequest& r) {
        // The text is computed synchronously on first use, so waiting never happens here.
        auto ua = UserAgentProvider::cachedUserAgent();
        if (!ua) {
            UserAgentProvider::getUserAgent();
            ua = UserAgentProvider::cachedUserAgent();
        }
        if (ua) r.setHeader("User-Agent", ua->toUtf8());
    };
    return o;
}

std::unique_ptr<HttpClient> HttpClientFactory::createClient(qint64 timeoutMs) {
    return std::make_unique<HttpClient>(clientOptions(timeoutMs));
}

Task<> HttpClientFactory::initializeUserAgent() {
    co_await UserAgentProvider::getUserAgent();
}

QString decodeBodyLenient(const QByteArray& body) { return QString::fromUtf8(body); }

std::optional<Json> decodeJsonBody(const HttpResponse& response) {
    if (response.body.isEmpty()) {
        // Parameters and case are dropped before the comparison: "Application/JSON; charset=utf-8"
        // becomes "application/json".
        const QByteArray type = response.header("content-type").value_or(QByteArray()).split(';').first().trimmed().toLower();
        const bool json = type == "application/json" || type.endsWith("+json");
        return json ? Json(nullptr) : Json("");
    }
    // Decoding and encoding again replaces malformed bytes, so the parser is given valid UTF-8.
    return parseJson(decodeBodyLenient(response.body).toUtf8());
}

} // namespace qn
