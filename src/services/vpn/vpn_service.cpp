#include "services/vpn/vpn_service.h"

#include "core/async/spawn.h"
#include "core/service_root.h"

namespace qn {

VPNService& VPNService::instance() {
    return RootInstance<VPNService>::get("VPNService");
}

Task<> VPNService::_initialize() { co_return; }

Task<> VPNService::initialize() {
    if (!_init.isValid()) _init = share(_initialize());
    co_await _init;
}

} // namespace qn
