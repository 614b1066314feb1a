#include "services/vpn/config/outbound_builder.h"

#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "exceptions/plain_exception.h"
#include "services/vpn/config/core_values.h"

#include <algorithm>
#include <set>
#include <string>

namespace qn {

namespace {

bool isMap(const Json& v) { return v.is_object(); }
bool nonEmptyText(const Json& v) { return v.is_string() && !v.get<std::string>().empty(); }
bool nonEmpty(const std::optional<QString>& s) { return s && !s->isEmpty(); }

const Json* member(const Json& map, const char* key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

std::optional<QString> textMember(const Json& map, const char* key) {
    const Json* v = member(map, key);
    if (!v || !v->is_string()) return std::nullopt;
    return toQString(v->get<std::string>());
}

// The node's TLS map from its settings, when it has one.
const Json* settingsTls(const NewSystemProduct& node) {
    const Json* tls = member(node.networkSettingsJson, "tls");
    return tls && tls->is_object() ? tls : nullptr;
}

// ---- allow-list of what the core accepts ----

enum class Kind { boolean, text, textList, uint, object, headers };

using AllowedFields = std::vector<std::pair<std::string, Kind>>;

bool kindMatches(const Json& v, Kind kind) {
    switch (kind) {
    case Kind::boolean: return v.is_boolean();
    case Kind::text: return v.is_string();
    case Kind::uint: return v.is_number_unsigned() || (v.is_number_integer() && v.get<qint64>() >= 0);
    case Kind::object: return v.is_object();
    case Kind::textList:
        if (v.is_string()) return true;
        if (!v.is_array()) return false;
        for (const auto& e : v)
            if (!e.is_string()) return false;
        return true;
    case Kind::headers:
        if (!v.is_object()) return false;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (!kindMatches(it.value(), Kind::textList)) return false;
        return true;
    }
    return false;
}

Json keepKnown(const Json& map, const AllowedFields& allowed) {
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        for (const auto& [name, kind] : allowed) {
            if (name == it.key() && kindMatches(it.value(), kind)) {
                out[it.key()] = it.value();
                break;
            }
        }
    }
    return out;
}

const AllowedFields kTlsFields = {
    {"enabled", Kind::boolean},       {"disable_sni", Kind::boolean},   {"server_name", Kind::text},
    {"insecure", Kind::boolean},      {"alpn", Kind::textList},         {"min_version", Kind::text},
    {"max_version", Kind::text},      {"cipher_suites", Kind::textList}, {"certificate", Kind::textList},
    {"certificate_path", Kind::text}, {"fragment", Kind::boolean},      {"fragment_fallback_delay", Kind::text},
    {"record_fragment", Kind::boolean}, {"ech", Kind::object},          {"utls", Kind::object},
    {"reality", Kind::object},
};
// The two deprecated ECH switches end the core at start; they are never passed on.
const AllowedFields kEchFields = {{"enabled", Kind::boolean}, {"config", Kind::textList}, {"config_path", Kind::text}};
const AllowedFields kUtlsFields = {{"enabled", Kind::boolean}, {"fingerprint", Kind::text}};
const AllowedFields kRealityFields = {{"enabled", Kind::boolean}, {"public_key", Kind::text}, {"short_id", Kind::text}};
const std::set<std::string> kFingerprints = {"",       "chrome", "firefox", "edge",       "safari",     "360",
                                             "qq",     "ios",    "android", "random",     "randomized", "chrome_psk",
                                             "chrome_psk_shuffle", "chrome_padding_psk_shuffle", "chrome_pq",
                                             "chrome_pq_psk"};
const std::set<std::string> kTlsVersions = {"1.0", "1.1", "1.2", "1.3"};

const std::vector<std::pair<std::string, AllowedFields>> kTransportFields = {
    {"http",
     {{"type", Kind::text}, {"host", Kind::textList}, {"path", Kind::text}, {"method", Kind::text},
      {"headers", Kind::headers}, {"idle_timeout", Kind::text}, {"ping_timeout", Kind::text}}},
    {"ws",
     {{"type", Kind::text}, {"path", Kind::text}, {"headers", Kind::headers}, {"max_early_data", Kind::uint},
      {"early_data_header_name", Kind::text}}},
    {"grpc",
     {{"type", Kind::text}, {"service_name", Kind::text}, {"idle_timeout", Kind::text}, {"ping_timeout", Kind::text},
      {"permit_without_stream", Kind::boolean}}},
    {"httpupgrade", {{"type", Kind::text}, {"host", Kind::text}, {"path", Kind::text}, {"headers", Kind::headers}}},
    {"quic", {{"type", Kind::text}}},
};

} // namespace

std::optional<Json> sanitizeOutboundTls(const Json& tls) {
    if (!tls.is_object()) return std::nullopt;
    Json out = keepKnown(tls, kTlsFields);
    for (const char* v : {"min_version", "max_version"}) {
        if (out.contains(v) && !kTlsVersions.count(out[v].get<std::string>())) out.erase(v);
    }
    if (out.contains("ech")) out["ech"] = keepKnown(out["ech"], kEchFields);
    if (out.contains("utls")) {
        Json utls = keepKnown(out["utls"], kUtlsFields);
        if (utls.contains("fingerprint") && !kFingerprints.count(utls["fingerprint"].get<std::string>()))
            utls.erase("fingerprint");
        out["utls"] = std::move(utls);
    }
    if (out.contains("reality")) out["reality"] = keepKnown(out["reality"], kRealityFields);
    return out;
}

std::optional<Json> sanitizeTransport(const Json& transport) {
    if (!transport.is_object()) return std::nullopt;
    const Json* type = member(transport, "type");
    if (!type || !type->is_string()) return std::nullopt;
    for (const auto& [name, fields] : kTransportFields) {
        if (name == type->get<std::string>()) return keepKnown(transport, fields);
    }
    return std::nullopt;
}

namespace {

bool allKnown(const Json& map, const AllowedFields& allowed) {
    if (!map.is_object()) return false;
    for (auto it = map.begin(); it != map.end(); ++it) {
        bool known = false;
        for (const auto& [name, kind] : allowed) {
            if (name == it.key()) {
                known = kindMatches(it.value(), kind);
                break;
            }
        }
        if (!known) return false;
    }
    return true;
}

// Whether sanitizing would leave the map as it is (the common case: maps this client built), in
// one pass over its members.
bool tlsAlreadyClean(const Json& tls) {
    if (!tls.is_object()) return false;
    for (auto it = tls.begin(); it != tls.end(); ++it) {
        const std::string& name = it.key();
        const Json& value = it.value();
        const auto known = std::find_if(kTlsFields.begin(), kTlsFields.end(), [&](const auto& f) { return f.first == name; });
        if (known == kTlsFields.end() || !kindMatches(value, known->second)) return false;
        if ((name == "min_version" || name == "max_version") && !kTlsVersions.count(value.get_ref<const std::string&>()))
            return false;
        if (name == "ech" && !allKnown(value, kEchFields)) return false;
        if (name == "reality" && !allKnown(value, kRealityFields)) return false;
        if (name == "utls") {
            if (!allKnown(value, kUtlsFields)) return false;
            const auto fingerprint = value.find("fingerprint");
            if (fingerprint != value.end() && !kFingerprints.count(fingerprint->get_ref<const std::string&>())) return false;
        }
    }
    return true;
}

bool transportAlreadyClean(const Json& transport) {
    const Json* type = member(transport, "type");
    if (!type || !type->is_string()) return false;
    for (const auto& [name, fields] : kTransportFields)
        if (name == type->get<std::string>()) return allKnown(transport, fields);
    return false;
}

} // namespace

void sanitizePanelMaps(Json& outbound) {
    if (!outbound.is_object()) return;
    for (const bool tls : {true, false}) {
        const char* key = tls ? "tls" : "transport";
        const auto member = outbound.find(key);
        if (member == outbound.end()) continue;
        if (tls ? tlsAlreadyClean(*member) : transportAlreadyClean(*member)) continue;
        auto clean = tls ? sanitizeOutboundTls(*member) : sanitizeTransport(*member);
        if (clean) *member = std::move(*clean);
        else outbound.erase(key);
    }
}

Json convertStringBooleans(const Json& map) {
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const Json& v = it.value();
        if (v.is_object()) out[it.key()] = convertStringBooleans(v);
        else if ((it.key() == "enabled" || it.key() == "insecure") && v.is_string())
            out[it.key()] = toQString(v.get<std::string>()).toLower() == QLatin1String("true");
        else out[it.key()] = v;
    }
    return out;
}

