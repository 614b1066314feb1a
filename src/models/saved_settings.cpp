#include "models/saved_settings.h"

#include "core/config/build_config.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace qn {

using S = SavedSettings;
using R = SettingsResolver;
using P = SettingsPersist;

QString customRuleActionName(CustomRuleAction action) {
    switch (action) {
    case CustomRuleAction::direct: return QStringLiteral("direct");
    case CustomRuleAction::proxy: return QStringLiteral("proxy");
    case CustomRuleAction::block: return QStringLiteral("block");
    }
    return QStringLiteral("direct");
}

QString proxyChainModeName(ProxyChainMode mode) {
    return mode == ProxyChainMode::single ? QStringLiteral("single") : QStringLiteral("disabled");
}

// ---- field table ----

const std::vector<SettingsField>& settingsFields() {
    static const std::vector<SettingsField> fields = {
        {"proxyTypeIndex", &S::proxyTypeIndex, R::Special, "mode.proxy_type_default", P::Never},
        {"directPriority", &S::directPriority, R::Special, nullptr, P::Never},
        {"directPriorityDormant", &S::directPriorityDormant, R::Special, nullptr, P::Never},
        {"directPriorityModeEnabled", &S::directPriorityModeEnabled, R::B, "features.direct_priority_mode_enabled_default", P::Never},
        {"dns1", &S::dns1, R::S, "dns.dns1_default", P::String},
        {"dns2", &S::dns2, R::Special, "dns.dns2_default", P::String},
        {"themeMode", &S::themeMode, R::I, "ux.theme_mode_default", P::Int},
        {"useCustomRules", &S::useCustomRules, R::B, "rules.use_custom_rules_default", P::Bool},
        {"useRemoteRuleSets", &S::useRemoteRuleSets, R::B, "rules.use_remote_rule_sets_default", P::Bool},
        {"customRuleUrls", &S::customRuleUrls, R::L, "rules.custom_rule_urls_default", P::StringList},
        {"customRuleInverses", {}, R::Special, nullptr, P::Special},
        {"customRuleActions", {}, R::Special, "rules.custom_rule_actions_default", P::Special},
        {"blockAds", &S::blockAds, R::B, "features.block_ads_default", P::Bool},
        {"blockPorn", &S::blockPorn, R::B, "features.block_porn_default", P::Bool},
        {"proxyAllAppleTraffic", &S::proxyAllAppleTraffic, R::B, "features.proxy_all_apple_traffic_default", P::Bool},
        {"proxyApplePush", &S::proxyApplePush, R::B, "features.proxy_apple_push_default", P::Bool},
        {"captureAllTrafficForPush", &S::captureAllTrafficForPush, R::B, "features.capture_all_traffic_for_push_default", P::Bool},
        {"rejectIpv6InIpv4Only", &S::rejectIpv6InIpv4Only, R::B, "features.reject_ipv6_in_ipv4_only_default", P::Bool},
        {"quicCnExemptEnabled", &S::quicCnExemptEnabled, R::B, "features.quic_cn_exempt_default", P::Never},
        {"cnIpv6GlobalCarveoutEnabled", &S::cnIpv6GlobalCarveoutEnabled, R::B, "features.cn_ipv6_global_carveout_default", P::Never},
        {"rulesetDetourPinEnabled", &S::rulesetDetourPinEnabled, R::B, "features.ruleset_detour_pin_default", P::Never},
        {"autoGroupSeedEnabled", &S::autoGroupSeedEnabled, R::B, "features.auto_group_seed_default", P::Never},
        {"windowsIpv4OnlyV4OnlyTun", &S::windowsIpv4OnlyV4OnlyTun, R::B, "features.windows_ipv4_only_v4_only_tun_default", P::Never},
        {"appleStoreSuffixCarveout", &S::appleStoreSuffixCarveout, R::B, "features.apple_store_suffix_carveout_default", P::Never},
        {"enableAutoSettingsSync", &S::enableAutoSettingsSync, R::Special, nullptr, P::Special},
        {"disabledDefaultRuleSets", &S::disabledDefaultRuleSets, R::Special, "rules.disabled_default_rule_sets_default", P::Special},
        {"hopInterval", &S::hopInterval, R::S, "intervals.hop_interval_default", P::String},
        {"enablePeriodicRefresh", &S::enablePeriodicRefresh, R::B, "intervals.enable_periodic_refresh_default", P::Bool},
        {"refreshInterval", &S::refreshInterval, R::Special, "intervals.refresh_interval_default", P::String},
        {"showNotificationsOnRefresh", &S::showNotificationsOnRefresh, R::B, "notifications.show_notifications_on_refresh_default", P::Bool},
        {"notificationFrequency", &S::notificationFrequency, R::S, "notifications.notification_frequency_default", P::String},
        {"enableNetworkSharing", &S::enableNetworkSharing, R::B, "features.enable_network_sharing_default", P::Bool},
        {"networkSharingPort", &S::networkSharingPort, R::I, "ports.network_sharing_port", P::Int},
        {"enableIpDetectionProxy", &S::enableIpDetectionProxy, R::B, "features.enable_ip_detection_proxy_default", P::Bool},
        {"enableAutoReconnect", &S::enableAutoReconnect, R::B, "features.enable_auto_reconnect_default", P::Bool},
        {"hy2SpeedMode", &S::hy2SpeedMode, R::S, "hysteria2.hy2_speed_mode_default", P::String},
        {"hy2CustomSpeedMbps", &S::hy2CustomSpeedMbps, R::I, "hysteria2.hy2_custom_speed_mbps_default", P::Int},
        {"hy2SectionExpanded", &S::hy2SectionExpanded, R::B, nullptr, P::Bool},
        {"hopIntervalSectionExpanded", &S::hopIntervalSectionExpanded, R::B, nullptr, P::Bool},
        {"dnsSectionExpanded", &S::dnsSectionExpanded, R::B, nullptr, P::Bool},
        {"ipDetectionProxySectionExpanded", &S::ipDetectionProxySectionExpanded, R::B, nullptr, P::Bool},
        {"fakeIpSectionExpanded", &S::fakeIpSectionExpanded, R::B, nullptr, P::Bool},
        {"leakPreventionSectionExpanded", &S::leakPreventionSectionExpanded, R::B, nullptr, P::Bool},
        {"stackType", &S::stackType, R::S, "tun.stack_type_default", P::String},
        {"stackSectionExpanded", &S::stackSectionExpanded, R::B, nullptr, P::Bool},
        {"domainStrategy", &S::domainStrategy, R::Special, "strategy.default_domain_strategy", P::String},
        {"domainStrategySectionExpanded", &S::domainStrategySectionExpanded, R::B, nullptr, P::Bool},
        {"windowsUseTunMode", &S::windowsUseTunMode, R::B, "platform.windows_use_tun_default", P::Bool},
        {"windowsIsAdmin", &S::windowsIsAdmin, R::OB, nullptr, P::BoolWhenSet},
        {"windowsAutoConfigureProxy", &S::windowsAutoConfigureProxy, R::B, nullptr, P::Bool},
        {"windowsAutoStartElevated", &S::windowsAutoStartElevated, R::B, nullptr, P::Bool},
        {"windowsPendingElevatedConnect", &S::windowsPendingElevatedConnect, R::B, nullptr, P::Bool},
        {"windowsPendingElevatedAutostart", &S::windowsPendingElevatedAutostart, R::OB, nullptr, P::BoolOrRemove},
        {"windowsPendingNormalAutostart", &S::windowsPendingNormalAutostart, R::OB, nullptr, P::BoolOrRemove},
        {"linuxUseTunMode", &S::linuxUseTunMode, R::OB, "platform.linux_use_tun_default", P::BoolOrRemove},
        {"linuxIsAdmin", &S::linuxIsAdmin, R::OB, nullptr, P::BoolWhenSet},
        {"linuxAutoConfigureProxy", &S::linuxAutoConfigureProxy, R::B, nullptr, P::Bool},
        {"linuxPendingElevatedReconnect", &S::linuxPendingElevatedReconnect, R::B, nullptr, P::Bool},
        {"macosUseTunMode", &S::macosUseTunMode, R::B, "platform.macos_use_tun_default", P::Bool},
        {"macosAutoConfigureProxy", &S::macosAutoConfigureProxy, R::B, nullptr, P::Bool},
        {"enableExperimentalCache", &S::enableExperimentalCache, R::B, "features.enable_experimental_cache", P::Bool},
        {"languagePreference", &S::languagePreference, R::S, "ux.language_preference_default", P::String},
        {"enableDomainRules", &S::enableDomainRules, R::Special, "features.enable_domain_rules_default", P::Bool},
        {"domainRules", {}, R::Special, "domain_rules.domain_rules_default", P::Special},
        {"enableGamingBypass", &S::enableGamingBypass, R::B, "features.enable_gaming_bypass_default", P::Bool},
        {"enableBypassDomains", {}, R::Special, nullptr, P::Remove},
        {"bypassDomains", {}, R::Special, nullptr, P::Remove},
        {"enableLanBypass", &S::enableLanBypass, R::Special, "features.enable_lan_bypass_default", P::Special},
        {"enableClashApi", &S::enableClashApi, R::B, "features.enable_clash_api_default", P::Bool},
        {"unifiedOutboundSwitching", &S::unifiedOutboundSwitching, R::B, "features.unified_outbound_switching_default", P::Bool},
        {"enableAndroidAutoDetectInterface", &S::enableAndroidAutoDetectInterface, R::B, "features.enable_android_auto_detect_interface_default", P::Bool},
        {"enableAppBypass", &S::enableAppBypass, R::B, "split_tunnel.enable_app_bypass_default", P::Bool},
        {"appBypassMode", &S::appBypassMode, R::S, "split_tunnel.app_bypass_mode_default", P::String},
        {"appBypassPackages", &S::appBypassPackages, R::L, "split_tunnel.app_bypass_packages_default", P::StringList},
        {"ruleSetDownloadDetour", &S::ruleSetDownloadDetour, R::S, "rules.rule_set_download_detour_default", P::String},
        {"enableProxyChain", &S::enableProxyChain, R::B, "proxy_chain.enable_proxy_chain_default", P::Bool},
        {"customProxyConfigId", &S::customProxyConfigId, R::Special, nullptr, P::StringOrRemove},
        {"proxyChainMode", {}, R::Special, "proxy_chain.proxy_chain_mode_default", P::Special},
        {"proxyChainProtocol", &S::proxyChainProtocol, R::OS, "proxy_chain.proxy_chain_protocol_default", P::OptString},
        {"proxyChainServer", &S::proxyChainServer, R::OS, "proxy_chain.proxy_chain_server_default", P::OptString},
        {"proxyChainPort", &S::proxyChainPort, R::OI, "proxy_chain.proxy_chain_port_default", P::IntOrRemove},
        {"proxyChainRemark", &S::proxyChainRemark, R::OS, "proxy_chain.proxy_chain_remark_default", P::OptString},
        {"proxyChainFailureCount", &S::proxyChainFailureCount, R::Special, nullptr, P::Int},
        {"proxyChainLastFailure", {}, R::Special, nullptr, P::Special},
        {"proxyChainLastError", &S::proxyChainLastError, R::Special, nullptr, P::OptString},
        {"enableFakeIp", &S::enableFakeIp, R::B, "dns.enable_fakeip_default", P::Bool},
        {"preventDnsLeak", &S::preventDnsLeak, R::B, "dns.prevent_dns_leak_default", P::Bool},
        {"blockDnsLeakProtocols", &S::blockDnsLeakProtocols, R::B, "dns.block_dns_leak_protocols_default", P::Bool},
        {"blockDnsLeakExpanded", &S::blockDnsLeakExpanded, R::B, nullptr, P::Bool},
        {"blockDot", &S::blockDot, R::B, "dns.block_dot_default", P::Bool},
        {"blockQuic", &S::blockQuic, R::B, "dns.block_quic_default", P::Bool},
        {"blockStun", &S::blockStun, R::B, "dns.block_stun_default", P::Bool},
        {"os_notifications_enabled", &S::osNotificationsEnabled, R::B, "notifications.os_notifications_enabled_default", P::Bool},
        {"notify_ticket_replies", &S::notifyTicketReplies, R::B, nullptr, P::Bool},
        {"notify_invoices", &S::notifyInvoices, R::B, nullptr, P::Bool},
        {"notify_announcements", &S::notifyAnnouncements, R::B, nullptr, P::Bool},
        {"notify_app_updates", &S::notifyAppUpdates, R::B, nullptr, P::Bool},
        {"poll_interval_seconds", &S::pollIntervalSeconds, R::I, "notifications.poll_interval_seconds", P::Int},
        {"githubSourceMode", &S::githubSourceMode, R::S, nullptr, P::String},
        {"githubSourceCustomUrl", &S::githubSourceCustomUrl, R::S, nullptr, P::String},
    };
    return fields;
}

