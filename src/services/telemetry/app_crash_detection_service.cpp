#include "services/telemetry/app_crash_detection_service.h"

namespace qn {

AppCrashDetectionService& AppCrashDetectionService::instance() {
    static AppCrashDetectionService service;
    return service;
}

} // namespace qn
