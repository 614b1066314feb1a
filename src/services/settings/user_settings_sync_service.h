#pragma once
// Settings sync between devices: the session edges sign-in and sign-out drive, and the hooks the
// settings save chain calls. The logout gate keeps sync work from starting while a sign-out runs;
// the session epoch makes late results of an ended sync session recognisable. A person's landed
// save arms the pending marker (the durable promise to upload) and hands over the prepared upload.
#include "core/async/task.h"
#include "core/json/json.h"
#include "models/saved_settings.h"
#include "services/settings/forced_persistence.h"
#include "core/async/async_mutex.h"
#include "core/async/shared_future.h"
#include "core/async/liveness.h"
#include "core/async/task_scope.h"
#include "services/settings/sync_apply_types.h"
#include "storage/account_write_guard.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qn {

struct AccountCredentials;

class AccountCredentialSource;
class ApiPathService;
class Clock;
class HttpTransport;
class PreferencesBackend;
class PreferencesHandle;
class RemoteConfigService;
class SettingsHost;
class SyncNotices;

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

enum class SyncOrigin { automatic, manual };
// Whether automatic sync may run, read from the published settings.
enum class AutoSyncPolicy { enabled, userDisabled, stateUnavailable };
QString autoSyncPolicyName(AutoSyncPolicy policy);
// How a clearing of the pending marker ended.
enum class PendingCleanupOutcome { cleared, staleSession, storageWriteFailed, supersededBySuccessor };
QString pendingCleanupOutcomeName(PendingCleanupOutcome outcome);
// How a write of the account metadata ended.
enum class MetadataWriteOutcome { applied, staleSession, supersededBySuccessor, storageWriteFailed };
QString metadataWriteOutcomeName(MetadataWriteOutcome outcome);
enum class UploadOutcome { success, conflict, failed, suppressed };
enum class SettingsSyncBaseState { unknown, hash, absent };
// Where a first contact with the account's copy stands (shown by the diagnostics).
enum class SyncBootstrapPhase { idle, fetching, reconciling, uploading, deferred };
QString syncBootstrapPhaseName(SyncBootstrapPhase phase);

// What this device remembers about the account's copy on the server.
struct SyncAccountMetadata {
    std::optional<QString> stamp;
    std::optional<QString> baseState;  // "hash" or "absent"
    std::optional<QString> serverHash;
    std::optional<Json> lastSynced;
    std::optional<QString> lastSyncedHash;
    std::optional<Json> preEditBase;
    // Payload hashes of uploads sent and not yet settled, newest last (a few at most): the account
    // may hold one of them already, its answer lost to a crash or the network.
    QStringList inFlightHashes;
    static constexpr int kMaxInFlight = 4;

    static SyncAccountMetadata tryParse(const QString& text);
    Json toJson() const;
    SettingsSyncBaseState resolvedBaseState() const;
};

// One answer of the settings endpoint.
struct SyncPostOutcome {
    enum Kind { body, failed, suppressed } kind = failed;
    Json answer;
};

struct DownloadApplied { SavedSettings settings; };
struct DownloadNoRemote {};
struct DownloadDeferred { DownloadDeferralReason reason; };
struct DownloadFailed { QString reason; };
// What the person agreed to discard: the unsynced edit's hash and the save generation they saw.
struct ManualDownloadDiscardToken {
    std::optional<QString> pendingHash;
    quint64 saveGeneration = 0;
    QString toString() const;
};
struct DownloadBlockedByPendingLocalChanges { ManualDownloadDiscardToken discardToken; };
// Stored, but the discarded edit's pending marker stays until the next manual sync clears it.
struct DownloadAppliedPendingClearFailed { SavedSettings settings; };
// Stored, but what this device remembers of the synced copy could not be written (the outcome's name).
struct DownloadAppliedMetadataSettlementFailed {
    SavedSettings settings;
    QString metadataOutcome;
};
// A discarded edit's pending marker is still to be cleared (how its last clearing ended): nothing was sent.
struct DownloadCleanupPending { PendingCleanupOutcome cleanupOutcome = PendingCleanupOutcome::storageWriteFailed; };
// An automatic download refused because automatic sync is off (the operation's label).
struct DownloadSuppressedAutomatic { QString label; };
using DownloadResult = std::variant<DownloadApplied, DownloadNoRemote, DownloadDeferred, DownloadFailed, DownloadBlockedByPendingLocalChanges,
                                    DownloadCleanupPending, DownloadAppliedPendingClearFailed,
                                    DownloadAppliedMetadataSettlementFailed, DownloadSuppressedAutomatic>;

