// The groups around the node outbounds: tag invariants, order, seed placement and the country cap.
#include "exceptions/app_exception.h"
#include "services/vpn/config/groups.h"
#include "services/vpn/config/outbound_identity.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

using namespace outbound_groups;

QList<Json> nodes(int n) {
    QList<Json> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"type", "trojan"}, {"tag", toStd(QStringLiteral("node_%1").arg(i))}, {"server", "s"},
                           {"server_port", 443 + i}, {"password", "p"}});
    return out;
}

QStringList members(const Json& list, const char* tag) {
    for (const auto& o : list)
        if (o["tag"] == tag) {
            QStringList m;
            for (const auto& t : o["outbounds"]) m << toQString(t.get<std::string>());
            return m;
        }
    return {QStringLiteral("<missing>")};
}

QStringList tags(const Json& list) {
    QStringList t;
    for (const auto& o : list) t << toQString(o["tag"].get<std::string>());
    return t;
}

TEST(OutboundGroups, UnifiedListOrderAndSeed) {
    const NodeCountryMap countries = {{"node_0", "US"}, {"node_1", "de"}, {"node_2", " us "}, {"node_3", "UN1"}};
    Json list = buildUnifiedOutbounds(true, QStringLiteral("node_2"), QStringLiteral("auto"), nodes(4), "proxy", countries,
                                      std::nullopt);
    EXPECT_EQ(tags(list), (QStringList{"proxy", "auto", "auto_de", "auto_us", "node_0", "node_1", "node_2", "node_3", "direct"}));
    EXPECT_EQ(members(list, "proxy"), (QStringList{"auto", "auto_de", "auto_us", "node_0", "node_1", "node_2", "node_3", "direct"}));
    EXPECT_EQ(list[0]["default"], "auto");
    EXPECT_EQ(members(list, "auto"), (QStringList{"node_2", "node_0", "node_1", "node_3"}));
    EXPECT_EQ(members(list, "auto_us"), (QStringList{"node_0", "node_2"})) << "a country group is not reordered for auto";
    EXPECT_EQ(dumpJson(list[1]), R"({"tag":"auto","type":"urltest","outbounds":["node_2","node_0","node_1","node_3"],)"
                                 R"("url":"https://www.gstatic.com/generate_204","interval":"3m","tolerance":50,"idle_timeout":"30m"})");

    // A country default reorders only its own group; Direct Priority offers no "direct".
    list = buildUnifiedOutbounds(false, QStringLiteral("node_2"), QStringLiteral("auto_us"), nodes(3), "proxy", countries,
                                 std::nullopt);
    EXPECT_EQ(members(list, "auto_us"), (QStringList{"node_2", "node_0"}));
    EXPECT_EQ(members(list, "auto"), (QStringList{"node_0", "node_1", "node_2"}));
    EXPECT_FALSE(members(list, "proxy").contains("direct"));
    EXPECT_EQ(tags(list).last(), "direct") << "the outbound itself is always last";
}

TEST(OutboundGroups, ChainPutsTheUserExitFirstDetouredThroughTheSelector) {
    const Json exit = Json::parse(R"({"type":"socks","tag":"x","detour":"y","remark":"r","name":"n","title":"t","server":"e","server_port":1080})");
    const Json list = buildUnifiedOutbounds(false, std::nullopt, QStringLiteral("node_0"), nodes(1), kChainSelectorTag,
                                            std::nullopt, exit);
    EXPECT_EQ(dumpJson(list[0]), R"({"type":"socks","server":"e","server_port":1080,"tag":"proxy","detour":"proxy-chain-quorbixvpn"})");
    EXPECT_EQ(members(list, kChainSelectorTag), (QStringList{"auto", "node_0", "direct"})) << "a chain always offers direct";
}

TEST(OutboundGroups, BrokenTagInvariantsAreStateErrors) {
    struct Case {
        const char* name;
        QString selector;
        QList<Json> outbounds;
        QString defaultTag;
        bool chain;
        const char* message;
    };
    QList<Json> noTag = nodes(1);
    noTag[0].erase("tag");
    QList<Json> badTag = nodes(1);
    badTag[0]["tag"] = "proxy-main";
    QList<Json> dup = nodes(2);
    dup[1]["tag"] = "node_0";
    const Case cases[] = {
        {"chain with proxy selector", "proxy", nodes(1), "auto", true, "in proxy-chain mode selectorTag must not be \"proxy\""},
        {"reserved selector", "direct", nodes(1), "auto", false, "selectorTag \"direct\" collides with a reserved tag"},
        {"country prefix selector", "auto_de", nodes(1), "auto", false, "collides with the reserved `auto_*` country-group prefix"},
        {"missing tag", "proxy", noTag, "auto", false, "node outbound at index 0 missing non-empty `tag` field"},
        {"foreign tag", "proxy", badTag, "auto", false, "has tag \"proxy-main\" — must match `node_<int>`"},
        {"duplicate", "proxy", dup, "auto", false, "duplicate node tag \"node_0\" at index 1."},
        {"default nowhere", "proxy", nodes(1), "auto_jp", false, "defaultTag \"auto_jp\" is not \"auto\""},
    };
    for (const auto& c : cases) {
        try {
            buildUnifiedOutbounds(true, std::nullopt, c.defaultTag, c.outbounds, c.selector, std::nullopt,
                                  c.chain ? std::optional<Json>(Json{{"type", "direct"}}) : std::nullopt);
            ADD_FAILURE() << c.name;
        } catch (const StateError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.message))) << c.name << ": " << e.what();
        }
    }
}

