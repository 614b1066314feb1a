#include "services/proxy_chain/proxy_chain_service.h"

#include "core/log/log.h"
#include "utils/reality_values.h"

#include <arpa/inet.h>

#include <QStringList>
#include <cmath>
#include <cstring>

namespace qn {

namespace PCS = ProxyChainService;

namespace {

constexpr qsizetype kMaxOutboundText = 10240;
constexpr qsizetype kMaxInputText = 4096;

const QStringList& supportedProtocols() {
    static const QStringList list = {QStringLiteral("vmess"),     QStringLiteral("trojan"), QStringLiteral("vless"),
                                     QStringLiteral("shadowsocks"), QStringLiteral("hysteria2"), QStringLiteral("anytls"),
                                     QStringLiteral("socks"),     QStringLiteral("http")};
    return list;
}

const QStringList& vlessFlows() {
    static const QStringList list = {QStringLiteral("xtls-rprx-vision"), QStringLiteral("xtls-rprx-vision-udp443"),
                                     QStringLiteral("xtls-rprx-direct"), QStringLiteral("xtls-rprx-splice")};
    return list;
}

const QStringList& shadowsocksMethods() {
    static const QStringList list = {
        QStringLiteral("2022-blake3-aes-128-gcm"), QStringLiteral("2022-blake3-aes-256-gcm"),
        QStringLiteral("2022-blake3-chacha20-poly1305"), QStringLiteral("aes-128-gcm"), QStringLiteral("aes-192-gcm"),
        QStringLiteral("aes-256-gcm"), QStringLiteral("chacha20-ietf-poly1305"), QStringLiteral("xchacha20-ietf-poly1305"),
        QStringLiteral("none")};
    return list;
}

const QStringList& multiplexProtocols() {
    static const QStringList list = {QStringLiteral("smux"), QStringLiteral("yamux"), QStringLiteral("h2mux")};
    return list;
}

bool isMultiplexCapable(const QString& type) {
    return type == QLatin1String("vmess") || type == QLatin1String("vless") || type == QLatin1String("trojan") ||
           type == QLatin1String("shadowsocks");
}

const Json& member(const Json& object, const char* key) {
    static const Json nothing;
    if (!object.is_object()) return nothing;
    const auto it = object.find(key);
    return it == object.end() ? nothing : *it;
}

bool has(const Json& object, const char* key) { return object.is_object() && object.contains(key); }
bool present(const Json& object, const char* key) { return has(object, key) && !object[key].is_null(); }

std::optional<QString> lower(std::optional<QString> text) {
    if (text) *text = text->toLower();
    return text;
}

// An optional sign, then decimal digits or "0x" and hexadecimal digits.
std::optional<qint64> parseIntegerText(const QString& raw) {
    QString t = raw.trimmed();
    if (t.isEmpty()) return std::nullopt;
    bool negative = false;
    if (t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-'))) {
        negative = t.startsWith(QLatin1Char('-'));
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X"))) {
        base = 16;
        t = t.mid(2);
    }
    if (t.isEmpty()) return std::nullopt;
    for (const QChar c : t) {
        const bool ok = base == 10 ? (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                                   : (c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')));
        if (!ok) return std::nullopt;
    }
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, base);
    if (!ok) return std::nullopt;
    return negative ? -v : v;
}

std::optional<qint64> truncated(double d) {
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return qint64(std::trunc(d));
}

std::optional<std::pair<qint64, qint64>> rangeOfValue(const Json& value) { return PCS::_parsePortRange(PCS::_valueText(value)); }

Json extractTlsMap(const Json& value) { return value.is_object() ? value : Json::object(); }

// Tells which security an outbound asks for, from its own words first, then from its TLS map.
std::optional<QString> resolveSecurityHint(const Json& outbound, const Json& tls) {
    if (auto s = lower(PCS::_firstNonEmptyString(outbound, {"security"}))) return s;
    const Json& raw = member(outbound, "tls");
    if (raw.is_string()) {
        const QString t = toQString(raw.get<std::string>()).trimmed().toLower();
        if (!t.isEmpty()) return t;
    }
    if (raw.is_boolean() && raw.get<bool>()) return QStringLiteral("tls");
    const Json& reality = member(tls, "reality");
    if (reality.is_object() &&
        (PCS::_toBool(member(reality, "enabled")) || PCS::_firstNonEmptyString(reality, {"public_key", "short_id"})))
        return QStringLiteral("reality");
    if (PCS::_toBool(member(tls, "enabled")) || !tls.empty()) return QStringLiteral("tls");
    return std::nullopt;
}

bool containsControlChars(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() <= 0x1F || c.unicode() == 0x7F) return true;
    return false;
}

// Strict dotted quad.
std::optional<quint32> parseIPv4(const QString& text) {
    const QStringList groups = text.split(QLatin1Char('.'));
    if (groups.size() != 4) return std::nullopt;
    quint32 v = 0;
    for (const QString& g : groups) {
        if (g.isEmpty() || g.size() > 3) return std::nullopt;
        for (const QChar c : g)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const int n = g.toInt();
        if (n > 255) return std::nullopt;
        v = (v << 8) | quint32(n);
    }
    return v;
}

bool privateIPv4(quint32 a) {
    const quint32 first = a >> 24, second = (a >> 16) & 0xFF;
    return first == 0 || first == 10 || first == 127 || (first == 169 && second == 254) ||
           (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168) ||
           (first == 100 && second >= 64 && second <= 127);
}

// Private and local ranges, and the multicast, reserved and broadcast ones no proxy answers on.
bool refusedIPv4(quint32 a) { return privateIPv4(a) || (a >> 28) >= 0xE; }

QString withoutBrackets(QString host) {
    host = host.trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    return host;
}

std::optional<QString> dumpedText(const Json& value) {
    try {
        return toQString(value.dump(-1, ' ', false, Json::error_handler_t::strict));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QString> validateProtocolSpecific(const Json& o, const QString& type) {
    if (type == QLatin1String("vmess")) {
        if (!PCS::_isValidUUID(member(o, "uuid"))) return QStringLiteral("VMess requires valid uuid");
    } else if (type == QLatin1String("vless")) {
        if (!PCS::_isValidUUID(member(o, "uuid"))) return QStringLiteral("VLESS requires valid uuid");
        const Json& flow = member(o, "flow");
        if (flow.is_string() && !flow.get<std::string>().empty()) {
            const QString f = toQString(flow.get<std::string>());
            if (!vlessFlows().contains(f)) return QStringLiteral("Invalid VLESS flow: ") + f;
        }
        const Json tls = extractTlsMap(member(o, "tls"));
        const Json& realityRaw = member(tls, "reality");
        const Json reality = realityRaw.is_object() ? realityRaw : Json::object();
        const bool inUse = resolveSecurityHint(o, tls) == QStringLiteral("reality") ||
                           PCS::_toBool(member(reality, "enabled")) ||
                           PCS::_firstNonEmptyString(reality, {"public_key", "short_id"}).has_value();
        if (inUse && !PCS::_firstNonEmptyString(reality, {"public_key"}) && !PCS::_firstNonEmptyString(o, {"pbk", "publicKey"}))
            return QStringLiteral("VLESS reality requires public key");
        // The core refuses a malformed key or short id at start, and with it every chained connect.
        if (inUse) {
            std::optional<QString> key = PCS::_firstNonEmptyString(reality, {"public_key"});
            if (!key) key = PCS::_firstNonEmptyString(o, {"pbk", "publicKey"});
            if (!reality_values::isPublicKey(QStringView(*key)))
                return QStringLiteral("VLESS reality public key is not 32 bytes of unpadded URL-safe base64");
            std::optional<QString> shortId = PCS::_firstNonEmptyString(reality, {"short_id"});
            if (!shortId) shortId = PCS::_firstNonEmptyString(o, {"sid", "shortId"});
            if (shortId && !reality_values::isShortId(QStringView(*shortId)))
                return QStringLiteral("VLESS reality short id is not hex of at most 16 digits");
        }
    } else if (type == QLatin1String("trojan") || type == QLatin1String("shadowsocks")) {
        const Json& pw = member(o, "password");
        if (pw.is_null() || (pw.is_string() && pw.get<std::string>().empty()))
            return type == QLatin1String("trojan") ? QStringLiteral("Trojan requires password")
                                                   : QStringLiteral("Shadowsocks requires password");
        if (type == QLatin1String("shadowsocks")) {
            const Json& method = member(o, "method");
            if (!method.is_string() || !shadowsocksMethods().contains(toQString(method.get<std::string>())))
                return QStringLiteral("Invalid Shadowsocks method");
        }
    } else if (type == QLatin1String("hysteria2")) {
        if (!has(o, "password") && !has(o, "auth")) return QStringLiteral("Hysteria2 requires password or auth");
        const Json& obfsRaw = member(o, "obfs");
        const Json obfs = obfsRaw.is_object() ? obfsRaw : Json::object();
        std::optional<QString> obfsType = PCS::_firstNonEmptyString(obfs, {"type"});
        if (!obfsType) obfsType = PCS::_valueText(obfsRaw);
        obfsType = lower(obfsType);
        if (obfsType && *obfsType != QLatin1String("none") && !PCS::_firstNonEmptyString(obfs, {"password"}) &&
            !PCS::_firstNonEmptyString(o, {"obfs-password", "obfs_password", "obfsParam"}))
            return QStringLiteral("Hysteria2 ") + *obfsType + QStringLiteral(" requires obfs password");
    } else if (type == QLatin1String("socks") || type == QLatin1String("http")) {
        if (has(o, "username") && !has(o, "password")) return type + QStringLiteral(" username requires password");
    } else if (type == QLatin1String("anytls")) {
        if (!PCS::_firstNonEmptyString(o, {"password", "auth", "uuid"})) return QStringLiteral("AnyTLS requires password");
    }
    return std::nullopt;
}

std::optional<QString> validateMultiplex(const Json& o, const QString& type) {
    if (!present(o, "multiplex")) return std::nullopt;
    const Json& mux = o["multiplex"];
    if (!mux.is_object()) return QStringLiteral("multiplex must be an object");
    if (!PCS::_toBool(member(mux, "enabled"))) return std::nullopt;
    if (!isMultiplexCapable(type)) return type + QStringLiteral(" does not support multiplex");
    if (const auto protocol = lower(PCS::_firstNonEmptyString(mux, {"protocol"})); protocol && !multiplexProtocols().contains(*protocol))
        return QStringLiteral("Invalid multiplex protocol: ") + *protocol;
    if (PCS::_parsePositiveInt(member(mux, "max_streams")) &&
        (PCS::_parsePositiveInt(member(mux, "max_connections")) || PCS::_parsePositiveInt(member(mux, "min_streams"))))
        return QStringLiteral("multiplex.max_streams conflicts with max_connections/min_streams");
    return std::nullopt;
}

std::optional<QString> validateTransport(const Json& o) {
    const Json& transport = member(o, "transport");
    if (!transport.is_object() || member(transport, "type") != Json("ws")) return std::nullopt;
    const Json& path = member(transport, "path");
    if (path.is_string() && !QString::fromStdString(path.get<std::string>()).startsWith(QLatin1Char('/')))
        return QStringLiteral("WebSocket path must start with /");
    return std::nullopt;
}

// ---- normalisation steps (change the copy in place) ----

void setText(Json& o, const char* key, const std::optional<QString>& value) {
    if (value) o[key] = toStd(*value);
}

void normalizeAuthConfig(Json& o) {
    setText(o, "username", PCS::_firstNonEmptyString(o, {"username", "user"}));
    setText(o, "password", PCS::_firstNonEmptyString(o, {"password", "pass"}));
}

void normalizeHttpConfig(Json& o, bool https) {
    normalizeAuthConfig(o);
    Json tls = extractTlsMap(member(o, "tls"));
    const auto hint = resolveSecurityHint(o, tls);
    auto sni = PCS::_firstNonEmptyString(tls, {"server_name"});
    if (!sni) sni = PCS::_firstNonEmptyString(o, {"sni", "serverName", "peer"});
    const bool insecure = PCS::_toBool(member(o, "insecure")) || PCS::_toBool(member(o, "allowInsecure"));
    if (!https && hint != QStringLiteral("tls") && !sni && !insecure && tls.empty()) return;
    const auto serverName = sni ? sni : PCS::_firstNonEmptyString(o, {"server"});
    setText(tls, "server_name", serverName);
    if (insecure) tls["insecure"] = true;
    tls["enabled"] = true;
    o["tls"] = tls;
    if (https && !present(o, "server_port")) o["server_port"] = 443;
}

void normalizeAnyTlsConfig(Json& o) {
    setText(o, "password", PCS::_firstNonEmptyString(o, {"password", "auth", "uuid"}));
    Json tls = extractTlsMap(member(o, "tls"));
    auto name = PCS::_firstNonEmptyString(tls, {"server_name"});
    if (!name) name = PCS::_firstNonEmptyString(o, {"sni", "serverName", "snidomain", "peer"});
    setText(tls, "server_name", name);
    if (PCS::_toBool(member(o, "insecure")) || PCS::_toBool(member(o, "allowInsecure"))) tls["insecure"] = true;
    if (const auto alpn = PCS::_firstNonEmptyString(o, {"alpn"})) {
        Json list = Json::array();
        for (const QString& part : alpn->split(QLatin1Char(',')))
            if (!part.trimmed().isEmpty()) list.push_back(toStd(part.trimmed()));
        tls["alpn"] = list;
    }
    if (tls.empty()) return;
    tls["enabled"] = true;
    o["tls"] = tls;
}

void normalizeHysteria2Config(Json& o) {
    setText(o, "password", PCS::_firstNonEmptyString(o, {"password", "auth", "uuid"}));
    Json tls = extractTlsMap(member(o, "tls"));
    tls["enabled"] = true;
    auto name = PCS::_firstNonEmptyString(tls, {"server_name", "sni"});
    if (!name) name = PCS::_firstNonEmptyString(o, {"peer", "serverName", "snidomain", "sni"});
    setText(tls, "server_name", name);
    if (PCS::_toBool(member(o, "insecure")) || PCS::_toBool(member(o, "allowInsecure"))) tls["insecure"] = true;
    o["tls"] = tls;

    const Json& obfsRaw = member(o, "obfs");
    Json obfs = obfsRaw.is_object() ? obfsRaw : Json::object();
    auto type = PCS::_firstNonEmptyString(obfs, {"type"});
    if (!type) type = PCS::_valueText(obfsRaw);
    auto password = PCS::_firstNonEmptyString(obfs, {"password"});
    if (!password) password = PCS::_firstNonEmptyString(o, {"obfs-password", "obfs_password", "obfsParam"});
    if (type || password) {
        obfs["type"] = toStd(type ? type->toLower() : QStringLiteral("salamander"));
        setText(obfs, "password", password);
        o["obfs"] = obfs;
    }

    auto up = PCS::_parsePositiveInt(member(o, "up_mbps"));
    if (!up) up = PCS::_parsePositiveInt(member(o, "upmbps"));
    auto down = PCS::_parsePositiveInt(member(o, "down_mbps"));
    if (!down) down = PCS::_parsePositiveInt(member(o, "downmbps"));
    auto limit = PCS::_parsePositiveInt(member(o, "speed_limit"));
    if (!limit) limit = PCS::_parsePositiveInt(member(o, "speedLimit"));
    if (up) o["up_mbps"] = *up;
    if (down) o["down_mbps"] = *down;
    if (limit) {
        if (!present(o, "up_mbps")) o["up_mbps"] = *limit;
        if (!present(o, "down_mbps")) o["down_mbps"] = *limit;
    }
}

std::optional<QString> normalizeTlsHints(Json& o, Json& tls, std::initializer_list<const char*> candidates) {
    const auto hint = resolveSecurityHint(o, tls);
    auto name = PCS::_firstNonEmptyString(tls, {"server_name"});
    if (!name) name = PCS::_firstNonEmptyString(o, candidates);
    setText(tls, "server_name", name);
    auto fp = PCS::_firstNonEmptyString(o, {"fp", "fingerprint"});
    if (!fp && member(tls, "utls").is_object()) fp = PCS::_firstNonEmptyString(tls["utls"], {"fingerprint"});
    if (fp) tls["utls"] = Json{{"enabled", true}, {"fingerprint", toStd(*fp)}};
    if (PCS::_toBool(member(o, "insecure")) || PCS::_toBool(member(o, "allowInsecure"))) tls["insecure"] = true;
    return hint;
}

void applyTlsConfig(Json& o, Json& tls, const std::optional<QString>& hint, bool allowRealitySecurityHint = false) {
    if (hint == QStringLiteral("tls") || (allowRealitySecurityHint && hint == QStringLiteral("reality")) || !tls.empty()) {
        tls["enabled"] = true;
        o["tls"] = tls;
    }
}

void normalizeTransportHints(Json& o) {
    const Json& transport = member(o, "transport");
    if (transport.is_object()) {
        Json copy = transport;
        auto type = PCS::_firstNonEmptyString(copy, {"type"});
        if (!type) type = PCS::_firstNonEmptyString(o, {"network"});
        if (type) copy["type"] = toStd(type->toLower());
        o["transport"] = copy;
        return;
    }
    const auto net = lower(PCS::_firstNonEmptyString(o, {"network", "net"}));
    if (!net) return;
    if (*net == QLatin1String("ws")) {
        Json t = Json::object();
        t["type"] = "ws";
        t["path"] = toStd(PCS::_firstNonEmptyString(o, {"path"}).value_or(QStringLiteral("/")));
        if (const auto host = PCS::_firstNonEmptyString(o, {"host"})) t["headers"] = Json{{"Host", toStd(*host)}};
        o["transport"] = t;
    } else if (*net == QLatin1String("grpc")) {
        Json t = Json::object();
        t["type"] = "grpc";
        t["service_name"] = toStd(PCS::_firstNonEmptyString(o, {"serviceName", "service_name", "path"}).value_or(QString()));
        o["transport"] = t;
    } else if (*net == QLatin1String("h2") || *net == QLatin1String("http")) {
        Json t = Json::object();
        t["type"] = "http";
        setText(t, "path", PCS::_firstNonEmptyString(o, {"path"}));
        if (const auto host = PCS::_firstNonEmptyString(o, {"host"})) t["host"] = Json::array({toStd(*host)});
        o["transport"] = t;
    }
}

void normalizeVmessLikeConfig(Json& o) {
    Json tls = extractTlsMap(member(o, "tls"));
    const auto hint = normalizeTlsHints(o, tls, {"sni", "serverName", "peer"});
    if (hint == QStringLiteral("tls") || !tls.empty()) {
        if (!PCS::_firstNonEmptyString(tls, {"server_name"})) setText(tls, "server_name", PCS::_firstNonEmptyString(o, {"server"}));
        applyTlsConfig(o, tls, hint);
    }
    normalizeTransportHints(o);
}

void normalizeVlessLikeConfig(Json& o) {
    Json tls = extractTlsMap(member(o, "tls"));
    const auto hint = normalizeTlsHints(o, tls, {"sni", "serverName", "snidomain", "peer"});
    const Json& tlsReality = member(tls, "reality");
    const Json& ownReality = member(o, "reality");
    const bool reality = hint == QStringLiteral("reality") || ownReality.is_object() ||
                         (tlsReality.is_object() && !tlsReality.empty()) ||
                         PCS::_firstNonEmptyString(o, {"pbk", "publicKey", "sid", "shortId"}).has_value();
    if (reality) {
        const Json source = tlsReality.is_object() ? tlsReality : ownReality.is_object() ? ownReality : Json::object();
        auto key = PCS::_firstNonEmptyString(source, {"public_key", "pbk", "publicKey"});
        if (!key) key = PCS::_firstNonEmptyString(o, {"pbk", "publicKey"});
        auto sid = PCS::_firstNonEmptyString(source, {"short_id", "sid", "shortId"});
        if (!sid) sid = PCS::_firstNonEmptyString(o, {"sid", "shortId"});
        Json r = Json::object();
        r["enabled"] = true;
        setText(r, "public_key", key);
        setText(r, "short_id", sid);
        tls["reality"] = r;
    }
    applyTlsConfig(o, tls, hint, true);
    normalizeTransportHints(o);
}

const char* kindName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::array: return "List";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "double";
    case Json::value_t::null: return "Null";
    default: return "Object";
    }
}

// ---- sanitisation ----

std::optional<Json> sanitizeTlsMap(const Json& value, bool vless) {
    if (!value.is_object()) return std::nullopt;
    Json r = Json::object();
    if (PCS::_toBool(member(value, "enabled"))) r["enabled"] = true;
    setText(r, "server_name", PCS::_firstNonEmptyString(value, {"server_name"}));
    if (PCS::_toBool(member(value, "insecure"))) r["insecure"] = true;
    const Json& alpn = member(value, "alpn");
    if (alpn.is_array() && !alpn.empty()) {
        Json list = Json::array();
        for (const Json& item : alpn)
            if (const auto t = PCS::_valueText(item)) list.push_back(toStd(*t));
        if (!list.empty()) r["alpn"] = list;
    }
    const Json& utls = member(value, "utls");
    if (utls.is_object())
        if (const auto fp = PCS::_firstNonEmptyString(utls, {"fingerprint"})) r["utls"] = Json{{"enabled", true}, {"fingerprint", toStd(*fp)}};
    const Json& reality = member(value, "reality");
    if (vless && reality.is_object()) {
        const auto key = PCS::_firstNonEmptyString(reality, {"public_key"});
        const auto sid = PCS::_firstNonEmptyString(reality, {"short_id"});
        if (PCS::_toBool(member(reality, "enabled")) || key || sid) {
            Json out = Json::object();
            out["enabled"] = true;
            setText(out, "public_key", key);
            setText(out, "short_id", sid);
            r["reality"] = out;
            r["enabled"] = true;
        }
    }
    if (r.contains("reality") && PCS::_toBool(member(r["reality"], "enabled")) && !r.contains("utls"))
        r["utls"] = Json{{"enabled", true}, {"fingerprint", "chrome"}};
    if (r.empty()) return std::nullopt;
    return r;
}

std::optional<Json> sanitizeTransportMap(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto type = lower(PCS::_firstNonEmptyString(value, {"type"}));
    if (!type) return std::nullopt;
    Json r = Json::object();
    r["type"] = toStd(*type);
    if (*type == QLatin1String("ws")) {
        r["path"] = toStd(PCS::_firstNonEmptyString(value, {"path"}).value_or(QStringLiteral("/")));
        const Json& headers = member(value, "headers");
        if (headers.is_object() && present(headers, "Host")) {
            const auto host = PCS::_valueText(headers["Host"]);
            r["headers"] = Json{{"Host", host ? toStd(*host) : dumpJson(headers["Host"])}};
        }
    } else if (*type == QLatin1String("grpc")) {
        setText(r, "service_name", PCS::_firstNonEmptyString(value, {"service_name", "path"}));
    } else if (*type == QLatin1String("http")) {
        if (present(value, "path")) {
            const Json& p = value["path"];
            r["path"] = p.is_string() ? p.get<std::string>() : dumpJson(p);
        }
        const Json& host = member(value, "host");
        if (host.is_array() && !host.empty()) {
            Json list = Json::array();
            for (const Json& item : host)
                if (const auto t = PCS::_valueText(item)) list.push_back(toStd(*t));
            r["host"] = list;
        }
    }
    return r;
}

std::optional<Json> sanitizeMultiplexMap(const Json& value) {
    if (!value.is_object() || !PCS::_toBool(member(value, "enabled"))) return std::nullopt;
    Json r = Json::object();
    r["enabled"] = true;
    if (const auto protocol = lower(PCS::_firstNonEmptyString(value, {"protocol"})); protocol && multiplexProtocols().contains(*protocol))
        r["protocol"] = toStd(*protocol);
    if (const auto streams = PCS::_parsePositiveInt(member(value, "max_streams"))) {
        r["max_streams"] = *streams;
    } else {
        if (const auto c = PCS::_parsePositiveInt(member(value, "max_connections"))) r["max_connections"] = *c;
        if (const auto m = PCS::_parsePositiveInt(member(value, "min_streams"))) r["min_streams"] = *m;
    }
    if (PCS::_toBool(member(value, "padding"))) r["padding"] = true;
    return r;
}

std::optional<Json> sanitizeObfsMap(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto type = lower(PCS::_firstNonEmptyString(value, {"type"}));
    if (!type) return std::nullopt;
    Json r = Json::object();
    r["type"] = toStd(*type);
    setText(r, "password", PCS::_firstNonEmptyString(value, {"password"}));
    return r;
}

} // namespace

// ---- value readers ----

std::optional<QString> ProxyChainService::_valueText(const Json& v) {
    QString t;
    if (v.is_string()) t = toQString(v.get<std::string>());
    else if (v.is_boolean()) t = v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    else if (v.is_number_integer() || v.is_number_unsigned()) t = toQString(v.dump());
    else if (v.is_number_float()) t = toQString(v.dump());
    else return std::nullopt;
    t = t.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

std::optional<QString> ProxyChainService::_firstNonEmptyString(const Json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object()) return std::nullopt;
    for (const char* key : keys)
        if (auto t = _valueText(member(object, key))) return t;
    return std::nullopt;
}

bool ProxyChainService::_toBool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_number()) return v.dump() != "0";
    if (v.is_string()) {
        const QString t = toQString(v.get<std::string>()).trimmed().toLower();
        return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on");
    }
    return false;
}

