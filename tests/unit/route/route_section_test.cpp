// The route section: rule order and content per mode, the Direct Priority trigger and its
// refusals, and acceptance by the stand-in core.
#include "route_fixture.h"

#include "core/crypto/crypto.h"
#include "services/vpn/config/route_classification.h"
#include "support/temp_dir.h"

#include <QFile>

namespace qn::test {
namespace {

// The definitions are built from the same settings as the inputs, so a switch such as blockAds
// reaches both. Passing different settings to the two could leave a rule without its rule set.
RouteSectionInputs inputs(RoutingMode mode, const SavedSettings& s = {}) {
    return RouteSectionInputs::fromSettings(s, mode, defaultDefinitions(s));
}

// Compares whole rules, so one extra member or a changed list order counts as absent. Callers use
// the result in two ways: at least 0 means present, and two positions show which rule comes first.
int indexOf(const Json& rules, const Json& rule) {
    for (size_t i = 0; i < rules.size(); ++i)
        if (rules[i] == rule) return int(i);
    return -1;
}

Json parseRule(const char* text) { return *parseJson(std::string(text)); }

TEST(RouteSection, RuleModeRoutesChinaDirectAndTheRestThroughTheProxy) {
    SavedSettings s;
    s.blockAds = true;
    const Json route = buildRouteSection(inputs(RoutingMode::rule, s));
    // A reference into route, which therefore has to stay alive as long as rules is used.
    const Json& rules = route["rules"];

    EXPECT_EQ(route["final"], "proxy");
    EXPECT_EQ(route["default_domain_resolver"], "local");
    EXPECT_EQ(rules[0], parseRule(R"({"action":"sniff"})"));
    // Only referenced definitions become entries, in definition order.
    EXPECT_EQ(tagsOf(route["rule_set"]), QStringList({"geoip-cn", "geosite-cn", "geosite-geolocation-cn",
                                                     "geosite-geolocation-!cn", "geosite-apple-cn",
                                                     "geosite-category-ads-all"}));
    EXPECT_EQ(route["rule_set"][0]["update_interval"], "24h");
    // The foreign set only guards the CN-address rule; unmatched traffic reaches the proxy final.
    const Json cnIp = parseRule(R"({"type":"logical","mode":"and","rules":[{"rule_set":"geoip-cn"},
        {"rule_set":"geosite-geolocation-!cn","invert":true}],"outbound":"direct"})");
    // A CN address goes direct unless the foreign set claims the name: both terms sit in one
    // "and", the second inverted. Without that term, a foreign name resolving to a CN address
    // would bypass the proxy.
    EXPECT_GE(indexOf(rules, cnIp), 0);
    EXPECT_EQ(indexOf(rules, parseRule(R"({"rule_set":"geosite-geolocation-!cn","outbound":"proxy"})")), -1);
    // Ads are rejected before any domain or rule-set routing.
    const int ads = indexOf(rules, parseRule(R"({"rule_set":"geosite-category-ads-all","action":"reject","no_drop":true})"));
    // Greater than 0 shows both that the rule exists and that it follows the sniff rule. The next
    // comparison also fails if the geosite-cn rule is absent, since its position would then be -1.
    EXPECT_GT(ads, 0);
    EXPECT_LT(ads, indexOf(rules, parseRule(R"({"rule_set":"geosite-cn","outbound":"direct"})")));
    // QUIC exemption (rule mode, both CN sets defined): no udp/443 in the block rule.
    EXPECT_EQ(indexOf(rules, parseRule(R"({"port":853,"action":"reject","no_drop":true})")), 2);
    // The exemption ends when the core is switched to its global mode: udp/443 is then rejected by
    // this separate rule.
    EXPECT_GE(indexOf(rules, parseRule(R"({"type":"logical","mode":"and","rules":[{"clash_mode":"global"},
        {"network":"udp","port":443}],"action":"reject","no_drop":true})")),
              0);
}

