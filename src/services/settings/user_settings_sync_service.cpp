/*
 * Keeps the record of what this device last synced for an account, the marker of an edit not yet
 * uploaded, and the sign-in and sign-out steps that hand both from one account to the next.
 * Changes to the record are queued in _metadataChain, and methods ending in Locked expect to run
 * inside such a job already. Sign-ins and sign-outs queue in _authTransitionChain. Work carries a
 * session token taken at its start, and it is checked again after waits so that a result from an
 * ended session is dropped. A save first stores its marker inside the host's save chain, and after
 * that its upload is queued.
 */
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

// Builds the list once, on first use, from the table rows whose syncSlot is above 0, in slot
// order. It keeps pointers into the table, so the rows must stay where they are for the life of
// the process. Slots should be distinct, because std::sort gives no fixed order to equal ones.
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

// An older build's six metadata keys, in the order of the record's fields.
const char* const kLegacyMetadataKeys[] = {"user_settings_sync_account_stamp",       "user_settings_base_state",
                                           "user_settings_server_settings_hash",     "user_settings_last_synced_settings",
                                           "user_settings_last_synced_payload_hash", "user_settings_pre_edit_base_snapshot"};

// None for none, an empty or undecodable text, or a value that is not an object.
std::optional<Json> decodeJsonMap(const std::optional<Json>& raw) {
    if (!raw || !raw->is_string() || raw->get_ref<const std::string&>().empty()) return std::nullopt;
    const auto parsed = parseJson(raw->get<std::string>());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return *parsed;
}

// The stamp counts here as well, unlike in holdsSyncFacts. _loadAccountMetadata uses this to avoid
// writing an empty record when the older keys hold nothing.
bool anyFieldSet(const SyncAccountMetadata& m) {
    return m.stamp || m.baseState || m.serverHash || m.lastSynced || m.lastSyncedHash || m.preEditBase || !m.inFlightHashes.isEmpty();
}

} // namespace

// A value outside the enum falls through to a null QString, so a new policy needs its own case
// here to be readable in the _AutomaticSyncWithdrawn message.
QString autoSyncPolicyName(AutoSyncPolicy policy) {
    switch (policy) {
    case AutoSyncPolicy::enabled: return QStringLiteral("enabled");
    case AutoSyncPolicy::userDisabled: return QStringLiteral("userDisabled");
    case AutoSyncPolicy::stateUnavailable: return QStringLiteral("stateUnavailable");
    }
    return {};
}

QString pendingCleanupOutcomeName(PendingCleanupOutcome outcome) {
    switch (outcome) {
    case PendingCleanupOutcome::cleared: return QStringLiteral("cleared");
    case PendingCleanupOutcome::staleSession: return QStringLiteral("staleSession");
    case PendingCleanupOutcome::storageWriteFailed: return QStringLiteral("storageWriteFailed");
    case PendingCleanupOutcome::supersededBySuccessor: return QStringLiteral("supersededBySuccessor");
    }
    return {};
}

QString metadataWriteOutcomeName(MetadataWriteOutcome outcome) {
    switch (outcome) {
    case MetadataWriteOutcome::applied: return QStringLiteral("applied");
    case MetadataWriteOutcome::staleSession: return QStringLiteral("staleSession");
    case MetadataWriteOutcome::supersededBySuccessor: return QStringLiteral("supersededBySuccessor");
    case MetadataWriteOutcome::storageWriteFailed: return QStringLiteral("storageWriteFailed");
    }
    return {};
}

// The label and policy go into the what() text for logs and are also kept as fields, so a handler
// can read them without taking the text apart.
UserSettingsSyncService::_AutomaticSyncWithdrawn::_AutomaticSyncWithdrawn(const QString& l, AutoSyncPolicy p)
    : std::runtime_error(("_AutomaticSyncWithdrawn(" + l + ", " + autoSyncPolicyName(p) + ")").toStdString()), label(l), policy(p) {}

// clearSyncStateNow removes exactly these keys at sign-out. A new key holding one account's sync
// state has to be added here, or it stays behind for the next account. The older builds' keys are
// listed too, since they may still be in storage.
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

// Reads leniently, field by field: text that is not a JSON object gives an empty record, and a
// field of the wrong type or with empty text is left out without spoiling the others. The result
// is therefore usable whatever was stored, and missing facts show up as an unknown base state.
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
    // Entries that are not strings or are empty are skipped. The list runs from oldest to newest,
    // which is why the trimming below takes from the front.
    if (const auto it = parsed->find("inFlight"); it != parsed->end() && it->is_array())
        for (const Json& h : *it)
            if (h.is_string() && !h.get_ref<const std::string&>().empty()) m.inFlightHashes << toQString(h.get<std::string>());
    // A file written by hand or by another build keeps only its newest few, as an upload does.
    while (m.inFlightHashes.size() > kMaxInFlight) m.inFlightHashes.removeFirst();
    return m;
}

