// Share links of the exit proxy in both directions. A link carries credentials in its user-info and
// query, so no log line here ever quotes the link or any part of it: lines name the protocol and the
// kind of failure only.
#include "services/proxy_chain/proxy_chain_service.h"

#include "core/log/log.h"

#include <arpa/inet.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>
#include <cctype>
#include <cstring>

namespace qn {

namespace PCS = ProxyChainService;

namespace {

// A failure of a reader; `kind` is a fixed text that never holds any of the input.
struct LinkError {
    const char* kind;
};

struct Uri {
    QString scheme;
    bool hasUserInfo = false;
    QString userInfo;  // as written
    QString host;      // without the brackets of an IPv6 literal
    int port = -1;     // -1: none written
    QString path;
    bool hasQuery = false;
    Json params = Json::object();  // form-decoded, last occurrence wins
    bool hasFragment = false;
    QString fragment;  // decoded

    int effectivePort() const {
        if (port >= 0) return port;
        if (scheme == QLatin1String("https")) return 443;
        if (scheme == QLatin1String("http")) return 80;
        return 0;
    }
    std::optional<QString> param(const char* key) const {
        if (!params.contains(key)) return std::nullopt;
        return toQString(params[key].get<std::string>());
    }
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

QString percentDecode(const QString& text, bool plusIsSpace) {
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            if (i + 2 >= in.size()) throw LinkError{"malformed percent escape"};
            const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) throw LinkError{"malformed percent escape"};
            out.append(char(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.append(' ');
        } else {
            out.append(c);
        }
    }
    return QString::fromUtf8(out);
}

bool validIPv6(const QString& text) {
    const QString address = text.section(QLatin1Char('%'), 0, 0);
    unsigned char b[16];
    return !address.isEmpty() && inet_pton(AF_INET6, address.toLatin1().constData(), b) == 1 &&
           address.toLatin1() == address.toUtf8();
}

std::optional<int> portText(const QString& text) {
    if (text.isEmpty()) return -1;  // "host:" names no port
    if (text.size() > 5) return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return text.toInt();
}

// RFC 3986 generic syntax for "scheme://authority[path][?query][#fragment]".
Uri parseUri(const QString& text) {
    Uri u;
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0) throw LinkError{"malformed URI"};
    u.scheme = text.left(schemeEnd).toLower();
    for (const QChar c : u.scheme)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')) || c.unicode() > 0x7F)
            throw LinkError{"malformed URI"};
    QString rest = text.mid(schemeEnd + 3);
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0) {
        u.hasFragment = true;
        u.fragment = percentDecode(rest.mid(hash + 1), false);
        rest = rest.left(hash);
    }
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        u.hasQuery = true;
        for (const QString& pair : rest.mid(q + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            const QString key = percentDecode(eq < 0 ? pair : pair.left(eq), true);
            const QString value = eq < 0 ? QString() : percentDecode(pair.mid(eq + 1), true);
            u.params[toStd(key)] = toStd(value);
        }
        rest = rest.left(q);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash < 0 ? rest : rest.left(slash);
    u.path = slash < 0 ? QString() : rest.mid(slash);
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        u.hasUserInfo = true;
        u.userInfo = authority.left(at);
        authority = authority.mid(at + 1);
    }
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0) throw LinkError{"malformed IPv6 host"};
        u.host = authority.mid(1, close - 1);
        if (!validIPv6(u.host)) throw LinkError{"malformed IPv6 host"};
        const QString after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) throw LinkError{"malformed authority"};
            const auto port = portText(after.mid(1));
            if (!port) throw LinkError{"invalid port"};
            u.port = *port;
        }
    } else {
        const qsizetype colon = authority.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            if (authority.indexOf(QLatin1Char(':'), colon + 1) >= 0) throw LinkError{"malformed authority"};
            const auto port = portText(authority.mid(colon + 1));
            if (!port) throw LinkError{"invalid port"};
            u.port = *port;
            authority = authority.left(colon);
        }
        if (authority.contains(QLatin1Char('[')) || authority.contains(QLatin1Char(']'))) throw LinkError{"malformed host"};
        u.host = percentDecode(authority, false).toLower();
    }
    return u;
}

QByteArray base64DecodeSafe(QString text) {
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (text.size() % 4 != 0) text.append(QLatin1Char('='));
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.toLatin1() != text.toUtf8()) throw LinkError{"invalid Base64"};
    return *decoded;
}

std::optional<QString> first(const Json& object, std::initializer_list<const char*> keys) {
    return PCS::_firstNonEmptyString(object, keys);
}

void putRemark(Json& out, const Uri& u) {
    if (!u.fragment.isEmpty()) out["remark"] = toStd(u.fragment);
}