// In global mode everything unblocked goes to the proxy, so sets that choose between direct and
// proxy have no use and are not emitted. The block rule has udp/443 next to port 853 here, as the
// QUIC exemption belongs to rule mode.
TEST(RouteSection, GlobalModeKeepsOnlyBlockingRuleSets) {
    SavedSettings s;
    s.blockAds = true;
    s.blockPorn = true;
    const Json route = buildRouteSection(inputs(RoutingMode::global, s));
    EXPECT_EQ(route["final"], "proxy");
    EXPECT_EQ(tagsOf(route["rule_set"]), QStringList({"geosite-category-ads-all", "geosite-category-porn"}));
    EXPECT_GE(indexOf(route["rules"], parseRule(R"({"type":"logical","mode":"or","rules":[{"port":853},
        {"network":"udp","port":443}],"action":"reject","no_drop":true})")),
              0);
    for (const auto& r : route["rules"]) EXPECT_FALSE(r.contains("domain_suffix")) << dumpJson(r);  // no push rules

    s.blockAds = s.blockPorn = false;
    // With both blockers off no set is referenced, and the member is left out entirely instead of
    // being written as an empty list.
    EXPECT_FALSE(buildRouteSection(inputs(RoutingMode::global, s)).contains("rule_set"));
}

TEST(RouteSection, ProtocolBlockTerms) {
    struct Case {
        // leak governs dot and quic: in the first two rows it is false, and neither yields a term
        // although both are true. stun works without it, as the first row shows.
        bool leak, dot, quic, stun;
        const char* third;  // the rule right after the DNS hijack
    } cases[] = {
        {false, true, true, true, R"({"protocol":"stun","action":"reject","no_drop":true})"},
        {false, true, true, false, R"({"clash_mode":"direct","outbound":"direct"})"},
        // Exempted QUIC in rule mode: no block rule, the exemption rules still follow.
        {true, false, true, false,
         R"({"type":"logical","mode":"and","rules":[{"clash_mode":"global"},{"network":"udp","port":443}],
             "action":"reject","no_drop":true})"},
        {true, true, true, true,
         R"({"type":"logical","mode":"or","rules":[{"port":853},{"protocol":"stun"}],"action":"reject","no_drop":true})"},
    };
    for (const auto& c : cases) {
        SavedSettings s;
        s.blockDnsLeakProtocols = c.leak;
        s.blockDot = c.dot;
        s.blockQuic = c.quic;
        s.blockStun = c.stun;
        // A copy, not a reference: the section is a temporary that is gone at the end of this
        // statement, and a reference to its "rules" would dangle.
        const Json rules = buildRouteSection(inputs(RoutingMode::rule, s))["rules"];
        // With a single term the block rule is that plain term, with several it is an "or" of
        // them. In the second row nothing is left to block, so the rule that follows moves up to
        // position 2.
        EXPECT_EQ(rules[2], parseRule(c.third)) << c.third;
    }
}

TEST(RouteSection, DomainRulesSplitIntoExactNamesAndSuffixes) {
    SavedSettings s;
    s.enableDomainRules = true;
    // The "*." prefix decides the kind of rule: "*.proxied.test" becomes the suffix
    // "proxied.test", while "both.test" stays an exact name. The name given with two actions
    // yields two rules, and the order checked below lets the block win.
    s.domainRules = {DomainRule("*.proxied.test", DomainRuleAction::proxy), DomainRule("both.test", DomainRuleAction::block),
                     DomainRule("both.test", DomainRuleAction::direct), DomainRule("*.", DomainRuleAction::direct)};
    const Json rules = buildRouteSection(inputs(RoutingMode::rule, s))["rules"];
    const int block = indexOf(rules, parseRule(R"({"domain":["both.test"],"action":"reject","no_drop":true})"));
    const int direct = indexOf(rules, parseRule(R"({"domain":["both.test"],"outbound":"direct"})"));
    EXPECT_GE(block, 0);
    // As block is at least 0, this also proves that the direct rule is there.
    EXPECT_GT(direct, block);
    EXPECT_GE(indexOf(rules, parseRule(R"({"domain_suffix":["proxied.test"],"outbound":"proxy"})")), 0);
    // "*." alone names nothing: no suffix rule that would match every host.
    for (const auto& r : rules)
        if (r.contains("domain_suffix") && r.value("outbound", "") == "direct") ADD_FAILURE() << dumpJson(r);
}

