#include "services/vpn/config/config_adapter_service.h"
#include "core/platform/regular_file.h"

#include "core/async/beside.h"
#include "core/crypto/crypto.h"
#include "core/json/json_text.h"
#include "core/log/log.h"
#include "core/platform/paths.h"
#include "core/telemetry/telemetry.h"
#include "exceptions/app_exception.h"
#include "exceptions/plain_exception.h"
#include "models/remote_config.h"
#include "storage/auth_session_generation.h"
#include "services/proxy_chain/proxy_chain_readiness_service.h"
#include "services/proxy_chain/proxy_chain_service.h"
#include "services/vpn/config/route.h"
#include "services/vpn/config/direct_priority_dns_rules.h"
#include "services/vpn/config/rule_set_asset_service.h"
#include "services/vpn/config/effective_settings.h"
#include "services/vpn/config/outbound_builder.h"
#include "services/vpn/config/node_outbounds.h"
#include "services/vpn/config/outbound_identity.h"

#include <QDir>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

namespace qn {

QList<dns_section::InterfaceAddress> ConfigAdapterHost::localIpv4Addresses() { return dns_section::localIpv4Addresses(); }
QString ConfigAdapterHost::appSupportDir() { return paths::appSupportDir(); }
Task<std::optional<QString>> ConfigAdapterHost::lastGoodAutoNodeKey() { co_return std::nullopt; }

std::optional<QMap<QString, QString>> ConfigAdapterHost::bundledRuleSetPaths(bool blockAds, bool blockPorn) {
    const QString support = appSupportDir();
    if (support.isEmpty()) {
        log::warn(QStringLiteral("[RuleSetAssetService] Failed to resolve rule set directory"));
        return std::nullopt;
    }
    RuleSetAssetEnvironment env;
    env.targetDir = QDir(support).filePath(QStringLiteral("rule_sets"));
    return RuleSetAssetService::getRuleSetPaths(blockAds, blockPorn, env);
}
QStringList ConfigAdapterHost::knownApiOrigins() { return {}; }

QStringList RuleSetDefinitions::tags() const {
    QStringList out;
    for (const auto& c : configs) out << c.tag;
    return out;
}

// ---- cache policy ----

QString CacheDecision::toString() const {
    auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("CacheDecision(requested: %1, enabled: %2, storeFakeIp: %3, author: %4, capability: %5)")
        .arg(b(requested), b(enabled), b(storeFakeIp),
             author == CacheDecisionAuthor::userPreference ? QStringLiteral("userPreference") : QStringLiteral("modeRequired"),
             b(capability));
}

std::pair<bool, CachePreferenceProvenance> CachePolicy::preferenceFromRemoteConfig(bool userPreference,
                                                                                   const RemoteConfigLookup* remote) {
    const QString key = QStringLiteral("features.enable_experimental_cache");
    if (remote && remote->isForceOverrideActive(key)) {
        return {remote->getBool(key).value_or(userPreference), CachePreferenceProvenance::remoteForced};
    }
    return {userPreference, CachePreferenceProvenance::user};
}

CacheDecision CachePolicy::resolve(bool capability, bool fakeIp, RoutingMode mode, bool preference,
                                   CachePreferenceProvenance provenance) {
    if (mode == RoutingMode::directPriority && fakeIp) {
        if (provenance == CachePreferenceProvenance::remoteForced && !preference)
            throw DirectPriorityConfigException(
                DirectPriorityConfigFailureReason::fakeIpCacheRemotelyDisabled,
                QStringLiteral("Remote Config force-disables experimental.cache_file (features.enable_experimental_cache "
                               "= false) while Direct Priority + FakeIP requires it. The fleet lever wins: a mode that "
                               "could out-force it would make the lever a suggestion."));
        if (!capability)
            throw DirectPriorityConfigException(
                DirectPriorityConfigFailureReason::fakeIpCacheUnavailable,
                QStringLiteral("No cache location resolved on this platform, so cache_file.store_fakeip cannot persist "
                               "the fake-IP table. In Direct Priority an unmapped 198.18.x.x dial falls to route.final: "
                               "\"direct\" and HANGS rather than erroring, so the config is refused instead of degraded."));
        return {preference, true, true, CacheDecisionAuthor::modeRequired, true};
    }
    return {preference, preference && capability, fakeIp, CacheDecisionAuthor::userPreference, capability};
}

// ---- service ----

ConfigAdapterService::ConfigAdapterService(ConfigAdapterHost& host, const RemoteConfigLookup* remote,
                                           ProxyChainStorage* proxyChainStorage, Telemetry* telemetry,
                                           ConfigAdapterNotices* notices)
    : _host(host), _remote(remote), _proxyChainStorage(proxyChainStorage), _telemetry(telemetry), _notices(notices) {
    // The keys name the ended account's nodes: a signed-out process keeps none of them.
    _sessionEndListener = AuthSessionGeneration::addEndedListener([this] {
        std::vector<std::pair<QString, QString>>().swap(_pendingAutoNodeKeys);
    });
}

ConfigAdapterService::~ConfigAdapterService() { AuthSessionGeneration::removeEndedListener(_sessionEndListener); }

SavedSettings ConfigAdapterService::_loadEffectiveSettings(const SavedSettings& settings) const {
    return applyRemoteOverrides(settings, _remote);
}

Task<bool> ConfigAdapterService::_refreshAdminStatus(SavedSettings* settings) {
    const bool previous = settings->linuxIsAdmin.value_or(false);
    bool answer = previous;
    try {
        answer = co_await _host.checkAdminPrivileges();
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[ConfigAdapter] administrator check failed, keeping the previous answer: ") +
                  QString::fromUtf8(e.what()));
    }
    settings->linuxIsAdmin = answer;
    if (answer != previous) {
        try {
            co_await _host.persistAdminStatus(*settings);
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("[ConfigAdapter] storing the administrator answer failed: ") + QString::fromUtf8(e.what()));
        }
    }
    co_return answer;
}