// SOCKS and HTTP: user name and password from the user-info (decoded), else from the query.
void putCredentials(Json& out, const Uri& u) {
    std::optional<QString> user, pass;
    if (!u.userInfo.isEmpty()) {
        const qsizetype colon = u.userInfo.indexOf(QLatin1Char(':'));
        const QString rawUser = colon < 0 ? u.userInfo : u.userInfo.left(colon);
        const QString decodedUser = percentDecode(rawUser, false);
        if (!decodedUser.isEmpty()) user = decodedUser;
        if (colon >= 0) {
            const QString decodedPass = percentDecode(u.userInfo.mid(colon + 1), false);
            if (!decodedPass.isEmpty()) pass = decodedPass;
        }
    }
    // The user-info's values are the first candidates, trimmed like the query's.
    if (user && user->trimmed().isEmpty()) user.reset();
    if (pass && pass->trimmed().isEmpty()) pass.reset();
    if (!user) user = first(u.params, {"username", "user"});
    if (!pass) pass = first(u.params, {"password", "pass"});
    if (user) out["username"] = toStd(user->trimmed());
    if (pass) out["password"] = toStd(pass->trimmed());
}

// VLESS and Trojan: the stream transport named by the query.
void putQueryTransport(Json& out, const Uri& u) {
    const QString kind = first(u.params, {"type"}).value_or(QStringLiteral("tcp")).toLower();
    if (kind == QLatin1String("ws")) {
        Json t = Json::object();
        t["type"] = "ws";
        t["path"] = toStd(u.param("path").value_or(QStringLiteral("/")));
        if (const auto host = u.param("host")) t["headers"] = Json{{"Host", toStd(*host)}};
        out["transport"] = t;
    } else if (kind == QLatin1String("grpc")) {
        out["transport"] = Json{{"type", "grpc"},
                                {"service_name", toStd(first(u.params, {"serviceName", "service_name", "path"}).value_or(QString()))}};
    } else if (kind == QLatin1String("h2")) {
        Json t = Json::object();
        t["type"] = "http";
        if (const auto path = u.param("path")) t["path"] = toStd(*path);
        if (const auto host = u.param("host")) t["host"] = Json::array({toStd(*host)});
        out["transport"] = t;
    }
}

std::optional<QString> resolveVMessNetwork(const Json& o) {
    auto n = first(o, {"net"});
    auto t = first(o, {"transport"});
    if (n) *n = n->toLower();
    if (t) *t = t->toLower();
    if (!n) return t;
    if (!t || *n == *t) return n;
    static const QStringList streams = {QStringLiteral("ws"), QStringLiteral("grpc"), QStringLiteral("h2"),
                                        QStringLiteral("httpupgrade")};
    if (streams.contains(*n)) return n;
    if (streams.contains(*t)) return t;
    static const QStringList plain = {QStringLiteral("tcp"), QStringLiteral("raw"), QStringLiteral("none"),
                                      QStringLiteral("default")};
    if (plain.contains(*n)) return t;
    static const QStringList known = {QStringLiteral("tcp"), QStringLiteral("kcp"), QStringLiteral("quic"),
                                      QStringLiteral("ws"), QStringLiteral("h2"), QStringLiteral("grpc"),
                                      QStringLiteral("httpupgrade"), QStringLiteral("xhttp"), QStringLiteral("splithttp")};
    return known.contains(*n) ? n : t;
}

Json rawValue(const Json& o, const char* key) { return o.contains(key) ? o[key] : Json(); }

Json parseVMess(const QString& link) {
    const auto object = parseJson(base64DecodeSafe(link.mid(8)));
    if (!object || !object->is_object()) throw LinkError{"payload is not a JSON object"};
    const Json& o = *object;
    Json out = Json::object();
    out["type"] = "vmess";
    out["server"] = o.contains("add") ? o["add"] : rawValue(o, "address");
    const Json& port = rawValue(o, "port");
    std::optional<qint64> p;
    if (port.is_number_integer() || port.is_number_unsigned()) p = jsonInteger(port);
    else if (port.is_string()) {
        bool ok = false;
        const qint64 v = toQString(port.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) p = v;
    }
    if (!p) throw LinkError{"missing or non-numeric port"};
    out["server_port"] = *p;
    out["uuid"] = o.contains("id") ? o["id"] : rawValue(o, "uuid");
    out["security"] = o.contains("scy") ? o["scy"] : Json("auto");
    const Json& tls = rawValue(o, "tls");
    if (tls == Json("tls") || tls == Json(true)) {
        Json t = Json::object();
        t["enabled"] = true;
        t["server_name"] = o.contains("sni") ? o["sni"] : rawValue(o, "host");
        t["insecure"] = rawValue(o, "allowInsecure") == Json(true);
        out["tls"] = t;
    }
    const auto net = resolveVMessNetwork(o);
    if (net == QStringLiteral("ws")) {
        Json t = Json::object();
        t["type"] = "ws";
        t["path"] = o.contains("path") ? o["path"] : Json("/");
        if (o.contains("host")) t["headers"] = Json{{"Host", o["host"]}};
        out["transport"] = t;
    } else if (net == QStringLiteral("grpc")) {
        out["transport"] = Json{{"type", "grpc"}, {"service_name", toStd(first(o, {"path", "serviceName", "service_name"}).value_or(QString()))}};
    } else if (net == QStringLiteral("h2")) {
        Json t = Json::object();
        t["type"] = "http";
        if (o.contains("path")) t["path"] = o["path"];
        if (o.contains("host")) t["host"] = Json::array({o["host"]});
        out["transport"] = t;
    }
    return out;
}

