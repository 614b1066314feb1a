// One node, one outbound: what the core gets for every protocol, the nodes that are skipped, and
// the panel maps reduced to what the core accepts.
#include "config_fixture.h"
#include "exceptions/plain_exception.h"
#include "services/vpn/config/outbound_builder.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

Json build(const ProductNode& n, SavedSettings s = baseSettings()) {
    auto o = buildNodeOutbound(n, QStringLiteral("node_0"), s, kUserUuid);
    return o ? *o : Json(nullptr);
}

TEST(NodeOutbound, EveryProtocolAsTheCoreGetsIt) {
    const std::string uuid = toStd(kUserUuid);
    struct Case {
        const char* name;
        ProductNode node;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"vless reality", realityNode(),
         R"({"type":"vless","tag":"node_0","server":"203.0.113.10","server_port":443,"uuid":")" + uuid +
             R"(","packet_encoding":"xudp","flow":"xtls-rprx-vision","tls":{"enabled":true,"reality":{"enabled":true,)"
             R"("public_key":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA","short_id":"6ba85179e30d4fc2"},)"
             R"("server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"}}})"},
        {"vless tls over ws: panel tls map gives the fingerprint only", vlessWsNode(),
         R"({"type":"vless","tag":"node_0","server":"de.example.net","server_port":8443,"uuid":")" + uuid +
             R"(","packet_encoding":"xudp","tls":{"enabled":true,"server_name":"de.example.net","insecure":false,)"
             R"("utls":{"enabled":true,"fingerprint":"firefox"}},"transport":{"type":"ws","path":"/ray",)"
             R"("headers":{"Host":"de.example.net"}}})"},
        {"hysteria2 with a port range", hysteriaNode(),
         R"({"type":"hysteria2","tag":"node_0","server":"198.51.100.7","password":")" + uuid +
             R"(","tls":{"enabled":true,"server_name":"hy.example.com"},"obfs":{"type":"salamander","password":"obfs-pw"},)"
             R"("server_ports":["20000:30000"],"hop_interval":"5s"})"},
        {"shadowsocks 2022 key from the uuid", shadowsocksNode(),
         R"({"type":"shadowsocks","tag":"node_0","server":"198.51.100.8","server_port":8388,)"
             R"("method":"2022-blake3-aes-256-gcm","password":"MGI1ZjRjMWUtOGEyZC00YzNlLTlmMTAtMmE3YjZjNWQ=")"
             "}"},
        {"trojan over grpc", trojanNode(),
         R"({"type":"trojan","tag":"node_0","server":"198.51.100.9","server_port":443,"password":")" + uuid +
             R"(","tls":{"enabled":true,"server_name":"ny.example.com"},"transport":{"type":"grpc","service_name":"tun"}})"},
        {"anytls takes the sni", anytlsNode(),
         R"({"type":"anytls","tag":"node_0","server":"198.51.100.10","server_port":443,"password":")" + uuid +
             R"(","domain_resolver":"local","tls":{"enabled":true,"alpn":["h2","http/1.1"],"server_name":"hk.example.com"}})"},
        {"vmess: unknown transport member dropped", vmessNode(),
         R"({"type":"vmess","tag":"node_0","server":"198.51.100.11","server_port":443,"uuid":")" + uuid +
             R"(","security":"auto","alter_id":0,"transport":{"type":"ws","path":"/vm"},)"
             R"("tls":{"enabled":true,"insecure":true}})"},
        {"classic vmess over websocket", classicNode(),
         R"({"type":"vmess","tag":"node_0","server":"198.51.100.12","server_port":443,"uuid":")" + uuid +
             R"(","security":"auto","alter_id":0,"global_padding":false,"authenticated_length":true,)"
             R"("tls":{"enabled":true,"server_name":"ca.example.com","insecure":true},)"
             R"("transport":{"type":"ws","path":"/ws","headers":{"Host":"ca.example.com"}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dumpJson(build(c.node)), c.expected) << c.name;
}

