// Whole documents: the unified document with its context, the per-node documents, the shared
// sections and their guards, and every combination accepted by the stand-in core.
#include "config_fixture.h"
#include "core/crypto/crypto.h"
#include "core/time/clock.h"
#include "core_runner.h"
#include "exceptions/plain_exception.h"
#include "services/vpn/config/route.h"
#include "services/vpn/config/outbound_identity.h"
#include "services/vpn/config/document_digest.h"
#include "services/vpn/config/vpn_config_service.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/recording_telemetry.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>

namespace qn::test {
namespace {

// The notices generation emits, in order.
struct RecordingNotices final : ConfigAdapterNotices {
    // Calls are kept one by one, duplicates included, so a test can compare the whole sequence and
    // prove both that a notice came and that it was not repeated.
    QList<int> reservedPorts;
    int chainsIgnored = 0;
    void networkSharingPortReserved(int port) override { reservedPorts << port; }
    void proxyChainIgnoredInAutoSelector() override { ++chainsIgnored; }
};

// Drives generation through two doors: unified() calls the adapter directly, while generate() and
// perNode() go through the service, which decides between the unified and the per-node document.
// The fakes are plain members, so a test changes the machine, the served values or the stored
// chains between two calls and the next document reflects it.
class ConfigDocumentTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the services and fakes below are gone before the
    // folder object that their support path lies under.
    qn::test::TempDir dir;
    FakeHost host;
    FakeRemote remote;
    FakeChainStorage chains;
    FakeClock clock;
    RecordingNotices notices;
    RecordingTelemetry telemetry;
    // The three services are declared after the fakes they are given by reference or pointer.
    // Members are destroyed in reverse order, so no service outlives a fake; moving these lines
    // above the fakes would break that.
    std::unique_ptr<ConfigAdapterService> adapter;
    std::unique_ptr<ProxyChainReadinessService> readiness;
    std::unique_ptr<VPNConfigService> service;

    // The support folder and the stored exit are set before the services are built, and the
    // adapter and the readiness service before the main service, which takes both.
    void SetUp() override {
        host.supportDir = dir.filePath(QStringLiteral("support"));
        // The one stored exit proxy. A test reaches it by setting customProxyConfigId to "exit-1";
        // without that id, turning the chain on has no exit to apply.
        chains.stored[QStringLiteral("exit-1")] = exitProxyMap();
        adapter = std::make_unique<ConfigAdapterService>(host, &remote, &chains, &telemetry, &notices);
        readiness = std::make_unique<ProxyChainReadinessService>(chains, clock, &remote);
        service = std::make_unique<VPNConfigService>(*adapter, readiness.get(), &remote, &telemetry);
    }

    // Asks the adapter for a unified document without the service's gate, so a refusal reaches the
    // test as an exception and not as a per-node fallback. By default node 0 is selected and no
    // country map is passed; std::nullopt for the selection leaves the selector on "auto".
    UnifiedConfigBuildResult unified(QList<ProductNode> nodes, SavedSettings s, RoutingMode mode = RoutingMode::rule,
                                     std::optional<int> selected = 0, std::optional<std::map<int, QString>> countries = std::nullopt) {
        UnifiedConfigRequest r;
        r.dns1 = s.dns1;
        r.dns2 = s.dns2;
        r.allNodes = nodes;
        r.productUuid = kProductUuid;
        r.mode = mode;
        r.selectedIndex = selected;
        r.indexToCountryCode = countries;
        r.settings = s;
        r.userUuid = kUserUuid;
        return runTask(adapter->generateUnifiedConfig(r));
    }

    // The full entry point: the result carries a context when the unified document was made and
    // none when the service fell back to the per-node one, which is how the tests tell the two
    // apart. The request is filled by position, so the order of the values must match its members.
    GeneratedConfigWithContext generate(QList<ProductNode> nodes, ChosenProduct product, std::optional<ProductNode> selected,
                                        SavedSettings s, RoutingMode mode = RoutingMode::rule, QString productUuid = kProductUuid) {
        ConfigGenerationRequest r{nodes, s.dns1, s.dns2, std::move(product), productUuid, mode, selected, s, kUserUuid};
        return runTask(service->generateConfigWithContext(r));
    }

    // Asks for the per-node document directly. The DNS servers are passed beside the settings they
    // come from, so a test that changes s.dns1 or s.dns2 changes both consistently.
    QString perNode(ChosenProduct product, SavedSettings s, RoutingMode mode = RoutingMode::rule,
                    ProxyChainSnapshotSink* sink = nullptr) {
        return runTask(service->generateConfig(s.dns1, s.dns2, std::move(product), sink, mode, s, kUserUuid));
    }