TEST(OutboundGroups, CountryCapDropsTheSmallestUnprotectedCountries) {
    // 32 countries: "aa".."bf"; "aa" has three nodes, the others one.
    NodeCountryMap map;
    int k = 0;
    for (int i = 0; i < 32; ++i) {
        const QString cc = QString(QChar('a' + i / 26)) + QChar('a' + i % 26);
        map.push_back({QStringLiteral("node_%1").arg(k++), cc.toUpper()});
        if (i == 0) {
            map.push_back({QStringLiteral("node_%1").arg(k++), cc});
            map.push_back({QStringLiteral("node_%1").arg(k++), cc});
        }
    }
    LogCapture log;
    const auto clipped = clipCountryGroups(std::set<QString>{QStringLiteral("auto_ab")}, QStringLiteral("auto_ac"), map);
    const auto tagsLeft = predictEmittedCountryAutoTags(clipped);
    EXPECT_EQ(tagsLeft.size(), 30u);
    EXPECT_FALSE(tagsLeft.count("auto_ad"));
    EXPECT_FALSE(tagsLeft.count("auto_ae"));
    EXPECT_TRUE(tagsLeft.count("auto_ab") && tagsLeft.count("auto_ac") && tagsLeft.count("auto_aa"));
    EXPECT_TRUE(log.printed("📦 country-group cap clipped 2 of 32 countries (cap=30, requested=ac, dropped=[ad, ae])"));

    // When every country is protected nothing is dropped.
    std::set<QString> all;
    for (const auto& [tag, cc] : map) all.insert(QStringLiteral("auto_") + cc.toLower());
    EXPECT_EQ(clipCountryGroups(all, std::nullopt, map)->size(), map.size());
}

TEST(OutboundGroups, AppliedSnapshotAndSeedLookup) {
    auto s = buildAppliedProxyChainSnapshot(Json::parse(R"({"type":" socks ","server":" e.example ","server_port":1080})"),
                                            Json::parse(R"({"remark":"  ","name":" Home "})"));
    EXPECT_EQ(s.toString(), "ProxyChainRuntimeSnapshot(applied, exit=Home, proto=socks)");
    s = buildAppliedProxyChainSnapshot(Json::parse(R"({"type":"socks","server":"e.example","server_port":1080})"), Json::object());
    EXPECT_EQ(s.exit, "e.example:1080");

    const QList<Json> list = nodes(3);
    EXPECT_EQ(seedTagForKey(canonicalOutboundKey(list[2]), list), "node_2");
    EXPECT_EQ(seedTagForKey(QStringLiteral("stale"), list), std::nullopt);
    // Keys given in the outbounds' order are taken as they are; a list of another length is not used.
    const QStringList keys{QStringLiteral("k0"), QStringLiteral("k1"), QStringLiteral("k2")};
    EXPECT_EQ(seedTagForKey(QStringLiteral("k1"), list, keys), "node_1");
    EXPECT_EQ(seedTagForKey(canonicalOutboundKey(list[2]), list, keys), std::nullopt);
    EXPECT_EQ(seedTagForKey(canonicalOutboundKey(list[2]), list, {QStringLiteral("k0")}), "node_2");
    for (const auto& [tag, place] : std::vector<std::pair<std::string, qsizetype>>{
             {"node_0", 0}, {"node_17", 17}, {"node_01", -1}, {"node_", -1}, {"node_1x", -1}, {"auto_de", -1}})
        EXPECT_EQ(nodeTagPlace(tag), place) << tag;
}

TEST(OutboundGroups, SingleNodeWrapping) {
    const Json wrapped = wrapOutboundWithUrlTest(Json{{"type", "trojan"}, {"tag", "proxy"}}, true);
    EXPECT_EQ(dumpJson(wrapped),
              R"([{"type":"selector","tag":"proxy","outbounds":["proxy-main","direct"],"default":"proxy-main"},)"
              R"({"type":"urltest","tag":"proxy-urltest","outbounds":["proxy-main"],"url":"https://www.gstatic.com/generate_204",)"
              R"("interval":"3m","tolerance":50},{"type":"trojan","tag":"proxy-main"},{"type":"direct","tag":"direct"}])");
    EXPECT_THROW(getRandomElement(Json::array()), std::exception);
}

} // namespace
} // namespace qn::test
