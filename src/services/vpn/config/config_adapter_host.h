#pragma once
// The machine and the stored settings as the document generator sees them: the Linux rights service
// answers the administrator check and the nftables probe, the settings service stores a changed answer.
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/config/last_good_auto_node_source.h"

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
    // The automatic group's seed and the pinned rule-set download read the last-known-good member here.
    Task<std::optional<QString>> lastGoodAutoNodeKey() override;
    void setLastGoodAutoNodeSource(LastGoodAutoNodeSource* source) { _lastGood = source; }

private:
    LastGoodAutoNodeSource* _lastGood = nullptr;
    LinuxAdminService& _admin;
    SettingsService& _settings;
};

} // namespace qn
