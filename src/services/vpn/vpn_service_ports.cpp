#include "services/vpn/vpn_service_ports.h"

#include "core/json/json.h"
#include "core/log/log.h"
#include "services/vpn/vpn_connection_exception.h"

#include <QHostAddress>
#include <QTcpServer>

namespace qn {

namespace {
constexpr const char* kVpnServicePortsTag = "[VPNService.ports]";

std::optional<Json> decodeObject(const QString& config) {
    auto doc = parseJson(config.toUtf8());
    if (!doc || !doc->is_object()) return std::nullopt;
    return doc;
}

QString encode(const Json& doc) { return QString::fromStdString(dumpJson(doc)); }

Json* clashApiOf(Json& doc) {
    auto exp = doc.find("experimental");
    if (exp == doc.end() || !exp->is_object()) return nullptr;
    auto clash = exp->find("clash_api");
    if (clash == exp->end() || !clash->is_object()) return nullptr;
    return &*clash;
}

bool isReservedForController(int port) {
    return port >= VpnPortPreparation::kPrimaryClashApiPort && port <= VpnPortPreparation::kClashApiRangeEnd;
}
} // namespace

VpnPortPreparation::VpnPortPreparation(VpnPortState* state, PortProbe probe, OsPortProbe osPort)
    : _state(state), _probe(probe ? std::move(probe) : PortProbe(&isPortAvailable)),
      _osPort(osPort ? std::move(osPort) : OsPortProbe(&osAssignedPort)) {}

bool VpnPortPreparation::isPortAvailable(int port) {
    if (port <= 0 || port > 65535) return false;
    QTcpServer server;
    const bool ok = server.listen(QHostAddress(QHostAddress::LocalHost), quint16(port));
    server.close();
    return ok;
}

std::optional<int> VpnPortPreparation::osAssignedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0)) return std::nullopt;
    const int port = server.serverPort();
    server.close();
    return port > 0 ? std::optional<int>(port) : std::nullopt;
}

bool VpnPortPreparation::hasClashApiConfig(const QString& config) {
    auto doc = decodeObject(config);
    return doc && clashApiOf(*doc) != nullptr;
}

QString VpnPortPreparation::modifyClashApiPort(const QString& config, int port) {
    auto doc = decodeObject(config);
    Json* clash = doc ? clashApiOf(*doc) : nullptr;
    if (!clash) {
        log::error(QString(kVpnServicePortsTag) + " ❌ Failed to modify Clash API port: no controller section");
        return config;
    }
    const QString old = stringOr(*clash, "external_controller");
    const QString now = QString("127.0.0.1:%1").arg(port);
    (*clash)["external_controller"] = toStd(now);
    log::info(QString(kVpnServicePortsTag) + " 🔧 Modified Clash API port: " + old + " -> " + now);
    return encode(*doc);
}

QString VpnPortPreparation::removeClashApiConfig(const QString& config) {
    auto doc = decodeObject(config);
    if (!doc || !clashApiOf(*doc)) {
        log::error(QString(kVpnServicePortsTag) + " ❌ Failed to remove Clash API config: no controller section");
        return config;
    }
    (*doc)["experimental"].erase("clash_api");
    return encode(*doc);
}

QString VpnPortPreparation::modifyNetworkSharingPort(const QString& config, int port) {
    auto doc = decodeObject(config);
    if (!doc) {
        log::error(QString(kVpnServicePortsTag) + " ❌ Failed to modify network sharing port: the document is not a JSON object");
        return config;
    }
    auto inbounds = doc->find("inbounds");
    if (inbounds != doc->end() && inbounds->is_array()) {
        for (Json& in : *inbounds) {
            if (!in.is_object()) continue;
            const QString tag = stringOr(in, "tag");
            const bool mixed = tag == "mixed-in" || (stringOr(in, "type") == "mixed" && tag != kIpDetectionTag);
            if (!mixed) continue;
            const auto old = readInt(in, "listen_port");
            in["listen_port"] = port;
            log::info(QString(kVpnServicePortsTag) + QString(" 🔧 Modified network sharing port: %1 -> %2").arg(old ? QString::number(*old) : "none").arg(port));
            break;
        }
    }
    return encode(*doc);
}

QSet<int> VpnPortPreparation::listenPortsInConfig(const QString& config) {
    QSet<int> ports;
    auto doc = decodeObject(config);
    if (!doc) return ports;
    if (const Json* inbounds = readArray(*doc, "inbounds"))
        for (const Json& in : *inbounds) {
            if (!in.is_object()) continue;
            const auto it = in.find("listen_port");
            if (it != in.end() && it->is_number_integer()) {
                const auto p = it->get<qint64>();
                if (p >= 1 && p <= 65535) ports.insert(int(p));
            }
        }
    return ports;
}

std::optional<int> VpnPortPreparation::findAvailableClashApiPort() {
    for (int port = kPrimaryClashApiPort; port <= kClashApiRangeEnd; ++port) {
        if (_probe(port)) {
            log::info(QString(kVpnServicePortsTag) + QString(" 🔍 Found available Clash API port: %1").arg(port));
            return port;
        }
        log::warn(QString(kVpnServicePortsTag) + QString(" ⚠️ Port %1 is not available, trying next...").arg(port));
    }
    return std::nullopt;
}

