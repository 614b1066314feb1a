#pragma once
// The machine and the stored settings as the document generator sees them: the native side answers
// the administrator check, the settings service stores a changed answer.
#include "services/vpn/config/config_adapter_service.h"

namespace qn {

class SettingsService;
class VpnNativeApi;

class NativeConfigAdapterHost final : public ConfigAdapterHost {
public:
    NativeConfigAdapterHost(VpnNativeApi& native, SettingsService& settings) : _native(native), _settings(settings) {}

    Task<bool> checkAdminPrivileges() override;
    // nftables is there when its command is installed where the system keeps it.
    Task<bool> hasNftablesSupport() override;
    Task<> persistAdminStatus(SavedSettings settings) override;
    QStringList knownApiOrigins() override;

private:
    VpnNativeApi& _native;
    SettingsService& _settings;
};

} // namespace qn
