// The user's exit proxy as text and map: validation sentences, share links both ways, folding of
// alternate keys and the reduction to what the core accepts.
#include "services/proxy_chain/proxy_chain_service.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

namespace PCS = ProxyChainService;


QString verdict(const Json& o) { return PCS::validateOutboundConfig(o).value_or(QStringLiteral("ok")); }

struct ValidationCase {
    const char* name;
    const char* json;
    const char* expected;  // "ok" when acceptable
};

class ValidationCases : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationCases, FirstBrokenRuleNamesItsSentence) {
    const auto& c = GetParam();
    EXPECT_EQ(verdict(Json::parse(c.json)).toStdString(), c.expected) << c.json;
}

#define SS R"("type":"shadowsocks","method":"aes-256-gcm","password":"pw")"
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidationCases,
    ::testing::Values(
        ValidationCase{"no type", R"({"server":"a.example","server_port":1})", "Missing required field: type"},
        ValidationCase{"no server", R"({"type":"trojan","server":"","server_port":1})", "Missing required field: server"},
        ValidationCase{"tab in server", "{\"type\":\"trojan\",\"server\":\"a\\texample\",\"server_port\":1,\"password\":\"p\"}",
                       "Invalid server hostname"},
        ValidationCase{"dotted non-address", R"({"type":"trojan","server":"10.999.0.1","server_port":1,"password":"p"})",
                       "Invalid server hostname"},
        ValidationCase{"no port", R"({"type":"trojan","server":"a.example","password":"p"})", "Invalid port number: null"},
        ValidationCase{"port zero", R"({"type":"trojan","server":"a.example","server_port":0,"password":"p"})",
                       "Invalid port number: 0"},
        ValidationCase{"port as text", R"({"type":"trojan","server":"a.example","server_port":"443","password":"p"})", "ok"},
        ValidationCase{"port from port", R"({"type":"trojan","server":"a.example","port":443,"password":"p"})", "ok"},
        ValidationCase{"port from mport", R"({"type":"hysteria2","server":"a.example","mport":"2000-3000","auth":null})", "ok"},
        ValidationCase{"unsupported after port", R"({"type":"wireguard","server":"a.example","server_port":1})",
                       "Unsupported protocol: wireguard"},
        ValidationCase{"alias SS", R"({"type":"SS","server":"a.example","server_port":1,"method":"none","password":"p"})", "ok"},
        ValidationCase{"trojan server_ports",
                       R"({"type":"trojan","server":"a.example","server_port":1,"server_ports":["1:2"],"password":"p"})",
                       "trojan does not support server_ports"},
        ValidationCase{"reversed range",
                       R"({"type":"HY2","server":"a.example","server_port":1,"server_ports":["3000:2000"],"password":"p"})",
                       "Invalid port range in server_ports: 3000:2000"},
        ValidationCase{"empty ranges", R"({"type":"hysteria2","server":"a.example","server_port":1,"server_ports":[],"password":"p"})",
                       "Invalid server_ports"},
        ValidationCase{"vmess uuid", R"({"type":"vmess","server":"a.example","server_port":1,"uuid":"nope"})",
                       "VMess requires valid uuid"},
        ValidationCase{"reality without key",
                       R"({"type":"vless","server":"a.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","security":"reality"})",
                       "VLESS reality requires public key"},
        ValidationCase{"reality with pbk",
                       R"({"type":"vless","server":"a.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","security":"reality","pbk":"BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY","sid":"0a1b"})",
                       "ok"},
        // Values the core refuses at start (and with them every chained connect).
        ValidationCase{"reality key too short",
                       R"({"type":"vless","server":"a.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","security":"reality","pbk":"k"})",
                       "VLESS reality public key is not 32 bytes of unpadded URL-safe base64"},
        ValidationCase{"reality key padded",
                       R"({"type":"vless","server":"a.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","tls":{"reality":{"enabled":true,"public_key":"BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY="}}})",
                       "VLESS reality public key is not 32 bytes of unpadded URL-safe base64"},
        ValidationCase{"reality short id not hex",
                       R"({"type":"vless","server":"a.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","tls":{"reality":{"enabled":true,"public_key":"BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY","short_id":"xyz1"}}})",
                       "VLESS reality short id is not hex of at most 16 digits"},
        ValidationCase{"reality short id odd",
                       R"({"type":"vless","server":"a.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","security":"reality","pbk":"BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY","sid":"abc"})",
                       "VLESS reality short id is not hex of at most 16 digits"},
        ValidationCase{"reality short id too long",
                       R"({"type":"vless","server":"a.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","security":"reality","pbk":"BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY","sid":"0123456789abcdef01"})",
                       "VLESS reality short id is not hex of at most 16 digits"},
        ValidationCase{"flow in capitals",
                       R"({"type":"vless","server":"a.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","flow":"XTLS-RPRX-VISION"})",
                       "Invalid VLESS flow: XTLS-RPRX-VISION"},
        ValidationCase{"trojan empty password", R"({"type":"trojan","server":"a.example","server_port":1,"password":""})",
                       "Trojan requires password"},
        ValidationCase{"ss method", R"({"type":"ss","server":"a.example","server_port":1,"password":"p","method":"rc4"})",
                       "Invalid Shadowsocks method"},
        ValidationCase{"hy2 nothing", R"({"type":"hysteria2","server":"a.example","server_port":1})",
                       "Hysteria2 requires password or auth"},
        ValidationCase{"salamander without password",
                       R"({"type":"hysteria2","server":"a.example","server_port":1,"password":"p","obfs":"salamander"})",
                       "Hysteria2 salamander requires obfs password"},
        ValidationCase{"obfs none", R"({"type":"hysteria2","server":"a.example","server_port":1,"password":"p","obfs":{"type":"none"}})",
                       "ok"},
        ValidationCase{"socks user only", R"({"type":"socks","server":"a.example","server_port":1,"username":"u"})",
                       "socks username requires password"},
        ValidationCase{"socks null password", R"({"type":"socks","server":"a.example","server_port":1,"username":"u","password":null})",
                       "ok"},
        ValidationCase{"anytls", R"({"type":"anytls","server":"a.example","server_port":1})", "AnyTLS requires password"},
        ValidationCase{"mux yes on vless",
                       R"({"type":"vless","server":"a.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","multiplex":{"enabled":"yes","protocol":"SMUX"}})",
                       "ok"},
        ValidationCase{"mux on hysteria2",
                       R"({"type":"hysteria2","server":"a.example","server_port":1,"password":"p","multiplex":{"enabled":"yes","protocol":"SMUX"}})",
                       "hysteria2 does not support multiplex"},
        ValidationCase{"mux off anywhere",
                       R"({"type":"socks","server":"a.example","server_port":1,"multiplex":{"enabled":false,"protocol":"x"}})", "ok"},
        ValidationCase{"mux text", "{" SS R"(,"server":"a.example","server_port":1,"multiplex":"on"})", "multiplex must be an object"},
        ValidationCase{"mux conflict", "{" SS R"(,"server":"a.example","server_port":1,"multiplex":{"enabled":true,"max_streams":4,"min_streams":2}})",
                       "multiplex.max_streams conflicts with max_connections/min_streams"},
        ValidationCase{"ws path", R"({"type":"trojan","server":"a.example","server_port":1,"password":"p","transport":{"type":"ws","path":"x"}})",
                       "WebSocket path must start with /"},
        ValidationCase{"WS not looked at",
                       R"({"type":"trojan","server":"a.example","server_port":1,"password":"p","transport":{"type":"WS","path":"x"}})",
                       "ok"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n)
            if (!isalnum(uchar(c))) c = '_';
        return n;
    });