const SettingsField* settingsField(const QString& key) {
    static const QHash<QString, const SettingsField*> index = [] {
        QHash<QString, const SettingsField*> h;
        for (const auto& f : settingsFields()) h.insert(QString::fromLatin1(f.key), &f);
        return h;
    }();
    return index.value(key, nullptr);
}

// ---- helpers ----

CustomRuleAction defaultActionForCustomRuleUrl(const QString& url) {
    const auto name = url.split(QLatin1Char('/')).last().toLower();
    if (name.contains(QLatin1String("category-ads-all"))) return CustomRuleAction::block;
    if (name.contains(QLatin1String("category-porn"))) return CustomRuleAction::block;
    if (name.contains(QLatin1String("geolocation-!cn"))) return CustomRuleAction::proxy;
    if (name.contains(QLatin1String("apple-cn"))) return CustomRuleAction::proxy;
    return CustomRuleAction::direct;
}

QList<CustomRuleAction> normalizeCustomRuleActions(const QStringList& urls, const QList<CustomRuleAction>& actions) {
    QList<CustomRuleAction> out;
    out.reserve(urls.size());
    for (const auto& u : urls) out << defaultActionForCustomRuleUrl(u);
    const auto n = std::min(actions.size(), urls.size());
    for (qsizetype i = 0; i < n; ++i) out[i] = actions[i];
    return out;
}