std::optional<qint64> ProxyChainService::_parsePositiveInt(const Json& v) {
    std::optional<qint64> n;
    if (v.is_number_integer() || v.is_number_unsigned()) n = jsonInteger(v);
    else if (v.is_number_float()) n = truncated(v.get<double>());
    else if (v.is_string()) n = parseIntegerText(toQString(v.get<std::string>()));
    if (n && *n > 0) return n;
    return std::nullopt;
}

std::optional<qint64> ProxyChainService::_parsePortNumber(const Json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return jsonInteger(v);
    if (v.is_number_float()) return truncated(v.get<double>());
    if (!v.is_string()) return std::nullopt;
    const QString t = toQString(v.get<std::string>()).trimmed();
    if (t.isEmpty()) return std::nullopt;
    if (!t.contains(QLatin1Char('-')) && !t.contains(QLatin1Char(':'))) return parseIntegerText(t);
    const auto range = _parsePortRange(t);
    if (!range) return std::nullopt;
    return range->first;
}

std::optional<std::pair<qint64, qint64>> ProxyChainService::_parsePortRange(const std::optional<QString>& text) {
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    QString t = text->trimmed();
    t.replace(QLatin1Char(':'), QLatin1Char('-'));
    const QStringList parts = t.split(QLatin1Char('-'));
    if (parts.size() != 2) return std::nullopt;
    const auto start = parseIntegerText(parts[0]);
    const auto end = parseIntegerText(parts[1]);
    if (!start || !end) return std::nullopt;
    if (*start <= 0 || *start > 65535 || *end <= 0 || *end > 65535 || *end < *start) return std::nullopt;
    return std::make_pair(*start, *end);
}

