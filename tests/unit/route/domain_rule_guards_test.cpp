// Warnings about user domain rules and the short-lived add-rule request.
#include "services/vpn/config/domain_rule_guards.h"

#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

TEST(DomainRuleGuards, PushServiceShadowing) {
    // The second suffix matches after trimming and lowering its case. The empty one must match
    // nothing, or "other.test" would be reported.
    const QStringList suffixes = {"push.vendor.test", " Courier.Vendor.Test ", ""};
    struct Case {
        const char* pattern;
        bool shadows;
    } cases[] = {
        {"*.vendor.test", true},          // the wildcard covers the suffix
        {"vendor.test", false},           // the exact parent does not
        {"a.push.vendor.test", true},     // lies under the suffix
        {"push.vendor.test", true},
        {"*.push.vendor.test", true},
        {"  *.vendor.test", false},       // blanks before "*." make it an exact name with "*." in it
        {"*.", false},
        {"other.test", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DomainRuleGuards::patternShadowsApns(c.pattern, suffixes), c.shadows) << c.pattern;
    // The wildcard is looked for before the blanks are trimmed, so the "*." stays in the name as
    // ordinary characters.
    EXPECT_EQ(DomainRuleGuards::split("  *.A.test").name, "*.a.test");

    const QList<DomainRule> rules = {DomainRule("*.vendor.test", DomainRuleAction::proxy),
                                     DomainRule("*.vendor.test", DomainRuleAction::direct),
                                     DomainRule("x.courier.vendor.test", DomainRuleAction::block)};
    // The proxied rule is left out although its pattern covers both push suffixes; the direct and
    // the block rule are reported, in their given order.
    EXPECT_EQ(DomainRuleGuards::apnsShadowingRules(rules, suffixes), QList<DomainRule>(rules.begin() + 1, rules.end()));
}

// A wildcard hits the names beneath it while its bare parent does not. Matching goes by whole
// labels: "m.video.example" lies under "video.example", "notvideo.example" merely ends in the same
// letters.
TEST(DomainRuleGuards, BlockedFamily) {
    const QStringList family = {"video.example", "search.example"};
    EXPECT_TRUE(DomainRuleGuards::patternHitsGfwBlockedFamily("*.example", family));
    EXPECT_FALSE(DomainRuleGuards::patternHitsGfwBlockedFamily("example", family));
    EXPECT_TRUE(DomainRuleGuards::patternHitsGfwBlockedFamily("m.video.example", family));
    EXPECT_FALSE(DomainRuleGuards::patternHitsGfwBlockedFamily("notvideo.example", family));
    EXPECT_EQ(DomainRuleGuards::blockedFamily().size(), 16);
}

TEST(DomainRuleAddIntent, ConsumedOnceAndOnlyWhileFresh) {
    FakeClock clock;
    DomainRuleAddIntent intent(clock);
    intent.stake(DomainRuleAction::proxy);
    EXPECT_EQ(intent.consume(), DomainRuleAction::proxy);
    // The first consume() has cleared the stake, so one request cannot be used twice.
    EXPECT_EQ(intent.consume(), std::nullopt);

    test::LogCapture log;
    intent.stake(DomainRuleAction::direct);
    // At 180 seconds the stake still counts and at 185 it is dropped, so the limit lies between
    // the two. Each try needs a new stake, as consume() clears it.
    clock.advance(180'000);
    EXPECT_EQ(intent.consume(), DomainRuleAction::direct);
    intent.stake(DomainRuleAction::direct);
    clock.advance(185'000);
    EXPECT_EQ(intent.consume(), std::nullopt);
    EXPECT_EQ(log.count("dropping a stale \"DomainRuleAction.direct\" intent (age 0:03:05.000000)"), 1);
    // The clock moved back after the stake.
    intent.stake(DomainRuleAction::block);
    // The age is now minus one second; a negative age is refused and not taken as fresh.
    clock.setEpochMs(clock.epochMs() - 1000);
    EXPECT_EQ(intent.consume(), std::nullopt);
}

} // namespace
} // namespace qn
