#pragma once
// Telemetry: the error reporter, consent and the crash-loop detector.
#include "services/account/privacy_consent_service.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/telemetry/sentry_client.h"
#include "services/telemetry/sentry_service.h"

namespace qn {

struct AppParts;

struct TelemetryWiring {
    explicit TelemetryWiring(AppParts& root);

    SentryClient sentryClient;
    SentryService sentry;
    PrivacyConsentService privacyConsent;
    AppCrashDetectionService crashDetection;
};

} // namespace qn