// Unset fields are left out rather than written as null, which is how tryParse tells them from set
// ones. An empty text is written here but comes back as unset on the next read.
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

// The text "hash" counts only together with a non-empty serverHash. A record with baseState "hash"
// and no serverHash resolves to unknown, as does any text other than the two compared here.
SettingsSyncBaseState SyncAccountMetadata::resolvedBaseState() const {
    if (baseState == QStringLiteral("absent")) return SettingsSyncBaseState::absent;
    if (baseState == QStringLiteral("hash") && serverHash && !serverHash->isEmpty()) return SettingsSyncBaseState::hash;
    return SettingsSyncBaseState::unknown;
}

// Passing no token makes this a read that does not write the combined record, so it can run
// outside _metadataChain. Older keys left beside an existing record may still be removed.
Task<SyncAccountMetadata> UserSettingsSyncService::readAccountMetadata() {
    SyncAccountMetadata metadata = co_await _loadAccountMetadata(std::nullopt);
    co_return metadata;
}

// The indexes follow the order of kLegacyMetadataKeys, so reordering that array would put values
// in the wrong fields. Older builds had no list of uploads in flight, so inFlightHashes stays
// empty.
SyncAccountMetadata UserSettingsSyncService::_composeFromLegacy(const PreferencesHandle& store) {
    auto text = [&store](const char* key) -> std::optional<QString> {
        const auto raw = store.get(QString::fromLatin1(key));
        if (!raw || !raw->is_string()) return std::nullopt;
        return toQString(raw->get<std::string>());  // as stored, an empty text included
    };
    SyncAccountMetadata m;
    m.stamp = text(kLegacyMetadataKeys[0]);
    m.baseState = text(kLegacyMetadataKeys[1]);
    m.serverHash = text(kLegacyMetadataKeys[2]);
    m.lastSynced = decodeJsonMap(store.get(QString::fromLatin1(kLegacyMetadataKeys[3])));
    m.lastSyncedHash = text(kLegacyMetadataKeys[4]);
    m.preEditBase = decodeJsonMap(store.get(QString::fromLatin1(kLegacyMetadataKeys[5])));
    return m;
}

// The combined record wins if it is there; otherwise one is put together from the older keys. A
// token allows that composed record to be written back, so pass one only from inside a
// _metadataChain job, as the Locked callers do. If storage cannot be opened, the result is an
// empty record, which a caller can't tell from a device that has never synced.
Task<SyncAccountMetadata> UserSettingsSyncService::_loadAccountMetadata(std::optional<SyncSessionToken> token) {
    if (!_prefs) co_return SyncAccountMetadata{};
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_metadata_load"));
    if (!store) co_return SyncAccountMetadata{};
    // The lambda captures nothing and takes the handle and label by value. Parameters are kept in
    // the coroutine's frame across its waits, while captures would live in the lambda object.
    auto removeLegacy = [](std::shared_ptr<PreferencesHandle> handle, QString label) -> Task<> {
        for (const char* key : kLegacyMetadataKeys) {
            const bool removed = co_await handle->remove(QString::fromLatin1(key), label);
            (void)removed;  // a key that stays is removed again by the next read that finds it
        }
    };
    const auto raw = store->get(QString::fromLatin1(kMetadataKey));
    if (raw && raw->is_string() && !raw->get_ref<const std::string&>().empty()) {
        // Older keys can remain next to the combined record when an earlier removal failed or was
        // cut short. They are no longer read once the record exists, so they are simply removed.
        bool legacyLeft = false;
        for (const char* key : kLegacyMetadataKeys)
            if (const auto v = store->get(QString::fromLatin1(key)); v && v->is_string()) legacyLeft = true;
        if (legacyLeft) co_await removeLegacy(store, QStringLiteral("user_settings_metadata_migrate_cleanup"));
        co_return SyncAccountMetadata::tryParse(toQString(raw->get<std::string>()));
    }
    const SyncAccountMetadata composed = _composeFromLegacy(*store);
    if (anyFieldSet(composed) && token) {
        // The older keys go only after the new record is committed. If the write fails or the
        // session ends, they stay as the source, and a later load with a token tries the move
        // again.
        const bool committed = co_await _commitMetadataLocked(composed, *token);
        if (committed) co_await removeLegacy(store, QStringLiteral("user_settings_metadata_migrate"));
    }
    co_return composed;
}