Json parseTrojan(const QString& link) {
    const Uri u = parseUri(QStringLiteral("https://") + link.mid(9));
    Json out = Json::object();
    out["type"] = "trojan";
    out["server"] = toStd(u.host);
    out["server_port"] = u.effectivePort();
    if (!u.userInfo.isEmpty()) out["password"] = toStd(u.userInfo);
    if (const auto sni = u.param("sni"))
        out["tls"] = Json{{"enabled", true}, {"server_name", toStd(*sni)}, {"insecure", u.param("allowInsecure") == QStringLiteral("1")}};
    putRemark(out, u);
    putQueryTransport(out, u);
    return out;
}

Json parseVless(const QString& link) {
    const Uri u = parseUri(link);
    Json out = Json::object();
    out["type"] = "vless";
    out["server"] = toStd(u.host);
    out["server_port"] = u.effectivePort();
    out["uuid"] = toStd(u.userInfo);
    if (const auto flow = u.param("flow")) out["flow"] = toStd(*flow);
    putRemark(out, u);
    const QString security = first(u.params, {"security", "tls"}).value_or(QString()).toLower();
    if (security == QLatin1String("tls") || security == QLatin1String("reality")) {
        Json names = u.params;
        names["_host"] = toStd(u.host);
        Json t = Json::object();
        t["enabled"] = true;
        t["server_name"] = toStd(first(names, {"sni", "serverName", "_host"}).value_or(QString()));
        t["insecure"] = u.param("allowInsecure") == QStringLiteral("1");
        if (security == QLatin1String("reality")) {
            Json r = Json::object();
            r["enabled"] = true;
            if (const auto pbk = first(u.params, {"pbk"})) r["public_key"] = toStd(*pbk);
            if (const auto sid = first(u.params, {"sid"})) r["short_id"] = toStd(*sid);
            t["reality"] = r;
            if (const auto fp = first(u.params, {"fp"})) t["utls"] = Json{{"enabled", true}, {"fingerprint", toStd(*fp)}};
        }
        out["tls"] = t;
    }
    putQueryTransport(out, u);
    return out;
}

void splitCredentials(const QString& credentials, Json& out) {
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    out["method"] = toStd(colon < 0 ? credentials : credentials.left(colon));
    out["password"] = toStd(colon < 0 ? QString() : credentials.mid(colon + 1));
}

Json parseShadowsocks(const QString& link) {
    QString b = link.mid(5);
    std::optional<QString> remark;
    if (b.contains(QLatin1Char('#'))) {
        const QString r = percentDecode(b.mid(b.lastIndexOf(QLatin1Char('#')) + 1), false);
        if (!r.isEmpty()) remark = r;
        b = b.left(b.indexOf(QLatin1Char('#')));
    }
    Json creds = Json::object();
    QString server;
    qint64 port = 0;
    auto authority = [&](const QString& text) {
        const auto hp = PCS::_parseAuthorityHostPort(text);
        if (!hp) throw LinkError{"invalid server address"};
        server = hp->first;
        port = hp->second;
    };
    if (b.contains(QLatin1Char('@'))) {
        splitCredentials(QString::fromUtf8(base64DecodeSafe(percentDecode(b.left(b.indexOf(QLatin1Char('@'))), false))), creds);
        authority(b.mid(b.lastIndexOf(QLatin1Char('@')) + 1));
    } else {
        const QString c = QString::fromUtf8(base64DecodeSafe(percentDecode(b, false)));
        if (c.contains(QLatin1Char('@'))) {
            splitCredentials(c.left(c.indexOf(QLatin1Char('@'))), creds);
            authority(c.mid(c.lastIndexOf(QLatin1Char('@')) + 1));
        } else {
            const Uri u = parseUri(c);
            splitCredentials(percentDecode(u.userInfo, false), creds);
            server = u.host;
            port = u.effectivePort();
        }
    }
    Json out = Json::object();
    out["type"] = "shadowsocks";
    out["server"] = toStd(server);
    out["server_port"] = port;
    out["method"] = creds["method"];
    out["password"] = creds["password"];
    if (remark) out["remark"] = toStd(*remark);
    return out;
}

