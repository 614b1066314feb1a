/*
 * Works out which settings an active remote force locks against a save or a settings sync. Rules
 * and key lists are derived once from the settings field table and then kept for the life of the
 * process; whether a force is active is asked anew on each call. For saves, `capture` turns the
 * rules and the active forces into a policy, and two policies can be joined with `unionWith`. Sync
 * takes a separate path through its own key map. The remaining functions filter settings maps and
 * find the remote key behind a stored key.
 */
#include "services/settings/forced_persistence.h"

#include "models/saved_settings.h"
#include "services/settings/remote_config_service.h"

#include <QSet>
#include <array>
#include <stdexcept>
#include <string_view>

namespace qn {

namespace {

// The size is part of the type, so it must change with the list. One entry too many does not
// compile; one too few leaves a null pointer at the end, which would enter the lookup set as an
// empty text.
constexpr std::array<const char*, 90> kForceOverridableKeys = {
    // rules
    "rules.base_url", "rules.default_rule_sets", "rules.ads_rule_set", "rules.porn_rule_set",
    "rules.inverse_rule_tags", "rules.use_remote_rule_sets_default", "rules.use_custom_rules_default",
    "rules.custom_rule_urls_default", "rules.custom_rule_inverses_default", "rules.custom_rule_actions_default",
    "rules.rule_set_download_detour_default",
    // dns
    "dns.dns1_default", "dns.dns2_default", "dns.enable_fakeip_default", "dns.prevent_dns_leak_default",
    "dns.block_dns_leak_protocols_default", "dns.block_dot_default", "dns.block_quic_default",
    "dns.block_stun_default",
    "gaming.bypass_domains", "gaming.bypass_ports",
    "apns.push_domain_suffixes", "apns.push_domain_ports", "apns.push_ip_cidrs", "apns.push_ip_ports",
    "ports.network_sharing_port", "strategy.default_domain_strategy", "tun.stack_type_default",
    // features
    "features.enable_clash_api_default", "features.unified_outbound_switching_default",
    "features.enable_android_auto_detect_interface_default", "features.enable_android_auto_detect_interface_fallback",
    "features.enable_experimental_cache", "features.block_ads_default", "features.block_porn_default",
    "features.proxy_all_apple_traffic_default", "features.proxy_apple_push_default",
    "features.capture_all_traffic_for_push_default", "features.reject_ipv6_in_ipv4_only_default",
    "features.quic_cn_exempt_default", "features.cn_ipv6_global_carveout_default",
    "features.ruleset_detour_pin_default", "features.auto_group_seed_default",
    "features.linux_tun_prefer_ipv6_guard_default", "features.windows_ipv4_only_v4_only_tun_default",
    "features.apple_store_suffix_carveout_default", "features.direct_priority_mode_enabled_default",
    "features.direct_priority_card_enabled", "features.proxy_chain_banner_default",
    "features.ipv6_only_underlay_guard_default", "features.android_vpn_restore_enabled_default",
    "features.android_vpn_restore_contract_v2_default", "features.self_hosted_sentry_enabled",
    "rules.disabled_default_rule_sets_default",
    "features.enable_lan_bypass_default", "features.enable_gaming_bypass_default",
    "features.enable_ip_detection_proxy_default", "features.enable_auto_reconnect_default",
    "features.enable_network_sharing_default", "features.enable_bypass_domains_default",
    "features.enable_domain_rules_default",
    "bypass.bypass_domains_default", "domain_rules.domain_rules_default",
    "intervals.hop_interval_default", "intervals.refresh_interval_default", "intervals.enable_periodic_refresh_default",
    "notifications.show_notifications_on_refresh_default", "notifications.notification_frequency_default",
    "notifications.poll_interval_seconds", "notifications.os_notifications_enabled_default",
    "hysteria2.hy2_speed_mode_default", "hysteria2.hy2_custom_speed_mbps_default",
    "split_tunnel.enable_app_bypass_default", "split_tunnel.app_bypass_mode_default",
    "split_tunnel.app_bypass_packages_default",
    "mode.proxy_type_default",
    "platform.windows_use_tun_default", "platform.macos_use_tun_default", "platform.linux_use_tun_default",
    "ux.theme_mode_default", "ux.language_preference_default",
    "proxy_chain.enable_proxy_chain_default", "proxy_chain.proxy_chain_mode_default",
    "proxy_chain.proxy_chain_protocol_default", "proxy_chain.proxy_chain_server_default",
    "proxy_chain.proxy_chain_port_default", "proxy_chain.proxy_chain_remark_default",
    "urls.whmcs_base_url", "urls.support_base_url",
    "features.mobile_zombie_recovery_enabled",
};

// The settings whose force also holds their older stored keys: those are locked with the setting,
// and the ones that every save removes stay on disk while the force lasts.
ForcedPersistenceRule specialRule(const SettingsField& f) {
    // A string_view makes the comparisons below compare characters; with plain `const char*` they
    // would compare addresses.
    const std::string_view key = f.key;
    if (key == "customRuleActions") return {f.name, {f.remoteKey}, {"customRuleActions", "customRuleInverses"}, {}};
    // Either remote key triggers this rule, and then both stored keys are locked. The field's own
    // remote key stands first because `remoteKeyForBinding` reports the front one.
    if (key == "enableDomainRules")
        return {f.name,
                {f.remoteKey, "features.enable_bypass_domains_default"},
                {"enableDomainRules", "enableBypassDomains"},
                {"enableBypassDomains"}};
    if (key == "domainRules")
        return {f.name,
                {f.remoteKey, "bypass.bypass_domains_default"},
                {"domainRulesJson", "domainRules", "bypassDomains"},
                {"bypassDomains"}};
    if (key == "enableLanBypass") return {f.name, {f.remoteKey}, {"enableLanBypass", "lanBypassConfig"}, {"lanBypassConfig"}};
    // Reached when a field is marked special but has no branch above, so a new special field needs
    // its rule here before the rules can be built.
    throw std::logic_error(std::string("no forced-persistence rule for ") + f.key);
}

// An `own` field locks just its own stored key and preserves nothing; a field with neither kind of
// lock gets no rule. The table's order becomes the rules' order, which decides the first match in
// `remoteKeyForBinding`.
std::vector<ForcedPersistenceRule> buildRules() {
    std::vector<ForcedPersistenceRule> rules;
    for (const auto& f : settingsFields()) {
        if (f.forceLock == SettingsForceLock::own) rules.push_back({f.name, {f.remoteKey}, {f.key}, {}});
        else if (f.forceLock == SettingsForceLock::special) rules.push_back(specialRule(f));
    }
    return rules;
}

// Stores the field table's pointers, not copies of the texts, so those texts must outlive the
// static map built from them.
std::vector<std::pair<const char*, const char*>> buildForcedSyncKeyMap() {
    std::vector<std::pair<const char*, const char*>> map;
    for (const auto& f : settingsFields())
        if (f.has(kSettingSyncForceLocked)) map.emplace_back(f.key, f.remoteKey);
    return map;
}

// Takes a plain function pointer, so a lambda passed here cannot capture anything.
QStringList keysWhere(bool (*pick)(const SettingsField&)) {
    QStringList keys;
    for (const auto& f : settingsFields())
        if (pick(f)) keys << f.keyText();
    return keys;
}

const RemoteConfigService* remoteOrInstance(const RemoteConfigService* remote) {
    return remote ? remote : &RemoteConfigService::instance();
}

} // namespace

std::span<const char* const> forceOverridableKeys() { return kForceOverridableKeys; }

bool isForceOverridable(const QString& key) {
    // Built on the first call and only read afterwards; C++ guarantees that concurrent first calls
    // initialise it once.
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char* k : kForceOverridableKeys) s.insert(QString::fromLatin1(k));
        return s;
    }();
    return set.contains(key);
}

