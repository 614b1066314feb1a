#pragma once
// What the settings sync and the settings files need of the owner of the published settings and
// their save chain; the application state implements it.
#include "models/saved_settings.h"
#include "services/settings/settings_service.h"
#include "services/settings/sync_apply_types.h"
#include "services/settings/user_settings_sync_service.h"

#include <functional>
#include <optional>

namespace qn {

class SettingsHost {
public:
    virtual ~SettingsHost() = default;

    virtual SettingsService* settingsService() const = 0;
    // The settings as last published to the views; none before the first load.
    virtual const std::optional<SavedSettings>& publishedSettings() const = 0;
    // Called synchronously after every publication.
    virtual void listenToPublishedSettings(std::function<void()> listener) = 0;
    // Counts the saves that landed; a download applies only over the generation it started from.
    virtual quint64 settingsSaveGeneration() const = 0;

    virtual Task<SettingsWriteResult> updateAndSaveSettings(SavedSettings settings, SettingsWriteOrigin origin = SettingsWriteOrigin::user,
                                                            std::optional<ForcedPersistencePolicy> forcePolicyAtLoad = std::nullopt) = 0;
    // A step of the settings sync, run after every settings save already queued.
    virtual Task<bool> runSyncStepInSaveChain(std::function<Task<bool>()> step) = 0;
    // Downloaded settings, applied as one task of the save chain under the tunnel's apply lease.
    virtual Task<SyncApplyOutcome> applySyncSettings(quint64 saveGeneration, std::function<bool()> formDirty, QString label,
                                                     SyncMaterializer materializer, SyncPreflight preflight, SyncSessionToken token,
                                                     std::function<void(DownloadDeferralReason)> onDeferredInChain = {},
                                                     std::function<Task<>(SyncApplyCommitted)> settleCommittedInChain = {}) = 0;
};

} // namespace qn
