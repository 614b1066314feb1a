#include "services/vpn/config/config_adapter_host.h"

#include "services/api/api_path_service.h"
#include "services/settings/settings_service.h"
#include "services/vpn/vpn_native_api.h"

#include <QFileInfo>

namespace qn {

Task<bool> NativeConfigAdapterHost::checkAdminPrivileges() {
    const bool answer = co_await _native.checkAdminPrivileges();
    co_return answer;
}

Task<bool> NativeConfigAdapterHost::hasNftablesSupport() {
    for (const char* path : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"}) {
        const QFileInfo info(QString::fromLatin1(path));
        if (info.isFile() && info.isExecutable()) co_return true;
    }
    co_return false;
}

Task<> NativeConfigAdapterHost::persistAdminStatus(SavedSettings settings) { co_await _settings.persistAdminStatus(settings); }

QStringList NativeConfigAdapterHost::knownApiOrigins() { return ApiPathService::knownApiOrigins(); }

} // namespace qn
