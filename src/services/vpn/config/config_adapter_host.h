#pragma once
// The machine and the stored settings as the document generator sees them: the Linux rights service
// answers the administrator check and the nftables probe, the settings service stores a changed answer.
#include "services/vpn/config/config_adapter_service.h"

namespace qn {

class SettingsService;
class LinuxAdminService;

class NativeConfigAdapterHost final : public ConfigAdapterHost {
public:
    NativeConfigAdapterHost(LinuxAdminService& admin, SettingsService& settings) : _admin(admin), _settings(settings) {}

    Task<bool> checkAdminPrivileges() override;
    // nftables is there when one of its commands answers (asked once per process).
    Task<bool> hasNftablesSupport() override;
    Task<> persistAdminStatus(SavedSettings settings) override;
    QStringList knownApiOrigins() override;

private:
    LinuxAdminService& _admin;
    SettingsService& _settings;
};

} // namespace qn
