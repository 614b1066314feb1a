// Values the core refuses outright: a node that carries one is left out of the document, a setting
// that holds one falls back to its default, so the rest still connects.
#include "config_fixture.h"
#include "core/time/clock.h"
#include "core_runner.h"
#include "exceptions/plain_exception.h"
#include "services/vpn/config/core_values.h"
#include "services/vpn/config/rule_set.h"
#include "services/vpn/config/vpn_config_service.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/recording_telemetry.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace qn::test {
namespace {

TEST(CoreValues, WhatTheCoreReads) {
    using namespace core_values;
    for (const char* ok : {"5s", "10s", "2m", "1m30s", "500ms", "1.5h", "+5s", "0s", "3\u00b5s"})
        EXPECT_TRUE(isDuration(QString::fromUtf8(ok))) << ok;
    for (const char* bad : {"", "10", "0", "-5s", "5 s", "5S", "5sec", "s", ".s", "5s10", "9999999999h"})
        EXPECT_FALSE(isDuration(QString::fromUtf8(bad))) << bad;

    EXPECT_EQ(tunStack(QStringLiteral(" System ")), QStringLiteral("system"));
    EXPECT_EQ(tunStack(QStringLiteral("mixed")), QStringLiteral("mixed"));
    for (const char* bad : {"", "lwip", "gvisor,system"}) EXPECT_FALSE(tunStack(QString::fromLatin1(bad))) << bad;

    const std::string key = kRealityKey;
    EXPECT_TRUE(isRealityPublicKey(key));
    EXPECT_FALSE(isRealityPublicKey(key + "="));                          // padded
    EXPECT_FALSE(isRealityPublicKey(key.substr(0, 42)));                  // 31 bytes
    EXPECT_FALSE(isRealityPublicKey(key.substr(0, 42) + "+"));            // standard alphabet
    EXPECT_FALSE(isRealityPublicKey(""));
    for (const char* ok : {"", "ab", "6ba85179", "0123456789ABCDEF"}) EXPECT_TRUE(isRealityShortId(ok)) << ok;
    for (const char* bad : {"abc", "0g", "0123456789abcdef01", "6b a8"}) EXPECT_FALSE(isRealityShortId(bad)) << bad;

    auto ports = [](const char* range) {
        const auto p = hysteriaServerPorts(QString::fromLatin1(range));
        return p ? dumpJson(*p) : std::string("none");
    };
    EXPECT_EQ(ports("20000-30000"), R"(["20000:30000"])");
    EXPECT_EQ(ports("20000-30000,40000-50000"), R"(["20000:30000","40000:50000"])");
    EXPECT_EQ(ports(" 443, 20000 - 30000 ,"), R"(["443:443","20000:30000"])");
    EXPECT_EQ(ports("20000:30000,40000-40000"), R"(["20000:30000","40000:40000"])");
    for (const char* bad : {"30000-20000", "0-100", "20000-70000", "20000-abc", "-", "20000-30000-40000", ","})
        EXPECT_EQ(ports(bad), "none") << bad;
}

TEST(CoreValues, RuleSetsServedAsJsonAreReadInTheSourceFormat) {
    auto format = [](const char* url) {
        RuleSetConfig c;
        c.tag = QStringLiteral("t");
        c.url = QString::fromLatin1(url);
        return c.toSingBoxRuleSet()["format"].get<std::string>();
    };
    EXPECT_EQ(format("https://rules.example.net/lists/streaming.json"), "source");
    EXPECT_EQ(format("https://rules.example.net/lists/Streaming.JSON?token=1"), "source");
    EXPECT_EQ(format("https://rules.example.net/geosite/cn.srs"), "binary");
    EXPECT_EQ(format("https://rules.example.net/lists/streaming.json.srs"), "binary");
    EXPECT_EQ(format("https://rules.example.net/json/list.srs?as=.json"), "binary");
}

// Answers every request with one fixed body, from its own thread: the test thread blocks while the
// stand-in core downloads.
class OneBodyServer {
public:
    explicit OneBodyServer(std::string body) : _body(std::move(body)) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        ::listen(_fd, 16);
        _thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(_fd, nullptr, nullptr);
                if (c < 0) return;
                char buf[4096];
                [[maybe_unused]] auto got = ::recv(c, buf, sizeof buf, 0);
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(_body.size()) +
                                           "\r\nConnection: close\r\n\r\n" + _body;
                [[maybe_unused]] auto sent = ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~OneBodyServer() {
        ::shutdown(_fd, SHUT_RDWR);
        _thread.join();
        ::close(_fd);
    }
    int port() const { return _port; }

private:
    std::string _body;
    int _fd = -1;
    int _port = 0;
    std::thread _thread;
};

class PoisoningValuesTest : public ::testing::Test {
protected:
    qn::test::TempDir dir;
    FakeHost host;
    FakeRemote remote;
    FakeChainStorage chains;
    FakeClock clock;
    RecordingTelemetry telemetry;
    std::unique_ptr<ConfigAdapterService> adapter;
    std::unique_ptr<VPNConfigService> service;