    // The document with its per-document parts (controller secret, cache path) made stable.
    std::string stable(const QString& text) {
        // Parsing and dumping again also removes any difference in spacing, so the comparison
        // covers content and order and not layout.
        Json doc = Json::parse(toStd(text));
        auto& exp = doc["experimental"];
        if (exp.contains("clash_api")) {
            // The secret's length is checked before the value is overwritten, since after masking
            // nothing about it can be tested any more. It differs from one generation to the next,
            // so it could not stand in a fixed expected text.
            EXPECT_GE(exp["clash_api"]["secret"].get<std::string>().size(), 32u);
            exp["clash_api"]["secret"] = "<secret>";
        }
        // The path is absent when the cache folder cannot be created, so its presence is tested
        // first; when present it must be the exact file under the support folder.
        if (exp["cache_file"].contains("path")) {
            EXPECT_EQ(exp["cache_file"]["path"], toStd(host.supportDir + "/singbox/cache.db"));
            exp["cache_file"]["path"] = "<support>/singbox/cache.db";
        }
        std::string out = dumpJson(doc);
        const std::string support = toStd(host.supportDir);
        // Replaces what is left of the temporary folder, such as the rule set paths. The search
        // resumes at the same position after each replacement; the placeholder holds no slash, so
        // it cannot match the path again and the loop ends.
        for (auto at = out.find(support); at != std::string::npos; at = out.find(support, at))
            out.replace(at, support.size(), "<support>");
        return out;
    }
};

// Pins the entire text of one document, then the context that describes it. A change to any
// section, key order or rule order shows up here, so a deliberate change to generation needs the
// expected text updated too.
TEST_F(ConfigDocumentTest, GoldenUnifiedDocumentForThreeNodesInRuleMode) {
    // The position in this list gives the tag: reality is node_0, trojan node_1, hysteria node_2.
    // The trojan node is selected, so the selector's default and the context's tags must both be
    // node_1.
    const QList<ProductNode> nodes = {realityNode(), trojanNode(), hysteriaNode()};
    const GeneratedConfigWithContext g = generate(nodes, ProductNode(trojanNode()), ProductNode(trojanNode()), baseSettings());
    ASSERT_TRUE(g.context.has_value());
    const UnifiedConnectionContext& c = *g.context;
    // Taken from the context now and compared further down with a hash computed independently from
    // the document's outbounds.
    const std::string manifest = toStd(c.configShapeHash);
    const std::string uuid = toStd(kUserUuid);
    // The comparison is of text, so array order and key order both count; rules are matched in
    // order by the core, which makes their sequence part of the behaviour. The user uuid is
    // spliced in three times: as the vless uuid and as the trojan and hysteria2 passwords. Secret,
    // support folder and cache id stand as placeholders, which the code below puts into the actual
    // text as well.
    const std::string expected =
        R"({"log":{"disabled":true,"level":"error","timestamp":true},)"
        R"("ntp":{"enabled":true,"server":"time.apple.com","server_port":123,"interval":"30m","write_to_system":false},)"
        R"("dns":{"servers":[{"tag":"default","detour":"proxy","type":"https","server":"1.1.1.1","path":"/dns-query"},)"
        R"({"tag":"local","type":"udp","server":"8.8.8.8"},{"tag":"remote","type":"fakeip","inet4_range":"198.18.0.0/15"}],)"
        R"("rules":[{"clash_mode":"global","server":"default"},{"clash_mode":"direct","server":"local"},)"
        R"({"rule_set":"geosite-cn","server":"local"},{"rule_set":"geosite-geolocation-cn","server":"local"},)"
        R"({"query_type":["AAAA"],"action":"reject"},{"query_type":["A"],"server":"remote"}],)"
        R"("final":"default","strategy":"ipv4_only","independent_cache":true,"reverse_mapping":true},)"
        R"("inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":10081}],)"
        R"("outbounds":[{"tag":"proxy","type":"selector","outbounds":["auto","auto_jp","auto_us","node_0","node_1","node_2","direct"],"default":"node_1"},)"
        R"({"tag":"auto","type":"urltest","outbounds":["node_0","node_1","node_2"],"url":"https://www.gstatic.com/generate_204","interval":"3m","tolerance":50,"idle_timeout":"30m"},)"
        R"({"tag":"auto_jp","type":"urltest","outbounds":["node_0"],"url":"https://www.gstatic.com/generate_204","interval":"3m","tolerance":50,"idle_timeout":"30m"},)"
        R"({"tag":"auto_us","type":"urltest","outbounds":["node_1","node_2"],"url":"https://www.gstatic.com/generate_204","interval":"3m","tolerance":50,"idle_timeout":"30m"},)"
        R"({"type":"vless","tag":"node_0","server":"203.0.113.10","server_port":443,"uuid":")" + uuid +
        R"(","packet_encoding":"xudp","flow":"xtls-rprx-vision","tls":{"enabled":true,"reality":{"enabled":true,"public_key":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA","short_id":"6ba85179e30d4fc2"},"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"chrome"}}},)"
        R"({"type":"trojan","tag":"node_1","server":"198.51.100.9","server_port":443,"password":")" + uuid +
        R"(","tls":{"enabled":true,"server_name":"ny.example.com"},"transport":{"type":"grpc","service_name":"tun"}},)"
        R"({"type":"hysteria2","tag":"node_2","server":"198.51.100.7","password":")" + uuid +
        R"(","tls":{"enabled":true,"server_name":"hy.example.com"},"obfs":{"type":"salamander","password":"obfs-pw"},"server_ports":["20000:30000"],"hop_interval":"5s"},)"
        R"({"type":"direct","tag":"direct"}],)"
        R"("route":{"rules":[{"action":"sniff"},{"type":"logical","mode":"or","rules":[{"port":53},{"protocol":"dns"}],"action":"hijack-dns"},)"
        R"({"port":853,"action":"reject","no_drop":true},)"
        R"({"type":"logical","mode":"and","rules":[{"clash_mode":"global"},{"network":"udp","port":443}],"action":"reject","no_drop":true},)"
        R"({"type":"logical","mode":"and","rules":[{"network":"udp","port":443},{"type":"logical","mode":"or","invert":true,)"
        R"("rules":[{"rule_set":"geosite-cn"},{"rule_set":"geosite-geolocation-cn"}]}],"action":"reject","no_drop":true},)"
        R"({"clash_mode":"direct","outbound":"direct"},{"clash_mode":"global","outbound":"proxy"},)"
        R"({"network":"tcp","port":[5223,443,2197],"domain_suffix":["push.apple.example.test","push-apple.akadns.example.test",)"
        R"("courier.push.apple.example.test"],"outbound":"proxy"},)"
        R"({"ip_cidr":["17.0.0.0/8"],"port":[5223],"network":"tcp","outbound":"proxy"},)"
        R"({"type":"logical","mode":"and","rules":[{"domain_suffix":["apps.apple.example.test","mzstatic.example.test",)"
        R"("itunes.apple.example.test"],"domain":["buy.itunes.apple.example.test"]},{"rule_set":"geosite-apple-cn","invert":true},)"
        R"({"rule_set":"geosite-cn","invert":true}],"outbound":"direct"},)"
        R"({"rule_set":"geosite-apple-cn","outbound":"direct"},{"rule_set":"geosite-cn","outbound":"direct"},)"
        R"({"rule_set":"geosite-geolocation-cn","outbound":"direct"},)"
        R"({"type":"logical","mode":"and","rules":[{"rule_set":"geoip-cn"},{"rule_set":"geosite-geolocation-!cn","invert":true}],"outbound":"direct"}],)"
        R"("auto_detect_interface":true,"final":"proxy","default_domain_resolver":"local","rule_set":[)"
        R"({"type":"local","tag":"geoip-cn","format":"binary","path":"<support>/rule_sets/geoip-cn.srs"},)"
        R"({"type":"local","tag":"geosite-cn","format":"binary","path":"<support>/rule_sets/geosite-cn.srs"},)"
        R"({"type":"local","tag":"geosite-geolocation-cn","format":"binary","path":"<support>/rule_sets/geosite-geolocation-cn.srs"},)"
        R"({"type":"local","tag":"geosite-geolocation-!cn","format":"binary","path":"<support>/rule_sets/geosite-geolocation-!cn.srs"},)"
        R"({"type":"local","tag":"geosite-apple-cn","format":"binary","path":"<support>/rule_sets/geosite-apple-cn.srs"}]},)"
        R"("experimental":{"cache_file":{"enabled":true,"path":"<support>/singbox/cache.db","store_rdrc":true,"store_fakeip":true,"cache_id":")" +
        toStd(kProductUuid) + ":" + "<id>" +
        R"("},"clash_api":{"external_controller":"127.0.0.1:9090","default_mode":"Enhanced","secret":"<secret>"}}})";
    // stable() masks the secret and the paths but not the cache id, which is checked for its form
    // and masked separately here.
    std::string actual = stable(g.config);
    const std::string idPrefix = "\"cache_id\":\"" + toStd(kProductUuid) + ":";
    // ASSERT and not EXPECT: with npos the substr and replace below would work on a meaningless
    // offset.
    const auto at = actual.find(idPrefix);
    ASSERT_NE(at, std::string::npos);
    // Takes the eight characters after the product uuid and its colon. They are a digest cut to
    // its first eight hex digits; how it is built is checked in NodeTagsCacheIdAndDefaults.
    const std::string id = actual.substr(at + idPrefix.size(), 8);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(QString::fromStdString(id)).hasMatch()) << id;
    actual.replace(at + idPrefix.size(), 8, "<id>");
    EXPECT_EQ(actual, expected);

    // The shape hash: the sorted compact text of the outbound list, the selector's default masked.
    Json shape = Json::parse(toStd(g.config))["outbounds"];
    // The selector is the first outbound, so index 0 is enough here. Masking its default keeps the
    // hash the same when the user merely picks another node from the same list.
    shape[0]["default"] = "__DEFAULT__";
    EXPECT_EQ(manifest, toStd(sortedJsonSha256Hex(shape)));

    EXPECT_EQ(c.selectorTag, "proxy");
    EXPECT_EQ(c.initialDefaultTag, "node_1");
    EXPECT_EQ(c.currentSelectedTag, "node_1");
    // These are the tags that can be switched to as exits: "direct" stands in the document's
    // selector list but is left out here.
    EXPECT_EQ(c.selectorTargetTags, (QStringList{"auto", "auto_jp", "auto_us", "node_0", "node_1", "node_2"}));
    // No country map was passed, so these codes come from the nodes themselves. They also explain
    // the groups above: JP has node_0 alone, US has node_1 and node_2.
    EXPECT_EQ(c.tagToCountryCode, (NodeCountryMap{{"node_0", "JP"}, {"node_1", "US"}, {"node_2", "US"}}));
    // One selector, three urltest groups, three nodes and the direct outbound: 1 + 3 + 3 + 1 = 8.
    EXPECT_EQ(c.outboundCount, 8);
    EXPECT_EQ(c.urltestGroupCount, 3);
    // The size is counted in UTF-8 bytes, not in QString characters, so the two would differ for a
    // document with non-ASCII text.
    EXPECT_EQ(c.configBytes, g.config.toUtf8().size());
    EXPECT_EQ(c.configShapeHash.size(), 64);
    EXPECT_EQ(c.nodeKeyToTag.size(), 3u);
    const Json cj = c.toJson();
    EXPECT_TRUE(cj["clashApiPort"].is_null());
    // In alphabetical order "clashApiPort" would come before "epoch", so this shows that the keys
    // keep the order they were written in.
    EXPECT_EQ(cj.begin().key(), "epoch");
    // The canonical key is worked out from the node, the settings and the user uuid, so a caller
    // can find a node's tag without knowing its position in the list.
    EXPECT_EQ(cj["nodeKeyToTag"][toStd(*adapter->canonicalKeyForNode(trojanNode(), baseSettings(), kUserUuid))], "node_1");
    EXPECT_EQ(g.proxyChainSnapshot, ProxyChainRuntimeSnapshot::none());

    // The same request a second time: the epoch moves on by one and the secret is new, while the
    // hash stays, because it covers the outbounds and not the experimental section.
    const GeneratedConfigWithContext again = generate(nodes, ProductNode(trojanNode()), ProductNode(trojanNode()), baseSettings());
    EXPECT_EQ(again.context->epoch, c.epoch + 1);
    EXPECT_EQ(again.context->configShapeHash, c.configShapeHash) << "the shape does not depend on the secret";
    EXPECT_NE(Json::parse(toStd(again.config))["experimental"]["clash_api"]["secret"],
              Json::parse(toStd(g.config))["experimental"]["clash_api"]["secret"]);
}