std::optional<qint64> ProxyChainService::_extractServerPort(const Json& o) {
    if (auto p = _parsePortNumber(member(o, "server_port"))) return p;
    if (auto p = _parsePortNumber(member(o, "port"))) return p;
    const Json& ports = member(o, "server_ports");
    if (ports.is_array())
        for (const Json& item : ports)
            if (const auto r = rangeOfValue(item)) return r->first;
    if (const auto r = rangeOfValue(member(o, "mport"))) return r->first;
    return std::nullopt;
}

std::optional<QString> ProxyChainService::_normalizeProtocolName(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    const QString t = toQString(v.get<std::string>()).trimmed().toLower();
    if (t.isEmpty()) return std::nullopt;
    if (t == QLatin1String("ss") || t == QLatin1String("ss2022") || t == QLatin1String("shadowsocks2022") ||
        t == QLatin1String("shadowsocks-2022"))
        return QStringLiteral("shadowsocks");
    if (t == QLatin1String("hy2")) return QStringLiteral("hysteria2");
    if (t == QLatin1String("socks5") || t == QLatin1String("socks5h")) return QStringLiteral("socks");
    if (t == QLatin1String("https")) return QStringLiteral("http");
    return t;
}

bool ProxyChainService::_isValidUUID(const Json& v) {
    if (!v.is_string()) return false;
    const QString t = toQString(v.get<std::string>());
    static const int groups[] = {8, 4, 4, 4, 12};
    const QStringList parts = t.split(QLatin1Char('-'));
    if (parts.size() != 5) return false;
    for (int i = 0; i < 5; ++i) {
        if (parts[i].size() != groups[i]) return false;
        for (const QChar c : parts[i])
            if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return false;
        for (const QChar c : parts[i])
            if (c.unicode() > 0x7F) return false;
    }
    return true;
}