Json ConfigAdapterService::getLogConfig() {
    Json log = Json::object();
    log["disabled"] = true;
    log["level"] = "error";
    log["timestamp"] = true;
    return log;
}

Json ConfigAdapterService::getNtpConfig() {
    Json ntp = Json::object();
    ntp["enabled"] = true;
    ntp["server"] = kNtpServer;
    ntp["server_port"] = 123;
    ntp["interval"] = "30m";
    ntp["write_to_system"] = false;
    return ntp;
}

int ConfigAdapterService::mixedInboundPort(const SavedSettings& settings) {
    const int port = settings.networkSharingPort;
    if (port >= 1 && port <= 65535 && !isReservedPort(port)) return port;
    const int fallback = SavedSettings().networkSharingPort;
    log::warn(QStringLiteral("⚠️ ConfigAdapter: port %1 cannot take the local proxy (reserved for internal VPN services "
                             "or out of range) — listening on %2 for this config generation (stored settings unchanged)")
                  .arg(port)
                  .arg(fallback));
    return fallback;
}

Task<Json> ConfigAdapterService::getInboundConfig(SavedSettings* settings) {
    const bool admin = co_await _refreshAdminStatus(settings);
    Json in = Json::object();
    if (settings->linuxUseTunMode.value_or(false) && admin) {
        in["type"] = "tun";
        in["tag"] = "tun-in";
        in["auto_route"] = true;
        in["address"] = Json::array({"172.19.0.1/30"});
        in["stack"] = toStd(settings->stackType);
        in["strict_route"] = true;
        bool nft = false;
        try {
            nft = co_await _host.hasNftablesSupport();
        } catch (const std::exception&) {
            nft = false;
        }
        if (nft) in["auto_redirect"] = true;
        if (settings->stackType == QLatin1String("gvisor")) in["endpoint_independent_nat"] = true;
        co_return in;
    }
    in["type"] = "mixed";
    in["tag"] = "mixed-in";
    in["listen"] = settings->enableNetworkSharing ? "0.0.0.0" : "127.0.0.1";
    in["listen_port"] = mixedInboundPort(*settings);
    co_return in;
}

bool ConfigAdapterService::_shouldOmitNetworkSharingInbound(const SavedSettings& settings) {
    const int port = settings.networkSharingPort;
    if (!isReservedPort(port)) return false;
    log::warn(QStringLiteral("Network sharing port %1 conflicts with reserved ports (9090-9099) — disabling network sharing "
                             "for this config generation (stored settings unchanged)")
                  .arg(port));
    _warnNetworkSharingReservedPortOnce(port);
    return true;
}