TEST_F(ConfigDocumentTest, ShapeHashIsTheSortedListWithTheSelectorsDefaultMasked) {
    // A package large enough for the helpers, written in pieces, against the list read back from
    // the document and hashed as one text.
    QList<ProductNode> nodes;
    // Cycles through the protocols until there are 300 nodes, so each kind of outbound appears
    // many times in the hashed list.
    for (int i = 0; i < 300; ++i) {
        ProductNode n = everyProtocol()[i % everyProtocol().size()];
        std::visit([&](auto& node) { node.address = QStringLiteral("198.18.%1.%2").arg(i / 200).arg(i % 200 + 1); }, n);
        nodes.push_back(n);
    }
    const GeneratedConfigWithContext g = generate(nodes, ProductNode(nodes[7]), ProductNode(nodes[7]), baseSettings());
    ASSERT_TRUE(g.context.has_value());
    Json outbounds = Json::parse(toStd(g.config))["outbounds"];
    // Masks by type and not by position, which reaches the selector wherever it stands in the
    // list.
    for (Json& o : outbounds)
        if (o["type"] == "selector") o["default"] = "__DEFAULT__";
    // Kept in a named variable because fromRawData below wraps its bytes without copying them; the
    // text has to live until the digest is done.
    const std::string text = sortedCompactJson(outbounds);
    EXPECT_EQ(g.context->configShapeHash,
              crypto::toHexLower(crypto::sha256(QByteArray::fromRawData(text.data(), qsizetype(text.size())))));

    // Same nodes, another selection. The default tag must differ, otherwise the equal hash would
    // prove nothing about the masking.
    const GeneratedConfigWithContext other = generate(nodes, ProductNode(nodes[9]), ProductNode(nodes[9]), baseSettings());
    EXPECT_NE(other.context->initialDefaultTag, g.context->initialDefaultTag);
    EXPECT_EQ(other.context->configShapeHash, g.context->configShapeHash);
}

