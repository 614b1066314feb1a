// The start-up reconciliation: once per start of a restored account, and again when automatic sync
// is switched back on, this device either uploads what it changed since its last sync or takes the
// account's copy.
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "storage/preferences_backend.h"
#include "services/settings/settings_service.h"
#include "services/settings/settings_host.h"
#include "storage/account_credential_source.h"
#include "services/settings/user_settings_sync_service.h"

#include <variant>

namespace qn {

void UserSettingsSyncService::setAppState(SettingsHost* appState, const SyncTunnelState* vpn) {
    _appState = appState;
    _vpn = vpn;
    if (!appState) return;
    _seedAutoSyncEdgeBaseline();
    appState->listenToPublishedSettings([this, alive = _alive.watch()] {
        if (alive) _onSettingsPublished();
    });
}

void UserSettingsSyncService::_seedAutoSyncEdgeBaseline() {
    const auto published = _appState ? _appState->publishedSettings() : std::nullopt;
    _autoSyncEdgeBaseline = published ? std::optional<bool>(published->enableAutoSettingsSync) : std::nullopt;
}

void UserSettingsSyncService::_onSettingsPublished() {
    const auto published = _appState ? _appState->publishedSettings() : std::nullopt;
    const std::optional<bool> now = published ? std::optional<bool>(published->enableAutoSettingsSync) : std::nullopt;
    const std::optional<bool> before = _autoSyncEdgeBaseline;
    _autoSyncEdgeBaseline = now;
    // None to true (the first publication of a session) is no edge: the start-up runs its own.
    if (before != std::optional<bool>(false) || now != std::optional<bool>(true)) return;
    log::info(QStringLiteral("UserSettingsSyncService: automatic sync re-enabled (published false→true) — running the full reconciliation"));
    spawn(QStringLiteral("UserSettingsSyncService.autoSyncSwitchedOn"), _runStartupReconciliation(std::nullopt));
}

Task<std::optional<SyncSessionToken>> UserSettingsSyncService::_mintStartupToken() {
    const quint64 epoch = _sessionEpoch;
    if (!_credentials) co_return std::nullopt;
    const std::optional<QString> email = co_await currentAccountEmail();
    // A sign-out or sign-in while the e-mail was read: this start-up is not theirs.
    if (epoch != _sessionEpoch) co_return std::nullopt;
    SyncSessionToken token;
    token.session = epoch;
    // No e-mail stored: a token of the session alone (the sync steps read the account themselves).
    const QString normalized = email ? email->trimmed().toLower() : QString();
    if (!normalized.isEmpty()) token.email = normalized;
    co_return token;
}

Task<> UserSettingsSyncService::autoSyncOnStartup() {
    // Home shows again after other pages: the reconciliation is once per sync session.
    if (_startupSyncEpoch == _sessionEpoch) co_return;
    _startupSyncEpoch = _sessionEpoch;
    const std::optional<SyncSessionToken> token = co_await _mintStartupToken();
    if (!token) co_return;
    // Taken even with automatic sync off: the first edit after it is measured against it.
    co_await _capturePreEditBaseSnapshotIfNeeded(*token);
    if (!_automaticEnabled(QStringLiteral("startup"))) co_return;
    co_await _runStartupReconciliation(token);
}

Task<> UserSettingsSyncService::_capturePreEditBaseSnapshotIfNeeded(SyncSessionToken token) {
    if (!_appState) co_return;
    std::function<Task<bool>()> step = [this, token]() -> Task<bool> {
        return [](UserSettingsSyncService* self, SyncSessionToken t) -> Task<bool> {
            co_await self->capturePreEditBaseInSaveChain(t);
            co_return true;
        }(this, token);
    };
    const bool ran = co_await _appState->runSyncStepInSaveChain(step);
    (void)ran;
}

Task<> UserSettingsSyncService::_flushPendingAppleProxyMigration(SyncSessionToken token) {
    if (!_prefs || !_appState) co_return;
    const QString label = QStringLiteral("apple_proxy_migration_sync_flush");
    std::shared_ptr<PreferencesHandle> store = co_await _prefs->open(label);
    if (!store) co_return;
    const auto fence = store->get(QString::fromLatin1(kAppleProxyFenceKey));
    if (!fence || !fence->is_boolean() || !fence->get<bool>()) co_return;
    const std::optional<QString> email = co_await currentAccountEmail();
    SettingsService* loader = _appState->settingsService();
    if (!email || email->isEmpty() || !loader) co_return;
    const SavedSettings stored = co_await loader->loadSettings();
    const bool armed = co_await markPendingAndUpload(stored, token);
    // A fence that stays is tried again at the next start-up reconciliation.
    if (!armed || !isSessionTokenValid(token)) co_return;
    const bool removed = co_await store->remove(QString::fromLatin1(kAppleProxyFenceKey), label);
    (void)removed;
}

Task<> UserSettingsSyncService::_runStartupReconciliation(std::optional<SyncSessionToken> startupToken) {
    std::optional<SyncSessionToken> token = startupToken;
    if (!token) {
        token = co_await _mintStartupToken();
        if (!token) co_return;
        co_await _capturePreEditBaseSnapshotIfNeeded(*token);
    }
    co_await _flushPendingAppleProxyMigration(*token);
    const SyncSessionToken held = *token;
    auto job = [this, held]() { return _startupReconcileLocked(held); };
    co_await _syncChain.run(job);
}

Task<> UserSettingsSyncService::_startupReconcileLocked(SyncSessionToken token) {
    if (!isSessionTokenValid(token)) co_return;
    // A discard whose marker was stranded before the restart is finished first; its result does not
    // change what the start-up does.
    const std::optional<PendingCleanupOutcome> cleanupPending = co_await _retryStrandedDiscardCleanup(token);
    (void)cleanupPending;
    std::optional<QString> pending = co_await pendingHash();
    std::optional<SavedSettings> settings;
    if (!pending) {
        const SyncAccountMetadata metadata = co_await readAccountMetadata();
        if (!metadata.lastSyncedHash) {
            // Never synced here: the account's copy wins.
            const DownloadResult result = co_await _downloadAndApplyLocked(SyncOrigin::automatic, token, std::nullopt);
            (void)result;
            co_return;
        }
        settings = co_await _storedSettings();
        if (!settings) co_return;
        const QString current = payloadHash(*settings);
        if (!startupShouldUploadWithoutMarker(metadata.lastSyncedHash, current)) {
            const DownloadResult result = co_await _downloadAndApplyLocked(SyncOrigin::automatic, token, std::nullopt);
            (void)result;
            co_return;
        }
        // A local change whose pending marker was lost: promise its upload again.
        co_await _recordSyncAttempt(QStringLiteral("startup"), QStringLiteral("marker_recovered"));
        const bool stored = co_await _persistPendingHash(current, token);
        (void)stored;
        pending = current;
    }
    if (!settings) settings = co_await _storedSettings();
    if (!settings || !isSessionTokenValid(token)) co_return;
    const UploadOutcome outcome = co_await _uploadLocked(*settings, SyncOrigin::automatic, token, std::nullopt, std::nullopt, false);
    if (outcome == UploadOutcome::success) {
        const bool cleared = co_await _clearPendingIfHash(*pending, token);
        (void)cleared;
    }
    log::info(QStringLiteral("[SettingsSync] start-up reconciliation uploaded (%1)")
                  .arg(outcome == UploadOutcome::success ? QStringLiteral("ok") : QStringLiteral("not landed")));
}

} // namespace qn