std::optional<Json> parseAnyTls(const QString& link) {
    const Uri u = parseUri(link);
    if (u.host.isEmpty()) return std::nullopt;
    Json out = Json::object();
    out["type"] = "anytls";
    out["server"] = toStd(u.host);
    out["server_port"] = u.effectivePort();
    if (!u.userInfo.isEmpty()) {
        const QString pw = percentDecode(u.userInfo, false);
        if (!pw.isEmpty()) out["password"] = toStd(pw);
    }
    Json names = u.params;
    names["_host"] = toStd(u.host);
    Json t = Json::object();
    t["enabled"] = true;
    t["server_name"] = toStd(first(names, {"sni", "serverName", "peer", "_host"}).value_or(QString()));
    if (PCS::_toBool(rawValue(u.params, "allowInsecure")) || PCS::_toBool(rawValue(u.params, "insecure"))) t["insecure"] = true;
    if (const auto alpn = u.param("alpn"); alpn && !alpn->isEmpty()) {
        Json list = Json::array();
        for (const QString& part : alpn->split(QLatin1Char(',')))
            if (!part.trimmed().isEmpty()) list.push_back(toStd(part.trimmed()));
        t["alpn"] = list;
    }
    out["tls"] = t;
    putRemark(out, u);
    return out;
}

Json parseSocks(QString link) {
    if (link.startsWith(QLatin1String("socks://"))) link = QStringLiteral("socks5://") + link.mid(8);
    const Uri u = parseUri(link);
    Json out = Json::object();
    out["type"] = "socks";
    out["server"] = toStd(u.host);
    out["server_port"] = u.effectivePort();
    putCredentials(out, u);
    if (const auto version = first(u.params, {"version"})) out["version"] = toStd(*version);
    putRemark(out, u);
    return out;
}

std::optional<Json> parseHttp(const QString& link) {
    const Uri u = parseUri(link);
    if (u.host.isEmpty()) return std::nullopt;
    Json out = Json::object();
    out["type"] = "http";
    out["server"] = toStd(u.host);
    out["server_port"] = u.effectivePort();
    putCredentials(out, u);
    if (u.scheme == QLatin1String("https") || PCS::_toBool(rawValue(u.params, "tls")) ||
        first(u.params, {"security"}).value_or(QString()).toLower() == QLatin1String("tls")) {
        Json names = u.params;
        names["_host"] = toStd(u.host);
        out["tls"] = Json{{"enabled", true},
                          {"server_name", toStd(first(names, {"sni", "serverName", "_host"}).value_or(QString()))},
                          {"insecure", PCS::_toBool(rawValue(u.params, "allowInsecure")) || PCS::_toBool(rawValue(u.params, "insecure"))}};
    }
    putRemark(out, u);
    return out;
}

Json parseHysteria2(QString link) {
    if (link.startsWith(QLatin1String("hy2://"))) link = QStringLiteral("hysteria2://") + link.mid(6);
    const Uri u = parseUri(link);
    Json out = Json::object();
    out["type"] = "hysteria2";
    out["server"] = toStd(u.host);
    out["server_port"] = u.effectivePort();
    if (!u.userInfo.isEmpty()) out["password"] = toStd(u.userInfo);
    Json t = Json::object();
    t["enabled"] = true;
    if (const auto name = first(u.params, {"sni", "peer", "server_name"})) t["server_name"] = toStd(*name);
    else if (!PCS::_isIpAddress(u.host)) t["server_name"] = toStd(u.host);
    if (PCS::_toBool(rawValue(u.params, "insecure")) || PCS::_toBool(rawValue(u.params, "allowInsecure"))) t["insecure"] = true;
    out["tls"] = t;
    if (u.param("obfs") == QStringLiteral("salamander")) {
        Json obfs = Json::object();
        obfs["type"] = "salamander";
        if (const auto pw = first(u.params, {"obfs-password", "obfs_password"})) obfs["password"] = toStd(*pw);
        out["obfs"] = obfs;
    }
    if (const auto range = PCS::_parsePortRange(u.param("mport")))
        out["server_ports"] = Json::array({toStd(QString::number(range->first) + QLatin1Char(':') + QString::number(range->second))});
    if (const auto up = PCS::_parsePositiveInt(rawValue(u.params, "upmbps"))) out["up_mbps"] = *up;
    if (const auto down = PCS::_parsePositiveInt(rawValue(u.params, "downmbps"))) out["down_mbps"] = *down;
    putRemark(out, u);
    return out;
}

// Runs one reader; every failure becomes one line naming the protocol and the kind, and nothing.
template <typename F>
std::optional<Json> guarded(const char* label, F&& reader) {
    try {
        return std::optional<Json>(reader());
    } catch (const LinkError& e) {
        log::warn(QString::fromUtf8(label) + QLatin1String(e.kind));
    } catch (const std::exception&) {
        log::warn(QString::fromUtf8(label) + QStringLiteral("unreadable link"));
    }
    return std::nullopt;
}

// ---- building ----

bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           c == '~';
}
bool subDelim(char c) { return std::strchr("!$&'()*+,;=", c) != nullptr && c != '\0'; }