TEST_F(ConfigDocumentTest, NodeTagsCacheIdAndDefaults) {
    // A node of a protocol the generator does not know, used to show how a node that yields no
    // outbound is skipped and not treated as an error while others remain.
    NewSystemProduct broken = node(NewProtocolType::unknown, QStringLiteral("Future"), QStringLiteral("x"), 1);
    UnifiedConfigBuildResult r = unified({realityNode(), broken, trojanNode()}, baseSettings(), RoutingMode::rule, 1);
    // The indices refer to the list passed in, so the gap at 1 remains visible to the caller.
    EXPECT_EQ(r.nodeIndices, (QList<int>{0, 2}));
    // Tags count the outbounds that were emitted: the trojan node is third in the input (index 2)
    // but second in the output, so it is node_1. nodeIndices is what maps a tag back to the input.
    EXPECT_EQ(r.nodeOutbounds[1]["tag"], "node_1");
    EXPECT_EQ(r.defaultTag, "auto") << "the selected node yields no outbound";

    try {
        // With no usable node left at all, generation throws. FAIL() is reached if it returns
        // normally, and the message is compared because the exception type alone is not specific.
        unified({broken}, baseSettings());
        FAIL();
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), "No valid nodes available for unified configuration");
    }

    // The id is read back from the generated text and not from the result struct, so these checks
    // cover what the core will actually get.
    auto cacheId = [](const UnifiedConfigBuildResult& result) {
        return Json::parse(toStd(result.configJson))["experimental"]["cache_file"]["cache_id"].get<std::string>();
    };
    const std::map<int, QString> cc = {{0, "JP"}, {1, "US"}};
    const auto base = cacheId(unified({realityNode(), trojanNode()}, baseSettings(), RoutingMode::rule, 0, cc));
    // The nodes swap places and the country map swaps with them, so each node keeps its country.
    // The id must not change, or a mere reordering of the list would start a new cache.
    EXPECT_EQ(cacheId(unified({trojanNode(), realityNode()}, baseSettings(), RoutingMode::rule, 0, std::map<int, QString>{{0, "US"}, {1, "JP"}})), base);
    NewSystemProduct moved = trojanNode();
    // One changed port changes that node's canonical key and with it the id.
    moved.port = 8443;
    EXPECT_NE(cacheId(unified({realityNode(), moved}, baseSettings(), RoutingMode::rule, 0, cc)), base);
    // The nodes are the same and the second country alone goes from US to CA, which shows that the
    // countries are part of the id when a map is given.
    EXPECT_NE(cacheId(unified({realityNode(), trojanNode()}, baseSettings(), RoutingMode::rule, 0, std::map<int, QString>{{0, "JP"}, {1, "CA"}})), base);
    // The id is the digest of the sorted node keys beside the sorted "CC:key" pairs.
    const UnifiedConfigBuildResult withCountries = unified({realityNode(), trojanNode()}, baseSettings(), RoutingMode::rule, 0, cc);
    std::vector<std::string> keys, pairs;
    // Rebuilds the digest's input from the emitted outbounds: each key once on its own and once as
    // a pair, for example "JP:" followed by the key of node_0.
    for (int k = 0; k < 2; ++k) {
        keys.push_back(toStd(canonicalOutboundKey(withCountries.nodeOutbounds[k])));
        pairs.push_back((k == 0 ? "JP:" : "US:") + keys.back());
    }
    // Both lists are sorted separately, which is what makes the id independent of node order. The
    // pairs sort by country first, so the two lists need not end up in the same order.
    std::sort(keys.begin(), keys.end());
    std::sort(pairs.begin(), pairs.end());
    // The result lists the keys in the order of the outbounds, not sorted, so an entry can be
    // matched to its outbound by position.
    EXPECT_EQ(withCountries.nodeCanonicalKeys, (QStringList{canonicalOutboundKey(withCountries.nodeOutbounds[0]),
                                                            canonicalOutboundKey(withCountries.nodeOutbounds[1])}));
    Json payload = Json::object();
    payload["keys"] = keys;
    payload["ccPairs"] = pairs;
    EXPECT_EQ(cacheId(withCountries), toStd(kProductUuid) + ":" + toStd(jsonSha256Hex(payload).left(8)));
    // Without a country map the digest is taken over the bare array of sorted keys, not over an
    // object with empty pairs, so the same nodes get a different id with and without countries.
    EXPECT_EQ(cacheId(unified({realityNode(), trojanNode()}, baseSettings())),
              toStd(kProductUuid) + ":" + toStd(jsonSha256Hex(Json(keys)).left(8)));

    SavedSettings noCache = baseSettings();
    // Turning the cache off clears the enabled flag but leaves the id in the section.
    noCache.enableExperimentalCache = false;
    const Json cache = Json::parse(toStd(unified({trojanNode()}, noCache).configJson))["experimental"]["cache_file"];
    EXPECT_EQ(cache["enabled"], false);
    EXPECT_TRUE(cache.contains("cache_id"));

    // A requested country group nobody produced falls back to "auto".
    UnifiedConfigRequest req;
    // Filled by hand because unified() has no parameter for the requested tag. The single node is
    // mapped to US, so auto_us is the one country group that comes out and auto_de has nothing to
    // point at.
    req.allNodes = {trojanNode()};
    req.dns1 = noCache.dns1;
    req.dns2 = noCache.dns2;
    req.requestedTag = QStringLiteral("auto_de");
    req.indexToCountryCode = std::map<int, QString>{{0, "US"}};
    req.productUuid = kProductUuid;
    req.settings = noCache;
    req.userUuid = kUserUuid;
    r = runTask(adapter->generateUnifiedConfig(req));
    EXPECT_EQ(r.defaultTag, "auto");
    EXPECT_EQ(r.emittedCountryAutoTags, QStringList{"auto_us"});
}

// Looks for a whole element and not for a part of one: a rule with one more key than the wanted
// text does not match. The text must be valid JSON, since parse throws otherwise.
bool holds(const Json& list, const char* element) {
    const Json wanted = Json::parse(element);
    return std::find(list.begin(), list.end(), wanted) != list.end();
}

// Returns a pointer into the list it was given, so it is valid as long as that document lives
// unchanged. Entries without a tag are read as having an empty one and passed over; nullptr means
// no entry carries the tag.
const Json* entryTagged(const Json& entries, const char* tag) {
    for (const auto& e : entries)
        if (e.value("tag", "") == tag) return &e;
    return nullptr;
}

TEST_F(ConfigDocumentTest, RuleSetsComeFromTheShippedCopiesOrTheRemoteBase) {
    const QList<ProductNode> nodes = {realityNode(), trojanNode(), hysteriaNode()};
    SavedSettings s = baseSettings();
    Json d = Json::parse(toStd(unified(nodes, s).configJson));
    QStringList tags;
    for (const auto& e : d["route"]["rule_set"]) {
        const QString tag = toQString(e["tag"].get<std::string>());
        tags << tag;
        EXPECT_EQ(e["type"], "local");
        EXPECT_EQ(e["path"], toStd(host.supportDir + "/rule_sets/" + tag + ".srs"));
        // The document may name a file that the core opens at start, so generation must have put
        // it on disk already, not just written its path.
        EXPECT_TRUE(QFileInfo::exists(host.supportDir + "/rule_sets/" + tag + ".srs"));
    }
    // Compared as a list, so the order of the sets is fixed along with their names.
    EXPECT_EQ(tags, (QStringList{"geoip-cn", "geosite-cn", "geosite-geolocation-cn", "geosite-geolocation-!cn", "geosite-apple-cn"}));
    EXPECT_TRUE(holds(d["route"]["rules"], R"({"rule_set":"geosite-cn","outbound":"direct"})"));
    EXPECT_TRUE(holds(d["dns"]["rules"], R"({"rule_set":"geosite-cn","server":"local"})"));
    EXPECT_EQ(d["route"]["final"], "proxy");

    // Remote rule sets under the served base address, downloaded through the last good automatic
    // node while the selector defaults to "auto".
    s.useRemoteRuleSets = true;
    remote.set("rules.base_url", "https://rules.example.test/base");
    // The last good node is known by its canonical key, not by a tag. The trojan node is second in
    // the list, which is why the downloads below go through node_1.
    host.lastGoodKey = adapter->canonicalKeyForNode(trojanNode(), s, kUserUuid);
    // std::nullopt as the selection makes the selector default to "auto", the case in which the
    // last good node replaces the configured detour.
    d = Json::parse(toStd(unified(nodes, s, RoutingMode::rule, std::nullopt).configJson));
    ASSERT_EQ(d["route"]["rule_set"].size(), 5u);
    for (const auto& e : d["route"]["rule_set"]) {
        EXPECT_EQ(e["type"], "remote");
        EXPECT_EQ(e["download_detour"], "node_1");
        EXPECT_EQ(e["update_interval"], "24h");
    }
    // The tag geoip-cn becomes the path /geoip/cn.srs, appended to the served base address.
    EXPECT_EQ(d["route"]["rule_set"][0]["url"], "https://rules.example.test/base/geoip/cn.srs");
    // The detour used for the latest document can also be asked for outside it, and must agree
    // with what was written there.
    EXPECT_EQ(lastRuleSetDownloadDetour(), QStringLiteral("node_1"));
    // A node chosen by hand, or a proxy chain, keeps the setting's detour.
    d = Json::parse(toStd(unified(nodes, s, RoutingMode::rule, 0).configJson));
    EXPECT_EQ(d["route"]["rule_set"][0]["download_detour"], "proxy");
    // With "direct" configured the last good node is not used, although the selection is automatic
    // again: that replacement does not apply to downloads set to go outside the tunnel.
    s.ruleSetDownloadDetour = QStringLiteral("direct");
    d = Json::parse(toStd(unified(nodes, s, RoutingMode::rule, std::nullopt).configJson));
    EXPECT_EQ(d["route"]["rule_set"][0]["download_detour"], "direct");

    // A served default set replaces the built-in one; the Apple set is kept, last.
    remote.set("rules.default_rule_sets", Json::parse(R"({"geosite-cn":"/alt/cn.srs"})"));
    d = Json::parse(toStd(unified(nodes, s).configJson));
    EXPECT_EQ(dumpJson(d["route"]["rule_set"]),
              R"([{"type":"remote","tag":"geosite-cn","format":"binary","url":"https://rules.example.test/base/alt/cn.srs",)"
              R"("download_detour":"direct","update_interval":"24h"},)"
              R"({"type":"remote","tag":"geosite-apple-cn","format":"binary","url":"https://rules.example.test/base/geosite/apple-cn.srs",)"
              R"("download_detour":"direct","update_interval":"24h"}])");
}