// Writes the whole record, so the caller must start from a fresh load or mean to replace
// everything. Run it inside a _metadataChain job, or a change made between the load and this write
// would be lost.
Task<MetadataWriteOutcome> UserSettingsSyncService::_commitMetadataTyped(SyncAccountMetadata metadata, SyncSessionToken token,
                                                                         std::optional<AccountWriteGuard> guard) {
    if (!_prefs) co_return MetadataWriteOutcome::storageWriteFailed;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_metadata_save"));
    if (!store) co_return MetadataWriteOutcome::storageWriteFailed;
    const QString text = toQString(dumpJson(metadata.toJson()));
    // Opening the store is a wait during which the account may have changed, so both the session
    // and the guard are checked here, right before the write begins.
    if (!isSessionTokenValid(token)) co_return MetadataWriteOutcome::staleSession;
    if (guard && !guard->permits(QStringLiteral("account metadata commit"))) co_return MetadataWriteOutcome::supersededBySuccessor;
    const bool written = co_await store->setString(QString::fromLatin1(kMetadataKey), text, QStringLiteral("user_settings_metadata_save"));
    if (!written) co_return MetadataWriteOutcome::storageWriteFailed;
    // The text may already be stored when the session is found to have ended. staleSession
    // therefore means that the caller must not build on the result, not that nothing was written.
    co_return isSessionTokenValid(token) ? MetadataWriteOutcome::applied : MetadataWriteOutcome::staleSession;
}

Task<bool> UserSettingsSyncService::_commitMetadataLocked(SyncAccountMetadata metadata, SyncSessionToken token) {
    const MetadataWriteOutcome outcome = co_await _commitMetadataTyped(std::move(metadata), token);
    co_return outcome == MetadataWriteOutcome::applied;
}

namespace {
// A base is in place if a snapshot was taken, or if the record is stamped and knows the server's
// state. A stamp with an unknown state is not enough.
bool preEditBaseSatisfied(const SyncAccountMetadata& m) {
    return m.preEditBase.has_value() || (m.stamp.has_value() && m.resolvedBaseState() != SettingsSyncBaseState::unknown);
}
} // namespace

