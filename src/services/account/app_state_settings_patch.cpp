// A settings card's automatic save: only the card's own keys, laid over what is stored, in the one
// settings save chain. The screen's working copy (with edits that wait for Save) never reaches it.
#include "core/log/log.h"
#include "services/account/app_state_service.h"
#include "services/account/app_state_save_steps.h"

namespace qn {

Task<SettingsWriteResult> AppStateService::patchAndSaveSettings(Json patch, SettingsWriteOrigin origin,
                                                                std::optional<ForcedPersistencePolicy> forcePolicyAtLoad) {
    if (!patch.is_object()) throw std::invalid_argument("a settings patch is a JSON object of stored keys");
    const bool isUserEdit = origin == SettingsWriteOrigin::user;
    if (origin != SettingsWriteOrigin::syncDownload && _sync->logoutInProgress()) co_return SettingsWriteResult::refusedStaleSession;
    const SyncSessionToken token = _sync->currentSessionToken();
    auto job = [this, patch, isUserEdit, token, forcePolicyAtLoad]() {
        return _patchedSave(patch, isUserEdit, token, forcePolicyAtLoad);
    };
    SaveRecord record = co_await _settingsSaveChain.run(job);
    SavedSettings attempted = record.attempted ? *record.attempted : SavedSettings::defaults();
    const bool marked = isUserEdit && record.attempted.has_value();
    SettingsWriteResult result = co_await _publishSaveRecord(std::move(record), marked, std::move(attempted));
    co_return result;
}

Task<AppStateService::SaveRecord> AppStateService::_patchedSave(Json patch, bool isUserEdit, SyncSessionToken token,
                                                                std::optional<ForcedPersistencePolicy> forcePolicyAtLoad) {
    if (!_settings) throw std::runtime_error("settings service not available");
    SaveRecord record;
    const SettingsSnapshotResult snapshot = co_await _settings->loadSettingsSnapshot();
    const auto* loaded = std::get_if<SnapshotLoaded>(&snapshot);
    if (!loaded) {
        log::warn(QStringLiteral("[AppStateService.patchAndSaveSettings] stored settings unreadable: ") +
                  std::get<SnapshotReadFailed>(snapshot).toString());
        record.result = SettingsWriteResult::snapshotReadFailed;
        co_return record;
    }
    Json json = loaded->settings.toJson();
    for (auto it = patch.begin(); it != patch.end(); ++it) json[it.key()] = it.value();
    const SavedSettings patched = SavedSettings::fromJson(json);
    if (isUserEdit) _sync->markDirtyInMemory(patched);
    SaveRecord saved;
    try {
        saved = co_await _serializedSave(patched, isUserEdit, token, forcePolicyAtLoad);
    } catch (...) {
        if (isUserEdit) _sync->clearDirtyInMemoryIfMatches(patched);
        throw;
    }
    saved.attempted = patched;
    co_return saved;
}

Task<AppStateService::CommittedSettingsWrite> AppStateService::updateAndSaveSettingsWithCommitted(
    SavedSettings settings, std::optional<ForcedPersistencePolicy> forcePolicyAtLoad) {
    CommittedSettingsWrite write;
    write.result = co_await updateAndSaveSettings(std::move(settings), SettingsWriteOrigin::user, std::move(forcePolicyAtLoad));
    if (SettingsWriteResultX::landed(write.result)) write.committed = savedSettingsNotifier.value();
    co_return write;
}

Task<SettingsWriteResult> AppStateService::mutateAndSaveSettings(std::function<void(SavedSettings&)> mutation) {
    const SyncSessionToken token = _sync->currentSessionToken();
    if (_sync->logoutInProgress()) co_return SettingsWriteResult::refusedStaleSession;
    auto job = [this, mutation, token]() { return _mutatedSave(mutation, token); };
    SaveRecord record = co_await _settingsSaveChain.run(job);
    if (SettingsWriteResultX::landed(record.result) && record.committed) savedSettingsNotifier.setValue(*record.committed);
    co_return record.result;
}

Task<AppStateService::SaveRecord> AppStateService::_mutatedSave(std::function<void(SavedSettings&)> mutation, SyncSessionToken token) {
    if (!_settings) throw std::runtime_error("settings service not available");
    SavedSettings loaded = co_await _settings->loadSettings();
    const ForcedPersistencePolicy policy = _settings->forcePolicyAtLastLoad();
    mutation(loaded);
    SaveRecord record;
    if (!_sync->isSessionTokenValid(token)) {
        record.result = SettingsWriteResult::refusedStaleSession;
        co_return record;
    }
    const PreparedSaveOutcome saved = co_await prepareAndSaveSettings(_settings, _sync, loaded, token, policy);
    record.result = saved.result;
    if (SettingsWriteResultX::landed(record.result) && saved.ready) record.committed = saved.ready->materializeCommitted(loaded);
    co_return record;
}

} // namespace qn
