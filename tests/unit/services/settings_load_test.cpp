/*
 * Checks how stored preferences, remote configuration and built-in defaults combine into one
 * settings object, and when a load writes repairs back. Apart from the last case, which calls the
 * fingerprint helper directly, the cases plant raw JSON under preference keys of an in-memory
 * environment, load, and compare the result, often with the store as well. Remote values go in
 * through the environment's constructor, which builds the service over them, while stored values
 * can change between loads. Some cases carry a load on into a save or into applying deferred
 * repairs, to show what a failed read or a locked key prevents.
 */
#include "services/settings/settings_format_fingerprint.h"
#include "services/settings/settings_service.h"
#include "settings_env.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

using Env = SettingsEnv;

TEST(SettingsLoad, EmptyStoreGivesTheBuiltInDefaults) {
    Env env;
    const auto s = env.load();
    auto expected = SavedSettings::defaults();
    // The loaded settings carry inverses derived from the rule actions, so the expectation runs
    // through the same helper before the two dumps are compared as text.
    expected.customRuleInverses = deriveInversesFromActions(expected.customRuleActions);
    EXPECT_EQ(dumpJson(s.toJson()), dumpJson(expected.toJson()));
    EXPECT_FALSE(s.isStoreFailureFallback);
    // Defaults must stay in memory: writing them here would turn them into stored values, which
    // outrank remote defaults on later loads.
    EXPECT_TRUE(env.prefs.log.empty());
}

// Precedence is easiest to see in the dns1 rows: the remote text replaces the built-in one, a
// stored text replaces the remote one, and the forced flag puts the remote text back on top of the
// stored one.
TEST(SettingsLoad, ResolutionOrderForcedThenStoredThenRemoteThenBuiltIn) {
    struct Case {
        const char* field;
        const char* remoteKey;
        std::optional<Json> remote;
        bool forced;
        std::optional<Json> stored;
        Json expected;
    };
    // An unusable stored value is not the same as no stored value. With a remote themeMode of 0,
    // an absent entry loads as 0, but a stored "dark" or -1e300 loads as 2. Numbers are fitted to
    // the field: 1.9 loses its fraction and becomes 1, 4294967356 stops at 3600, and
    // 18446744073709551615 stops at 2147483647. Booleans also accept text in any letter case with
    // spaces around it, as "TRUE" and " False " show. A null expectation stands for an optional
    // field left without a value.
    const Case cases[] = {
        {"dns1", "dns.dns1_default", std::nullopt, false, std::nullopt, "https://1.1.1.1/dns-query"},
        {"dns1", "dns.dns1_default", Json("https://r/dns"), false, std::nullopt, "https://r/dns"},
        {"dns1", "dns.dns1_default", Json("https://r/dns"), false, Json("https://u/dns"), "https://u/dns"},
        {"dns1", "dns.dns1_default", Json("https://r/dns"), true, Json("https://u/dns"), "https://r/dns"},
        {"dns1", "dns.dns1_default", Json(""), false, std::nullopt, "https://1.1.1.1/dns-query"},
        {"themeMode", "ux.theme_mode_default", Json(0), false, Json(1), 1},
        {"themeMode", "ux.theme_mode_default", Json(0), false, std::nullopt, 0},
        {"themeMode", "ux.theme_mode_default", Json(0), true, Json(1), 0},
        {"themeMode", "ux.theme_mode_default", Json(0), false, Json("dark"), 2},  // wrong type reads as absent
        {"themeMode", "ux.theme_mode_default", std::nullopt, false, Json(1.9), 1},
        {"blockAds", "features.block_ads_default", Json("TRUE"), false, std::nullopt, true},
        {"blockAds", "features.block_ads_default", Json(true), false, Json(" False "), false},
        {"blockAds", "features.block_ads_default", Json(true), true, Json(false), true},
        {"linuxUseTunMode", "platform.linux_use_tun_default", std::nullopt, false, std::nullopt, nullptr},
        {"linuxUseTunMode", "platform.linux_use_tun_default", Json(true), false, std::nullopt, true},
        {"linuxUseTunMode", "platform.linux_use_tun_default", Json(true), false, Json(false), false},
        {"proxyChainPort", "proxy_chain.proxy_chain_port_default", Json(0), false, std::nullopt, nullptr},
        {"proxyChainPort", "proxy_chain.proxy_chain_port_default", Json(1080), false, std::nullopt, 1080},
        {"proxyChainServer", "proxy_chain.proxy_chain_server_default", Json("r.test"), false, Json(""), nullptr},
        {"appBypassPackages", "split_tunnel.app_bypass_packages_default", Json::array({"r"}), false, std::nullopt,
         Json::array({"r"})},
        {"appBypassPackages", "split_tunnel.app_bypass_packages_default", Json::array({"r"}), true,
         Json::array({"u"}), Json::array({"r"})},
        {"notify_invoices", nullptr, std::nullopt, false, Json(false), false},
        // Integers never wrap: 2^32 + 60 is far above the range, not 60; reals beyond 64 bits are absent.
        {"poll_interval_seconds", "notifications.poll_interval_seconds", std::nullopt, false, Json(4294967356LL), 3600},
        {"poll_interval_seconds", "notifications.poll_interval_seconds", Json(1e300), false, std::nullopt, 300},
        {"themeMode", "ux.theme_mode_default", Json(0), false, Json(-1e300), 2},
        {"hy2CustomSpeedMbps", "hysteria2.hy2_custom_speed_mbps_default", std::nullopt, false,
         Json(18446744073709551615ULL), 2147483647},
    };
    // A new environment per row keeps stored keys and remote values from leaking into the next
    // one. The remote key is read just for rows that have a remote value, which is why the
    // notify_invoices row can leave it null.
    for (const auto& c : cases) {
        Json config = c.remote ? rcConfig({{c.remoteKey, rcEntry(*c.remote, c.forced)}}) : rcConfig({});
        Env env(config);
        if (c.stored) env.store(c.field, *c.stored);
        const auto s = env.load();
        // Comparing through the JSON form lets one table cover booleans, integers, texts, lists
        // and unset optionals by field name.
        EXPECT_EQ(s.toJson()[c.field], c.expected) << c.field << " remote=" << (c.remote ? c.remote->dump() : "-")
                                                   << " forced=" << c.forced
                                                   << " stored=" << (c.stored ? c.stored->dump() : "-");
    }
}