bool ProxyChainService::_isMalformedDottedAddress(const QString& host) {
    const QString h = host.trimmed();
    if (!h.contains(QLatin1Char('.'))) return false;
    for (const QChar c : h)
        if (c != QLatin1Char('.') && (c < QLatin1Char('0') || c > QLatin1Char('9'))) return false;
    return !parseIPv4(h).has_value();
}

bool ProxyChainService::_isPrivateOrLocalhost(const QString& rawHost) {
    QString host = withoutBrackets(rawHost.trimmed()).toLower();
    QString name = host;
    while (name.endsWith(QLatin1Char('.'))) name.chop(1);
    // Names that resolve to this machine by convention (the reserved .localhost domain, the
    // names hosts files give the loopback and the IPv6 link-scope groups).
    static const QStringList localNames{QStringLiteral("localhost"),      QStringLiteral("localhost.localdomain"),
                                        QStringLiteral("localhost6"),     QStringLiteral("localhost6.localdomain6"),
                                        QStringLiteral("ip6-localhost"),  QStringLiteral("ip6-loopback"),
                                        QStringLiteral("ip6-localnet"),   QStringLiteral("ip6-mcastprefix"),
                                        QStringLiteral("ip6-allnodes"),   QStringLiteral("ip6-allrouters"),
                                        QStringLiteral("ip6-allhosts"),   QStringLiteral("loopback")};
    if (localNames.contains(name) || name.endsWith(QLatin1String(".localhost"))) return true;
    if (const auto v4 = parseIPv4(host)) return refusedIPv4(*v4);
    // Read as the system's resolver reads a numeric host ("2130706433", "0x7f000001", "127.1"): the
    // core hands such a name to it and reaches the address it stands for.
    const QByteArray latin = host.toLatin1();
    in_addr numeric{};
    if (!host.contains(QLatin1Char(':')) && !latin.isEmpty() && inet_aton(latin.constData(), &numeric) == 1)
        return refusedIPv4(ntohl(numeric.s_addr));
    if (!host.contains(QLatin1Char(':'))) return false;
    const QString address = host.section(QLatin1Char('%'), 0, 0);
    unsigned char b[16];
    if (inet_pton(AF_INET6, address.toLatin1().constData(), b) == 1) {
        static const unsigned char zero[16] = {};
        if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // unspecified, loopback
        if ((b[0] & 0xFE) == 0xFC) return true;                                       // unique-local fc00::/7
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;                       // link-local fe80::/10
        if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;                       // site-local fec0::/10
        if (b[0] == 0xFF) return true;                                                // multicast ff00::/8
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        // IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible (::a.b.c.d) forms carry an IPv4 address.
        if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, zero, 12) == 0)
            return refusedIPv4((quint32(b[12]) << 24) | (quint32(b[13]) << 16) | (quint32(b[14]) << 8) | b[15]);
        return false;
    }
    // Not an address the system reads: the coarse textual test still refuses the local prefixes.
    return host.startsWith(QLatin1String("fe80:")) || host.startsWith(QLatin1String("fc")) ||
           host.startsWith(QLatin1String("fd"));
}

