// The "dns" section: server forms that keep port and path, the rule order of each mode, the fake-IP
// range and the resolver texts that cannot make a server.
#include "config_fixture.h"
#include "services/vpn/config/direct_priority_dns_rules.h"
#include "services/vpn/config/dns_section.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

using namespace dns_section;

std::string section(Inputs in, SavedSettings s) { return dumpJson(build(in, s)); }

TEST(DnsSection, HttpsWithAnIpHostAndTlsWithAPort) {
    SavedSettings s = baseSettings();
    s.enableFakeIp = false;
    Inputs in;
    in.dns1 = QStringLiteral("https://1.1.1.1/dns-query");
    in.dns2 = QStringLiteral("tls://dns.example.net:8853");
    EXPECT_EQ(section(in, s),
              R"({"servers":[{"tag":"default","detour":"proxy","type":"https","server":"1.1.1.1","path":"/dns-query"},)"
              R"({"tag":"local","type":"tls","server":"dns.example.net","server_port":8853,"domain_resolver":"bootstrap"},)"
              R"({"tag":"bootstrap","type":"udp","server":"192.0.2.53"}],)"
              R"("rules":[{"clash_mode":"global","server":"default"},{"clash_mode":"direct","server":"local"}],)"
              R"("final":"default","strategy":"ipv4_only"})");

    // h3 with a host name, a port and its own path; a plain address stays as written.
    in.dns1 = QStringLiteral("h3://dns.example.org:4443/custom-query");
    in.dns2 = QStringLiteral("192.0.2.1");
    const Json dns = build(in, s);
    EXPECT_EQ(dumpJson(dns["servers"]),
              R"([{"tag":"default","detour":"proxy","type":"h3","server":"dns.example.org","server_port":4443,)"
              R"("path":"/custom-query","domain_resolver":"local"},{"tag":"local","type":"udp","server":"192.0.2.1"}])");
}

TEST(DnsSection, FakeIpRulesAndStrategies) {
    SavedSettings s = baseSettings();
    s.enableFakeIp = true;
    s.domainStrategy = QStringLiteral("ipv4_only");
    s.enableLanBypass = true;
    Inputs in;
    in.dns1 = QStringLiteral("8.8.8.8");
    in.dns2 = QStringLiteral("192.0.2.1");
    in.ruleSetTags = {QStringLiteral("geosite-cn"), QStringLiteral("geoip-cn"), QStringLiteral("geosite-geolocation-!cn")};
    in.fakeIpv4Range = QString::fromLatin1(kFakeIpAlternativeRange);
    EXPECT_EQ(section(in, s),
              R"({"servers":[{"tag":"default","detour":"proxy","type":"udp","server":"8.8.8.8"},)"
              R"({"tag":"local","type":"udp","server":"192.0.2.1"},{"tag":"remote","type":"fakeip","inet4_range":"198.20.0.0/15"}],)"
              R"("rules":[{"clash_mode":"global","server":"default"},{"clash_mode":"direct","server":"local"},)"
              R"({"rule_set":"geosite-cn","server":"local"},)"
              R"({"domain_suffix":["local"],"server":"local","strategy":"ipv4_only"},)"
              R"({"query_type":["AAAA"],"action":"reject"},{"query_type":["A"],"server":"remote"}],)"
              R"("final":"default","strategy":"ipv4_only","independent_cache":true,"reverse_mapping":true})")
        << "rule-set rules come before the LAN rule; no CN-IP rule with fake IP";

    s.domainStrategy = QStringLiteral("bogus");
    EXPECT_EQ(build(in, s)["strategy"], "ipv4_only");
    s.domainStrategy = QStringLiteral("prefer_ipv6");
    const Json dns = build(in, s);
    EXPECT_EQ(dns["servers"][2]["inet6_range"], "fc00::/18");
    EXPECT_EQ(dumpJson(dns["rules"].back()), R"({"query_type":["A","AAAA"],"server":"remote"})");
}

TEST(DnsSection, ModesShapeTheRules) {
    SavedSettings s = baseSettings();
    s.enableFakeIp = false;
    s.preventDnsLeak = true;
    Inputs in;
    in.dns1 = QStringLiteral("8.8.8.8");
    in.dns2 = QStringLiteral("192.0.2.1");
    in.ruleSetTags = {QStringLiteral("geosite-geolocation-!cn"), QStringLiteral("geoip-cn")};
    EXPECT_EQ(dumpJson(build(in, s)["rules"][2]),
              R"({"type":"logical","mode":"and","rules":[{"rule_set":"geosite-geolocation-!cn","invert":true},)"
              R"({"rule_set":"geoip-cn"}],"server":"default","client_subnet":"192.0.2.0/24"})")
        << "the /24 of the bootstrap resolver the build names";
    s.preventDnsLeak = false;
    EXPECT_EQ(build(in, s)["rules"][2]["server"], "local");

    in.mode = RoutingMode::global;
    EXPECT_EQ(build(in, s)["rules"].size(), 2u);
    in.mode = RoutingMode::directPriority;
    in.directPriorityRules = Json::array({Json{{"rule_set", "geosite-geolocation-!cn"}, {"server", "default"}}});
    const Json dp = build(in, s);
    EXPECT_EQ(dp["final"], "local");
    EXPECT_EQ(dumpJson(dp["rules"].back()), R"({"rule_set":"geosite-geolocation-!cn","server":"default"})");
}