QList<bool> deriveInversesFromActions(const QList<CustomRuleAction>& actions) {
    QList<bool> out;
    out.reserve(actions.size());
    for (auto a : actions) out << (a != CustomRuleAction::direct);
    return out;
}

CustomRuleAction parseCustomRuleAction(const std::optional<QString>& text) {
    if (!text) return CustomRuleAction::direct;
    const auto t = text->trimmed().toLower();
    if (t == QLatin1String("proxy")) return CustomRuleAction::proxy;
    if (t == QLatin1String("block")) return CustomRuleAction::block;
    return CustomRuleAction::direct;
}

ProxyChainMode parseProxyChainMode(const std::optional<QString>& text) {
    if (text && *text == QLatin1String("single")) return ProxyChainMode::single;
    return ProxyChainMode::disabled;
}

std::optional<QDateTime> parseSettingsDate(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    const auto t = text->trimmed();
    auto dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid()) dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid()) dt = QDateTime::fromString(QString(t).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODateWithMs);
    if (!dt.isValid()) return std::nullopt;
    return dt;
}

QString formatSettingsDate(const QDateTime& date) {
    if (date.timeSpec() == Qt::LocalTime) return date.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return date.toString(Qt::ISODateWithMs);
}

QString normalizeRefreshInterval(const QString& text) {
    const auto t = text.trimmed().toLower();
    if (t.isEmpty()) return QStringLiteral("6h");
    if (t == QLatin1String("14d") || t == QLatin1String("30d")) return QStringLiteral("7d");
    static const QStringList known = {"1h", "3h", "6h", "12h", "24h", "3d", "7d"};
    if (known.contains(t)) return t;
    return QStringLiteral("6h");
}

