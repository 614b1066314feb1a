// What of the settings leaves the device: the device's own keys and the keys only the remote
// configuration sets stay behind, everything else goes as the settings hold it.
#include "models/saved_settings.h"
#include "services/settings/forced_persistence.h"
#include "services/settings/user_settings_sync_service.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

const QStringList kDeviceLocal = {"directPriority", "directPriorityDormant", "enableAutoSettingsSync"};
const QStringList kRemoteOnly = {"quicCnExemptEnabled",      "cnIpv6GlobalCarveoutEnabled", "rulesetDetourPinEnabled",
                                 "autoGroupSeedEnabled",     "windowsIpv4OnlyV4OnlyTun",    "appleStoreSuffixCarveout",
                                 "directPriorityModeEnabled"};

// Every key that must stay behind holds a value other than its default.
SavedSettings withLocalValues() {
    SavedSettings s;
    s.proxyTypeIndex = 0;
    s.directPriority = true;
    s.directPriorityDormant = true;
    s.enableAutoSettingsSync = false;
    s.quicCnExemptEnabled = false;
    s.cnIpv6GlobalCarveoutEnabled = false;
    s.rulesetDetourPinEnabled = false;
    s.autoGroupSeedEnabled = true;
    s.windowsIpv4OnlyV4OnlyTun = false;
    s.appleStoreSuffixCarveout = false;
    s.directPriorityModeEnabled = false;
    s.dns1 = QStringLiteral("https://dns.example/q");
    return s;
}

QStringList keysOf(const Json& map) {
    QStringList keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys << QString::fromStdString(it.key());
    return keys;
}

} // namespace

TEST(SettingsPortability, StrippingRemovesExactlyTheLocalAndRemoteOnlyKeys) {
    const Json full = withLocalValues().toJson();
    Json map = full;
    stripHiddenRcOnlyKeys(map);
    stripDeviceLocalKeys(map);

    QStringList expected;
    for (const QString& k : keysOf(full))
        if (!kDeviceLocal.contains(k) && !kRemoteOnly.contains(k)) expected << k;
    EXPECT_EQ(keysOf(map), expected);  // in the order of the settings
    EXPECT_EQ(map.size(), full.size() - 10);
    for (auto it = map.begin(); it != map.end(); ++it) EXPECT_EQ(it.value(), full.at(it.key())) << it.key();
    // The routing index goes along; its Direct Priority flag does not.
    EXPECT_EQ(map.at("proxyTypeIndex"), Json(0));

    Json notAMap = Json::array({"directPriority"});
    stripDeviceLocalKeys(notAMap);
    stripHiddenRcOnlyKeys(notAMap);
    EXPECT_EQ(notAMap, Json::array({"directPriority"}));
}

TEST(SettingsPortability, SyncPayloadCarriesNoLocalOrRemoteOnlyKey) {
    const SavedSettings s = withLocalValues();
    const OrderedKeySet forcedSets[] = {OrderedKeySet{}, OrderedKeySet{QStringLiteral("dns2")}};
    for (const OrderedKeySet& forced : forcedSets) {
        const Json payload = UserSettingsSyncService::buildSyncPayload(s, forced);
        for (const QString& k : kDeviceLocal + kRemoteOnly) EXPECT_FALSE(payload.contains(k.toStdString())) << k.toStdString();
        EXPECT_EQ(payload.at("dns1"), Json("https://dns.example/q"));
        EXPECT_EQ(payload.at("proxyTypeIndex"), Json(0));
    }
    // Changing only what stays behind leaves the payload's identity alone.
    UserSettingsSyncService sync;
    SavedSettings plain;
    plain.proxyTypeIndex = s.proxyTypeIndex;
    plain.dns1 = s.dns1;
    EXPECT_EQ(sync.payloadHash(s), sync.payloadHash(plain));
}

// The field table alone decides what an upload carries: these 44 keys in this order, whatever the
// settings hold; a sync slot given to one of this device's own keys shows here.
TEST(SettingsPortability, TheSyncPayloadIsExactlyTheSyncedKeysInOrder) {
    const std::vector<std::string> expected{
        "dns1", "dns2", "enableFakeIp", "preventDnsLeak", "proxyTypeIndex", "domainStrategy", "enableExperimentalCache", "blockAds",
        "blockPorn", "enableLanBypass", "enableGamingBypass", "enableDomainRules", "domainRules", "enableBypassDomains", "bypassDomains",
        "hopInterval", "refreshInterval", "enablePeriodicRefresh", "hy2SpeedMode", "hy2CustomSpeedMbps", "showNotificationsOnRefresh",
        "notificationFrequency", "themeMode", "languagePreference", "enableAutoReconnect", "useCustomRules", "useRemoteRuleSets",
        "ruleSetDownloadDetour", "customRuleUrls", "customRuleInverses", "customRuleActions", "enableProxyChain",
        "blockDnsLeakProtocols", "blockDot", "blockQuic", "blockStun", "disabledDefaultRuleSets", "proxyApplePush",
        "os_notifications_enabled", "notify_ticket_replies", "notify_invoices", "notify_app_updates", "notify_announcements",
        "poll_interval_seconds"};
    for (const SavedSettings& s : {SavedSettings(), withLocalValues()}) {
        const Json payload = UserSettingsSyncService::buildSyncPayload(s, {});
        std::vector<std::string> keys;
        for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, expected);
        const Json all = s.toJson();
        for (const std::string& k : keys) EXPECT_EQ(payload.at(k), all.at(k)) << k;
    }
}