TEST(ProxyChainValidation, PrivateAndLocalServersAreRefusedInEveryForm) {
    const QString refused = QStringLiteral("Private IP/localhost is not allowed for proxy chain");
    for (const char* host : {"127.8.8.8", "LOCALHOST", "localhost.", "0.0.0.0", "::ffff:10.0.0.1", "[fd00::1]", "fe80::1",
                             "100.64.0.1", "192.168.1.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "169.254.1.1", "::1", "::", "[::ffff:127.0.0.1]",
                             // numeric forms the system's resolver reads as loopback or private
                             "2130706433", "0x7f000001", "0x7F.1", "167772161", "[::127.0.0.1]", "::10.0.0.1",
                             // multicast, reserved and broadcast
                             "224.0.0.1", "239.255.255.250", "240.0.0.1", "255.255.255.255", "4294967295", "ff02::1", "[FF05::2]",
                             "fec0::1",
                             // names that resolve to this machine by convention, in any case and with trailing dots
                             "ip6-localhost", "IP6-Loopback", "localhost.localdomain", "localhost.localdomain.", "app.localhost",
                             "a.b.LOCALHOST..", "localhost6", "localhost6.localdomain6", "ip6-allnodes", " localhost "}) {
        const Json o = {{"type", "trojan"}, {"server", host}, {"server_port", 443}, {"password", "p"}};
        EXPECT_EQ(verdict(o), refused) << host;
    }
    for (const char* host : {"172.32.0.1", "8.8.8.8", "a.example", "100.128.0.1", "2001:db8::1", "::ffff:8.8.8.8", "localhost.example",
                             "134744072", "0x8080808", "223.255.255.254", "::8.8.8.8", "0x7f000001.example", "2130706433.example",
                             "localhostx", "mylocalhost", "ip6-localhost.example"}) {
        const Json o = {{"type", "trojan"}, {"server", host}, {"server_port", 443}, {"password", "p"}};
        EXPECT_EQ(verdict(o), "ok") << host;
    }
}

