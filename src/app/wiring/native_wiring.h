#pragma once
// Native: the core host answers the VPN channels from the first moment; services call it only
// through the typed facade.
#include <memory>

#include "native/linux/linux_native_host.h"
#include "native/native_channels.h"
#include "services/telemetry/crash_recovery_service.h"
#include "services/vpn/vpn_native_api.h"

namespace qn {

struct AppParts;

struct NativeWiring {
    explicit NativeWiring(AppParts& root);

    native::NativeMessenger messenger;
    std::unique_ptr<native::linux_host::LinuxNativeHost> nativeHost;
    native::MethodChannel vpnChannel{native::kVpnChannel, &messenger};
    native::MethodChannel coreChannel{native::kCoreChannel, &messenger};
    VpnNativeApi vpnNative{vpnChannel, coreChannel};
    CrashRecoveryService crashRecovery;
};

} // namespace qn