TEST(SettingsLoad, RepairsAreWrittenBackUnlessForced) {
    {
        // Both stored values are repairable: the trailing space is trimmed from the address, and
        // the 14d interval comes down to 7d. The repaired forms reach the returned settings and
        // the store in the same load.
        Env env;
        env.store("dns2", Json("1.2.3.4 "));
        env.store("refreshInterval", Json("14d"));
        const auto s = env.load();
        EXPECT_EQ(s.dns2, QStringLiteral("1.2.3.4"));
        EXPECT_EQ(s.refreshInterval, QStringLiteral("7d"));
        EXPECT_EQ(env.prefs.value(QStringLiteral("dns2")), Json("1.2.3.4"));
        EXPECT_EQ(env.prefs.value(QStringLiteral("refreshInterval")), Json("7d"));
        // Planting a value with store() bypasses the write log, so these two entries come from the
        // load itself. Their order is the service's own: the interval is repaired first although
        // dns2 was planted first. The size is asserted because the next checks index into the log.
        ASSERT_EQ(env.prefs.log.size(), 2u);
        EXPECT_EQ(env.prefs.log[0].label, QStringLiteral("settings_refresh_interval_migrate"));
        EXPECT_EQ(env.prefs.log[1].label, QStringLiteral("settings_dns2_migrate"));
    }
    {
        Env env(rcConfig({{"dns.dns2_default", rcEntry("dns.example", true)}}));
        env.store("dns2", Json("8.8.4.4"));
        env.store("domainStrategy", Json("ipv6_only"));
        const auto s = env.load();
        EXPECT_EQ(s.dns2, QStringLiteral("8.8.8.8"));  // the forced host name is no IPv4 address
        EXPECT_EQ(s.domainStrategy, QStringLiteral("prefer_ipv6"));
        EXPECT_TRUE(env.prefs.log.empty());  // forced key untouched; strategy waits for the next save
    }
}

