#include "services/proxy_chain/proxy_chain_service.h"

#include "services/vpn/config/outbound_builder.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qn {

namespace {

const std::vector<std::string> kDialFields = {
    "detour",          "bind_interface", "inet4_bind_address", "inet6_bind_address", "protect_path",
    "routing_mark",    "reuse_addr",     "netns",              "connect_timeout",    "tcp_fast_open",
    "tcp_multi_path",  "udp_fragment",   "domain_resolver",    "network_strategy",   "network_type",
    "fallback_network_type", "fallback_delay", "domain_strategy"};

const std::map<std::string, std::vector<std::string>>& protocolFields() {
    static const std::map<std::string, std::vector<std::string>> fields = {
        {"vless", {"server", "server_port", "uuid", "flow", "network", "tls", "multiplex", "transport", "packet_encoding"}},
        {"vmess",
         {"server", "server_port", "uuid", "security", "alter_id", "global_padding", "authenticated_length", "network",
          "tls", "packet_encoding", "multiplex", "transport"}},
        {"trojan", {"server", "server_port", "password", "network", "tls", "multiplex", "transport"}},
        {"socks", {"server", "server_port", "version", "username", "password", "network", "udp_over_tcp"}},
        {"http", {"server", "server_port", "username", "password", "tls", "path", "headers"}},
        {"tuic",
         {"server", "server_port", "uuid", "password", "congestion_control", "udp_relay_mode", "udp_over_stream",
          "zero_rtt_handshake", "heartbeat", "network", "tls"}},
        {"shadowsocks",
         {"server", "server_port", "method", "password", "plugin", "plugin_opts", "network", "udp_over_tcp", "multiplex"}},
        {"hysteria2",
         {"server", "server_port", "server_ports", "hop_interval", "up_mbps", "down_mbps", "obfs", "password", "network",
          "tls", "brutal_debug"}},
        {"anytls",
         {"server", "server_port", "tls", "password", "idle_session_check_interval", "idle_session_timeout",
          "min_idle_session"}},
    };
    return fields;
}

bool text(const Json& o, const char* key) { return o.contains(key) && o[key].is_string() && !o[key].get<std::string>().empty(); }

} // namespace

std::optional<Json> ProxyChainService::normalizeOutbound(const Json& input) {
    if (input.is_string()) return normalizeOutbound(toQString(input.get<std::string>()));
    if (!input.is_object() || !text(input, "type")) return std::nullopt;
    Json out = input;
    out.erase("tag");
    out.erase("detour");
    return out;
}

std::optional<Json> ProxyChainService::normalizeOutbound(const QString& text) {
    const auto parsed = parseJson(text.trimmed().toUtf8());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return normalizeOutbound(*parsed);
}

Json ProxyChainService::sanitizeOutboundForCore(const Json& outbound) {
    Json out = Json::object();
    if (!outbound.is_object() || !text(outbound, "type")) return out;
    const auto it = protocolFields().find(outbound["type"].get<std::string>());
    if (it == protocolFields().end()) return out;
    std::set<std::string> allowed(it->second.begin(), it->second.end());
    allowed.insert(kDialFields.begin(), kDialFields.end());
    allowed.insert({"type", "tag"});
    for (auto m = outbound.begin(); m != outbound.end(); ++m)
        if (allowed.count(m.key())) out[m.key()] = m.value();
    sanitizePanelMaps(out);
    return out.size() > 1 ? out : Json::object();
}

std::optional<QString> ProxyChainService::validateOutboundConfig(const Json& outbound) {
    if (!outbound.is_object() || !text(outbound, "type")) return QStringLiteral("missing protocol type");
    const std::string type = outbound["type"].get<std::string>();
    if (!protocolFields().count(type)) return QStringLiteral("unsupported protocol: ") + toQString(type);
    if (!text(outbound, "server")) return QStringLiteral("missing server address");
    const bool ranged = type == "hysteria2" && outbound.contains("server_ports");
    if (!ranged) {
        const auto port = outbound.contains("server_port") ? jsonInteger(outbound["server_port"]) : std::nullopt;
        if (!port || *port < 1 || *port > 65535) return QStringLiteral("invalid server port");
    }
    if ((type == "vless" || type == "vmess" || type == "tuic") && !text(outbound, "uuid")) return QStringLiteral("missing uuid");
    if ((type == "trojan" || type == "hysteria2" || type == "anytls" || type == "shadowsocks") && !text(outbound, "password"))
        return QStringLiteral("missing password");
    if (type == "shadowsocks" && !text(outbound, "method")) return QStringLiteral("missing encryption method");
    if ((type == "hysteria2" || type == "anytls" || type == "tuic") && !outbound.contains("tls"))
        return QStringLiteral("TLS required");
    return std::nullopt;
}

} // namespace qn