QString processUuid(const QString& uuid, const QString& method) {
    int need = 0;
    if (method == QLatin1String("2022-blake3-aes-128-gcm")) need = 16;
    else if (method == QLatin1String("2022-blake3-aes-256-gcm")) need = 32;
    else throw PlainException(QStringLiteral("Unsupported encryption type: ") + method);
    if (uuid.size() < need)
        throw PlainException(QStringLiteral("UUID too short for %1 (need %2, got %3)").arg(method).arg(need).arg(uuid.size()));
    return QString::fromLatin1(crypto::base64Encode(uuid.left(need).toUtf8()));
}

std::optional<Json> buildTransportFromNetworkSettings(const Json& settings, const std::optional<QString>& network,
                                                      bool allowNetworkSettingsGrpcFallback) {
    if (!network || *network == QLatin1String("tcp")) return std::nullopt;
    if (*network == QLatin1String("grpc")) {
        const Json* source = member(settings, "grpcSettings");
        if (!source && allowNetworkSettingsGrpcFallback) source = member(settings, "network_settings");
        Json t = Json::object();
        t["type"] = "grpc";
        const Json* name = source && source->is_object() ? member(*source, "serviceName") : nullptr;
        t["service_name"] = name ? *name : Json("");
        return t;
    }
    if (*network == QLatin1String("ws")) {
        Json t = Json::object();
        t["type"] = "ws";
        if (const Json* ws = member(settings, "wsSettings"); ws && ws->is_object()) {
            const Json* path = member(*ws, "path");
            if (path && !path->is_null() && !jsonText(*path).value_or(QString()).isEmpty()) t["path"] = *path;
            if (const Json* headers = member(*ws, "headers"); headers && !headers->is_null()) t["headers"] = *headers;
        }
        return t;
    }
    if (*network == QLatin1String("h2")) {
        Json t = Json::object();
        t["type"] = "http";
        if (const Json* h = member(settings, "httpSettings"); h && h->is_object()) {
            if (const Json* host = member(*h, "host"); host && !host->is_null()) t["host"] = *host;
            const Json* path = member(*h, "path");
            if (path && !path->is_null() && !jsonText(*path).value_or(QString()).isEmpty()) t["path"] = *path;
        }
        return t;
    }
    return std::nullopt;
}

