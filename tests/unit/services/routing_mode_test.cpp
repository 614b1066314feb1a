/*
 * Checks how a stored index and direct-priority flag become a routing mode, first by plain
 * decoding, then resolved against local and remote switches, and last as transitions written back
 * into the settings. The first two run as tables that set requested mode, effective mode and
 * coercion reason side by side, so a row shows both what was asked for and what is used instead.
 * The last test changes one settings object step by step and reads its three fields back after
 * each step.
 */
#include "models/routing_mode.h"
#include "remote_config_fixture.h"
#include "models/saved_settings.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {
using M = RoutingMode;
using C = RoutingModeCoercionReason;

// Sets just the three routing fields; the others keep what SavedSettings gives them on
// construction.
SavedSettings pair(int index, bool dp, bool dormant = false) {
    SavedSettings s;
    s.proxyTypeIndex = index;
    s.directPriority = dp;
    s.directPriorityDormant = dormant;
    return s;
}
} // namespace

TEST(RoutingModeCodec, DecodesTheStoredPair) {
    struct Case {
        int index;
        bool dp;
        // Empty when the pair names no mode at all, while effective still holds a usable one.
        std::optional<M> requested;
        M effective;
        std::optional<C> reason;
    };
    // The index decides before the flag: outside 0 and 1 the result is rule whatever the flag
    // says, and (1, true) falls back to global because index 1 does not go with direct priority.
    const Case cases[] = {
        {0, false, M::rule, M::rule, std::nullopt},
        {0, true, M::directPriority, M::directPriority, std::nullopt},
        {1, false, M::global, M::global, std::nullopt},
        {1, true, std::nullopt, M::global, C::contradictoryWirePair},
        {2, false, std::nullopt, M::rule, C::invalidRequestedIndex},
        {-1, true, std::nullopt, M::rule, C::invalidRequestedIndex},
        {7, false, std::nullopt, M::rule, C::invalidRequestedIndex},
    };
    for (const auto& c : cases) {
        const auto r = RoutingModeCodec::decode(c.dp, c.index);
        // The raw values survive coercion, so -1 still reads back as -1 although the effective
        // mode is rule.
        EXPECT_EQ(r.rawRequestedIndex(), c.index);
        EXPECT_EQ(r.rawRequestedSubOption(), c.dp);
        EXPECT_EQ(r.requestedMode(), c.requested) << c.index << c.dp;
        EXPECT_EQ(r.effectiveMode(), c.effective) << c.index << c.dp;
        EXPECT_EQ(r.coercionReason(), c.reason) << c.index << c.dp;
        // In plain decoding a reason goes with a missing request. The resolver below also gives
        // reasons for pairs that are valid.
        EXPECT_EQ(RoutingModeCodec::wirePairProblem(c.dp, c.index), c.requested ? std::nullopt : c.reason);
    }
    // decode takes the flag first and then the index, while the log text prints the index first:
    // decode(false, 2) shows raw=(2,false).
    EXPECT_EQ(RoutingModeCodec::decode(false, 2).describeForLog(),
              QStringLiteral("RoutingMode(raw=(2,false) requested=invalid effective=rule coerced=invalidRequestedIndex)"));
    EXPECT_EQ(RoutingModeCodec::decode(true, 0).toDiagnosticsMap().dump(),
              R"({"rawRequestedIndex":0,"rawRequestedSubOption":true,"requestedMode":"directPriority","effectiveMode":"directPriority","coercionReason":null})");
}

