// The manual sync of the account screen: a preview of the account's copy, then an upload that
// replaces exactly the previewed copy; the manual download; and the cleanup of a discarded edit whose
// pending marker could not be cleared.
#include "services/settings/user_settings_sync_service.h"

#include "core/log/log.h"
#include "services/settings/settings_host.h"
#include "storage/account_credential_source.h"
#include "storage/preferences_backend.h"

namespace qn {

namespace {
const QString kUserSettingsSyncManualTag = QStringLiteral("[UserSettingsSyncService.manualUpload] ");

std::optional<QString> textAt(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return toQString(it->get<std::string>());
    return toQString(it->dump());
}

const QString kMarkerClearedNote = QStringLiteral("cleared:");
} // namespace

QString ManualDownloadDiscardToken::toString() const {
    return QStringLiteral("ManualDownloadDiscardToken(gen: %1, hash: %2)")
        .arg(saveGeneration)
        .arg(pendingHash ? pendingHash->left(8) + QStringLiteral("…") : QStringLiteral("none"));
}

ManualDownloadDiscardToken UserSettingsSyncService::_freshDiscardToken(const std::optional<QString>& pending) const {
    ManualDownloadDiscardToken t;
    t.pendingHash = pending ? pending : _dirtyHash;
    t.saveGeneration = _appState ? _appState->settingsSaveGeneration() : 0;
    return t;
}

Task<> UserSettingsSyncService::_settleConfirmedDiscard(Liveness alive, UserSettingsSyncService* self, QString hash,
                                                        SyncSessionToken token) {
    if (!alive) co_return;
    const PendingCleanupOutcome done = co_await self->_clearPendingIfHashOutcome(hash, token);
    if (alive) self->_confirmedDiscardOutcome = done;
}

Task<DownloadResult> UserSettingsSyncService::_manualDownloadLocked(SyncSessionToken token,
                                                                    std::optional<ManualDownloadDiscardToken> confirmToken) {
    const std::optional<PendingCleanupOutcome> cleanupPending = co_await _retryStrandedDiscardCleanup(token);
    if (cleanupPending) {
        co_await _recordSyncAttempt(QStringLiteral("download"), QStringLiteral("cleanup_pending_") + pendingCleanupOutcomeName(*cleanupPending));
        co_return DownloadCleanupPending{*cleanupPending};
    }
    DownloadResult result = co_await _downloadAndApplyLocked(SyncOrigin::manual, token, confirmToken);
    co_return result;
}

Task<bool> UserSettingsSyncService::_noteStrandedDiscardCleanup(QString hash, SyncSessionToken token) {
    _strandedDiscardHash = hash;
    _strandedDiscardToken = token;
    _strandedMarkerCleared = false;
    std::shared_ptr<PreferencesHandle> store;
    if (_prefs) store = co_await _prefs->open(QStringLiteral("user_settings_discard_cleanup_note"));
    if (store && !isSessionTokenValid(token)) {
        log::info(QStringLiteral("UserSettingsSyncService: the stranded-discard note was NOT written — the session ended while it was "
                                 "being armed, and the teardown has already cleared this account's sync state"));
        co_await _recordSyncAttempt(QStringLiteral("download"), QStringLiteral("discard_note_stale_session"));
        _strandedDiscardHash.reset();
        _strandedDiscardToken.reset();
        co_return false;
    }
    if (store) {
        const bool written = co_await store->setString(QString::fromLatin1(kDiscardCleanupKey), hash,
                                                       QStringLiteral("user_settings_discard_cleanup_note"));
        if (written) co_return true;
    }
    log::warn(QStringLiteral("⛔ UserSettingsSyncService: the stranded-discard cleanup note could not be persisted — the retry intent is "
                             "PROCESS-LOCAL, and a restart before it succeeds will re-ask the user to discard an edit that is already gone"));
    co_return false;
}

Task<bool> UserSettingsSyncService::_removeStrandedDiscardNote() {
    if (!_prefs) co_return false;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_discard_cleanup_note_clear"));
    if (!store) co_return false;
    const bool removed =
        co_await store->remove(QString::fromLatin1(kDiscardCleanupKey), QStringLiteral("user_settings_discard_cleanup_note_clear"));
    if (!removed) co_return false;
    _strandedDiscardHash.reset();
    _strandedDiscardToken.reset();
    _strandedMarkerCleared = false;
    co_return true;
}

Task<std::optional<PendingCleanupOutcome>> UserSettingsSyncService::_retryStrandedDiscardCleanup(SyncSessionToken token) {
    const std::optional<PendingCleanupOutcome> nothingPending;
    if (!_strandedMarkerCleared) {
        std::optional<QString> hash;
        SyncSessionToken clearToken = token;
        if (_strandedDiscardHash && _strandedDiscardToken) {
            if (!isSessionTokenValid(*_strandedDiscardToken)) {
                _strandedDiscardHash.reset();
                _strandedDiscardToken.reset();
                co_return nothingPending;
            }
            hash = _strandedDiscardHash;
            clearToken = *_strandedDiscardToken;
        } else {
            std::shared_ptr<PreferencesHandle> store;
            if (_prefs) store = co_await _prefs->open(QStringLiteral("user_settings_discard_cleanup_note_load"));
            const std::optional<Json> note = store ? store->get(QString::fromLatin1(kDiscardCleanupKey)) : std::nullopt;
            const QString text = note && note->is_string() ? toQString(note->get<std::string>()) : QString();
            if (text.isEmpty()) co_return nothingPending;
            if (text == kMarkerClearedNote) _strandedMarkerCleared = true;
            else hash = text;
        }
        if (hash) {
            // The marker is cleared only while it still holds that very hash: replaying a note is safe.
            const PendingCleanupOutcome cleared = co_await _clearPendingIfHashOutcome(*hash, clearToken);
            if (cleared != PendingCleanupOutcome::cleared) co_return cleared;
            _strandedDiscardHash.reset();
            _strandedMarkerCleared = true;
            const bool removed = co_await _removeStrandedDiscardNote();
            if (removed) co_return nothingPending;
            std::shared_ptr<PreferencesHandle> store;
            if (_prefs) store = co_await _prefs->open(QStringLiteral("user_settings_discard_cleanup_note_phase"));
            bool phased = false;
            if (store)
                phased = co_await store->setString(QString::fromLatin1(kDiscardCleanupKey), kMarkerClearedNote,
                                                   QStringLiteral("user_settings_discard_cleanup_note_phase"));
            if (!phased)
                log::warn(QStringLiteral("⛔ UserSettingsSyncService: could not record that the stranded marker is already cleared — a "
                                         "restart will read the note as full-pending and fall back to the hash fence"));
            log::warn(QStringLiteral("⛔ UserSettingsSyncService: the stranded marker was cleared but its cleanup note survived — the "
                                     "cleanup stays PENDING on the note alone, and no further marker clear will be attempted"));
            co_await _recordSyncAttempt(QStringLiteral("download"), QStringLiteral("discard_note_clear_failed"));
            co_return PendingCleanupOutcome::storageWriteFailed;
        }
    }
    const bool removed = co_await _removeStrandedDiscardNote();
    if (removed) co_return nothingPending;
    log::warn(QStringLiteral("⛔ UserSettingsSyncService: the stranded marker is cleared but its cleanup note survived — the cleanup "
                             "stays PENDING on the note alone, and no further marker clear will be attempted"));
    co_await _recordSyncAttempt(QStringLiteral("download"), QStringLiteral("discard_note_clear_failed"));
    co_return PendingCleanupOutcome::storageWriteFailed;
}

Task<ManualUploadPreviewResult> UserSettingsSyncService::peekRemoteForManualUpload() {
    const SyncSessionToken token = currentSessionToken();
    auto job = [this, token]() { return _peekRemoteLocked(token); };
    ManualUploadPreviewResult result = co_await _syncChain.run(job);
    co_return result;
}

Task<ManualUploadPreviewResult> UserSettingsSyncService::_peekRemoteLocked(SyncSessionToken token) {
    const std::optional<PendingCleanupOutcome> cleanupPending = co_await _retryStrandedDiscardCleanup(token);
    if (cleanupPending) {
        co_await _recordSyncAttempt(QStringLiteral("upload"), QStringLiteral("cleanup_pending_") + pendingCleanupOutcomeName(*cleanupPending));
        co_return ManualUploadCleanupPending{*cleanupPending};
    }
    if (!_credentials || !isSessionTokenValid(token)) co_return ManualUploadPreviewFailed{};
    AccountCredentials credentials;
    try {
        credentials = co_await _credentials->requireCredentials();
    } catch (const std::exception&) {
        co_return ManualUploadPreviewFailed{};
    }
    if (!token.email) token.email = credentials.email.trimmed().toLower();
    const bool owned = co_await _prepareOwnership(token);
    if (!owned) co_return ManualUploadPreviewFailed{};
    Json body = Json::object();
    body["action"] = "download";
    body["email"] = toStd(credentials.email);
    body["password"] = toStd(credentials.password);
    const SyncPostOutcome answer = co_await _post(body, SyncOrigin::manual, QStringLiteral("manual_upload_preview"));
    if (answer.kind == SyncPostOutcome::suppressed)
        throw std::logic_error("manual upload preview reported itself suppressed — the automatic-sync barrier ran on a manual-origin post");
    if (answer.kind != SyncPostOutcome::body || !isSessionTokenValid(token)) co_return ManualUploadPreviewFailed{};
    const Json& reply = answer.answer;
    if (!(reply.contains("success") && reply["success"] == Json(true))) co_return ManualUploadPreviewFailed{};
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) co_return ManualUploadPreview{};
    const auto settings = data->find("settings");
    const bool hasSettings = settings != data->end() && settings->is_object() && !settings->empty();
    ManualUploadPreview preview;
    preview.settingsHash = textAt(*data, "settings_hash");
    preview.syncedAt = textAt(*data, "synced_at");
    if (hasSettings || preview.settingsHash || preview.syncedAt) {
        preview.remotePresent = true;
        co_return preview;
    }
    // Nothing on the server: the upload that follows may create the first copy.
    auto absent = [](SyncAccountMetadata& m) {
        m.baseState = QStringLiteral("absent");
        m.serverHash.reset();
    };
    const MetadataWriteOutcome written = co_await _mutateMetadataTyped(absent, token);
    if (written != MetadataWriteOutcome::applied) co_return ManualUploadPreviewFailed{};
    co_return ManualUploadPreview{};
}