bool ProxyChainService::_isIpAddress(const QString& text) {
    const QString t = text.trimmed();
    if (parseIPv4(t)) return true;
    if (!t.contains(QLatin1Char(':'))) return false;
    for (const QChar c : t)
        if (!(c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')) || c == QLatin1Char(':') ||
              c == QLatin1Char('.')) || c.unicode() > 0x7F)
            return false;
    return true;
}

// ---- validation ----

std::optional<QString> ProxyChainService::validateOutboundConfig(const Json& o) {
    try {
        const auto text = dumpedText(o);
        if (!text) return QStringLiteral("Validation error: value cannot be written as JSON");
        if (text->size() > kMaxOutboundText) return QStringLiteral("Configuration exceeds maximum size (10240 bytes)");
        const auto type = _normalizeProtocolName(member(o, "type"));
        const Json& server = member(o, "server");
        const auto port = _extractServerPort(o);
        if (!type) return QStringLiteral("Missing required field: type");
        if (!server.is_string() || server.get<std::string>().empty()) return QStringLiteral("Missing required field: server");
        const QString host = toQString(server.get<std::string>());
        if (containsControlChars(host) || _isMalformedDottedAddress(host)) return QStringLiteral("Invalid server hostname");
        if (!port || *port < 1 || *port > 65535)
            return QStringLiteral("Invalid port number: ") + (port ? QString::number(*port) : QStringLiteral("null"));
        if (!supportedProtocols().contains(*type)) return QStringLiteral("Unsupported protocol: ") + *type;
        if (present(o, "server_ports")) {
            if (*type != QLatin1String("hysteria2")) return *type + QStringLiteral(" does not support server_ports");
            const Json& ports = o["server_ports"];
            if (!ports.is_array() || ports.empty()) return QStringLiteral("Invalid server_ports");
            for (const Json& item : ports) {
                if (!item.is_string() || !_parsePortRange(toQString(item.get<std::string>())))
                    return QStringLiteral("Invalid port range in server_ports: ") +
                           (item.is_string() ? toQString(item.get<std::string>()) : toQString(dumpJson(item)));
            }
        }
        if (_isPrivateOrLocalhost(host)) return QStringLiteral("Private IP/localhost is not allowed for proxy chain");
        if (auto problem = validateProtocolSpecific(o, *type)) return problem;
        if (auto problem = validateMultiplex(o, *type)) return problem;
        if (auto problem = validateTransport(o)) return problem;
        return std::nullopt;
    } catch (const std::exception& e) {
        return QStringLiteral("Validation error: ") + QString::fromUtf8(e.what());
    }
}