const std::vector<ForcedPersistenceRule>& forcedPersistenceRules() {
    static const std::vector<ForcedPersistenceRule> rules = buildRules();
    return rules;
}

// The hash answers lookups and the list keeps the order, so both must change together. A duplicate
// returns false and keeps its first place: inserting a, b, a leaves a, b.
bool OrderedKeySet::insert(const QString& key) {
    if (_index.contains(key)) return false;
    _index.insert(key, true);
    _keys << key;
    return true;
}

const ForcedPersistencePolicy& ForcedPersistencePolicy::empty() {
    static const ForcedPersistencePolicy e;
    return e;
}

// The result is a snapshot: a force that starts or ends later does not alter a policy already
// captured.
ForcedPersistencePolicy ForcedPersistencePolicy::capture(const RemoteConfigService* remote) {
    const RemoteConfigService* rc = nullptr;
    // Getting the process-wide service may throw; then nothing is locked and the caller still gets
    // a usable policy.
    try {
        rc = remoteOrInstance(remote);
    } catch (...) {
        return empty();
    }
    OrderedKeySet settings, locked, preserved;
    for (const auto& rule : forcedPersistenceRules()) {
        for (const char* rk : rule.remoteKeys) {
            // With only "bypass.bypass_domains_default" forced, the domainRules rule skips its
            // first remote key and matches on the second. It then locks "domainRulesJson",
            // "domainRules" and "bypassDomains", and preserves "bypassDomains".
            if (!rc->isForceOverrideActive(QString::fromLatin1(rk))) continue;
            settings.insert(QString::fromLatin1(rule.setting));
            for (const char* k : rule.preferenceKeys) locked.insert(QString::fromLatin1(k));
            for (const char* k : rule.preservedKeys) preserved.insert(QString::fromLatin1(k));
            // One active remote key applies the whole rule, so checking its other keys would add
            // nothing.
            break;
        }
    }
    return {std::move(settings), std::move(locked), std::move(preserved)};
}

