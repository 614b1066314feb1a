/*
 * Checks the saved settings both as a data format and as a table of fields. The first tests write
 * settings to JSON, read them back and feed in older or malformed shapes, to fix what is
 * converted, clamped, replaced by a default or refused with an exception. The next ones cover the
 * secondary DNS filter, the snapshot that tells whether the VPN configuration changed, and the
 * network reset. The last part walks settingsFields(), the table that drives the key order, and
 * checks that each row agrees with its member, its stored form and its flags. The exact key lists
 * there make a changed flag or sync slot show up as a failure.
 */
#include "models/saved_settings.h"
#include "services/settings/forced_persistence.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace qn;

namespace {
// The texts name only the keys under test, as fromJson accepts an object with the others missing.
SavedSettings fromText(const char* json) { return SavedSettings::fromJson(Json::parse(json)); }
QStringList actionNames(const SavedSettings& s) {
    QStringList out;
    for (auto a : s.customRuleActions) out << customRuleActionName(a);
    return out;
}
} // namespace

TEST(SavedSettings, JsonFormHasOneHundredKeysInOrderAndReadsBack) {
    const auto d = SavedSettings::defaults();
    const auto j = d.toJson();
    // Must stop the test on a mismatch, because the loop below walks the JSON and the field table
    // in step by index.
    ASSERT_EQ(j.size(), 100u);
    EXPECT_EQ(settingsFields().size(), 100u);
    size_t i = 0;
    // Key order is part of the format, so this needs a JSON type that keeps insertion order and a
    // toJson that follows the table.
    for (auto it = j.begin(); it != j.end(); ++it, ++i) EXPECT_EQ(it.key(), settingsFields()[i].key);
    EXPECT_EQ(j.begin().key(), "proxyTypeIndex");
    // The inverse flags are written as an empty list while the six actions are written in full.
    // Reading rebuilds the flags from the actions, as the check after the round trip shows.
    EXPECT_EQ(j["customRuleInverses"].size(), 0u);
    EXPECT_EQ(j["customRuleActions"].size(), 6u);
    EXPECT_TRUE(j["proxyChainLastFailure"].is_null());
    EXPECT_EQ(d.customRuleUrls.size(), 6);
    EXPECT_TRUE(d.customRuleUrls[4].endsWith(QStringLiteral("/geosite/geolocation-!cn.srs")));

    const auto back = SavedSettings::fromJson(j);
    // A flag is false for a direct action and true otherwise, so these six values mirror the
    // default actions.
    EXPECT_EQ(back.customRuleInverses, (QList<bool>{true, true, false, false, true, false}));
    // Each default URL must map to the action listed beside it; otherwise a record without usable
    // actions would read back with different routing.
    for (qsizetype k = 0; k < d.customRuleUrls.size(); ++k)
        EXPECT_EQ(defaultActionForCustomRuleUrl(d.customRuleUrls[k]), d.customRuleActions[k]);

    SavedSettings s = d;
    // The odd 123 ms show that the date text keeps milliseconds and does not round to seconds.
    s.proxyChainLastFailure = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123LL, Qt::UTC);
    s.domainRules = {DomainRule("a.test", DomainRuleAction::direct), DomainRule("b.test", DomainRuleAction::block)};
    s.linuxUseTunMode = false;
    s.proxyChainMode = ProxyChainMode::single;
    const auto copy = SavedSettings::fromJson(s.toJson());
    // bypassDomains is derived from the domain rules whose action is direct, so the blocked b.test
    // does not appear in it.
    EXPECT_EQ(copy.toJson()["bypassDomains"], Json::array({"a.test"}));
    EXPECT_EQ(dumpJson(copy.toJson()), dumpJson(SavedSettings::fromJson(s.toJson()).toJson()));
    EXPECT_EQ(copy.proxyChainLastFailure->toMSecsSinceEpoch(), 1'700'000'000'123LL);
    EXPECT_EQ(copy.linuxUseTunMode, false);
    EXPECT_EQ(copy.proxyChainMode, ProxyChainMode::single);
}

