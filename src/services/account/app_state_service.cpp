#include "services/account/app_state_service.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/service_root.h"

namespace qn {

AppStateService& AppStateService::instance() {
    return RootInstance<AppStateService>::get("AppStateService");
}

Task<> AppStateService::_initialize() { co_return; }

Task<> AppStateService::initializeApp() {
    if (!_init.isValid()) _init = share(_initialize());
    co_await _init;
}

Task<UserState> AppStateService::getInitialState() {
    if (!_credentialProbe) co_return UserState::notLogin;
    const bool stored = co_await _credentialProbe();
    co_return stored ? UserState::loginNormal : UserState::notLogin;
}

Task<> AppStateService::forceAccountSignOutPreservingTunnel(const QString& teardownClaim) {
    log::info("[AppStateService.forceAccountSignOutPreservingTunnel] claim: " + teardownClaim);
    co_return;
}

} // namespace qn