TEST(NodeOutbound, SkipsWhatCannotBeDialedWithOneLineEach) {
    LogCapture log;
    NewSystemProduct unknown = node(NewProtocolType::unknown, QStringLiteral("Future"), QStringLiteral("x"), 1);
    NewSystemProduct realityNoKey = realityNode(QStringLiteral("NoKey"));
    realityNoKey.publicKey.reset();
    realityNoKey.networkSettingsJson = Json::parse(R"({"security":"Reality"})");
    NewSystemProduct ssNoMethod = shadowsocksNode();
    ssNoMethod.method = QString();
    EXPECT_TRUE(build(unknown).is_null());
    EXPECT_TRUE(build(realityNoKey).is_null());
    EXPECT_TRUE(build(ssNoMethod).is_null());
    EXPECT_EQ(log.count(QStringLiteral("Node \"Future\" uses a protocol this build does not support")), 1);
    EXPECT_EQ(log.count(QStringLiteral("REALITY node \"NoKey\" has security=reality but no public_key")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Shadowsocks method not provided by server, skipping node")), 1);
}

TEST(NodeOutbound, RealityDetailsAndHysteriaBandwidth) {
    // A grpc transport map: no flow, transport unchanged.
    NewSystemProduct grpc = realityNode();
    grpc.networkSettingsJson = Json::parse(R"({"transport":{"type":"grpc","service_name":"svc"},"tls":{}})");
    const Json g = build(grpc);
    EXPECT_FALSE(g.contains("flow"));
    EXPECT_EQ(g["transport"], Json::parse(R"({"type":"grpc","service_name":"svc"})"));
    EXPECT_EQ(g["tls"]["insecure"], false) << "an empty tls map still fixes the flag";

    NewSystemProduct named = realityNode();
    named.serverName.reset();
    named.networkSettingsJson = Json::parse(R"({"realitySettings":{"serverNames":["","a.example"]},"serverNames":["b.example"]})");
    EXPECT_EQ(build(named)["tls"]["server_name"], "a.example");
    named.networkSettingsJson = nullptr;
    EXPECT_EQ(build(named)["tls"]["server_name"], kDefaultRealityServerName);

    NewSystemProduct hy = hysteriaNode();
    hy.clientPortRange = QStringLiteral("443");
    hy.speedLimit = 0;
    hy.networkSettingsJson = Json::parse(R"({"tls":{"enabled":"TRUE","insecure":"no","alpn":["h3"]}})");
    hy.allowInsecure = false;
    SavedSettings s = baseSettings();
    s.hy2SpeedMode = QStringLiteral("server_default");
    Json h = build(hy, s);
    EXPECT_EQ(h["server_port"], 443);
    EXPECT_FALSE(h.contains("server_ports"));
    EXPECT_FALSE(h.contains("up_mbps"));
    EXPECT_EQ(dumpJson(h["tls"]), R"({"enabled":true,"insecure":false,"alpn":["h3"]})");
    hy.allowInsecure = true;
    s.hy2SpeedMode = QStringLiteral("custom");
    s.hy2CustomSpeedMbps = 250;
    h = build(hy, s);
    EXPECT_EQ(h["tls"]["insecure"], true);
    EXPECT_EQ(h["up_mbps"], 250);
    EXPECT_EQ(h["down_mbps"], 250);
}

TEST(NodeOutbound, ShadowsocksPasswordsAndKeyDerivation) {
    NewSystemProduct ss = shadowsocksNode();
    ss.method = QStringLiteral("2022-blake3-aes-128-gcm");
    ss.serverKey = QStringLiteral("SERVERKEY");
    EXPECT_EQ(build(ss)["password"], "SERVERKEY:MGI1ZjRjMWUtOGEyZC00Yw==");
    ss.method = QStringLiteral("aes-256-gcm");
    EXPECT_EQ(build(ss)["password"], "SERVERKEY");
    ss.password = QStringLiteral("own");
    EXPECT_EQ(build(ss)["password"], "own");
    // The key follows the uuid and the method from one node to the next.
    NewSystemProduct next = shadowsocksNode();
    next.method = QStringLiteral("2022-blake3-aes-128-gcm");
    const auto keyFor = [&](const QString& uuid) {
        return buildNodeOutbound(next, QStringLiteral("node_0"), baseSettings(), uuid).value()["password"].get<std::string>();
    };
    EXPECT_EQ(keyFor(kUserUuid), "MGI1ZjRjMWUtOGEyZC00Yw==");
    EXPECT_EQ(keyFor(QStringLiteral("ffffffff-8a2d-4c3e-9f10-2a7b6c5d4e3f")), "ZmZmZmZmZmYtOGEyZC00Yw==");
    next.method = QStringLiteral("2022-blake3-aes-256-gcm");
    EXPECT_EQ(keyFor(kUserUuid), "MGI1ZjRjMWUtOGEyZC00YzNlLTlmMTAtMmE3YjZjNWQ=");

    EXPECT_THROW(processUuid(QStringLiteral("short"), QStringLiteral("2022-blake3-aes-256-gcm")), PlainException);
    try {
        processUuid(QStringLiteral("0123456789"), QStringLiteral("2022-blake3-aes-128-gcm"));
        FAIL();
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), "UUID too short for 2022-blake3-aes-128-gcm (need 16, got 10)");
    }
    try {
        processUuid(kUserUuid, QStringLiteral("2022-blake3-chacha20-poly1305"));
        FAIL();
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), "Unsupported encryption type: 2022-blake3-chacha20-poly1305");
    }
}

