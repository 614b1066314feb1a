/*
 * Saves, loads, clears and updates settings through SettingsService over an in-memory preference
 * store, then compares the store's values and its write log with what should be there. SettingsEnv
 * joins the store, a clock the test can move and a remote configuration; a test usually seeds keys
 * with store, loads, edits the loaded settings and saves them. Forced remote values, refused
 * writes and writes cut off midway are the main disturbances. Order matters throughout: a value
 * has to be stored before the load that should see it, and the log cleared before the operation
 * whose writes are checked. The last test needs no store and only classifies write results.
 */
#include "core/async/with_timeout.h"
#include "settings_env.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

using Env = SettingsEnv;

// Filter for the write log. Indices such as w[0] in the routing test count only writes to these
// four keys, so other settings can be saved in between without shifting them.
const QStringList kRoutingKeys = {"proxyTypeIndex", "directPriority", "directPriorityDormant", "routingModeEnvelopeV1"};

// Builds a new remote configuration and a new settings service over the given store, so the pair
// comes from what the store holds and not from anything a previous service kept in memory.
std::pair<int, bool> loadedPair(MemoryPreferences& prefs) {
    RemoteConfigService rc(&prefs, nullptr, &Clock::instance(), kTestSigningKey);
    SettingsService svc(&prefs, &rc);
    const auto s = runTask(svc.loadSettings());
    return {s.proxyTypeIndex, s.directPriority};
}

} // namespace

// A save with no forced value. Two keys of an older shape are stored first, so the same save also
// shows them being replaced.
TEST(SettingsSave, WritesEveryKeyOnceWithoutForces) {
    Env env;
    env.store("bypassDomains", Json::array({"old.test"}));
    env.store("lanBypassConfig", Json("{\"enabled\":true}"));
    auto s = env.load();
    s.customProxyConfigId = QStringLiteral("cfg-1");
    s.linuxIsAdmin = true;
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::applied);

    QStringList keys = env.prefs.writtenKeys();
    keys.removeAll(QStringLiteral("routingModeEnvelopeV1"));  // sealed first, then rewritten
    // A set drops repeats, so a key written twice makes it smaller than the list: three writes to
    // two keys would give 2 against 3.
    QSet<QString> unique(keys.begin(), keys.end());
    EXPECT_EQ(unique.size(), keys.size()) << keys.join(',').toStdString();
    // Global mode: the retention slot goes first, then the pair, then the auto-sync choice.
    EXPECT_EQ(keys.mid(0, 4), (QStringList{"directPriorityDormant", "directPriority", "proxyTypeIndex", "enableAutoSettingsSync"}));
    // Domain rules are saved under domainRulesJson, checked below, so a write to domainRules would
    // be a write to the old key.
    for (const char* never : {"directPriorityModeEnabled", "quicCnExemptEnabled", "appleStoreSuffixCarveout", "domainRules",
                              "windowsIsAdmin", "windowsSettingsBlobV1"})
        EXPECT_FALSE(keys.contains(QLatin1String(never))) << never;
    // The old keys are gone once the save succeeds. The domain from bypassDomains lives on in
    // domainRulesJson as a rule with the action direct.
    EXPECT_FALSE(env.prefs.value(QStringLiteral("bypassDomains")));
    EXPECT_FALSE(env.prefs.value(QStringLiteral("lanBypassConfig")));
    // The two lists have different stored shapes: the actions are one text that contains JSON,
    // while the inverses are a real array whose elements are the texts "true" and "false".
    EXPECT_EQ(env.prefs.value(QStringLiteral("customRuleActions")), Json(R"(["proxy","block","direct","direct","proxy","direct"])"));
    EXPECT_EQ(env.prefs.value(QStringLiteral("customRuleInverses")), Json::array({"true", "true", "false", "false", "true", "false"}));
    EXPECT_EQ(env.prefs.value(QStringLiteral("customProxyConfigId")), Json("cfg-1"));
    EXPECT_EQ(env.prefs.value(QStringLiteral("linuxIsAdmin")), Json(true));
    EXPECT_EQ(env.prefs.value(QStringLiteral("domainRulesJson")), Json(R"([{"domain":"old.test","action":"direct"}])"));

    // What was saved loads back unchanged.
    const auto again = env.load();
    // Comparing the dumped texts covers the whole settings object at once, so a field that is lost
    // or altered between save and load shows up without being named here.
    EXPECT_EQ(dumpJson(again.toJson()), dumpJson(s.toJson()));
}