void ConfigAdapterService::_warnNetworkSharingReservedPortOnce(int port) {
    if (_lastWarnedSharingPort == port) return;
    _lastWarnedSharingPort = port;
    if (_notices) _notices->networkSharingPortReserved(port);
}

std::optional<Json> ConfigAdapterService::getMixedInboundConfig(const SavedSettings& settings) {
    if (!(settings.linuxUseTunMode.value_or(false) && settings.linuxIsAdmin.value_or(false) && settings.enableNetworkSharing))
        return std::nullopt;
    if (_shouldOmitNetworkSharingInbound(settings)) return std::nullopt;
    if (settings.networkSharingPort < 1 || settings.networkSharingPort > 65535) return std::nullopt;
    Json in = Json::object();
    in["type"] = "mixed";
    in["tag"] = "mixed-sharing";
    in["listen"] = "0.0.0.0";
    in["listen_port"] = settings.networkSharingPort;
    return in;
}

Task<Json> ConfigAdapterService::_buildInboundsList(SavedSettings effective) {
    // Capture-all-traffic applies only on Apple platforms, so the settings are used as they are.
    Json list = Json::array();
    Json first = co_await getInboundConfig(&effective);
    list.push_back(std::move(first));
    if (auto sharing = getMixedInboundConfig(effective)) list.push_back(std::move(*sharing));
    co_return list;
}

bool ConfigAdapterService::_isCacheFileWritable(const QString& path) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) return false;
    QFile f(path);
    // A FIFO or device in its place would block the open or the core.
    if (!files::missingOrRegular(path) || !f.open(QIODevice::Append)) return false;
    f.close();
    return true;
}

Task<std::optional<QString>> ConfigAdapterService::_resolveExperimentalCachePath() {
    const QString base = _host.appSupportDir();
    if (base.isEmpty()) co_return std::nullopt;
    const QString path = QDir(base).filePath(QStringLiteral("singbox/cache.db"));
    if (!_isCacheFileWritable(path)) co_return std::nullopt;
    co_return path;
}

QString ConfigAdapterService::newControllerSecret() { return crypto::toHexLower(crypto::secureRandomBytes(24)); }

Task<Json> ConfigAdapterService::getExperimentalConfig(std::optional<int> controllerPort, bool cachePreference, bool fakeIp,
                                                       RoutingMode mode) {
    const auto [preference, provenance] = CachePolicy::preferenceFromRemoteConfig(cachePreference, _remote);
    std::optional<QString> path;
    if (preference || (mode == RoutingMode::directPriority && fakeIp)) path = co_await _resolveExperimentalCachePath();
    const CacheDecision decision = CachePolicy::resolve(path.has_value(), fakeIp, mode, preference, provenance);
    Json cache = Json::object();
    cache["enabled"] = decision.enabled;
    if (path) cache["path"] = toStd(*path);
    cache["store_rdrc"] = true;
    if (decision.storeFakeIp) cache["store_fakeip"] = true;
    Json experimental = Json::object();
    experimental["cache_file"] = std::move(cache);
    if (controllerPort) {
        Json clash = Json::object();
        clash["external_controller"] = toStd(QStringLiteral("127.0.0.1:%1").arg(*controllerPort));
        clash["default_mode"] = "Enhanced";
        // The controller answers only to who holds this document's secret.
        clash["secret"] = toStd(newControllerSecret());
        experimental["clash_api"] = std::move(clash);
    }
    co_return experimental;
}

QString ConfigAdapterService::_computeConfigShapeHash(const Json& outbounds) {
    const auto [before, after] = _configShapeTextAround(outbounds, 0, 0);
    return crypto::toHexLower(crypto::sha256Pieces({before, after}));
}

