#include "app/wiring/native_wiring.h"

#include "app/wiring/app_parts.h"

namespace qn {

namespace {

native::linux_host::LinuxNativeHost::Options nativeHostOptions(Clock& clock) {
    native::linux_host::LinuxNativeHost::Options o;
    o.clock = &clock;
#ifdef QN_TEST_BUILD
    // End-to-end sandboxes may run everything as root; only a test build listens.
    o.allowRoot = qEnvironmentVariable("QN_TEST_ALLOW_ROOT") == QLatin1String("1");
#endif
    return o;
}

} // namespace

NativeWiring::NativeWiring(AppParts& root)
    : nativeHost(root.edges.nativeHost ? std::make_unique<native::linux_host::LinuxNativeHost>(messenger, nativeHostOptions(root.clock)) : nullptr),
      crashRecovery(root.telemetry.sentry, vpnNative) {}

} // namespace qn
