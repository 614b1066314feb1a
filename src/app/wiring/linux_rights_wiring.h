#pragma once
// Linux TUN rights: the administrator questions asked of the native side, the nftables probe and
// the managed AppImage runtime. Built right after the native side; the document generator and the
// settings screen's Linux card use them.
#include "services/vpn/linux_admin_service.h"
#include "services/vpn/linux_appimage_runtime_service.h"
#include "services/vpn/linux_program_runner.h"

namespace qn {

struct AppParts;

struct LinuxRightsWiring {
    explicit LinuxRightsWiring(AppParts& root);

    SystemProgramRunner runner;
    LinuxAdminService admin;
    LinuxAppImageRuntimeService runtime;
};

} // namespace qn