TEST(ProxyChainValidation, SizeRuleCountsUtf16UnitsOfTheCompactText) {
    Json o = {{"type", "nonsense"}};
    const std::string base = dumpJson(Json{{"type", "nonsense"}, {"pad", ""}});
    // "é" is one UTF-16 unit but two UTF-8 bytes: the count is of units.
    o["pad"] = std::string();
    for (size_t i = 0; i < 10240 - base.size(); ++i) o["pad"] = o["pad"].get<std::string>() + "\xC3\xA9";
    EXPECT_EQ(QString::fromStdString(dumpJson(o)).size(), 10240);
    EXPECT_EQ(verdict(o), "Missing required field: server");
    o["pad"] = o["pad"].get<std::string>() + "x";
    EXPECT_EQ(verdict(o), "Configuration exceeds maximum size (10240 bytes)");
}

// ---- share links ----

Json link(const char* text) {
    const auto parsed = PCS::parseShareUrl(QString::fromUtf8(text));
    return parsed ? *parsed : Json();
}

TEST(ProxyChainLinks, ExamplesParseAsListed) {
    EXPECT_EQ(dumpJson(link("trojan://p%40ss@a.example?sni=s.example&allowInsecure=1#My%20exit")),
              R"({"type":"trojan","server":"a.example","server_port":443,"password":"p%40ss",)"
              R"("tls":{"enabled":true,"server_name":"s.example","insecure":true},"remark":"My exit"})");
    EXPECT_EQ(dumpJson(link("vless://0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f@a.example:443?security=reality&pbk=KEY&sid=ab&fp=firefox&flow=xtls-rprx-vision")),
              R"({"type":"vless","server":"a.example","server_port":443,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f",)"
              R"("flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"a.example","insecure":false,)"
              R"("reality":{"enabled":true,"public_key":"KEY","short_id":"ab"},"utls":{"enabled":true,"fingerprint":"firefox"}}})");
    // "aes-128-gcm:pass?" in the URL-safe alphabet without padding.
    const QString creds = QString::fromLatin1(QByteArray("aes-128-gcm:pass?>").toBase64(QByteArray::Base64UrlEncoding |
                                                                                        QByteArray::OmitTrailingEquals));
    ASSERT_TRUE(creds.contains(QLatin1Char('_')) || creds.contains(QLatin1Char('-')));
    EXPECT_EQ(dumpJson(link(("ss://" + creds + "@[2001:db8::1]:8388#a#b%20c").toUtf8().constData())),
              R"({"type":"shadowsocks","server":"2001:db8::1","server_port":8388,"method":"aes-128-gcm","password":"pass?>","remark":"b c"})");
    EXPECT_EQ(dumpJson(link("hy2://pw@[2001:db8::2]:443?obfs=salamander&obfs-password=o&mport=2000-3000&upmbps=50")),
              R"({"type":"hysteria2","server":"2001:db8::2","server_port":443,"password":"pw","tls":{"enabled":true},)"
              R"("obfs":{"type":"salamander","password":"o"},"server_ports":["2000:3000"],"up_mbps":50})");
    EXPECT_EQ(link("hysteria2://pw@h.example?obfs=Salamander")["tls"]["server_name"], "h.example");
    EXPECT_FALSE(link("hysteria2://pw@h.example?obfs=Salamander").contains("obfs"));
    EXPECT_EQ(dumpJson(link("socks://us%3Aer@a.example:1080")), R"({"type":"socks","server":"a.example","server_port":1080,"username":"us:er"})");
    EXPECT_EQ(link("http://u%20x:p@a.example?user=other")["username"], "u x");
    EXPECT_EQ(dumpJson(link("https://a.example")), R"({"type":"http","server":"a.example","server_port":443,)"
                                                   R"("tls":{"enabled":true,"server_name":"a.example","insecure":false}})");
    EXPECT_EQ(link("anytls://p%40w@a.example:443?alpn=h2,%20,http/1.1")["password"], "p@w");
    EXPECT_EQ(dumpJson(link("anytls://p@a.example:443?alpn=h2,%20,http/1.1")["tls"]["alpn"]), R"(["h2","http/1.1"])");
    EXPECT_EQ(link("vless://u@a.example?type=h2&path=/p&host=h")["transport"], Json::parse(R"({"type":"http","path":"/p","host":["h"]})"));
    EXPECT_FALSE(link("trojan://p@a.example?type=http").contains("transport"));
    // The last "@" ends the password: one inside it stays the password's.
    EXPECT_EQ(link("trojan://p@ss@a.example:443")["server"], "a.example");
    EXPECT_EQ(link("trojan://p@ss@a.example:443")["password"], "p@ss");
    EXPECT_EQ(link("vless://u@a.example")["server_port"], 0);

    const auto vmess = [](const char* json) {
        return link(("vmess://" + QByteArray(json).toBase64()).constData());
    };
    EXPECT_EQ(vmess(R"({"add":"a.example","port":"443","id":"x","net":"tcp","transport":"ws"})")["transport"]["type"], "ws");
    EXPECT_FALSE(vmess(R"({"add":"a.example","port":443,"id":"x","net":"kcp","transport":"quic"})").contains("transport"));
    EXPECT_EQ(vmess(R"({"add":"a.example","port":443,"id":"x","tls":"tls","allowInsecure":"1"})")["tls"]["insecure"], false);
}

