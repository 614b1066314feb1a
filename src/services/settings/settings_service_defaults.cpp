// Remote-derived defaults, the values an absent or raw stored key commits to, and the per-key map
// of what the store holds.
#include "core/log/log.h"
#include "storage/preferences_backend.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"

#include <algorithm>

namespace qn {

namespace {

std::optional<QStringList> remoteStringList(const RemoteConfigService& rc, const QString& key) {
    if (auto l = rc.getStringList(key)) return l;
    return decodeJsonTextList(rc.getString(key));
}

std::optional<QList<DomainRule>> remoteDomainRules(const RemoteConfigService& rc) {
    if (auto text = rc.getString(QStringLiteral("domain_rules.domain_rules_default")); text && !text->isEmpty()) {
        if (auto decoded = parseJson(text->toStdString()); decoded && decoded->is_array()) {
            QList<DomainRule> out;
            for (const auto& e : *decoded)
                if (auto r = DomainRule::tryFromJson(e)) out << *r;
            return out;
        }
    }
    if (auto list = rc.getStringList(QStringLiteral("bypass.bypass_domains_default")); list && !list->isEmpty()) {
        QList<DomainRule> out;
        for (const auto& d : *list) out << DomainRule(d, DomainRuleAction::direct);
        return out;
    }
    return std::nullopt;
}

std::optional<QList<CustomRuleAction>> remoteCustomRuleActions(const RemoteConfigService& rc, const QString& key) {
    QList<CustomRuleAction> out;
    if (auto v = rc.getValue(key); v && v->is_array() && !v->empty()) {
        for (const auto& e : *v) out << parseCustomRuleAction(jsonTextForm(e));
        return out;
    }
    if (auto text = rc.getString(key); text && !text->isEmpty()) {
        auto decoded = parseJson(text->toStdString());
        if (!decoded || !decoded->is_array()) return std::nullopt;
        for (const auto& e : *decoded) out << parseCustomRuleAction(jsonTextForm(e));
        return out;
    }
    return std::nullopt;
}

Json rulesJson(const QList<DomainRule>& rules) {
    Json a = Json::array();
    for (const auto& r : rules) a.push_back(r.toJson());
    return a;
}

} // namespace

SavedSettings SettingsService::effectiveDefaultSettings() const {
    SavedSettings s = SavedSettings::defaults();
    const RemoteConfigService& rc = remote();
    auto str = [&](const char* k, QString& target) {
        if (auto v = rc.getString(QString::fromLatin1(k)); v && !v->isEmpty()) target = *v;
    };
    auto boolean = [&](const char* k, bool& target) {
        if (auto v = rc.getBool(QString::fromLatin1(k))) target = *v;
    };
    auto integer = [&](const char* k, int& target) {
        if (auto v = rc.getInt(QString::fromLatin1(k))) target = int(*v);
    };
    str("dns.dns1_default", s.dns1);
    str("dns.dns2_default", s.dns2);
    boolean("dns.enable_fakeip_default", s.enableFakeIp);
    boolean("dns.prevent_dns_leak_default", s.preventDnsLeak);
    if (auto v = rc.getInt(QStringLiteral("mode.proxy_type_default")); v && (*v == 0 || *v == 1)) s.proxyTypeIndex = int(*v);
    str("strategy.default_domain_strategy", s.domainStrategy);
    boolean("features.enable_experimental_cache", s.enableExperimentalCache);
    boolean("features.block_ads_default", s.blockAds);
    boolean("features.block_porn_default", s.blockPorn);
    boolean("features.enable_lan_bypass_default", s.enableLanBypass);
    boolean("features.enable_gaming_bypass_default", s.enableGamingBypass);
    if (auto v = rc.getBool(QStringLiteral("features.enable_domain_rules_default"))) s.enableDomainRules = *v;
    else boolean("features.enable_bypass_domains_default", s.enableDomainRules);
    if (auto rules = remoteDomainRules(rc)) s.domainRules = *rules;
    str("intervals.hop_interval_default", s.hopInterval);
    str("intervals.refresh_interval_default", s.refreshInterval);
    s.refreshInterval = normalizeRefreshInterval(s.refreshInterval);
    boolean("intervals.enable_periodic_refresh_default", s.enablePeriodicRefresh);
    str("hysteria2.hy2_speed_mode_default", s.hy2SpeedMode);
    integer("hysteria2.hy2_custom_speed_mbps_default", s.hy2CustomSpeedMbps);
    boolean("notifications.show_notifications_on_refresh_default", s.showNotificationsOnRefresh);
    str("notifications.notification_frequency_default", s.notificationFrequency);
    integer("ux.theme_mode_default", s.themeMode);
    str("ux.language_preference_default", s.languagePreference);
    boolean("features.enable_auto_reconnect_default", s.enableAutoReconnect);
    boolean("rules.use_custom_rules_default", s.useCustomRules);
    boolean("rules.use_remote_rule_sets_default", s.useRemoteRuleSets);
    str("rules.rule_set_download_detour_default", s.ruleSetDownloadDetour);
    if (auto urls = remoteStringList(rc, QStringLiteral("rules.custom_rule_urls_default"))) {
        s.customRuleUrls = *urls;
        s.customRuleActions = normalizeCustomRuleActions(
            s.customRuleUrls,
            remoteCustomRuleActions(rc, QStringLiteral("rules.custom_rule_actions_default")).value_or(QList<CustomRuleAction>{}));
        s.customRuleInverses = deriveInversesFromActions(s.customRuleActions);
    }
    boolean("proxy_chain.enable_proxy_chain_default", s.enableProxyChain);
    boolean("dns.block_dns_leak_protocols_default", s.blockDnsLeakProtocols);
    boolean("dns.block_dot_default", s.blockDot);
    boolean("dns.block_quic_default", s.blockQuic);
    boolean("dns.block_stun_default", s.blockStun);
    if (auto l = remoteStringList(rc, QStringLiteral("rules.disabled_default_rule_sets_default"))) s.disabledDefaultRuleSets = *l;
    boolean("features.proxy_apple_push_default", s.proxyApplePush);
    boolean("notifications.os_notifications_enabled_default", s.osNotificationsEnabled);
    integer("notifications.poll_interval_seconds", s.pollIntervalSeconds);
    s.pollIntervalSeconds = std::clamp(s.pollIntervalSeconds, 60, 3600);
    normalizeSettingsForPersistence(s);
    return s;
}

std::optional<Json> SettingsService::decodeCommittedValue(const QString& jsonKey, const Json& raw) {
    if (jsonKey == QLatin1String("customRuleActions") || jsonKey == QLatin1String("disabledDefaultRuleSets") ||
        jsonKey == QLatin1String("domainRules")) {
        if (raw.is_string()) return parseJson(raw.get_ref<const std::string&>());
        return raw;
    }
    if (jsonKey == QLatin1String("customRuleInverses") && raw.is_array()) {
        Json out = Json::array();
        for (const auto& e : raw) out.push_back(jsonTextForm(e) == QLatin1String("true"));
        return out;
    }
    return raw;
}

Json SettingsService::resolveAbsentCommitted(const QString& jsonKey, const QString& storeKey) const {
    const auto defaults = SavedSettings::defaults();
    const Json defaultsJson = defaults.toJson();
    const std::string member = jsonKey.toStdString();
    Json committed = defaultsJson.contains(member) ? defaultsJson[member] : Json(nullptr);
    const auto rk = remoteKeyForBinding(storeKey);
    const RemoteConfigService& rc = remote();

    if (jsonKey == QLatin1String("disabledDefaultRuleSets")) {
        if (rk) {
            if (auto text = rc.getString(*rk); text && !text->isEmpty()) {
                auto decoded = parseJson(text->toStdString());
                if (decoded && decoded->is_array()) {
                    Json out = Json::array();
                    for (const auto& e : *decoded) out.push_back(jsonTextForm(e).toStdString());
                    return out;
                }
            }
        }
        return committed;
    }
    if (jsonKey == QLatin1String("domainRules")) {
        if (auto rules = remoteDomainRules(rc)) return rulesJson(*rules);
        return committed;
    }
    if (jsonKey == QLatin1String("enableDomainRules")) {
        if (auto v = rc.getBool(QStringLiteral("features.enable_domain_rules_default"))) return *v;
        if (auto v = rc.getBool(QStringLiteral("features.enable_bypass_domains_default"))) return *v;
        return committed;
    }
    if (jsonKey == QLatin1String("dns2")) {
        QString v = defaults.dns2;
        if (rk)
            if (auto r = rc.getString(*rk); r && !r->isEmpty()) v = *r;
        return sanitizeDns2(v, defaults.dns2).toStdString();
    }
    if (committed.is_boolean()) {
        if (rk)
            if (auto v = rc.getBool(*rk)) return *v;
        return committed;
    }
    if (committed.is_number_integer()) {
        if (rk)
            if (auto v = rc.getInt(*rk)) return *v;
        return committed;
    }
    if (committed.is_string()) {
        if (rk)
            if (auto v = rc.getString(*rk); v && !v->isEmpty()) return v->toStdString();
        return committed;
    }
    if (committed.is_array()) {
        if (rk)
            if (auto v = rc.getStringList(*rk)) return toJson(*v);
        return committed;
    }
    // No built-in value.
    if (!rk) return nullptr;
    if (jsonKey == QLatin1String("linuxUseTunMode")) {
        if (auto v = rc.getBool(*rk)) return *v;
    } else if (jsonKey == QLatin1String("proxyChainPort")) {
        if (auto v = rc.getInt(*rk)) return *v;
    } else if (jsonKey == QLatin1String("proxyChainProtocol") || jsonKey == QLatin1String("proxyChainServer") ||
               jsonKey == QLatin1String("proxyChainRemark")) {
        if (auto v = rc.getString(*rk)) return v->toStdString();
    }
    return nullptr;
}

const QStringList& SettingsService::legacySettingsKeys() {
    static const QStringList keys = [] {
        static const QSet<QString> skipped = {
            QStringLiteral("directPriorityModeEnabled"), QStringLiteral("quicCnExemptEnabled"),
            QStringLiteral("cnIpv6GlobalCarveoutEnabled"), QStringLiteral("rulesetDetourPinEnabled"),
            QStringLiteral("autoGroupSeedEnabled"), QStringLiteral("windowsIpv4OnlyV4OnlyTun"),
            QStringLiteral("appleStoreSuffixCarveout"), QStringLiteral("enableAutoSettingsSync"),
            QStringLiteral("domainRules")};
        QStringList out;
        for (const auto& f : settingsFields()) {
            const QString key = QString::fromLatin1(f.key);
            if (skipped.contains(key)) continue;
            out << key;
            if (key == QLatin1String("enableDomainRules")) out << QStringLiteral("domainRulesJson");
        }
        return out;
    }();
    return keys;
}

Json SettingsService::loadLegacySettingsMap(const PreferencesHandle& store) {
    Json map = Json::object();
    for (const auto& key : legacySettingsKeys()) {
        auto v = store.get(key);
        if (!v || v->is_null()) continue;
        if (v->is_array()) {
            Json list = Json::array();
            for (const auto& e : *v) list.push_back(jsonTextForm(e).toStdString());
            map[key.toStdString()] = std::move(list);
        } else {
            map[key.toStdString()] = *v;
        }
    }
    if (!map.contains("enableLanBypass")) {
        auto legacy = store.get(QStringLiteral("lanBypassConfig"));
        if (legacy && legacy->is_string() && !legacy->get_ref<const std::string&>().empty()) {
            try {
                auto decoded = Json::parse(legacy->get_ref<const std::string&>());
                if (decoded.is_object()) map["lanBypassConfig"] = decoded;
            } catch (const std::exception& e) {
                log::warn(QStringLiteral("Error parsing legacy lanBypassConfig for migration: %1").arg(e.what()));
            }
        }
    }
    return map;
}

} // namespace qn
