#include "services/settings/user_settings_sync_service.h"

#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "core/time/clock.h"
#include "storage/preferences_backend.h"

#include <algorithm>
#include <map>

namespace qn {

namespace {

const std::vector<const SettingsField*>& syncedFields() {
    static const std::vector<const SettingsField*> fields = [] {
        std::vector<const SettingsField*> out;
        for (const auto& f : settingsFields())
            if (f.syncSlot > 0) out.push_back(&f);
        std::sort(out.begin(), out.end(), [](const SettingsField* a, const SettingsField* b) { return a->syncSlot < b->syncSlot; });
        return out;
    }();
    return fields;
}

} // namespace

Task<LoginSessionCommitOutcome> UserSettingsSyncService::commitLoginSession(QString email, AccountWriteGuard guard) {
    if (!guard.permits(QStringLiteral("login session gate reset"))) co_return LoginSessionCommitOutcome::supersededBySuccessor;
    _logoutGate = 0;
    ++_sessionEpoch;
    _sessionEmail = email.trimmed().toLower();
    co_return LoginSessionCommitOutcome::established;
}

Task<> UserSettingsSyncService::beginLogoutTransition() {
    ++_logoutGate;
    invalidateSyncSession();
    co_return;
}

void UserSettingsSyncService::endLogoutTransitionGate() {
    if (_logoutGate > 0) --_logoutGate;
}

void UserSettingsSyncService::invalidateSyncSession() {
    ++_sessionEpoch;
    _sessionEmail.reset();
    _dirtyHash.reset();
}

SyncSessionToken UserSettingsSyncService::currentSessionToken(std::optional<QString> email) const {
    SyncSessionToken t;
    t.session = _sessionEpoch;
    t.email = email ? std::optional<QString>(email->trimmed().toLower()) : _sessionEmail;
    return t;
}

Json UserSettingsSyncService::buildSyncPayload(const SavedSettings& settings, const OrderedKeySet& forcedKeys) {
    // A synced copy never carries this device's own keys nor those only the remote configuration sets.
    Json all = settings.toJson();
    stripHiddenRcOnlyKeys(all);
    stripDeviceLocalKeys(all);
    Json payload = Json::object();
    for (const SettingsField* f : syncedFields()) {
        if (forcedKeys.contains(f->keyText())) continue;
        const auto it = all.find(f->key);
        if (it != all.end()) payload[f->key] = *it;
    }
    // The custom rules are one list position by position: they travel together or not at all.
    if (!payload.contains("customRuleUrls") || !payload.contains("customRuleActions") || !payload.contains("customRuleInverses")) {
        payload.erase("customRuleUrls");
        payload.erase("customRuleActions");
        payload.erase("customRuleInverses");
    }
    return payload;
}

QString UserSettingsSyncService::payloadHash(const SavedSettings& settings) const {
    const Json payload = buildSyncPayload(settings, forcedSyncKeys(_remote));
    std::map<std::string, Json> sorted;
    for (auto it = payload.begin(); it != payload.end(); ++it) sorted.emplace(it.key(), it.value());
    Json ordered = Json::object();
    for (auto& [k, v] : sorted) ordered[k] = v;
    return QString::fromLatin1(crypto::sha256(dumpJsonBytes(ordered)).toHex());
}

void UserSettingsSyncService::markDirtyInMemory(const SavedSettings& settings) { _dirtyHash = payloadHash(settings); }

void UserSettingsSyncService::clearDirtyInMemoryIfMatches(const SavedSettings& settings) {
    if (_dirtyHash && *_dirtyHash == payloadHash(settings)) _dirtyHash.reset();
}

Task<std::optional<QString>> UserSettingsSyncService::pendingHash() {
    if (!_prefs) co_return std::nullopt;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_pending_load"));
    if (!store) co_return std::nullopt;
    const auto raw = store->get(QString::fromLatin1(kPendingKey));
    if (!raw || !raw->is_string()) co_return std::nullopt;
    const auto parsed = parseJson(raw->get<std::string>());
    if (!parsed || !parsed->is_object()) co_return std::nullopt;
    const auto it = parsed->find("hash");
    if (it == parsed->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) co_return std::nullopt;
    co_return toQString(it->get<std::string>());
}

Task<bool> UserSettingsSyncService::_persistPendingHash(QString hash, SyncSessionToken token) {
    if (!_prefs || !isSessionTokenValid(token)) co_return false;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_pending_save"));
    if (!store || !isSessionTokenValid(token)) co_return false;
    qint64 since = _clock ? _clock->epochMs() : Clock::instance().epochMs();
    if (const auto raw = store->get(QString::fromLatin1(kPendingKey)); raw && raw->is_string()) {
        const auto parsed = parseJson(raw->get<std::string>());
        if (parsed && parsed->is_object() && parsed->contains("since") && (*parsed)["since"].is_number_integer())
            since = (*parsed)["since"].get<qint64>();
    }
    Json marker = Json::object();
    marker["hash"] = hash.toStdString();
    marker["since"] = since;
    const bool written = co_await store->setString(QString::fromLatin1(kPendingKey), toQString(dumpJson(marker)),
                                                   QStringLiteral("user_settings_pending_save"));
    co_return written && isSessionTokenValid(token);
}

Task<PreparedUploadIntent> UserSettingsSyncService::preparePendingUploadInSaveChain(SavedSettings settings, std::optional<QString> email,
                                                                                   quint64 generation, quint64 newestGeneration,
                                                                                   SyncSessionToken token) {
    PreparedUploadIntent out;
    const QString hash = payloadHash(settings);
    if (generation != newestGeneration) co_return out;
    if (email && !email->isEmpty() && isSessionTokenValid(token)) {
        const bool armed = co_await _persistPendingHash(hash, token);
        if (armed) {
            out.intent = PreparedSyncUpload{settings, hash, *email, token};
        } else {
            log::warn(QStringLiteral("[UserSettingsSyncService] save: pending_marker_failed"));
            out.markerFailed = true;
        }
        co_return out;
    }
    clearDirtyInMemoryIfMatches(settings);
    co_return out;
}

void UserSettingsSyncService::enqueuePreparedUpload(PreparedSyncUpload upload) {
    // No uploader runs in this build yet: the pending marker keeps the promise across restarts.
    _queuedUploads.removeIf([&](const PreparedSyncUpload& u) { return u.hash == upload.hash; });
    _queuedUploads.append(std::move(upload));
}

// Only the session edges run so far: no base is tracked, nothing is pending and no sync has been
// attempted, so those keys hold their resting values.
Json UserSettingsSyncService::syncDiagnostics() const {
    Json d = Json::object();
    d["baseState"] = "unknown";
    d["bootstrapPhase"] = "idle";
    d["supersededApplyCount"] = 0;
    d["accountStamped"] = _sessionEmail.has_value();
    d["pendingDirty"] = _dirtyHash.has_value();
    d["pendingAgeSeconds"] = nullptr;
    d["preEditBaseSnapshotPresent"] = false;
    d["lastSyncedBasePresent"] = false;
    d["downloadPendingWhileConnected"] = false;
    d["deferredDownloadIntentArmed"] = false;
    d["lastSyncAttempt"] = nullptr;
    d["lastSyncAt"] = nullptr;
    return d;
}

} // namespace qn