TEST(RouteSection, RuleSetActionsAndTheForeignSet) {
    // "geosite-cn" stays direct whatever its action; a user set that proxies serves as the foreign
    // set when "geosite-geolocation-!cn" is not defined, and gets no rule of its own.
    RouteSectionInputs in;
    // Filled by hand instead of from settings, so that the list holds a proxied user set and lacks
    // the usual foreign one.
    in.mode = RoutingMode::rule;
    in.ruleSets = {RuleSetConfig{"mine", "https://x/mine.srs", {}, "direct", CustomRuleAction::proxy, false},
                   RuleSetConfig{"geosite-cn", "https://x/cn.srs", {}, "direct", CustomRuleAction::proxy, false},
                   RuleSetConfig{"geoip-cn", "https://x/ip.srs", {}, "direct", CustomRuleAction::direct, false}};
    const Json rules = buildRouteSection(in)["rules"];
    EXPECT_GE(indexOf(rules, parseRule(R"({"rule_set":"geosite-cn","outbound":"direct"})")), 0);
    EXPECT_GE(indexOf(rules, parseRule(R"({"type":"logical","mode":"and","rules":[{"rule_set":"geoip-cn"},
        {"rule_set":"mine","invert":true}],"outbound":"direct"})")),
              0);
    // The section ends in the proxy in this mode, so a proxy rule for the set would change
    // nothing; its use is the inverted term checked above.
    EXPECT_EQ(indexOf(rules, parseRule(R"({"rule_set":"mine","outbound":"proxy"})")), -1);
}

TEST(RouteSection, DirectPriorityForcesTheVerifiedShippedTrigger) {
    // Has to live to the end of the test: the section names a file in this folder, which is hashed
    // below and must still exist when the core checks the section.
    ExtractedAssets assets;
    SavedSettings s;
    // Remote sets are asked for, yet the trigger must come out as a local file: its content is
    // tied to a pinned size and digest.
    s.useRemoteRuleSets = true;
    RouteSectionInputs in = inputs(RoutingMode::directPriority, s);
    in.bundledPaths = assets.paths();
    in.ruleSetBaseUrl = QStringLiteral("https://cdn.example.test/rule-sets");
    in.defaultRuleSets = resolveDefaultRuleSets(std::nullopt);
    in.serviceWebDomains = {QStringLiteral("quorbixvpn.example.test")};
    OwnInfraBuiltIns builtIns;
    // One name, one address with a pin, and below one address without: the three ways own hosts
    // can enter the rules.
    builtIns.controlPlaneOrigins = {QStringLiteral("https://api.example.test"), QStringLiteral("https://192.0.2.10")};
    builtIns.pins.insert(QStringLiteral("192.0.2.10"), QStringLiteral("192.0.2.10/32"));
    in.ownInfrastructure = OwnInfrastructureHosts::resolve(builtIns, {QStringLiteral("https://[2001:db8::1]")}, {});

    const Json route = buildRouteSection(in);
    const Json& rules = route["rules"];
    // The default is direct, so foreign traffic reaches the proxy by the trigger rule that closes
    // the list. If that rule were lost, the section would still be well formed and would send such
    // traffic direct.
    EXPECT_EQ(route["final"], "direct");
    EXPECT_EQ(rules.back(), parseRule(R"({"rule_set":"geosite-geolocation-!cn","outbound":"proxy"})"));
    // The rule with the QUIC term has to stand before the proxy rule; placed after it, the same
    // set would already have matched.
    EXPECT_EQ(rules[rules.size() - 2]["rules"][0], parseRule(R"({"protocol":"quic"})"));
    const Json& trigger = route["rule_set"].back();
    EXPECT_EQ(trigger["type"], "local");
    EXPECT_EQ(trigger["tag"], "geosite-geolocation-!cn");
    // The path is taken from the emitted section, so the bytes measured and hashed here are those
    // of the file it names.
    QFile shipped(toQString(trigger["path"].get<std::string>()));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const QByteArray bytes = shipped.readAll();
    EXPECT_EQ(bytes.size(), pinnedDirectPriorityTrigger().length);
    EXPECT_EQ(crypto::toHexLower(crypto::sha256(bytes)), pinnedDirectPriorityTrigger().sha256);
    // Own infrastructure: pinned address direct, unpinned IPv6 proxied as a single address.
    EXPECT_GE(indexOf(rules, parseRule(R"({"ip_cidr":["192.0.2.10/32"],"outbound":"direct"})")), 0);
    // /128 covers all bits of an IPv6 address, so 2001:db8::1 is matched alone and not with its
    // neighbours.
    EXPECT_GE(indexOf(rules, parseRule(R"({"ip_cidr":["2001:db8::1/128"],"outbound":"proxy"})")), 0);
    EXPECT_GE(indexOf(rules, parseRule(R"({"domain":["api.example.test"],"outbound":"proxy"})")), 0);
    // Read through a static call after the build, so it reflects the section made above. It holds
    // the host name; the two addresses are not part of it.
    EXPECT_EQ(OwnInfraRoutingSnapshot::classifiedHosts(), QSet<QString>{"api.example.test"});
    // No "geoip-cn" rule: in this mode unmatched traffic is already direct.
    EXPECT_FALSE(collectReferencedRuleSetTags(rules).contains("geoip-cn"));

    const CoreOutcome core = coreCheck(route, assets.dir.path());
    EXPECT_EQ(core.code, 0) << core.err.toStdString();
}