TEST(SettingsSave, ForcedValueIsNeverWrittenOverTheUsersOwn) {
    // The third value, true, turns an entry into a force: the load returns it even where the user
    // has stored something else. Only dns1 and bypassDomains have a stored value; themeMode has
    // none.
    Env env(rcConfig({{"dns.dns1_default", rcEntry("https://forced/dns", true)},
                      {"ux.theme_mode_default", rcEntry(0, true)},
                      {"bypass.bypass_domains_default", rcEntry(Json::array({"f.test"}), true)}}));
    env.store("dns1", Json("https://mine/dns"));
    env.store("bypassDomains", Json::array({"mine.test"}));
    auto s = env.load();
    EXPECT_EQ(s.dns1, QStringLiteral("https://forced/dns"));
    EXPECT_EQ(s.themeMode, 0);
    // An edit to a key that is not forced. It must reach the store, which shows that the lock
    // works per key and does not hold back the whole save.
    s.hopInterval = QStringLiteral("10s");
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::applied);
    EXPECT_EQ(env.prefs.value(QStringLiteral("dns1")), Json("https://mine/dns"));
    EXPECT_FALSE(env.prefs.value(QStringLiteral("themeMode")));  // never stored by the user: stays absent
    EXPECT_EQ(env.prefs.value(QStringLiteral("bypassDomains")), Json::array({"mine.test"}));  // preserved
    // While the bypass list is forced, the save must not convert it into domain rules. Rules
    // written now could carry the forced f.test into the user's own data after the force ends.
    EXPECT_FALSE(env.prefs.value(QStringLiteral("domainRulesJson")));
    EXPECT_EQ(env.prefs.value(QStringLiteral("hopInterval")), Json("10s"));

    // When the force ends the user's own values come back.
    env.setRemote(rcConfig({}));
    const auto after = env.load();
    EXPECT_EQ(after.dns1, QStringLiteral("https://mine/dns"));
    // With no stored value and no remote entry left, the theme falls back to the built-in 2. A 0
    // here would mean that the save had stored the forced value.
    EXPECT_EQ(after.themeMode, 2);
    // The single rule is built from the old bypassDomains value, which the locked save left in
    // place for this conversion.
    ASSERT_EQ(after.domainRules.size(), 1);
    EXPECT_EQ(after.domainRules[0].domain(), QStringLiteral("mine.test"));
}

