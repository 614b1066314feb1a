/*
 * Builds the settings services around one remote configuration, whose transport is given the
 * origin service. remoteConfig comes first because the flags attachment, settings and settingsSync
 * all take it.
 */
#include "app/wiring/settings_wiring.h"

#include "app/wiring/app_parts.h"
#include "services/settings/api_path_remote_config_transport.h"
#include "storage/account_write_guard.h"

namespace qn {

SettingsWiring::SettingsWiring(AppParts& root)
    : remoteConfig(&root.storage.preferences, std::make_shared<ApiPathRemoteConfigTransport>(&root.api.apiPath, root.edges.http),
                   &root.clock),
      remoteFlagsAttachment(root.remoteFlags, remoteConfig),
      settings(&root.storage.preferences, &remoteConfig, &root.clock, &root.telemetry.sentry),
      settingsSync(&root.storage.preferences, &root.clock, &remoteConfig) {}

void SettingsWiring::wireWriteGuard() {
    settings.setWriteGuardFactory([](const QString& purpose) -> SettingsService::WriteGuard {
        // The guard is made when the factory is called, and copies of the returned callable share
        // it, so later checks ask the same guard.
        auto guard = std::make_shared<AccountWriteGuard>(AccountWriteGuard::session(purpose));
        return [guard](const QString& p) { return guard->permits(p); };
    });
}

} // namespace qn