// In this mode traffic goes direct unless a rule sends it to the proxy, so the whole mode rests on
// one rule set, the trigger. The test covers its place in the document, then the two cases in
// which generation refuses instead of producing a document without a dependable trigger.
TEST_F(ConfigDocumentTest, DirectPriorityCarriesTheVerifiedTriggerLast) {
    // A full address with scheme and path; the rule looked for below carries the bare host name.
    host.apiOrigins = {QStringLiteral("https://api.quorbix.example.test/v1")};
    SavedSettings s = baseSettings();
    const Json d = Json::parse(toStd(unified({trojanNode()}, s, RoutingMode::directPriority).configJson));
    const Json& route = d["route"];
    EXPECT_EQ(route["final"], "direct");
    // Last in the list, so the more specific rules before it are matched first; whatever this one
    // does not match falls to the direct final.
    EXPECT_EQ(dumpJson(route["rules"].back()), R"({"rule_set":"geosite-geolocation-!cn","outbound":"proxy"})");
    const QString triggerPath = host.supportDir + "/rule_sets/geosite-geolocation-!cn.srs";
    // The pointer leads into d, which is const and lives to the end of the test, so it remains
    // valid. The ASSERT below guards the dereference.
    const Json* trigger = entryTagged(route["rule_set"], "geosite-geolocation-!cn");
    ASSERT_TRUE(trigger);
    EXPECT_EQ(dumpJson(*trigger),
              R"({"type":"local","tag":"geosite-geolocation-!cn","format":"binary","path":")" + toStd(triggerPath) + R"("})");
    bool ownHostProxied = false;
    for (const auto& r : route["rules"])
        if (r.contains("domain") && r["outbound"] == "proxy" && holds(r["domain"], R"("api.quorbix.example.test")"))
            ownHostProxied = true;
    EXPECT_TRUE(ownHostProxied) << "the API origins the client knows go through the tunnel";
    // Names resolve from where their traffic leaves: the foreign sites through the exit.
    EXPECT_EQ(d["dns"]["final"], "local");
    // The DNS side mirrors the routing side: the trigger comes last and resolves through
    // "default", and any name left over goes to "local".
    EXPECT_EQ(dumpJson(d["dns"]["rules"].back()), R"({"rule_set":"geosite-geolocation-!cn","server":"default"})");
    EXPECT_TRUE(holds(d["dns"]["rules"], R"({"rule_set":"geosite-cn","server":"local"})"));

    // The copy on disk changed without changing its length: refused, not re-extracted.
    QFile f(triggerPath);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // XOR with a non-zero value always changes the byte, so the content differs while the length
    // stays. A check of the size alone would not notice this.
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x5a);
    // readAll leaves the position at the end, so without the seek the write would append a second
    // copy and change the length, which is a different case.
    f.seek(0);
    f.write(bytes);
    // Closing writes the buffered bytes out before the next generation reads the file.
    f.close();
    try {
        unified({trojanNode()}, s, RoutingMode::directPriority);
        FAIL();
    } catch (const DirectPriorityConfigException& e) {
        EXPECT_EQ(e.reason(), DirectPriorityConfigFailureReason::triggerIntegrityMismatch);
        // The detail must speak of digests, which separates this refusal from one caused by some
        // other difference in the file.
        EXPECT_TRUE(e.detail().contains(QStringLiteral(" digests "))) << e.detail().toStdString();
    }

    // Custom rules replace the rule sets that own the trigger: refused before any file is read.
    host.supportDir = dir.filePath(QStringLiteral("fresh"));
    s.useCustomRules = true;
    // A precondition of this case: the conflict is meant to arise with custom rules that really
    // have addresses, so an empty list in the base settings must stop the test.
    ASSERT_FALSE(s.customRuleUrls.isEmpty());
    try {
        unified({trojanNode()}, s, RoutingMode::directPriority);
        FAIL();
    } catch (const DirectPriorityConfigException& e) {
        EXPECT_EQ(e.reason(), DirectPriorityConfigFailureReason::customRulesConflict);
    }
    EXPECT_FALSE(QFileInfo::exists(host.supportDir + "/rule_sets"));
}

TEST_F(ConfigDocumentTest, InboundsFollowTheMachineAndNeverTakeAReservedPort) {
    // Takes the settings by value but reads the fake host at the time of the call, so the flags
    // set on host between two calls decide the result.
    auto inbounds = [&](SavedSettings s) { return Json::parse(toStd(unified({trojanNode()}, s).configJson))["inbounds"]; };
    SavedSettings s = baseSettings();
    s.linuxUseTunMode = true;
    s.enableNetworkSharing = true;
    // One of the reserved ports. The sharing inbound must be dropped for it while the TUN inbound
    // stays, which is why the list below has a single entry.
    s.networkSharingPort = 9095;
    s.stackType = QStringLiteral("gvisor");
    host.admin = true;
    host.nftables = true;
    LogCapture log;
    // With gvisor and nftables present the inbound carries auto_redirect and
    // endpoint_independent_nat; the later case with the system stack and no nftables has neither.
    EXPECT_EQ(dumpJson(inbounds(s)),
              R"([{"type":"tun","tag":"tun-in","auto_route":true,"address":["172.19.0.1/30"],"stack":"gvisor",)"
              R"("strict_route":true,"auto_redirect":true,"endpoint_independent_nat":true}])");
    EXPECT_EQ(host.persisted, 1) << "the changed administrator answer is stored once";
    // Generated a second time with nothing changed: the log gets a line per document, so it counts
    // two, while the user is notified once.
    inbounds(s);
    EXPECT_EQ(log.count(QStringLiteral("Network sharing port 9095 conflicts with reserved ports")), 2);
    EXPECT_EQ(notices.reservedPorts, QList<int>{9095}) << "told once for the port";
    // This port is reserved as well and gets its own notice. Going back to 9095 then notifies
    // again, so what is remembered is the last port warned about, not a set of all earlier ones.
    s.networkSharingPort = 9096;
    inbounds(s);
    s.networkSharingPort = 9095;
    clock.advance(5000);
    inbounds(s);
    EXPECT_EQ(notices.reservedPorts, (QList<int>{9095, 9096, 9095})) << "another port warned in between";

    // A port that is free to use: now a second inbound for sharing appears beside the TUN one,
    // listening on every interface.
    s.networkSharingPort = 10090;
    s.stackType = QStringLiteral("system");
    host.nftables = false;
    EXPECT_EQ(dumpJson(inbounds(s)),
              R"([{"type":"tun","tag":"tun-in","auto_route":true,"address":["172.19.0.1/30"],"stack":"system","strict_route":true},)"
              R"({"type":"mixed","tag":"mixed-sharing","listen":"0.0.0.0","listen_port":10090}])");

    // TUN wanted without administrator rights: the proxy inbound, and a reserved port is not taken.
    host.admin = false;
    s.networkSharingPort = 9090;
    EXPECT_EQ(dumpJson(inbounds(s)), R"([{"type":"mixed","tag":"mixed-in","listen":"0.0.0.0","listen_port":10081}])");
    host.adminThrows = true;
    // Stands for the answer stored from an earlier check. The check throws this time, so the TUN
    // inbound can come only from this stored value.
    s.linuxIsAdmin = true;
    s.networkSharingPort = 10082;
    EXPECT_EQ(inbounds(s)[0]["type"], "tun") << "a failed check keeps the previous answer";
}

