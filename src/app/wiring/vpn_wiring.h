#pragma once
// VPN: the tunnel, its rule sets, the origin address, the document generator with the user's exit
// proxies, and the home screen's connect.
#include "services/account/app_state_vpn_bridge.h"
#include "services/ip/origin_ip_service.h"
#include "services/proxy_chain/proxy_chain_readiness_service.h"
#include "services/proxy_chain/proxy_chain_storage_service.h"
#include "services/vpn/config/config_adapter_host.h"
#include "services/vpn/config/domain_rule_guards.h"
#include "services/vpn/config/vpn_config_service.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/singbox_groups_service.h"
#include "services/vpn/vpn_connection_service.h"
#include "services/vpn/vpn_service.h"

namespace qn {

struct AppParts;
class AppStateService;
class SettingsService;

// What the proxy-chain gate decides stays in the stored settings.
class SettingsProxyChainWriter final : public ProxyChainSettingsWriter {
public:
    explicit SettingsProxyChainWriter(AppStateService& appState) : _appState(appState) {}
    Task<> disableProxyChain() override;
    Task<> clearProxyConfigId(QString staleId) override;

private:
    AppStateService& _appState;
};

struct VpnWiring {
    explicit VpnWiring(AppParts& root);
    // The tunnel's hooks into the settings sync and the public-IP refresh.
    void wireHooks(AppParts& root);

    RuleSetFallbackTelemetry ruleSetTelemetry;
    RuleSetStatePublisher ruleSets;
    VPNService vpn;
    // The origin address signed into panel requests; reads the tunnel's state, so built after it.
    OriginIPService origin;
    SingboxGroupsService singboxGroups;
    // The document generator, with the user's exit proxies (secrets in the keyring) and their
    // readiness gate.
    ProxyChainStorageService proxyChainStorage;
    SettingsProxyChainWriter proxyChainWriter;
    ProxyChainReadinessService proxyChainReadiness;
    NativeConfigAdapterHost configHost;
    ConfigAdapterService configAdapter;
    VPNConfigService vpnConfig;
    VPNConnectionService vpnConnection;
    // The tunnel as the application state reaches it (state, sign-out disconnect, apply lease).
    AppStateVpnBridge appStateVpn;
    // The domain rule the home screen asks the rules card to add.
    DomainRuleAddIntent domainRuleIntent;

private:
    VPNService::Deps vpnDeps(AppParts& root);
    VPNConnectionService::Deps vpnConnectionDeps(AppParts& root);
};

} // namespace qn