TEST(ProxyChainLinks, DetectionAndRefusals) {
    EXPECT_TRUE(PCS::_looksLikeShareUrl(QStringLiteral("http://a.example:8080")));
    EXPECT_FALSE(PCS::_looksLikeShareUrl(QStringLiteral("http://a.example/")));
    EXPECT_TRUE(PCS::_looksLikeShareUrl(QStringLiteral("http://a.example")));
    EXPECT_TRUE(PCS::_looksLikeShareUrl(QStringLiteral("https://a.example/x?sni=b")));
    EXPECT_FALSE(PCS::_looksLikeShareUrl(QStringLiteral("TROJAN://p@a.example")));
    EXPECT_FALSE(PCS::_looksLikeShareUrl(QStringLiteral("{\"type\":\"trojan\"}")));
    EXPECT_FALSE(link("ss://YWVzLTEyOC1nY206cGFzcw@a.example:8388/?plugin=x").is_object());
    EXPECT_FALSE(link("ss://aes-128-gcm:pass@a.example:8388").is_object());
    EXPECT_FALSE(link("ss://YWVzLTEyOC1nY206cGFzcw@a.example").is_object());
}

TEST(ProxyChainLinks, FailingLinksNeverLogTheirSecrets) {
    LogCapture log;
    const char* planted = "Planted-S3cret";
    for (const char* text :
         {"vmess://Planted-S3cret!!", "trojan://Planted-S3cret@a.example:notaport", "vless://Planted-S3cret@[zz::1", "ss://Planted-S3cret!@a.example:1",
          "ss://Planted-S3cret", "anytls://Planted-S3cret@a.example:99999999", "socks5://u:Planted-S3cret@a.example:x",
          "http://u:Planted-S3cret%zz@a.example:1", "hysteria2://Planted-S3cret@a.example:1?x=%ZZ",
          "trojan://Planted-S3cret@127.0.0.1:443", "vless://Planted-S3cret@a.example:443?pbk=Planted-S3cret"}) {
        EXPECT_FALSE(PCS::normalizeOutbound(QString::fromUtf8(text))) << text;
    }
    EXPECT_GE(log.lines.size(), 8);
    for (const QString& line : log.lines) {
        EXPECT_FALSE(line.contains(QLatin1String(planted))) << line.toStdString();
        EXPECT_TRUE(line.startsWith(QStringLiteral("❌"))) << line.toStdString();
    }
    EXPECT_EQ(log.count(QStringLiteral("❌ Shadowsocks URL parse error: ")), 2);
}

