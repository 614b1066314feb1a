// The route section and the rule-set definitions of a document.
#include "services/vpn/config/config_adapter_service.h"

namespace qn {

namespace {

Json member(const char* key, Json value) {
    Json o = Json::object();
    o[key] = std::move(value);
    return o;
}

} // namespace

Task<RuleSetDefinitions> ConfigAdapterService::getRuleSetConfigs(SavedSettings effective,
                                                                 std::optional<QString> downloadDetourOverride) {
    Q_UNUSED(effective);
    Q_UNUSED(downloadDetourOverride);
    co_return RuleSetDefinitions{};
}

std::optional<QString> ConfigAdapterService::resolveRuleSetDownloadDetour(bool defaultIsAuto, const QList<Json>& nodeOutbounds,
                                                                          bool proxyChainOn, const SavedSettings& effective) {
    Q_UNUSED(defaultIsAuto);
    Q_UNUSED(nodeOutbounds);
    Q_UNUSED(proxyChainOn);
    Q_UNUSED(effective);
    return std::nullopt;
}

Task<Json> ConfigAdapterService::getDefaultRouteConfig(RoutingMode mode, RuleSetDefinitions ruleSets, SavedSettings settings) {
    const SavedSettings e = _loadEffectiveSettings(settings);
    Json rules = Json::array();
    rules.push_back(member("action", "sniff"));
    Json hijack = Json::object();
    hijack["type"] = "logical";
    hijack["mode"] = "or";
    hijack["rules"] = Json::array({member("port", 53), member("protocol", "dns")});
    hijack["action"] = "hijack-dns";
    rules.push_back(std::move(hijack));
    if (e.enableLanBypass) {
        Json lan = member("ip_is_private", true);
        lan["outbound"] = "direct";
        rules.push_back(std::move(lan));
    }
    if (!e.enableFakeIp) rules.push_back(member("action", "resolve"));
    Json direct = member("clash_mode", "direct");
    direct["outbound"] = "direct";
    rules.push_back(std::move(direct));
    Json global = member("clash_mode", "global");
    global["outbound"] = "proxy";
    rules.push_back(std::move(global));

    Json route = Json::object();
    route["rules"] = std::move(rules);
    route["auto_detect_interface"] = true;
    route["final"] = mode == RoutingMode::directPriority ? "direct" : "proxy";
    route["default_domain_resolver"] = "local";
    if (!ruleSets.entries.empty()) route["rule_set"] = ruleSets.entries;
    co_return route;
}

} // namespace qn