std::pair<std::string, std::string> ConfigAdapterService::_configShapeTextAround(const Json& outbounds, size_t nodesAt,
                                                                                 size_t nodeCount) {
    // The sorted compact text of the list with every selector's default masked; the node outbounds'
    // part, when given, was written already and is digested between the texts around it.
    std::string before = "[", after;
    before.reserve(8192);
    std::string* out = &before;
    for (size_t i = 0; i < outbounds.size(); ++i) {
        if (nodeCount && i == nodesAt) {
            if (i) before += ',';
            out = &after;
            i += nodeCount - 1;
            continue;
        }
        if (i) *out += ',';
        const Json& o = outbounds[i];
        if (o.is_object() && o.contains("type") && o["type"] == "selector") {
            static const Json kMasked = "__DEFAULT__";
            if (o.contains("default")) {
                appendSortedJsonTextReplacing(*out, o, "default", kMasked);
            } else {
                Json s = o;
                s["default"] = kMasked;
                appendSortedCompactJson(*out, s);
            }
        } else {
            appendSortedCompactJson(*out, o);
        }
    }
    (nodeCount ? after : before) += ']';
    return {std::move(before), std::move(after)};
}

QString ConfigAdapterService::_computeNodeManifestHash(const QList<Json>& nodeOutbounds,
                                                       const std::optional<NodeCountryMap>& countries) {
    QStringList keys;
    keys.reserve(nodeOutbounds.size());
    for (const auto& o : nodeOutbounds) keys << canonicalOutboundKey(o);
    return _computeNodeManifestHash(nodeOutbounds, keys, countries);
}

namespace {
// Byte order of texts, deciding on the first eight bytes at once where both have them (keys are
// digests, so those almost always differ).
uint64_t leadingBytes(std::string_view s) {
    uint64_t w = 0;
    std::memcpy(&w, s.data(), std::min<size_t>(s.size(), 8));
    return __builtin_bswap64(w);
}

// Sorts texts in byte order, comparing the first eight bytes as one number first.
void sortTexts(std::vector<std::string_view>& texts) {
    std::vector<std::pair<uint64_t, std::string_view>> keyed;
    keyed.reserve(texts.size());
    for (const auto t : texts) keyed.push_back({leadingBytes(t), t});
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = keyed[i].second;
}

void appendJsonStringList(std::string& out, const std::vector<std::string_view>& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        appendJsonString(out, list[i]);
    }
    out += ']';
}

// The upper-case form of a country code, ASCII directly.
void appendUpper(std::string& out, const QString& code) {
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            out += toStd(code.toUpper());
            return;
        }
    }
    for (const QChar c : code) {
        const char ch = char(c.unicode());
        out += ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch;
    }
}

// The manifest digest (see _computeNodeManifestHash) of the nodes' canonical keys by place and,
// when `codeAt` is given, each place's country code (none or empty: no pair).
QString nodeManifestHash(const std::vector<std::string_view>& keysByPlace, const std::vector<const QString*>* codeAt) {
    std::vector<std::string_view> keys = keysByPlace;
    sortTexts(keys);
    std::string text;
    if (codeAt) {
        std::string pairText;
        pairText.reserve(keys.size() * 72);
        std::vector<std::pair<size_t, size_t>> spans;
        for (size_t k = 0; k < codeAt->size() && k < keysByPlace.size(); ++k) {
            const QString* code = (*codeAt)[k];
            if (!code || code->isEmpty()) continue;
            const size_t from = pairText.size();
            appendUpper(pairText, *code);
            pairText += ':';
            pairText += keysByPlace[k];
            spans.push_back({from, pairText.size() - from});
        }
        std::vector<std::string_view> pairs;
        pairs.reserve(spans.size());
        for (const auto& [from, size] : spans) pairs.push_back(std::string_view(pairText).substr(from, size));
        sortTexts(pairs);
        text.reserve((keys.size() + pairs.size()) * 72 + 32);
        text += "{\"keys\":";
        appendJsonStringList(text, keys);
        text += ",\"ccPairs\":";
        appendJsonStringList(text, pairs);
        text += '}';
    } else {
        text.reserve(keys.size() * 67 + 2);
        appendJsonStringList(text, keys);
    }
    return crypto::toHexLower(crypto::sha256Pieces({text}));
}

