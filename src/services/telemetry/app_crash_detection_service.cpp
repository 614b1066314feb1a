#include "services/telemetry/app_crash_detection_service.h"

#include "core/service_root.h"

namespace qn {

AppCrashDetectionService& AppCrashDetectionService::instance() {
    return RootInstance<AppCrashDetectionService>::get("AppCrashDetectionService");
}

} // namespace qn