// link -> normalise -> build -> parse -> normalise gives the same outbound.
TEST(ProxyChainLinks, EveryProtocolRoundTrips) {
    const std::vector<std::string> links = {
        "vmess://" + QByteArray(R"({"v":"2","add":"v.example","port":8443,"id":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","scy":"auto",)"
                                R"("net":"ws","path":"/ws","host":"cdn.example","tls":"tls","sni":"v.example"})")
                         .toBase64()
                         .toStdString(),
        "trojan://secret@t.example:8443?sni=t.example&type=grpc&serviceName=svc#Trojan%20exit",
        "vless://0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f@r.example:443?security=reality&sni=www.example.com&pbk=BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY&sid=ab&fp=chrome&"
        "flow=xtls-rprx-vision#R",
        "vless://0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f@w.example:443?security=tls&type=ws&path=%2Fa%20b&host=h.example",
        "ss://" + QByteArray("2022-blake3-aes-128-gcm:pa:ss").toBase64().toStdString() + "@[2001:db8::5]:8388#Home%20SS",
        "hysteria2://hpass@h.example:443?sni=h.example&insecure=1&obfs=salamander&obfs-password=op&mport=20000-30000&upmbps=10&downmbps=50",
        "anytls://apass@a.example:443?sni=s.example&alpn=h2,http/1.1#A",
        "socks5://user:pw@s.example:1080?version=4#S",
        "https://user:pw@p.example:8443?sni=other.example&allowInsecure=1#P",
    };
    for (const auto& text : links) {
        const auto first = PCS::normalizeOutbound(QString::fromStdString(text));
        ASSERT_TRUE(first) << text;
        const auto built = PCS::toShareUrl(*first);
        ASSERT_TRUE(built) << text;
        const auto second = PCS::normalizeOutbound(*built);
        ASSERT_TRUE(second) << built->toStdString();
        Json expected = *first;
        if (expected["type"] == "vmess") expected.erase("remark");  // "ps" is written, not read
        EXPECT_EQ(dumpJson(*second), dumpJson(expected)) << text << "\n" << built->toStdString();
    }
}