QString migrateDomainStrategy(const QString& text) {
    return text == QLatin1String("ipv6_only") ? QStringLiteral("prefer_ipv6") : text;
}

QString jsonTextForm(const Json& value) {
    if (value.is_string()) return toQString(value.get_ref<const std::string&>());
    if (value.is_null()) return QStringLiteral("null");
    return toQString(dumpJson(value));
}

std::optional<QStringList> decodeJsonTextList(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    auto decoded = parseJson(text->toStdString());
    if (!decoded || !decoded->is_array()) return std::nullopt;
    QStringList out;
    for (const auto& e : *decoded) out << jsonTextForm(e);
    return out;
}

QString sanitizeDns2(const QString& value, const QString& fallback) {
    static const QRegularExpression ipv4(
        QStringLiteral(R"(^(25[0-5]|2[0-4]\d|[01]?\d?\d)(\.(25[0-5]|2[0-4]\d|[01]?\d?\d)){3}$)"));
    const auto t = value.trimmed();
    return ipv4.match(t).hasMatch() ? t : fallback;
}

// ---- record ----

SavedSettings SavedSettings::defaults() {
    SavedSettings s;
    const auto& cfg = BuildConfig::instance();
    s.dns1 = cfg.string("defaultDns1", QStringLiteral("https://1.1.1.1/dns-query"));
    s.dns2 = cfg.string("defaultDns2", QStringLiteral("8.8.8.8"));
    const auto base = cfg.string("ruleSetRepositoryBaseUrl");
    for (const char* path : {"/geosite/apple-cn.srs", "/geosite/category-ads-all.srs", "/geoip/cn.srs", "/geosite/cn.srs",
                             "/geosite/geolocation-!cn.srs", "/geosite/geolocation-cn.srs"})
        s.customRuleUrls << base + QLatin1String(path);
    s.customRuleActions = {CustomRuleAction::proxy,  CustomRuleAction::block, CustomRuleAction::direct,
                           CustomRuleAction::direct, CustomRuleAction::proxy, CustomRuleAction::direct};
    return s;
}