// Each kind of write honours the lock: a bool, an integer, a text list, an optional text, and the
// removal of an optional value. The user's stored value stays, whatever the save carries.
TEST(SettingsSave, ForcedLockHoldsForEveryKindOfWrite) {
    Env env(rcConfig({{"dns.enable_fakeip_default", rcEntry(true, true)},
                      {"hysteria2.hy2_custom_speed_mbps_default", rcEntry(500, true)},
                      {"split_tunnel.app_bypass_packages_default", rcEntry(Json::array({"forced.app"}), true)},
                      {"proxy_chain.proxy_chain_server_default", rcEntry("forced.example", true)},
                      {"proxy_chain.proxy_chain_remark_default", rcEntry("forced remark", true)},
                      {"platform.linux_use_tun_default", rcEntry(false, true)}}));
    // Each stored value differs from the forced one above, for example 100 against 500, so a
    // forced value leaking into the store cannot go unnoticed.
    const struct {
        const char* key;
        Json mine;
    } rows[] = {{"enableFakeIp", Json(false)},
                {"hy2CustomSpeedMbps", Json(100)},
                {"appBypassPackages", Json::array({"mine.app"})},
                {"proxyChainServer", Json("mine.example")},
                {"proxyChainRemark", Json("my remark")},
                {"linuxUseTunMode", Json(true)}};
    for (const auto& row : rows) env.store(row.key, row.mine);
    auto s = env.load();
    // The forces are in effect: the loaded settings carry the forced values.
    EXPECT_TRUE(s.enableFakeIp);
    EXPECT_EQ(s.hy2CustomSpeedMbps, 500);
    EXPECT_EQ(s.appBypassPackages, QStringList{"forced.app"});
    EXPECT_EQ(s.proxyChainServer, QStringLiteral("forced.example"));
    EXPECT_EQ(s.linuxUseTunMode, false);
    // A save that would remove two of them.
    s.proxyChainRemark = std::nullopt;
    // For an optional field, nullopt asks the save to remove the key. Under the lock the removal
    // has to be skipped just like an overwrite, so the stored true must survive.
    s.linuxUseTunMode = std::nullopt;
    s.hopInterval = QStringLiteral("10s");
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::applied);
    for (const auto& row : rows) EXPECT_EQ(env.prefs.value(QString::fromLatin1(row.key)), row.mine) << row.key;
    EXPECT_EQ(env.prefs.value(QStringLiteral("hopInterval")), Json("10s"));
}

TEST(SettingsSave, ForceThatEndedDuringTheEditWritesBackTheStoredValue) {
    Env env(rcConfig({{"dns.dns1_default", rcEntry("https://forced/dns", true)}}));
    env.store("dns1", Json("https://mine/dns"));
    auto s = env.load();
    // Taken before the remote configuration changes. Afterwards the current policy no longer shows
    // that dns1 was forced when the settings were loaded, and the forced text in s would look like
    // the user's own edit.
    const auto policyAtLoad = env.svc->forcePolicyAtLastLoad();
    env.setRemote(rcConfig({}));  // the force ends while the screen is open
    // Passing the policy from load time lets the save recognise dns1 as a value that came from the
    // force, although no force applies any more.
    auto prepared = runTask(env.svc->prepareSettingsSave(policyAtLoad));
    ASSERT_TRUE(std::holds_alternative<SettingsSaveReady>(prepared));
    const auto ready = std::get<SettingsSaveReady>(prepared);
    EXPECT_EQ(runTask(env.svc->saveSettingsWithOutcome(s, {}, std::nullopt, ready)), SettingsSaveOutcome::applied);
    EXPECT_EQ(env.prefs.value(QStringLiteral("dns1")), Json("https://mine/dns"));
    // The settings s still carry the forced text after the save. materializeCommitted gives the
    // version that matches the store, so a caller that goes on working with the settings should
    // take that one.
    EXPECT_EQ(ready.materializeCommitted(s).dns1, QStringLiteral("https://mine/dns"));
}

// The port is forced, so its stored value has to be preserved, but 10081.5 is not a whole number.
// The save gives up with forceOverlayReadFailed, and the empty log shows that no other key was
// written first.
TEST(SettingsSave, UnwritableStoredShapeUnderALockedKeyAbortsBeforeAnyWrite) {
    Env env(rcConfig({{"ports.network_sharing_port", rcEntry(10090, true)}}));
    env.store("networkSharingPort", Json(10081.5));
    auto s = env.load();
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::forceOverlayReadFailed);
    EXPECT_TRUE(env.prefs.log.empty());
}