// Each route rule gives at most one DNS rule, resolved from the vantage its traffic leaves from.
TEST(DnsSection, DirectPriorityRulesAreDerivedFromTheRouteRules) {
    const Json route = Json::parse(R"([{"action":"sniff"},
        {"network":"tcp","port":[80,443],"rule_set":"geosite-cn","outbound":"direct"},
        {"rule_set":"geosite-category-ads-all","action":"reject","no_drop":true},
        {"type":"logical","mode":"and","rules":[{"protocol":"quic"},{"rule_set":"geosite-geolocation-!cn"}],"action":"reject","no_drop":true},
        {"ip_is_private":true,"outbound":"direct"},
        {"domain":["api.example.test"],"ip_version":6,"outbound":"proxy"},
        {"rule_set":"geosite-geolocation-!cn","outbound":"proxy"}])");
    const DirectPriorityDnsDerivation d = DirectPriorityDnsRules::derive(RoutingClassification::fromRouteRules(route));
    EXPECT_EQ(dumpJson(d.rules),
              R"([{"rule_set":"geosite-cn","server":"local"},)"
              R"({"rule_set":"geosite-category-ads-all","action":"reject","no_drop":true},)"
              R"({"domain":["api.example.test"],"query_type":["AAAA"],"server":"default"},)"
              R"({"rule_set":"geosite-geolocation-!cn","server":"default"}])");
    QStringList reasons;
    for (const auto& n : d.notices) reasons << n.reason();
    EXPECT_EQ(reasons,
              (QStringList{"route rule 0 -> no DNS rule: the rule selects no egress (sniff / hijack-dns / resolve, or a reject "
                           "naming no host), so it has no vantage; its lookups fall to dns.final",
                           "route rule 1 -> DNS rule, WIDENED: dropped network, port (DNS cannot express these; the lookup "
                           "carries no such axis)",
                           "route rule 2 -> DNS reject: a blocked name is not resolved at all, so the lookup never reaches "
                           "the local resolver",
                           "route rule 3 -> no DNS rule: a WIDENED reject (dropped protocol) would refuse lookups the route "
                           "rule permits; the route layer still rejects the flows it actually matches",
                           "route rule 4 -> no DNS rule: nothing DNS-addressable to match on",
                           "route rule 5 -> DNS rule", "route rule 6 -> DNS rule"}));
    ASSERT_EQ(d.wideningNotices().size(), 1);
    EXPECT_EQ(d.wideningNotices()[0].ruleIndex, 1);
}

TEST(DnsSection, FakeIpRangeMovesAwayFromALocalAddress) {
    LogCapture log;
    EXPECT_EQ(safeFakeIpv4Range({{"eth0", "192.168.1.4"}, {"wg0", "10.0.0.2"}}), kFakeIpRange);
    EXPECT_EQ(safeFakeIpv4Range({{"eth0", "192.168.1.4"}, {"corp0", "198.19.4.2"}}), kFakeIpAlternativeRange);
    EXPECT_TRUE(log.printed("[ConfigAdapter] FakeIP range conflict detected: corp0 has 198.19.4.2, using alternative range 198.20.0.0/15"));
    EXPECT_EQ(safeFakeIpv4Range({{"odd", "198.x.1.1"}}), kFakeIpRange);
}

TEST(DnsSection, LinuxTunPrefersIpv4OnlyWhenTheGuardAllows) {
    SavedSettings s = baseSettings();
    s.linuxUseTunMode = true;
    s.linuxIsAdmin = true;
    s.domainStrategy = QStringLiteral("prefer_ipv6");
    SavedSettings copy = s;
    coerceLinuxTunDomainStrategy(copy, false);
    EXPECT_EQ(copy.domainStrategy, "prefer_ipv6");
    coerceLinuxTunDomainStrategy(copy, std::nullopt);
    EXPECT_EQ(copy.domainStrategy, "prefer_ipv4");
    s.linuxIsAdmin = false;
    coerceLinuxTunDomainStrategy(s, true);
    EXPECT_EQ(s.domainStrategy, "prefer_ipv6");
}

TEST(DnsSection, ResolverTextsThatCannotMakeAServer) {
    const char* usable[] = {"8.8.8.8", "2001:4860:4860::8888", "https://1.1.1.1/dns-query", "https://dns.google",
                            "h3://dns.example.org:4443/q", "tls://dns.example.net:853", "tls://9.9.9.9"};
    for (const char* v : usable) EXPECT_EQ(dnsServerValueProblem(QString::fromUtf8(v)), std::nullopt) << v;
    const char* refused[] = {"", " 8.8.8.8", "dns.example.net", "8.8.8.8:53", "https://", "https://user@dns.example/q",
                             "https://dns.example/q?x=1", "tls://dns.example/path", "udp://8.8.8.8", "https://dns.example:0/"};
    for (const char* v : refused) EXPECT_NE(dnsServerValueProblem(QString::fromUtf8(v)), std::nullopt) << v;
}

} // namespace
} // namespace qn::test
