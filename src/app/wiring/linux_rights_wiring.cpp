/*
 * Builds the Linux rights services; the runner is declared first because admin and runtime both
 * receive it, and admin precedes runtime for the same reason.
 */
#include "app/wiring/linux_rights_wiring.h"

#include "app/wiring/app_parts.h"
#include "core/config/build_config.h"
#include "native/linux/managed_core.h"

namespace qn {

namespace {
LinuxAppImageRuntimeService::Options runtimeOptions() {
    LinuxAppImageRuntimeService::Options o;
    o.version = QStringLiteral(QN_APP_VERSION);
    o.buildNumber = BuildConfig::instance().string("buildNumber");
    // Without a configured build number the runtime gets 0, not an empty string.
    if (o.buildNumber.isEmpty()) o.buildNumber = QStringLiteral("0");
    return o;
}
} // namespace

LinuxRightsWiring::LinuxRightsWiring(AppParts& root)
    : admin(root.nativeSide.vpnNative, runner, QString::fromLatin1(native::linux_host::kManagedCorePath)),
      runtime(runtimeOptions(), admin, runner, root.clock) {}

} // namespace qn