// Going from (1, false) to (0, true) takes five writes: the envelope with the old pair, the flag,
// the index, the envelope with the new pair, then the dormant flag. If only the first two land,
// the plain keys read (1, true), which is neither pair, while the envelope still holds the old one
// complete.
TEST(SettingsSave, RoutingPairIsSealedThenWrittenBehindItsEnvelope) {
    Env env;
    env.store("proxyTypeIndex", Json(1));
    env.store("directPriority", Json(false));
    auto s = env.load();
    s.proxyTypeIndex = 0;
    s.directPriority = true;
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::applied);
    const auto w = env.writesOf(kRoutingKeys);
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0].key, QStringLiteral("routingModeEnvelopeV1"));
    // The envelope is stored as a text containing JSON, so this compares characters, including the
    // order of the two keys.
    EXPECT_EQ(w[0].value, Json(R"({"proxyTypeIndex":1,"directPriority":false})"));
    EXPECT_EQ(w[1].key, QStringLiteral("directPriority"));
    EXPECT_EQ(w[2].key, QStringLiteral("proxyTypeIndex"));
    EXPECT_EQ(w[3].key, QStringLiteral("routingModeEnvelopeV1"));
    EXPECT_EQ(w[3].value, Json(R"({"proxyTypeIndex":0,"directPriority":true})"));
    EXPECT_EQ(w[4].key, QStringLiteral("directPriorityDormant"));
}

// Runs 5 starting states, 3 targets and 6 stopping points, 90 cases in all. Each uses its own
// store, so that nothing carries over from the case before.
TEST(SettingsSave, InterruptedPairLoadsTheOldOrTheNewNeverAMix) {
    // An empty optional means that the key is absent from the store, which is not the same as a
    // stored 0 or false.
    struct Start {
        std::optional<int> index;
        std::optional<bool> flag;
        bool envelope;
    };
    // A start with an envelope must also have an index and a flag, because both are dereferenced
    // when the envelope text is built.
    const Start starts[] = {{1, false, false}, {1, false, true}, {0, false, true}, {0, true, false}, {std::nullopt, std::nullopt, false}};
    const std::pair<int, bool> targets[] = {{0, true}, {0, false}, {1, false}};
    for (const auto& start : starts) {
        for (const auto& target : targets) {
            // A full routing change makes up to five writes, so 0 to 5 covers a stop before the
            // first one, between any two, and after the last.
            for (int stop = 0; stop <= 5; ++stop) {
                MemoryPreferences prefs;
                if (start.index) prefs.values.insert(QStringLiteral("proxyTypeIndex"), Json(*start.index));
                if (start.flag) prefs.values.insert(QStringLiteral("directPriority"), Json(*start.flag));
                if (start.envelope)
                    prefs.values.insert(QStringLiteral("routingModeEnvelopeV1"),
                                        Json(dumpJson(Json{{"proxyTypeIndex", *start.index}, {"directPriority", *start.flag}})));
                // Read before the edit through its own service, so that a start without stored
                // keys is compared with the defaults it really loads as.
                const auto old = loadedPair(prefs);
                RemoteConfigService rc(&prefs, nullptr, &Clock::instance(), kTestSigningKey);
                SettingsService svc(&prefs, &rc);
                auto s = runTask(svc.loadSettings());
                s.proxyTypeIndex = target.first;
                s.directPriority = target.second;
                prefs.log.clear();
                prefs.stopAfterWrites = stop;
                // A stop at 0 means that no write lands at all, which is set up through refuseAll.
                prefs.refuseAll = stop == 0;
                runTask(svc.saveSettingsWithOutcome(s));
                // Both limits are lifted before the second load, which then meets the half-written
                // state with a working store, as after a restart.
                prefs.refuseAll = false;
                prefs.stopAfterWrites = -1;
                const auto now = loadedPair(prefs);
                // Both values must come from the same pair. For old (1, false) and target (0,
                // true), a result of (0, false) or (1, true) fails.
                EXPECT_TRUE(now == old || now == target)
                    << "start=(" << start.index.value_or(-1) << "," << start.flag.value_or(false) << ",env=" << start.envelope
                    << ") target=(" << target.first << "," << target.second << ") stop=" << stop << " loaded=(" << now.first
                    << "," << now.second << ")";
            }
        }
    }
}

