#pragma once
// Settings sync between devices: the session edges sign-in and sign-out drive, and the hooks the
// settings save chain calls. The logout gate keeps sync work from starting while a sign-out runs;
// the session epoch makes late results of an ended sync session recognisable. A person's landed
// save arms the pending marker (the durable promise to upload) and hands over the prepared upload.
#include "core/async/task.h"
#include "core/json/json.h"
#include "models/saved_settings.h"
#include "services/settings/forced_persistence.h"
#include "storage/account_write_guard.h"

#include <QString>
#include <functional>
#include <optional>

namespace qn {

class Clock;
class PreferencesBackend;
class RemoteConfigService;

enum class LoginSessionCommitOutcome { established, ownershipUnprepared, supersededBySuccessor };

// The sync session a write was asked for in; stale once the session epoch moved on.
struct SyncSessionToken {
    quint64 session = 0;
    std::optional<QString> email;
};

// What a landed person's save hands to the upload queue.
struct PreparedSyncUpload {
    SavedSettings settings;
    QString hash;
    QString email;
    SyncSessionToken token;
};

struct PreparedUploadIntent {
    std::optional<PreparedSyncUpload> intent;
    bool markerFailed = false;
};

class UserSettingsSyncService {
public:
    static constexpr const char* kPendingKey = "user_settings_pending_v1";

    explicit UserSettingsSyncService(PreferencesBackend* prefs = nullptr, Clock* clock = nullptr,
                                     const RemoteConfigService* remote = nullptr)
        : _prefs(prefs), _clock(clock), _remote(remote) {}

    // Opens the account's sync session when the guard still speaks for the signed-in session.
    Task<LoginSessionCommitOutcome> commitLoginSession(QString email, AccountWriteGuard guard);
    // Raises the logout gate by one; paired with endLogoutTransitionGate.
    Task<> beginLogoutTransition();
    void endLogoutTransitionGate();
    // Moves the session epoch on and forgets the in-memory sync state.
    void invalidateSyncSession();

    int logoutGate() const { return _logoutGate; }
    bool logoutInProgress() const { return _logoutGate > 0; }
    quint64 sessionEpoch() const { return _sessionEpoch; }
    // The account whose sync session is open.
    const std::optional<QString>& sessionEmail() const { return _sessionEmail; }
    // The sync state for support diagnostics: flags and counts only, never the account or settings.
    Json syncDiagnostics() const;

    SyncSessionToken currentSessionToken(std::optional<QString> email = std::nullopt) const;
    bool isSessionTokenValid(const SyncSessionToken& token) const { return token.session == _sessionEpoch; }

    // The synced part of the settings (keys the remote configuration forces left out) and its hash:
    // SHA-256 hex of the compact JSON with the top-level keys sorted.
    static Json buildSyncPayload(const SavedSettings& settings, const OrderedKeySet& forcedKeys);
    QString payloadHash(const SavedSettings& settings) const;

    // The in-memory dirty marker: an edit not yet safely recorded for sync.
    void markDirtyInMemory(const SavedSettings& settings);
    void clearDirtyInMemoryIfMatches(const SavedSettings& settings);
    const std::optional<QString>& dirtyHash() const { return _dirtyHash; }

    // In the save chain, after a person's save landed: arms the pending marker and gives the
    // upload. Nothing when the generation is no longer the newest save's or the session moved.
    Task<PreparedUploadIntent> preparePendingUploadInSaveChain(SavedSettings settings, std::optional<QString> email,
                                                               quint64 generation, quint64 newestGeneration,
                                                               SyncSessionToken token);
    // Hands the upload to the sync's own order without waiting for it.
    void enqueuePreparedUpload(PreparedSyncUpload upload);
    // The hash the pending marker holds; none without one.
    Task<std::optional<QString>> pendingHash();
    // The uploads handed over and not yet taken by an uploader.
    const QList<PreparedSyncUpload>& queuedUploads() const { return _queuedUploads; }

private:
    Task<bool> _persistPendingHash(QString hash, SyncSessionToken token);

    PreferencesBackend* _prefs;
    Clock* _clock;
    const RemoteConfigService* _remote;
    int _logoutGate = 0;
    quint64 _sessionEpoch = 0;
    std::optional<QString> _sessionEmail;
    std::optional<QString> _dirtyHash;
    QList<PreparedSyncUpload> _queuedUploads;
};

} // namespace qn