// What the account holds before a manual upload replaces it.
struct ManualUploadPreview {
    bool remotePresent = false;
    std::optional<QString> settingsHash;
    std::optional<QString> syncedAt;
};
struct ManualUploadPreviewFailed {};
struct ManualUploadCleanupPending { PendingCleanupOutcome cleanupOutcome = PendingCleanupOutcome::storageWriteFailed; };
using ManualUploadPreviewResult = std::variant<ManualUploadPreview, ManualUploadPreviewFailed, ManualUploadCleanupPending>;
enum class ManualUploadResult { success, staleConflict, failed };

// Why a refused upload's copy is not merged.
enum class SyncConflictReconcileDecision { invalidRemote, vpnActive, superseded, allowed };
QString syncConflictReconcileDecisionName(SyncConflictReconcileDecision decision);

// A first-contact merge: the merged settings to upload, or none; suppressed when automatic sync
// refused it.
struct FirstContactResult {
    std::optional<SavedSettings> settings;
    bool suppressed = false;
};

// The re-uploads one refused upload may lead to: one first-contact recovery, a few conflict merges.
struct UploadChainBudget {
    bool firstContactRecoveryUsed = false;
    int conflictMerges = 0;
};

class UserSettingsSyncService {
public:
    static constexpr const char* kPendingKey = "user_settings_pending_v1";
    static constexpr const char* kMetadataKey = "user_settings_account_metadata_v1";
    static constexpr const char* kDownloadPendingKey = "user_settings_download_pending_while_connected";
    static constexpr const char* kLastSyncAtKey = "user_settings_last_sync_at";
    static constexpr const char* kLastAttemptKey = "user_settings_last_sync_attempt";
    // A discarded edit whose pending marker could not be cleared: its hash, or "cleared:" once only
    // this note is left.
    static constexpr const char* kAppleProxyFenceKey = "proxyAllAppleTrafficResetNeedsSyncV1";
    static constexpr const char* kDiscardCleanupKey = "user_settings_discard_cleanup_pending_hash";
    // Every key the sync keeps on the device; a sign-out removes them all.
    static const QStringList& syncStorageKeys();
    static QString endpointPath();

    explicit UserSettingsSyncService(PreferencesBackend* prefs = nullptr, Clock* clock = nullptr,
                                     const RemoteConfigService* remote = nullptr)
        : _prefs(prefs), _clock(clock), _remote(remote) {}

    // The account API the sync talks to; without it nothing is sent. Without a transport the sync
    // uses a client of its own whose trust follows the remote configuration.
    void setAccountApi(ApiPathService* apiPath, std::shared_ptr<HttpTransport> http, AccountCredentialSource* credentials);
    // Whether the sync's own client trusts the build's bundled roots (true until the first request).
    bool trustsBundledRoots() const { return _trustBundledRoots; }
    // Where the person is told of sync trouble; pushShadowing gives the domains of the settings'
    // domain rules that shadow a push-service domain (none without a notices facility).
    void setNotices(SyncNotices* notices, std::function<QStringList(const SavedSettings&)> pushShadowing);
    // The settings save chain and published settings the sync applies through.
    // Switching automatic sync back on reruns the start-up reconciliation.
    void setAppState(SettingsHost* appState, const SyncTunnelState* vpn);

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
    Task<Json> syncDiagnostics();

    SyncSessionToken currentSessionToken(std::optional<QString> email = std::nullopt) const;
    // The token's session is still the current one (checked before every write).
    bool isSessionTokenValid(const SyncSessionToken& token) const { return token.session == _sessionEpoch; }
    // The same, and the account the token names is still the one stored with the credentials
    // (compared trimmed and lower-cased); checked before a network answer is acted on.
    Task<bool> isSessionTokenValidForAccount(SyncSessionToken token);
    // The e-mail of the stored credentials as stored; rebinds the session's account to it.
    Task<std::optional<QString>> currentAccountEmail();

    // The synced part of the settings (keys the remote configuration forces left out) and its hash:
    // SHA-256 hex of the compact JSON with the top-level keys sorted.
    static Json buildSyncPayload(const SavedSettings& settings, const OrderedKeySet& forcedKeys);
    QString payloadHash(const SavedSettings& settings) const;