void SavedSettings::applyConstructorRules() {
    pollIntervalSeconds = std::clamp(pollIntervalSeconds, 60, 3600);
    refreshInterval = normalizeRefreshInterval(refreshInterval);
}

namespace {

Json optionalJson(const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); }
Json optionalJson(const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); }
Json optionalJson(const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); }

Json fieldToJson(const SavedSettings& s, const SettingsFieldRef& ref) {
    return std::visit(
        [&](auto&& p) -> Json {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else {
                const auto& v = s.*p;
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, QString>) return v.toStdString();
                else if constexpr (std::is_same_v<V, QStringList>) return qn::toJson(v);
                else if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, int>) return v;
                else return optionalJson(v);
            }
        },
        ref);
}

[[noreturn]] void typeError(const char* key, const Json& v) {
    throw SettingsTypeError(std::string("SavedSettings.fromJson: ") + key + " holds a " + v.type_name());
}

QStringList stringListOrThrow(const char* key, const Json& v) {
    if (!v.is_array()) typeError(key, v);
    QStringList out;
    for (const auto& e : v) {
        if (!e.is_string()) typeError(key, e);
        out << toQString(e.get_ref<const std::string&>());
    }
    return out;
}

int intOrThrow(const char* key, const Json& v) {
    if (!v.is_number_integer()) typeError(key, v);
    return int(v.get<qint64>());
}

void fieldFromJson(SavedSettings& s, const SettingsField& f, const Json& v) {
    std::visit(
        [&](auto&& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (!std::is_same_v<T, std::monostate>) {
                auto& target = s.*p;
                using V = std::decay_t<decltype(target)>;
                if constexpr (std::is_same_v<V, QString> || std::is_same_v<V, std::optional<QString>>) {
                    if (!v.is_string()) typeError(f.key, v);
                    target = toQString(v.get_ref<const std::string&>());
                } else if constexpr (std::is_same_v<V, QStringList>) {
                    target = stringListOrThrow(f.key, v);
                } else if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, std::optional<bool>>) {
                    if (!v.is_boolean()) typeError(f.key, v);
                    target = v.get<bool>();
                } else {
                    target = intOrThrow(f.key, v);
                }
            }
        },
        f.ref);
}

} // namespace

Json SavedSettings::toJson() const {
    Json out = Json::object();
    for (const auto& f : settingsFields()) {
        const std::string key = f.key;
        if (key == "customRuleInverses") {
            Json a = Json::array();
            for (bool b : customRuleInverses) a.push_back(b);
            out[key] = std::move(a);
        } else if (key == "customRuleActions") {
            Json a = Json::array();
            for (auto x : customRuleActions) a.push_back(customRuleActionName(x).toStdString());
            out[key] = std::move(a);
        } else if (key == "domainRules") {
            Json a = Json::array();
            for (const auto& r : domainRules) a.push_back(r.toJson());
            out[key] = std::move(a);
        } else if (key == "enableBypassDomains") {
            out[key] = enableDomainRules;
        } else if (key == "bypassDomains") {
            Json a = Json::array();
            for (const auto& r : domainRules)
                if (r.action() == DomainRuleAction::direct) a.push_back(r.domain().toStdString());
            out[key] = std::move(a);
        } else if (key == "proxyChainMode") {
            out[key] = proxyChainModeName(proxyChainMode).toStdString();
        } else if (key == "proxyChainLastFailure") {
            out[key] = proxyChainLastFailure ? Json(formatSettingsDate(*proxyChainLastFailure).toStdString()) : Json(nullptr);
        } else {
            out[key] = fieldToJson(*this, f.ref);
        }
    }
    return out;
}