TEST(RoutingModeResolver, RemoteRulesForceOrForbidModes) {
    struct Case {
        const char* name;
        Json config;
        SavedSettings settings;
        M effective;
        std::optional<M> requested;
        std::optional<C> reason;
        bool locked;
    };
    SavedSettings dpOffLocally = pair(0, true);
    dpOffLocally.directPriorityModeEnabled = false;
    // The rows fix the precedence. In "forced global over DP" the switch is off as well, yet the
    // reported reason is the forced base mode. A contradictory pair keeps its own reason even
    // under a force. A forced value that is not 0 or 1 neither changes the mode nor locks it.
    const Case cases[] = {
        {"remote switch off", rcConfig({{"features.direct_priority_mode_enabled_default", rcEntry(false)}}), pair(0, true),
         M::rule, M::directPriority, C::killSwitchOff, false},
        {"local switch off", rcConfig({}), dpOffLocally, M::rule, M::directPriority, C::killSwitchOff, false},
        {"remote switch on beats local", rcConfig({{"features.direct_priority_mode_enabled_default", rcEntry(true)}}),
         dpOffLocally, M::directPriority, M::directPriority, std::nullopt, false},
        {"forced rule over DP", rcConfig({{"mode.proxy_type_default", rcEntry(0, true)}}), pair(0, true), M::rule,
         M::directPriority, C::suppressedByForcedBaseMode, true},
        {"forced global over DP", rcConfig({{"mode.proxy_type_default", rcEntry(1, true)},
                                            {"features.direct_priority_mode_enabled_default", rcEntry(false)}}),
         pair(0, true), M::global, M::directPriority, C::suppressedByForcedBaseMode, true},
        {"contradictory under forced rule", rcConfig({{"mode.proxy_type_default", rcEntry(0, true)}}), pair(1, true),
         M::rule, std::nullopt, C::contradictoryWirePair, true},
        {"force of a non-index", rcConfig({{"mode.proxy_type_default", rcEntry(2, true)}}), pair(1, false), M::global,
         M::global, std::nullopt, false},
        {"force of a text", rcConfig({{"mode.proxy_type_default", rcEntry("global", true)}}), pair(0, false), M::rule,
         M::rule, std::nullopt, false},
        {"unforced default is no force", rcConfig({{"mode.proxy_type_default", rcEntry(1)}}), pair(0, false), M::rule,
         M::rule, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Declared before rc so that the store outlives the remote config built on it.
        MemoryPreferences prefs;
        auto rc = remoteWith(prefs, c.config);
        const auto r = RoutingModeResolver::resolve(c.settings, *rc);
        EXPECT_EQ(r.effectiveMode(), c.effective) << c.name;
        EXPECT_EQ(r.requestedMode(), c.requested) << c.name;
        EXPECT_EQ(r.coercionReason(), c.reason) << c.name;
        EXPECT_EQ(RoutingModeResolver::baseModeLockedByRemoteConfig(*rc), c.locked) << c.name;
        // Two separate resolutions must compare equal and hash alike, so results are compared by
        // value.
        EXPECT_EQ(r, RoutingModeResolver::resolve(c.settings, *rc)) << c.name;
        EXPECT_EQ(r.hash(), RoutingModeResolver::resolve(c.settings, *rc).hash()) << c.name;
    }

    LogCapture log;
    MemoryPreferences prefs;
    auto rc = remoteWith(prefs, rcConfig({{"mode.proxy_type_default", rcEntry(2, true)}}));
    RoutingModeResolver::resolve(pair(0, false), *rc);
    // Stops the test here, since last() must not be called on an empty list.
    ASSERT_FALSE(log.lines.isEmpty());
    EXPECT_TRUE(log.lines.last().contains(QStringLiteral("mode.proxy_type_default is forcing 2, which is not a wire index")));
}

TEST(RoutingIntent, TransitionsKeepDirectPriorityAcrossGlobal) {
    SavedSettings s = pair(0, true, false);
    EXPECT_EQ(RoutingModeResolver::selectMode(s, M::global), RoutingIntent(M::global, true));
    // Choosing global moves the flag into the dormant field, which avoids storing the
    // contradictory pair (1, true).
    EXPECT_EQ(std::tuple(s.proxyTypeIndex, s.directPriority, s.directPriorityDormant), std::tuple(1, false, true));
    // Rule was selected, but the dormant flag wakes up and the outcome is directPriority, with
    // dormant cleared.
    EXPECT_EQ(RoutingModeResolver::selectMode(s, M::rule), RoutingIntent(M::directPriority, false));
    EXPECT_EQ(std::tuple(s.proxyTypeIndex, s.directPriority, s.directPriorityDormant), std::tuple(0, true, false));

    SavedSettings g = pair(1, false, true);
    // Forgets the dormant choice without leaving global, so a later switch to rule has nothing to
    // wake.
    RoutingModeResolver::clearSubOption(g);
    EXPECT_EQ(std::tuple(g.proxyTypeIndex, g.directPriority, g.directPriorityDormant), std::tuple(1, false, false));
    EXPECT_EQ(RoutingIntent(M::global, true).select(M::directPriority), RoutingIntent(M::directPriority, false));
    EXPECT_EQ(RoutingIntent(M::rule, false).select(M::rule), RoutingIntent(M::rule, false));

    // Arguments are flag, dormant, index. Dormant is dropped when direct priority is already
    // active.
    EXPECT_FALSE(RoutingIntent::fromWire(true, true, 0).dormant());
    EXPECT_TRUE(RoutingIntent::fromWire(false, true, 1).dormant());
    EXPECT_EQ(RoutingIntent::fromWire(false, true, 1).toString(), QStringLiteral("RoutingIntent(active=global, dormant=true)"));
    EXPECT_EQ(toString(M::directPriority), QStringLiteral("RoutingMode.directPriority"));
}
