#include "services/vpn/vpn_service.h"

#include "core/async/spawn.h"

namespace qn {

VPNService& VPNService::instance() {
    static VPNService service;
    return service;
}

Task<> VPNService::_initialize() { co_return; }

Task<> VPNService::initialize() {
    if (!_init.isValid()) _init = share(_initialize());
    co_await _init;
}

} // namespace qn