// Stores the settings as they are now as the base for a later upload. It has to run before the
// edit is saved, or the edit would already be part of its own base. The check on top saves loading
// the settings when a base exists; _persistPreEditBaseLocked repeats it inside the chain, because
// a job ahead of it may have written one by then.
Task<> UserSettingsSyncService::capturePreEditBaseInSaveChain(SyncSessionToken token) {
    const SyncAccountMetadata metadata = co_await readAccountMetadata();
    if (preEditBaseSatisfied(metadata)) co_return;
    SettingsService* loader = _appState ? _appState->settingsService() : nullptr;
    if (!loader) co_return;
    std::optional<Json> payload;
    try {
        const SavedSettings stored = co_await loader->loadSettings();
        // Built without forced keys, so the base also holds fields that the remote configuration
        // currently overrides. payloadHash leaves those out, so a hash of this base may differ
        // from the one it gives for the same settings.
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

// Finding a base already there counts as success and leaves it untouched. The first snapshot must
// stay, since a later one could include edits that have not been synced.
Task<bool> UserSettingsSyncService::_persistPreEditBaseLocked(Json payload, SyncSessionToken token) {
    SyncAccountMetadata metadata = co_await _loadAccountMetadata(token);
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

// The load, the change and the write happen in one queued job. Two changes queued together, one
// setting serverHash and one setting stamp, both survive, because the second loads what the first
// wrote. The change runs later than this call, so it must hold what it needs by value.
Task<bool> UserSettingsSyncService::_mutateMetadata(std::function<void(SyncAccountMetadata&)> change, SyncSessionToken token) {
    auto job = [this, change, token]() { return _mutateMetadataLocked(change, token); };
    const bool written = co_await _metadataChain.run(job);
    co_return written;
}

// Both fields are set in one change because resolvedBaseState needs the pair: a hash stored
// without the state "hash" would still resolve to unknown.
Task<bool> UserSettingsSyncService::_recordServerHash(QString serverHash, SyncSessionToken token) {
    auto known = [serverHash](SyncAccountMetadata& m) {
        m.serverHash = serverHash;
        m.baseState = QStringLiteral("hash");
    };
    const bool written = co_await _mutateMetadata(known, token);
    co_return written;
}

Task<bool> UserSettingsSyncService::_mutateMetadataLocked(std::function<void(SyncAccountMetadata&)> change, SyncSessionToken token) {
    const MetadataWriteOutcome outcome = co_await _mutateMetadataTypedLocked(std::move(change), token);
    co_return outcome == MetadataWriteOutcome::applied;
}

// The early token check keeps an ended session from loading and from moving older keys. The commit
// checks the token again and is where the optional guard is asked.
Task<MetadataWriteOutcome> UserSettingsSyncService::_mutateMetadataTypedLocked(std::function<void(SyncAccountMetadata&)> change,
                                                                               SyncSessionToken token,
                                                                               std::optional<AccountWriteGuard> ownership) {
    if (!isSessionTokenValid(token)) co_return MetadataWriteOutcome::staleSession;
    SyncAccountMetadata metadata = co_await _loadAccountMetadata(token);
    change(metadata);
    const MetadataWriteOutcome outcome = co_await _commitMetadataTyped(metadata, token, ownership);
    co_return outcome;
}

Task<MetadataWriteOutcome> UserSettingsSyncService::_mutateMetadataTyped(std::function<void(SyncAccountMetadata&)> change,
                                                                         SyncSessionToken token) {
    auto job = [this, change, token]() { return _mutateMetadataTypedLocked(change, token); };
    const MetadataWriteOutcome outcome = co_await _metadataChain.run(job);
    co_return outcome;
}

namespace {
// Like anyFieldSet but without the stamp, so that _verifyAccountStampLocked can tell facts with no
// named owner from a record that holds nothing.
bool holdsSyncFacts(const SyncAccountMetadata& m) {
    return m.baseState || m.serverHash || m.lastSynced || m.lastSyncedHash || m.preEditBase || !m.inFlightHashes.isEmpty();
}
} // namespace

// The stored sync state belongs to the account the stamp names. Another account's state, or state
// of an older build that names no account, is replaced by the stamp and the settings as they are
// now (the base of this account's first contact); its marker is dropped.
Task<bool> UserSettingsSyncService::_prepareOwnership(SyncSessionToken token, std::optional<AccountWriteGuard> ownership) {
    if (!isSessionTokenValid(token) || !token.email) co_return false;
    if (ownership && !ownership->permits(QStringLiteral("prepare ownership entry"))) co_return false;
    const QString email = *token.email;
    auto job = [this, email, token, ownership]() { return _verifyAccountStampLocked(email, token, ownership); };
    const _AccountStampVerdict verdict = co_await _metadataChain.run(job);
    switch (verdict) {
    case _AccountStampVerdict::owned: break;
    case _AccountStampVerdict::foreign:
    case _AccountStampVerdict::unstamped: {
        const QString purpose = verdict == _AccountStampVerdict::foreign ? QStringLiteral("foreign-account sync state reset")
                                                                         : QStringLiteral("unstamped metadata demotion");
        // The reset queues a job of its own in _metadataChain, so it is started here, after the
        // verdict's job has ended, and not from within that job.
        const bool replaced = co_await _replaceSyncStateForAccount(email, token, ownership, purpose);
        if (!replaced) co_return false;
        break;
    }
    case _AccountStampVerdict::staleSession: co_return false;
    }
    if (ownership && !ownership->permits(QStringLiteral("prepare ownership result"))) co_return false;
    co_return isSessionTokenValid(token);
}

Task<UserSettingsSyncService::_AccountStampVerdict>
UserSettingsSyncService::_verifyAccountStampLocked(QString email, SyncSessionToken token, std::optional<AccountWriteGuard> guard) {
    const SyncAccountMetadata metadata = co_await _loadAccountMetadata(token);
    const QString stamp = ownershipStamp(email);
    if (metadata.stamp == stamp) co_return _AccountStampVerdict::owned;
    if (metadata.stamp && !metadata.stamp->isEmpty()) co_return _AccountStampVerdict::foreign;
    if (holdsSyncFacts(metadata)) co_return _AccountStampVerdict::unstamped;
    // Nobody's state yet: this account claims it.
    if (guard && !guard->permits(QStringLiteral("account stamp claim"))) co_return _AccountStampVerdict::staleSession;
    auto claim = [stamp](SyncAccountMetadata& m) { m.stamp = stamp; };
    const MetadataWriteOutcome claimed = co_await _mutateMetadataTypedLocked(claim, token, guard);
    // A claim that could not be stored is also reported as staleSession, so this verdict covers a
    // refused guard, an ended session and a failed write. _prepareOwnership gives up in all three
    // cases.
    co_return claimed == MetadataWriteOutcome::applied ? _AccountStampVerdict::owned : _AccountStampVerdict::staleSession;
}

// The settings are read before the job is queued, so _metadataChain is not held up by that load.
// If they can't be read, the reset still goes ahead and the new record has a stamp but no base.
Task<bool> UserSettingsSyncService::_replaceSyncStateForAccount(QString email, SyncSessionToken token,
                                                                std::optional<AccountWriteGuard> guard, QString purpose) {
    std::optional<Json> current;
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
    const QString stamp = ownershipStamp(email);
    auto job = [this, stamp, current, token, guard, purpose]() -> Task<bool> {
        // The inner lambda captures nothing and gets its values as parameters, which are copied
        // into the coroutine's frame. With captures, the coroutine would depend on the job object
        // outliving its waits.
        return [](UserSettingsSyncService* self, QString st, std::optional<Json> base, SyncSessionToken t,
                  std::optional<AccountWriteGuard> g, QString why) -> Task<bool> {
            if (!self->isSessionTokenValid(t)) co_return false;
            if (g && !g->permits(why)) co_return false;
            self->_dirtyHash.reset();
            // The markers are cleared before the new stamp is written. If clearing fails, the old
            // record stays in place, so the next _prepareOwnership sees it as foreign or unstamped
            // and tries again. In the opposite order, a leftover marker of another account could
            // pass as this account's own pending edit.
            const PendingCleanupOutcome cleared = co_await self->_clearPendingMetadataOutcome(t, g);
            if (cleared != PendingCleanupOutcome::cleared) co_return false;
            // Starting from an empty record drops the server hash, the last synced copy and the
            // uploads in flight, since they describe another account or one that can't be named.
            SyncAccountMetadata replaced;
            replaced.stamp = st;
            replaced.preEditBase = base;
            const MetadataWriteOutcome written = co_await self->_commitMetadataTyped(replaced, t, g);
            co_return written == MetadataWriteOutcome::applied;
        }(this, stamp, current, token, guard, purpose);
    };
    const bool replaced = co_await _metadataChain.run(job);
    co_return replaced;
}

// Removes the current marker and the two older marker keys, one after another. It can stop midway:
// if the first is gone but user_settings_pending_hash remains, pendingHash still reports an edit
// through its fallback. Anything but cleared therefore means that a marker may still be present.
Task<PendingCleanupOutcome> UserSettingsSyncService::_clearPendingMetadataOutcome(SyncSessionToken token,
                                                                                 std::optional<AccountWriteGuard> ownership) {
    if (!_prefs) co_return PendingCleanupOutcome::storageWriteFailed;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_pending_clear"));
    if (!store) co_return PendingCleanupOutcome::storageWriteFailed;
    if (!isSessionTokenValid(token)) co_return PendingCleanupOutcome::staleSession;
    if (ownership && !ownership->permits(QStringLiteral("pending metadata clear"))) co_return PendingCleanupOutcome::supersededBySuccessor;
    for (const char* key : {"user_settings_pending_v1", "user_settings_pending_hash", "user_settings_pending_since"}) {
        if (ownership && !ownership->permits(QStringLiteral("pending metadata clear \"%1\"").arg(QLatin1String(key))))
            co_return PendingCleanupOutcome::supersededBySuccessor;
        const bool removed = co_await store->remove(QString::fromLatin1(key), QStringLiteral("user_settings_pending_clear"));
        if (!removed) co_return PendingCleanupOutcome::storageWriteFailed;
        // Each removal is a wait, so the session is checked after it. This keeps a clearing begun
        // for one account from going on to keys that the next session may have written.
        if (!isSessionTokenValid(token)) co_return PendingCleanupOutcome::staleSession;
    }
    if (ownership && !ownership->permits(QStringLiteral("pending metadata clear result"))) co_return PendingCleanupOutcome::supersededBySuccessor;
    co_return isSessionTokenValid(token) ? PendingCleanupOutcome::cleared : PendingCleanupOutcome::staleSession;
}

// Clears the marker only if it still stands for the given hash. The note in memory is dropped
// first and is not put back if the storage part fails.
Task<PendingCleanupOutcome> UserSettingsSyncService::_clearPendingIfHashOutcome(QString hash, SyncSessionToken token) {
    if (!isSessionTokenValid(token)) co_return PendingCleanupOutcome::staleSession;
    if (_dirtyHash == hash) _dirtyHash.reset();
    if (!_prefs) co_return PendingCleanupOutcome::storageWriteFailed;
    // pendingHash gives none both for a missing marker and for storage that won't open. Opening
    // the store here first separates the two, so an unavailable store is reported as a failure and
    // not as cleared.
    std::shared_ptr<PreferencesHandle> probe = co_await _prefs->open(QStringLiteral("user_settings_pending_clear"));
    if (!probe) co_return PendingCleanupOutcome::storageWriteFailed;
    if (!isSessionTokenValid(token)) co_return PendingCleanupOutcome::staleSession;
    const std::optional<QString> stored = co_await pendingHash();
    if (!isSessionTokenValid(token)) co_return PendingCleanupOutcome::staleSession;
    // A newer edit keeps its promise.
    if (stored != hash) co_return PendingCleanupOutcome::cleared;
    const PendingCleanupOutcome cleared = co_await _clearPendingMetadataOutcome(token);
    co_return cleared;
}

Task<bool> UserSettingsSyncService::_clearPendingIfHash(QString hash, SyncSessionToken token) {
    const PendingCleanupOutcome outcome = co_await _clearPendingIfHashOutcome(hash, token);
    co_return outcome == PendingCleanupOutcome::cleared;
}

// Takes no token, because the sign-out has already ended the session by the time it runs this. Run
// it through _metadataChain, as _clearSyncStateSerialized does, so that queued record writes come
// before it.
Task<bool> UserSettingsSyncService::clearSyncStateNow() {
    if (!_prefs) co_return false;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_sync_logout_clear"));
    if (!store) co_return false;
    bool all = true;
    for (const QString& key : syncStorageKeys()) {
        const bool removed = co_await store->remove(key, QStringLiteral("user_settings_sync_logout_clear"));
        // The removal is awaited before the flags are combined, so one key that fails does not
        // stop the rest from being removed. The result is true only if they all went.
        all = all && removed;
    }
    co_return all;
}

// Works on a copy and leaves the payload as it was. The three custom rule lists are matched by
// position, so forcing just customRuleActions takes out all three. With no forced keys the payload
// is returned as it is, without that check.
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
    // The guard is asked before the gate is touched, so a sign-in that has already been replaced
    // can't lift the gate of a sign-out that came after it.
    if (!guard.permits(QStringLiteral("login session gate reset"))) co_return LoginSessionCommitOutcome::supersededBySuccessor;
    // A sign-in after an abandoned sign-out is not left locked out.
    _logoutGate = 0;
    auto job = [this, email, guard]() { return _commitLoginSessionLocked(email, guard); };
    const LoginSessionCommitOutcome outcome = co_await _authTransitionChain.run(job);
    co_return outcome;
}

// The guard is asked again because the job may have waited behind another transition. A blank
// email leaves the new session without an account, and the outcome is then ownershipUnprepared.
Task<LoginSessionCommitOutcome> UserSettingsSyncService::_commitLoginSessionLocked(QString email, AccountWriteGuard guard) {
    if (!guard.permits(QStringLiteral("queued login session commit"))) co_return LoginSessionCommitOutcome::supersededBySuccessor;
    // Ending the old session also clears _sessionEmail, so it has to come before the new email is
    // set. The token taken below then carries both the new session number and the new account.
    invalidateSyncSession();
    const QString normalized = email.trimmed().toLower();
    if (!normalized.isEmpty()) _sessionEmail = normalized;
    const bool owned = co_await _prepareOwnership(currentSessionToken(), guard);
    if (!guard.permits(QStringLiteral("login session commit result"))) co_return LoginSessionCommitOutcome::supersededBySuccessor;
    co_return owned ? LoginSessionCommitOutcome::established : LoginSessionCommitOutcome::ownershipUnprepared;
}

// A failure to read the credentials is treated like having none, so callers see a missing account
// instead of an exception.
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

// Also brings _sessionEmail in line with the stored credentials, clearing it if they hold no
// usable address. The returned email is as stored, so compare it only after trimming and
// lower-casing.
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
    // Reading the credentials is a wait, so the token is checked a second time. A token without an
    // email has been answered above and depends on the session alone.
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
    // The gate goes up before the job is queued, so it is already raised while the sign-out waits
    // for an earlier transition. It is a count: each call here is matched by one
    // endLogoutTransitionGate.
    ++_logoutGate;
    auto job = [this]() { return _logoutTransitionLocked(); };
    co_await _authTransitionChain.run(job);
}

Task<> UserSettingsSyncService::_logoutTransitionLocked() {
    invalidateSyncSession();
    Completer<void> cleared;
    const SharedFuture<void> done = cleared.future();
    // The completer is passed on by copy and still completes the future held here. The clearing
    // starts before the save chain is held, so saves wait for work that is already on its way.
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

// Both the sign-out and the held save chain wait for this completion. An exception from the
// clearing is therefore caught and logged, so that the last line is still reached.
Task<> UserSettingsSyncService::_clearSyncStateSerialized(Completer<void> cleared) {
    bool all = false;
    try {
        auto job = [this]() { return clearSyncStateNow(); };
        all = co_await _metadataChain.run(job);
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("UserSettingsSyncService: the sign-out clearing failed: ") + QString::fromUtf8(e.what()));
    }
    // An incomplete clearing is recorded after it has run, because the key of the last attempt is
    // itself among those being cleared.
    if (!all) co_await _recordSyncAttempt(QStringLiteral("logout"), QStringLiteral("clear_incomplete"));
    cleared.complete();
}

void UserSettingsSyncService::endLogoutTransitionGate() {
    // A sign-in may have set the gate to 0 in the meantime. With the count going 0 to 1 at
    // sign-out and back to 0 at sign-in, the late end of that sign-out must leave it at 0.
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
    // Falls back to "idle" and not to a null text, unlike the other name functions here, so the
    // diagnostics show a phase in any case.
    return QStringLiteral("idle");
}

// Raises the session number, so tokens handed out before carry an older one, and drops what was
// kept in memory for that session. Stored keys are not touched. Uploads already queued stay in
// _queuedUploads, each with the token it was prepared under.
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
    // The next session's first publication is no edge.
    _autoSyncEdgeBaseline.reset();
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
        // A field forced by the remote configuration is skipped, so its imposed value is not sent
        // as the user's choice. A field missing from the settings is left out as well, not sent as
        // null.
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

// Depends on the remote configuration as well as on the settings: once a key becomes forced, the
// same settings hash differently. A stored hash may therefore stop matching without any edit by
// the user.
QString UserSettingsSyncService::payloadHash(const SavedSettings& settings) const {
    return hashOfPayload(buildSyncPayload(settings, forcedSyncKeys(_remote)));
}

// A payload with keys b then a hashes the same as one with a then b, so slot order has no effect.
// Objects inside a value keep their own order, which does count. Stored markers and records hold
// these hashes, so a change to the sorting or the text form would make them all stop matching.
QString UserSettingsSyncService::hashOfPayload(const Json& payload) {
    // Only the top level is sorted (byte order of the UTF-8 keys, which is code point order).
    std::map<std::string, Json> sorted;
    for (auto it = payload.begin(); it != payload.end(); ++it) sorted.emplace(it.key(), it.value());
    Json ordered = Json::object();
    for (auto& [k, v] : sorted) ordered[k] = v;
    return QString::fromLatin1(crypto::sha256(dumpJsonBytes(ordered)).toHex());
}

// Held in memory alone and lost at a restart; the stored marker is what lasts. Use it for an edit
// that is known before its marker can be written.
void UserSettingsSyncService::markDirtyInMemory(const SavedSettings& settings) { _dirtyHash = payloadHash(settings); }

// Clears only on an equal hash, so finishing with older settings does not hide a newer edit.
void UserSettingsSyncService::clearDirtyInMemoryIfMatches(const SavedSettings& settings) {
    if (_dirtyHash && *_dirtyHash == payloadHash(settings)) _dirtyHash.reset();
}

// The current marker comes first, and the older key is read only if that marker is missing or
// empty. A current marker that can't be parsed gives none. So does storage that won't open, which
// callers need to check for themselves.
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
    if (!isSessionTokenValid(token)) co_return false;
    // The edit counts as unsynced from now on; a marker that did not land puts the earlier one back.
    const std::optional<QString> previousDirty = _dirtyHash;
    _dirtyHash = hash;
    const bool armed = co_await _writePendingMarker(hash, token);
    // The earlier value returns only if nothing else changed it during the wait. With A dirty and
    // the marker for B failing, it goes back to A; if C was set meanwhile, C stays.
    if (!armed && _dirtyHash == hash) _dirtyHash = previousDirty;
    co_return armed;
}