TEST(SettingsSave, RefusedKeysAreReportedAndTheRestStillWritten) {
    Env env;
    auto s = env.load();
    // One refused ordinary key makes the outcome storageWriteFailed, yet the save carries on with
    // the others. A failed outcome therefore does not mean that the store is unchanged.
    env.prefs.refused.insert(QStringLiteral("hopInterval"));
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::storageWriteFailed);
    EXPECT_TRUE(env.prefs.value(QStringLiteral("stackType")));
    EXPECT_TRUE(env.prefs.value(QStringLiteral("githubSourceCustomUrl")));

    // The callback tells whether the session is still current. Answering false from the start
    // stops the save before its first write.
    Env stale;
    auto t = stale.load();
    EXPECT_EQ(stale.save(t, [] { return std::optional<bool>(false); }), SettingsSaveOutcome::refusedStaleSession);
    EXPECT_TRUE(stale.prefs.log.empty());
    int calls = 0;
    // The callback says true on its first call and false afterwards, as if the session changed
    // during the save. The outcome is the same as above although the values are now stored, so
    // refusedStaleSession alone does not tell whether anything was written.
    EXPECT_EQ(stale.save(t, [&] { return std::optional<bool>(++calls == 1); }), SettingsSaveOutcome::refusedStaleSession);
    EXPECT_TRUE(stale.prefs.value(QStringLiteral("dns1")));  // the writes had landed
}

// The save corrects the caller's settings object as well as the store: "30D " becomes "7d" in
// both. A caller that keeps a copy from before the save would hold different values.
TEST(SettingsSave, NormalisesTheSettingsItSaves) {
    Env env;
    auto s = env.load();
    s.refreshInterval = QStringLiteral("30D ");
    s.domainStrategy = QStringLiteral("ipv6_only");
    // Adds a URL without a matching action. The default actions end in direct, so a last action of
    // block shows that the save supplied one for the new URL.
    s.customRuleUrls << QStringLiteral("x/category-porn.srs");
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::applied);
    EXPECT_EQ(s.refreshInterval, QStringLiteral("7d"));
    EXPECT_EQ(env.prefs.value(QStringLiteral("refreshInterval")), Json("7d"));
    EXPECT_EQ(env.prefs.value(QStringLiteral("domainStrategy")), Json("prefer_ipv6"));
    EXPECT_EQ(s.customRuleActions.last(), CustomRuleAction::block);
}

TEST(SettingsSave, OptOutNoteIsSupersededOrReArmed) {
    Env env;
    env.store("enableAutoSettingsSync", Json(false));
    env.prefs.refused.insert(QStringLiteral("enableAutoSettingsSync"));
    // The stored false cannot be removed, so the call reports failure and leaves a pending note
    // that the removal is still owed.
    EXPECT_FALSE(runTask(env.svc->clearAutoSettingsSyncPreference()));
    EXPECT_EQ(env.prefs.value(QStringLiteral("auto_sync_optout_clear_pending")), Json(true));

    auto s = env.load();
    // The note outranks the stored false, so the load already shows auto sync as on.
    EXPECT_TRUE(s.enableAutoSettingsSync);
    // The choice itself is still refused. The note has to be back afterwards, or the next load
    // would find only the old false and bring the opt-out back.
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::storageWriteFailed);
    EXPECT_EQ(env.prefs.value(QStringLiteral("auto_sync_optout_clear_pending")), Json(true));  // re-armed
    // Unlike a refused hopInterval, a refused auto-sync choice ends the save.
    EXPECT_FALSE(env.prefs.value(QStringLiteral("dns1")));  // nothing after the refused write

    env.prefs.refused.clear();
    env.prefs.log.clear();
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::applied);
    EXPECT_FALSE(env.prefs.value(QStringLiteral("auto_sync_optout_clear_pending")));
    // The note is dealt with before any other key, and the new choice is written after it.
    EXPECT_EQ(env.prefs.log.front().key, QStringLiteral("auto_sync_optout_clear_pending"));
    EXPECT_EQ(env.prefs.value(QStringLiteral("enableAutoSettingsSync")), Json(true));
}

