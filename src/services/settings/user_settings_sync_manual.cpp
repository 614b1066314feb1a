// The manual upload of the account screen: a preview of the account's copy, then an upload that
// replaces exactly the previewed copy.
#include "services/settings/user_settings_sync_service.h"

#include "core/log/log.h"
#include "services/account/account_credentials.h"

namespace qn {

namespace {
const QString kTag = QStringLiteral("[UserSettingsSyncService.manualUpload] ");

std::optional<QString> textAt(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return toQString(it->get<std::string>());
    return toQString(it->dump());
}
} // namespace

Task<ManualUploadPreviewResult> UserSettingsSyncService::peekRemoteForManualUpload() {
    const SyncSessionToken token = currentSessionToken();
    auto job = [this, token]() { return _peekRemoteLocked(token); };
    ManualUploadPreviewResult result = co_await _syncChain.run(job);
    co_return result;
}

Task<ManualUploadPreviewResult> UserSettingsSyncService::_peekRemoteLocked(SyncSessionToken token) {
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
    SyncAccountMetadata metadata = co_await readAccountMetadata();
    metadata.baseState = QStringLiteral("absent");
    metadata.serverHash.reset();
    const bool written = co_await _commitMetadata(metadata, token);
    if (!written) co_return ManualUploadPreviewFailed{};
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