std::optional<int> VpnPortPreparation::findOsAssignedClashApiPortAvoiding(const QSet<int>& avoid) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const auto port = _osPort();
        if (!port) {
            log::warn(QString(kVpnServicePortsTag) + QString(" ⚠️ OS-assigned Clash API port probe failed (attempt %1)").arg(attempt));
            continue;
        }
        if (avoid.contains(*port)) {
            log::warn(QString(kVpnServicePortsTag) + QString(" ⚠️ OS-assigned Clash API port %1 collides with existing inbound; retrying").arg(*port));
            continue;
        }
        log::info(QString(kVpnServicePortsTag) + QString(" 🔍 OS-assigned Clash API port: %1").arg(*port));
        return port;
    }
    return std::nullopt;
}

QString VpnPortPreparation::applyDesktopPortFallback(const QString& config) {
    if (!hasClashApiConfig(config)) {
        _state->clashApiAvailable = false;
        _state->clashApiInFallback = false;
        _state->clashApiPort.reset();
        return config;
    }
    auto port = findAvailableClashApiPort();
    if (!port) port = findOsAssignedClashApiPortAvoiding(listenPortsInConfig(config));
    if (!port) {
        _state->clashApiAvailable = false;
        _state->clashApiInFallback = true;
        _state->clashApiPort.reset();
        return removeClashApiConfig(config);
    }
    _state->clashApiPort = *port;
    if (*port == kPrimaryClashApiPort) {
        _state->clashApiInFallback = false;
        log::info(QString(kVpnServicePortsTag) + QString(" 📡 Using primary Clash API port %1").arg(*port));
        return config;
    }
    if (*port <= kClashApiRangeEnd)
        log::info(QString(kVpnServicePortsTag) + QString(" 🔄 Primary port 9090 unavailable, using fallback port %1").arg(*port));
    else
        log::info(QString(kVpnServicePortsTag) + QString(" 🔄 Primary range 9090-9099 unavailable, using OS-assigned Clash API port %1").arg(*port));
    _state->clashApiInFallback = true;
    auto doc = decodeObject(config);
    Json* clash = doc ? clashApiOf(*doc) : nullptr;
    if (clash && clash->contains("external_controller")) return modifyClashApiPort(config, *port);
    return config;
}

std::optional<int> VpnPortPreparation::findAvailableNetworkSharingPort(int configured) {
    for (int port = configured; port < configured + 10; ++port) {
        if (isReservedForController(port)) {
            log::warn(QString(kVpnServicePortsTag) + QString(" ⚠️ Port %1 is reserved for Clash API, skipping").arg(port));
            continue;
        }
        if (_probe(port)) {
            if (port == configured)
                log::info(QString(kVpnServicePortsTag) + QString(" 🔍 User configured network sharing port %1 is available").arg(port));
            else
                log::info(QString(kVpnServicePortsTag) + QString(" 🔍 Found available fallback port: %1 (configured was %2)").arg(port).arg(configured));
            return port;
        }
        log::warn(QString(kVpnServicePortsTag) + QString(" ⚠️ Port %1 is not available, trying next...").arg(port));
    }
    log::error(QString(kVpnServicePortsTag) + QString(" ❌ No available network sharing port found in range %1-%2").arg(configured).arg(configured + 9));
    return std::nullopt;
}

SharingPortResult VpnPortPreparation::applyNetworkSharingPortFallback(const QString& config, int configured, bool sharing) {
    const auto found = findAvailableNetworkSharingPort(configured);
    if (sharing && found != configured) {
        _state->networkSharingInFallback = false;
        _state->networkSharingPort.reset();
        Json details = Json::object();
        details["port"] = configured;
        throw VPNConnectionException(QString("Network sharing port conflict: port %1 is in use. Pick another port in "
                                             "Network Sharing settings.")
                                         .arg(configured),
                                     std::nullopt, QStringLiteral("vpnErrorNetworkSharePortConflict"), details);
    }
    if (found == configured) {
        log::info(QString(kVpnServicePortsTag) + QString(" 📡 Using configured network sharing port %1").arg(configured));
        _state->networkSharingInFallback = false;
        _state->networkSharingPort = configured;
        return {config, configured};
    }
    if (found) {
        log::info(QString(kVpnServicePortsTag) + QString(" 🔄 User configured port %1 unavailable, using fallback port %2").arg(configured).arg(*found));
        _state->networkSharingInFallback = true;
        _state->networkSharingPort = *found;
        return {modifyNetworkSharingPort(config, *found), *found};
    }
    const auto assigned = _osPort();
    if (!assigned) throw std::runtime_error("No local proxy port could be assigned by the system");
    log::info(QString(kVpnServicePortsTag) + QString(" 🔄 No configured local proxy port available; using OS-assigned runtime port %1").arg(*assigned));
    _state->networkSharingInFallback = true;
    _state->networkSharingPort = *assigned;
    return {modifyNetworkSharingPort(config, *assigned), *assigned};
}

} // namespace qn
