// The per-node document for one node: its outbound as the single-node converters build it, wrapped
// in the small groups of that document.
#include "core/log/log.h"
#include "exceptions/plain_exception.h"
#include "services/vpn/config/route.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/config/core_values.h"
#include "services/vpn/config/outbound_builder.h"

namespace qn {

namespace {

using namespace outbound_detail;

bool nonEmpty(const std::optional<QString>& s) { return s && !s->isEmpty(); }

Json head(const char* type, const NewSystemProduct& n) {
    Json o = Json::object();
    o["type"] = type;
    o["tag"] = "proxy";
    o["server"] = toStd(n.address);
    o["server_port"] = n.port;
    return o;
}

// A random non-empty list entry: from "realitySettings", else the settings' own list.
QString pickFromLists(const NewSystemProduct& n, const char* key) {
    const Json* rs = settingsMember(n, "realitySettings");
    for (const Json* list : {rs && rs->is_object() && rs->contains(key) ? &(*rs)[key] : nullptr, settingsMember(n, key)}) {
        if (list && list->is_array() && !list->empty()) return outbound_groups::getRandomElement(*list);
    }
    return {};
}

Json vlessReality(const NewSystemProduct& n, const QString& uuid) {
    Json o = head("vless", n);
    o["uuid"] = toStd(uuid);
    o["packet_encoding"] = "xudp";
    QString network = settingsNetwork(n).value_or(QString());
    if (network.isEmpty()) network = QStringLiteral("tcp");
    if (network == QLatin1String("tcp")) o["flow"] = "xtls-rprx-vision";
    QString serverName = pickFromLists(n, "serverNames");
    if (serverName.isEmpty()) serverName = n.serverName.value_or(QString());
    if (serverName.isEmpty()) serverName = n.address;
    QString shortId = pickFromLists(n, "shortIds");
    if (shortId.isEmpty()) shortId = n.shortId.value_or(QString());
    const TlsHints hints = vlessTlsHints(n);
    if (hints.fingerprint) log::info(QStringLiteral("🔍 Using Reality fingerprint from node settings: ") + *hints.fingerprint);
    Json tls = Json::object();
    tls["enabled"] = true;
    tls["server_name"] = toStd(serverName);
    Json reality = Json::object();
    reality["enabled"] = true;
    reality["public_key"] = toStd(n.publicKey.value_or(QString()));
    reality["short_id"] = toStd(shortId);
    tls["reality"] = reality;
    tls["insecure"] = n.allowInsecure;
    Json utls = Json::object();
    utls["enabled"] = true;
    utls["fingerprint"] = toStd(hints.fingerprint.value_or(QStringLiteral("chrome")));
    tls["utls"] = utls;
    o["tls"] = tls;
    if (auto t = settingsTransport(n, network, false)) o["transport"] = *t;
    return o;
}

Json vlessTls(const NewSystemProduct& n, const QString& uuid) {
    Json o = head("vless", n);
    o["uuid"] = toStd(uuid);
    o["packet_encoding"] = "xudp";
    const TlsHints hints = vlessTlsHints(n);
    Json tls = baseTls(n);
    tls["insecure"] = n.allowInsecure;
    if (hints.fingerprint) {
        log::info(QStringLiteral("🔍 Using TLS fingerprint from node settings: ") + *hints.fingerprint);
        tls["utls"] = Json{{"enabled", true}, {"fingerprint", toStd(*hints.fingerprint)}};
    }
    o["tls"] = tls;
    if (auto t = settingsTransport(n, settingsNetwork(n), false)) o["transport"] = *t;
    return o;
}

Json hysteria2(const NewSystemProduct& n, const QString& password, const SavedSettings& e) {
    Json o = head("hysteria2", n);
    if (n.clientPortRange && n.clientPortRange->contains(QLatin1Char('-'))) {
        auto ports = core_values::hysteriaServerPorts(*n.clientPortRange);
        if (!ports)
            throw PlainException(QStringLiteral("Failed to convert Hysteria2 node to sing-box config: its port range \"%1\" "
                                                "is not a list of start-end port ranges")
                                     .arg(*n.clientPortRange));
        o.erase("server_port");
        o["server_ports"] = std::move(*ports);
        o["hop_interval"] = toStd(e.hopInterval);
    }
    o["password"] = toStd(password);
    Json tls = baseTls(n);
    if (n.allowInsecure) tls["insecure"] = true;
    o["tls"] = tls;
    if (nonEmpty(n.obfsPassword)) o["obfs"] = Json{{"type", "salamander"}, {"password", toStd(*n.obfsPassword)}};
    std::optional<qint64> mbps;
    if (e.hy2SpeedMode == QLatin1String("off")) {
        log::info(QStringLiteral("🔘 HY2 Speed Mode: Off (BBR congestion control)"));
    } else if (e.hy2SpeedMode == QLatin1String("server_default") && n.speedLimit > 0) {
        mbps = n.speedLimit;
        log::info(QStringLiteral("⚙️ HY2 Speed Mode: Server Default (%1Mbps via Brutal)").arg(*mbps));
    } else if (e.hy2SpeedMode == QLatin1String("custom")) {
        mbps = e.hy2CustomSpeedMbps;
        log::info(QStringLiteral("✍️ HY2 Speed Mode: Custom (%1Mbps via Brutal)").arg(*mbps));
    } else {
        log::info(QStringLiteral("⚠️ HY2 Speed Mode: Server Default requested but no server limit available, using BBR"));
    }
    if (mbps) {
        o["up_mbps"] = *mbps;
        o["down_mbps"] = *mbps;
    }
    return o;
}

Json shadowsocks(const NewSystemProduct& n, const QString& uuid) {
    const QString method = n.method ? *n.method : QStringLiteral("2022-blake3-aes-256-gcm");
    Json o = head("shadowsocks", n);
    o["method"] = toStd(method);
    o["password"] = toStd(shadowsocksPassword(n, method, uuid));
    return o;
}

Json trojan(const NewSystemProduct& n, const QString& password) {
    Json o = head("trojan", n);
    o["password"] = toStd(password);
    Json tls;
    if (const Json* own = settingsMember(n, "tls"); own && own->is_object()) {
        tls = convertStringBooleans(*own);
    } else {
        tls = baseTls(n);
    }
    tls["insecure"] = n.allowInsecure;
    o["tls"] = tls;
    if (auto t = settingsTransport(n, settingsNetwork(n), false)) o["transport"] = *t;
    return o;
}

Json anytls(const NewSystemProduct& n, const QString& password) {
    Json o = head("anytls", n);
    o["password"] = toStd(password);
    o["domain_resolver"] = "local";
    Json tls = Json::object();
    tls["enabled"] = true;
    tls["alpn"] = Json::array({"h2", "http/1.1"});
    tls["server_name"] = toStd(n.serverName.value_or(QString()));
    if (n.allowInsecure) tls["insecure"] = true;
    o["tls"] = tls;
    return o;
}

Json vmess(const NewSystemProduct& n, const QString& uuid) {
    Json o = head("vmess", n);
    o["uuid"] = toStd(uuid);
    o["security"] = "auto";
    o["alter_id"] = 0;
    o["global_padding"] = false;
    o["authenticated_length"] = true;
    if (const Json* t = settingsMember(n, "transport"); t && t->is_object()) o["transport"] = *t;
    std::optional<Json> tls;
    if (const Json* own = settingsMember(n, "tls"); own && own->is_object()) tls = *own;
    if (n.allowInsecure) {
        if (!tls) tls = Json{{"enabled", true}};
        (*tls)["insecure"] = true;
    }
    if (tls) o["tls"] = *tls;
    return o;
}

struct Converted {
    Json outbound;
    const char* errorPrefix;
};

} // namespace

Task<QString> ConfigAdapterService::generateSingleNodeConfig(QString dns1, QString dns2, ProductNode node,
                                                             ProxyChainSnapshotSink* sink, RoutingMode mode,
                                                             SavedSettings settings, QString userUuid) {
    const char* prefix = "Failed to convert VMess node to sing-box config";
    try {
        const SavedSettings e = _loadEffectiveSettings(settings);
        Json outbound;
        if (const auto* classic = std::get_if<UserClassicVmessProduct>(&node)) {
            if (classic->network == UserProductNetworkType::unknown || classic->crypto == UserProductCrypto::unknown)
                throw PlainException(QStringLiteral("Node \"%1\" uses a transport or encryption this app version does not "
                                                    "support — an app update is required")
                                         .arg(classic->name));
            outbound = *buildNodeOutbound(node, QStringLiteral("proxy"), e, userUuid);
        } else {
            const auto& n = std::get<NewSystemProduct>(node);
            const QString password = nonEmpty(n.password) ? *n.password : userUuid;
            switch (n.protocolType) {
            case NewProtocolType::vless:
                prefix = isReality(n) ? "Failed to convert VLESS node to sing-box config"
                                      : "Failed to convert VLESS+TLS node to sing-box config";
                outbound = isReality(n) ? vlessReality(n, userUuid) : vlessTls(n, userUuid);
                break;
            case NewProtocolType::hysteria2:
                prefix = "Failed to convert Hysteria2 node to sing-box config";
                outbound = hysteria2(n, password, e);
                break;
            case NewProtocolType::shadowsocks:
                // The key derivation's refusals keep their own message.
                outbound = shadowsocks(n, userUuid);
                prefix = "Failed to convert Shadowsocks config to sing-box config";
                break;
            case NewProtocolType::trojan:
                prefix = "Failed to convert Trojan node to sing-box config";
                outbound = trojan(n, password);
                break;
            case NewProtocolType::anytls:
                prefix = "Failed to convert AnyTLS node to sing-box config";
                outbound = anytls(n, password);
                break;
            case NewProtocolType::vmess: outbound = vmess(n, userUuid); break;
            case NewProtocolType::unknown:
                throw PlainException(QStringLiteral("Node \"%1\" uses a protocol this app version does not support — an app "
                                                    "update is required")
                                         .arg(n.name));
            }
            sanitizePanelMaps(outbound);
            // A node the core would refuse is refused here, with the reason, rather than by the core.
            if (const auto why = core_values::outboundRefusal(outbound))
                throw PlainException(QString::fromLatin1(prefix) + QStringLiteral(": Node \"%1\": ").arg(n.name) + *why);
        }
        try {
            Json doc = co_await _buildBaseConfig(dns1, dns2, outbound, sink, mode, e);
            co_return toQString(dumpJson(doc));
        } catch (const DirectPriorityConfigException&) {
            throw;
        } catch (const std::exception& err) {
            throw PlainException(QString::fromLatin1(prefix) + QStringLiteral(": ") + QString::fromUtf8(err.what()));
        }
    } catch (const std::exception& err) {
        log::error(QStringLiteral("❌ Error generating config: ") + QString::fromUtf8(err.what()));
        throw;
    }
}

Task<Json> ConfigAdapterService::_buildBaseConfig(QString dns1, QString dns2, Json nodeOutbound, ProxyChainSnapshotSink* sink,
                                                  RoutingMode mode, SavedSettings effective) {
    RuleSetDefinitions ruleSets = co_await getRuleSetConfigs(effective, std::nullopt);
    if (sink) sink->snapshot = ProxyChainRuntimeSnapshot::none();
    std::optional<ExitProxy> exit;
    if (effective.enableProxyChain) {
        exit = co_await loadExitProxy(effective.customProxyConfigId);
        if (sink) sink->snapshot = exit->snapshot;
    }
    const bool offerDirect = mode != RoutingMode::directPriority;
    const bool clash = effective.enableClashApi;
    Json outbounds = Json::array();
    auto append = [&outbounds](const Json& list) {
        for (const auto& o : list) outbounds.push_back(o);
    };
    if (!exit) {
        if (clash) append(outbound_groups::wrapOutboundWithUrlTest(nodeOutbound, offerDirect));
        else append(Json::array({nodeOutbound, outbound_groups::createDirectOutbound()}));
    } else {
        Json node = nodeOutbound;
        node["tag"] = outbound_groups::kChainSelectorTag;
        node.erase("detour");
        Json user = exit->coreReady;
        for (const char* k : {"detour", "tag", "remark", "name", "title"}) user.erase(k);
        user["tag"] = "proxy";
        user["detour"] = outbound_groups::kChainSelectorTag;
        if (clash) {
            append(outbound_groups::wrapOutboundWithUrlTest(user, offerDirect));
            outbounds.push_back(node);
        } else {
            append(Json::array({user, node, outbound_groups::createDirectOutbound()}));
        }
    }
    bool hasBlock = false;
    for (const auto& o : outbounds) hasBlock = hasBlock || o.value("tag", "") == "block";
    if (ruleSets.tags().contains(QStringLiteral("geosite-category-ads-all")) && !hasBlock)
        outbounds.push_back(Json{{"type", "block"}, {"tag", "block"}});

    Json doc = Json::object();
    doc["outbounds"] = std::move(outbounds);
    doc = co_await finishDocument(std::move(doc), dns1, dns2, mode, ruleSets, effective);
    Json experimental = co_await getExperimentalConfig(clash ? std::optional<int>(kClashApiPort) : std::nullopt,
                                                       effective.enableExperimentalCache, effective.enableFakeIp, mode);
    doc["experimental"] = std::move(experimental);
    co_return doc;
}

} // namespace qn