SavedSettings SavedSettings::fromJson(const Json& map) {
    SavedSettings s = defaults();
    if (!map.is_object()) throw SettingsTypeError("SavedSettings.fromJson: not an object");
    auto present = [&](const char* key) -> const Json* {
        auto it = map.find(key);
        return it == map.end() || it->is_null() ? nullptr : &*it;
    };
    for (const auto& f : settingsFields()) {
        if (std::holds_alternative<std::monostate>(f.ref)) continue;
        const std::string key = f.key;
        if (key == "enableLanBypass" || key == "enableDomainRules") continue;
        if (auto* v = present(f.key)) fieldFromJson(s, f, *v);
    }
    // LAN bypass: the older object shape wins when present.
    if (map.contains("lanBypassConfig")) {
        const auto& cfg = map["lanBypassConfig"];
        if (!cfg.is_null() && !cfg.is_object()) typeError("lanBypassConfig", cfg);
        if (cfg.is_object()) {
            if (auto it = cfg.find("enabled"); it != cfg.end() && !it->is_null()) {
                if (!it->is_boolean()) typeError("lanBypassConfig.enabled", *it);
                s.enableLanBypass = it->get<bool>();
            }
        }
    } else if (auto* v = present("enableLanBypass")) {
        if (!v->is_boolean()) typeError("enableLanBypass", *v);
        s.enableLanBypass = v->get<bool>();
    }
    // Actions, else the older inverses, else the defaults; aligned to the URLs.
    QList<CustomRuleAction> actions = s.customRuleActions;
    if (auto* v = present("customRuleActions")) {
        if (!v->is_array()) typeError("customRuleActions", *v);
        actions.clear();
        for (const auto& e : *v)
            actions << (e.is_null() ? CustomRuleAction::direct : parseCustomRuleAction(jsonTextForm(e)));
    } else if (auto* inv = present("customRuleInverses")) {
        if (!inv->is_array()) typeError("customRuleInverses", *inv);
        actions.clear();
        for (const auto& e : *inv) {
            if (!e.is_null() && !e.is_boolean()) typeError("customRuleInverses", e);
            actions << (e.is_boolean() && e.get<bool>() ? CustomRuleAction::proxy : CustomRuleAction::direct);
        }
    }
    s.customRuleActions = normalizeCustomRuleActions(s.customRuleUrls, actions);
    s.customRuleInverses = deriveInversesFromActions(s.customRuleActions);
    // Domain-rule switch and rules, with their older keys.
    if (auto* v = present("enableDomainRules")) {
        if (!v->is_boolean()) typeError("enableDomainRules", *v);
        s.enableDomainRules = v->get<bool>();
    } else if (auto* v = present("enableBypassDomains")) {
        if (!v->is_boolean()) typeError("enableBypassDomains", *v);
        s.enableDomainRules = v->get<bool>();
    }
    if (auto* v = present("domainRules"); v && v->is_array()) {
        s.domainRules.clear();
        for (const auto& e : *v)
            if (auto r = DomainRule::tryFromJson(e)) s.domainRules << *r;
    } else if (auto* b = present("bypassDomains"); b && b->is_array() && !b->empty()) {
        const auto domains = stringListOrThrow("bypassDomains", *b);
        s.domainRules.clear();
        for (const auto& d : domains) s.domainRules << DomainRule(d, DomainRuleAction::direct);
    } else if (v && !v->is_array()) {
        typeError("domainRules", *v);
    }
    if (auto* v = present("proxyChainMode")) {
        if (!v->is_string()) typeError("proxyChainMode", *v);
        s.proxyChainMode = parseProxyChainMode(toQString(v->get_ref<const std::string&>()));
    }
    if (auto* v = present("proxyChainLastFailure")) {
        if (!v->is_string()) typeError("proxyChainLastFailure", *v);
        s.proxyChainLastFailure = parseSettingsDate(toQString(v->get_ref<const std::string&>()));
    }
    s.applyConstructorRules();
    return s;
}