TEST(RouteSection, DirectPriorityRefusals) {
    using R = DirectPriorityConfigFailureReason;
    ExtractedAssets assets;
    const auto real = assets.paths()(false, false);
    ASSERT_TRUE(real);
    const QString trigger = real->value("geosite-geolocation-!cn");

    // Returns a copy of the exception so that reason and detail can be examined after the catch,
    // or nothing if the section was built. An exception of another type passes through and fails
    // the test.
    auto refusal = [](const RouteSectionInputs& in) -> std::optional<DirectPriorityConfigException> {
        try {
            buildRouteSection(in);
        } catch (const DirectPriorityConfigException& e) {
            return e;
        }
        return std::nullopt;
    };
    RouteSectionInputs in = inputs(RoutingMode::directPriority);

    // Custom rules refuse before anything on disk is asked for.
    {
        SavedSettings s;
        s.useCustomRules = true;
        s.customRuleUrls = {QStringLiteral("https://x/geosite/cn.srs")};
        RouteSectionInputs custom = inputs(RoutingMode::directPriority, s);
        // Counts the requests for paths. Zero at the end shows that the conflict is found before
        // any extraction is started.
        int asked = 0;
        custom.bundledPaths = [&](bool, bool) {
            ++asked;
            return real;
        };
        const auto e = refusal(custom);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->reason(), R::customRulesConflict);
        EXPECT_EQ(asked, 0);
    }
    struct Case {
        const char* name;
        BundledRuleSetPaths paths;
        QString detail;
    };
    // The folder exists but nothing creates this file, so the path is well formed and leads
    // nowhere.
    const QString missing = assets.dir.filePath(QStringLiteral("gone.srs"));
    const Case unavailable[] = {
        {"no paths", [](bool, bool) { return std::optional<QMap<QString, QString>>(); },
         "bundled rule-set extraction produced no paths at all"},
        {"no trigger path", [](bool, bool) { return std::optional<QMap<QString, QString>>(QMap<QString, QString>{}); },
         "bundled rule-set extraction produced no path for geosite-geolocation-!cn"},
        {"file gone",
         [missing](bool, bool) {
             return std::optional<QMap<QString, QString>>({{QStringLiteral("geosite-geolocation-!cn"), missing}});
         },
         "extracted geosite-geolocation-!cn is missing at " + missing},
    };
    for (const auto& c : unavailable) {
        // The same inputs serve every case with just the path source exchanged. The reason is the
        // same for all three, so the detail is what tells them apart.
        in.bundledPaths = c.paths;
        const auto e = refusal(in);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->reason(), R::triggerBundledAssetUnavailable) << c.name;
        EXPECT_EQ(e->detail(), c.detail) << c.name;
    }

    // A changed asset: one byte longer, then same length with other content.
    QFile f(trigger);
    // The content is read before the first overwrite, because both altered versions are derived
    // from it.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    // Overwrites the extracted file in place, so its path stays valid. The file object closes when
    // the lambda returns, which puts the bytes on disk before the section is built again.
    const auto writeTrigger = [&](const QByteArray& b) {
        QFile w(trigger);
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(b);
    };
    in.bundledPaths = [real](bool, bool) { return real; };
    // The sum is a new array and bytes keeps its length, so the message expected below reports
    // size + 1 found against size pinned.
    writeTrigger(bytes + 'x');
    auto e = refusal(in);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->reason(), R::triggerIntegrityMismatch);
    EXPECT_EQ(e->detail(), QStringLiteral("geosite-geolocation-!cn from %1 is %2 bytes, pinned %3")
                               .arg(trigger)
                               .arg(bytes.size() + 1)
                               .arg(bytes.size()));
    // Flipping the lowest bit of the last byte keeps the length, so the size check passes and the
    // digest has to catch the change.
    bytes[bytes.size() - 1] = char(bytes.back() ^ 0x01);
    writeTrigger(bytes);
    e = refusal(in);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->reason(), R::triggerIntegrityMismatch);
    EXPECT_TRUE(e->detail().contains(" digests ")) << e->detail().toStdString();
    EXPECT_EQ(e->code(), "triggerIntegrityMismatch");
}