TEST_F(ConfigDocumentTest, CachePolicyOfTheExperimentalSection) {
    // A file where the cache folder should be: the cache cannot be created, the rule sets can.
    host.supportDir = dir.filePath(QStringLiteral("blocked"));
    // Opening a file for writing does not create its parent folders, so the support folder has to
    // be made first.
    ASSERT_TRUE(QDir().mkpath(host.supportDir));
    QFile blocker(host.supportDir + QStringLiteral("/singbox"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SavedSettings s = baseSettings();
    // Fake IP is what makes the cache matter here: Direct Priority refuses to generate when fake
    // IP is on and the cache cannot be had.
    s.enableFakeIp = true;
    try {
        unified({trojanNode()}, s, RoutingMode::directPriority);
        FAIL();
    } catch (const DirectPriorityConfigException& e) {
        EXPECT_EQ(e.reason(), DirectPriorityConfigFailureReason::fakeIpCacheUnavailable);
    }
    // The same blocked folder in rule mode is not an error: the section is written as disabled and
    // without a path, while store_fakeip still follows the setting.
    const Json cache = Json::parse(toStd(unified({trojanNode()}, s).configJson))["experimental"]["cache_file"];
    EXPECT_EQ(cache["enabled"], false);
    EXPECT_FALSE(cache.contains("path"));
    EXPECT_EQ(cache["store_fakeip"], true);

    // Back to a folder in which the cache can be created, so from here on the switches alone
    // decide.
    host.supportDir = dir.filePath(QStringLiteral("support"));
    s.enableExperimentalCache = false;
    const Json dp = Json::parse(toStd(unified({trojanNode()}, s, RoutingMode::directPriority).configJson));
    EXPECT_EQ(dp["experimental"]["cache_file"]["enabled"], true) << "Direct Priority with fake IP needs the cache";
    EXPECT_EQ(dp["route"]["final"], "direct");
    // The selector offers no "direct" member in this mode. The search runs over the dumped list,
    // so it would also catch the word inside a longer tag.
    EXPECT_FALSE(dp["outbounds"][0]["outbounds"].dump().find("direct") != std::string::npos);
    // A served "off" outranks the need of Direct Priority. The cache is then neither forced on nor
    // quietly left out; generation refuses with a reason of its own, different from that of the
    // blocked folder.
    remote.set("features.enable_experimental_cache", false, true);
    try {
        unified({trojanNode()}, s, RoutingMode::directPriority);
        FAIL();
    } catch (const DirectPriorityConfigException& e) {
        EXPECT_EQ(e.reason(), DirectPriorityConfigFailureReason::fakeIpCacheRemotelyDisabled);
    }
}

// Walks through the reasons for which the service gives a unified document or falls back. The same
// settings object is carried along and changed step by step, so the order of the blocks matters.
TEST_F(ConfigDocumentTest, GenerationEntryFallsBackToThePerNodeDocument) {
    SavedSettings s = baseSettings();
    // Chain on without an exit proxy id: switched off, unified document with the plain selector.
    s.enableProxyChain = true;
    GeneratedConfigWithContext g = generate({trojanNode()}, ProductNode(trojanNode()), ProductNode(trojanNode()), s);
    EXPECT_TRUE(g.proxyChainSwitchedOff);
    ASSERT_TRUE(g.context);
    EXPECT_EQ(g.context->selectorTag, "proxy");

    // Chain on with an exit: the selector moves and the exit is applied.
    s.customProxyConfigId = QStringLiteral("exit-1");
    g = generate({trojanNode()}, ProductNode(trojanNode()), ProductNode(trojanNode()), s);
    ASSERT_TRUE(g.context);
    // With a chain the selector gives up the tag "proxy" and takes another one, because the exit
    // needs it.
    EXPECT_EQ(g.context->selectorTag, "proxy-chain-quorbixvpn");
    EXPECT_EQ(g.proxyChainSnapshot.toString(), "ProxyChainRuntimeSnapshot(applied, exit=My exit, proto=shadowsocks)");
    // The exit comes first, bears the tag "proxy" and dials through the renamed selector. Rules
    // that send traffic to "proxy" therefore need no change: they reach the exit, and the selected
    // node carries the connection to it.
    const Json exit = Json::parse(toStd(g.config))["outbounds"][0];
    EXPECT_EQ(dumpJson(exit), R"({"type":"shadowsocks","server":"192.0.2.50","server_port":8388,"method":"aes-256-gcm",)"
                              R"("password":"exit-secret","tag":"proxy","detour":"proxy-chain-quorbixvpn"})");

    // An automatic node with the chain on: the per-node document, chain ignored, breadcrumb at info.
    const UserProductsResponse product;
    const AutoNode autoNode({trojanNode(), hysteriaNode()}, product);
    ProxyChainSnapshotSink sink;
    g = generate({trojanNode(), hysteriaNode()}, autoNode, ProductNode(trojanNode()), s);
    EXPECT_FALSE(g.context);
    EXPECT_EQ(g.proxyChainSnapshot.disposition, ProxyChainDisposition::ignored);
    // ASSERT, because back() on an empty list below would be undefined.
    ASSERT_FALSE(telemetry.breadcrumbs.empty());
    // A reference into the recorded list, so it is read before the next generate(), which may add
    // an entry.
    const auto& crumb = telemetry.breadcrumbs.back();
    EXPECT_EQ(crumb.level, TelemetryLevel::info);
    EXPECT_EQ(crumb.data["branch"], "cannot_build_unified");
    EXPECT_EQ(crumb.data["is_auto_node"], "true");
    EXPECT_EQ(crumb.data["proxy_chain_active"], "true");
    EXPECT_EQ(Json::parse(toStd(g.config))["outbounds"][0]["tag"], "proxy");

    // Empty product uuid: per-node, warning level (the gate passed).
    s.enableProxyChain = false;
    // The node, the list and the settings are all fit for a unified document; the empty product
    // uuid alone prevents it. That is unexpected, so the level is warning and not the info level
    // of the automatic node.
    g = generate({trojanNode()}, ProductNode(trojanNode()), ProductNode(trojanNode()), s, RoutingMode::rule, QString());
    EXPECT_FALSE(g.context);
    EXPECT_EQ(telemetry.breadcrumbs.back().level, TelemetryLevel::warning);

    // Country automatic nodes: " US " asks for auto_us; "USA" is malformed; a country without a
    // dialable node falls back silently.
    const AutoNode us = AutoNode::forCountry({trojanNode(), hysteriaNode()}, QStringLiteral(" US "), QStringLiteral("US"), product);
    // The code is trimmed and lowercased before the group is looked up, so " US " leads to
    // auto_us. The trojan and hysteria nodes in the list are the ones that make this group exist.
    g = generate({realityNode(), trojanNode(), hysteriaNode()}, us, ProductNode(trojanNode()), s);
    ASSERT_TRUE(g.context);
    EXPECT_EQ(g.context->initialDefaultTag, "auto_us");
    // (its member filter keeps no node, so the per-node document has nothing to carry)
    const AutoNode usa = AutoNode::forCountry({trojanNode()}, QStringLiteral("USA"), QStringLiteral("US"), product);
    // The exception comes from the per-node document, after the fallback was already recorded.
    // That is why the breadcrumb can still be checked afterwards.
    EXPECT_ANY_THROW(generate({trojanNode()}, usa, ProductNode(trojanNode()), s));
    EXPECT_EQ(telemetry.breadcrumbs.back().data["branch"], "malformed_auto_cc");
    EXPECT_EQ(telemetry.breadcrumbs.back().data["trimmed_cc"], "usa");
    // Counted before the call, since the silent fallback is shown by the number staying the same.
    // The one node in the list is not in Germany, so no auto_de group can arise.
    const size_t crumbs = telemetry.breadcrumbs.size();
    const AutoNode de = AutoNode::forCountry({vlessWsNode()}, QStringLiteral("DE"), QStringLiteral("Germany"), product);
    g = generate({trojanNode()}, de, ProductNode(trojanNode()), s);
    EXPECT_FALSE(g.context);
    EXPECT_EQ(telemetry.breadcrumbs.size(), crumbs);

    // A selected node found through its canonical key, and one that is in no list.
    NewSystemProduct copy = trojanNode();
    // The name is not part of the canonical key, so the renamed copy is still found at its place
    // in the list, index 1, and gives node_1.
    copy.name = QStringLiteral("renamed in storage");
    g = generate({realityNode(), trojanNode()}, ProductNode(copy), ProductNode(copy), s);
    ASSERT_TRUE(g.context);
    EXPECT_EQ(g.context->initialDefaultTag, "node_1");
    // The anytls node is selected but the list holds the reality node alone, so no key matches.
    // The result is a per-node document for the selected node and a breadcrumb naming the miss.
    g = generate({realityNode()}, ProductNode(anytlsNode()), ProductNode(anytlsNode()), s);
    EXPECT_FALSE(g.context);
    EXPECT_EQ(telemetry.breadcrumbs.back().data["branch"], "resolve_selected_index_miss");

    // The controller off closes the gate.
    s.enableClashApi = false;
    // Everything else is fit for a unified document, as the first case showed. In the per-node
    // form the node itself carries the tag "proxy", there is no selector, and its tls section
    // states "insecure":false, which the unified form leaves out.
    g = generate({trojanNode()}, ProductNode(trojanNode()), ProductNode(trojanNode()), s);
    EXPECT_FALSE(g.context);
    EXPECT_EQ(dumpJson(Json::parse(toStd(g.config))["outbounds"]),
              R"([{"type":"trojan","tag":"proxy","server":"198.51.100.9","server_port":443,"password":")" + toStd(kUserUuid) +
                  R"(","tls":{"enabled":true,"server_name":"ny.example.com","insecure":false},"transport":{"type":"grpc","service_name":"tun"}},)"
                  R"({"type":"direct","tag":"direct"}])");
    EXPECT_FALSE(Json::parse(toStd(g.config))["experimental"].contains("clash_api"));
}