// ---- normalisation ----

Json ProxyChainService::_normalizeProxyConfig(const Json& source) {
    Json o = source.is_object() ? source : Json::object();
    const auto rawType = lower(_firstNonEmptyString(o, {"type"}));
    const auto type = _normalizeProtocolName(member(o, "type"));
    const bool https = rawType == QStringLiteral("https");
    if (type) o["type"] = toStd(*type);
    setText(o, "server", _firstNonEmptyString(o, {"server", "host", "address"}));
    std::optional<qint64> port = _parsePortNumber(member(o, "server_port"));
    if (!port) port = _parsePortNumber(member(o, "port"));
    if (!port) port = _parsePortNumber(member(o, "client_port"));
    if (port) o["server_port"] = *port;
    const QString t = type.value_or(QString());
    if (t == QLatin1String("hysteria2")) {
        std::optional<QString> rangeText = _firstNonEmptyString(o, {"mport", "clientPortRange"});
        for (const char* key : {"port", "client_port"}) {
            if (rangeText) break;
            const auto candidate = _valueText(member(o, key));
            if (candidate && (candidate->contains(QLatin1Char('-')) || candidate->contains(QLatin1Char(':')))) rangeText = candidate;
        }
        if (const auto range = _parsePortRange(rangeText)) {
            o["server_ports"] = Json::array({toStd(QString::number(range->first) + QLatin1Char(':') + QString::number(range->second))});
            if (!present(o, "server_port")) o["server_port"] = range->first;
        }
    } else {
        o.erase("server_ports");
    }
    setText(o, "remark", _firstNonEmptyString(o, {"remark", "title", "name"}));
    if (t == QLatin1String("hysteria2")) {
        normalizeHysteria2Config(o);
    } else if (t == QLatin1String("shadowsocks")) {
        if (!present(o, "method") && present(o, "cipher")) o["method"] = o["cipher"];
    } else if (t == QLatin1String("vmess") || t == QLatin1String("vless")) {
        const auto uuid = _firstNonEmptyString(o, {"uuid", "id", "user"});
        o["uuid"] = uuid ? Json(toStd(*uuid)) : Json();
        if (t == QLatin1String("vmess")) normalizeVmessLikeConfig(o);
        else normalizeVlessLikeConfig(o);
    } else if (t == QLatin1String("socks")) {
        normalizeAuthConfig(o);
    } else if (t == QLatin1String("http")) {
        normalizeHttpConfig(o, https);
    } else if (t == QLatin1String("trojan")) {
        if (!present(o, "tls")) o["tls"] = Json{{"enabled", true}, {"server_name", member(o, "server")}};
    } else if (t == QLatin1String("anytls")) {
        normalizeAnyTlsConfig(o);
    }
    if (!present(o, "server_port"))
        if (const auto p = _extractServerPort(o)) o["server_port"] = *p;
    return o;
}

