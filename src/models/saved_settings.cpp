/*
 * Holds the behaviour of the settings record around one table that describes each stored field:
 * its key, member, JSON codec, remote key, persistence, lock and flags. Writing JSON and resetting
 * the network settings walk that table, so a new row takes part in both. Reading starts from the
 * defaults, lets the table fill the fields, then settles by hand the values that have older keys
 * or depend on one another. The VPN snapshot is separate and hand-written: a setting that should
 * count as a configuration change must be added there too. The tables are built on first use and
 * shared from then on.
 */
#include "models/saved_settings.h"

#include "core/config/build_config.h"

#include <QHash>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>

namespace qn {

QString customRuleActionName(CustomRuleAction action) {
    switch (action) {
    case CustomRuleAction::direct: return QStringLiteral("direct");
    case CustomRuleAction::proxy: return QStringLiteral("proxy");
    case CustomRuleAction::block: return QStringLiteral("block");
    }
    // Reached only for a value outside the enumerators; direct is also what an absent action text
    // parses to.
    return QStringLiteral("direct");
}

QString proxyChainModeName(ProxyChainMode mode) {
    return mode == ProxyChainMode::single ? QStringLiteral("single") : QStringLiteral("disabled");
}

// ---- helpers ----

CustomRuleAction defaultActionForCustomRuleUrl(const QString& url) {
    // The file name, lower-cased; ASCII (as rule-set names are) without the intermediate list.
    const QStringView last = QStringView(url).mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    const bool ascii = std::all_of(last.begin(), last.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QString name = ascii ? last.toString().toLower() : url.split(QLatin1Char('/')).last().toLower();
    // Only the last path segment is searched, so a directory name cannot decide the action.
    // "geolocation-!cn.srs" gives proxy, while "geolocation-cn.srs" matches none of the patterns
    // and gives direct, as does a URL that ends in a slash.
    if (name.contains(QLatin1String("category-ads-all"))) return CustomRuleAction::block;
    if (name.contains(QLatin1String("category-porn"))) return CustomRuleAction::block;
    if (name.contains(QLatin1String("geolocation-!cn"))) return CustomRuleAction::proxy;
    if (name.contains(QLatin1String("apple-cn"))) return CustomRuleAction::proxy;
    return CustomRuleAction::direct;
}

QList<CustomRuleAction> normalizeCustomRuleActions(const QStringList& urls, const QList<CustomRuleAction>& actions) {
    // Wraps each action as a present value so that both overloads share one alignment rule.
    return normalizeCustomRuleActions(urls, ParsedCustomRuleActions(actions.begin(), actions.end()));
}

// The result has exactly one action per URL. It is first filled with the URLs' own defaults, then
// overwritten where a parsed action exists. Three URLs with the actions [block, none] give block,
// the second URL's default and the third URL's default; surplus actions are dropped.
QList<CustomRuleAction> normalizeCustomRuleActions(const QStringList& urls, const ParsedCustomRuleActions& actions) {
    QList<CustomRuleAction> out;
    out.reserve(urls.size());
    for (const auto& u : urls) out << defaultActionForCustomRuleUrl(u);
    const auto n = std::min(actions.size(), urls.size());
    for (qsizetype i = 0; i < n; ++i)
        if (actions[i]) out[i] = *actions[i];
    return out;
}

// The mapping loses information: proxy and block both become true. The inverses can therefore be
// derived from the actions, but block cannot be recovered from them.
QList<bool> deriveInversesFromActions(const QList<CustomRuleAction>& actions) {
    QList<bool> out;
    out.reserve(actions.size());
    for (auto a : actions) out << (a != CustomRuleAction::direct);
    return out;
}

std::optional<CustomRuleAction> parseCustomRuleAction(const std::optional<QString>& text) {
    // Absent and unknown text differ on purpose: absent is direct, while an unknown word gives
    // nullopt, which normalizeCustomRuleActions replaces with the URL's default.
    if (!text) return CustomRuleAction::direct;
    const auto t = text->trimmed().toLower();
    if (t == QLatin1String("direct")) return CustomRuleAction::direct;
    if (t == QLatin1String("proxy")) return CustomRuleAction::proxy;
    if (t == QLatin1String("block")) return CustomRuleAction::block;
    return std::nullopt;
}

ProxyChainMode parseProxyChainMode(const std::optional<QString>& text) {
    // The match is exact, without trimming or case folding, so "Single" reads as disabled.
    if (text && *text == QLatin1String("single")) return ProxyChainMode::single;
    return ProxyChainMode::disabled;
}

std::optional<QDateTime> parseSettingsDate(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    const auto t = text->trimmed();
    // Each later form is tried only when the one before gave no valid date. The last one puts a
    // "T" in place of spaces, for text that separates date and time with a blank.
    auto dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid()) dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid()) dt = QDateTime::fromString(QString(t).replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODateWithMs);
    if (!dt.isValid()) return std::nullopt;
    return dt;
}

QString formatSettingsDate(const QDateTime& date) {
    // Local time is written with milliseconds and no zone suffix, and Qt reads such text back as
    // local time.
    if (date.timeSpec() == Qt::LocalTime) return date.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    return date.toString(Qt::ISODateWithMs);
}

QString normalizeRefreshInterval(const QString& text) {
    const auto t = text.trimmed().toLower();
    if (t.isEmpty()) return QStringLiteral("6h");
    // Checked before the known list so that the two longer intervals shrink to the longest one
    // still supported. Without this they would count as unknown and jump to "6h", as "2h" does.
    if (t == QLatin1String("14d") || t == QLatin1String("30d")) return QStringLiteral("7d");
    static const QStringList known = {"1h", "3h", "6h", "12h", "24h", "3d", "7d"};
    if (known.contains(t)) return t;
    return QStringLiteral("6h");
}