// The document's compact text, with the node outbounds' text (written beside their maps) put in
// their place in "outbounds".
void appendDocumentText(std::string& out, const Json& doc, size_t nodesAt, size_t nodeCount,
                        const std::vector<std::string_view>& nodesText) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : doc.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        if (key != "outbounds" || !nodeCount || !value.is_array()) {
            appendJsonText(out, value);
            continue;
        }
        out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            if (i) out += ',';
            if (i == nodesAt) {
                for (const auto piece : nodesText) out += piece;
                i += nodeCount - 1;
                continue;
            }
            appendJsonText(out, value[i]);
        }
        out += ']';
    }
    out += '}';
}

// From this many nodes on, the document's two digests are taken on helpers.
constexpr qsizetype kDigestHelperFrom = 128;

} // namespace

QString ConfigAdapterService::_computeNodeManifestHash(const QList<Json>& nodeOutbounds, const QStringList& canonicalKeys,
                                                       const std::optional<NodeCountryMap>& countries) {
    // The digest of the compact text of the sorted key list (with the sorted country pairs beside
    // it when there are countries), written directly rather than built as a document first.
    std::vector<std::string> keyTexts;
    keyTexts.reserve(canonicalKeys.size());
    for (const auto& k : canonicalKeys) keyTexts.push_back(toStd(k));
    const std::vector<std::string_view> keys(keyTexts.begin(), keyTexts.end());
    if (!countries || countries->empty()) return nodeManifestHash(keys, nullptr);
    // One pair per node that has a country (the first code given for its tag), found by the node's
    // place in the list; its tag names that place ("node_<k>") unless it was built otherwise.
    QHash<QString, qsizetype> placeOfOtherTags;
    auto placeOf = [&](const QString& tag) -> qsizetype {
        const std::string text = toStd(tag);
        const qsizetype k = outbound_groups::nodeTagPlace(text);
        if (k >= 0 && k < nodeOutbounds.size()) {
            const Json& o = nodeOutbounds[k];
            const auto t = o.is_object() ? o.find("tag") : o.end();
            if (t != o.end() && t->is_string() && t->get_ref<const std::string&>() == text) return k;
        }
        if (placeOfOtherTags.isEmpty())
            for (qsizetype i = nodeOutbounds.size() - 1; i >= 0; --i)
                if (const auto t = readString(nodeOutbounds[i], "tag")) placeOfOtherTags.insert(*t, i);
        return placeOfOtherTags.value(tag, -1);
    };
    std::vector<const QString*> codeAt(size_t(nodeOutbounds.size()), nullptr);
    for (const auto& [tag, code] : *countries) {
        const qsizetype k = placeOf(tag);
        if (k >= 0 && k < canonicalKeys.size() && !codeAt[size_t(k)]) codeAt[size_t(k)] = &code;
    }
    return nodeManifestHash(keys, &codeAt);
}

