// Rule-set definitions: tags of custom URLs, the default set, the entries and the expectation.
#include "route_fixture.h"

namespace qn::test {
namespace {

// Derivation and repair are checked separately: deriveRuleSetTag may return an empty or repeated
// tag, and defaultDefinitions has to turn that into a usable one. The folder name matches in any
// case (GEOIP gives geoip-cn), while Cn.srs with its capital letter gets no geosite prefix and
// stays Cn.
TEST(RuleSetDefinitions, CustomUrlTagsAreDerivedAndNeverEmptyOrRepeated) {
    struct Case {
        const char* url;
        const char* tag;
    } derived[] = {
        {"https://m.test/geosite/cn.srs", "geosite-cn"},
        {"https://m.test/GEOIP/cn.srs", "geoip-cn"},
        {"https://m.test/geosite/Cn.srs", "Cn"},
        {"https://m.test/lists/my-set.srs", "my-set"},
        {"https://m.test/geosite/", ""},
    };
    for (const auto& c : derived) EXPECT_EQ(deriveRuleSetTag(c.url), c.tag) << c.url;

    // The core refuses an empty or repeated rule-set tag; the definitions never carry one.
    SavedSettings s;
    s.useCustomRules = true;
    // The four URLs cover a first use of a tag, the same tag from another host, an address with no
    // file name and a tag with a default action of its own.
    s.customRuleUrls = {"https://a.test/geosite/cn.srs", "https://b.test/geosite/cn.srs", "https://c.test/x/",
                        "https://d.test/geosite/category-ads-all.srs"};
    const auto defs = defaultDefinitions(s);
    QStringList tags;
    for (const auto& d : defs) tags << d.tag;
    // The order follows the URLs. The second geosite-cn gets the suffix -2, and the nameless third
    // URL becomes custom-3 after its place in the list, counted from one.
    EXPECT_EQ(tags, QStringList({"geosite-cn", "geosite-cn-2", "custom-3", "geosite-category-ads-all"}));
    EXPECT_EQ(defs[1].url, "https://b.test/geosite/cn.srs");
    EXPECT_EQ(defs[3].action, CustomRuleAction::block);  // no stored action: the tag's default
    // The expected tags are worked out from the settings without the definitions, so both ways
    // must apply the same renaming in the same order.
    EXPECT_EQ(resolveExpectedRuleSetTags(s, RoutingMode::rule, {}), tags);
    const Json route = buildRouteSection(RouteSectionInputs::fromSettings(s, RoutingMode::rule, defs));
    EXPECT_EQ(tagsOf(route["rule_set"]).size(), 4);
}

// The sources are combined here: a default list, the user's disabled sets and a lookup of local
// files decide together which entries exist and whether each is local or remote.
TEST(RuleSetDefinitions, DefaultSetEntriesAndLocalCopies) {
    // The given list does not name the Apple set, yet the result must end with it.
    const auto remote = resolveDefaultRuleSets(QList<QPair<QString, QString>>{{"geoip-cn", "/ip/cn.srs"}});
    EXPECT_EQ(remote.back(), (QPair<QString, QString>{"geosite-apple-cn", "/geosite/apple-cn.srs"}));

    SavedSettings s;
    s.blockAds = true;
    s.disabledDefaultRuleSets = {"geosite-apple-cn", "geoip-cn"};
    RuleSetSources sources;
    sources.defaultSet = resolveDefaultRuleSets(std::nullopt);
    sources.baseUrl = "https://cdn.test";
    // This callback stands in for asset extraction and receives the ad-blocking choice. It offers
    // a path for geosite-cn only, so that set becomes a local entry and the next one,
    // geosite-geolocation-cn, falls back to a download.
    const auto defs = buildRuleSetConfigs(s, sources, QStringLiteral("node_3"), [](bool ads, bool) {
        EXPECT_TRUE(ads);
        return std::optional<QMap<QString, QString>>({{"geosite-cn", "/data/geosite-cn.srs"}});
    });
    ASSERT_EQ(defs.size(), 5);  // geoip-cn removed, the Apple set never
    EXPECT_EQ(defs[0].toSingBoxRuleSet(),
              *parseJson(std::string(R"({"type":"local","tag":"geosite-cn","format":"binary","path":"/data/geosite-cn.srs"})")));
    // The address is baseUrl followed by the set's own path, and download_detour is the node_3
    // argument passed to buildRuleSetConfigs.
    EXPECT_EQ(defs[1].toSingBoxRuleSet(), *parseJson(std::string(
        R"({"type":"remote","tag":"geosite-geolocation-cn","format":"binary","url":"https://cdn.test/geosite/geolocation-cn.srs",
            "download_detour":"node_3","update_interval":"24h"})")));
    // The detour is remembered outside the returned definitions, so it can be read only after the
    // build call above.
    EXPECT_EQ(lastRuleSetDownloadDetour(), QStringLiteral("node_3"));
}

TEST(RuleSetDefinitions, BaseAddressFromTheSourceMode) {
    SavedSettings s;
    const QString cdn = "https://cdn.test", raw = "https://raw.test/geo";
    // With the source mode left at its default, the remotely supplied address wins over the CDN.
    EXPECT_EQ(resolveRuleSetBaseUrl(s, QStringLiteral("https://remote.test"), cdn, raw), "https://remote.test");
    s.githubSourceMode = "direct";
    // Direct mode ignores the remote address even though one is given.
    EXPECT_EQ(resolveRuleSetBaseUrl(s, QStringLiteral("https://remote.test"), cdn, raw), cdn);
    s.githubSourceMode = "custom";
    // A custom prefix goes in front of the raw address, not the CDN one. Slashes at its end stay
    // as typed and no further one is added; a prefix with another scheme such as ftp, or one of
    // blanks only, falls back to the CDN.
    for (const auto& [prefix, expected] : QList<QPair<QString, QString>>{
             {"https://mirror.test/", "https://mirror.test/https://raw.test/geo"},
             {"https://mirror.test//", "https://mirror.test//https://raw.test/geo"},
             {"ftp://mirror.test", cdn},
             {"  ", cdn}}) {
        s.githubSourceCustomUrl = prefix;
        EXPECT_EQ(resolveRuleSetBaseUrl(s, std::nullopt, cdn, raw), expected) << prefix.toStdString();
    }
}

TEST(RuleSetDefinitions, ExpectationPerMode) {
    const QStringList defaults = {"geoip-cn", "geosite-cn", "geosite-geolocation-cn", "geosite-geolocation-!cn",
                                  "geosite-apple-cn"};
    SavedSettings s;
    s.useRemoteRuleSets = true;
    // Global mode uses no rule sets, so the request for remote ones has no effect.
    auto e = resolveRuleSetModeExpectation(s, RoutingMode::global, defaults);
    EXPECT_EQ(e.expectedEffectiveMode, RuleSetMode::none);
    EXPECT_TRUE(e.expectedTags.isEmpty());
    e = resolveRuleSetModeExpectation(s, RoutingMode::directPriority, defaults);
    EXPECT_EQ(e.expectedEffectiveMode, RuleSetMode::mixed);
    EXPECT_FALSE(e.expectedTags.contains("geoip-cn"));
    // Five defaults without geoip-cn leave tags=4. The text shows the requested mode beside the
    // effective one, which differ here.
    EXPECT_EQ(e.toString(), "RuleSetExpectation(requested=remote expected=mixed tags=4)");
    s.disabledDefaultRuleSets = {"geoip-cn"};
    e = resolveRuleSetModeExpectation(s, RoutingMode::rule, defaults);
    // Two of the five are gone: geoip-cn because it is disabled, and geosite-geolocation-!cn
    // because rule mode does not expect it, although nothing disabled it.
    EXPECT_EQ(e.expectedTags, QStringList({"geosite-cn", "geosite-geolocation-cn", "geosite-apple-cn"}));
    s.useRemoteRuleSets = false;
    EXPECT_EQ(resolveRuleSetModeExpectation(s, RoutingMode::rule, defaults).expectedEffectiveMode, RuleSetMode::bundled);
}

} // namespace
} // namespace qn::test