// Rewrites one value and passes the rest through unchanged, unknown names included; it does not
// validate.
QString migrateDomainStrategy(const QString& text) {
    return text == QLatin1String("ipv6_only") ? QStringLiteral("prefer_ipv6") : text;
}

// A string comes back without quotes, unlike its JSON dump, so the text "proxy" stays proxy and
// can be compared directly. A JSON null and the string "null" give the same text.
QString jsonTextForm(const Json& value) {
    if (value.is_string()) return toQString(value.get_ref<const std::string&>());
    if (value.is_null()) return QStringLiteral("null");
    return toQString(dumpJson(value));
}

// nullopt means that there was no usable list, whereas "[]" gives an empty list, so callers can
// tell the two apart. Elements that are not strings are kept in text form: ["a", 5] gives "a" and
// "5".
std::optional<QStringList> decodeJsonTextList(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    auto decoded = parseJson(text->toStdString());
    if (!decoded || !decoded->is_array()) return std::nullopt;
    QStringList out;
    for (const auto& e : *decoded) out << jsonTextForm(e);
    return out;
}

namespace {
// Four dot-separated parts of one to three ASCII digits, each at most 255; leading zeros are fine.
// Plain string code: a pattern would load the regular expression engine at every start.
bool isDottedQuad(QStringView text) {
    const QList<QStringView> parts = text.split(u'.');
    // split keeps empty parts, so "1..2.3" passes this count with four parts and is refused by the
    // empty check below.
    if (parts.size() != 4) return false;
    for (const QStringView part : parts) {
        // The length limit also bounds the sum: three digits reach 999 at most, so value cannot
        // overflow before the range check.
        if (part.isEmpty() || part.size() > 3) return false;
        int value = 0;
        for (const QChar c : part) {
            // Compared with the ASCII digits rather than by Unicode class, so digits of other
            // scripts are refused.
            if (c < u'0' || c > u'9') return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255) return false;
    }
    return true;
}
} // namespace

// Returns the trimmed address, not the text as given. Host names, URLs and IPv6 addresses give the
// fallback, which is returned without being checked.
QString sanitizeDns2(const QString& value, const QString& fallback) {
    const auto t = value.trimmed();
    return isDottedQuad(t) ? t : fallback;
}

// ---- record ----

SavedSettings SavedSettings::defaults() {
    SavedSettings s;
    const auto& cfg = BuildConfig::instance();
    s.dns1 = cfg.string("defaultDns1", QStringLiteral("https://1.1.1.1/dns-query"));
    s.dns2 = cfg.string("defaultDns2", QStringLiteral("8.8.8.8"));
    const auto base = cfg.string("ruleSetRepositoryBaseUrl");
    // The order of these paths matters: the list of actions below is matched to it by position.
    for (const char* path : {"/geosite/apple-cn.srs", "/geosite/category-ads-all.srs", "/geoip/cn.srs", "/geosite/cn.srs",
                             "/geosite/geolocation-!cn.srs", "/geosite/geolocation-cn.srs"})
        s.customRuleUrls << base + QLatin1String(path);
    // One action per URL above, in the same order: apple-cn proxy, category-ads-all block, both cn
    // sets direct, geolocation-!cn proxy, geolocation-cn direct. These agree with
    // defaultActionForCustomRuleUrl, so a change to the paths needs the matching change here.
    s.customRuleActions = {CustomRuleAction::proxy,  CustomRuleAction::block, CustomRuleAction::direct,
                           CustomRuleAction::direct, CustomRuleAction::proxy, CustomRuleAction::direct};
    return s;
}

void SavedSettings::applyConstructorRules() {
    // The poll interval is held between one minute and one hour: 10 becomes 60 and 7200 becomes
    // 3600. Running these rules twice gives the same result, so they may be applied again after
    // any change.
    pollIntervalSeconds = std::clamp(pollIntervalSeconds, 60, 3600);
    refreshInterval = normalizeRefreshInterval(refreshInterval);
}

// One narrowing for every int field, whether read from JSON, the store or the remote defaults.
int settingsInt(qint64 value) { return clampToInt(value); }

// ---- JSON codecs of the settings' own types ----

namespace {

// Types without a specialization below use the general JsonCodec; a specialization replaces it for
// the settings only and leaves other users of JsonCodec alone.
template <typename T>
struct SettingsCodec : JsonCodec<T> {};

template <>
struct SettingsCodec<int> {
    static Json write(int v) { return v; }
    static int read(const Json& v, const JsonReadSite& site) {
        // Demands a JSON integer: the real 3.0 and the string "3" are both reported as type errors
        // instead of being converted.
        if (!v.is_number_integer()) site.fail(v);
        return settingsInt(*jsonInteger(v));
    }
};

template <>
struct SettingsCodec<std::optional<int>> {
    static Json write(const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); }
    static std::optional<int> read(const Json& v, const JsonReadSite& site) { return SettingsCodec<int>::read(v, site); }
};

template <>
struct SettingsCodec<ProxyChainMode> {
    static Json write(ProxyChainMode v) { return proxyChainModeName(v).toStdString(); }
    // An unknown name is the disabled mode.
    static ProxyChainMode read(const Json& v, const JsonReadSite& site) {
        // A wrong JSON type is an error, while an unknown name is tolerated, so a mode name this
        // code does not know does not stop the rest of the settings from loading.
        if (!v.is_string()) site.fail(v);
        return parseProxyChainMode(toQString(v.get_ref<const std::string&>()));
    }
};