Json SavedSettings::vpnConfigSnapshot(const QString& platform) const {
    Json m = Json::object();
    auto str = [](const QString& s) { return Json(s.toStdString()); };
    m["dns1"] = str(dns1);
    m["dns2"] = str(dns2);
    m["enableFakeIp"] = enableFakeIp;
    m["preventDnsLeak"] = enableFakeIp ? Json(nullptr) : Json(preventDnsLeak);
    m["blockDnsLeakProtocols"] = blockDnsLeakProtocols;
    m["blockDot"] = blockDnsLeakProtocols ? Json(blockDot) : Json(nullptr);
    m["blockQuic"] = blockDnsLeakProtocols ? Json(blockQuic) : Json(nullptr);
    m["blockStun"] = blockStun;
    m["stackType"] = str(stackType);
    m["domainStrategy"] = str(domainStrategy);
    m["hy2SpeedMode"] = str(hy2SpeedMode);
    m["hy2CustomSpeedMbps"] = hy2CustomSpeedMbps;
    m["hopInterval"] = str(hopInterval);
    m["enableNetworkSharing"] = enableNetworkSharing;
    m["networkSharingPort"] = networkSharingPort;
    m["enableClashApi"] = enableClashApi;
    m["enableExperimentalCache"] = enableExperimentalCache;
    m["enableIpDetectionProxy"] = enableIpDetectionProxy;
    m["enableDomainRules"] = enableDomainRules;
    auto rules = domainRules;
    std::sort(rules.begin(), rules.end(), [](const DomainRule& a, const DomainRule& b) {
        const int c = QString::compare(a.domain(), b.domain(), Qt::CaseSensitive);
        if (c != 0) return c < 0;
        return int(a.action()) < int(b.action());
    });
    Json rj = Json::array();
    for (const auto& r : rules) rj.push_back(r.toJson());
    m["domainRules"] = std::move(rj);
    m["enableGamingBypass"] = enableGamingBypass;
    m["enableLanBypass"] = enableLanBypass;
    if (platform == QLatin1String("android")) m["enableAndroidAutoDetectInterface"] = enableAndroidAutoDetectInterface;
    m["enableAppBypass"] = enableAppBypass;
    m["appBypassMode"] = str(appBypassMode);
    auto pkgs = appBypassPackages;
    pkgs.sort();
    m["appBypassPackages"] = qn::toJson(pkgs);
    m["proxyTypeIndex"] = proxyTypeIndex;
    m["directPriority"] = directPriority;
    m["directPriorityDormant"] = directPriorityDormant;
    m["useCustomRules"] = useCustomRules;
    m["useRemoteRuleSets"] = useRemoteRuleSets;
    m["customRuleUrls"] = qn::toJson(customRuleUrls);
    Json inv = Json::array();
    for (bool b : customRuleInverses) inv.push_back(b);
    m["customRuleInverses"] = std::move(inv);
    Json acts = Json::array();
    for (qsizetype i = 0; i < customRuleUrls.size(); ++i) {
        auto a = i < customRuleActions.size() ? customRuleActions[i] : defaultActionForCustomRuleUrl(customRuleUrls[i]);
        acts.push_back(customRuleActionName(a).toStdString());
    }
    m["customRuleActions"] = std::move(acts);
    m["blockAds"] = blockAds;
    m["blockPorn"] = blockPorn;
    m["proxyAllAppleTraffic"] = proxyAllAppleTraffic;
    m["proxyApplePush"] = proxyApplePush;
    m["captureAllTrafficForPush"] = captureAllTrafficForPush;
    m["rejectIpv6InIpv4Only"] = rejectIpv6InIpv4Only;
    m["quicCnExemptEnabled"] = quicCnExemptEnabled;
    m["cnIpv6GlobalCarveoutEnabled"] = cnIpv6GlobalCarveoutEnabled;
    m["rulesetDetourPinEnabled"] = rulesetDetourPinEnabled;
    m["autoGroupSeedEnabled"] = autoGroupSeedEnabled;
    m["appleStoreSuffixCarveout"] = appleStoreSuffixCarveout;
    auto disabled = disabledDefaultRuleSets;
    disabled.sort();
    m["disabledDefaultRuleSets"] = qn::toJson(disabled);
    m["ruleSetDownloadDetour"] = str(ruleSetDownloadDetour);
    m["enableProxyChain"] = enableProxyChain;
    m["customProxyConfigId"] = optionalJson(customProxyConfigId);
    m["proxyChainMode"] = str(proxyChainModeName(proxyChainMode));
    m["proxyChainProtocol"] = optionalJson(proxyChainProtocol);
    m["proxyChainServer"] = optionalJson(proxyChainServer);
    m["proxyChainPort"] = optionalJson(proxyChainPort);
    if (platform == QLatin1String("windows")) {
        m["windowsUseTunMode"] = windowsUseTunMode;
        m["windowsAutoConfigureProxy"] = windowsAutoConfigureProxy;
        static const QStringList known = {"prefer_ipv4", "prefer_ipv6", "ipv4_only", "ipv6_only"};
        const auto strategy = known.contains(domainStrategy) ? domainStrategy : QStringLiteral("ipv4_only");
        if (windowsUseTunMode && strategy == QLatin1String("ipv4_only"))
            m["windowsIpv4OnlyV4OnlyTun"] = windowsIpv4OnlyV4OnlyTun;
    } else if (platform == QLatin1String("macos")) {
        m["macosUseTunMode"] = macosUseTunMode;
        m["macosAutoConfigureProxy"] = macosAutoConfigureProxy;
    } else if (platform == QLatin1String("linux")) {
        m["linuxUseTunMode"] = optionalJson(linuxUseTunMode);
        m["linuxAutoConfigureProxy"] = linuxAutoConfigureProxy;
    }
    return m;
}