// This policy's keys come first, followed by those only the other one has. Equality compares order
// too, so joining the same two policies the other way round can give an unequal result.
ForcedPersistencePolicy ForcedPersistencePolicy::unionWith(const ForcedPersistencePolicy& other) const {
    if (other.isEmpty()) return *this;
    if (isEmpty()) return other;
    // The first set is taken by value, so the merge grows a copy and neither policy changes.
    auto merge = [](OrderedKeySet a, const OrderedKeySet& b) {
        for (const auto& k : b.keys()) a.insert(k);
        return a;
    };
    return {merge(_lockedSettings, other._lockedSettings), merge(_lockedPreferenceKeys, other._lockedPreferenceKeys),
            merge(_preservedPreferenceKeys, other._preservedPreferenceKeys)};
}

const std::vector<std::pair<const char*, const char*>>& forcedSyncKeyMap() {
    static const std::vector<std::pair<const char*, const char*>> map = buildForcedSyncKeyMap();
    return map;
}

// The try covers the whole body, so a failure halfway yields an empty set and not a partial one.
OrderedKeySet forcedSyncKeys(const RemoteConfigService* remote) {
    try {
        const auto* rc = remoteOrInstance(remote);
        OrderedKeySet out;
        for (const auto& [payloadKey, remoteKey] : forcedSyncKeyMap())
            if (rc->isForceOverrideActive(QString::fromLatin1(remoteKey))) out.insert(QString::fromLatin1(payloadKey));
        // The older domain forces lock the newer payload key together with the old one. A key the
        // loop has already added keeps its place, since the set ignores duplicates.
        if (rc->isForceOverrideActive(QStringLiteral("features.enable_bypass_domains_default"))) {
            out.insert(QStringLiteral("enableDomainRules"));
            out.insert(QStringLiteral("enableBypassDomains"));
        }
        if (rc->isForceOverrideActive(QStringLiteral("bypass.bypass_domains_default"))) {
            out.insert(QStringLiteral("domainRules"));
            out.insert(QStringLiteral("bypassDomains"));
        }
        return out;
    } catch (...) {
        return {};
    }
}

const QStringList& remoteConfigOnlyKeys() {
    static const QStringList keys = keysWhere([](const SettingsField& f) { return f.persist == SettingsPersist::RemoteOnly; });
    return keys;
}

const QStringList& deviceLocalKeys() {
    static const QStringList keys = keysWhere([](const SettingsField& f) { return f.has(kSettingDeviceLocal); });
    return keys;
}

// Removes top-level keys only, in place; nested objects are not searched, and a value that is not
// an object stays as it is.
void stripHiddenRcOnlyKeys(Json& settingsMap) {
    if (!settingsMap.is_object()) return;
    for (const auto& k : remoteConfigOnlyKeys()) settingsMap.erase(k.toStdString());
}

void stripDeviceLocalKeys(Json& settingsMap) {
    if (!settingsMap.is_object()) return;
    for (const auto& k : deviceLocalKeys()) settingsMap.erase(k.toStdString());
}

// Matches any stored key of a rule, older ones included, whether or not a force is active. If the
// domainRules rule is the first to hold "bypassDomains", the answer is that field's own remote
// key, not "bypass.bypass_domains_default".
std::optional<QString> remoteKeyForBinding(const QString& preferenceKey) {
    for (const auto& rule : forcedPersistenceRules()) {
        for (const char* k : rule.preferenceKeys) {
            if (preferenceKey == QLatin1String(k)) {
                // Calling `front()` on an empty vector is undefined, so a rule without remote keys
                // has to end here with no result.
                if (rule.remoteKeys.empty()) return std::nullopt;
                return QString::fromLatin1(rule.remoteKeys.front());
            }
        }
    }
    return std::nullopt;
}

} // namespace qn