namespace outbound_detail {

const Json* settingsMember(const NewSystemProduct& node, const char* key) { return member(node.networkSettingsJson, key); }

std::optional<QString> settingsNetwork(const NewSystemProduct& node) { return textMember(node.networkSettingsJson, "network"); }

std::optional<Json> settingsTransport(const NewSystemProduct& node, const std::optional<QString>& network,
                                      bool allowNetworkSettingsGrpcFallback) {
    if (!isMap(node.networkSettingsJson)) return std::nullopt;
    return buildTransportFromNetworkSettings(node.networkSettingsJson, network, allowNetworkSettingsGrpcFallback);
}

Json baseTls(const NewSystemProduct& node) {
    Json tls = Json::object();
    tls["enabled"] = true;
    if (nonEmpty(node.serverName)) tls["server_name"] = toStd(*node.serverName);
    return tls;
}

bool isReality(const NewSystemProduct& node) {
    if (const Json* sec = member(node.networkSettingsJson, "security"); sec && !sec->is_null()) {
        if (jsonText(*sec).value_or(QString()).toLower() == QLatin1String("reality")) return true;
    }
    return nonEmpty(node.publicKey);
}

QString vlessNetwork(const NewSystemProduct& node) {
    const Json& ns = node.networkSettingsJson;
    if (!isMap(ns)) return QStringLiteral("tcp");
    if (const auto n = textMember(ns, "network"); n && !n->isEmpty()) return *n;
    if (const Json* t = member(ns, "transport"); t && t->is_object()) {
        const auto type = textMember(*t, "type");
        return type && !type->isEmpty() ? *type : QStringLiteral("tcp");
    }
    return member(ns, "grpcSettings") ? QStringLiteral("grpc") : QStringLiteral("tcp");
}

TlsHints vlessTlsHints(const NewSystemProduct& node) {
    TlsHints h;
    if (const Json* tls = settingsTls(node)) {
        h.insecure = node.allowInsecure;
        if (const Json* utls = member(*tls, "utls"); utls && utls->is_object()) h.fingerprint = textMember(*utls, "fingerprint");
    } else if (node.allowInsecure) {
        h.insecure = true;
    }
    return h;
}

std::optional<Json> vlessTransport(const NewSystemProduct& node) {
    const Json& ns = node.networkSettingsJson;
    if (!isMap(ns)) return std::nullopt;
    if (const Json* t = member(ns, "transport"); t && t->is_object()) return *t;
    return settingsTransport(node, settingsNetwork(node), true);
}

QString shadowsocksPassword(const NewSystemProduct& node, const QString& method, const QString& userUuid) {
    if (nonEmpty(node.password)) return *node.password;
    if (method.startsWith(QLatin1String("2022-blake3"))) {
        // A package repeats the method: the key of the last one is kept (per thread: nodes are built on several).
        thread_local QString lastUuid, lastMethod, lastKey;
        if (lastKey.isNull() || lastUuid != userUuid || lastMethod != method) {
            lastKey = processUuid(userUuid, method);
            lastUuid = userUuid;
            lastMethod = method;
        }
        const QString key = lastKey;
        return node.serverKey ? *node.serverKey + QLatin1Char(':') + key : key;
    }
    if (node.serverKey) return *node.serverKey;
    return userUuid;
}

} // namespace outbound_detail

