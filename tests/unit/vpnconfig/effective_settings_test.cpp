// Generation reads a private copy with the remote overrides: forced texts and the Clash API switch
// only while forced, the fleet switches from the remote configuration or their built-in default.
#include "config_fixture.h"
#include "services/vpn/config/effective_settings.h"

#include <gtest/gtest.h>

namespace qn::test {
namespace {

TEST(EffectiveSettings, ForcedTextsAndTheControllerSwitchApplyOnlyWhileForced) {
    SavedSettings user = baseSettings();
    user.dns1 = QStringLiteral("https://dns.user.example/dns-query");
    user.dns2 = QStringLiteral("192.0.2.53");
    user.stackType = QStringLiteral("system");
    user.enableClashApi = true;
    const Json before = user.toJson();

    FakeRemote remote;
    remote.set("dns.dns1_default", "https://1.0.0.1/dns-query");           // present, not forced
    remote.set("dns.dns2_default", "", true);                             // forced but empty
    remote.set("tun.stack_type_default", "mixed", true);                  // forced
    remote.set("strategy.default_domain_strategy", "prefer_ipv4", true);  // forced
    remote.set("features.enable_clash_api_default", false, true);

    const SavedSettings e = applyRemoteOverrides(user, &remote);
    EXPECT_EQ(e.dns1, user.dns1);
    EXPECT_EQ(e.dns2, user.dns2);
    EXPECT_EQ(e.stackType, "mixed");
    EXPECT_EQ(e.domainStrategy, "prefer_ipv4");
    EXPECT_FALSE(e.enableClashApi);
    EXPECT_EQ(user.toJson(), before) << "the given settings are never changed";
    EXPECT_EQ(applyRemoteOverrides(e, &remote).toJson(), e.toJson()) << "applying twice changes nothing";
}

TEST(EffectiveSettings, FleetSwitchesIgnoreTheStoredValue) {
    SavedSettings user = baseSettings();
    user.autoGroupSeedEnabled = true;
    user.quicCnExemptEnabled = false;
    user.directPriorityModeEnabled = false;

    const SavedSettings noRemote = applyRemoteOverrides(user, nullptr);
    EXPECT_FALSE(noRemote.autoGroupSeedEnabled);
    EXPECT_TRUE(noRemote.quicCnExemptEnabled);
    EXPECT_TRUE(noRemote.directPriorityModeEnabled);

    FakeRemote remote;
    remote.set("features.auto_group_seed_default", true);  // not forced: still counts
    remote.set("features.quic_cn_exempt_default", false);
    const SavedSettings e = applyRemoteOverrides(user, &remote);
    EXPECT_TRUE(e.autoGroupSeedEnabled);
    EXPECT_FALSE(e.quicCnExemptEnabled);
    EXPECT_TRUE(e.directPriorityModeEnabled);
}

} // namespace
} // namespace qn::test