TEST(SettingsOperations, ClearRemovesEverySettingsKeyAndReportsRefusals) {
    // Pins the size of the list. A settings key that is added but not listed would outlive a
    // clear, so this number has to change together with the list.
    EXPECT_EQ(SettingsService::clearedSettingsKeys().size(), 94);
    Env env;
    auto s = env.load();
    s.proxyTypeIndex = 0;
    env.save(s);
    // An old key and a foreign one: the clear has to remove the first, which current saves do not
    // write, and leave the second alone.
    env.store("domainRules", Json::array({"legacy"}));
    env.store("unrelated", Json(1));
    EXPECT_TRUE(runTask(env.svc->clearSettings()));
    QStringList left = env.prefs.values.keys();
    left.sort();
    EXPECT_EQ(left, QStringList{"unrelated"});

    env.save(s);
    env.prefs.refused.insert(QStringLiteral("blockAds"));
    // A refused removal makes the result false but does not stop the clear: dns1 and the routing
    // pair still go.
    EXPECT_FALSE(runTask(env.svc->clearSettings()));
    EXPECT_FALSE(env.prefs.value(QStringLiteral("dns1")));
    EXPECT_FALSE(env.prefs.value(QStringLiteral("proxyTypeIndex")));

    // Assigning replaces the whole set, so blockAds can be removed again and only the envelope is
    // refused.
    env.prefs.refused = {QStringLiteral("routingModeEnvelopeV1")};
    env.store("proxyTypeIndex", Json(0));
    env.store("dns1", Json("x"));
    EXPECT_FALSE(runTask(env.svc->clearSettings()));
    EXPECT_TRUE(env.prefs.value(QStringLiteral("proxyTypeIndex")));  // pair untouched when it cannot be sealed
    EXPECT_FALSE(env.prefs.value(QStringLiteral("dns1")));
}

// Updating directPriority on its own would skip the envelope that keeps it in step with
// proxyTypeIndex. The call throws before the store is even opened, as the empty list of opens
// shows.
TEST(SettingsOperations, UpdateSettingRefusesRoutingKeys) {
    Env env;
    EXPECT_THROW(runTask(env.svc->updateSetting(QStringLiteral("directPriority"), true)), RoutingKeyNotWritableBySettingUpdate);
    EXPECT_TRUE(env.prefs.opens.isEmpty());
    EXPECT_TRUE(runTask(env.svc->updateSetting(QStringLiteral("themeMode"), 1)));
    EXPECT_EQ(env.prefs.value(QStringLiteral("themeMode")), Json(1));
    EXPECT_EQ(env.prefs.log.back().label, QStringLiteral("settings_update_themeMode"));
}

// The clock counts milliseconds and 86,400,000 make a day. Weekly is not due after 6 days but is
// due after exactly 7, so the limit itself counts as reached.
TEST(SettingsOperations, NotificationMarkerFollowsTheFrequency) {
    Env env;
    env.store("notificationFrequency", Json("weekly"));
    runTask(env.svc->markNotificationsShown());
    env.clock.advance(6LL * 86'400'000);
    EXPECT_FALSE(runTask(env.svc->shouldShowNotifications()));
    env.clock.advance(86'400'000);
    EXPECT_TRUE(runTask(env.svc->shouldShowNotifications()));
    env.store("notificationFrequency", Json("hourly"));
    EXPECT_TRUE(runTask(env.svc->shouldShowNotifications()));
    // The switch wins over the frequency: a notification that was due a moment ago is now held
    // back.
    env.store("showNotificationsOnRefresh", Json(false));
    EXPECT_FALSE(runTask(env.svc->shouldShowNotifications()));
}