    // The in-memory dirty marker: an edit not yet safely recorded for sync.
    void markDirtyInMemory(const SavedSettings& settings);
    void clearDirtyInMemoryIfMatches(const SavedSettings& settings);
    const std::optional<QString>& dirtyHash() const { return _dirtyHash; }
    SyncBootstrapPhase bootstrapPhase() const { return _bootstrapPhase; }

    // In the save chain, after a person's save landed: arms the pending marker and gives the
    // upload. Nothing when the generation is no longer the newest save's or the session moved.
    Task<PreparedUploadIntent> preparePendingUploadInSaveChain(SavedSettings settings, std::optional<QString> email,
                                                               quint64 generation, quint64 newestGeneration,
                                                               SyncSessionToken token);
    // Hands the upload to the sync's own order without waiting for it.
    void enqueuePreparedUpload(PreparedSyncUpload upload);
    // Settings stored by another path (an import, a migration) armed and uploaded as if the person
    // had saved them; true when the marker is armed, whether or not the upload was queued now.
    Task<bool> markPendingAndUpload(SavedSettings settings, std::optional<SyncSessionToken> token = std::nullopt);
    // The hash the pending marker holds; none without one.
    Task<std::optional<QString>> pendingHash();
    // The uploads handed over and not yet taken by an uploader.
    const QList<PreparedSyncUpload>& queuedUploads() const { return _queuedUploads; }

    // True while the settings screen's rules form holds unsaved edits.
    bool settingsFormDirty = false;

    // --- upload, download, deferral
    // Uploads the stored settings when a pending marker promises it; waits for the sync chain.
    Task<> retryPendingUploadIfNeeded();
    // Runs a deferred download when the device is quiet; waits for the sync chain.
    Task<> retryDeferredDownloadIfPending();
    // The VPN side calls it when the tunnel is down and no operation holds it.
    Task<> retryPendingSyncWorkWhenQuiescent();
    // Downloads and applies the account's copy on the sync chain.
    Task<DownloadResult> downloadSettings(SyncOrigin origin);
    // Manual download: blocked with a token while a local edit is pending; the same token again
    // (no save in between) discards the edit and applies the remote copy.
    Task<DownloadResult> manualDownload(std::optional<ManualDownloadDiscardToken> confirmedDiscard = std::nullopt);
    // Manual upload: read what the account holds without applying it, then replace exactly that
    // copy (the previewed hash is the base, so a change made elsewhere meanwhile is refused).
    Task<ManualUploadPreviewResult> peekRemoteForManualUpload();
    Task<ManualUploadResult> uploadSettingsReplacingRemote(SavedSettings settings, std::optional<QString> previewedHash);
    // Waits until every sync task queued so far has run.
    Task<> drainSyncChain();
    Task<bool> isDownloadPendingWhileConnected();
    Task<SyncAccountMetadata> readAccountMetadata();
    // Inside the settings save chain, before a person's save writes: stores the stored settings'
    // payload as the pre-edit base while the account has none and no known server base.
    Task<> capturePreEditBaseInSaveChain(SyncSessionToken token);
    // Removes every sync key (sign-out); false when a removal failed.
    Task<bool> clearSyncStateNow();
    int supersededApplyCount() const { return _supersededApplyCount; }

    // Once per start of a restored account: uploads what this device changed since its last sync
    // (a pending marker, or settings whose hash is not the last-synced one), else downloads the
    // account's copy. Nothing runs while automatic sync is off.
    Task<> autoSyncOnStartup();
    static bool startupShouldUploadWithoutMarker(const std::optional<QString>& lastSyncedHash, const QString& currentHash) {
        return lastSyncedHash && *lastSyncedHash != currentHash;
    }

    // The three-way merge of a refused upload: a key this device did not change since the base takes
    // the remote value; the custom-rule trio (URLs, actions, inverses) is taken whole from one side.
    // The result is materialized over the in-chain settings.
    SavedSettings reconcileConflict(const Json& base, const SavedSettings& inChain, const OrderedKeySet& forcedKeys,
                                    const SavedSettings& local, const Json& remote) const;
    static SyncConflictReconcileDecision canReconcileConflict(const std::optional<QString>& pendingHash, const Json& remote,
                                                              const QString& localHash, bool vpnActive);
    static bool canRecoverViaFirstContactReconcile(bool firstContactRecoveryUsed, const QString& remoteHash, const Json& remote);
    // Sync work spawned and still running (uploads queued behind a merge, retries).
    size_t activeWork() const { return _scope.activeCount(); }