QString encodeBytes(const QString& text, bool (*keep)(char), bool keepEscapes = false, bool plusForSpace = false) {
    const QByteArray in = text.toUtf8();
    QString out;
    static const char* hex = "0123456789ABCDEF";
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (keepEscapes && c == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out += QLatin1Char('%') + QChar::fromLatin1(char(std::toupper(in[i + 1]))) + QChar::fromLatin1(char(std::toupper(in[i + 2])));
            i += 2;
        } else if (keep(c)) {
            out += QLatin1Char(c);
        } else if (plusForSpace && c == ' ') {
            out += QLatin1Char('+');
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[(uchar(c) >> 4) & 0xF]);
            out += QLatin1Char(hex[uchar(c) & 0xF]);
        }
    }
    return out;
}

bool keepForm(char c) { return unreserved(c); }
bool keepUserInfo(char c) { return unreserved(c) || subDelim(c) || c == ':'; }
bool keepFragment(char c) { return unreserved(c) || subDelim(c) || c == ':' || c == '@' || c == '/' || c == '?'; }
bool keepComponent(char c) { return unreserved(c) || std::strchr("!*'()", c) != nullptr; }
bool keepRegName(char c) { return unreserved(c) || subDelim(c); }

using Params = QList<QPair<QString, QString>>;

std::optional<QString> assembleUri(const QString& scheme, const std::optional<QString>& userInfo, const QString& host, qint64 port,
                                   const Params& params, const std::optional<QString>& fragment) {
    QString authorityHost;
    if (host.contains(QLatin1Char(':')) || host.startsWith(QLatin1Char('['))) {
        const QString bare = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')) ? host.mid(1, host.size() - 2) : host;
        if (!validIPv6(bare)) return std::nullopt;  // no URI can carry it; the caller shows JSON
        authorityHost = QLatin1Char('[') + bare.toLower().replace(QStringLiteral("%"), QStringLiteral("%25")) + QLatin1Char(']');
    } else {
        authorityHost = encodeBytes(host.toLower(), keepRegName);
    }
    QString out = scheme + QStringLiteral("://");
    if (userInfo && !userInfo->isEmpty()) out += encodeBytes(*userInfo, keepUserInfo, true) + QLatin1Char('@');
    out += authorityHost;
    const bool defaultPort = (scheme == QLatin1String("http") && port == 80) || (scheme == QLatin1String("https") && port == 443);
    if (!defaultPort) out += QLatin1Char(':') + QString::number(port);
    if (!params.isEmpty()) {
        QStringList pairs;
        for (const auto& [k, v] : params)
            pairs << (v.isEmpty() ? encodeBytes(k, keepForm, false, true)
                                  : encodeBytes(k, keepForm, false, true) + QLatin1Char('=') + encodeBytes(v, keepForm, false, true));
        out += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    }
    if (fragment) out += QLatin1Char('#') + encodeBytes(*fragment, keepFragment);
    return out;
}

std::optional<QString> extractRemark(const Json& o) {
    auto remark = first(o, {"remark", "name", "title"});
    if (remark && remark->size() > 128) remark = remark->left(128);
    return remark;
}

const Json& objectOrEmpty(const Json& o, const char* key) {
    static const Json empty = Json::object();
    if (!o.is_object() || !o.contains(key) || !o[key].is_object()) return empty;
    return o[key];
}

std::optional<QString> textMember(const Json& o, const char* key) {
    if (!o.is_object() || !o.contains(key) || o[key].is_null()) return std::nullopt;
    const Json& v = o[key];
    return v.is_string() ? toQString(v.get<std::string>()) : toQString(dumpJson(v));
}

std::optional<QString> firstHost(const Json& transport) {
    const Json& host = transport.contains("host") ? transport["host"] : Json();
    if (!host.is_array() || host.empty() || host[0].is_null()) return std::nullopt;
    return host[0].is_string() ? toQString(host[0].get<std::string>()) : toQString(dumpJson(host[0]));
}

void addTransportParams(Params& q, const Json& transport, const QString& type) {
    if (type == QLatin1String("ws")) {
        q.append({QStringLiteral("path"), first(transport, {"path"}).value_or(QStringLiteral("/"))});
        if (const auto host = textMember(objectOrEmpty(transport, "headers"), "Host")) q.append({QStringLiteral("host"), *host});
    } else if (type == QLatin1String("grpc")) {
        if (const auto name = first(transport, {"service_name", "path"})) q.append({QStringLiteral("serviceName"), *name});
    } else if (type == QLatin1String("http")) {
        if (const auto path = textMember(transport, "path")) q.append({QStringLiteral("path"), *path});
        if (const auto host = firstHost(transport)) q.append({QStringLiteral("host"), *host});
    }
}