// The dormant flag has meaning just beside a non-zero index: stored as true, it loads as false
// with index 0 and as true once the index is 1. The same service sees the change, so a load reads
// the store again and does not reuse its earlier result.
TEST(SettingsLoad, RoutingPairDormantAndRemoteIndex) {
    {
        Env env;
        env.store("proxyTypeIndex", Json(0));
        env.store("directPriority", Json(false));
        env.store("directPriorityDormant", Json(true));
        EXPECT_FALSE(env.load().directPriorityDormant);
        env.store("proxyTypeIndex", Json(1));
        EXPECT_TRUE(env.load().directPriorityDormant);
    }
    // The capture has to exist before the load that logs. A remote default index of 2 is refused,
    // logged with its value and replaced by 1, while the remote 0 below is taken as it is.
    LogCapture log;
    Env env(rcConfig({{"mode.proxy_type_default", rcEntry(2)}}));
    EXPECT_EQ(env.load().proxyTypeIndex, 1);
    EXPECT_TRUE(log.lines.join('\n').contains(QStringLiteral("routing_rc_default_invalid_index (2)")));
    Env zero(rcConfig({{"mode.proxy_type_default", rcEntry(0)}}));
    EXPECT_EQ(zero.load().proxyTypeIndex, 0);
}

// Keys of the older shape are converted during the load: each bypassed domain becomes a rule with
// the direct action, and the old enabling switch turns on domain rules. An inverse of true means
// proxy and false means direct, whether written as text or as a boolean. Values of an unusable
// type, such as "yes" or the number 42, are passed over and must not make the whole load count as
// a store failure.
TEST(SettingsLoad, OlderShapesAndWrongTypesFallThrough) {
    Env env;
    env.store("enableBypassDomains", Json(true));
    env.store("bypassDomains", Json::array({"a.test", "b.test"}));
    env.store("customRuleUrls", Json::array({"x/a.srs", "x/b.srs"}));
    env.store("customRuleInverses", Json::array({"true", false}));
    env.store("enableLanBypass", Json("yes"));
    env.store("routingModeEnvelopeV1", Json(42));
    const auto s = env.load();
    EXPECT_TRUE(s.enableDomainRules);
    ASSERT_EQ(s.domainRules.size(), 2);
    EXPECT_EQ(s.domainRules[1], DomainRule("b.test", DomainRuleAction::direct));
    EXPECT_EQ(s.customRuleActions, (QList<CustomRuleAction>{CustomRuleAction::proxy, CustomRuleAction::direct}));
    EXPECT_FALSE(s.enableLanBypass);
    EXPECT_FALSE(s.isStoreFailureFallback);
}

// The actions are stored as one text holding a JSON array, matched to the URLs by position.
// "teleport" names no action, so the first entry takes block, the default for
// category-ads-all.srs, and the entries after it keep their places. "Block" is recognised despite
// its capital letter.
TEST(SettingsLoad, AnActionThatNamesNothingTakesItsRuleSetsDefault) {
    Env env;
    env.store("customRuleUrls", Json::array({"x/category-ads-all.srs", "x/geolocation-!cn.srs", "x/cn.srs"}));
    env.store("customRuleActions", Json(R"(["teleport"," PROXY!","Block"])"));
    EXPECT_EQ(env.load().customRuleActions,
              (QList<CustomRuleAction>{CustomRuleAction::block, CustomRuleAction::proxy, CustomRuleAction::block}));
}

// The fallback mark has to survive a trip through JSON. If it were lost, a copy of the defaults
// would look like real settings, and saving it would overwrite the user's stored dns1.
TEST(SettingsLoad, ACopyOfFallbackDefaultsIsStillRefused) {
    Env env;
    env.store("dns1", Json("https://user/dns"));
    env.prefs.unavailable = true;
    const auto fallback = env.load();
    // The store works again before the save, so the refusal can come just from the mark on the
    // settings and not from a failing write.
    env.prefs.unavailable = false;
    auto copy = SavedSettings::fromJson(fallback.toJson());
    EXPECT_TRUE(copy.isStoreFailureFallback);
    EXPECT_EQ(env.save(copy), SettingsSaveOutcome::storageWriteFailed);
    EXPECT_TRUE(env.prefs.log.empty());
    EXPECT_EQ(env.prefs.value(QStringLiteral("dns1")), Json("https://user/dns"));
}