TEST(SavedSettings, ReadsOlderShapesAndNormalises) {
    // Without an action list the actions come from the older inverse flags: true becomes proxy and
    // false becomes direct.
    auto two = fromText(R"({"customRuleUrls":["x/a.srs","x/b.srs"],"customRuleInverses":[true,false]})");
    EXPECT_EQ(actionNames(two), (QStringList{"proxy", "direct"}));
    // The third URL has no flag at all, so its action comes from the URL itself, and
    // category-ads-all gives block.
    auto three = fromText(R"({"customRuleUrls":["x/a.srs","x/b.srs","x/category-ads-all.srs"],"customRuleInverses":[true,null]})");
    EXPECT_EQ(actionNames(three), (QStringList{"proxy", "direct", "block"}));
    // Four actions for two URLs: the surplus is cut off, and names are trimmed and lowercased
    // before matching.
    auto four = fromText(R"({"customRuleUrls":["x/a.srs","x/b.srs"],"customRuleActions":["BLOCK"," Proxy ","direct","proxy"]})");
    EXPECT_EQ(actionNames(four), (QStringList{"block", "proxy"}));
    // Both flags are true because neither block nor proxy is direct.
    EXPECT_EQ(four.customRuleInverses, (QList<bool>{true, true}));

    // When both forms are present, the nested object wins over the plain switch.
    EXPECT_TRUE(fromText(R"({"lanBypassConfig":{"enabled":true},"enableLanBypass":false})").enableLanBypass);
    // The older list is turned into rules with the action direct, but only if domainRules is
    // absent. An empty domainRules that is present means no rules, as the check after this one
    // shows.
    const auto bypass = fromText(R"({"bypassDomains":["old.test"]})");
    ASSERT_EQ(bypass.domainRules.size(), 1);
    EXPECT_EQ(bypass.domainRules[0], DomainRule("old.test", DomainRuleAction::direct));
    EXPECT_TRUE(fromText(R"({"domainRules":[],"bypassDomains":["old.test"]})").domainRules.isEmpty());
    // The older switch stands in for enableDomainRules when that key is missing.
    EXPECT_TRUE(fromText(R"({"enableBypassDomains":true})").enableDomainRules);

    // Rules: empty domains and unknown actions are dropped; action names are read case-insensitively.
    const auto rules = fromText(
        R"({"domainRules":[{"domain":"","action":"proxy"},{"domain":"a.test","action":"BLOCK"},)"
        R"({"domain":"b.test","action":"teleport"},{"domain":"c.test"},{"domain":"d.test","action":7},"e.test"]})");
    // Six entries give two rules. A numeric action and a bare string are dropped like an unknown
    // action, without an exception, while a missing action means direct.
    ASSERT_EQ(rules.domainRules.size(), 2);
    EXPECT_EQ(rules.domainRules[0], DomainRule("a.test", DomainRuleAction::block));
    EXPECT_EQ(rules.domainRules[1], DomainRule("c.test", DomainRuleAction::direct));

    // Intervals are trimmed, read without regard to case and held between 6h and 7d, so 30D
    // becomes 7d and 2h becomes 6h.
    EXPECT_EQ(fromText(R"({"refreshInterval":" 30D "})").refreshInterval, QStringLiteral("7d"));
    EXPECT_EQ(fromText(R"({"refreshInterval":"2h"})").refreshInterval, QStringLiteral("6h"));
    // The polling interval is clamped to 60 through 3600 seconds, not replaced by the default.
    EXPECT_EQ(fromText(R"({"poll_interval_seconds":10})").pollIntervalSeconds, 60);
    EXPECT_EQ(fromText(R"({"poll_interval_seconds":99999})").pollIntervalSeconds, 3600);
    // Unlike action names, the chain mode is matched with its case, so SINGLE reads as disabled.
    // The unreadable date beside it does not make reading fail.
    EXPECT_EQ(fromText(R"({"proxyChainMode":"SINGLE","proxyChainLastFailure":"not a date"})").proxyChainMode,
              ProxyChainMode::disabled);
    // Reading JSON keeps a host name in dns2; the restriction to IPv4 addresses belongs to
    // sanitizeDns2, tested further down.
    EXPECT_EQ(fromText(R"({"domainStrategy":"ipv6_only","dns2":"dns.example"})").dns2, QStringLiteral("dns.example"));

    // An action that names nothing takes its URL's default, not direct; case and spaces do not matter.
    auto unknown = fromText(R"({"customRuleUrls":["x/category-ads-all.srs","x/geolocation-!cn.srs","x/cn.srs"],)"
                            R"("customRuleActions":["teleport","","PROXY"]})");
    EXPECT_EQ(actionNames(unknown), (QStringList{"block", "proxy", "proxy"}));
    // Integers are clamped in 64 bits before the field's own range: 2^32 + 60 is not 60.
    EXPECT_EQ(fromText(R"({"poll_interval_seconds":4294967356})").pollIntervalSeconds, 3600);
    // The smallest 64-bit value ends at the smallest int, so this field has no tighter lower limit
    // when read. The expected value is written as a subtraction because 2147483648 does not fit an
    // int literal.
    EXPECT_EQ(fromText(R"({"networkSharingPort":-9223372036854775808})").networkSharingPort, -2147483647 - 1);
    // The fallback mark travels with a JSON copy; an ordinary record's JSON form does not name it.
    auto fallback = SavedSettings::defaults();
    fallback.isStoreFailureFallback = true;
    EXPECT_TRUE(SavedSettings::fromJson(fallback.toJson()).isStoreFailureFallback);
    EXPECT_FALSE(SavedSettings::defaults().toJson().contains(SavedSettings::kStoreFailureFallbackKey));

    // A value of the wrong type is refused with an exception, whereas an unknown text in a field
    // of the right type falls back quietly.
    EXPECT_THROW(fromText(R"({"themeMode":"dark"})"), SettingsTypeError);
    EXPECT_THROW(fromText(R"({"customRuleUrls":["a",1]})"), SettingsTypeError);
    EXPECT_THROW(fromText(R"({"lanBypassConfig":"on"})"), SettingsTypeError);
}

