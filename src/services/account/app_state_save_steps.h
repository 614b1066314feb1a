#pragma once
// The settings save chain's prepare-and-save step, shared by a save and a mutation.
#include "services/settings/settings_service.h"
#include "services/settings/user_settings_sync_service.h"

#include <optional>

namespace qn {

struct PreparedSaveOutcome {
    SettingsWriteResult result = SettingsWriteResult::applied;
    std::optional<SettingsSaveReady> ready;  // set when the preflight passed
};

// The preflight, then the guarded save under the sync session's alive test.
Task<PreparedSaveOutcome> prepareAndSaveSettings(SettingsService* settings, UserSettingsSyncService* sync, SavedSettings toSave,
                                                 SyncSessionToken token, std::optional<ForcedPersistencePolicy> policy);

} // namespace qn