// A pending note means an earlier removal of the opt-out was not completed. The load then ignores
// the stored false, returns true and removes both the opt-out and the note.
TEST(SettingsLoad, PendingOptOutNoteForcesDefaultAndRetriesTheClear) {
    Env env;
    env.store("enableAutoSettingsSync", Json(false));
    env.store("auto_sync_optout_clear_pending", Json(true));
    EXPECT_TRUE(env.load().enableAutoSettingsSync);
    EXPECT_FALSE(env.prefs.value(QStringLiteral("enableAutoSettingsSync")));
    EXPECT_FALSE(env.prefs.value(QStringLiteral("auto_sync_optout_clear_pending")));

    // The note is read more strictly than a field like blockAds, which accepts text: here "true"
    // as text does not count, and the stored opt-out stands.
    Env typed;
    typed.store("enableAutoSettingsSync", Json(false));
    typed.store("auto_sync_optout_clear_pending", Json("true"));  // not a boolean: no note
    EXPECT_FALSE(typed.load().enableAutoSettingsSync);
}

// The two loading calls report an unreadable store differently. The plain load returns usable
// defaults carrying a mark, while the snapshot load returns a separate alternative with the reason
// and no settings at all.
TEST(SettingsLoad, UnavailableStoreGivesMarkedDefaultsThatASaveRefuses) {
    Env env;
    env.store("dns1", Json("https://user/dns"));
    env.prefs.unavailable = true;
    auto s = runTask(env.svc->loadSettings());
    EXPECT_TRUE(s.isStoreFailureFallback);
    auto snapshot = runTask(env.svc->loadSettingsSnapshot());
    ASSERT_TRUE(std::holds_alternative<SnapshotReadFailed>(snapshot));
    EXPECT_EQ(std::get<SnapshotReadFailed>(snapshot).failure, SettingsSnapshotFailure::preferencesUnavailable);
    env.prefs.unavailable = false;
    EXPECT_EQ(runTask(env.svc->saveSettingsWithOutcome(s)), SettingsSaveOutcome::storageWriteFailed);
    EXPECT_TRUE(env.prefs.log.empty());
    EXPECT_EQ(env.prefs.value(QStringLiteral("dns1")), Json("https://user/dns"));
}

// The envelope holds index and flag together, and the separate index key decides whether it is
// trusted. In the first row both say 0, so the envelope's true wins over the separate false. In
// the stale row the envelope says 1 against a stored 0, so both values come from the separate
// keys. With no separate index there is nothing to disagree with. An index written as the text "0"
// is accepted, but a flag written as the text "true" rejects the envelope.
TEST(SettingsLoad, RoutingEnvelopeIsUsedOnlyWhileItAgrees) {
    struct Case {
        Json envelope;
        std::optional<int> perKeyIndex;
        bool perKeyFlag;
        int index;
        bool flag;
        // Last part of the diagnostic's phase name, or null where the load must report nothing.
        const char* rejection;
    };
    const Case cases[] = {
        {R"({"proxyTypeIndex":0,"directPriority":true})", 0, false, 0, true, nullptr},
        {R"({"proxyTypeIndex":"0","directPriority":true})", std::nullopt, false, 0, true, nullptr},
        {R"({"proxyTypeIndex":1,"directPriority":false})", 0, true, 0, true, "staleEnvelope"},
        {R"({"proxyTypeIndex":0,"directPriority":"true"})", 0, false, 0, false, "subOptionFieldUnparseable"},
        {R"({"directPriority":true})", 0, false, 0, false, "indexFieldMissing"},
        {R"([0,true])", 1, false, 1, false, "notAJsonObject"},
        {R"({not json)", 1, false, 1, false, "notDecodableJson"},
        {"", 1, false, 1, false, nullptr},
    };
    for (const auto& c : cases) {
        Env env;
        // Bound as a reference, so the checks after the load see what that load recorded.
        const auto& crumbs = env.telemetry.diagnostics;
        env.store("routingModeEnvelopeV1", c.envelope);
        if (c.perKeyIndex) env.store("proxyTypeIndex", Json(*c.perKeyIndex));
        env.store("directPriority", Json(c.perKeyFlag));
        const auto s = env.load();
        EXPECT_EQ(s.proxyTypeIndex, c.index) << c.envelope.dump();
        EXPECT_EQ(s.directPriority, c.flag) << c.envelope.dump();
        if (c.rejection) {
            ASSERT_EQ(crumbs.size(), 1u) << c.envelope.dump();
            EXPECT_EQ(crumbs[0].phase, QStringLiteral("settings.routing_mode_envelope_rejected.") + c.rejection);
            EXPECT_EQ(crumbs[0].options.data["envelope_context"], "load");
        } else {
            EXPECT_TRUE(crumbs.empty()) << c.envelope.dump();
        }
    }
}

