#include "services/settings/user_settings_sync_service.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "core/time/clock.h"
#include "services/settings/settings_host.h"
#include "services/settings/settings_service.h"
#include "storage/account_credential_source.h"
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

const QStringList& UserSettingsSyncService::syncStorageKeys() {
    static const QStringList keys{
        QStringLiteral("user_settings_account_metadata_v1"),      QStringLiteral("user_settings_pending_v1"),
        QStringLiteral("user_settings_sync_account_stamp"),       QStringLiteral("user_settings_base_state"),
        QStringLiteral("user_settings_server_settings_hash"),     QStringLiteral("user_settings_last_synced_settings"),
        QStringLiteral("user_settings_last_synced_payload_hash"), QStringLiteral("user_settings_pre_edit_base_snapshot"),
        QStringLiteral("user_settings_pending_hash"),             QStringLiteral("user_settings_pending_since"),
        QStringLiteral("user_settings_discard_cleanup_pending_hash"),
        QStringLiteral("user_settings_download_pending_while_connected"),
        QStringLiteral("user_settings_last_sync_at"),             QStringLiteral("user_settings_last_sync_attempt"),
        QStringLiteral("proxyAllAppleTrafficResetNeedsSyncV1")};
    return keys;
}

QString UserSettingsSyncService::ownershipStamp(const QString& email) {
    return QString::fromLatin1(crypto::sha256(email.trimmed().toLower().toUtf8()).toHex());
}