    void SetUp() override {
        host.supportDir = dir.filePath(QStringLiteral("support"));
        adapter = std::make_unique<ConfigAdapterService>(host, &remote, &chains, &telemetry, nullptr);
        service = std::make_unique<VPNConfigService>(*adapter, nullptr, &remote, &telemetry);
    }

    UnifiedConfigBuildResult unified(QList<ProductNode> nodes, SavedSettings s) {
        UnifiedConfigRequest r;
        r.dns1 = s.dns1;
        r.dns2 = s.dns2;
        r.allNodes = std::move(nodes);
        r.productUuid = kProductUuid;
        r.selectedIndex = 0;
        r.settings = std::move(s);
        r.userUuid = kUserUuid;
        return runTask(adapter->generateUnifiedConfig(r));
    }

    QString perNode(ChosenProduct product, SavedSettings s) {
        return runTask(service->generateConfig(s.dns1, s.dns2, std::move(product), nullptr, RoutingMode::rule, s, kUserUuid));
    }
};

// A node at an address no good node has, so its absence can be seen in the document.
constexpr const char* kBadAddress = "192.0.2.66";

NewSystemProduct badReality(const char* key, const char* shortId) {
    NewSystemProduct n = realityNode(QStringLiteral("Bad REALITY"));
    n.address = QString::fromLatin1(kBadAddress);
    n.publicKey = QString::fromLatin1(key);
    n.shortId = QString::fromLatin1(shortId);
    return n;
}

NewSystemProduct badHysteria(const char* range, Json settings = nullptr) {
    NewSystemProduct n = hysteriaNode();
    n.name = QStringLiteral("Bad HY2");
    n.address = QString::fromLatin1(kBadAddress);
    n.clientPortRange = QString::fromLatin1(range);
    n.networkSettingsJson = std::move(settings);
    return n;
}

std::vector<std::string> servers(const Json& doc) {
    std::vector<std::string> out;
    for (const auto& o : doc["outbounds"])
        if (o.contains("server")) out.push_back(o["server"].get<std::string>());
    return out;
}

TEST_F(PoisoningValuesTest, ABadNodeIsLeftOutAndTheDocumentStillRuns) {
    const std::string key = kRealityKey;
    NewSystemProduct trojanWithPanelReality = trojanNode();
    trojanWithPanelReality.name = QStringLiteral("Bad panel TLS");
    trojanWithPanelReality.address = QString::fromLatin1(kBadAddress);
    trojanWithPanelReality.networkSettingsJson = Json::parse(
        R"({"tls":{"enabled":true,"reality":{"enabled":true,"public_key":"not-a-key"},"utls":{"enabled":true,"fingerprint":"chrome"}}})");
    struct Case {
        const char* name;
        NewSystemProduct node;
    };
    const std::vector<Case> cases = {
        {"REALITY key in padded standard base64", badReality((key + "=").c_str(), "6ba85179")},
        {"REALITY key in the standard alphabet", badReality((key.substr(0, 42) + "/").c_str(), "6ba85179")},
        {"REALITY key of 31 bytes", badReality(key.substr(0, 42).c_str(), "6ba85179")},
        {"REALITY short id of 9 bytes (the core panics)", badReality(kRealityKey, "6ba85179e30d4fc2ab")},
        {"REALITY short id not hex", badReality(kRealityKey, "zz")},
        {"REALITY short id of odd length", badReality(kRealityKey, "abc")},
        {"REALITY in a panel TLS map", trojanWithPanelReality},
        {"Hysteria2 network ws", badHysteria("443", Json::parse(R"({"network":"ws"})"))},
        {"Hysteria2 network in capitals", badHysteria("443", Json::parse(R"({"network":"UDP"})"))},
        {"Hysteria2 range that runs backwards", badHysteria("30000-20000")},
        {"Hysteria2 range with a word", badHysteria("20000-abc")},
        {"Hysteria2 range past the last port", badHysteria("60000-70000")},
    };
    const QList<ProductNode> good = everyProtocol();
    std::vector<std::pair<QString, Json>> docs;
    for (const auto& c : cases) {
        QList<ProductNode> nodes = good;
        nodes.insert(3, c.node);  // among the others, so the tags after it move up
        host.supportDir = dir.filePath(QStringLiteral("support%1").arg(docs.size()));
        SavedSettings s = baseSettings();
        s.networkSharingPort = freeTcpPort();  // the documents run side by side
        LogCapture log;
        const UnifiedConfigBuildResult r = unified(nodes, s);
        const Json doc = Json::parse(toStd(r.configJson));
        EXPECT_EQ(log.count(QStringLiteral("\"%1\": ").arg(c.node.name) + QStringLiteral("its")), 1) << c.name;
        EXPECT_EQ(r.nodeIndices, (QList<int>{0, 1, 2, 4, 5, 6, 7, 8})) << c.name;
        const auto seen = servers(doc);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), kBadAddress), 0) << c.name;
        for (const auto& n : good) {
            const QString address = std::visit([](const auto& v) { return v.address; }, n);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), toStd(address)), 1) << c.name << " " << toStd(address);
        }
        docs.push_back({QString::fromLatin1(c.name), doc});
    }
    // The automatic node's document leaves it out the same way.
    QList<ProductNode> withBad = good;
    withBad.append(badReality(kRealityKey, "6ba85179e30d4fc2ab"));
    SavedSettings s = baseSettings();
    s.networkSharingPort = freeTcpPort();
    const Json automatic = Json::parse(toStd(perNode(AutoNode(withBad, UserProductsResponse()), s)));
    const auto seen = servers(automatic);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), kBadAddress), 0);
    docs.push_back({QStringLiteral("automatic node"), automatic});

    CoreRunner core;
    for (const auto& v : core.checkAll(docs)) EXPECT_EQ(v.code, 0) << "check " << v.name.toStdString() << "\n" << v.err.toStdString();
    for (const auto& v : core.runAll(docs)) EXPECT_TRUE(v.started) << "run " << v.name.toStdString() << "\n" << v.err.toStdString();
}

