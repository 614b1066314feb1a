// The route section and the rule-set definitions of a document.
#include "core/config/build_config.h"
#include "models/remote_config.h"
#include "services/vpn/config/carve_out.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/config/outbound_identity.h"
#include "services/vpn/config/route.h"

namespace qn {

namespace {

// A served text that is blank names nothing.
std::optional<QString> servedText(const RemoteConfigLookup* remote, const char* key) {
    if (!remote) return std::nullopt;
    auto value = remote->getString(QString::fromLatin1(key));
    if (!value || value->trimmed().isEmpty()) return std::nullopt;
    return value;
}

QString builtInRuleSetBaseUrl() { return BuildConfig::instance().string("ruleSetCdnBaseUrl"); }

} // namespace

QList<QPair<QString, QString>> ConfigAdapterService::_resolvedRuleSets() const {
    return resolveDefaultRuleSets(_remote ? _remote->getStringMap(QStringLiteral("rules.default_rule_sets")) : std::nullopt);
}

QString ConfigAdapterService::_resolvedAdsRuleSet() const {
    return servedText(_remote, "rules.ads_rule_set").value_or(builtInRuleSetPath(rule_set_tag::adsAll));
}

QString ConfigAdapterService::_resolvedPornRuleSet() const {
    return servedText(_remote, "rules.porn_rule_set").value_or(builtInRuleSetPath(rule_set_tag::porn));
}

QString ConfigAdapterService::_ruleSetBaseUrl() const {
    return servedText(_remote, "rules.base_url").value_or(builtInRuleSetBaseUrl());
}

QString ConfigAdapterService::resolveRuleSetBaseUrl(const SavedSettings& settings) const {
    return qn::resolveRuleSetBaseUrl(settings, servedText(_remote, "rules.base_url"), builtInRuleSetBaseUrl(),
                                     BuildConfig::instance().string("ruleSetRawRepositoryBaseUrl"));
}

RuleSetExpectation ConfigAdapterService::ruleSetExpectationFor(const SavedSettings& settings, RoutingMode mode) const {
    QStringList defaultTags;
    for (const auto& [tag, path] : _resolvedRuleSets()) defaultTags << tag;
    return resolveRuleSetModeExpectation(settings, mode, defaultTags);
}

OwnInfraInventory ConfigAdapterService::ownInfrastructureInventory() {
    const QStringList bases = ruleSetBaseUrlsForOwnInfraClassification(
        builtInRuleSetBaseUrl(), _remote ? _remote->getString(QStringLiteral("rules.base_url")) : std::nullopt);
    return OwnInfrastructureHosts::resolve(OwnInfraBuiltIns::fromBuildConfig(), _host.knownApiOrigins(), bases);
}

Task<RuleSetDefinitions> ConfigAdapterService::getRuleSetConfigs(SavedSettings settings,
                                                                 std::optional<QString> downloadDetourOverride) {
    const SavedSettings e = _loadEffectiveSettings(settings);
    RuleSetSources sources;
    sources.defaultSet = _resolvedRuleSets();
    sources.adsPath = _resolvedAdsRuleSet();
    sources.pornPath = _resolvedPornRuleSet();
    sources.baseUrl = resolveRuleSetBaseUrl(e);
    ConfigAdapterHost* host = &_host;
    const BundledRuleSetPaths bundled = [host](bool ads, bool porn) { return host->bundledRuleSetPaths(ads, porn); };
    RuleSetDefinitions definitions;
    definitions.configs = buildRuleSetConfigs(e, sources, downloadDetourOverride, bundled);
    _lastResolvedRuleSetDownloadDetour = downloadDetourOverride.value_or(e.ruleSetDownloadDetour);
    co_return definitions;
}

std::optional<CustomRuleAction> ConfigAdapterService::resolveAppStoreCarveoutAction(const SavedSettings& settings) const {
    const SavedSettings e = _loadEffectiveSettings(settings);
    return qn::resolveAppStoreCarveoutAction(e, customRuleTagActions(e));
}

Task<std::optional<QString>> ConfigAdapterService::resolveRuleSetDownloadDetour(bool defaultIsAuto, QList<Json> nodeOutbounds,
                                                                                bool proxyChainOn, SavedSettings effective,
                                                                                QStringList canonicalKeys) {
    // The pin applies only to the automatic groups' own path; the store is not read otherwise.
    if (!defaultIsAuto || effective.ruleSetDownloadDetour != QLatin1String("proxy") || !effective.rulesetDetourPinEnabled ||
        proxyChainOn)
        co_return std::nullopt;
    std::optional<QString> key;
    try {
        key = co_await _host.lastGoodAutoNodeKey();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    co_return qn::resolveRuleSetDownloadDetour(defaultIsAuto, nodeOutbounds, proxyChainOn, effective, key, canonicalKeys);
}

Task<Json> ConfigAdapterService::getDefaultRouteConfig(RoutingMode mode, RuleSetDefinitions ruleSets, SavedSettings settings) {
    const SavedSettings e = _loadEffectiveSettings(settings);
    RouteSectionInputs in = RouteSectionInputs::fromSettings(e, mode, ruleSets.configs);
    if (_remote) in.carveOuts = CarveOutLists::fromRemote(*_remote);
    if (mode == RoutingMode::directPriority) {
        in.ownInfrastructure = ownInfrastructureInventory();
        in.serviceWebDomains = BuildConfig::instance().stringList("serviceWebDomains");
        in.ruleSetBaseUrl = resolveRuleSetBaseUrl(e);
        in.defaultRuleSets = _resolvedRuleSets();
        ConfigAdapterHost* host = &_host;
        in.bundledPaths = [host](bool ads, bool porn) { return host->bundledRuleSetPaths(ads, porn); };
    }
    co_return buildRouteSection(in);
}

} // namespace qn