std::optional<QString> buildVMess(const Json& o, const QString& server, qint64 port) {
    const auto uuid = first(o, {"uuid", "id"});
    if (!uuid) return std::nullopt;
    Json v = Json::object();
    v["v"] = "2";
    v["ps"] = toStd(extractRemark(o).value_or(QStringLiteral("proxy-chain")));
    v["add"] = toStd(server);
    v["port"] = port;
    v["id"] = toStd(*uuid);
    v["aid"] = "0";
    v["scy"] = toStd(first(o, {"security"}).value_or(QStringLiteral("auto")));
    v["net"] = "tcp";
    v["type"] = "none";
    v["host"] = "";
    v["path"] = "";
    v["tls"] = "";
    const Json& tls = objectOrEmpty(o, "tls");
    if (PCS::_toBool(tls.contains("enabled") ? tls["enabled"] : Json())) {
        v["tls"] = "tls";
        if (const auto sni = first(tls, {"server_name"})) v["sni"] = toStd(*sni);
        if (PCS::_toBool(tls.contains("insecure") ? tls["insecure"] : Json())) v["allowInsecure"] = true;
    }
    if (o.contains("transport") && o["transport"].is_object()) {
        const Json& t = o["transport"];
        const QString type = first(t, {"type"}).value_or(QString());
        if (type == QLatin1String("ws")) {
            v["net"] = "ws";
            v["path"] = toStd(first(t, {"path"}).value_or(QStringLiteral("/")));
            if (const auto host = textMember(objectOrEmpty(t, "headers"), "Host")) v["host"] = toStd(*host);
        } else if (type == QLatin1String("grpc")) {
            v["net"] = "grpc";
            v["path"] = toStd(first(t, {"service_name", "path"}).value_or(QString()));
        } else if (type == QLatin1String("http")) {
            v["net"] = "h2";
            if (const auto path = textMember(t, "path")) v["path"] = toStd(*path);
            if (const auto host = firstHost(t)) v["host"] = toStd(*host);
        }
    }
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray::fromStdString(dumpJson(v)).toBase64());
}

bool truthy(const Json& o, const char* key) { return PCS::_toBool(o.contains(key) ? o[key] : Json()); }

std::optional<QString> buildTrojan(const Json& o, const QString& server, qint64 port) {
    const auto password = first(o, {"password"});
    if (!password) return std::nullopt;
    const Json& tls = objectOrEmpty(o, "tls");
    Params q;
    auto sni = first(tls, {"server_name"});
    if (!sni) sni = first(o, {"sni"});
    if (sni) q.append({QStringLiteral("sni"), *sni});
    if (truthy(tls, "insecure")) q.append({QStringLiteral("allowInsecure"), QStringLiteral("1")});
    if (o.contains("transport") && o["transport"].is_object()) {
        const Json& t = o["transport"];
        const auto type = first(t, {"type"});
        if (type) q.append({QStringLiteral("type"), *type});
        addTransportParams(q, t, type.value_or(QString()));
    }
    return assembleUri(QStringLiteral("trojan"), password, server, port, q, extractRemark(o));
}

std::optional<QString> buildVless(const Json& o, const QString& server, qint64 port) {
    const auto uuid = first(o, {"uuid", "id"});
    if (!uuid) return std::nullopt;
    Params q;
    if (const auto flow = first(o, {"flow"})) q.append({QStringLiteral("flow"), *flow});
    const Json& tls = objectOrEmpty(o, "tls");
    if (truthy(tls, "enabled")) {
        const Json& reality = objectOrEmpty(tls, "reality");
        const bool isReality = truthy(reality, "enabled");
        q.append({QStringLiteral("security"), isReality ? QStringLiteral("reality") : QStringLiteral("tls")});
        auto sni = first(tls, {"server_name"});
        if (!sni) sni = first(o, {"sni"});
        if (sni) q.append({QStringLiteral("sni"), *sni});
        if (truthy(tls, "insecure")) q.append({QStringLiteral("allowInsecure"), QStringLiteral("1")});
        if (isReality) {
            auto pbk = first(reality, {"public_key"});
            if (!pbk) pbk = first(o, {"pbk", "publicKey"});
            auto sid = first(reality, {"short_id"});
            if (!sid) sid = first(o, {"sid", "shortId"});
            auto fp = first(objectOrEmpty(tls, "utls"), {"fingerprint"});
            if (!fp) fp = first(o, {"fp", "fingerprint"});
            if (pbk) q.append({QStringLiteral("pbk"), *pbk});
            if (sid) q.append({QStringLiteral("sid"), *sid});
            if (fp) q.append({QStringLiteral("fp"), *fp});
        }
    }
    const Json& t = objectOrEmpty(o, "transport");
    const auto type = first(t, {"type"});
    if (type) {
        q.append({QStringLiteral("type"), *type});
        addTransportParams(q, t, *type);
    } else {
        q.append({QStringLiteral("type"), QStringLiteral("tcp")});
        q.append({QStringLiteral("headerType"), QStringLiteral("none")});
    }
    q.append({QStringLiteral("encryption"), QStringLiteral("none")});
    return assembleUri(QStringLiteral("vless"), uuid, server, port, q, extractRemark(o));
}

std::optional<QString> buildShadowsocks(const Json& o, const QString& server, qint64 port) {
    const auto method = first(o, {"method", "cipher"});
    const auto password = first(o, {"password"});
    if (!method || !password) return std::nullopt;
    QString out = QStringLiteral("ss://") +
                  QString::fromLatin1((*method + QLatin1Char(':') + *password).toUtf8().toBase64(QByteArray::OmitTrailingEquals)) +
                  QLatin1Char('@') + PCS::_formatHostForUriAuthority(server) + QLatin1Char(':') + QString::number(port);
    if (const auto remark = extractRemark(o)) out += QLatin1Char('#') + encodeBytes(*remark, keepComponent);
    return out;
}