TEST(RouteSection, TriggerInvariantNamesWhatIsMissing) {
    // The set is defined and referenced but sent direct, so the first two flags of the message are
    // true and the third is false. Being mentioned in a rule is not enough; the rule has to lead
    // to the proxy.
    const Json rules = parseRule(R"([{"rule_set":"geosite-geolocation-!cn","outbound":"direct"}])");
    const Json list = parseRule(R"([{"tag":"geosite-geolocation-!cn"}])");
    try {
        assertDirectPriorityTriggerInvariant(&list, rules);
        FAIL();
    } catch (const DirectPriorityConfigException& e) {
        EXPECT_EQ(e.reason(), DirectPriorityConfigFailureReason::triggerMissing);
        EXPECT_EQ(e.detail(), QStringLiteral("geosite-geolocation-!cn present=true referencedAtAll=true proxied=false in the "
                                             "emitted route config — Direct Priority would proxy nothing"));
    }
    // The set name sits in an inner rule while the outbound is on the outer one, so the check has
    // to carry the outer outbound inwards.
    const Json nested = parseRule(R"([{"type":"logical","mode":"and","rules":[{"rule_set":"geosite-geolocation-!cn"}],
        "outbound":"proxy"}])");
    // A trigger narrowed by a logical rule still counts as proxied.
    EXPECT_NO_THROW(assertDirectPriorityTriggerInvariant(&list, nested));
}

TEST(RouteSection, GeneratedSectionsPassTheStandInCore) {
    qn::test::TempDir dir;
    SavedSettings s;
    s.enableLanBypass = true;
    s.enableGamingBypass = true;
    s.enableDomainRules = true;
    s.blockStun = true;
    s.enableFakeIp = false;
    s.blockAds = true;
    s.domainRules = {DomainRule("*.a.test", DomainRuleAction::block), DomainRule("b.test", DomainRuleAction::proxy)};
    // Four sections are checked, each of two modes with the carve-out on and off. Direct Priority
    // is left to its own test, as it also needs the extracted files.
    for (RoutingMode mode : {RoutingMode::rule, RoutingMode::global}) {
        for (bool carveout : {true, false}) {
            // The inputs are built anew from s on each round, so this change takes effect in the
            // next section. The check file in dir is truncated each time, so one folder serves all
            // four.
            s.appleStoreSuffixCarveout = carveout;
            const CoreOutcome core = coreCheck(buildRouteSection(inputs(mode, s)), dir.path());
            EXPECT_EQ(core.code, 0) << routingModeName(mode).toStdString() << ": " << core.err.toStdString();
        }
    }
}

} // namespace
} // namespace qn::test