TEST(ProxyChainLinks, BuilderEdges) {
    auto url = [](const char* json) { return PCS::toShareUrl(Json::parse(json)).value_or(QStringLiteral("<none>")).toStdString(); };
    EXPECT_EQ(url(R"({"type":"http","server":"p.example","server_port":443,"tls":{"enabled":true,"server_name":"p.example"}})"),
              "https://p.example");
    EXPECT_EQ(url(R"({"type":"https","server":"p.example","server_port":8443})"), "https://p.example:8443");
    EXPECT_EQ(url(R"({"type":"socks","server":"s.example","server_port":1080,"username":"u"})"), "<none>");
    EXPECT_EQ(url(R"({"type":"http","server":"s.example","server_port":80,"password":"p"})"), "http://s.example");
    EXPECT_EQ(url(R"({"type":"socks","server":"s.example","server_port":1080,"version":5})"), "socks5://s.example:1080");
    EXPECT_EQ(url(R"({"type":"vless","server":"v.example","server_port":443,"uuid":"u"})"),
              "vless://u@v.example:443?type=tcp&headerType=none&encryption=none");
    EXPECT_EQ(url(R"({"type":"vless","server":"v.example","server_port":443,"uuid":"u","tls":{"enabled":true,"utls":{"fingerprint":"chrome"}}})"),
              "vless://u@v.example:443?security=tls&type=tcp&headerType=none&encryption=none");
    EXPECT_EQ(url(R"({"type":"hysteria2","server":"h.example","server_ports":["20000:30000"],"password":"p"})"),
              "hysteria2://p@h.example:20000?mport=20000-30000");
    EXPECT_EQ(url(R"({"type":"shadowsocks","server":"2001:db8::1","server_port":1,"method":"none","password":"p"})"),
              "ss://bm9uZTpw@[2001:db8::1]:1");
    EXPECT_EQ(url(R"({"type":"trojan","server":"a:b","server_port":1,"password":"p"})"), "<none>");
    const auto vmess = PCS::toShareUrl(Json::parse(R"({"type":"vmess","server":"v.example","server_port":1,"uuid":"u","transport":{"type":"grpc","service_name":"svc"}})"));
    ASSERT_TRUE(vmess);
    EXPECT_EQ(QByteArray::fromBase64(vmess->mid(8).toLatin1()).toStdString(),
              R"({"v":"2","ps":"proxy-chain","add":"v.example","port":1,"id":"u","aid":"0","scy":"auto","net":"grpc","type":"none","host":"","path":"svc","tls":""})");
    const std::string longRemark(200, 'r');
    Json trojan = {{"type", "trojan"}, {"server", "t.example"}, {"server_port", 1}, {"password", "p"}, {"remark", longRemark}};
    EXPECT_TRUE(PCS::toShareUrl(trojan)->endsWith(QLatin1Char('#') + QString(128, QLatin1Char('r'))));
}

// ---- normalisation and sanitisation ----

TEST(ProxyChainNormalization, FoldsAlternateKeys) {
    LogCapture log;
    EXPECT_FALSE(PCS::normalizeOutbound(QStringLiteral("[1,2]")));
    EXPECT_TRUE(log.printed(QStringLiteral("❌ Proxy normalization error: ")));
    EXPECT_FALSE(PCS::normalizeOutbound(QStringLiteral("null")));
    EXPECT_FALSE(PCS::normalizeOutbound(QString(4097, QLatin1Char(' ')) + QStringLiteral("x") + QString(4097, QLatin1Char('x'))));
    EXPECT_TRUE(log.printed(QStringLiteral("❌ Share URL too long")));

    auto norm = [](const char* json) { return dumpJson(PCS::normalizeOutbound(Json::parse(json)).value_or(Json())); };
    EXPECT_EQ(norm(R"({"type":"https","server":"p.example"})"),
              R"({"type":"http","server":"p.example","tls":{"server_name":"p.example","enabled":true},"server_port":443})");
    EXPECT_EQ(norm(R"({"type":"http","server":"p.example","port":80,"allowInsecure":"1"})"),
              R"({"type":"http","server":"p.example","port":80,"allowInsecure":"1","server_port":80,)"
              R"("tls":{"server_name":"p.example","insecure":true,"enabled":true}})");
    EXPECT_EQ(norm(R"({"type":"trojan","server":"t.example","server_port":1,"password":"p","tls":false,"tag":"x","detour":"y"})"),
              R"({"type":"trojan","server":"t.example","server_port":1,"password":"p","tls":false})");
    EXPECT_EQ(norm(R"({"type":"hysteria2","server":"h.example","port":"2000-3000","auth":"a","obfs-password":"o","speed_limit":100})"),
              R"({"type":"hysteria2","server":"h.example","port":"2000-3000","auth":"a","obfs-password":"o","speed_limit":100,)"
              R"("server_port":2000,"server_ports":["2000:3000"],"password":"a","tls":{"enabled":true},)"
              R"("obfs":{"type":"salamander","password":"o"},"up_mbps":100,"down_mbps":100})");
    EXPECT_EQ(norm(R"({"type":"ss2022","host":"s.example","port":1,"cipher":"none","password":"p","name":"N"})"),
              R"({"type":"shadowsocks","host":"s.example","port":1,"cipher":"none","password":"p","name":"N",)"
              R"("server":"s.example","server_port":1,"remark":"N","method":"none"})");
    const Json vless = Json::parse(norm(R"({"type":"vless","server":"v.example","server_port":1,"id":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f",)"
                                        R"("security":"reality","pbk":"BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY","sid":"5e","sni":"n.example","network":"ws","path":"/p","host":"h"})"));
    EXPECT_EQ(dumpJson(vless["tls"]),
              R"({"server_name":"n.example","reality":{"enabled":true,"public_key":"BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSY","short_id":"5e"},"enabled":true})");
    EXPECT_EQ(dumpJson(vless["transport"]), R"({"type":"ws","path":"/p","headers":{"Host":"h"}})");
    const Json vmess = Json::parse(norm(R"({"type":"vmess","server":"v.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","tls":{"enabled":true}})"));
    EXPECT_EQ(vmess["tls"]["server_name"], "v.example");
    EXPECT_FALSE(Json::parse(norm(R"({"type":"vmess","server":"v.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f"})")).contains("tls"));
}