std::optional<Json> ProxyChainService::normalizeOutbound(const QString& input, QString* refusal) {
    const QString text = input.trimmed();
    if (text.size() > kMaxInputText) {
        log::warn(QStringLiteral("❌ Share URL too long"));
        return std::nullopt;
    }
    std::optional<Json> object;
    if (_looksLikeShareUrl(text)) {
        object = parseShareUrl(text);
    } else {
        const auto parsed = parseJson(text.toUtf8());
        if (!parsed) {
            log::warn(QStringLiteral("❌ Proxy normalization error: malformed JSON"));
            return std::nullopt;
        }
        if (parsed->is_null()) return std::nullopt;
        if (!parsed->is_object()) {
            log::warn(QStringLiteral("❌ Proxy normalization error: JSON value is a ") + QLatin1String(kindName(*parsed)) +
                      QStringLiteral(", not an object"));
            return std::nullopt;
        }
        object = parsed;
    }
    if (!object) return std::nullopt;
    return normalizeOutbound(*object, refusal);
}

std::optional<Json> ProxyChainService::normalizeOutbound(const Json& input, QString* refusal) {
    if (input.is_string()) return normalizeOutbound(toQString(input.get<std::string>()), refusal);
    if (!input.is_object()) {
        log::warn(QStringLiteral("❌ Unsupported proxy config input type: ") + QLatin1String(kindName(input)));
        return std::nullopt;
    }
    try {
        Json o = _normalizeProxyConfig(input);
        if (const auto problem = validateOutboundConfig(o)) {
            log::warn(QStringLiteral("❌ Proxy config validation failed: ") + *problem);
            if (refusal) *refusal = *problem;
            return std::nullopt;
        }
        o.erase("tag");
        o.erase("detour");
        return o;
    } catch (const std::exception&) {
        log::warn(QStringLiteral("❌ Proxy normalization error: unreadable outbound"));
        return std::nullopt;
    }
}

