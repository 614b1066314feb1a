#include "services/ip/public_ip_measurer.h"

#include "core/config/build_config.h"
#include "core/http/http_transport.h"
#include "core/http/http_types.h"
#include "core/http/user_agent.h"
#include "core/log/log.h"

#include <QHostAddress>
#include <QStringDecoder>

namespace qn {

namespace {
constexpr const char* kPublicIpMeasurerTag = "[PublicIpMeasurer]";

bool isTransportFailure(const HttpFailure& e) {
    switch (e.kind()) {
    case HttpFailureKind::connectionTimeout:
    case HttpFailureKind::sendTimeout:
    case HttpFailureKind::receiveTimeout:
    case HttpFailureKind::badCertificate:
    case HttpFailureKind::connectionError:
        return true;
    case HttpFailureKind::other:
        return e.inner().has_value();
    default:
        return false;
    }
}

std::optional<QString> decodeBody(const QByteArray& body, const QString& url) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    if (!utf8.hasError()) return text;
    log::warn(QString(kPublicIpMeasurerTag) + " ⚠️ UTF-8 decode failed for " + url + ": invalid UTF-8");
    // Every byte sequence is Latin-1.
    log::info(QString(kPublicIpMeasurerTag) + " ✅ Latin-1 fallback succeeded for " + url);
    return QString::fromLatin1(body);
}
} // namespace

QString PublicIpSweepResult::toString() const {
    auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("PublicIpSweepResult(") + ip.value_or(QStringLiteral("null")) + ", source: " +
           (source == PublicIpSweepSource::remotePublic ? "remotePublic" : "none") + ", proxyFailure: " + b(proxyFailure) +
           ", success: " + b(success) + ", transportFailure: " + b(transportFailure) + ")";
}

QList<IpApiEndpoint> PublicIpMeasurer::endpoints() {
    QList<IpApiEndpoint> out;
    const Json& list = BuildConfig::instance().value("publicIpEndpoints");
    if (!list.is_array()) return out;
    for (const Json& e : list) {
        if (!e.is_object() || !e.contains("url") || !e["url"].is_string()) continue;
        IpApiEndpoint endpoint;
        endpoint.url = toQString(e["url"].get<std::string>());
        if (e.contains("field") && e["field"].is_string()) endpoint.field = toQString(e["field"].get<std::string>());
        out << endpoint;
    }
    return out;
}

std::optional<QString> PublicIpMeasurer::extractIpFromResponseData(const QByteArray& body, const IpApiEndpoint& endpoint) {
    const auto text = decodeBody(body, endpoint.url);
    if (!text) return std::nullopt;
    if (text->size() > kMaxBodyChars) {
        log::warn(QString(kPublicIpMeasurerTag) + " Response from " + endpoint.url + " too large (" + QString::number(text->size()) + " chars)");
        return std::nullopt;
    }
    if (endpoint.field) {
        const auto doc = parseJson(text->toUtf8());
        if (!doc || !doc->is_object()) {
            log::warn(QString(kPublicIpMeasurerTag) + " Error parsing JSON response: not a JSON object");
            return std::nullopt;
        }
        const auto it = doc->find(toStd(*endpoint.field));
        if (it == doc->end() || !it->is_string()) return std::nullopt;
        // Whatever a service answers, only an address is taken as one.
        const QString value = toQString(it->get<std::string>()).trimmed();
        QHostAddress parsed;
        if (value.isEmpty() || !parsed.setAddress(value)) {
            log::warn(QString(kPublicIpMeasurerTag) + " Error parsing JSON response: the address member is not an IP address");
            return std::nullopt;
        }
        return value;
    }
    const QString raw = text->trimmed();
    QHostAddress address;
    if (raw.isEmpty() || !address.setAddress(raw)) {
        log::warn(QString(kPublicIpMeasurerTag) + " Error parsing raw response: not an IP address");
        return std::nullopt;
    }
    return raw;
}

Task<PublicIpSweepResult> PublicIpMeasurer::measureOnce(HttpTransport& client, QList<IpApiEndpoint> endpoints,
                                                        std::function<bool()> shouldContinue, CancellationToken cancel) {
    PublicIpSweepResult result;
    const QString userAgent = co_await UserAgentProvider::getUserAgent();
    for (const IpApiEndpoint& endpoint : endpoints) {
        if ((shouldContinue && !shouldContinue()) || cancel.isCancelled()) break;
        HttpRequest request;
        request.cancelToken = cancel;
        request.url = QUrl(endpoint.url);
        request.setHeader("User-Agent", userAgent.toUtf8());
        request.totalTimeoutMs = kLookupTimeoutMs;
        request.maxBodyBytes = 64 * 1024;
        request.validateStatus = [](int) { return true; };
        try {
            const HttpResponse response = co_await client.send(request);
            if (response.status != 200) continue;
            const auto ip = extractIpFromResponseData(response.body, endpoint);
            if (!ip || ip->isEmpty()) continue;
            log::info(QString(kPublicIpMeasurerTag) + " PublicIpMeasurer: Got IP from " + endpoint.url + " (via direct)");
            result.success = true;
            result.ip = *ip;
            result.source = PublicIpSweepSource::remotePublic;
            co_return result;
        } catch (const HttpFailure& e) {
            log::warn(QString(kPublicIpMeasurerTag) + " Error with IP API " + endpoint.url + ": " + httpFailureKindName(e.kind()));
            if (isTransportFailure(e)) result.transportFailure = true;
        } catch (const std::exception& e) {
            log::warn(QString(kPublicIpMeasurerTag) + " Error with IP API " + endpoint.url + ": " + QString::fromUtf8(e.what()));
        }
    }
    co_return result;
}

} // namespace qn
