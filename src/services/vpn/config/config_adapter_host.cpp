#include "services/vpn/config/config_adapter_host.h"

#include "services/api/api_path_service.h"
#include "services/settings/settings_service.h"
#include "services/vpn/linux_admin_service.h"

namespace qn {

Task<bool> NativeConfigAdapterHost::checkAdminPrivileges() {
    const bool answer = co_await _admin.checkAdminPrivileges();
    co_return answer;
}

Task<bool> NativeConfigAdapterHost::hasNftablesSupport() {
    const bool answer = co_await _admin.hasNftablesSupport();
    co_return answer;
}

Task<> NativeConfigAdapterHost::persistAdminStatus(SavedSettings settings) { co_await _settings.persistAdminStatus(settings); }

Task<std::optional<QString>> NativeConfigAdapterHost::lastGoodAutoNodeKey() {
    if (!_lastGood) co_return std::nullopt;
    std::optional<QString> key = co_await _lastGood->readCanonicalKey();
    co_return key;
}

QStringList NativeConfigAdapterHost::knownApiOrigins() { return ApiPathService::knownApiOrigins(); }

} // namespace qn