// The secondary DNS is kept only as a dotted IPv4 address, trimmed; the table is checked against
// the pattern that decided it before.
TEST(SavedSettings, SecondaryDnsKeepsOnlyADottedIpv4Address) {
    // Each part is 0 to 255 in at most three digits, leading zeros allowed: 001 passes and 0255
    // does not. Without the Unicode option \d matches ASCII digits only, which is why the
    // Arabic-Indic digit fails. The dollar sign would also match before a final newline, so the
    // value is trimmed before matching.
    const QRegularExpression before(
        QStringLiteral(R"(^(25[0-5]|2[0-4]\d|[01]?\d?\d)(\.(25[0-5]|2[0-4]\d|[01]?\d?\d)){3}$)"));
    // Each row is run through both the pattern and sanitizeDns2, so a wrong entry in the table
    // fails against the pattern as well.
    const struct {
        QString value;
        bool kept;
    } cases[] = {
        {"8.8.4.4", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"249.250.199.200", true},
        {"001.02.000.099", true},
        {" \t1.2.3.4\n ", true},
        {QString::fromUtf8("\u30001.2.3.4\u2029"), true},  // Unicode spaces are trimmed too
        {"", false},
        {"   ", false},
        {"256.1.1.1", false},
        {"1.1.1.260", false},
        {"300.1.1.1", false},
        {"0255.1.1.1", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.", false},
        {".1.2.3", false},
        {"1..2.3", false},
        {"1.2.3.4.", false},
        {"1.2. 3.4", false},
        {"1.2.3.4\n5", false},
        {"1,2,3,4", false},
        {"+1.2.3.4", false},
        {"1.2.3.-4", false},
        {"1.2.3.4/24", false},
        {"dns.example", false},
        {"::1", false},
        {QString::fromUtf8("\uFF11.2.3.4"), false},  // fullwidth digit one
        {QString::fromUtf8("1.2.3.\u0664"), false},   // Arabic-Indic digit four
        {QString::fromUtf8("1\uFF0E2.3.4"), false},  // fullwidth full stop
    };
    for (const auto& c : cases) {
        // Makes line breaks visible, so that a failure message stays on one line.
        const QString printable = QString(c.value).replace(u'\n', QStringLiteral("\\n"));
        EXPECT_EQ(before.match(c.value.trimmed()).hasMatch(), c.kept) << printable.toStdString();
        // A kept address comes back trimmed, and a refused one is replaced by the caller's
        // fallback rather than by an empty text.
        EXPECT_EQ(sanitizeDns2(c.value, QStringLiteral("fallback")), c.kept ? c.value.trimmed() : QStringLiteral("fallback"))
            << printable.toStdString();
    }
}

TEST(SavedSettings, VpnSnapshotIgnoresOrderAndNonNetworkFields) {
    SavedSettings a = SavedSettings::defaults();
    // Both lists are reversed in b, so the snapshots can only match if order is removed before
    // comparing.
    a.appBypassPackages = {"b", "a"};
    a.domainRules = {DomainRule("z.test", DomainRuleAction::proxy), DomainRule("a.test", DomainRuleAction::direct)};
    SavedSettings b = a;
    b.appBypassPackages = {"a", "b"};
    b.domainRules = {a.domainRules[1], a.domainRules[0]};
    b.themeMode = 0;
    b.languagePreference = QStringLiteral("fa");
    b.preventDnsLeak = !a.preventDnsLeak;  // fake IP is on: not part of the snapshot
    const auto snapA = a.vpnConfigSnapshot(QStringLiteral("linux"));
    EXPECT_FALSE(SavedSettings::vpnConfigChanged(snapA, b.vpnConfigSnapshot(QStringLiteral("linux"))));
    // With no earlier snapshot there is nothing to compare against, and that counts as unchanged.
    EXPECT_FALSE(SavedSettings::vpnConfigChanged(std::nullopt, snapA));
    // A single network field is enough to flip the result, which shows that the equality above is
    // not caused by an empty snapshot.
    b.dns1 = QStringLiteral("https://other/dns-query");
    EXPECT_TRUE(SavedSettings::vpnConfigChanged(snapA, b.vpnConfigSnapshot(QStringLiteral("linux"))));
    // The platform argument decides which TUN switch enters the snapshot, so a change to another
    // platform's switch does not count.
    EXPECT_TRUE(snapA.contains("linuxUseTunMode"));
    EXPECT_FALSE(snapA.contains("windowsUseTunMode"));
}

TEST(SavedSettings, NetworkResetKeepsAppearanceAndNotifications) {
    SavedSettings s = SavedSettings::defaults();
    s.dns1 = QStringLiteral("https://x/dns-query");
    // Set to differ from the default of 1, so the check after the reset proves that the index was
    // really restored.
    s.proxyTypeIndex = 0;
    s.directPriority = true;
    s.customProxyConfigId = QStringLiteral("cfg");
    s.themeMode = 1;
    s.languagePreference = QStringLiteral("ja");
    s.notifyInvoices = false;
    // A remote-only switch, set here to show that the network reset does not touch it although it
    // concerns traffic.
    s.quicCnExemptEnabled = false;
    s.resetNetworkSettingsToDefaults();
    const auto d = SavedSettings::defaults();
    EXPECT_EQ(s.dns1, d.dns1);
    EXPECT_EQ(s.proxyTypeIndex, 1);
    EXPECT_FALSE(s.directPriority);
    EXPECT_FALSE(s.customProxyConfigId);
    EXPECT_EQ(s.themeMode, 1);
    EXPECT_EQ(s.languagePreference, QStringLiteral("ja"));
    EXPECT_FALSE(s.notifyInvoices);
    EXPECT_FALSE(s.quicCnExemptEnabled);
}

namespace {
// Takes a plain function pointer, so only lambdas without captures fit. Keys come out in table
// order, and the expected lists that are not sorted must follow that order.
QStringList keysWith(bool (*pick)(const SettingsField&)) {
    QStringList out;
    for (const auto& f : settingsFields())
        if (pick(f)) out << f.keyText();
    return out;
}
// For comparisons where only membership matters; both sides have to pass through it.
QStringList sorted(QStringList l) {
    l.sort();
    return l;
}
} // namespace

// A row whose stored form or resolver does not fit its member would fail at the first save or load.
TEST(SettingsFields, EveryRowFitsItsMemberAndItsStoredForm) {
    // The defaults leave optional fields unset, so their keys are present with null, which the
    // checks for WhenSet and SetOrRemove rely on.
    const Json d = SavedSettings::defaults().toJson();
    QSet<int> syncSlots;
    for (const auto& f : settingsFields()) {
        const Json v = d[f.key];
        const std::string key = f.key;
        switch (f.persist) {
        case SettingsPersist::Bool: EXPECT_TRUE(v.is_boolean()) << key; break;
        case SettingsPersist::Int: EXPECT_TRUE(v.is_number_integer()) << key; break;
        case SettingsPersist::String: EXPECT_TRUE(v.is_string()) << key; break;
        case SettingsPersist::TextList:
        // In JSON form a JsonText field is still an array.
        case SettingsPersist::JsonText: EXPECT_TRUE(v.is_array()) << key; break;
        // Either form is fine here, because a default may or may not carry a text.
        case SettingsPersist::NonEmptyOrRemove: EXPECT_TRUE(v.is_null() || v.is_string()) << key; break;
        case SettingsPersist::WhenSet:
        case SettingsPersist::SetOrRemove: EXPECT_TRUE(v.is_null()) << key; break;
        default: break;
        }
        // The member is a variant of member pointers, and kind must name the alternative it holds.
        // A mismatch still compiles, so only a check at run time finds it.
        const auto& m = f.member;
        switch (f.kind) {
        case SettingsResolver::S: EXPECT_TRUE(std::holds_alternative<QString SavedSettings::*>(m)) << key; break;
        case SettingsResolver::OS: EXPECT_TRUE(std::holds_alternative<std::optional<QString> SavedSettings::*>(m)) << key; break;
        case SettingsResolver::B: EXPECT_TRUE(std::holds_alternative<bool SavedSettings::*>(m)) << key; break;
        case SettingsResolver::OB: EXPECT_TRUE(std::holds_alternative<std::optional<bool> SavedSettings::*>(m)) << key; break;
        case SettingsResolver::I: EXPECT_TRUE(std::holds_alternative<int SavedSettings::*>(m)) << key; break;
        case SettingsResolver::OI: EXPECT_TRUE(std::holds_alternative<std::optional<int> SavedSettings::*>(m)) << key; break;
        case SettingsResolver::L: EXPECT_TRUE(std::holds_alternative<QStringList SavedSettings::*>(m)) << key; break;
        // Special rows are not tied to one member type, so there is nothing to compare.
        case SettingsResolver::Special: break;
        }
        // A lock needs a remote key to be forced by, and a stored value for the force to override.
        if (f.forceLock != SettingsForceLock::none) {
            EXPECT_TRUE(f.remoteKey) << key;
            EXPECT_NE(f.persist, SettingsPersist::RemoteOnly) << key;
        }
        if (f.remoteKey) EXPECT_TRUE(isForceOverridable(QString::fromLatin1(f.remoteKey))) << key;
        // Slot 0 means the field is not synced. Slots in use must be unique and lie between 1 and
        // 44; together with the count of 44 after the loop this proves that there are no gaps.
        if (f.syncSlot) {
            EXPECT_TRUE(f.syncSlot >= 1 && f.syncSlot <= 44 && !syncSlots.contains(f.syncSlot)) << key;
            syncSlots.insert(f.syncSlot);
        }
        // An exported field may be neither tied to the device nor remote-only.
        EXPECT_FALSE(f.has(kSettingExported) && (f.has(kSettingDeviceLocal) || f.persist == SettingsPersist::RemoteOnly)) << key;
    }
    EXPECT_EQ(syncSlots.size(), 44);
    // The key and the member name can differ: this lookup goes by the stored key and returns the
    // row whose name is pollIntervalSeconds. For dns1 the two are the same.
    EXPECT_STREQ(settingsField(QStringLiteral("poll_interval_seconds"))->name, "pollIntervalSeconds");
    EXPECT_STREQ(settingsField(QStringLiteral("dns1"))->name, "dns1");
}

TEST(SettingsFields, ExportSyncAndResetSetsAreTheDocumentedOnes) {
    // The rules export is a narrower set than the full one checked next.
    EXPECT_EQ(keysWith([](const SettingsField& f) { return f.has(kSettingRulesExported); }),
              (QStringList{"useCustomRules", "useRemoteRuleSets", "customRuleUrls", "customRuleInverses", "customRuleActions",
                           "blockAds", "blockPorn", "proxyAllAppleTraffic", "proxyApplePush", "disabledDefaultRuleSets",
                           "enableDomainRules", "domainRules", "enableGamingBypass", "enableBypassDomains", "bypassDomains",
                           "enableLanBypass", "enableAppBypass", "appBypassMode", "appBypassPackages", "ruleSetDownloadDetour"}));
    // Lists what stays out of the full export. Every device-local and remote-only key checked at
    // the end of this test appears here.
    EXPECT_EQ(keysWith([](const SettingsField& f) { return !f.has(kSettingExported); }),
              (QStringList{"directPriority", "directPriorityDormant", "directPriorityModeEnabled", "quicCnExemptEnabled",
                           "cnIpv6GlobalCarveoutEnabled", "rulesetDetourPinEnabled", "autoGroupSeedEnabled",
                           "windowsIpv4OnlyV4OnlyTun", "appleStoreSuffixCarveout", "enableAutoSettingsSync", "enableProxyChain",
                           "customProxyConfigId", "proxyChainMode", "proxyChainProtocol", "proxyChainServer", "proxyChainPort",
                           "proxyChainRemark", "proxyChainFailureCount", "proxyChainLastFailure", "proxyChainLastError"}));
    // Starts as 44 empty texts that are filled by slot, so an unused slot would show up as an
    // empty entry in the comparison.
    QStringList payload(44);
    for (const auto& f : settingsFields())
        if (f.syncSlot) payload[f.syncSlot - 1] = f.keyText();
    // This order is set by the slots and differs from the table order: proxyTypeIndex comes first
    // in the JSON form and fifth here.
    EXPECT_EQ(payload,
              (QStringList{"dns1", "dns2", "enableFakeIp", "preventDnsLeak", "proxyTypeIndex", "domainStrategy",
                           "enableExperimentalCache", "blockAds", "blockPorn", "enableLanBypass", "enableGamingBypass",
                           "enableDomainRules", "domainRules", "enableBypassDomains", "bypassDomains", "hopInterval",
                           "refreshInterval", "enablePeriodicRefresh", "hy2SpeedMode", "hy2CustomSpeedMbps",
                           "showNotificationsOnRefresh", "notificationFrequency", "themeMode", "languagePreference",
                           "enableAutoReconnect", "useCustomRules", "useRemoteRuleSets", "ruleSetDownloadDetour",
                           "customRuleUrls", "customRuleInverses", "customRuleActions", "enableProxyChain",
                           "blockDnsLeakProtocols", "blockDot", "blockQuic", "blockStun", "disabledDefaultRuleSets",
                           "proxyApplePush", "os_notifications_enabled", "notify_ticket_replies", "notify_invoices",
                           "notify_app_updates", "notify_announcements", "poll_interval_seconds"}));
    // The network reset leaves appearance, language, notifications, refresh, sync, the remote-only
    // switches, the elevation records, the view states and the release-feed source alone.
    EXPECT_EQ(sorted(keysWith([](const SettingsField& f) { return !f.has(kSettingNetworkReset); })),
              sorted({"directPriorityModeEnabled", "themeMode", "quicCnExemptEnabled", "cnIpv6GlobalCarveoutEnabled",
                      "rulesetDetourPinEnabled", "autoGroupSeedEnabled", "windowsIpv4OnlyV4OnlyTun",
                      "appleStoreSuffixCarveout", "enableAutoSettingsSync", "enablePeriodicRefresh", "refreshInterval",
                      "showNotificationsOnRefresh", "notificationFrequency", "enableAutoReconnect", "hy2SectionExpanded",
                      "hopIntervalSectionExpanded", "dnsSectionExpanded", "ipDetectionProxySectionExpanded",
                      "fakeIpSectionExpanded", "leakPreventionSectionExpanded", "stackSectionExpanded",
                      "domainStrategySectionExpanded", "windowsIsAdmin", "windowsAutoStartElevated",
                      "windowsPendingElevatedConnect", "windowsPendingElevatedAutostart", "windowsPendingNormalAutostart",
                      "linuxIsAdmin", "linuxPendingElevatedReconnect", "languagePreference", "enableBypassDomains",
                      "bypassDomains", "blockDnsLeakExpanded", "os_notifications_enabled", "notify_ticket_replies",
                      "notify_invoices", "notify_announcements", "notify_app_updates", "poll_interval_seconds",
                      "githubSourceMode", "githubSourceCustomUrl"}));
    // Beyond the payload, a force keeps these out of sync as well.
    QStringList forcedOut;
    // Only the settings key matters here; the remote key bound beside it is not used.
    for (const auto& [key, remoteKey] : forcedSyncKeyMap()) forcedOut << QString::fromLatin1(key);
    QStringList beyondPayload;
    for (const auto& k : forcedOut)
        if (!payload.contains(k)) beyondPayload << k;
    // These keys have no slot of their own, yet the map still lists them, so it must not be built
    // from the payload alone.
    EXPECT_EQ(beyondPayload, (QStringList{"proxyAllAppleTraffic", "captureAllTrafficForPush", "rejectIpv6InIpv4Only",
                                          "enableNetworkSharing", "networkSharingPort", "stackType", "enableAppBypass",
                                          "appBypassMode", "appBypassPackages", "proxyChainMode", "proxyChainProtocol",
                                          "proxyChainServer", "proxyChainPort", "proxyChainRemark"}));
    // These four are in the payload but have no entry in the force map, so a force does not hold
    // them back from sync.
    for (const char* k : {"notify_ticket_replies", "notify_invoices", "notify_app_updates", "notify_announcements"})
        EXPECT_FALSE(forcedOut.contains(QLatin1String(k))) << k;
    // The total follows from the two checks above: 44 payload keys less these 4 leaves 40, and the
    // 14 beyond the payload bring it to 54.
    EXPECT_EQ(forcedOut.size(), 54);
    // Compared unsorted, so these keys must also come in table order.
    EXPECT_EQ(deviceLocalKeys(), (QStringList{"directPriority", "directPriorityDormant", "enableAutoSettingsSync"}));
    EXPECT_EQ(sorted(remoteConfigOnlyKeys()),
              sorted({"quicCnExemptEnabled", "cnIpv6GlobalCarveoutEnabled", "rulesetDetourPinEnabled", "autoGroupSeedEnabled",
                      "windowsIpv4OnlyV4OnlyTun", "appleStoreSuffixCarveout", "directPriorityModeEnabled"}));
}