// The snapshot returns repaired settings but leaves the store alone, handing the writes back as
// effects. They are applied later, after a save has been prepared with the force policy captured
// at load.
TEST(SettingsLoad, SnapshotDefersRepairsUntilApplied) {
    Env env(rcConfig({{"dns.dns2_default", rcEntry("9.9.9.9", true)}}));
    env.store("refreshInterval", Json("30d"));
    auto result = runTask(env.svc->loadSettingsSnapshot());
    ASSERT_TRUE(std::holds_alternative<SnapshotLoaded>(result));
    auto& loaded = std::get<SnapshotLoaded>(result);
    EXPECT_EQ(loaded.settings.refreshInterval, QStringLiteral("7d"));
    EXPECT_EQ(env.prefs.value(QStringLiteral("refreshInterval")), Json("30d"));
    // One effect is expected, for the interval: 30d is already 7d in the settings while the store
    // still holds 30d. The forced dns2 adds none.
    ASSERT_EQ(loaded.deferredEffects.effects().size(), 1);
    EXPECT_EQ(loaded.deferredEffects.effects()[0].operation, QStringLiteral("settings_refresh_interval_migrate"));
    EXPECT_TRUE(loaded.forcePolicyAtLoad.lockedPreferenceKeys().contains(QStringLiteral("dns2")));
    EXPECT_TRUE(loaded.forcedKeys.contains(QStringLiteral("dns2")));

    auto prepared = runTask(env.svc->prepareSettingsSave(loaded.forcePolicyAtLoad));
    ASSERT_TRUE(std::holds_alternative<SettingsSaveReady>(prepared));
    auto applied = runTask(env.svc->applyPendingMigrationEffects(loaded.deferredEffects, std::get<SettingsSaveReady>(prepared)));
    EXPECT_TRUE(applied.allApplied());
    EXPECT_EQ(env.prefs.value(QStringLiteral("refreshInterval")), Json("7d"));

    // A locked key is skipped and counted as pending, without aborting.
    SettingsMigrationEffects locked;
    // Built by hand, because the load above produced no effect for the locked dns2.
    locked.append({SettingsMigrationEffect::Kind::safeString, QStringLiteral("dns2"), QStringLiteral("1.1.1.1"),
                   QStringLiteral("settings_dns2_migrate"), std::nullopt});
    auto r = runTask(env.svc->applyPendingMigrationEffects(locked, std::get<SettingsSaveReady>(prepared)));
    EXPECT_FALSE(r.allApplied());
    EXPECT_FALSE(r.abortsApply());
    EXPECT_EQ(r.pending, 1);
    EXPECT_FALSE(env.prefs.value(QStringLiteral("dns2")));
    // An empty list counts as fully applied, so a caller with nothing to repair needs no special
    // case.
    EXPECT_TRUE(runTask(env.svc->applyPendingMigrationEffects({}, std::get<SettingsSaveReady>(prepared))).allApplied());
}

TEST(SettingsLoad, AMalformedDocumentIsGroupedByWhatBrokeTheReader) {
    // Takes the message from the real parser, so the groups are checked against its actual
    // wording. A text that parses gives an empty message, which the assertion in the loop below
    // turns into a failure.
    auto readerMessage = [](const std::string& text) {
        try {
            (void)Json::parse(text);
        } catch (const Json::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    // The explicit lengths 17 and 8 keep the NUL bytes: without the first, the string would end
    // after 12 characters and test a cut-off document instead. The first row has no source, so its
    // NUL must be recognised from the message; the second has a plain message, so it must be found
    // in the source. Text left over after a complete value, as in "[1] x", belongs to the general
    // group and not to unexpected_end.
    const struct {
        QString message, source, fingerprint;
    } cases[] = {
        {readerMessage(std::string("{\"dns1\":\"1.1\0.1\"}", 17)), QString(), "nul_bytes"},
        {QStringLiteral("syntax error"), QString::fromUtf8("{\"a\":1}\0", 8), "nul_bytes"},
        {readerMessage("{\"dns1\":"), QString(), "unexpected_end"},
        {QStringLiteral("Unexpected character (at offset 3)"), QString(), "unexpected_character"},
        {readerMessage("[1] x"), QString(), "format_exception"},
        {QStringLiteral("type must be string, but is number"), QString(), "format_exception"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.message.isEmpty());
        EXPECT_EQ(settingsFormatExceptionFingerprint(c.message, c.source), c.fingerprint) << c.message.toStdString();
    }
}