bool SavedSettings::vpnConfigChanged(const std::optional<Json>& previous, const Json& current) {
    if (!previous) return false;
    return dumpJson(*previous) != dumpJson(current);
}

void SavedSettings::resetNetworkSettingsToDefaults() {
    const SavedSettings d = defaults();
    proxyTypeIndex = d.proxyTypeIndex;
    directPriority = d.directPriority;
    directPriorityDormant = d.directPriorityDormant;
    dns1 = d.dns1;
    dns2 = d.dns2;
    domainStrategy = d.domainStrategy;
    stackType = d.stackType;
    enableFakeIp = d.enableFakeIp;
    preventDnsLeak = d.preventDnsLeak;
    blockDnsLeakProtocols = d.blockDnsLeakProtocols;
    blockDot = d.blockDot;
    blockQuic = d.blockQuic;
    blockStun = d.blockStun;
    enableLanBypass = d.enableLanBypass;
    enableGamingBypass = d.enableGamingBypass;
    enableNetworkSharing = d.enableNetworkSharing;
    networkSharingPort = d.networkSharingPort;
    enableAppBypass = d.enableAppBypass;
    appBypassMode = d.appBypassMode;
    appBypassPackages = d.appBypassPackages;
    enableDomainRules = d.enableDomainRules;
    domainRules = d.domainRules;
    useCustomRules = d.useCustomRules;
    customRuleUrls = d.customRuleUrls;
    customRuleInverses = d.customRuleInverses;
    customRuleActions = d.customRuleActions;
    disabledDefaultRuleSets = d.disabledDefaultRuleSets;
    useRemoteRuleSets = d.useRemoteRuleSets;
    blockAds = d.blockAds;
    blockPorn = d.blockPorn;
    proxyAllAppleTraffic = d.proxyAllAppleTraffic;
    proxyApplePush = d.proxyApplePush;
    captureAllTrafficForPush = d.captureAllTrafficForPush;
    rejectIpv6InIpv4Only = d.rejectIpv6InIpv4Only;
    enableProxyChain = d.enableProxyChain;
    customProxyConfigId = d.customProxyConfigId;
    proxyChainMode = d.proxyChainMode;
    proxyChainProtocol = d.proxyChainProtocol;
    proxyChainServer = d.proxyChainServer;
    proxyChainPort = d.proxyChainPort;
    proxyChainRemark = d.proxyChainRemark;
    proxyChainFailureCount = d.proxyChainFailureCount;
    proxyChainLastFailure = d.proxyChainLastFailure;
    proxyChainLastError = d.proxyChainLastError;
    ruleSetDownloadDetour = d.ruleSetDownloadDetour;
    unifiedOutboundSwitching = d.unifiedOutboundSwitching;
    enableExperimentalCache = d.enableExperimentalCache;
    hopInterval = d.hopInterval;
    hy2SpeedMode = d.hy2SpeedMode;
    hy2CustomSpeedMbps = d.hy2CustomSpeedMbps;
    enableIpDetectionProxy = d.enableIpDetectionProxy;
    enableAndroidAutoDetectInterface = d.enableAndroidAutoDetectInterface;
    enableClashApi = d.enableClashApi;
    windowsUseTunMode = d.windowsUseTunMode;
    macosUseTunMode = d.macosUseTunMode;
    linuxUseTunMode = d.linuxUseTunMode;
    windowsAutoConfigureProxy = d.windowsAutoConfigureProxy;
    macosAutoConfigureProxy = d.macosAutoConfigureProxy;
    linuxAutoConfigureProxy = d.linuxAutoConfigureProxy;
}

bool SavedSettings::operator==(const SavedSettings& other) const { return dumpJson(toJson()) == dumpJson(other.toJson()); }

} // namespace qn