std::optional<QString> buildAnyTls(const Json& o, const QString& server, qint64 port) {
    const Json& tls = objectOrEmpty(o, "tls");
    Params q;
    if (const auto sni = first(tls, {"server_name"})) q.append({QStringLiteral("sni"), *sni});
    if (truthy(tls, "insecure")) q.append({QStringLiteral("allowInsecure"), QStringLiteral("1")});
    if (tls.contains("alpn") && tls["alpn"].is_array()) {
        QStringList parts;
        for (const Json& item : tls["alpn"])
            if (const auto t = PCS::_valueText(item)) parts << *t;
        if (!parts.isEmpty()) q.append({QStringLiteral("alpn"), parts.join(QLatin1Char(','))});
    }
    return assembleUri(QStringLiteral("anytls"), first(o, {"password"}), server, port, q, extractRemark(o));
}

// SOCKS and HTTP: a user name without its password makes no link.
std::optional<std::optional<QString>> authUserInfo(const Json& o) {
    const auto user = first(o, {"username", "user"});
    const auto pass = first(o, {"password", "pass"});
    if (user && !pass) return std::nullopt;
    if (user && pass) return std::optional<QString>(*user + QLatin1Char(':') + *pass);
    return std::optional<QString>();
}

std::optional<QString> buildSocks(const Json& o, const QString& server, qint64 port) {
    const auto info = authUserInfo(o);
    if (!info) return std::nullopt;
    Params q;
    if (const auto version = first(o, {"version"}); version && *version != QLatin1String("5"))
        q.append({QStringLiteral("version"), *version});
    return assembleUri(QStringLiteral("socks5"), *info, server, port, q, extractRemark(o));
}

std::optional<QString> buildHttp(const Json& o, const QString& server, qint64 port) {
    const auto info = authUserInfo(o);
    if (!info) return std::nullopt;
    const Json& tls = objectOrEmpty(o, "tls");
    const bool secure = truthy(tls, "enabled");
    Params q;
    if (secure) {
        if (const auto sni = first(tls, {"server_name"}); sni && *sni != server) q.append({QStringLiteral("sni"), *sni});
        if (truthy(tls, "insecure")) q.append({QStringLiteral("allowInsecure"), QStringLiteral("1")});
    }
    return assembleUri(secure ? QStringLiteral("https") : QStringLiteral("http"), *info, server, port, q, extractRemark(o));
}

std::optional<QString> buildHysteria2(const Json& o, const QString& server, qint64 port) {
    const Json& tls = objectOrEmpty(o, "tls");
    const Json& obfs = objectOrEmpty(o, "obfs");
    Params q;
    auto peer = first(tls, {"server_name"});
    if (!peer) peer = first(o, {"peer", "serverName", "snidomain", "sni"});
    if (peer) q.append({QStringLiteral("peer"), *peer});
    if (truthy(tls, "insecure")) q.append({QStringLiteral("insecure"), QStringLiteral("1")});
    auto obfsType = first(obfs, {"type"});
    if (!obfsType) obfsType = first(o, {"obfs"});
    if (obfsType) q.append({QStringLiteral("obfs"), *obfsType});
    auto obfsPassword = first(obfs, {"password"});
    if (!obfsPassword) obfsPassword = first(o, {"obfs-password", "obfs_password", "obfsParam"});
    if (obfsPassword) q.append({QStringLiteral("obfs-password"), *obfsPassword});
    if (o.contains("server_ports") && o["server_ports"].is_array() && !o["server_ports"].empty())
        if (const auto range = PCS::_parsePortRange(PCS::_valueText(o["server_ports"][0])))
            q.append({QStringLiteral("mport"), QString::number(range->first) + QLatin1Char('-') + QString::number(range->second)});
    if (const auto up = PCS::_parsePositiveInt(o.contains("up_mbps") ? o["up_mbps"] : Json()))
        q.append({QStringLiteral("upmbps"), QString::number(*up)});
    if (const auto down = PCS::_parsePositiveInt(o.contains("down_mbps") ? o["down_mbps"] : Json()))
        q.append({QStringLiteral("downmbps"), QString::number(*down)});
    return assembleUri(QStringLiteral("hysteria2"), first(o, {"password", "auth"}), server, port, q, extractRemark(o));
}

} // namespace