TEST_F(ConfigDocumentTest, PerNodeConverterDetails) {
    SavedSettings s = baseSettings();
    NewSystemProduct ss = shadowsocksNode();
    // Without a method in the node the converter fills in its default, checked in the next lines.
    ss.method.reset();
    Json doc = Json::parse(toStd(perNode(ProductNode(ss), s)));
    // In this document the selector is at index 0 and the node's own outbound at index 2.
    EXPECT_EQ(doc["outbounds"][2]["method"], "2022-blake3-aes-256-gcm");
    EXPECT_EQ(doc["outbounds"][0]["outbounds"], Json::parse(R"(["proxy-main","direct"])"));
    // Direct Priority drops "direct" from the per-node selector too, as it does in the unified
    // document.
    doc = Json::parse(toStd(perNode(ProductNode(ss), s, RoutingMode::directPriority)));
    EXPECT_EQ(doc["outbounds"][0]["outbounds"], Json::parse(R"(["proxy-main"])"));
    // The cache id belongs to the unified document, where it is made from the keys of the node
    // list; a per-node document has none.
    EXPECT_FALSE(doc["experimental"]["cache_file"].contains("cache_id"));

    LogCapture log;
    // The user uuid is too short for this node, so the conversion fails. The service logs the
    // error and still lets the exception through to the caller.
    EXPECT_THROW(runTask(service->generateConfig(s.dns1, s.dns2, ProductNode(ss), nullptr, RoutingMode::rule, s, QStringLiteral("short"))),
                 PlainException);
    EXPECT_TRUE(log.printed("❌ Error generating config: "));
    const NewSystemProduct future = node(NewProtocolType::unknown, QStringLiteral("Future"), QStringLiteral("x"), 1);
    EXPECT_THROW(perNode(ProductNode(future), s), PlainException);

    NewSystemProduct reality = realityNode();
    // With no server name on the node itself, the name has to come from the serverNames list in
    // its network settings.
    reality.serverName.reset();
    reality.networkSettingsJson = Json::parse(R"({"realitySettings":{"serverNames":["a.example","b.example"],"shortIds":["0123"]}})");
    std::set<std::string> seen;
    // One of the listed names is picked anew for each document, so a single call proves little.
    // The loop stops once both were seen; with even picks, the chance of missing one in 40 tries
    // is 2 in 2^40.
    for (int i = 0; i < 40 && seen.size() < 2; ++i)
        seen.insert(Json::parse(toStd(perNode(ProductNode(reality), s)))["outbounds"][2]["tls"]["server_name"].get<std::string>());
    EXPECT_EQ(seen, (std::set<std::string>{"a.example", "b.example"}));
    // With one entry in shortIds the pick is fixed, so a single document is enough here.
    EXPECT_EQ(Json::parse(toStd(perNode(ProductNode(reality), s)))["outbounds"][2]["tls"]["reality"]["short_id"], "0123");
}

