// The answer to the crash-recovery prompt.
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/telemetry/app_crash_detection_service.h"

namespace qn {

Task<bool> AppStateService::applyCrashRestoreAnswer(bool accepted, AppCrashDetectionService* crashDetection) {
    try {
        AppCrashDetectionService& detection = crashDetection ? *crashDetection : AppCrashDetectionService::instance();
        const std::optional<RestorePendingRecord> record = detection.readRestorePending();
        if (!record) co_return false;
        if (accepted) {
            if (!_settings) throw std::runtime_error("settings service not available");
            SavedSettings settings = co_await _settings->loadSettings();
            if (record->clashApi) settings.enableClashApi = true;
            if (record->ipDetection) settings.enableIpDetectionProxy = true;
            const bool saved = co_await _settings->saveSettings(settings);
            // The record stays when the features could not be switched back on, so the question
            // comes back at the next start instead of leaving them off silently.
            if (!saved) throw std::runtime_error("the settings could not be saved");
        }
        co_await detection.clearRestorePending();
        co_return true;
    } catch (...) {
        log::warn(QStringLiteral("[AppState] crash-restore answer failed: ") + describeException(std::current_exception()));
    }
    co_return false;
}

} // namespace qn