// The key is the uuid's first 16 or 32 characters: a uuid of exactly that length is enough, one
// character less is not.
TEST(NodeOutbound, ShadowsocksKeyLengthBoundary) {
    const QString uuid = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
    const struct {
        const char* method;
        int length;
        const char* key;  // nullptr: refused as too short
    } rows[] = {
        {"2022-blake3-aes-128-gcm", 15, nullptr},
        {"2022-blake3-aes-128-gcm", 16, "MDEyMzQ1Njc4OWFiY2RlZg=="},
        {"2022-blake3-aes-128-gcm", 17, "MDEyMzQ1Njc4OWFiY2RlZg=="},
        {"2022-blake3-aes-256-gcm", 31, nullptr},
        {"2022-blake3-aes-256-gcm", 32, "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3BxcnN0dXY="},
        {"2022-blake3-aes-256-gcm", 33, "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1ub3BxcnN0dXY="},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " length " + std::to_string(row.length));
        const QString method = QString::fromLatin1(row.method);
        if (!row.key) {
            EXPECT_THROW(processUuid(uuid.left(row.length), method), PlainException);
            continue;
        }
        QString key;
        EXPECT_NO_THROW(key = processUuid(uuid.left(row.length), method));
        EXPECT_EQ(key, QString::fromLatin1(row.key));
    }
}

TEST(NodeOutbound, PanelMapsKeepOnlyWhatTheCoreAccepts) {
    struct Case {
        const char* name;
        const char* tls;
        const char* expected;  // "null" when nothing is left
    };
    const Case tlsCases[] = {
        {"unknown members and wrong kinds", R"({"enabled":true,"allowInsecure":1,"server_name":5,"alpn":"h2","sni":"x"})",
         R"({"enabled":true,"alpn":"h2"})"},
        {"nested maps filtered, deprecated ech switches dropped",
         R"({"utls":{"enabled":true,"fingerprint":"chrome","x":1},"ech":{"enabled":true,"pq_signature_schemes_enabled":true},
             "reality":{"enabled":true,"public_key":"k","spider_x":"/"}})",
         R"({"utls":{"enabled":true,"fingerprint":"chrome"},"ech":{"enabled":true},"reality":{"enabled":true,"public_key":"k"}})"},
        {"unknown fingerprint and version", R"({"utls":{"enabled":true,"fingerprint":"netscape"},"min_version":"1.4"})",
         R"({"utls":{"enabled":true}})"},
    };
    for (const auto& c : tlsCases) EXPECT_EQ(dumpJson(*sanitizeOutboundTls(Json::parse(c.tls))), c.expected) << c.name;

    const Case transportCases[] = {
        {"ws", R"({"type":"ws","path":"/p","headers":{"Host":"h"},"early_data":true})", R"({"type":"ws","path":"/p","headers":{"Host":"h"}})"},
        {"grpc", R"({"type":"grpc","service_name":"s","multiMode":true})", R"({"type":"grpc","service_name":"s"})"},
        {"http host list", R"({"type":"http","host":["a","b"],"path":"/"})", R"({"type":"http","host":["a","b"],"path":"/"})"},
        {"unknown type", R"({"type":"kcp","seed":"x"})", "null"},
        {"no type", R"({"path":"/"})", "null"},
    };
    for (const auto& c : transportCases) {
        const auto out = sanitizeTransport(Json::parse(c.tls));
        EXPECT_EQ(out ? dumpJson(*out) : std::string("null"), c.expected) << c.name;
    }

    // A node whose transport the core does not know is dialed without it rather than breaking the document.
    NewSystemProduct t = trojanNode();
    t.networkSettingsJson = Json::parse(R"({"transport":{"type":"kcp"}})");
    EXPECT_FALSE(build(t).contains("transport"));
}

} // namespace
} // namespace qn::test