// Every combination of the document's switches, over a package with every protocol, and the
// per-node documents of every protocol, as the core would take them.
TEST_F(ConfigDocumentTest, EveryGeneratedDocumentPassesCheckAndRun) {
    std::vector<std::pair<QString, Json>> checks;
    std::vector<std::pair<QString, Json>> runs;
    const QList<ProductNode> nodes = everyProtocol();
    // Numbers the combinations: 3 modes times 2^4 switches gives 48 unified documents.
    int n = 0;
    for (RoutingMode mode : {RoutingMode::rule, RoutingMode::global, RoutingMode::directPriority})
        for (bool fakeIp : {false, true})
            for (bool chain : {false, true})
                for (bool tun : {false, true})
                    for (bool controller : {false, true}) {
                        SavedSettings s = baseSettings();
                        s.enableFakeIp = fakeIp;
                        s.enableProxyChain = chain;
                        // The id is set together with the switch, since a chain without an exit is
                        // switched off and the combination would then test nothing new.
                        if (chain) s.customProxyConfigId = QStringLiteral("exit-1");
                        // TUN goes together with administrator rights, set on the host just below.
                        // Without them the document would carry the proxy inbound and the TUN
                        // combinations would never be exercised.
                        s.linuxUseTunMode = tun;
                        s.enableNetworkSharing = tun;
                        // A port found free at this moment and not a fixed one, because the
                        // documents are really started later on this machine.
                        s.networkSharingPort = freeTcpPort();
                        s.enableClashApi = controller;
                        s.enableLanBypass = tun;
                        host.admin = tun;
                        // A folder of its own for each combination, so no two unified documents
                        // name the same cache file when they are run.
                        host.supportDir = dir.filePath(QStringLiteral("support%1").arg(n++));
                        // Names the switches of each document, so that a failure reported after
                        // the loops still tells which combination it belongs to.
                        const QString name = QStringLiteral("%1 fakeip=%2 chain=%3 tun=%4 controller=%5")
                                                 .arg(routingModeName(mode))
                                                 .arg(fakeIp)
                                                 .arg(chain)
                                                 .arg(tun)
                                                 .arg(controller);
                        const auto g = generate(nodes, ProductNode(nodes[2]), ProductNode(nodes[2]), s, mode);
                        // The controller alone decides whether there is a context: with it off,
                        // the service falls back whatever the other switches say.
                        EXPECT_EQ(g.context.has_value(), controller) << name.toStdString();
                        checks.push_back({QStringLiteral("unified ") + name, Json::parse(toStd(g.config))});
                        // The unified document is copied into the second list before the per-node
                        // ones are added. Those are checked but not run, which keeps the number of
                        // started cores at one per combination.
                        runs.push_back(checks.back());
                        // The per-node document of each protocol under the same switches.
                        for (int i = 0; i < nodes.size(); ++i)
                            checks.push_back({QStringLiteral("node %1 ").arg(i) + name,
                                              Json::parse(toStd(perNode(nodes[i], s, mode)))});
                    }
    const UserProductsResponse product;
    // The automatic group has its own path through the converter, so one document made from all
    // the protocols together is checked as well.
    checks.push_back({QStringLiteral("automatic node"), Json::parse(toStd(perNode(AutoNode(nodes, product), baseSettings())))});

    CoreRunner core;
    // The documents were collected first and are handed over in one batch. EXPECT lets the loop go
    // on, so one run of the test reports each document that is refused.
    for (const auto& v : core.checkAll(checks)) EXPECT_EQ(v.code, 0) << "check " << v.name.toStdString() << "\n" << v.err.toStdString();
    // Passing the check is not enough: a document can be well formed and still fail when the core
    // opens its ports and files, so here the core must really start.
    for (const auto& v : core.runAll(runs))
        EXPECT_TRUE(v.started) << "run " << v.name.toStdString() << "\n" << v.err.toStdString();
}

} // namespace
} // namespace qn::test

namespace qn::test {
namespace {

// A save compares the running document's settings with its own: every document the service makes,
// unified, per node or for the automatic group, names the settings it was made from, the latest for
// a text made twice, and only the last few are kept.
TEST_F(ConfigDocumentTest, AGeneratedDocumentNamesTheSettingsItWasMadeFrom) {
    // Looks the settings up by the digest of the document's text, the way a caller that holds
    // nothing but the running document can do it.
    const auto settingsOf = [&](const QString& document) { return service->settingsOfDocument(documentDigest(document)); };
    SavedSettings s = baseSettings();
    // Differs from the base settings, so finding s again cannot be mistaken for finding defaults.
    s.dns1 = QStringLiteral("9.9.9.9");
    const GeneratedConfigWithContext unifiedDocument = generate({trojanNode()}, ProductNode(trojanNode()), ProductNode(trojanNode()), s);
    ASSERT_TRUE(unifiedDocument.context);
    // The whole settings object is compared, not just the parts that show in the document.
    EXPECT_EQ(settingsOf(unifiedDocument.config), std::optional<SavedSettings>(s));

    SavedSettings plain = baseSettings();
    plain.enableClashApi = false;  // no controller: no secret, so the same settings give the same text
    const GeneratedConfigWithContext perNodeDocument = generate({trojanNode()}, ProductNode(trojanNode()), ProductNode(trojanNode()), plain);
    // Ensures that this really is the per-node fallback; otherwise the unified path would be
    // tested twice.
    ASSERT_FALSE(perNodeDocument.context);
    EXPECT_EQ(settingsOf(perNodeDocument.config), std::optional<SavedSettings>(plain));
    const UserProductsResponse product;
    const QString automatic = perNode(AutoNode({trojanNode(), hysteriaNode()}, product), plain);
    EXPECT_EQ(settingsOf(automatic), std::optional<SavedSettings>(plain));

    // The same text again from settings that do not shape it: those are the ones it now stands for.
    SavedSettings quiet = plain;
    // This switch leaves no trace in the document. The ASSERT that follows confirms that both
    // texts are equal, which is the condition for the case: one digest, two different settings.
    quiet.osNotificationsEnabled = !plain.osNotificationsEnabled;
    ASSERT_EQ(perNode(ProductNode(trojanNode()), quiet), perNodeDocument.config);
    EXPECT_EQ(settingsOf(perNodeDocument.config), std::optional<SavedSettings>(quiet));
    // A text the service never made has no settings, and the answer is empty instead of a default.
    EXPECT_EQ(settingsOf(QStringLiteral("{}")), std::nullopt);

    // The earliest goes once enough newer documents were made.
    EXPECT_TRUE(settingsOf(unifiedDocument.config));
    // Three distinct documents exist by now, the unified one being the oldest. Sixteen more make
    // nineteen, which must be beyond what is kept.
    for (int i = 0; i < 16; ++i) {  // more than a running document could need
        SavedSettings other = plain;
        other.dns2 = QStringLiteral("10.0.0.%1").arg(i + 1);
        (void)perNode(ProductNode(trojanNode()), other);
    }
    // Asked for with the same digest that was found just before the loop, so the empty answer is
    // due to the newer documents alone.
    EXPECT_EQ(settingsOf(unifiedDocument.config), std::nullopt);
}

} // namespace
} // namespace qn::test
