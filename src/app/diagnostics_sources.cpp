#include "app/diagnostics_sources.h"

#include "app/services.h"
#include "models/products/product_models.h"
#include "models/saved_settings.h"
#include "models/user_state.h"
#include "services/account/app_state_service.h"
#include "services/api/api_path_service.h"
#include "services/api/clock_skew_service.h"
#include "services/settings/settings_service.h"
#include "services/vpn/vpn_connection_state.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
Task<std::optional<bool>> adminPrivileges(VpnNativeApi* native) {
    const bool allowed = co_await native->checkAdminPrivileges();
    co_return allowed;
}
// The account's standing and the selected package's usage; never an address or a credential.
Json accountSection(const AppStateService& appState) {
    Json account = Json::object();
    account["userState"] = toStd(userStateName(appState.userStateNotifier.value()));
    const std::optional<UserProductsResponse>& product = appState.selectedProductNotifier.value();
    if (!product) return account;
    account["selectedProduct"] = toStd(product->name.value_or(QStringLiteral("unknown")));
    if (product->package && !product->package->isEmpty()) {
        const PackageInfo& first = product->package->first();
        account["packageStatus"] = toStd(first.status);
        account["nextDueDate"] = toStd(first.nextDueDate);
        account["trafficUsedPercent"] = first.percentage;
    }
    if (product->transferEnable > 0) {
        account["trafficUsedBytes"] = product->u + product->d;
        account["trafficTotalBytes"] = product->transferEnable;
    }
    return account;
}
} // namespace

DiagnosticsSources diagnosticsSources(const AppServices& services) {
    DiagnosticsSources s;
    SettingsService* settings = &services.settings();
    s.loadSettings = [settings]() { return settings->loadSettings(); };
    VPNService* vpn = &services.vpn();
    s.vpnState = [vpn]() { return vpnStateName(vpn->currentState()); };
    ApiPathService* apiPath = &services.apiPath();
    s.cachedApiOrigin = [apiPath]() { return apiPath->cachedBaseUrl(); };
    s.apiPathFailures = [apiPath]() { return apiPath->lastPathFailureReasons(); };
    VpnNativeApi* native = &services.vpnNative();
    s.hasCapNetAdmin = [native]() { return adminPrivileges(native); };
    ClockSkewService* skew = &services.clockSkew();
    s.clockSkew = [skew]() -> std::optional<QPair<qint64, QDateTime>> {
        const auto sample = skew->lastSample();
        if (!sample) return std::nullopt;
        return QPair<qint64, QDateTime>(sample->skewMs, sample->checkedAt);
    };
    AppStateService* appState = &services.appState();
    s.currentIp = [appState]() { return appState->ipAddressNotifier.value(); };
    s.account = [appState]() { return accountSection(*appState); };
    s.clock = &services.clock();
    return s;
}

} // namespace qn