namespace {

using namespace outbound_detail;

Json head(const char* type, const QString& tag, const QString& server, qint64 port) {
    Json o = Json::object();
    auto& members = o.get_ref<Json::object_t&>();
    // Room for every member an outbound gets, so the map is not moved while it is filled.
    members.reserve(12);
    members.emplace("type", type);
    members.emplace("tag", toStd(tag));
    members.emplace("server", toStd(server));
    members.emplace("server_port", port);
    return o;
}

// The "tls" member of Hysteria2 and Trojan.
Json tlsFromSettingsOrDefault(const NewSystemProduct& node) {
    Json tls;
    if (const Json* own = settingsTls(node)) {
        tls = convertStringBooleans(*own);
        if (node.allowInsecure) tls["insecure"] = true;
        return tls;
    }
    tls = baseTls(node);
    if (node.allowInsecure) tls["insecure"] = true;
    return tls;
}

void logSkipped(const QString& name, const QString& why) {
    log::warn(QStringLiteral("⚠️ Node \"%1\": %2 — skipping to avoid poisoning the whole config").arg(name, why));
}

std::optional<Json> vless(const NewSystemProduct& node, const QString& tag, const QString& uuid) {
    const bool reality = isReality(node);
    if (reality && !nonEmpty(node.publicKey)) {
        log::warn(QStringLiteral("⚠️ REALITY node \"%1\" has security=reality but no public_key — skipping to avoid "
                                 "poisoning the whole config")
                      .arg(node.name));
        return std::nullopt;
    }
    if (reality && !core_values::isRealityPublicKey(QStringView(*node.publicKey))) {
        logSkipped(node.name, QString::fromLatin1(core_values::kBadRealityKey));
        return std::nullopt;
    }
    if (reality && nonEmpty(node.shortId) && !core_values::isRealityShortId(QStringView(*node.shortId))) {
        logSkipped(node.name, QString::fromLatin1(core_values::kBadRealityShortId));
        return std::nullopt;
    }
    Json o = head("vless", tag, node.address, node.port);
    o["uuid"] = toStd(uuid);
    o["packet_encoding"] = "xudp";
    const TlsHints hints = vlessTlsHints(node);
    const QString network = vlessNetwork(node);
    Json tls = Json::object();
    tls["enabled"] = true;
    if (reality) {
        if (network == QLatin1String("tcp")) o["flow"] = "xtls-rprx-vision";
        Json r = Json::object();
        r["enabled"] = true;
        r["public_key"] = toStd(*node.publicKey);
        if (nonEmpty(node.shortId)) r["short_id"] = toStd(*node.shortId);
        tls["reality"] = std::move(r);
        QString serverName = nonEmpty(node.serverName) ? *node.serverName : QString();
        const Json& ns = node.networkSettingsJson;
        if (serverName.isEmpty() && isMap(ns)) {
            auto firstName = [](const Json* list) -> QString {
                if (!list || !list->is_array()) return {};
                for (const auto& e : *list)
                    if (nonEmptyText(e)) return toQString(e.get<std::string>());
                return {};
            };
            const Json* rs = member(ns, "realitySettings");
            serverName = firstName(rs && rs->is_object() ? member(*rs, "serverNames") : nullptr);
            if (serverName.isEmpty()) serverName = firstName(member(ns, "serverNames"));
        }
        if (serverName.isEmpty()) serverName = QString::fromLatin1(kDefaultRealityServerName);
        tls["server_name"] = toStd(serverName);
        if (hints.insecure) tls["insecure"] = *hints.insecure;
        Json utls = Json::object();
        utls["enabled"] = true;
        utls["fingerprint"] = toStd(hints.fingerprint.value_or(QStringLiteral("chrome")));
        tls["utls"] = std::move(utls);
    } else {
        tls = baseTls(node);
        if (hints.insecure) tls["insecure"] = *hints.insecure;
        if (hints.fingerprint) {
            Json utls = Json::object();
            utls["enabled"] = true;
            utls["fingerprint"] = toStd(*hints.fingerprint);
            tls["utls"] = std::move(utls);
        }
    }
    o["tls"] = std::move(tls);
    if (auto t = vlessTransport(node)) o["transport"] = std::move(*t);
    return o;
}

std::optional<Json> hysteria2(const NewSystemProduct& node, const QString& tag, const SavedSettings& settings,
                              const QString& uuid) {
    std::optional<Json> ports;
    if (node.clientPortRange && node.clientPortRange->contains(QLatin1Char('-'))) {
        ports = core_values::hysteriaServerPorts(*node.clientPortRange);
        if (!ports) {
            logSkipped(node.name, QStringLiteral("its port range \"%1\" is not a list of start-end port ranges")
                                      .arg(*node.clientPortRange));
            return std::nullopt;
        }
    }
    Json o = head("hysteria2", tag, node.address, node.port);
    const QString pw = node.password.value_or(QString()).trimmed();
    o["password"] = toStd(pw.isEmpty() ? uuid : pw);
    o["tls"] = tlsFromSettingsOrDefault(node);
    if (nonEmpty(node.obfsPassword)) {
        Json obfs = Json::object();
        obfs["type"] = "salamander";
        obfs["password"] = toStd(*node.obfsPassword);
        o["obfs"] = std::move(obfs);
    }
    if (ports) {
        o["server_ports"] = std::move(*ports);
        o["hop_interval"] = toStd(settings.hopInterval);
        o.erase("server_port");
    }
    if (const auto n = textMember(node.networkSettingsJson, "network"); n && !n->isEmpty()) {
        if (!core_values::isHysteriaNetwork(*n)) {
            logSkipped(node.name, QStringLiteral("its Hysteria2 network \"%1\" is neither tcp nor udp").arg(*n));
            return std::nullopt;
        }
        o["network"] = toStd(*n);
    }
    std::optional<qint64> mbps;
    if (settings.hy2SpeedMode == QLatin1String("server_default") && node.speedLimit >= 1) mbps = node.speedLimit;
    else if (settings.hy2SpeedMode == QLatin1String("custom")) mbps = settings.hy2CustomSpeedMbps;
    if (mbps) {
        o["up_mbps"] = *mbps;
        o["down_mbps"] = *mbps;
    }
    return o;
}

std::optional<Json> shadowsocks(const NewSystemProduct& node, const QString& tag, const QString& uuid) {
    if (!nonEmpty(node.method)) {
        log::warn(QStringLiteral("⚠️ Shadowsocks method not provided by server, skipping node"));
        return std::nullopt;
    }
    Json o = head("shadowsocks", tag, node.address, node.port);
    o["method"] = toStd(*node.method);
    o["password"] = toStd(shadowsocksPassword(node, *node.method, uuid));
    return o;
}

Json trojan(const NewSystemProduct& node, const QString& tag, const QString& uuid) {
    Json o = head("trojan", tag, node.address, node.port);
    o["password"] = toStd(nonEmpty(node.password) ? *node.password : uuid);
    o["tls"] = tlsFromSettingsOrDefault(node);
    if (auto t = vlessTransport(node)) o["transport"] = std::move(*t);
    return o;
}

Json anytls(const NewSystemProduct& node, const QString& tag, const QString& uuid) {
    Json tls = Json::object();
    tls["enabled"] = true;
    tls["alpn"] = Json::array({"h2", "http/1.1"});
    if (const Json* own = settingsTls(node)) {
        const Json converted = convertStringBooleans(*own);
        for (auto it = converted.begin(); it != converted.end(); ++it) tls[it.key()] = it.value();
    }
    const QString name = nonEmpty(node.serverName) ? *node.serverName : nonEmpty(node.sni) ? *node.sni : QString();
    if (!name.isEmpty()) tls["server_name"] = toStd(name);
    else if (!(tls.contains("server_name") && nonEmptyText(tls["server_name"]))) tls["server_name"] = toStd(node.address);
    if (!tls["alpn"].is_array() || tls["alpn"].empty()) tls["alpn"] = Json::array({"h2", "http/1.1"});
    if (node.allowInsecure) tls["insecure"] = true;
    Json o = head("anytls", tag, node.address, node.port);
    o["password"] = toStd(nonEmpty(node.password) ? *node.password : uuid);
    const auto resolver = textMember(node.networkSettingsJson, "domain_resolver");
    o["domain_resolver"] = toStd(resolver && !resolver->isEmpty() ? *resolver : QStringLiteral("local"));
    o["tls"] = std::move(tls);
    return o;
}

Json vmess(const NewSystemProduct& node, const QString& tag, const QString& uuid) {
    Json o = head("vmess", tag, node.address, node.port);
    o["uuid"] = toStd(uuid);
    o["security"] = "auto";
    o["alter_id"] = 0;
    const Json& ns = node.networkSettingsJson;
    if (isMap(ns)) {
        if (const Json* t = member(ns, "transport"); t && t->is_object()) o["transport"] = *t;
        if (const Json* tls = settingsTls(node)) {
            Json copy = *tls;
            if (node.allowInsecure) copy["insecure"] = true;
            o["tls"] = std::move(copy);
        }
    }
    if (node.allowInsecure && !o.contains("tls")) {
        Json tls = Json::object();
        tls["enabled"] = true;
        if (nonEmpty(node.serverName)) tls["server_name"] = toStd(*node.serverName);
        tls["insecure"] = true;
        o["tls"] = std::move(tls);
    }
    return o;
}

Json classicVmess(const UserClassicVmessProduct& node, const QString& tag, const QString& uuid) {
    Json o = head("vmess", tag, node.address, node.port);
    o["uuid"] = toStd(uuid);
    o["security"] = "auto";
    o["alter_id"] = 0;
    o["global_padding"] = false;
    o["authenticated_length"] = true;
    const QString host = node.host.value_or(QString());
    if (node.tls) {
        Json tls = Json::object();
        tls["enabled"] = true;
        tls["server_name"] = host.isEmpty() ? Json(nullptr) : Json(toStd(host));
        tls["insecure"] = true;
        o["tls"] = std::move(tls);
    }
    if (node.network == UserProductNetworkType::websocket && nonEmpty(node.wsPath)) {
        Json t = Json::object();
        t["type"] = "ws";
        t["path"] = toStd(*node.wsPath);
        if (!host.isEmpty()) t["headers"] = Json{{"Host", toStd(host)}};
        o["transport"] = std::move(t);
    }
    return o;
}

} // namespace