template <>
struct SettingsCodec<std::optional<QDateTime>> {
    // An absent date is written as null, so the key stays in the document.
    static Json write(const std::optional<QDateTime>& v) {
        return v ? Json(formatSettingsDate(*v).toStdString()) : Json(nullptr);
    }
    // A text that is no date reads as none.
    static std::optional<QDateTime> read(const Json& v, const JsonReadSite& site) {
        if (!v.is_string()) site.fail(v);
        return parseSettingsDate(toQString(v.get_ref<const std::string&>()));
    }
};

// The three lists below are written here and read by fromJson itself (older shapes, alignment).
template <>
struct SettingsCodec<QList<bool>> {
    static Json write(const QList<bool>& v) {
        Json a = Json::array();
        for (bool b : v) a.push_back(b);
        return a;
    }
};

template <>
struct SettingsCodec<QList<CustomRuleAction>> {
    static Json write(const QList<CustomRuleAction>& v) {
        Json a = Json::array();
        for (auto x : v) a.push_back(customRuleActionName(x).toStdString());
        return a;
    }
};

template <>
struct SettingsCodec<QList<DomainRule>> {
    static Json write(const QList<DomainRule>& v) {
        Json a = Json::array();
        for (const auto& r : v) a.push_back(r.toJson());
        return a;
    }
};

// Written by its type's codec, read by fromJson itself (its older keys come first).
template <typename T>
struct ReadByHand {
    static Json write(const T& v) { return SettingsCodec<T>::write(v); }
};

// ---- field table ----

using S = SavedSettings;
using R = SettingsResolver;
using P = SettingsPersist;
using L = SettingsForceLock;

// Short names for the flag column of the table. Rules already contains the exported bit, so a
// rules row needs no separate Export.
constexpr unsigned Reset = kSettingNetworkReset;
constexpr unsigned Export = kSettingExported;
constexpr unsigned Rules = kSettingExported | kSettingRulesExported;
constexpr unsigned Local = kSettingDeviceLocal;
constexpr unsigned SyncLock = kSettingSyncForceLocked;

// Builds one table row from a member pointer. Because the pointer is a template argument, the
// value type and with it the codec are chosen at compile time, and a member whose type has no
// codec does not compile. The same pointer is stored in the row, where the network reset uses it
// to copy the member.
template <auto M, template <typename> class Codec = SettingsCodec>
SettingsField field(const char* key, R kind, const char* remoteKey, P persist, L lock, unsigned flags, int syncSlot = 0) {
    using T = typename json_fields_detail::MemberOf<decltype(M)>::Type;
    // The key is given twice: the first is the name, a placeholder until buildSettingsFields
    // replaces it with the camel-case form.
    return {key, key, M, jsonField<M, Codec<T>>(key), kind, remoteKey, persist, lock, flags, syncSlot};
}

// A key written only as a copy of another field, for readers of an older shape.
SettingsField mirror(const char* key, Json (*write)(const S&), const char* remoteKey, P persist, unsigned flags,
                     int syncSlot) {
    // There is no member behind a mirror, hence monostate, and no reader, hence nullptr. The older
    // key is interpreted by fromJson, and only when the newer key gives no value.
    return {key, key, std::monostate{}, {key, write, nullptr}, R::Special, remoteKey, persist, L::none, flags, syncSlot};
}

Json enableBypassDomainsMirror(const S& s) { return s.enableDomainRules; }

// The older shape is a bare list of domains with the meaning "direct". Rules that proxy or block
// are left out, because a reader of that shape would take them for direct ones.
Json bypassDomainsMirror(const S& s) {
    Json a = Json::array();
    for (const auto& r : s.domainRules)
        if (r.action() == DomainRuleAction::direct) a.push_back(r.domain().toStdString());
    return a;
}

