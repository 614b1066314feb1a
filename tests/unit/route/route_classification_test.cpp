// Egress and DNS projection of route rules, and the refusal of unknown terms and outbounds.
#include "services/vpn/config/route_classification.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

// Dereferences the result unchecked, so the literal has to be valid JSON.
Json parse(const char* text) { return *parseJson(std::string(text)); }

TEST(RoutingClassification, EgressAndProjection) {
    struct Case {
        const char* rule;
        RouteEgress egress;
        const char* projection;  // "" for none
        // True where a term had to be left out, so that the projection matches more than the rule
        // did: without tcp and port 443, the "x.test" rule covers every lookup under that suffix.
        // A term that can be translated does not widen, as ip_version 6 becomes query_type AAAA.
        bool widened;
        bool domainAddressable;
        // The names of the terms left out, in rule order. When an "and" loses all but one of its
        // parts, that part stands alone without the logical wrapper, as the row with the quic term
        // shows.
        QStringList dropped;
    } cases[] = {
        {R"({"action":"sniff"})", RouteEgress::unrouted, "", false, false, {}},
        {R"({"type":"logical","mode":"or","rules":[{"port":53},{"protocol":"dns"}],"action":"hijack-dns"})",
         RouteEgress::unrouted, "", true, false, {"port", "protocol"}},
        {R"({"port":853,"action":"reject","no_drop":true})", RouteEgress::reject, "", true, false, {"port"}},
        {R"({"rule_set":"geosite-category-ads-all","action":"reject","no_drop":true})", RouteEgress::reject,
         R"({"rule_set":"geosite-category-ads-all"})", false, true, {}},
        {R"({"type":"logical","mode":"and","rules":[{"protocol":"quic"},{"rule_set":"geosite-geolocation-!cn"}],
             "action":"reject","no_drop":true})",
         RouteEgress::reject, R"({"rule_set":"geosite-geolocation-!cn"})", true, true, {"protocol"}},
        {R"({"type":"logical","mode":"or","invert":true,"rules":[{"rule_set":"a"},{"rule_set":"b"}],"outbound":"direct"})",
         RouteEgress::direct,
         R"({"type":"logical","mode":"or","rules":[{"rule_set":"a"},{"rule_set":"b"}],"invert":true})", false, true, {}},
        {R"({"ip_is_private":true,"outbound":"direct"})", RouteEgress::direct, "", true, false, {"ip_is_private"}},
        {R"({"domain_suffix":["x.test"],"network":"tcp","port":[443],"outbound":"proxy"})", RouteEgress::proxy,
         R"({"domain_suffix":["x.test"]})", true, true, {"network", "port"}},
        {R"({"domain":["v6.test"],"ip_version":6,"outbound":"proxy"})", RouteEgress::proxy,
         R"({"domain":["v6.test"],"query_type":["AAAA"]})", false, true, {}},
    };
    for (const auto& c : cases) {
        const Json rule = parse(c.rule);
        EXPECT_EQ(RoutingClassification::egressOf(rule), c.egress) << c.rule;
        const auto p = RoutingClassification::projectForDns(rule);
        // An empty string stands for no projection, and the loop moves on before p is
        // dereferenced. The three columns after it are therefore compared just for rows that have
        // a projection.
        if (!*c.projection) {
            EXPECT_FALSE(p) << c.rule;
            continue;
        }
        ASSERT_TRUE(p) << c.rule;
        EXPECT_EQ(p->rule, parse(c.projection)) << c.rule;
        EXPECT_EQ(p->widened, c.widened) << c.rule;
        EXPECT_EQ(p->domainAddressable, c.domainAddressable) << c.rule;
        EXPECT_EQ(p->droppedTerms, c.dropped) << c.rule;
    }
}

// An unknown term has to be refused, not skipped, and the message names it. The first row hides
// the term inside a logical rule behind a harmless sniff, so the search must go into nested rules
// and past the first entry.
TEST(RoutingClassification, RefusesUnknownTermsAndOutbounds) {
    struct Case {
        const char* rules;
        QString message;
    } cases[] = {
        {R"([{"action":"sniff"},{"type":"logical","mode":"and","rules":[{"source_ip_cidr":["10.0.0.0/8"]}],"outbound":"proxy"}])",
         "unknown route-rule term \"source_ip_cidr\""},
        {R"([{"domain":["a.test"],"outbound":"block"}])",
         "outbound \"block\" is neither \"proxy\" nor \"direct\" — RoutingClassification has no DNS vantage for it"},
        {R"([{"domain":["a.test"]}])", "route rule selects no outbound and carries action \"null\""},
        {R"([{"domain":["a.test"],"action":"route-options"}])",
         "route rule selects no outbound and carries action \"route-options\""},
    };
    for (const auto& c : cases) {
        try {
            RoutingClassification::fromRouteRules(parse(c.rules));
            // Reached when nothing was thrown, which would otherwise let the case pass silently.
            ADD_FAILURE() << c.rules;
        } catch (const UnsupportedRouteRuleTermException& e) {
            EXPECT_EQ(e.message(), c.message) << c.rules;
        }
    }
    // The sniff rule takes up a place although it routes nothing, so index stays the position in
    // the original rule list: the second rule has index 1.
    EXPECT_EQ(RoutingClassification::fromRouteRules(parse(R"([{"action":"sniff"},{"rule_set":"x","outbound":"proxy"}])"))
                  .routes[1]
                  .index,
              1);
}

} // namespace
} // namespace qn