Task<ManualUploadResult> UserSettingsSyncService::uploadSettingsReplacingRemote(SavedSettings settings,
                                                                                std::optional<QString> previewedHash) {
    SavedSettings copy = SavedSettings::fromJson(settings.toJson());
    const SyncSessionToken token = currentSessionToken();
    QString email;
    if (_credentials) {
        try {
            const AccountCredentials credentials = co_await _credentials->requireCredentials();
            email = credentials.email;
        } catch (const std::exception&) {
            co_return ManualUploadResult::failed;
        }
    }
    std::optional<QString> base = previewedHash && !previewedHash->isEmpty() ? previewedHash : std::nullopt;
    auto job = [this, copy, base, email, token]() { return _replaceRemoteLocked(copy, base, email, token); };
    const ManualUploadResult result = co_await _syncChain.run(job);
    co_return result;
}

Task<ManualUploadResult> UserSettingsSyncService::_replaceRemoteLocked(SavedSettings settings, std::optional<QString> base,
                                                                       QString email, SyncSessionToken token) {
    if (email.isEmpty()) co_return ManualUploadResult::failed;
    const UploadOutcome outcome = co_await _uploadLocked(settings, SyncOrigin::manual, token, email, base, true);
    switch (outcome) {
    case UploadOutcome::success: {
        const bool cleared = co_await _clearPendingIfHash(payloadHash(settings), token);
        (void)cleared;  // a marker for another edit stays; this one is uploaded either way
        co_return ManualUploadResult::success;
    }
    case UploadOutcome::conflict: co_return ManualUploadResult::staleConflict;
    case UploadOutcome::failed: co_return ManualUploadResult::failed;
    case UploadOutcome::suppressed:
        throw std::logic_error(
            "manual replace-remote upload reported itself suppressed — the automatic-sync barrier ran on a manual-origin upload");
    }
    co_return ManualUploadResult::failed;
}

} // namespace qn