TEST(ProxyChainSanitization, OnlyWhatTheCoreAccepts) {
    auto san = [](const char* json) { return dumpJson(PCS::sanitizeOutboundForCore(Json::parse(json))); };
    EXPECT_EQ(san(R"({"type":"wireguard","server":"a.example","server_port":1})"), "{}");
    EXPECT_EQ(san(R"({"type":"SOCKS5","server":"a.example","server_port":1,"version":5,"remark":"r"})"),
              R"({"type":"socks","server":"a.example","server_port":1,"version":"5"})");
    EXPECT_EQ(san(R"({"type":"vmess","server":"a.example","server_port":1,"uuid":"u","alter_id":0,"remark":"r","tag":"t",)"
                  R"("tls":{"enabled":true,"reality":{"enabled":true,"public_key":"k"}}})"),
              R"({"type":"vmess","server":"a.example","server_port":1,"uuid":"u","tls":{"enabled":true,"server_name":"a.example"}})");
    EXPECT_EQ(san(R"({"type":"vless","server":"a.example","server_port":1,"uuid":"u","pbk":"K","sid":"S","sni":"n.example","security":"reality"})"),
              R"({"type":"vless","server":"a.example","server_port":1,"uuid":"u","tls":{"enabled":true,"server_name":"n.example",)"
              R"("reality":{"enabled":true,"public_key":"K","short_id":"S"},"utls":{"enabled":true,"fingerprint":"chrome"}},"flow":"xtls-rprx-vision"})");
    EXPECT_EQ(san(R"({"type":"vless","server":"a.example","server_port":1,"uuid":"u","tls":{"reality":{"short_id":"S"}},"transport":{"type":"ws"}})"),
              R"({"type":"vless","server":"a.example","server_port":1,"uuid":"u","tls":{"enabled":true,"reality":{"enabled":true,"short_id":"S"},)"
              R"("utls":{"enabled":true,"fingerprint":"chrome"}},"transport":{"type":"ws","path":"/"}})");
    EXPECT_EQ(san(R"({"type":"trojan","server":"a.example","server_port":1,"password":"p","tls":{"alpn":[" "]},)"
                  R"("transport":{"type":"ws","headers":{"Host":"h","host":"x","X":"y"}},"multiplex":{"enabled":1,"protocol":"quic","max_streams":8,"max_connections":4}})"),
              R"({"type":"trojan","server":"a.example","server_port":1,"password":"p","transport":{"type":"ws","path":"/","headers":{"Host":"h"}},)"
              R"("multiplex":{"enabled":true,"max_streams":8}})");
    EXPECT_EQ(san(R"({"type":"hysteria2","server":"a.example","server_ports":["1:2","5:3",null],"password":"p","up_mbps":"100","down_mbps":0})"),
              R"({"type":"hysteria2","server":"a.example","server_port":1,"server_ports":["1:2"],"password":"p",)"
              R"("tls":{"enabled":true},"up_mbps":100})");
    EXPECT_EQ(san(R"({"type":"shadowsocks","server":"a.example","server_port":1,"method":"none","password":"p","tls":{"enabled":true},"transport":{"type":"ws"}})"),
              R"({"type":"shadowsocks","server":"a.example","server_port":1,"method":"none","password":"p"})");
}

} // namespace
} // namespace qn::test