bool ProxyChainService::_looksLikeShareUrl(const QString& text) {
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
        try {
            const Uri u = parseUri(text);
            if (u.host.isEmpty()) return false;
            static const QStringList hints = {QStringLiteral("sni"),      QStringLiteral("servername"), QStringLiteral("username"),
                                              QStringLiteral("user"),     QStringLiteral("password"),   QStringLiteral("pass"),
                                              QStringLiteral("tls"),      QStringLiteral("security"),   QStringLiteral("allowinsecure"),
                                              QStringLiteral("insecure")};
            bool hinted = false;
            for (auto it = u.params.begin(); it != u.params.end(); ++it)
                hinted = hinted || hints.contains(toQString(it.key()).toLower());
            return u.port >= 0 || u.hasUserInfo || u.hasFragment || hinted || (u.path.trimmed().isEmpty() && u.params.empty());
        } catch (const LinkError&) {
            return false;
        }
    }
    static const char* prefixes[] = {"vmess://", "trojan://", "vless://", "ss://", "anytls://", "socks5://", "socks://",
                                     "hysteria2://", "hy2://"};
    for (const char* p : prefixes)
        if (text.startsWith(QLatin1String(p))) return true;
    return false;
}

std::optional<Json> ProxyChainService::parseShareUrl(const QString& text) {
    try {
        if (text.startsWith(QLatin1String("vmess://"))) return guarded("❌ VMess URL parse error: ", [&] { return parseVMess(text); });
        if (text.startsWith(QLatin1String("trojan://"))) return guarded("❌ Trojan URL parse error: ", [&] { return parseTrojan(text); });
        if (text.startsWith(QLatin1String("vless://"))) return guarded("❌ VLESS URL parse error: ", [&] { return parseVless(text); });
        if (text.startsWith(QLatin1String("ss://")))
            return guarded("❌ Shadowsocks URL parse error: ", [&] { return parseShadowsocks(text); });
        if (text.startsWith(QLatin1String("anytls://"))) {
            const auto r = guarded("❌ AnyTLS URL parse error: ", [&] { return parseAnyTls(text).value_or(Json()); });
            return r && !r->is_null() ? r : std::nullopt;
        }
        if (text.startsWith(QLatin1String("socks5://")) || text.startsWith(QLatin1String("socks://")))
            return guarded("❌ SOCKS URL parse error: ", [&] { return parseSocks(text); });
        if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
            const auto r = guarded("❌ HTTP proxy URL parse error: ", [&] { return parseHttp(text).value_or(Json()); });
            return r && !r->is_null() ? r : std::nullopt;
        }
        if (text.startsWith(QLatin1String("hysteria2://")) || text.startsWith(QLatin1String("hy2://")))
            return guarded("❌ Hysteria2 URL parse error: ", [&] { return parseHysteria2(text); });
    } catch (const std::exception&) {
        log::warn(QStringLiteral("❌ Share URL parsing error: unreadable link"));
    }
    return std::nullopt;
}

std::optional<std::pair<QString, qint64>> ProxyChainService::_parseAuthorityHostPort(const QString& raw) {
    const QString text = raw.trimmed();
    if (text.isEmpty()) return std::nullopt;
    QString host, portPart;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 2 || close + 1 >= text.size() || text[close + 1] != QLatin1Char(':')) return std::nullopt;
        host = text.mid(1, close - 1);
        portPart = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0 || colon == text.size() - 1) return std::nullopt;
        host = text.left(colon);
        portPart = text.mid(colon + 1);
    }
    // The port must be an integer text as a whole ("8388/?plugin" is not).
    const auto port = PCS::_parsePositiveInt(Json(toStd(portPart)));
    if (!port || *port > 65535) return std::nullopt;
    return std::make_pair(host, *port);
}

QString ProxyChainService::_formatHostForUriAuthority(const QString& raw) {
    const QString host = raw.trimmed();
    if (host.isEmpty() || (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))) return host;
    const QString address = host.section(QLatin1Char('%'), 0, 0);
    if (!address.contains(QLatin1Char(':'))) return host;
    for (const QChar c : address)
        if (!(c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')) || c == QLatin1Char(':') ||
              c == QLatin1Char('.')) || c.unicode() > 0x7F)
            return host;
    return QLatin1Char('[') + host + QLatin1Char(']');
}

std::optional<QString> ProxyChainService::toShareUrl(const Json& outbound) {
    try {
        const Json o = _normalizeProxyConfig(outbound);
        const auto type = _normalizeProtocolName(o.contains("type") ? o["type"] : Json());
        if (!type) return std::nullopt;
        const auto server = first(o, {"server"});
        const auto port = _extractServerPort(o);
        if (!server || !port) return std::nullopt;
        const QString& t = *type;
        if (t == QLatin1String("hysteria2")) return buildHysteria2(o, *server, *port);
        if (t == QLatin1String("trojan")) return buildTrojan(o, *server, *port);
        if (t == QLatin1String("vless")) return buildVless(o, *server, *port);
        if (t == QLatin1String("shadowsocks")) return buildShadowsocks(o, *server, *port);
        if (t == QLatin1String("vmess")) return buildVMess(o, *server, *port);
        if (t == QLatin1String("socks")) return buildSocks(o, *server, *port);
        if (t == QLatin1String("http")) return buildHttp(o, *server, *port);
        if (t == QLatin1String("anytls")) return buildAnyTls(o, *server, *port);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

} // namespace qn