    // Payload helpers shared with the import and export files.
    static Json filterPayloadWithForcedKeys(const Json& payload, const OrderedKeySet& forcedKeys);
    static QString hashOfPayload(const Json& payload);
    static QString ownershipStamp(const QString& email);

private:
    // Raised inside a request when automatic sync is withdrawn while it is under way.
    class _AutomaticSyncWithdrawn : public std::runtime_error {
    public:
        _AutomaticSyncWithdrawn(const QString& label, AutoSyncPolicy policy);
        QString label;
        AutoSyncPolicy policy;
    };

    // Arms the marker; the dirty hash holds the hash meanwhile and returns to its earlier value
    // when the marker did not land.
    Task<bool> _persistPendingHash(QString hash, SyncSessionToken token);
    Task<bool> _writePendingMarker(QString hash, SyncSessionToken token);
    // Clears the marker only while it holds this hash (and the dirty hash when it equals it).
    Task<PendingCleanupOutcome> _clearPendingIfHashOutcome(QString hash, SyncSessionToken token);
    Task<bool> _clearPendingIfHash(QString hash, SyncSessionToken token);
    // Removes the marker (and an older build's keys) whatever hash it holds; each step asks the
    // guard when one is given.
    Task<PendingCleanupOutcome> _clearPendingMetadataOutcome(SyncSessionToken token, std::optional<AccountWriteGuard> ownership = std::nullopt);
    Task<LoginSessionCommitOutcome> _commitLoginSessionLocked(QString email, AccountWriteGuard guard);
    Task<> _logoutTransitionLocked();
    Task<> _clearSyncStateSerialized(Completer<void> cleared);
    // The stranded discard cleanup: noted when a confirmed discard's marker stays, finished before
    // the next manual sync and at start-up. The retry answers true while the cleanup stays pending.
    Task<bool> _noteStrandedDiscardCleanup(QString hash, SyncSessionToken token);
    // None once nothing is pending any more; else how the cleanup's last step ended.
    Task<std::optional<PendingCleanupOutcome>> _retryStrandedDiscardCleanup(SyncSessionToken token);
    Task<bool> _removeStrandedDiscardNote();
    Task<DownloadResult> _manualDownloadLocked(SyncSessionToken token, std::optional<ManualDownloadDiscardToken> confirmedDiscard);
    ManualDownloadDiscardToken _freshDiscardToken(const std::optional<QString>& pending) const;
    // In the save chain after a confirmed discard was applied; the outcome lands in _confirmedDiscardOutcome.
    static Task<> _settleConfirmedDiscard(Liveness alive, UserSettingsSyncService* self, QString hash, SyncSessionToken token);
    Task<bool> _commitMetadata(SyncAccountMetadata metadata, SyncSessionToken token);
    Task<bool> _persistPreEditBaseLocked(Json payload, SyncSessionToken token);
    // The metadata as stored; with a token (inside a metadata-chain task) an older build's six keys
    // are migrated into the record.
    Task<SyncAccountMetadata> _loadAccountMetadata(std::optional<SyncSessionToken> token);
    static SyncAccountMetadata _composeFromLegacy(const PreferencesHandle& store);
    // Settles whose sync state is stored before an upload or download acts for the token's account;
    // each step asks the sign-in's guard when one is given.
    Task<bool> _prepareOwnership(SyncSessionToken token, std::optional<AccountWriteGuard> ownership = std::nullopt);
    enum class _AccountStampVerdict { staleSession, owned, foreign, unstamped };
    Task<_AccountStampVerdict> _verifyAccountStampLocked(QString email, SyncSessionToken token, std::optional<AccountWriteGuard> guard);
    // Another account's state, or state that names no account: replaced by the stamp and the
    // settings as they are now.
    Task<bool> _replaceSyncStateForAccount(QString email, SyncSessionToken token, std::optional<AccountWriteGuard> guard,
                                           QString purpose);
    Task<SyncPostOutcome> _post(Json body, SyncOrigin origin, QString label);
    // Before every request: the own client trusts the bundled roots unless the remote configuration
    // turns them off; a change replaces the client (and its pooled connections).
    void _refreshSyncTrustPolicy();
    // Tells once per refused edit that its uploads stopped.
    void _noteUploadStopped(const QString& hash);
    // After a committed download: warns once while synced domain rules shadow push-service domains.
    void _maybeWarnApnsSyncConflict(bool isRetry = false);
    void _scheduleApnsSyncConflictRetry();
    Task<UploadOutcome> _uploadLocked(SavedSettings settings, SyncOrigin origin, SyncSessionToken token,
                                      std::optional<QString> boundEmail, std::optional<QString> baseHashOverride,
                                      bool conflictIsFinal, UploadChainBudget budget = {});
    // Before an upload that knows nothing of the account's copy: fetch it once and either record
    // that there is none (the local settings go on) or merge with it (the merged settings go on).
    Task<FirstContactResult> _bootstrapLocked(SavedSettings settings, AccountCredentials credentials, SyncOrigin origin,
                                              SyncSessionToken token);
    Task<FirstContactResult> _reconcileFirstContactLocked(quint64 generation, SavedSettings local, SyncOrigin origin, QString remoteHash,
                                                          Json remote, SyncSessionToken token);
    Task<UploadOutcome> _recoverViaFirstContactLocked(QString code, quint64 generation, SyncOrigin origin, SavedSettings local,
                                                      UploadChainBudget budget, QString remoteHash, Json remote, QString label,
                                                      SyncSessionToken token);
    Task<UploadOutcome> _conflictReconcileLocked(QString code, quint64 generation, SyncOrigin origin, SavedSettings local, Json remote,
                                                 QString remoteHash, SyncAccountMetadata metadata, UploadChainBudget budget,
                                                 SyncSessionToken token);
    // Behind the running task on the sync chain: uploads the merged settings while the marker still
    // holds their hash.
    void _queueMergedUpload(SavedSettings settings, QString hash, SyncOrigin origin, SyncSessionToken token, UploadChainBudget budget);
    Task<> _mergedUploadLocked(SavedSettings settings, QString hash, SyncOrigin origin, SyncSessionToken token, UploadChainBudget budget);
    // Arms the marker inside the settings save chain, only while no newer person's save has landed.
    Task<bool> _persistPendingHashOrdered(QString hash, quint64 generation, SyncSessionToken token);
    // Read, change and commit of the metadata as one task of the metadata chain.
    Task<bool> _mutateMetadata(std::function<void(SyncAccountMetadata&)> change, SyncSessionToken token);
    Task<bool> _mutateMetadataLocked(std::function<void(SyncAccountMetadata&)> change, SyncSessionToken token);
    Task<MetadataWriteOutcome> _mutateMetadataTyped(std::function<void(SyncAccountMetadata&)> change, SyncSessionToken token);
    Task<MetadataWriteOutcome> _mutateMetadataTypedLocked(std::function<void(SyncAccountMetadata&)> change, SyncSessionToken token,
                                                          std::optional<AccountWriteGuard> ownership = std::nullopt);
    // The account's copy is the one of this hash (the base of the next upload).
    Task<bool> _recordServerHash(QString serverHash, SyncSessionToken token);
    // The e-mail stored with the credentials, none when they cannot be read.
    Task<std::optional<QString>> _storedCredentialEmail();
    Json _effectiveDefaultsBasePayload() const;
    void _noteSupersededApply(bool pendingUploadPresent, SyncSessionToken token, QString action);
    Task<> _noteNonDurableSyncApply(QString action, SettingsWriteResult result, bool pendingUploadPresent, SyncSessionToken token,
                                    QString code);
    Task<DownloadResult> _settleDeferredApply(QString action, QString message, DownloadDeferralReason reason, SyncSessionToken token);
    void _armDeferredDownloadRetry();
    Task<> _reArmMarkerIfRevisionMoved(QString action, SyncMaterializationMetadata metadata, SyncSessionToken token);
    SyncPreflight _automaticPreflight(QString label) const;
    Task<ManualUploadPreviewResult> _peekRemoteLocked(SyncSessionToken token);
    Task<ManualUploadResult> _replaceRemoteLocked(SavedSettings settings, std::optional<QString> base, QString email,
                                                  SyncSessionToken token);
    Task<DownloadResult> _downloadAndApplyLocked(SyncOrigin origin, SyncSessionToken token,
                                                 std::optional<ManualDownloadDiscardToken> confirmedDiscard);
    Task<> _retryDeferredDownloadLocked();
    Task<> _retryPendingUploadLocked(SavedSettings settings, QString pending, QString email, SyncSessionToken token);
    Task<> _runPreparedUpload(PreparedSyncUpload upload);
    Task<> _preparedUploadLocked(PreparedSyncUpload upload);
    Task<bool> _commitMetadataLocked(SyncAccountMetadata metadata, SyncSessionToken token);
    Task<MetadataWriteOutcome> _commitMetadataTyped(SyncAccountMetadata metadata, SyncSessionToken token,
                                                    std::optional<AccountWriteGuard> guard = std::nullopt);
    // A download found no copy on the account: the deferred marker ends with it.
    Task<DownloadResult> _settleNoRemoteDownload(SyncSessionToken token);
    // What a committed download settles on the metadata chain: the last sync time, the base, the
    // server hash and (unless the tunnel moved meanwhile) the deferred marker.
    Task<MetadataWriteOutcome> _settleDownloadMetadataLocked(Json synced, QString syncedHash, QString serverHash, bool keepDeferred,
                                                             SyncSessionToken token);
    Task<bool> _setDownloadPending(bool pending, SyncSessionToken token);
    Task<> _recordSyncAttempt(QString action, QString result, QString code = {}, std::optional<SyncMaterializationMetadata> applied = std::nullopt);
    bool _automaticEnabled(const QString& label);
    AutoSyncPolicy _automaticSyncPolicy() const;
    void _noteAutomaticSuppressed(AutoSyncPolicy policy, const QString& label);
    bool _tunnelActive() const;
    SavedSettings _materialize(const SavedSettings& stored, const Json& remote, const OrderedKeySet& forced, bool* reupload,
                               std::optional<SettingsSyncInvalidModePair>* refusedMode = nullptr) const;
    Task<std::optional<SavedSettings>> _storedSettings();
    Task<std::optional<SyncSessionToken>> _mintStartupToken();
    // Queues the pre-edit capture on the settings save chain.
    Task<> _capturePreEditBaseSnapshotIfNeeded(SyncSessionToken token);
    // Stored settings that a migration changed and that must reach the account once.
    Task<> _flushPendingAppleProxyMigration(SyncSessionToken token);
    Task<> _runStartupReconciliation(std::optional<SyncSessionToken> startupToken);
    void _seedAutoSyncEdgeBaseline();
    // Automatic sync switched back on (false to true, never none to true) reruns the reconciliation.
    void _onSettingsPublished();
    Task<> _startupReconcileLocked(SyncSessionToken token);