// Saves sharing as on, resets the network settings, saves again and then asks whether the reset
// reached the store. The one reload shows that the check reads the store afresh.
TEST(SettingsOperations, NetworkResetCheckReadsTheDrainedFileWithinTwoSeconds) {
    Env env;
    auto s = env.load();
    s.customProxyConfigId = QStringLiteral("cfg");
    s.enableNetworkSharing = true;
    env.save(s);
    s.resetNetworkSettingsToDefaults();
    env.save(s);
    EXPECT_TRUE(runTask(env.svc->verifyNetworkResetPersisted()));
    EXPECT_EQ(env.prefs.reloads, 1);

    // Puts the value back behind the service's back, so the check has to notice a store that no
    // longer matches the reset.
    env.store("enableNetworkSharing", Json(true));
    EXPECT_FALSE(runTask(env.svc->verifyNetworkResetPersisted()));

    Completer<bool> never;
    // A coroutine lambda keeps its captures in the lambda object, not in the coroutine. Storing it
    // in onReload keeps f alive while the reload is suspended.
    env.prefs.onReload = [f = never.future()]() -> Task<bool> { co_return co_await f; };
    // The reload cannot finish, so the check has to end by its own time limit. Moving the test
    // clock by up to 2100 ms passes the two seconds without real waiting, and the result is false
    // with a recorded failure.
    auto pending = share(env.svc->verifyNetworkResetPersisted());
    ASSERT_TRUE(advanceUntilDone(env.clock, pending, 2100));
    EXPECT_FALSE(waitFor(pending));
    EXPECT_TRUE(env.prefs.failures.last().startsWith(QStringLiteral("settings_reset_verify")));
    never.complete(true);
    test::drainEvents();  // the abandoned check ends while its store is still there
}

TEST(SettingsDefaults, EffectiveDefaultsAndCommittedValues) {
    // Entries without the third value are defaults and not forces. Several are unusable on
    // purpose, such as 5 for the proxy type, to show what takes their place.
    Env env(rcConfig({{"mode.proxy_type_default", rcEntry(5)},
                      {"rules.custom_rule_urls_default", rcEntry(Json::array({"x/geosite/category-ads-all.srs", "x/geoip/cn.srs"}))},
                      {"domain_rules.domain_rules_default", rcEntry("[]")},
                      {"bypass.bypass_domains_default", rcEntry(Json::array({"b.test"}))},
                      {"dns.dns2_default", rcEntry("not-an-ip")},
                      {"notifications.poll_interval_seconds", rcEntry(5)},
                      {"dns.dns1_default", rcEntry("https://r/dns")},
                      {"ux.language_preference_default", rcEntry("")},
                      {"features.enable_bypass_domains_default", rcEntry(true)},
                      {"tun.stack_type_default", rcEntry("system")},
                      {"features.enable_clash_api_default", rcEntry(false)}}));
    const auto d = env.svc->effectiveDefaultSettings();
    EXPECT_EQ(d.dns1, QStringLiteral("https://r/dns"));
    EXPECT_EQ(d.languagePreference, QStringLiteral("follow_the_system"));  // an empty text is no default
    EXPECT_TRUE(d.enableDomainRules);                                      // from the older key
    EXPECT_EQ(d.stackType, QStringLiteral("gvisor"));                      // not synced: built-in default
    EXPECT_TRUE(d.enableClashApi);
    // The remote 5 is not taken over as the index; the result is 1.
    EXPECT_EQ(d.proxyTypeIndex, 1);
    // Only URLs were given, so the actions are derived for them: the ads list gets block and the
    // cn list gets direct.
    EXPECT_EQ(d.customRuleActions, (QList<CustomRuleAction>{CustomRuleAction::block, CustomRuleAction::direct}));
    // The text "[]" is a real, empty list. It wins over the older bypass default, so b.test does
    // not become a rule.
    EXPECT_TRUE(d.domainRules.isEmpty());
    // The remote value of 5 seconds is not accepted, and the result is 60.
    EXPECT_EQ(d.pollIntervalSeconds, 60);
    // Only the exact text "true" counts as true; "TRUE" decodes to false.
    EXPECT_EQ(SettingsService::decodeCommittedValue(QStringLiteral("customRuleInverses"), Json::array({"true", "TRUE"})),
              Json::array({true, false}));
    // The remote default "not-an-ip" is unusable, so an absent dns2 resolves to 8.8.8.8. The port
    // on the next line has no default and resolves to null.
    EXPECT_EQ(env.svc->resolveAbsentCommitted(QStringLiteral("dns2"), QStringLiteral("dns2")), Json("8.8.8.8"));
    EXPECT_EQ(env.svc->resolveAbsentCommitted(QStringLiteral("proxyChainPort"), QStringLiteral("unbound")), Json());
    EXPECT_EQ(SettingsService::legacySettingsKeys().size(), 92);

    MemoryPreferences prefs;
    // The value is stored as a text, but the map returns it as a parsed object. Keys missing from
    // the store do not appear in the map at all.
    prefs.values.insert(QStringLiteral("lanBypassConfig"), Json(R"({"enabled":true})"));
    EXPECT_EQ(SettingsService::loadLegacySettingsMap(*runTask(prefs.open(QStringLiteral("t")))).dump(),
              R"({"lanBypassConfig":{"enabled":true}})");
}

