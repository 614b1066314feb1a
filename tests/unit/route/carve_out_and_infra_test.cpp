// Remote carve-out lists are validated before use; the own-infrastructure inventory is gathered
// from the built-in, API and rule-set origins.
#include "route_fixture.h"

namespace qn::test {
namespace {

TEST(CarveOuts, RemoteListsAreValidatedOrReplacedByTheBuiltIns) {
    const CarveOutLists builtIn = CarveOutLists::builtIn();
    ASSERT_EQ(builtIn.apnsDomainSuffixes.size(), 3);
    // A list with no valid entry falls back to the built-in one: "localhost" is refused as a
    // suffix, 0 and 70000 lie outside the ports 1 to 65535, /33 exceeds the 32 bits of an IPv4
    // address, and the other two lack an address or a prefix length.
    CarveOutLists l = CarveOutLists::resolve(QStringList{"localhost"}, QList<qint64>{0, 70000},
                                             QStringList{"17.0.0.0/33", "/8", "17.0.0.0/"}, std::nullopt,
                                             std::nullopt, QStringList{});
    EXPECT_EQ(l.apnsDomainSuffixes, builtIn.apnsDomainSuffixes);
    EXPECT_EQ(l.apnsDomainPorts, QList<qint64>({5223, 443, 2197}));
    EXPECT_EQ(l.apnsIpCidrs, QStringList{"17.0.0.0/8"});
    EXPECT_TRUE(l.gamingDomains.isEmpty());  // an empty remote list replaces the built-in one

    // One valid entry is enough to replace the built-in list: the first suffix is trimmed and
    // kept, the one with a leading hyphen is dropped. The CIDRs keep their given order.
    l = CarveOutLists::resolve(QStringList{" push.example.test ", "-bad.test"}, std::nullopt,
                               QStringList{"2001:db8::/32", "17.0.0.0/8"}, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(l.apnsDomainSuffixes, QStringList{"push.example.test"});
    EXPECT_EQ(l.apnsIpCidrs, QStringList({"2001:db8::/32", "17.0.0.0/8"}));

    // Gaming: with the remote list empty only the port rule remains.
    SavedSettings s;
    s.enableGamingBypass = true;
    RouteSectionInputs in = RouteSectionInputs::fromSettings(s, RoutingMode::rule, defaultDefinitions(s));
    in.carveOuts.gamingDomains.clear();
    int gaming = 0;
    const Json route = buildRouteSection(in);
    // The defaults passed to value() cover rules that have no outbound or network member.
    for (const auto& r : route["rules"]) {
        EXPECT_FALSE(r.value("outbound", "") == "direct" && r.contains("domain_suffix")) << dumpJson(r);
        if (r.value("network", "") == "udp" && r.contains("port") && r["port"].is_array()) ++gaming;
    }
    EXPECT_EQ(gaming, 1);
}

TEST(CarveOuts, AppStoreRuleFollowsTheDefinitions) {
    SavedSettings s;
    s.useCustomRules = true;
    s.customRuleUrls = {"https://m.test/geosite/cn.srs"};
    // The action is absent until the foreign set is among the custom rules. customRuleTagActions
    // is called again after the change, since it works from the settings it is given.
    EXPECT_EQ(resolveAppStoreCarveoutAction(s, customRuleTagActions(s)), std::nullopt);
    s.customRuleUrls << "https://m.test/geosite/geolocation-!cn.srs";
    EXPECT_EQ(resolveAppStoreCarveoutAction(s, customRuleTagActions(s)), CustomRuleAction::proxy);

    const CarveOutLists l = CarveOutLists::builtIn();
    // The set handed in joins the single logical rule as an inverted term, so names in geosite-cn
    // escape the reject. With false and no tags, two rules result.
    const Json rules = appStoreRouteRules(l, CustomRuleAction::block, true, {"geosite-cn"});
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]["type"], "logical");
    EXPECT_EQ(rules[0]["rules"][1], *parseJson(std::string(R"({"rule_set":"geosite-cn","invert":true})")));
    EXPECT_EQ(rules[0]["action"], "reject");
    EXPECT_EQ(appStoreRouteRules(l, CustomRuleAction::direct, false, {}).size(), 2u);
}

TEST(OwnInfrastructure, InventoryFromAllSources) {
    OwnInfraBuiltIns b;
    b.controlPlaneOrigins = {"https://192.0.2.10", "https://www.svc.test", "https://svc.test", "https://www.svc.test"};
    // The user part and the path are stripped, leaving t.svc.test.
    b.telemetryOrigins = {"https://key@t.svc.test/1"};
    b.pins.insert("192.0.2.10", "192.0.2.10/32");
    const auto inv = OwnInfrastructureHosts::resolve(
        b, {"https://WWW.svc.test", "https://[2001:db8::5]", "not a url", "https://198.51.100.7"},
        ruleSetBaseUrlsForOwnInfraClassification("https://cdn.svc.test/rules", QStringLiteral("   ")));
    QStringList described;
    for (const auto& h : inv.controlPlaneHosts) described << h.toString();
    EXPECT_EQ(described, QStringList({"cdn.svc.test (controlPlane, rule_set_base_url)", "svc.test (controlPlane, consts)",
                                      "www.svc.test (controlPlane, consts)"}));
    EXPECT_EQ(inv.telemetryHostNames(), QStringList{"t.svc.test"});
    EXPECT_EQ(inv.pinnedIpCidrs, QStringList{"192.0.2.10/32"});
    EXPECT_EQ(inv.unpinnedIps, QStringList({"198.51.100.7", "2001:db8::5"}));
}

} // namespace
} // namespace qn::test