// ---- sanitisation ----

Json ProxyChainService::sanitizeOutboundForCore(const Json& outbound) {
    const Json n = _normalizeProxyConfig(outbound);
    const auto type = _normalizeProtocolName(member(n, "type"));
    Json r = Json::object();
    if (!type || !supportedProtocols().contains(*type)) return r;
    const QString& t = *type;
    r["type"] = toStd(t);
    setText(r, "server", _firstNonEmptyString(n, {"server"}));
    if (const auto port = _extractServerPort(n)) r["server_port"] = *port;
    if (t == QLatin1String("hysteria2")) {
        const Json& ports = member(n, "server_ports");
        if (ports.is_array() && !ports.empty()) {
            Json list = Json::array();
            for (const Json& item : ports)
                if (const auto range = rangeOfValue(item))
                    list.push_back(toStd(QString::number(range->first) + QLatin1Char(':') + QString::number(range->second)));
            if (!list.empty()) r["server_ports"] = list;
        }
    }
    const auto tls = sanitizeTlsMap(member(n, "tls"), t == QLatin1String("vless"));
    const auto transport = sanitizeTransportMap(member(n, "transport"));
    const auto mux = sanitizeMultiplexMap(member(n, "multiplex"));
    auto put = [&r](const char* key, const std::optional<QString>& v) { setText(r, key, v); };
    auto putJson = [&r](const char* key, const std::optional<Json>& v) {
        if (v) r[key] = *v;
    };
    if (t == QLatin1String("vmess")) {
        put("uuid", _firstNonEmptyString(n, {"uuid", "id"}));
        put("security", _firstNonEmptyString(n, {"security"}));
        putJson("tls", tls);
        putJson("transport", transport);
        putJson("multiplex", mux);
    } else if (t == QLatin1String("vless")) {
        put("uuid", _firstNonEmptyString(n, {"uuid", "id"}));
        put("flow", _firstNonEmptyString(n, {"flow"}));
        putJson("tls", tls);
        putJson("transport", transport);
        const bool reality = tls && member(*tls, "reality").is_object() && _toBool((*tls)["reality"]["enabled"]);
        const bool tcp = !transport || lower(_firstNonEmptyString(*transport, {"type"})) == QStringLiteral("tcp");
        if (!r.contains("flow") && reality && tcp) r["flow"] = "xtls-rprx-vision";
        putJson("multiplex", mux);
    } else if (t == QLatin1String("trojan")) {
        put("password", _firstNonEmptyString(n, {"password"}));
        putJson("tls", tls);
        putJson("transport", transport);
        putJson("multiplex", mux);
    } else if (t == QLatin1String("shadowsocks")) {
        put("method", _firstNonEmptyString(n, {"method", "cipher"}));
        put("password", _firstNonEmptyString(n, {"password"}));
        putJson("multiplex", mux);
    } else if (t == QLatin1String("hysteria2")) {
        put("password", _firstNonEmptyString(n, {"password", "auth"}));
        putJson("tls", tls);
        putJson("obfs", sanitizeObfsMap(member(n, "obfs")));
        if (const auto up = _parsePositiveInt(member(n, "up_mbps"))) r["up_mbps"] = *up;
        if (const auto down = _parsePositiveInt(member(n, "down_mbps"))) r["down_mbps"] = *down;
    } else if (t == QLatin1String("socks")) {
        put("username", _firstNonEmptyString(n, {"username", "user"}));
        put("password", _firstNonEmptyString(n, {"password", "pass"}));
        put("version", _firstNonEmptyString(n, {"version"}));
    } else if (t == QLatin1String("http")) {
        put("username", _firstNonEmptyString(n, {"username", "user"}));
        put("password", _firstNonEmptyString(n, {"password", "pass"}));
        putJson("tls", tls);
    } else if (t == QLatin1String("anytls")) {
        put("password", _firstNonEmptyString(n, {"password"}));
        putJson("tls", tls);
    }
    return r;
}

} // namespace qn