SyncAccountMetadata SyncAccountMetadata::tryParse(const QString& text) {
    SyncAccountMetadata m;
    const auto parsed = parseJson(text.toUtf8());
    if (!parsed || !parsed->is_object()) return m;
    auto textField = [&](const char* key) -> std::optional<QString> {
        const auto it = parsed->find(key);
        if (it == parsed->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
        return toQString(it->get<std::string>());
    };
    auto objectField = [&](const char* key) -> std::optional<Json> {
        const auto it = parsed->find(key);
        if (it == parsed->end() || !it->is_object()) return std::nullopt;
        return *it;
    };
    m.stamp = textField("stamp");
    m.baseState = textField("baseState");
    m.serverHash = textField("serverHash");
    m.lastSynced = objectField("lastSynced");
    m.lastSyncedHash = textField("lastSyncedHash");
    m.preEditBase = objectField("preEditBase");
    if (const auto it = parsed->find("inFlight"); it != parsed->end() && it->is_array())
        for (const Json& h : *it)
            if (h.is_string() && !h.get_ref<const std::string&>().empty()) m.inFlightHashes << toQString(h.get<std::string>());
    // A file written by hand or by another build keeps only its newest few, as an upload does.
    while (m.inFlightHashes.size() > kMaxInFlight) m.inFlightHashes.removeFirst();
    return m;
}

Json SyncAccountMetadata::toJson() const {
    Json o = Json::object();
    if (stamp) o["stamp"] = toStd(*stamp);
    if (baseState) o["baseState"] = toStd(*baseState);
    if (serverHash) o["serverHash"] = toStd(*serverHash);
    if (lastSynced) o["lastSynced"] = *lastSynced;
    if (lastSyncedHash) o["lastSyncedHash"] = toStd(*lastSyncedHash);
    if (preEditBase) o["preEditBase"] = *preEditBase;
    if (!inFlightHashes.isEmpty()) {
        Json list = Json::array();
        for (const QString& h : inFlightHashes) list.push_back(toStd(h));
        o["inFlight"] = list;
    }
    return o;
}

SettingsSyncBaseState SyncAccountMetadata::resolvedBaseState() const {
    if (baseState == QStringLiteral("absent")) return SettingsSyncBaseState::absent;
    if (baseState == QStringLiteral("hash") && serverHash && !serverHash->isEmpty()) return SettingsSyncBaseState::hash;
    return SettingsSyncBaseState::unknown;
}

Task<SyncAccountMetadata> UserSettingsSyncService::readAccountMetadata() {
    if (!_prefs) co_return SyncAccountMetadata{};
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_metadata_load"));
    if (!store) co_return SyncAccountMetadata{};
    const auto raw = store->get(QString::fromLatin1(kMetadataKey));
    if (!raw || !raw->is_string()) co_return SyncAccountMetadata{};
    co_return SyncAccountMetadata::tryParse(toQString(raw->get<std::string>()));
}

Task<bool> UserSettingsSyncService::_commitMetadataLocked(SyncAccountMetadata metadata, SyncSessionToken token) {
    if (!_prefs || !isSessionTokenValid(token)) co_return false;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_metadata_save"));
    if (!store || !isSessionTokenValid(token)) co_return false;
    const bool written = co_await store->setString(QString::fromLatin1(kMetadataKey), toQString(dumpJson(metadata.toJson())),
                                                   QStringLiteral("user_settings_metadata_save"));
    co_return written && isSessionTokenValid(token);
}

namespace {
bool preEditBaseSatisfied(const SyncAccountMetadata& m) {
    return m.preEditBase.has_value() || (m.stamp.has_value() && m.resolvedBaseState() != SettingsSyncBaseState::unknown);
}
} // namespace

Task<> UserSettingsSyncService::capturePreEditBaseInSaveChain(SyncSessionToken token) {
    const SyncAccountMetadata metadata = co_await readAccountMetadata();
    if (preEditBaseSatisfied(metadata)) co_return;
    SettingsService* loader = _appState ? _appState->settingsService() : nullptr;
    if (!loader) co_return;
    std::optional<Json> payload;
    try {
        const SavedSettings stored = co_await loader->loadSettings();
        payload = buildSyncPayload(stored, OrderedKeySet{});
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("UserSettingsSyncService: the pre-edit base could not be read: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!isSessionTokenValid(token)) co_return;
    const Json base = *payload;
    auto job = [this, base, token]() { return _persistPreEditBaseLocked(base, token); };
    const bool written = co_await _metadataChain.run(job);
    (void)written;  // without a base the next upload falls back to the server's copy
}

Task<bool> UserSettingsSyncService::_persistPreEditBaseLocked(Json payload, SyncSessionToken token) {
    SyncAccountMetadata metadata = co_await readAccountMetadata();
    if (preEditBaseSatisfied(metadata)) co_return true;
    metadata.preEditBase = payload;
    const bool written = co_await _commitMetadataLocked(metadata, token);
    co_return written;
}

Task<bool> UserSettingsSyncService::_commitMetadata(SyncAccountMetadata metadata, SyncSessionToken token) {
    auto job = [this, metadata, token]() { return _commitMetadataLocked(metadata, token); };
    const bool written = co_await _metadataChain.run(job);
    co_return written;
}

Task<bool> UserSettingsSyncService::_mutateMetadata(std::function<void(SyncAccountMetadata&)> change, SyncSessionToken token) {
    auto job = [this, change, token]() { return _mutateMetadataLocked(change, token); };
    const bool written = co_await _metadataChain.run(job);
    co_return written;
}

Task<bool> UserSettingsSyncService::_recordServerHash(QString serverHash, SyncSessionToken token) {
    auto known = [serverHash](SyncAccountMetadata& m) {
        m.serverHash = serverHash;
        m.baseState = QStringLiteral("hash");
    };
    const bool written = co_await _mutateMetadata(known, token);
    co_return written;
}

Task<bool> UserSettingsSyncService::_mutateMetadataLocked(std::function<void(SyncAccountMetadata&)> change, SyncSessionToken token) {
    if (!isSessionTokenValid(token)) co_return false;
    SyncAccountMetadata metadata = co_await readAccountMetadata();
    change(metadata);
    const bool written = co_await _commitMetadataLocked(metadata, token);
    co_return written;
}

namespace {
bool holdsSyncFacts(const SyncAccountMetadata& m) {
    return m.baseState || m.serverHash || m.lastSynced || m.lastSyncedHash || m.preEditBase || !m.inFlightHashes.isEmpty();
}
} // namespace

// The stored sync state belongs to the account the stamp names. Another account's state, or state
// of an older build that names no account, is replaced by the stamp and the settings as they are
// now (the base of this account's first contact); its marker is dropped.
Task<bool> UserSettingsSyncService::_prepareOwnership(SyncSessionToken token) {
    if (!isSessionTokenValid(token) || !token.email) co_return false;
    const QString stamp = ownershipStamp(*token.email);
    const SyncAccountMetadata peek = co_await readAccountMetadata();
    if (peek.stamp == stamp) co_return true;
    std::optional<Json> current;
    if (holdsSyncFacts(peek) || peek.stamp) {
        SettingsService* loader = _appState ? _appState->settingsService() : nullptr;
        if (loader) {
            try {
                const SavedSettings stored = co_await loader->loadSettings();
                current = buildSyncPayload(stored, OrderedKeySet{});
            } catch (const std::exception& e) {
                log::warn(QStringLiteral("UserSettingsSyncService: the settings could not be read for the ownership reset: ") +
                          QString::fromUtf8(e.what()));
            }
        }
    }
    auto job = [this, stamp, current, token]() -> Task<bool> {
        return [](UserSettingsSyncService* self, QString st, std::optional<Json> base, SyncSessionToken t) -> Task<bool> {
            SyncAccountMetadata metadata = co_await self->readAccountMetadata();
            if (metadata.stamp == st) co_return true;
            if (!metadata.stamp && !holdsSyncFacts(metadata)) {
                // Nobody's state yet: this account claims it.
                SyncAccountMetadata claimed;
                claimed.stamp = st;
                const bool written = co_await self->_commitMetadataLocked(claimed, t);
                co_return written;
            }
            self->_dirtyHash.reset();
            const bool cleared = co_await self->_clearPendingMarkerNow(t);
            if (!cleared) co_return false;
            SyncAccountMetadata replaced;
            replaced.stamp = st;
            replaced.preEditBase = base;
            const bool written = co_await self->_commitMetadataLocked(replaced, t);
            co_return written;
        }(this, stamp, current, token);
    };
    const bool owned = co_await _metadataChain.run(job);
    co_return owned && isSessionTokenValid(token);
}

Task<bool> UserSettingsSyncService::_clearPendingMarkerNow(SyncSessionToken token) {
    if (!_prefs) co_return false;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_pending_clear"));
    if (!store || !isSessionTokenValid(token)) co_return false;
    for (const char* key : {"user_settings_pending_v1", "user_settings_pending_hash", "user_settings_pending_since"}) {
        const bool removed = co_await store->remove(QString::fromLatin1(key), QStringLiteral("user_settings_pending_clear"));
        if (!removed || !isSessionTokenValid(token)) co_return false;
    }
    co_return true;
}

Task<bool> UserSettingsSyncService::_clearPendingIfHash(QString hash, SyncSessionToken token) {
    if (!isSessionTokenValid(token) || !_prefs) co_return false;
    if (_dirtyHash == hash) _dirtyHash.reset();
    const std::optional<QString> stored = co_await pendingHash();
    if (!isSessionTokenValid(token)) co_return false;
    // A newer edit keeps its promise.
    if (stored != hash) co_return true;
    const bool cleared = co_await _clearPendingMarkerNow(token);
    co_return cleared;
}

Task<bool> UserSettingsSyncService::clearSyncStateNow() {
    if (!_prefs) co_return false;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_sync_logout_clear"));
    if (!store) co_return false;
    bool all = true;
    for (const QString& key : syncStorageKeys()) {
        const bool removed = co_await store->remove(key, QStringLiteral("user_settings_sync_logout_clear"));
        all = all && removed;
    }
    co_return all;
}

Json UserSettingsSyncService::filterPayloadWithForcedKeys(const Json& payload, const OrderedKeySet& forcedKeys) {
    if (forcedKeys.isEmpty()) return payload;
    Json copy = payload;
    for (const QString& key : forcedKeys.keys()) copy.erase(toStd(key));
    if (!copy.contains("customRuleUrls") || !copy.contains("customRuleActions") || !copy.contains("customRuleInverses")) {
        copy.erase("customRuleUrls");
        copy.erase("customRuleActions");
        copy.erase("customRuleInverses");
    }
    return copy;
}

Task<LoginSessionCommitOutcome> UserSettingsSyncService::commitLoginSession(QString email, AccountWriteGuard guard) {
    if (!guard.permits(QStringLiteral("login session gate reset"))) co_return LoginSessionCommitOutcome::supersededBySuccessor;
    // A sign-in after an abandoned sign-out is not left locked out.
    _logoutGate = 0;
    auto job = [this, email, guard]() { return _commitLoginSessionLocked(email, guard); };
    const LoginSessionCommitOutcome outcome = co_await _authTransitionChain.run(job);
    co_return outcome;
}

Task<LoginSessionCommitOutcome> UserSettingsSyncService::_commitLoginSessionLocked(QString email, AccountWriteGuard guard) {
    if (!guard.permits(QStringLiteral("queued login session commit"))) co_return LoginSessionCommitOutcome::supersededBySuccessor;
    invalidateSyncSession();
    const QString normalized = email.trimmed().toLower();
    if (!normalized.isEmpty()) _sessionEmail = normalized;
    const bool owned = co_await _prepareOwnership(currentSessionToken());
    if (!guard.permits(QStringLiteral("login session commit result"))) co_return LoginSessionCommitOutcome::supersededBySuccessor;
    co_return owned ? LoginSessionCommitOutcome::established : LoginSessionCommitOutcome::ownershipUnprepared;
}

Task<std::optional<QString>> UserSettingsSyncService::_storedCredentialEmail() {
    std::optional<QString> email;
    if (!_credentials) co_return email;
    try {
        const AccountCredentials credentials = co_await _credentials->requireCredentials();
        email = credentials.email;
    } catch (const std::exception&) {
        email.reset();
    }
    co_return email;
}

Task<std::optional<QString>> UserSettingsSyncService::currentAccountEmail() {
    const std::optional<QString> email = co_await _storedCredentialEmail();
    const QString normalized = email ? email->trimmed().toLower() : QString();
    _sessionEmail = normalized.isEmpty() ? std::nullopt : std::optional<QString>(normalized);
    co_return email;
}

Task<bool> UserSettingsSyncService::isSessionTokenValidForAccount(SyncSessionToken token) {
    if (!isSessionTokenValid(token)) co_return false;
    if (!token.email) co_return true;
    const std::optional<QString> stored = co_await currentAccountEmail();
    co_return isSessionTokenValid(token) && stored && stored->trimmed().toLower() == *token.email;
}

namespace {
Task<bool> waitUntilDone(SharedFuture<void> done) {
    co_await done;
    co_return true;
}
} // namespace

// The sign-out ends the session first, then clears every sync key behind the metadata work already
// queued; saves queued after it wait until the clearing is over, so that no late save writes them
// back. A sign-in and a sign-out never interleave.
Task<> UserSettingsSyncService::beginLogoutTransition() {
    ++_logoutGate;
    auto job = [this]() { return _logoutTransitionLocked(); };
    co_await _authTransitionChain.run(job);
}

Task<> UserSettingsSyncService::_logoutTransitionLocked() {
    invalidateSyncSession();
    Completer<void> cleared;
    const SharedFuture<void> done = cleared.future();
    _scope.spawn(QStringLiteral("settings sync sign-out clearing"), _clearSyncStateSerialized(cleared));
    // Queued, not awaited: a sign-out that itself runs inside the save chain must not wait for it.
    if (_appState) {
        std::function<Task<bool>()> hold = [done]() { return waitUntilDone(done); };
        auto holdChain = [](SettingsHost* host, std::function<Task<bool>()> step) -> Task<> {
            const bool held = co_await host->runSyncStepInSaveChain(step);
            (void)held;
        };
        _scope.spawn(QStringLiteral("settings sync sign-out save-chain hold"), holdChain(_appState, hold));
    }
    co_await done;
}

Task<> UserSettingsSyncService::_clearSyncStateSerialized(Completer<void> cleared) {
    bool all = false;
    try {
        auto job = [this]() { return clearSyncStateNow(); };
        all = co_await _metadataChain.run(job);
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("UserSettingsSyncService: the sign-out clearing failed: ") + QString::fromUtf8(e.what()));
    }
    if (!all) co_await _recordSyncAttempt(QStringLiteral("logout"), QStringLiteral("clear_incomplete"));
    cleared.complete();
}

void UserSettingsSyncService::endLogoutTransitionGate() {
    if (_logoutGate > 0) --_logoutGate;
}

QString syncBootstrapPhaseName(SyncBootstrapPhase phase) {
    switch (phase) {
    case SyncBootstrapPhase::idle: return QStringLiteral("idle");
    case SyncBootstrapPhase::fetching: return QStringLiteral("fetching");
    case SyncBootstrapPhase::reconciling: return QStringLiteral("reconciling");
    case SyncBootstrapPhase::uploading: return QStringLiteral("uploading");
    case SyncBootstrapPhase::deferred: return QStringLiteral("deferred");
    }
    return QStringLiteral("idle");
}

void UserSettingsSyncService::invalidateSyncSession() {
    ++_sessionEpoch;
    _bootstrapPhase = SyncBootstrapPhase::idle;
    _sessionEmail.reset();
    _dirtyHash.reset();
    _deferredDownloadIntent.reset();
    _strandedDiscardHash.reset();
    _strandedDiscardToken.reset();
    _strandedMarkerCleared = false;
    _uploadStopToldFor.reset();
}

SyncSessionToken UserSettingsSyncService::currentSessionToken(std::optional<QString> email) const {
    SyncSessionToken t;
    t.session = _sessionEpoch;
    t.email = email ? std::optional<QString>(email->trimmed().toLower()) : _sessionEmail;
    return t;
}

Json UserSettingsSyncService::buildSyncPayload(const SavedSettings& settings, const OrderedKeySet& forcedKeys) {
    // The field table's sync slots alone decide what leaves the device: the device's own keys and
    // those only the remote configuration sets have none.
    const Json all = settings.toJson();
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
    return hashOfPayload(buildSyncPayload(settings, forcedSyncKeys(_remote)));
}

QString UserSettingsSyncService::hashOfPayload(const Json& payload) {
    // Only the top level is sorted (byte order of the UTF-8 keys, which is code point order).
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
    if (!raw || !raw->is_string() || raw->get_ref<const std::string&>().empty()) {
        // An older build's marker.
        const auto legacy = store->get(QStringLiteral("user_settings_pending_hash"));
        if (legacy && legacy->is_string() && !legacy->get_ref<const std::string&>().empty()) co_return toQString(legacy->get<std::string>());
        co_return std::nullopt;
    }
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
    qint64 since = requiredClock(_clock, "UserSettingsSyncService").epochMs();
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
    const SyncAccountMetadata metadata = co_await readAccountMetadata();
    // Back to what was last synced: nothing to upload. Not while an upload's answer is unknown, as
    // the account may hold that upload instead.
    bool inFlightElsewhere = false;
    for (const QString& h : metadata.inFlightHashes)
        if (h != metadata.lastSyncedHash) inFlightElsewhere = true;
    if (metadata.lastSyncedHash == hash && !inFlightElsewhere) {
        if (_dirtyHash == hash) _dirtyHash.reset();
        const std::optional<QString> pending = co_await pendingHash();
        if (pending) {
            const bool cleared = co_await _clearPendingIfHash(*pending, token);
            (void)cleared;  // a marker that stays only sends these same settings once more
        }
        co_return out;
    }
    if (email && !email->isEmpty() && isSessionTokenValid(token)) {
        const bool armed = co_await _persistPendingHash(hash, token);
        if (armed) {
            out.intent = PreparedSyncUpload{settings, hash, *email, token};
        } else {
            log::warn(QStringLiteral("[UserSettingsSyncService] save: pending_marker_failed"));
            co_await _recordSyncAttempt(QStringLiteral("save"), QStringLiteral("pending_marker_failed"));
            out.markerFailed = true;
        }
        co_return out;
    }
    clearDirtyInMemoryIfMatches(settings);
    co_return out;
}

Task<bool> UserSettingsSyncService::markPendingAndUpload(SavedSettings settings, std::optional<SyncSessionToken> token) {
    if (!_appState) co_return false;
    const SavedSettings copy = SavedSettings::fromJson(settings.toJson());
    const quint64 generation = _appState->settingsSaveGeneration();
    const SyncSessionToken session = token ? *token : currentSessionToken();
    const std::optional<QString> email = co_await _storedCredentialEmail();
    auto intent = std::make_shared<std::optional<PreparedSyncUpload>>();
    SettingsHost* host = _appState;
    std::function<Task<bool>()> step = [this, host, copy, email, generation, session, intent]() -> Task<bool> {
        return [](UserSettingsSyncService* self, SettingsHost* h, SavedSettings c, std::optional<QString> e, quint64 g,
                  SyncSessionToken t, std::shared_ptr<std::optional<PreparedSyncUpload>> out) -> Task<bool> {
            PreparedUploadIntent prepared = co_await self->preparePendingUploadInSaveChain(c, e, g, h->settingsSaveGeneration(), t);
            *out = prepared.intent;
            co_return prepared.intent.has_value();
        }(this, host, copy, email, generation, session, intent);
    };
    const bool armed = co_await host->runSyncStepInSaveChain(step);
    if (!armed || !*intent) co_return false;
    if (_automaticEnabled(QStringLiteral("mark_pending_upload"))) enqueuePreparedUpload(**intent);
    co_return true;
}

void UserSettingsSyncService::enqueuePreparedUpload(PreparedSyncUpload upload) {
    _queuedUploads.removeIf([&](const PreparedSyncUpload& u) { return u.hash == upload.hash; });
    _queuedUploads.append(upload);
    // Without the account API the pending marker alone keeps the promise across restarts.
    if (_apiPath && _credentials && !_scope.token().isCancelled())
        _scope.spawn(QStringLiteral("settings sync prepared upload"), _runPreparedUpload(std::move(upload)));
}

// Only the session edges run so far: no base is tracked, nothing is pending and no sync has been
// attempted, so those keys hold their resting values.
// Where this device's sync stands, for support: states, flags, counts and times only.
Task<Json> UserSettingsSyncService::syncDiagnostics() {
    Json d = Json::object();
    std::shared_ptr<PreferencesHandle> store =
        _prefs ? co_await _prefs->open(QStringLiteral("user_settings_sync_diagnostics")) : std::shared_ptr<PreferencesHandle>();
    if (!store) {
        d["baseState"] = "unknown";
        d["bootstrapPhase"] = "idle";
        d["supersededApplyCount"] = _supersededApplyCount;
        d["storageUnavailable"] = true;
        co_return d;
    }
    auto text = [&store](const char* key) -> std::optional<std::string> {
        const auto raw = store->get(QString::fromLatin1(key));
        if (!raw || !raw->is_string()) return std::nullopt;
        return raw->get<std::string>();
    };
    Json lastAttempt = nullptr;
    if (const auto raw = text(kLastAttemptKey); raw && !raw->empty())
        if (const auto parsed = parseJson(*raw); parsed && parsed->is_object()) lastAttempt = *parsed;
    SyncAccountMetadata metadata;
    if (const auto raw = text(kMetadataKey); raw && !raw->empty()) metadata = SyncAccountMetadata::tryParse(toQString(*raw));
    std::optional<QString> pending;
    std::optional<qint64> since;
    if (const auto raw = text(kPendingKey)) {
        if (const auto parsed = parseJson(*raw); parsed && parsed->is_object()) {
            if (const auto h = parsed->find("hash"); h != parsed->end() && h->is_string() && !h->get_ref<const std::string&>().empty())
                pending = toQString(h->get<std::string>());
            if (const auto t = parsed->find("since"); t != parsed->end() && t->is_number_integer()) since = t->get<qint64>();
        }
    }
    const SettingsSyncBaseState base = metadata.resolvedBaseState();
    d["baseState"] = base == SettingsSyncBaseState::absent ? "absent" : base == SettingsSyncBaseState::hash ? "hash" : "unknown";
    d["bootstrapPhase"] = toStd(syncBootstrapPhaseName(_bootstrapPhase));
    d["supersededApplyCount"] = _supersededApplyCount;
    d["accountStamped"] = metadata.stamp.has_value();
    d["pendingDirty"] = _dirtyHash.has_value() || pending.has_value();
    const qint64 now = requiredClock(_clock, "UserSettingsSyncService").epochMs();
    d["pendingAgeSeconds"] = since ? Json((now - *since) / 1000) : Json(nullptr);
    d["preEditBaseSnapshotPresent"] = metadata.preEditBase.has_value();
    d["lastSyncedBasePresent"] = metadata.lastSynced.has_value();
    const auto deferred = store->get(QString::fromLatin1(kDownloadPendingKey));
    d["downloadPendingWhileConnected"] = deferred && deferred->is_boolean() && deferred->get<bool>();
    d["deferredDownloadIntentArmed"] = _deferredDownloadIntent && isSessionTokenValid(*_deferredDownloadIntent);
    d["lastSyncAttempt"] = lastAttempt;
    const auto lastAt = store->get(QString::fromLatin1(kLastSyncAtKey));
    d["lastSyncAt"] = lastAt && lastAt->is_number_integer() ? *lastAt : Json(nullptr);
    co_return d;
}

} // namespace qn