// "poll_interval_seconds" → "pollIntervalSeconds".
const char* memberName(const char* key) {
    // A key without an underscore is returned as the same pointer, with nothing allocated.
    if (!std::strchr(key, '_')) return key;
    // The returned pointers must outlive the call. A deque does not move its elements when it
    // grows at the end, so earlier c_str() results stay valid; a vector could move short strings
    // and leave those pointers dangling.
    static std::deque<std::string> names;
    std::string name;
    bool upper = false;
    for (const char* c = key; *c; ++c) {
        if (*c == '_') {
            upper = true;
            continue;
        }
        // The cast to unsigned char is required, since toupper has undefined behaviour for
        // negative char values.
        name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return names.emplace_back(std::move(name)).c_str();
}

// The columns are key, resolver kind, remote key or nullptr, persistence, force lock, flags and
// sync slot. Slots 1 to 44 are each used once and do not follow the row order; a row without one
// gets 0. Two rows may share a remote key, as the inverses and the actions do, so a remote key
// does not identify a single row. Flags are independent of each other: themeMode is exported but
// not reset, and enableProxyChain is reset but not exported.
std::vector<SettingsField> buildSettingsFields() {
    // clang-format off
    std::vector<SettingsField> fields = {
        field<&S::proxyTypeIndex>("proxyTypeIndex", R::Special, "mode.proxy_type_default", P::Routing, L::none, Reset | Export | SyncLock, 5),
        field<&S::directPriority>("directPriority", R::Special, nullptr, P::Routing, L::none, Reset | Local),
        field<&S::directPriorityDormant>("directPriorityDormant", R::Special, nullptr, P::Routing, L::none, Reset | Local),
        field<&S::directPriorityModeEnabled>("directPriorityModeEnabled", R::B, "features.direct_priority_mode_enabled_default", P::RemoteOnly, L::none, 0),
        field<&S::dns1>("dns1", R::S, "dns.dns1_default", P::String, L::own, Reset | Export | SyncLock, 1),
        field<&S::dns2>("dns2", R::Special, "dns.dns2_default", P::String, L::own, Reset | Export | SyncLock, 2),
        field<&S::themeMode>("themeMode", R::I, "ux.theme_mode_default", P::Int, L::own, Export | SyncLock, 23),
        field<&S::useCustomRules>("useCustomRules", R::B, "rules.use_custom_rules_default", P::Bool, L::own, Reset | Rules | SyncLock, 26),
        field<&S::useRemoteRuleSets>("useRemoteRuleSets", R::B, "rules.use_remote_rule_sets_default", P::Bool, L::own, Reset | Rules | SyncLock, 27),
        field<&S::customRuleUrls>("customRuleUrls", R::L, "rules.custom_rule_urls_default", P::TextList, L::own, Reset | Rules | SyncLock, 29),
        // Derived from the actions; locked, synced and defaulted with them.
        field<&S::customRuleInverses>("customRuleInverses", R::Special, "rules.custom_rule_actions_default", P::TextList, L::none, Reset | Rules | SyncLock, 30),
        field<&S::customRuleActions>("customRuleActions", R::Special, "rules.custom_rule_actions_default", P::JsonText, L::special, Reset | Rules | SyncLock, 31),
        field<&S::blockAds>("blockAds", R::B, "features.block_ads_default", P::Bool, L::own, Reset | Rules | SyncLock, 8),
        field<&S::blockPorn>("blockPorn", R::B, "features.block_porn_default", P::Bool, L::own, Reset | Rules | SyncLock, 9),
        field<&S::proxyAllAppleTraffic>("proxyAllAppleTraffic", R::B, "features.proxy_all_apple_traffic_default", P::Bool, L::own, Reset | Rules | SyncLock),
        field<&S::proxyApplePush>("proxyApplePush", R::B, "features.proxy_apple_push_default", P::Bool, L::own, Reset | Rules | SyncLock, 38),
        field<&S::captureAllTrafficForPush>("captureAllTrafficForPush", R::B, "features.capture_all_traffic_for_push_default", P::Bool, L::own, Reset | Export | SyncLock),
        field<&S::rejectIpv6InIpv4Only>("rejectIpv6InIpv4Only", R::B, "features.reject_ipv6_in_ipv4_only_default", P::Bool, L::own, Reset | Export | SyncLock),
        field<&S::quicCnExemptEnabled>("quicCnExemptEnabled", R::B, "features.quic_cn_exempt_default", P::RemoteOnly, L::none, 0),
        field<&S::cnIpv6GlobalCarveoutEnabled>("cnIpv6GlobalCarveoutEnabled", R::B, "features.cn_ipv6_global_carveout_default", P::RemoteOnly, L::none, 0),
        field<&S::rulesetDetourPinEnabled>("rulesetDetourPinEnabled", R::B, "features.ruleset_detour_pin_default", P::RemoteOnly, L::none, 0),
        field<&S::autoGroupSeedEnabled>("autoGroupSeedEnabled", R::B, "features.auto_group_seed_default", P::RemoteOnly, L::none, 0),
        field<&S::windowsIpv4OnlyV4OnlyTun>("windowsIpv4OnlyV4OnlyTun", R::B, "features.windows_ipv4_only_v4_only_tun_default", P::RemoteOnly, L::none, 0),
        field<&S::appleStoreSuffixCarveout>("appleStoreSuffixCarveout", R::B, "features.apple_store_suffix_carveout_default", P::RemoteOnly, L::none, 0),
        field<&S::enableAutoSettingsSync>("enableAutoSettingsSync", R::Special, nullptr, P::Special, L::none, Local),
        field<&S::disabledDefaultRuleSets>("disabledDefaultRuleSets", R::Special, "rules.disabled_default_rule_sets_default", P::JsonText, L::own, Reset | Rules | SyncLock, 37),
        field<&S::hopInterval>("hopInterval", R::S, "intervals.hop_interval_default", P::String, L::own, Reset | Export | SyncLock, 16),
        field<&S::enablePeriodicRefresh>("enablePeriodicRefresh", R::B, "intervals.enable_periodic_refresh_default", P::Bool, L::own, Export | SyncLock, 18),
        field<&S::refreshInterval>("refreshInterval", R::Special, "intervals.refresh_interval_default", P::String, L::own, Export | SyncLock, 17),
        field<&S::showNotificationsOnRefresh>("showNotificationsOnRefresh", R::B, "notifications.show_notifications_on_refresh_default", P::Bool, L::own, Export | SyncLock, 21),
        field<&S::notificationFrequency>("notificationFrequency", R::S, "notifications.notification_frequency_default", P::String, L::own, Export | SyncLock, 22),
        field<&S::enableNetworkSharing>("enableNetworkSharing", R::B, "features.enable_network_sharing_default", P::Bool, L::own, Reset | Export | SyncLock),
        field<&S::networkSharingPort>("networkSharingPort", R::I, "ports.network_sharing_port", P::Int, L::own, Reset | Export | SyncLock),
        field<&S::enableIpDetectionProxy>("enableIpDetectionProxy", R::B, "features.enable_ip_detection_proxy_default", P::Bool, L::own, Reset | Export),
        field<&S::enableAutoReconnect>("enableAutoReconnect", R::B, "features.enable_auto_reconnect_default", P::Bool, L::own, Export | SyncLock, 25),
        field<&S::hy2SpeedMode>("hy2SpeedMode", R::S, "hysteria2.hy2_speed_mode_default", P::String, L::own, Reset | Export | SyncLock, 19),
        field<&S::hy2CustomSpeedMbps>("hy2CustomSpeedMbps", R::I, "hysteria2.hy2_custom_speed_mbps_default", P::Int, L::own, Reset | Export | SyncLock, 20),
        field<&S::hy2SectionExpanded>("hy2SectionExpanded", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::hopIntervalSectionExpanded>("hopIntervalSectionExpanded", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::dnsSectionExpanded>("dnsSectionExpanded", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::ipDetectionProxySectionExpanded>("ipDetectionProxySectionExpanded", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::fakeIpSectionExpanded>("fakeIpSectionExpanded", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::leakPreventionSectionExpanded>("leakPreventionSectionExpanded", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::stackType>("stackType", R::S, "tun.stack_type_default", P::String, L::own, Reset | Export | SyncLock),
        field<&S::stackSectionExpanded>("stackSectionExpanded", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::domainStrategy>("domainStrategy", R::Special, "strategy.default_domain_strategy", P::String, L::own, Reset | Export | SyncLock, 6),
        field<&S::domainStrategySectionExpanded>("domainStrategySectionExpanded", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::windowsUseTunMode>("windowsUseTunMode", R::B, "platform.windows_use_tun_default", P::Bool, L::own, Reset | Export),
        field<&S::windowsIsAdmin>("windowsIsAdmin", R::OB, nullptr, P::WhenSet, L::none, Export),
        field<&S::windowsAutoConfigureProxy>("windowsAutoConfigureProxy", R::B, nullptr, P::Bool, L::none, Reset | Export),
        field<&S::windowsAutoStartElevated>("windowsAutoStartElevated", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::windowsPendingElevatedConnect>("windowsPendingElevatedConnect", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::windowsPendingElevatedAutostart>("windowsPendingElevatedAutostart", R::OB, nullptr, P::SetOrRemove, L::none, Export),
        field<&S::windowsPendingNormalAutostart>("windowsPendingNormalAutostart", R::OB, nullptr, P::SetOrRemove, L::none, Export),
        field<&S::linuxUseTunMode>("linuxUseTunMode", R::OB, "platform.linux_use_tun_default", P::SetOrRemove, L::own, Reset | Export),
        field<&S::linuxIsAdmin>("linuxIsAdmin", R::OB, nullptr, P::WhenSet, L::none, Export),
        field<&S::linuxAutoConfigureProxy>("linuxAutoConfigureProxy", R::B, nullptr, P::Bool, L::none, Reset | Export),
        field<&S::linuxPendingElevatedReconnect>("linuxPendingElevatedReconnect", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::macosUseTunMode>("macosUseTunMode", R::B, "platform.macos_use_tun_default", P::Bool, L::own, Reset | Export),
        field<&S::macosAutoConfigureProxy>("macosAutoConfigureProxy", R::B, nullptr, P::Bool, L::none, Reset | Export),
        field<&S::enableExperimentalCache>("enableExperimentalCache", R::B, "features.enable_experimental_cache", P::Bool, L::own, Reset | Export | SyncLock, 7),
        field<&S::languagePreference>("languagePreference", R::S, "ux.language_preference_default", P::String, L::own, Export | SyncLock, 24),
        field<&S::enableDomainRules, ReadByHand>("enableDomainRules", R::Special, "features.enable_domain_rules_default", P::Bool, L::special, Reset | Rules | SyncLock, 12),
        field<&S::domainRules>("domainRules", R::Special, "domain_rules.domain_rules_default", P::Special, L::special, Reset | Rules | SyncLock, 13),
        field<&S::enableGamingBypass>("enableGamingBypass", R::B, "features.enable_gaming_bypass_default", P::Bool, L::own, Reset | Rules | SyncLock, 11),
        mirror("enableBypassDomains", enableBypassDomainsMirror, "features.enable_domain_rules_default", P::Remove, Rules | SyncLock, 14),
        mirror("bypassDomains", bypassDomainsMirror, "domain_rules.domain_rules_default", P::Remove, Rules | SyncLock, 15),
        field<&S::enableLanBypass, ReadByHand>("enableLanBypass", R::Special, "features.enable_lan_bypass_default", P::Special, L::special, Reset | Rules | SyncLock, 10),
        field<&S::enableClashApi>("enableClashApi", R::B, "features.enable_clash_api_default", P::Bool, L::own, Reset | Export),
        field<&S::unifiedOutboundSwitching>("unifiedOutboundSwitching", R::B, "features.unified_outbound_switching_default", P::Bool, L::own, Reset | Export),
        field<&S::enableAndroidAutoDetectInterface>("enableAndroidAutoDetectInterface", R::B, "features.enable_android_auto_detect_interface_default", P::Bool, L::own, Reset | Export),
        field<&S::enableAppBypass>("enableAppBypass", R::B, "split_tunnel.enable_app_bypass_default", P::Bool, L::own, Reset | Rules | SyncLock),
        field<&S::appBypassMode>("appBypassMode", R::S, "split_tunnel.app_bypass_mode_default", P::String, L::own, Reset | Rules | SyncLock),
        field<&S::appBypassPackages>("appBypassPackages", R::L, "split_tunnel.app_bypass_packages_default", P::TextList, L::own, Reset | Rules | SyncLock),
        field<&S::ruleSetDownloadDetour>("ruleSetDownloadDetour", R::S, "rules.rule_set_download_detour_default", P::String, L::own, Reset | Rules | SyncLock, 28),
        // The exit proxy of the chain stays on the device: never exported.
        field<&S::enableProxyChain>("enableProxyChain", R::B, "proxy_chain.enable_proxy_chain_default", P::Bool, L::own, Reset | SyncLock, 32),
        field<&S::customProxyConfigId>("customProxyConfigId", R::Special, nullptr, P::SetOrRemove, L::none, Reset),
        field<&S::proxyChainMode>("proxyChainMode", R::Special, "proxy_chain.proxy_chain_mode_default", P::String, L::own, Reset | SyncLock),
        field<&S::proxyChainProtocol>("proxyChainProtocol", R::OS, "proxy_chain.proxy_chain_protocol_default", P::NonEmptyOrRemove, L::own, Reset | SyncLock),
        field<&S::proxyChainServer>("proxyChainServer", R::OS, "proxy_chain.proxy_chain_server_default", P::NonEmptyOrRemove, L::own, Reset | SyncLock),
        field<&S::proxyChainPort>("proxyChainPort", R::OI, "proxy_chain.proxy_chain_port_default", P::SetOrRemove, L::own, Reset | SyncLock),
        field<&S::proxyChainRemark>("proxyChainRemark", R::OS, "proxy_chain.proxy_chain_remark_default", P::NonEmptyOrRemove, L::own, Reset | SyncLock),
        field<&S::proxyChainFailureCount>("proxyChainFailureCount", R::Special, nullptr, P::Int, L::none, Reset),
        field<&S::proxyChainLastFailure>("proxyChainLastFailure", R::Special, nullptr, P::SetOrRemove, L::none, Reset),
        field<&S::proxyChainLastError>("proxyChainLastError", R::Special, nullptr, P::NonEmptyOrRemove, L::none, Reset),
        field<&S::enableFakeIp>("enableFakeIp", R::B, "dns.enable_fakeip_default", P::Bool, L::own, Reset | Export | SyncLock, 3),
        field<&S::preventDnsLeak>("preventDnsLeak", R::B, "dns.prevent_dns_leak_default", P::Bool, L::own, Reset | Export | SyncLock, 4),
        field<&S::blockDnsLeakProtocols>("blockDnsLeakProtocols", R::B, "dns.block_dns_leak_protocols_default", P::Bool, L::own, Reset | Export | SyncLock, 33),
        field<&S::blockDnsLeakExpanded>("blockDnsLeakExpanded", R::B, nullptr, P::Bool, L::none, Export),
        field<&S::blockDot>("blockDot", R::B, "dns.block_dot_default", P::Bool, L::own, Reset | Export | SyncLock, 34),
        field<&S::blockQuic>("blockQuic", R::B, "dns.block_quic_default", P::Bool, L::own, Reset | Export | SyncLock, 35),
        field<&S::blockStun>("blockStun", R::B, "dns.block_stun_default", P::Bool, L::own, Reset | Export | SyncLock, 36),
        field<&S::osNotificationsEnabled>("os_notifications_enabled", R::B, "notifications.os_notifications_enabled_default", P::Bool, L::own, Export | SyncLock, 39),
        field<&S::notifyTicketReplies>("notify_ticket_replies", R::B, nullptr, P::Bool, L::none, Export, 40),
        field<&S::notifyInvoices>("notify_invoices", R::B, nullptr, P::Bool, L::none, Export, 41),
        field<&S::notifyAnnouncements>("notify_announcements", R::B, nullptr, P::Bool, L::none, Export, 43),
        field<&S::notifyAppUpdates>("notify_app_updates", R::B, nullptr, P::Bool, L::none, Export, 42),
        field<&S::pollIntervalSeconds>("poll_interval_seconds", R::I, "notifications.poll_interval_seconds", P::Int, L::own, Export | SyncLock, 44),
        field<&S::githubSourceMode>("githubSourceMode", R::S, nullptr, P::String, L::none, Export),
        field<&S::githubSourceCustomUrl>("githubSourceCustomUrl", R::S, nullptr, P::String, L::none, Export),
    };
    // clang-format on
    for (auto& f : fields) f.name = memberName(f.key);
    // name and key now differ only where the key has underscores: "os_notifications_enabled" stays
    // the key and gets the name "osNotificationsEnabled".
    return fields;
}

// Copies the JSON part of each row once, in table order, into the form that the generic reader and
// writer take. It must not be called while the settings table is being built, because it calls
// settingsFields().
const std::vector<JsonField<SavedSettings>>& jsonFields() {
    static const std::vector<JsonField<SavedSettings>> fields = [] {
        std::vector<JsonField<SavedSettings>> out;
        for (const auto& f : settingsFields()) out.push_back(f.json);
        return out;
    }();
    return fields;
}

// Lets the hand-written reads report a wrong type in the same way as the table's reads. The
// noreturn mark matters to the callers, which go on to use the value as if the check had passed.
[[noreturn]] void typeError(const char* key, const Json& v) { JsonReadSite{"SavedSettings.fromJson", key}.fail(v); }

template <typename T>
Json optionalJson(const std::optional<T>& v) {
    return JsonCodec<std::optional<T>>::write(v);
}

} // namespace

// Built on the first call, and C++ makes that initialization run once even with several threads.
// The vector is const afterwards, so its rows stay in place and pointers to them remain valid for
// the rest of the run.
const std::vector<SettingsField>& settingsFields() {
    static const std::vector<SettingsField> fields = buildSettingsFields();
    return fields;
}

// Looks a row up by its stored key, not by its camel-case name. The index holds pointers into the
// static table and includes the mirror keys; an unknown key gives nullptr.
const SettingsField* settingsField(const QString& key) {
    static const QHash<QString, const SettingsField*> index = [] {
        QHash<QString, const SettingsField*> h;
        for (const auto& f : settingsFields()) h.insert(f.keyText(), &f);
        return h;
    }();
    return index.value(key, nullptr);
}

// nullptr has two meanings here: the key is unknown, or its row has no remote counterpart, as with
// "hy2SectionExpanded".
const char* settingsRemoteKey(const char* key) {
    const auto* f = settingsField(QString::fromLatin1(key));
    return f ? f->remoteKey : nullptr;
}

// ---- JSON form ----

Json SavedSettings::toJson() const {
    Json out = writeJsonFields(*this, jsonFields());
    // The marker is written only when set, so ordinary documents do not carry the key. Since
    // operator== compares this output, a fallback record differs from a normal one with the same
    // values.
    if (isStoreFailureFallback) out[kStoreFailureFallbackKey] = true;
    return out;
}

SavedSettings SavedSettings::fromJson(const Json& map) {
    // Starting from the defaults gives the hand-written reads below a value to leave in place when
    // their keys are missing.
    SavedSettings s = defaults();
    // Must come before the steps below: aligning the actions needs the URLs that this call reads.
    readJsonFields(s, map, jsonFields(), "SavedSettings.fromJson");
    // A marker of another type is ignored rather than reported, unlike the settings proper.
    if (auto it = map.find(kStoreFailureFallbackKey); it != map.end() && it->is_boolean())
        s.isStoreFailureFallback = it->get<bool>();
    // Treats an explicit null like a missing key, so null under a newer key still lets the older
    // key speak: enableDomainRules null with enableBypassDomains true gives true.
    auto present = [&](const char* key) -> const Json* {
        auto it = map.find(key);
        return it == map.end() || it->is_null() ? nullptr : &*it;
    };
    // LAN bypass: the older object shape wins when present.
    if (map.contains("lanBypassConfig")) {
        // The test above is contains, not present, so a null under this key also decides the
        // branch: enableLanBypass is then not looked at and the default stays. The same holds for
        // an object without "enabled".
        const auto& cfg = map["lanBypassConfig"];
        if (!cfg.is_null() && !cfg.is_object()) typeError("lanBypassConfig", cfg);
        if (cfg.is_object()) {
            // A missing or null "enabled" leaves the value alone; any other type than boolean is
            // an error.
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
    ParsedCustomRuleActions actions(s.customRuleActions.begin(), s.customRuleActions.end());
    // The newer key wins outright and the two lists are not merged: once customRuleActions is
    // present, the inverses in the document are ignored.
    if (auto* v = present("customRuleActions")) {
        if (!v->is_array()) typeError("customRuleActions", *v);
        actions.clear();
        // The elements are judged one by one: ["PROXY", null, 7] gives proxy, direct and no
        // action, because 7 becomes the unknown text "7". The missing one is filled from its URL
        // in the alignment below, which keeps the positions intact.
        for (const auto& e : *v)
            actions << (e.is_null() ? CustomRuleAction::direct : parseCustomRuleAction(jsonTextForm(e)));
    } else if (auto* inv = present("customRuleInverses")) {
        if (!inv->is_array()) typeError("customRuleInverses", *inv);
        actions.clear();
        for (const auto& e : *inv) {
            if (!e.is_null() && !e.is_boolean()) typeError("customRuleInverses", e);
            // An inverse cannot say whether proxy or block was meant, so true becomes proxy:
            // [true, false] gives proxy and direct.
            actions << (e.is_boolean() && e.get<bool>() ? CustomRuleAction::proxy : CustomRuleAction::direct);
        }
    }
    // Brings the list to the length of the URLs, whichever source it came from.
    s.customRuleActions = normalizeCustomRuleActions(s.customRuleUrls, actions);
    // Derived after the alignment and never taken from the document directly, so both lists have
    // the same length and cannot contradict each other.
    s.customRuleInverses = deriveInversesFromActions(s.customRuleActions);
    // Domain-rule switch and rules, with their older keys.
    if (auto* v = present("enableDomainRules")) {
        // Once a non-null newer switch is present the older one is not consulted, even if the
        // newer one has the wrong type; that is an error.
        if (!v->is_boolean()) typeError("enableDomainRules", *v);
        s.enableDomainRules = v->get<bool>();
    } else if (auto* v = present("enableBypassDomains")) {
        if (!v->is_boolean()) typeError("enableBypassDomains", *v);
        s.enableDomainRules = v->get<bool>();
    }
    // An empty array counts as a choice: it clears the rules and keeps the older list from being
    // read.
    if (auto* v = present("domainRules"); v && v->is_array()) {
        s.domainRules.clear();
        // Entries that tryFromJson does not accept are skipped, so one bad rule does not lose the
        // others.
        for (const auto& e : *v)
            if (auto r = DomainRule::tryFromJson(e)) s.domainRules << *r;
    } else if (auto* b = present("bypassDomains"); b && b->is_array() && !b->empty()) {
        // Reached when domainRules is absent, null or not an array. An empty older list does not
        // get here, so it leaves the current rules as they are.
        const auto domains = JsonCodec<QStringList>::read(*b, JsonReadSite{"SavedSettings.fromJson", "bypassDomains"});
        s.domainRules.clear();
        // The older list carries no actions; each of its domains becomes a direct rule, the
        // counterpart of what the bypassDomains mirror writes.
        for (const auto& d : domains) s.domainRules << DomainRule(d, DomainRuleAction::direct);
    } else if (v && !v->is_array()) {
        // A domainRules of the wrong type is an error only when no filled older list could take
        // its place: the number 5 alone is reported, but beside a filled bypassDomains it is
        // passed over.
        typeError("domainRules", *v);
    }
    // Runs last, since the reads above may have stored an interval that is out of range or no
    // longer supported.
    s.applyConstructorRules();
    return s;
}

// Collects the settings whose change should count as a change of the VPN configuration. The result
// is compared as text by vpnConfigChanged, so values are brought to one form first: lists whose
// order should not count are sorted, and options that are overridden by another one become null.
// The platform decides which device-specific keys appear.
Json SavedSettings::vpnConfigSnapshot(const QString& platform) const {
    Json m = Json::object();
    auto str = [](const QString& s) { return Json(s.toStdString()); };
    m["dns1"] = str(dns1);
    m["dns2"] = str(dns2);
    m["enableFakeIp"] = enableFakeIp;
    // With fake IP on, the leak option is recorded as null, so toggling it then does not count as
    // a change. Switching fake IP itself still does.
    m["preventDnsLeak"] = enableFakeIp ? Json(nullptr) : Json(preventDnsLeak);
    m["blockDnsLeakProtocols"] = blockDnsLeakProtocols;
    // blockDot and blockQuic count only while their parent switch is on. blockStun is recorded in
    // either case, since it does not hang on that switch.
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
    // A copy is sorted, so the stored order stays as the user has it and reordering rules is no
    // change.
    auto rules = domainRules;
    std::sort(rules.begin(), rules.end(), [](const DomainRule& a, const DomainRule& b) {
        const int c = QString::compare(a.domain(), b.domain(), Qt::CaseSensitive);
        if (c != 0) return c < 0;
        // The action breaks ties between rules for the same domain; without it their order would
        // be unspecified and equal settings could give different text.
        return int(a.action()) < int(b.action());
    });
    Json rj = Json::array();
    for (const auto& r : rules) rj.push_back(r.toJson());
    m["domainRules"] = std::move(rj);
    m["enableGamingBypass"] = enableGamingBypass;
    m["enableLanBypass"] = enableLanBypass;
    // The key is left out on other platforms, so the setting cannot cause a change there.
    if (platform == QLatin1String("android")) m["enableAndroidAutoDetectInterface"] = enableAndroidAutoDetectInterface;
    m["enableAppBypass"] = enableAppBypass;
    m["appBypassMode"] = str(appBypassMode);
    auto pkgs = appBypassPackages;
    // Sorted in a copy, for the same reason as the domain rules.
    pkgs.sort();
    m["appBypassPackages"] = qn::toJson(pkgs);
    m["proxyTypeIndex"] = proxyTypeIndex;
    m["directPriority"] = directPriority;
    m["directPriorityDormant"] = directPriorityDormant;
    m["useCustomRules"] = useCustomRules;
    m["useRemoteRuleSets"] = useRemoteRuleSets;
    // Left in stored order, unlike the package list: the inverses and actions below belong to the
    // URLs by position, so swapping two URLs counts as a change.
    m["customRuleUrls"] = qn::toJson(customRuleUrls);
    Json inv = Json::array();
    for (bool b : customRuleInverses) inv.push_back(b);
    m["customRuleInverses"] = std::move(inv);
    Json acts = Json::array();
    for (qsizetype i = 0; i < customRuleUrls.size(); ++i) {
        // Writes one action per URL even if the member list is shorter, using the URL's default
        // for the rest; surplus actions do not appear.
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
    // The order in which rule sets were disabled does not count.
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
        // An unknown strategy is treated as "ipv4_only" for the test below only; the
        // domainStrategy entry above keeps the raw text.
        const auto strategy = known.contains(domainStrategy) ? domainStrategy : QStringLiteral("ipv4_only");
        // The flag is recorded just where it can apply. With TUN on and "prefer_ipv6" the key is
        // missing, so flipping the flag leaves the snapshot equal; with "ipv4_only" the same flip
        // is a change.
        if (windowsUseTunMode && strategy == QLatin1String("ipv4_only"))
            m["windowsIpv4OnlyV4OnlyTun"] = windowsIpv4OnlyV4OnlyTun;
    } else if (platform == QLatin1String("macos")) {
        m["macosUseTunMode"] = macosUseTunMode;
        m["macosAutoConfigureProxy"] = macosAutoConfigureProxy;
    } else if (platform == QLatin1String("linux")) {
        // Unset is written as null and so differs from an explicit false.
        m["linuxUseTunMode"] = optionalJson(linuxUseTunMode);
        m["linuxAutoConfigureProxy"] = linuxAutoConfigureProxy;
    }
    return m;
}

bool SavedSettings::vpnConfigChanged(const std::optional<Json>& previous, const Json& current) {
    // Without an earlier snapshot there is nothing to compare with, and the answer is "not
    // changed".
    if (!previous) return false;
    // Both sides should come from vpnConfigSnapshot with the same platform: another platform
    // brings other keys, which would show as a change though no setting moved.
    return dumpJson(*previous) != dumpJson(current);
}


// Copies the default into each member whose row carries the reset flag, so a new field joins by
// its flag alone. Fields without it, such as themeMode and languagePreference, keep their values.
void SavedSettings::resetNetworkSettingsToDefaults() {
    const SavedSettings d = defaults();
    for (const auto& f : settingsFields()) {
        if (!f.has(kSettingNetworkReset)) continue;
        std::visit(
            [&](auto&& p) {
                // The lambda is compiled for each alternative of the variant, including monostate,
                // which is no member pointer. if constexpr removes the copy for that case; a plain
                // if would not compile.
                if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) this->*p = d.*p;
            },
            f.member);
    }
}

// Equality is that of the written form: a member that toJson does not write makes no difference,
// and dates compare at the precision of their text. Each call builds and dumps two whole
// documents, so it is costly inside a loop.
bool SavedSettings::operator==(const SavedSettings& other) const { return dumpJson(toJson()) == dumpJson(other.toJson()); }

} // namespace qn
