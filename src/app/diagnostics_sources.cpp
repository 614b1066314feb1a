/*
 * Connects the diagnostics report to the running services by filling a DiagnosticsSources with
 * callbacks. Each callback reads its service when called, so a report shows the state at that
 * moment and not at wiring time. The helpers above the wiring function turn service state into
 * JSON sections, copying chosen fields one by one, so a new field in a model does not reach the
 * report by itself.
 */
#include "app/diagnostics_sources.h"

#include "app/services.h"
#include "models/products/auto_node.h"
#include "models/products/country.h"
#include "models/products/product_models.h"
#include "models/saved_settings.h"
#include "models/user_state.h"
#include "models/vpn_connection_state.h"
#include "services/account/app_state_service.h"
#include "services/api/api_path_service.h"
#include "services/api/clock_skew_service.h"
#include "services/ip/origin_ip_service.h"
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"

#include <type_traits>

namespace qn {

namespace {
// Turns a plain bool result into the optional the source expects; a finished check always carries
// a value. The pointer is a parameter and so is kept in the coroutine's own frame, but the service
// behind it must live until the task ends.
Task<std::optional<bool>> adminPrivileges(VpnNativeApi* native) {
    const bool allowed = co_await native->checkAdminPrivileges();
    co_return allowed;
}

// Like adminPrivileges, takes the service as a parameter so that the suspended task does not
// depend on the lambda that started it.
Task<Json> syncDiagnostics(UserSettingsSyncService* sync) {
    Json section = co_await sync->syncDiagnostics();
    co_return section;
}

// The account's standing and the selected package's usage; never an address or a credential.
Json accountSection(const AppStateService& appState) {
    Json account = Json::object();
    account["userState"] = toStd(userStateName(appState.userStateNotifier.value()));
    const std::optional<UserProductsResponse>& product = appState.selectedProductNotifier.value();
    // Without a selected product the section holds the user state alone.
    if (!product) return account;
    account["selectedProduct"] = toStd(product->name.value_or(QStringLiteral("unknown")));
    // Only the first package is reported; with no package list or an empty one, these keys are
    // left out.
    if (product->package && !product->package->isEmpty()) {
        const PackageInfo& first = product->package->first();
        account["packageStatus"] = toStd(first.status);
        account["nextDueDate"] = toStd(first.nextDueDate);
        account["trafficUsedPercent"] = first.percentage;
    }
    // Without a positive allowance both byte counts are omitted. Otherwise used is the sum of both
    // counters: u 3 and d 5 of 10 give 8 used and 10 total.
    if (product->transferEnable > 0) {
        account["trafficUsedBytes"] = product->u + product->d;
        account["trafficTotalBytes"] = product->transferEnable;
    }
    return account;
}

// What identifies the selected node to support: its label, country and kind. No address, port,
// password, key or identifier of a node is copied.
Json selectedNodeKeys(const AppStateService::SelectedNode& selected) {
    Json keys = Json::object();
    // The selection is one of several types, and each branch writes only the keys its type can
    // supply, so a reader must expect some to be absent.
    if (const auto* automatic = std::get_if<AutoNode>(&selected)) {
        keys["selectedNode"] = toStd(automatic->displayName());
        keys["isAutoNode"] = true;
        keys["isCountrySpecific"] = automatic->isCountrySpecific();
        // The country key appears only for an automatic node tied to a country.
        if (automatic->isCountrySpecific()) keys["nodeCountry"] = toStd(automatic->countryCode());
        keys["availableNodeCount"] = automatic->nodeCount();
    } else if (const auto* product = std::get_if<ProductNode>(&selected)) {
        if (const auto* node = std::get_if<NewSystemProduct>(product)) {
            keys["selectedNode"] = toStd(node->name);
            keys["nodeCountry"] = toStd(getCountryCodeFromNode(*product));
            keys["nodeProtocol"] = toStd(wireName(node->protocolType));
            keys["isAutoNode"] = false;
        } else {
            // The other kind of product node gets this fixed text and neither a country nor an
            // isAutoNode key.
            keys["selectedNode"] = "unknown (UserClassicVmessProduct)";
        }
    } else if (const auto* stored = std::get_if<Json>(&selected)) {
        if (stored->is_object()) {
            const auto name = stored->find("name");
            // A missing or null name reads "unknown", a string is used as it is, and anything else
            // is written as JSON text, so a number 7 becomes "7". Asking for a string without the
            // type check would throw.
            keys["selectedNode"] = name == stored->end() || name->is_null()
                                       ? std::string("unknown")
                                       : (name->is_string() ? name->get<std::string>() : name->dump());
            const auto country = stored->find("country");
            // Treated like the name, except that a missing or null country leaves the key out.
            if (country != stored->end() && !country->is_null())
                keys["nodeCountry"] = country->is_string() ? country->get<std::string>() : country->dump();
            keys["isAutoNode"] = AutoNode::isAutoNode(*stored);
        } else {
            // Names the JSON type found, for example "unknown (array)", without copying the
            // content.
            keys["selectedNode"] = "unknown (" + std::string(stored->type_name()) + ")";
        }
    }
    return keys;
}

// Joins the parts as stage:mode, or stage:mode:code when the attempt has a failure code.
QString attemptText(const RuleSetAttempt& attempt) {
    QString text = ruleSetStageName(attempt.stage) + QLatin1Char(':') + ruleSetModeName(attempt.candidateMode);
    if (attempt.failureCode) text += QLatin1Char(':') + *attempt.failureCode;
    return text;
}

// The live rule-set generation, the newest open operation's attempts, and the last build's detour.
Json ruleSetState(const RuleSetStatePublisher& ruleSets, const ConfigAdapterService& adapter) {
    // Every key is written on every path, with null for what is not known, unlike the account and
    // node sections, which leave keys out.
    Json state = Json::object();
    const std::optional<RuleSetGenerationSnapshot>& live = ruleSets.liveSnapshot();
    state["requestedRuleSetMode"] = live ? Json(toStd(ruleSetModeName(live->requestedMode))) : Json(nullptr);
    state["expectedEffectiveRuleSetMode"] = live ? Json(toStd(ruleSetModeName(live->expectedEffectiveMode))) : Json(nullptr);
    if (live) {
        Json sources = Json::object();
        for (const auto& [tag, source] : live->sources) sources[toStd(tag)] = toStd(ruleSetSourceName(source));
        state["appliedRuleSetSources"] = sources;
    } else {
        state["appliedRuleSetSources"] = nullptr;
    }
    const auto& open = ruleSets.liveOperations();
    // The map's last entry is the one with the highest key. The pointer refers into the
    // publisher's own map and is used only within this call.
    const OperationRecord* current = open.empty() ? nullptr : &open.rbegin()->second;
    // Null both when no operation is open and when the open one has no snapshot yet.
    state["stagedRuleSetMode"] = current && current->snapshot ? Json(toStd(ruleSetModeName(current->snapshot->appliedMode)))
                                                              : Json(nullptr);
    if (current) {
        // An open operation without attempts gives an empty array, whereas no open operation gives
        // null.
        Json stages = Json::array();
        for (const RuleSetAttempt& attempt : current->attempts) stages.push_back(toStd(attemptText(attempt)));
        state["ruleSetFallbackStages"] = stages;
        state["ruleSetOperationId"] = current->operationId;
    } else {
        state["ruleSetFallbackStages"] = nullptr;
        state["ruleSetOperationId"] = nullptr;
    }
    const std::optional<QString>& detour = adapter.lastResolvedRuleSetDownloadDetour();
    state["ruleSetDownloadDetourResolved"] = detour ? Json(toStd(*detour)) : Json(nullptr);
    return state;
}

// A port that is not set appears as null, while the availability and fallback flags are present in
// either case.
Json localPorts(const VpnPortState& ports) {
    Json keys = Json::object();
    keys["clashApiPort"] = ports.clashApiPort ? Json(*ports.clashApiPort) : Json(nullptr);
    keys["clashApiAvailable"] = ports.clashApiAvailable;
    keys["clashApiInFallback"] = ports.clashApiInFallback;
    keys["networkSharingPort"] = ports.networkSharingPort ? Json(*ports.networkSharingPort) : Json(nullptr);
    keys["networkSharingInFallback"] = ports.networkSharingInFallback;
    return keys;
}
} // namespace

// The callbacks capture plain pointers to the individual services, not the AppServices reference.
// Those services must therefore outlive the returned object and any task it has started, and the
// result keeps none of them alive.
DiagnosticsSources diagnosticsSources(const AppServices& services) {
    DiagnosticsSources s;
    SettingsService* settings = &services.settings();
    s.loadSettings = [settings]() { return settings->loadSettings(); };
    VPNService* vpn = &services.vpn();
    s.vpnState = [vpn]() { return vpnStateName(vpn->currentState()); };
    s.localPorts = [vpn]() { return localPorts(vpn->ports()); };
    AppStateService* appState = &services.appState();
    s.selectedNode = [appState]() {
        const auto& selected = appState->selectedNodeNotifier.value();
        // No selection yields an empty object, so the section has no keys at all.
        return selected ? selectedNodeKeys(*selected) : Json::object();
    };
    RuleSetStatePublisher* ruleSets = &services.ruleSets();
    const RemoteConfigLookup* remote = &services.remoteConfig();
    s.routingKeys = [vpn, ruleSets, appState, remote]() {
        const std::optional<PromotedRoutingMode>& promoted = ruleSets->promotedRoutingMode();
        std::optional<RoutingModeResolution> fallback;
        const auto& published = appState->savedSettingsNotifier.value();
        // The promoted mode takes precedence. Only without one, and with settings published, is
        // the mode resolved from those settings and the remote config; with neither, the report
        // receives a null pointer and an empty fallback.
        if (!promoted && published) fallback = RoutingModeResolver::resolve(*published, *remote);
        return DiagnosticsService::routingModeDiagnostics(vpn->connectionModeEpoch(), promoted ? &*promoted : nullptr,
                                                          fallback);
    };
    ConfigAdapterService* adapter = &services.configAdapter();
    s.ruleSetState = [ruleSets, adapter]() { return ruleSetState(*ruleSets, *adapter); };
    // Works on the settings the caller passes in, not on those published in the app state. No
    // action stays an empty optional instead of becoming a name.
    s.appStoreCarveoutAction = [adapter](const SavedSettings& composed) -> std::optional<QString> {
        const std::optional<CustomRuleAction> action = adapter->resolveAppStoreCarveoutAction(composed);
        if (!action) return std::nullopt;
        return customRuleActionName(*action);
    };
    ApiPathService* apiPath = &services.apiPath();
    s.cachedApiOrigin = [apiPath]() { return apiPath->cachedBaseUrl(); };
    s.apiPathFailures = [apiPath]() { return apiPath->lastPathFailureReasons(); };
    OriginIPService* origin = &services.origin();
    s.originIp = [origin]() { return origin->originIp(); };
    VpnNativeApi* native = &services.vpnNative();
    s.hasCapNetAdmin = [native]() { return adminPrivileges(native); };
    UserSettingsSyncService* sync = &services.settingsSync();
    s.syncDiagnostics = [sync]() { return syncDiagnostics(sync); };
    ClockSkewService* skew = &services.clockSkew();
    // Empty until the service has a sample; then the skew in milliseconds comes first and the time
    // of the check second.
    s.clockSkew = [skew]() -> std::optional<QPair<qint64, QDateTime>> {
        const auto sample = skew->lastSample();
        if (!sample) return std::nullopt;
        return QPair<qint64, QDateTime>(sample->skewMs, sample->checkedAt);
    };
    s.currentIp = [appState]() { return appState->ipAddressNotifier.value(); };
    s.account = [appState]() { return accountSection(*appState); };
    s.clock = &services.clock();
    return s;
}

} // namespace qn