TEST_F(PoisoningValuesTest, ThePerNodeDocumentRefusesABadNodeWithItsReason) {
    try {
        perNode(ProductNode(badReality(kRealityKey, "6ba85179e30d4fc2ab")), baseSettings());
        ADD_FAILURE() << "a short id the core panics on was accepted";
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Failed to convert VLESS node to sing-box config: Node \"Bad REALITY\": its "
                                              "REALITY short_id is not hex of at most 16 digits"));
    }
    NewSystemProduct noKey = realityNode();
    noKey.publicKey.reset();
    noKey.networkSettingsJson = Json::parse(R"({"security":"reality"})");
    EXPECT_THROW(perNode(ProductNode(noKey), baseSettings()), PlainException) << "an empty key is refused by the core too";
    try {
        perNode(ProductNode(badHysteria("20000-30000,abc")), baseSettings());
        ADD_FAILURE() << "a port range the core refuses was accepted";
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Failed to convert Hysteria2 node to sing-box config: its port range "
                                              "\"20000-30000,abc\" is not a list of start-end port ranges"));
    }
}

// Settings the core refuses fall back to their defaults for generation; values the core reads in
// another spelling are written its way.
TEST_F(PoisoningValuesTest, BadSettingsFallBackAndRulesInSourceFormatAreReadAsSource) {
    OneBodyServer rules(R"({"version":3,"rules":[{"domain_suffix":["example.com"]}]})");
    const QString sourceUrl = QStringLiteral("http://127.0.0.1:%1/lists/streaming.json").arg(rules.port());
    const QString binaryUrl = QStringLiteral("https://rules.example.net/geosite/cn.srs");
    struct Case {
        const char* name;
        std::function<void(SavedSettings&, FakeRemote&)> set;
        std::function<void(const Json& doc)> expect;
        const char* logged;  // nullptr: nothing
    };
    auto hysteria = [](const Json& doc) {
        for (const auto& o : doc["outbounds"])
            if (o.value("type", "") == "hysteria2") return o;
        return Json();
    };
    auto tun = [](const Json& doc) { return doc["inbounds"][0]; };
    const std::vector<Case> cases = {
        {"hop interval without a unit", [](SavedSettings& s, FakeRemote&) { s.hopInterval = QStringLiteral("10"); },
         [&](const Json& doc) { EXPECT_EQ(hysteria(doc)["hop_interval"], "5s"); }, "Hop interval \"10\""},
        {"empty hop interval", [](SavedSettings& s, FakeRemote&) { s.hopInterval = QString(); },
         [&](const Json& doc) { EXPECT_EQ(hysteria(doc)["hop_interval"], "5s"); }, "Hop interval \"\""},
        {"hop interval the core reads", [](SavedSettings& s, FakeRemote&) { s.hopInterval = QStringLiteral("1m30s"); },
         [&](const Json& doc) { EXPECT_EQ(hysteria(doc)["hop_interval"], "1m30s"); }, nullptr},
        {"two port ranges", [](SavedSettings&, FakeRemote&) {},
         [&](const Json& doc) { EXPECT_EQ(dumpJson(hysteria(doc)["server_ports"]), R"(["20000:30000","40000:50000"])"); },
         nullptr},
        {"stack forced by the remote configuration",
         [](SavedSettings& s, FakeRemote& r) {
             s.linuxUseTunMode = true;
             r.set("tun.stack_type_default", "lwip", true);
         },
         [&](const Json& doc) {
             EXPECT_EQ(tun(doc)["stack"], "gvisor");
             EXPECT_EQ(tun(doc)["endpoint_independent_nat"], true);
         },
         "TUN stack \"lwip\""},
        {"imported stack in another spelling",
         [](SavedSettings& s, FakeRemote&) {
             s.linuxUseTunMode = true;
             s.stackType = QStringLiteral(" System ");
         },
         [&](const Json& doc) {
             EXPECT_EQ(tun(doc)["stack"], "system");
             EXPECT_FALSE(tun(doc).contains("endpoint_independent_nat"));
         },
         nullptr},
        {"custom rule sets",
         [&](SavedSettings& s, FakeRemote&) {
             s.useCustomRules = true;
             s.customRuleUrls = {sourceUrl, binaryUrl};
             s.customRuleActions = {CustomRuleAction::direct, CustomRuleAction::direct};
         },
         [&](const Json& doc) {
             const Json& sets = doc["route"]["rule_set"];
             ASSERT_EQ(sets.size(), 2u);
             EXPECT_EQ(sets[0]["url"], toStd(sourceUrl));
             EXPECT_EQ(sets[0]["format"], "source");
             EXPECT_EQ(sets[1]["format"], "binary");
         },
         nullptr},
    };
    std::vector<std::pair<QString, Json>> docs;
    for (const auto& c : cases) {
        SavedSettings s = baseSettings();
        s.networkSharingPort = freeTcpPort();  // the documents run side by side
        remote.values.clear();
        remote.forced.clear();
        c.set(s, remote);
        host.admin = s.linuxUseTunMode.value_or(false);
        host.supportDir = dir.filePath(QStringLiteral("settings%1").arg(docs.size()));
        NewSystemProduct twoRanges = hysteriaNode();
        twoRanges.clientPortRange = QStringLiteral("20000-30000,40000-50000");
        LogCapture log;
        const Json doc = Json::parse(toStd(unified({realityNode(), twoRanges, trojanNode()}, s).configJson));
        c.expect(doc);
        EXPECT_EQ(servers(doc).size(), 3u) << c.name << ": every node is kept";
        const QString fellBack = QStringLiteral("for config generation (stored settings unchanged)");
        if (c.logged) EXPECT_EQ(log.count(QString::fromUtf8(c.logged) + QStringLiteral(" is not")), 1) << c.name;
        else EXPECT_EQ(log.count(fellBack), 0) << c.name;
        docs.push_back({QString::fromLatin1(c.name), doc});
    }
    CoreRunner core;
    for (const auto& v : core.checkAll(docs)) EXPECT_EQ(v.code, 0) << "check " << v.name.toStdString() << "\n" << v.err.toStdString();
    for (const auto& v : core.runAll(docs)) EXPECT_TRUE(v.started) << "run " << v.name.toStdString() << "\n" << v.err.toStdString();

    // The same list read as binary is what the core refused.
    Json binary = docs.back().second;
    binary["route"]["rule_set"][0]["format"] = "binary";
    const auto refused = core.runAll({{QStringLiteral("json list as binary"), binary}});
    EXPECT_FALSE(refused[0].started);
    EXPECT_TRUE(refused[0].err.contains(QStringLiteral("initial rule-set: streaming.json: invalid sing-box rule-set file")))
        << refused[0].err.toStdString();
}

} // namespace
} // namespace qn::test