TEST(SettingsSave, ResolverTextThatMakesNoServerIsRefusedAsTyped) {
    Env env;
    auto s = env.load();
    s.dns1 = QStringLiteral("dns.example.net");  // neither an address nor https://, h3://, tls://
    // A valid change in the same edit, there to show that the refusal covers the whole save and
    // not just dns1.
    s.blockAds = !s.blockAds;
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::storageWriteFailed);
    EXPECT_FALSE(env.prefs.value(QStringLiteral("dns1")));
    EXPECT_FALSE(env.prefs.value(QStringLiteral("blockAds"))) << "nothing of the refused edit is written";

    s.dns1 = QStringLiteral("tls://dns.example.net:853");
    EXPECT_EQ(env.save(s), SettingsSaveOutcome::applied);
    EXPECT_EQ(env.prefs.value(QStringLiteral("dns1")), Json("tls://dns.example.net:853"));

    // An unusable text stored by an older version does not block other edits.
    env.store("dns1", Json("resolver.lan"));
    // The resolver text is unusable but equals what was loaded, so it does not count as an edit.
    // Checking it on each save would lock the user out of all other settings until it was
    // corrected.
    auto t = env.load();
    ASSERT_EQ(t.dns1, QStringLiteral("resolver.lan"));
    t.blockAds = !t.blockAds;
    EXPECT_EQ(env.save(t), SettingsSaveOutcome::applied);
    EXPECT_EQ(env.prefs.value(QStringLiteral("blockAds")), Json(t.blockAds));
}

// Only a refused write stops its caller's side effects; a superseded edit and every landed write do
// not. Only the three applied results count as landed (a superseded edit is not on disk).
TEST(SettingsWriteResults, OnlyARefusedWriteAbortsSideEffects) {
    // The two answers are not opposites: a superseded edit neither aborts nor lands, so one cannot
    // be worked out from the other.
    struct Case {
        SettingsWriteResult result;
        bool aborts;
        bool landed;
    };
    const Case cases[] = {
        {SettingsWriteResult::applied, false, true},
        {SettingsWriteResult::appliedButSyncMarkerFailed, false, true},
        {SettingsWriteResult::appliedWithDormantCleanupPending, false, true},
        {SettingsWriteResult::supersededByNewerEdit, false, false},
        {SettingsWriteResult::refusedStaleSession, true, false},
        {SettingsWriteResult::storageWriteFailed, true, false},
        {SettingsWriteResult::forceOverlayReadFailed, true, false},
        {SettingsWriteResult::snapshotReadFailed, true, false},
        {SettingsWriteResult::migrationChainRefused, true, false},
    };
    for (const Case& c : cases) {
        // The printed result name tells which row failed, since all rows share these two checks.
        EXPECT_EQ(SettingsWriteResultX::abortsSideEffects(c.result), c.aborts) << settingsWriteResultName(c.result).toStdString();
        EXPECT_EQ(SettingsWriteResultX::landed(c.result), c.landed) << settingsWriteResultName(c.result).toStdString();
    }
}