    ApiPathService* _apiPath = nullptr;
    std::shared_ptr<HttpTransport> _http;
    // The sync's own client when no transport was given, and the trust it was built with.
    std::shared_ptr<HttpTransport> _syncClient;
    bool _trustBundledRoots = true;
    SyncNotices* _notices = nullptr;
    std::function<QStringList(const SavedSettings&)> _pushShadowing;
    // The edit whose stopped uploads the person was told of.
    std::optional<QString> _uploadStopToldFor;
    bool _apnsConflictWarned = false;
    bool _apnsRetryScheduled = false;
    AccountCredentialSource* _credentials = nullptr;
    SettingsHost* _appState = nullptr;
    const SyncTunnelState* _vpn = nullptr;
    SerialQueue _syncChain;
    // Sign-in commits and sign-out clearings, one after the other in call order.
    SerialQueue _authTransitionChain;
    SerialQueue _metadataChain;
    std::optional<SyncSessionToken> _deferredDownloadIntent;
    std::optional<QString> _strandedDiscardHash;
    std::optional<SyncSessionToken> _strandedDiscardToken;
    bool _strandedMarkerCleared = false;
    // How the running download's confirmed discard cleared its marker (one download at a time).
    PendingCleanupOutcome _confirmedDiscardOutcome = PendingCleanupOutcome::cleared;
    bool _deferredRetryArmed = false;
    bool _supersededRetryScheduled = false;
    int _supersededApplyCount = 0;

    PreferencesBackend* _prefs;
    Clock* _clock;
    const RemoteConfigService* _remote;
    int _logoutGate = 0;
    quint64 _sessionEpoch = 0;
    std::optional<QString> _sessionEmail;
    std::optional<QString> _dirtyHash;
    SyncBootstrapPhase _bootstrapPhase = SyncBootstrapPhase::idle;
    QList<PreparedSyncUpload> _queuedUploads;
    // The automatic-sync setting last published; none before the first publication of a session.
    std::optional<bool> _autoSyncEdgeBaseline;
    std::optional<quint64> _startupSyncEpoch;
    // Listeners of the application state outlive nothing of ours: they check this first.
    LivenessGuard _alive;
    // The work this service spawns; closed first when it is destroyed.
    TaskScope _scope{QStringLiteral("UserSettingsSyncService")};
};

} // namespace qn