Task<bool> UserSettingsSyncService::_writePendingMarker(QString hash, SyncSessionToken token) {
    if (!_prefs) co_return false;
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(QStringLiteral("user_settings_pending_save"));
    if (!store || !isSessionTokenValid(token)) co_return false;
    qint64 since = requiredClock(_clock, "UserSettingsSyncService").epochMs();
    // The time of an earlier marker is carried over, so the age counts from the first unsynced
    // edit. If the first edit came at 1000 and the next at 5000, the marker holds the new hash
    // with since 1000.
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

// Decides, inside the save chain, whether saved settings need an upload, and stores the marker
// before it hands out an intent. A promised upload is thus on record before anything is sent. An
// empty result means nothing to do; markerFailed tells a failed marker apart from that.
Task<PreparedUploadIntent> UserSettingsSyncService::preparePendingUploadInSaveChain(SavedSettings settings, std::optional<QString> email,
                                                                                   quint64 generation, quint64 newestGeneration,
                                                                                   SyncSessionToken token) {
    PreparedUploadIntent out;
    const QString hash = payloadHash(settings);
    // Settings saved after these have a higher generation and prepare their own upload, so an
    // older copy stops here without touching the marker.
    if (generation != newestGeneration) co_return out;
    const SyncAccountMetadata metadata = co_await readAccountMetadata();
    // Back to what was last synced: nothing to upload. Not while an upload's answer is unknown, as
    // the account may hold that upload instead.
    bool inFlightElsewhere = false;
    // Take A as last synced, B in flight and the user back on A. B may have reached the account,
    // so A has to be sent again. An entry equal to lastSyncedHash changes nothing and does not
    // count.
    for (const QString& h : metadata.inFlightHashes)
        if (h != metadata.lastSyncedHash) inFlightElsewhere = true;
    if (metadata.lastSyncedHash == hash && !inFlightElsewhere) {
        if (_dirtyHash == hash) _dirtyHash.reset();
        const std::optional<QString> pending = co_await pendingHash();
        if (pending) {
            // Clears whatever hash the marker holds, not just this one: the settings are back at
            // the synced state, so a marker for an edit in between is out of date too.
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
    // Without an account or a valid session there is nothing to sync to, so these settings are not
    // left counted as unsynced.
    clearDirtyInMemoryIfMatches(settings);
    co_return out;
}

// True means that the marker was stored for these settings, not that the upload has run. With
// automatic sync off the marker stays and nothing is queued.
Task<bool> UserSettingsSyncService::markPendingAndUpload(SavedSettings settings, std::optional<SyncSessionToken> token) {
    if (!_appState) co_return false;
    const SavedSettings copy = SavedSettings::fromJson(settings.toJson());
    // The copy, the generation and the session are taken before the first wait, so they describe
    // the moment of the call. The step reads the generation again when it runs, and a difference
    // shows that a newer save has come in between.
    const quint64 generation = _appState->settingsSaveGeneration();
    const SyncSessionToken session = token ? *token : currentSessionToken();
    const std::optional<QString> email = co_await _storedCredentialEmail();
    // The step can return just a bool, so the intent comes back through this shared slot. Shared
    // ownership keeps the slot alive for as long as either side uses it.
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
    // An entry with the same hash carries the same payload, so it gives way to the new one, which
    // goes to the end with its newer token. Entries with other hashes keep their order.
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
    // Without storage there is nothing to read, so a short report goes out with storageUnavailable
    // set and the base state as unknown. The count comes from memory and is still real.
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
    // Reads the record directly and not through readAccountMetadata, so asking for a report does
    // not remove older keys. State still held in those keys alone therefore shows as unknown and
    // unstamped, and an older build's marker is not counted either.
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
    // Either sign is enough: the note in memory covers an edit whose marker is not stored yet, and
    // the marker covers an edit from before a restart.
    d["pendingDirty"] = _dirtyHash.has_value() || pending.has_value();
    const qint64 now = requiredClock(_clock, "UserSettingsSyncService").epochMs();
    // Whole seconds, rounded towards zero: a marker 59,999 ms old shows 59. Without a readable
    // time the value is null, which keeps an unknown age apart from an age of 0.
    d["pendingAgeSeconds"] = since ? Json((now - *since) / 1000) : Json(nullptr);
    d["preEditBaseSnapshotPresent"] = metadata.preEditBase.has_value();
    d["lastSyncedBasePresent"] = metadata.lastSynced.has_value();
    const auto deferred = store->get(QString::fromLatin1(kDownloadPendingKey));
    d["downloadPendingWhileConnected"] = deferred && deferred->is_boolean() && deferred->get<bool>();
    // An intent left from an ended session is not reported as armed, even if the field is still
    // set.
    d["deferredDownloadIntentArmed"] = _deferredDownloadIntent && isSessionTokenValid(*_deferredDownloadIntent);
    d["lastSyncAttempt"] = lastAttempt;
    const auto lastAt = store->get(QString::fromLatin1(kLastSyncAtKey));
    d["lastSyncAt"] = lastAt && lastAt->is_number_integer() ? *lastAt : Json(nullptr);
    co_return d;
}

} // namespace qn