Task<std::optional<QString>> ConfigAdapterService::resolveAutoGroupSeedTag(bool defaultIsAuto, QList<Json> nodeOutbounds,
                                                                          SavedSettings effective, QStringList canonicalKeys) {
    if (!defaultIsAuto || !effective.autoGroupSeedEnabled) co_return std::nullopt;
    std::optional<QString> key;
    try {
        key = co_await _host.lastGoodAutoNodeKey();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    co_return outbound_groups::seedTagForKey(key, nodeOutbounds, canonicalKeys);
}

std::optional<QString> ConfigAdapterService::canonicalKeyForNode(const ProductNode& node, const SavedSettings& settings,
                                                                 const QString& userUuid) const {
    const auto outbound = buildNodeOutbound(node, QStringLiteral("__canonical_key_probe__"), settings, userUuid);
    if (!outbound) return std::nullopt;
    return canonicalOutboundKey(*outbound);
}

// ---- DNS ----

Json ConfigAdapterService::_routeRulesOf(const Json& route) {
    const Json* rules = route.is_object() && route.contains("rules") ? &route["rules"] : nullptr;
    if (!rules || !rules->is_array())
        throw StateError(QStringLiteral("getDefaultRouteConfig returned no `rules` list (got %1) — the DNS derivation "
                                        "(#236 §5) has nothing to classify.")
                             .arg(QString::fromLatin1(rules ? rules->type_name() : "Null")));
    return *rules;
}

QString ConfigAdapterService::_getSafeFakeIpv4Range() {
    try {
        return dns_section::safeFakeIpv4Range(_host.localIpv4Addresses());
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[ConfigAdapter] Failed to check network interfaces: ") + QString::fromUtf8(e.what()));
        return QString::fromLatin1(dns_section::kFakeIpRange);
    }
}

Task<Json> ConfigAdapterService::getDNSConfig(QString dns1, QString dns2, Json routeRules, RoutingMode mode,
                                              RuleSetDefinitions ruleSets, SavedSettings settings) {
    SavedSettings e = _loadEffectiveSettings(settings);
    dns_section::coerceLinuxTunDomainStrategy(
        e, _remote ? _remote->getBool(QStringLiteral("features.linux_tun_prefer_ipv6_guard_default")) : std::nullopt);
    dns_section::Inputs in;
    // A resolver text that is none of the forms would make a server the core refuses; the built-in
    // resolver stands in for it (saves refuse such texts, but older stored values may hold one).
    const SavedSettings defaults = SavedSettings::defaults();
    auto usable = [](const QString& value, const QString& fallback, const char* which) {
        if (const auto problem = dns_section::dnsServerValueProblem(value)) {
            log::warn(QStringLiteral("⚠️ [ConfigAdapter] %1 is not a usable DNS server (%2); using the built-in one")
                          .arg(QString::fromLatin1(which), *problem));
            return fallback;
        }
        return value;
    };
    in.dns1 = usable(dns1, defaults.dns1, "dns1");
    in.dns2 = usable(dns2, defaults.dns2, "dns2");
    in.routeRules = std::move(routeRules);
    in.mode = mode;
    in.ruleSetTags = ruleSets.tags();
    if (e.enableFakeIp) in.fakeIpv4Range = _getSafeFakeIpv4Range();
    if (mode == RoutingMode::directPriority) {
        // Each name is resolved from where its traffic leaves.
        const DirectPriorityDnsDerivation derivation =
            DirectPriorityDnsRules::derive(RoutingClassification::fromRouteRules(in.routeRules));
        in.directPriorityRules = derivation.rules;
        for (const auto& notice : derivation.wideningNotices())
            log::info(QStringLiteral("🧭 directPriority DNS: ") + notice.reason());
    }
    co_return dns_section::build(in, e);
}

// ---- exit proxy ----

Task<ConfigAdapterService::ExitProxy> ConfigAdapterService::loadExitProxy(std::optional<QString> configId) {
    std::optional<Json> stored;
    if (_proxyChainStorage) stored = co_await _proxyChainStorage->getProxyConfig(configId);
    if (!stored) {
        if (_telemetry)
            _telemetry->addBreadcrumb(QStringLiteral("proxy_chain"),
                                      QStringLiteral("Proxy chain readiness gate bypassed at config_adapter_service:2255"),
                                      Json::object(), TelemetryLevel::warning);
        log::warn(QStringLiteral("⚠️ ConfigAdapterService: proxy chain readiness gate bypassed (line 2255); userProxy is null"));
        throw PlainException(QStringLiteral("Proxy chain is enabled but no proxy node is configured."));
    }
    const auto normalized = ProxyChainService::normalizeOutbound(*stored);
    if (!normalized) throw PlainException(QStringLiteral("Proxy chain node is invalid. Please re-import the node."));
    Json coreReady = ProxyChainService::sanitizeOutboundForCore(*normalized);
    if (coreReady.empty())
        throw PlainException(QStringLiteral("Proxy chain node is invalid after sanitization. Please re-import the node."));
    if (const auto problem = ProxyChainService::validateOutboundConfig(coreReady))
        throw PlainException(QStringLiteral("Proxy chain node is invalid: ") + *problem);
    ExitProxy exit{coreReady, outbound_groups::buildAppliedProxyChainSnapshot(coreReady, *normalized)};
    co_return exit;
}

// ---- assembly ----

Task<Json> ConfigAdapterService::finishDocument(Json doc, QString dns1, QString dns2, RoutingMode mode,
                                                RuleSetDefinitions ruleSets, SavedSettings effective) {
    // The caller put "outbounds" in; the sections are placed around it in their fixed order.
    Json inbounds = co_await _buildInboundsList(effective);
    Json route = co_await getDefaultRouteConfig(mode, ruleSets, effective);
    const Json routeRules = _routeRulesOf(route);
    Json dns = co_await getDNSConfig(dns1, dns2, routeRules, mode, ruleSets, effective);
    Json out = Json::object();
    out["log"] = getLogConfig();
    out["ntp"] = getNtpConfig();
    out["dns"] = std::move(dns);
    out["inbounds"] = std::move(inbounds);
    out["outbounds"] = std::move(doc["outbounds"]);
    out["route"] = std::move(route);
    co_return out;
}

Task<UnifiedConfigBuildResult> ConfigAdapterService::generateUnifiedConfig(UnifiedConfigRequest request) {
    SavedSettings e = _loadEffectiveSettings(request.settings);
    co_await _refreshAdminStatus(&e);

    const bool chain = e.enableProxyChain;
    std::optional<ExitProxy> exit;
    if (chain) exit = co_await loadExitProxy(e.customProxyConfigId);

    UnifiedConfigBuildResult result;
    // Each node's texts are written once, beside its map: the shape hash takes the sorted text whole,
    // the canonical key takes it without the tag, and the document takes the compact text.
    NodeOutbounds nodes = buildNodeOutbounds(request.allNodes, e, request.userUuid);
    if (nodes.outbounds.isEmpty()) throw PlainException(QStringLiteral("No valid nodes available for unified configuration"));
    result.nodeOutbounds = std::move(nodes.outbounds);
    result.nodeIndices = std::move(nodes.indices);
    result.nodeCanonicalKeys = std::move(nodes.canonicalKeys);
    const QStringList& nodeTags = nodes.tags;
    const std::string& keyDigits = nodes.keyDigits;

    std::optional<NodeCountryMap> countries;
    if (request.indexToCountryCode && !request.indexToCountryCode->empty()) {
        NodeCountryMap map;
        map.reserve(size_t(result.nodeIndices.size()));
        // Packages repeat a handful of codes: each is upper-cased once.
        QHash<QString, QString> upper;
        for (int k = 0; k < result.nodeIndices.size(); ++k) {
            const auto it = request.indexToCountryCode->find(result.nodeIndices[k]);
            if (it == request.indexToCountryCode->end() || it->second.isEmpty()) continue;
            auto u = upper.constFind(it->second);
            if (u == upper.constEnd()) u = upper.insert(it->second, it->second.toUpper());
            map.push_back({nodeTags[k], *u});
        }
        countries = std::move(map);
    }
    const std::optional<QString> requestedCountry =
        request.requestedTag && request.requestedTag->startsWith(QLatin1String("auto_")) ? request.requestedTag : std::nullopt;
    const auto capped = outbound_groups::clipCountryGroups(request.protectedTags, requestedCountry, countries);
    // The manifest digest is taken on a helper while the document is put together.
    std::vector<std::string_view> manifestKeys;
    manifestKeys.reserve(size_t(result.nodeOutbounds.size()));
    for (qsizetype k = 0; k < result.nodeOutbounds.size(); ++k)
        manifestKeys.push_back(std::string_view(keyDigits).substr(size_t(64 * k), 64));
    // The tags of the capped map are this generator's own "node_<k>", so each names its place.
    std::optional<std::vector<const QString*>> codeAt;
    if (capped && !capped->empty()) {
        codeAt.emplace(manifestKeys.size(), nullptr);
        for (const auto& [tag, code] : *capped) {
            const qsizetype k = outbound_groups::nodeTagPlace(toStd(tag));
            if (k >= 0 && size_t(k) < codeAt->size() && !(*codeAt)[size_t(k)]) (*codeAt)[size_t(k)] = &code;
        }
    }
    const bool helpers = result.nodeOutbounds.size() >= kDigestHelperFrom;
    Beside<QString> manifest(
        [keys = std::move(manifestKeys), codeAt = std::move(codeAt)] { return nodeManifestHash(keys, codeAt ? &*codeAt : nullptr); },
        helpers);

    QString defaultTag = QStringLiteral("auto");
    if (request.requestedTag) {
        defaultTag = *request.requestedTag;
    } else if (request.selectedIndex) {
        const auto p = result.nodeIndices.indexOf(*request.selectedIndex);
        if (p >= 0) defaultTag = QStringLiteral("node_%1").arg(p);
    }
    if (defaultTag.startsWith(QLatin1String("auto_")) &&
        !outbound_groups::predictEmittedCountryAutoTags(capped).count(defaultTag))
        defaultTag = QStringLiteral("auto");
    const bool defaultIsAuto = defaultTag == QLatin1String("auto") || defaultTag.startsWith(QLatin1String("auto_"));

    const auto seed = co_await resolveAutoGroupSeedTag(defaultIsAuto, result.nodeOutbounds, e, result.nodeCanonicalKeys);
    const std::optional<QString> detour =
        co_await resolveRuleSetDownloadDetour(defaultIsAuto, result.nodeOutbounds, chain, e, result.nodeCanonicalKeys);
    const QString selectorTag =
        QString::fromLatin1(chain ? outbound_groups::kChainSelectorTag : outbound_groups::kSelectorTag);
    const std::optional<Json> exitOutbound = exit ? std::optional<Json>(exit->coreReady) : std::nullopt;
    // The node outbounds move into the list, and come back once the document's text is written.
    const size_t nodeCount = size_t(result.nodeOutbounds.size());
    Json outbounds = outbound_groups::buildUnifiedOutbounds(request.mode != RoutingMode::directPriority, seed, defaultTag,
                                                            std::move(result.nodeOutbounds), selectorTag, capped, exitOutbound);
    result.nodeOutbounds.clear();
    const size_t nodesAt = outbounds.size() - 1 - nodeCount;  // the list ends with the nodes, then "direct"
    result.outboundCount = int(outbounds.size());
    for (size_t i = 0; i < outbounds.size(); ++i) {
        if (i == nodesAt) i += nodeCount;
        const Json& o = outbounds[i];
        const auto type = o.find("type");
        if (type == o.end() || *type != "urltest") continue;
        ++result.urltestGroupCount;
        const QString tag = stringOr(o, "tag", QString());
        if (tag.startsWith(QLatin1String("auto_"))) result.emittedCountryAutoTags << tag;
    }
    // So is the shape digest, over the nodes' sorted text (left untouched until it is taken).
    auto [shapeBefore, shapeAfter] = _configShapeTextAround(outbounds, nodesAt, nodeCount);
    Beside<QString> shape(
        [before = std::move(shapeBefore), after = std::move(shapeAfter), nodesPieces = &nodes.sortedPieces] {
            std::vector<std::string_view> pieces{before};
            for (const auto piece : listPieces(*nodesPieces)) pieces.push_back(piece);
            pieces.push_back(after);
            return crypto::toHexLower(crypto::sha256Pieces(pieces));
        },
        helpers);

    RuleSetDefinitions ruleSets = co_await getRuleSetConfigs(e, detour);
    Json doc = Json::object();
    doc["outbounds"] = std::move(outbounds);
    doc = co_await finishDocument(std::move(doc), request.dns1, request.dns2, request.mode, ruleSets, e);

    Json experimental = co_await getExperimentalConfig(e.enableClashApi ? std::optional<int>(kClashApiPort) : std::nullopt,
                                                       e.enableExperimentalCache, e.enableFakeIp, request.mode);
    const QString cacheId = request.productUuid + QLatin1Char(':') + manifest.get().left(8);
    experimental["cache_file"]["cache_id"] = toStd(cacheId);
    result.configShapeHash = shape.get();
    doc["experimental"] = std::move(experimental);

    result.defaultTag = defaultTag;
    std::string text;
    size_t nodesBytes = 0;
    for (const auto& piece : nodes.compactPieces) nodesBytes += piece.size();
    text.reserve(nodesBytes + 32 * 1024);
    appendDocumentText(text, doc, nodesAt, nodeCount, listPieces(nodes.compactPieces));
    result.configBytes = int(text.size());
    result.configJson = toQString(text);
    std::string().swap(text);
    Json& written = doc["outbounds"];
    result.nodeOutbounds.reserve(qsizetype(nodeCount));
    for (size_t k = 0; k < nodeCount; ++k) result.nodeOutbounds.push_back(std::move(written[nodesAt + k]));
    result.proxyChainSnapshot = exit ? exit->snapshot : ProxyChainRuntimeSnapshot::none();
    result.tagToCountryCode = capped.value_or(NodeCountryMap{});
    co_return result;
}

} // namespace qn
