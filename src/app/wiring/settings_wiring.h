#pragma once
// Settings: the remote configuration, the stored settings and their sync with the account.
#include "services/settings/remote_config_service.h"
#include "services/settings/settings_service.h"
#include "services/settings/user_settings_sync_service.h"

namespace qn {

struct AppParts;

struct SettingsWiring {
    explicit SettingsWiring(AppParts& root);
    // Settings writes scoped to an account are bound to the sign-in session that issued them.
    void wireWriteGuard();

    RemoteConfigService remoteConfig;
    RemoteFlagsRelay::Attachment remoteFlagsAttachment;  // the root's switches read this configuration
    SettingsService settings;
    UserSettingsSyncService settingsSync;
};

} // namespace qn