std::optional<Json> buildNodeOutbound(const ProductNode& node, const QString& tag, const SavedSettings& settings,
                                      const QString& userUuid) {
    std::optional<Json> out;
    if (const auto* classic = std::get_if<UserClassicVmessProduct>(&node)) {
        out = classicVmess(*classic, tag, userUuid);
    } else {
        const auto& n = std::get<NewSystemProduct>(node);
        switch (n.protocolType) {
        case NewProtocolType::vless: out = vless(n, tag, userUuid); break;
        case NewProtocolType::hysteria2: out = hysteria2(n, tag, settings, userUuid); break;
        case NewProtocolType::shadowsocks: out = shadowsocks(n, tag, userUuid); break;
        case NewProtocolType::trojan: out = trojan(n, tag, userUuid); break;
        case NewProtocolType::anytls: out = anytls(n, tag, userUuid); break;
        case NewProtocolType::vmess: out = vmess(n, tag, userUuid); break;
        case NewProtocolType::unknown:
            log::warn(QStringLiteral("⚠️ Node \"%1\" uses a protocol this build does not support — the app needs an "
                                     "update. Skipping.")
                          .arg(n.name));
            return std::nullopt;
        }
    }
    if (!out) return out;
    sanitizePanelMaps(*out);
    // A TLS map taken over from the panel can carry a REALITY part of its own.
    const auto* n = std::get_if<NewSystemProduct>(&node);
    if (n && n->protocolType != NewProtocolType::vless && settingsTls(*n)) {
        if (const auto why = core_values::outboundRefusal(*out)) {
            logSkipped(n->name, *why);
            return std::nullopt;
        }
    }
    return out;
}

} // namespace qn
