/*
 * Builds the error reporter first, then hands its address to the consent and crash-detection
 * services through their options.
 */
#include "app/wiring/telemetry_wiring.h"

#include "app/wiring/app_parts.h"
#include "core/random.h"

namespace qn {

namespace {

PrivacyConsentService::Options privacyConsentOptions(SentryService& sentry, Clock& clock) {
    PrivacyConsentService::Options o;
    o.sentry = &sentry;
    o.clock = &clock;
    return o;
}

AppCrashDetectionService::Options crashDetectionOptions(AppParts& root, SentryService& sentry) {
    AppCrashDetectionService::Options o;
    o.clock = &root.clock;
    o.sentry = &sentry;
    o.remoteFlags = &root.remoteFlags;  // the remote configuration is built later and attaches itself
    return o;
}

} // namespace

// Both option builders store the address of the sentry member, so it must stay declared before its
// two users, and this object must not be moved afterwards.
TelemetryWiring::TelemetryWiring(AppParts& root)
    : sentryClient(root.clock, RandomSource::instance()),
      sentry(sentryClient, root.clock),
      privacyConsent(privacyConsentOptions(sentry, root.clock)),
      crashDetection(crashDetectionOptions(root, sentry)) {}

} // namespace qn
