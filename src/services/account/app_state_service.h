#pragma once
// Application state: user state, products, selected package and node, VPN state and public IP as
// observable values; refreshed on schedule and on demand, restored at start, torn down at sign-out.
#include "core/async/async_mutex.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/time/clock.h"
#include "models/user_state.h"
#include "services/account/app_state_types.h"
#include "services/products/node_selection_service.h"
#include "services/products/node_service.h"
#include "services/products/product_service.h"
#include "services/products/refresh_service.h"
#include "services/settings/settings_host.h"
#include "services/settings/settings_service.h"
#include "services/settings/user_settings_sync_service.h"
#include "storage/account_write_guard.h"
#include "storage/storage_retry_utils.h"

#include <functional>

namespace qn {

class AppCrashDetectionService;

// The settings sync's session number and its sign-out gate, as the settings save chain tests them.
class SettingsSyncSession {
public:
    quint64 sessionNumber() const { return _session; }
    void invalidateSyncSession() { ++_session; }
    void beginLogoutTransition() { ++_logoutGate; }
    void endLogoutTransitionGate() {
        if (_logoutGate > 0) --_logoutGate;
    }
    bool logoutGateOpen() const { return _logoutGate > 0; }

private:
    quint64 _session = 0;
    int _logoutGate = 0;
};
class UpdateService;
class RemoteConfigService;
class StorageInitService;

// One automatic node per country that the product's supported nodes are in.
QMap<QString, AutoNode> generateCountryAutoNodes(const UserProductsResponse& product, const AppLocalizations& l10n);

// The launch announcement's schedule as the user's settings keep it.
class SettingsLaunchSchedule final : public LaunchNotificationSchedule {
public:
    explicit SettingsLaunchSchedule(SettingsService* settings = nullptr) : settings(settings) {}
    Task<bool> shouldShowNotifications() override { return settings->shouldShowNotifications(); }
    Task<> markNotificationsShown() override { return settings->markNotificationsShown(); }
    SettingsService* settings;
};

class AppStateService final : public TicketCredentialInvalidationHandler, public SelectionCommitTarget, public SettingsHost {
public:
    using SelectedNode = NodeService::SelectedNode;
    using UserStateCallback = std::function<void(UserState)>;
    using ProductsCallback = std::function<void(std::optional<UserProductsResponse>, std::optional<SelectedNode>,
                                                QList<UserProductsResponse>)>;

    static constexpr const char* kUnknownIp = "--";
    static constexpr qint64 kConnectedIpDelayMs = 2100;
    static constexpr qint64 kDisconnectedIpDelayMs = 400;
    static constexpr qint64 kIpRefreshPeriodMs = 300000;
    static constexpr int kMaxPrivateIpRetries = 5;
    static constexpr qint64 kIdleIntervalSeconds = 31536000;
    // Survives a restart: a sign-out whose teardown did not finish.
    static constexpr const char* kPendingSignOutKey = "pendingSignOut";

    static AppStateService& instance();
    explicit AppStateService(Clock& clock);
    ~AppStateService() override;

    void setCollaborators(AccountBackend* account, AppStateVpn* vpn, IpLookup* ip, SettingsService* settings);
    SettingsService* settingsService() const override { return _settings; }
    // The settings sync whose session and sign-out gate the save chain follows; without one the
    // service keeps its own.
    void setSettingsSync(UserSettingsSyncService* sync) { _sync = sync ? sync : &_ownSync; }
    // Every landed settings save restarts the automatic update checks.
    void setUpdateService(UpdateService* updates) { _updates = updates; }
    RefreshService& refreshService() { return _refresh; }
    UserSettingsSyncService& syncSession() { return *_sync; }

    // ---- observable values
    ValueNotifier<UserState> userStateNotifier{UserState::notLogin};
    ProductsPublicationNotifier& productsNotifier() { return _products; }
    ValueNotifier<std::optional<UserProductsResponse>, false> selectedProductNotifier{std::nullopt};
    ValueNotifier<std::optional<SelectedNode>, false> selectedNodeNotifier{std::nullopt};
    ValueNotifier<VpnConnectionState> vpnStateNotifier{VpnConnectionState::disconnected};
    ValueNotifier<QString> ipAddressNotifier{QString::fromLatin1(kUnknownIp)};
    ValueNotifier<bool> isLoadingNotifier{true};
    ValueNotifier<std::optional<SavedSettings>, false> savedSettingsNotifier{std::nullopt};
    const std::optional<SavedSettings>& publishedSettings() const override { return savedSettingsNotifier.value(); }
    void listenToPublishedSettings(std::function<void()> listener) override { savedSettingsNotifier.addListener(std::move(listener)); }
    QList<AutoNode> countryAutoNodes;

    ProductsPublicationOutcome lastProductsPublicationOutcome = ProductsPublicationOutcome::unknown;
    bool preservingUndecryptableSelection = false;
    quint64 selectionRevision = 0;
    quint64 selectedNodeCommitGeneration = 0;
    quint64 productRefreshRevision = 0;
    std::optional<SelectionResolution> lastSelectionResolution;
    quint64 settingsSaveGeneration() const override { return _settingsSaveGeneration; }

    // ---- state and IP
    static UserState computeUserState(const QList<UserProductsResponse>& products);
    Task<> initializeApp();
    Task<UserState> getInitialState();
    void publishInitialUserState(UserState state, const AccountWriteGuard& guard);
    // The VPN service's state stream delivers here.
    void onVpnState(VpnConnectionState state);
    Task<QString> getCurrentIp(bool forceUpdate, VpnConnectionState vpnState);
    void setIpAddress(const QString& ip) { ipAddressNotifier.setValue(ip); }
    void startPeriodicIpRefresh();
    void stopPeriodicIpRefresh();
    // The process is ending: the IP timers stop and no lookup starts again (one started while the
    // shutdown drains its work would outlive the event loop).
    void stopForShutdown();

    // ---- selection
    Task<> updateSelectedNode(std::optional<SelectedNode> node, AccountWriteGuard guard = AccountWriteGuard::userInitiated());
    Task<> updateSelectedNodeStrict(std::optional<SelectedNode> node, AccountWriteGuard guard);
    Task<> persistSelectedNodeBlobStrict(std::optional<SelectedNode> node, AccountWriteGuard guard);
    Task<> updateSelectedProduct(std::optional<UserProductsResponse> product,
                                 SelectionChangeReason reason = SelectionChangeReason::autoPick,
                                 AccountWriteGuard guard = AccountWriteGuard::userInitiated());
    Task<> commitUserSelection(std::optional<UserProductsResponse> product, std::optional<SelectedNode> node,
                               SelectionCommitOptions options = {}) override;
    Task<StorageMutationOutcome> persistSelectedProductLocally(std::optional<UserProductsResponse> product, AccountWriteGuard guard);
    // The restore's reconciliation of the cached selection with the cached products: a stored
    // selection absent from them is kept, none at all becomes the first usable product (stored).
    Task<ProductState> ensureValidSelectedProduct(ProductState state, AccountWriteGuard guard);
    // The home screen's save when the window is hidden: products and the selected package as shown.
    Task<> _persistCurrentState();
    void updateCountryAutoNodes(const QMap<QString, AutoNode>& nodes);
    // The package's per-country automatic nodes named in the views' catalogue; without one they stay.
    void rebuildCountryAutoNodesInViews(const UserProductsResponse& product, const AccountWriteGuard& guard);
    // A stored node record (a JSON object or its text) as the restore may use it: none for anything
    // else and for records of the retired provider; a record missing its schema fields gets them
    // and is stored again once.
    std::optional<Json> decodeStoredNode(const std::optional<Json>& stored);
    // What a stored node record says of the selection besides the node: the record's schema, when
    // it was written, and the selected package's id, name and first package record.
    Json buildNodeStorageMetadataForSelection() const;
    Json normalizeStoredNodeMap(Json record);
    void noteSelectedNodeCommitted() { ++selectedNodeCommitGeneration; }
    // A refresh could not correct the stored node because a newer sign-in took the session over:
    // the next applied refresh puts the live node on disk instead.
    void noteStaleSelectedNodeBlob() { _staleSelectedNodeBlob = true; }
    bool staleSelectedNodeBlob() const { return _staleSelectedNodeBlob; }
    Task<> _repairStaleSelectedNodeBlob(AccountWriteGuard guard);
    void markSelectionChanged() { ++selectionRevision; }
    static SelectionChangeReason selectionChangeReasonForResolution(std::optional<SelectionResolution> r);
    Task<StorageMutationOutcome> safeWriteToStorage(QString key, Json value, AccountWriteGuard guard, bool rethrowOnFailure = false);
    Task<StorageMutationOutcome> safeRemoveFromStorage(QString key, AccountWriteGuard guard, bool rethrowOnFailure = false);

    // ---- settings save chain
    Task<SettingsWriteResult> updateAndSaveSettings(SavedSettings settings, SettingsWriteOrigin origin = SettingsWriteOrigin::user,
                                                    std::optional<ForcedPersistencePolicy> forcePolicyAtLoad = std::nullopt) override;
    // A settings card's own keys (a JSON object of stored keys) laid over the STORED settings inside
    // the save chain, so a screen's unsaved edits never travel with it. An unreadable store refuses
    // the write (snapshotReadFailed) instead of saving defaults with the patch.
    Task<SettingsWriteResult> patchAndSaveSettings(Json patch, SettingsWriteOrigin origin = SettingsWriteOrigin::user,
                                                   std::optional<ForcedPersistencePolicy> forcePolicyAtLoad = std::nullopt);
    // A person's save that also answers the settings as stored (none unless it landed).
    struct CommittedSettingsWrite {
        std::optional<SavedSettings> committed;
        SettingsWriteResult result = SettingsWriteResult::applied;
    };
    Task<CommittedSettingsWrite> updateAndSaveSettingsWithCommitted(SavedSettings settings,
                                                                    std::optional<ForcedPersistencePolicy> forcePolicyAtLoad = std::nullopt);
    // Loads the stored settings, edits them and saves them in one turn of the chain, so an edit
    // queued meanwhile is neither lost nor overwritten. A device-side repair: nothing is marked
    // for the sync and no upload is prepared. The mutation's error reaches the caller.
    Task<SettingsWriteResult> mutateAndSaveSettings(std::function<void(SavedSettings&)> mutation);
    template <typename T>
    Task<T> runInSettingsSaveChain(std::function<Task<T>()> task) {
        T value = co_await _settingsSaveChain.run(task);
        co_return value;
    }
    Task<bool> runSyncStepInSaveChain(std::function<Task<bool>()> step) override {
        const bool value = co_await _settingsSaveChain.run(step);
        co_return value;
    }
    Task<SavedSettings> initializeSettings();
    // The user's answer to the crash-recovery prompt: true switches the features the restore-pending
    // record names back on and saves the settings; either answer clears the record. Never throws;
    // false when the answer could not be applied (the record then stays for the next start).
    Task<bool> applyCrashRestoreAnswer(bool accepted, AppCrashDetectionService* crashDetection = nullptr);

    // ---- downloaded settings, applied as one task of the save chain under the VPN's apply lease
    using SyncMaterializer = qn::SyncMaterializer;
    using SyncPreflight = qn::SyncPreflight;
    Task<SyncApplyOutcome> applySyncSettings(quint64 saveGeneration, std::function<bool()> formDirty, QString label,
                                             SyncMaterializer materializer, SyncPreflight preflight, SyncSessionToken token,
                                             std::function<void(DownloadDeferralReason)> onDeferredInChain = {},
                                             std::function<Task<>(SyncApplyCommitted)> settleCommittedInChain = {}) override;
    // Every stored preference key of the settings with its value as JSON text; none when unreadable.
    Task<std::optional<QMap<QString, QString>>> _readRawPreferenceSnapshot(QString label);
    static SyncApplyRawDiff _diffRawPreferences(const std::optional<QMap<QString, QString>>& before,
                                                const std::optional<QMap<QString, QString>>& after);

    // ---- applying refreshes
    Task<RefreshApplyOutcome> applyRefreshedProducts(AccountWriteGuard guard, RefreshResult result, quint64 selectionRevisionAtStart,
                                                     std::optional<QString> capturedProductUuid = std::nullopt,
                                                     std::function<void(std::optional<UserProductsResponse>, std::optional<SelectedNode>)> onApplied = {},
                                                     bool useRestoreGuard = false);
    Task<RefreshApplyOutcome> applyRefreshedProductsBody(AccountWriteGuard guard, RefreshResult result, quint64 selectionRevisionAtStart,
                                                         std::optional<QString> capturedProductUuid,
                                                         std::function<void(std::optional<UserProductsResponse>, std::optional<SelectedNode>)> onApplied,
                                                         bool useRestoreGuard);
    quint64 markProductRefreshApplied() { return productRefreshRevision++; }
    void reconcileUserStateFromProducts(const QList<UserProductsResponse>& products, std::optional<AuthProvider> provider);
    Task<bool> applyConfirmedNoPackages(AccountWriteGuard guard, bool productsWerePublished, ProductsCallback onProducts,
                                        UserStateCallback onUserState, quint64 refreshRevisionAtStart);
    UserState confirmedNoPackagesState(bool productsWerePublished) const;
    static bool isConfirmedNoPackages(const RefreshResult& result);
    void notePendingUnmatchedSelectionNotice(const QString& name);
    std::optional<QString> takePendingUnmatchedSelectionNotice();
    void clearPendingUnmatchedSelectionNotice();
    void publishSignedOut();

    // ---- product matching
    static QList<ProductNode> collectAllNodes(const UserProductsResponse& product);
    static bool productsMatch(const std::optional<UserProductsResponse>& a, const std::optional<UserProductsResponse>& b);
    static QString formatUuidPrefix(const QString& uuid);

    // ---- refresh loop and foreground refresh
    Task<> initCheckLoop(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, ProductsCallback onProducts);
    // Before the loop is armed: a dialog when the machine has no usable network address.
    Task<> checkNetworkConnection(std::shared_ptr<AppStateView> view);
    // Offline when no interface has an address other than loopback and IPv6 link-local; a listing
    // that fails counts as online (the dialog is then not shown).
    Task<bool> isLinuxOfflineWithoutDbus();
    // The interfaces the probe lists (unset: the machine's own).
    void setNetworkInterfaces(NetworkInterfaceSource* interfaces) { _interfaces = interfaces; }
    Task<qint64> _getRefreshInterval();
    static qint64 _getRefreshIntervalDuration(const QString& refreshInterval);
    void _cancelCheckLoop();
    Task<> refreshFromServer(std::shared_ptr<AppStateView> view, std::optional<UserProductsResponse> currentProduct,
                             std::optional<SelectedNode> currentNode, ProductsCallback onProducts,
                             UserStateCallback onUserState = {}, bool isManual = false);

    // ---- restore
    Task<> checkAndRestoreAuthState(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, ProductsCallback onRestored);
    bool isRestoringState() const { return _isRestoringState; }
    bool selectionRestored() const { return _selectionRestored; }
    // After a restore that showed the cached products without asking the server: signs in again
    // with the stored pair; a definite refusal or a closed account signs out with its message.
    Task<> revalidateStoredSignIn(std::shared_ptr<AppStateView> view, UserStateCallback onUserState);
    // At start, for a state that is not signed in: the account of a sign-in without remember-me
    // (its e-mail, products and selection) is forgotten.
    Task<> clearCredentialsIfRememberDisabledAtStart(UserState state);
    // Publishes notLogin when the guard permits the purpose; false otherwise.
    bool publishRestoreSignedOut(const AccountWriteGuard& guard, const UserStateCallback& onUserState, const QString& purpose);
    // The home screen's hook for the application coming back to the foreground (window shown again).
    void onAppForeground(std::shared_ptr<AppStateView> view);
    Task<> _checkForPendingCredentialError(std::shared_ptr<AppStateView> view);
    // Waits, then shows the sign-in screen when the view is still mounted and the guard permits the
    // purpose; true when it navigated.
    Task<bool> navigateToLoginAfterTeardownDelay(qint64 delayMs, AccountWriteGuard guard, std::shared_ptr<AppStateView> view,
                                                 QString purpose);
    void setRemoteConfig(RemoteConfigService* remoteConfig) { _remoteConfig = remoteConfig; }
    // The catalogue of the views shown now (none before the root view is up): the per-country
    // automatic nodes of a newly selected package are named in it.
    void setCurrentTexts(std::function<const AppLocalizations*()> texts) { _currentTexts = std::move(texts); }
    // The views' catalogue now (none before the views exist); read at each use, never kept across a wait.
    const AppLocalizations* currentTexts() const { return _currentTexts ? _currentTexts() : nullptr; }
    // A write whose outcome the caller does not need (the refresh, the check loop, the sign-out).
    Task<> _safeWriteToStorage(QString key, Json value, AccountWriteGuard guard);
    // A non-forced fetch of the remote configuration (sent only when the held one is due); not awaited.
    void refreshRemoteConfigIfDue();
    // The keyring wrapper whose remember-me preference and credentials the start applies; unset:
    // the process-wide one.
    void setSecureStorage(SecureStorageService* secure) { _secure = secure; }
    // The key-value store's ready signal: selection writes and the node check wait for it. Unset
    // (tests that drive storage themselves): they go on at once, said once in the log.
    void setStorageInitService(StorageInitService* service) { _storageInitService = service; }
    Task<> _ensureStorageReady(QString label);
    Task<LoginPublicationOutcome> handleLoginSuccess2(QList<UserProductsResponse> products, AccountWriteGuard guard);

    // ---- sign-out
    Task<> logout(UserStateCallback onUserState = {});
    Task<AccountSignOutOutcome> forceAccountSignOutPreservingTunnel(std::shared_ptr<AuthTeardownClaim> claim);
    Task<AccountSignOutOutcome> invalidateTicketCredentials(AuthTeardownClaimPtr claim) override {
        return forceAccountSignOutPreservingTunnel(std::move(claim));
    }
    Task<> handleMissingCredentials(std::shared_ptr<AppStateView> view, UserStateCallback onUserState);
    Task<> handleAccountClosed(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, AccountWriteGuard guard);
    Task<> handleCredentialChange(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, AccountWriteGuard guard);
    Task<> disconnectVpnForLogout(QString reason);
    // Finishes a sign-out that a failed teardown step left pending; true when nothing is left.
    Task<bool> completePendingSignOut();
    // A sign-in's first step before it stores its session: a sign-out that did not finish is ended
    // now (its stored account data cleared, its marker removed), so that no later start completes it
    // over the new session. False when the marker could not be cleared.
    Task<bool> endPendingSignOutBeforeSignIn();
    bool isLoggingOut() const { return _isLoggingOut; }

private:
    void _beginProductsPublication();
    void publishProducts(QList<UserProductsResponse> products, ProductsPublicationOutcome outcome);
    void _resetAllNotifiers();
    void _cancelAllTimersAndSubscriptions();
    Task<> _retrySyncWorkAfterDisconnect();
    void _armIpDebounce(VpnConnectionState state, qint64 ms);
    void _schedulePrivateIpRetry(quint64 generation);
    Task<> _ipTick();
    Task<> _privateIpRetryFired(quint64 generation);
    Task<> _writeSelectedNode(std::optional<SelectedNode> node, AccountWriteGuard guard, bool rethrow, bool publish);
    Task<> checkAndClearIncompatibleNode(QString productId, UserProductsResponse product, AccountWriteGuard guard);
    struct SaveRecord {
        std::optional<SavedSettings> committed;
        std::optional<PreparedSyncUpload> upload;
        SettingsWriteResult result = SettingsWriteResult::applied;
        std::optional<SavedSettings> attempted;  // a patched save's settings, when it got that far
    };
    Task<SaveRecord> _serializedSave(SavedSettings settings, bool isUserEdit, SyncSessionToken token,
                                     std::optional<ForcedPersistencePolicy> forcePolicyAtLoad);
    Task<SaveRecord> _mutatedSave(std::function<void(SavedSettings&)> mutation, SyncSessionToken token);
    Task<SaveRecord> _patchedSave(Json patch, bool isUserEdit, SyncSessionToken token,
                                  std::optional<ForcedPersistencePolicy> forcePolicyAtLoad);
    Task<SettingsWriteResult> _publishSaveRecord(SaveRecord record, bool isUserEdit, SavedSettings settings);
    Task<std::optional<QString>> _accountEmail();
    Task<SyncApplyOutcome> _applySyncSettingsInChain(quint64 saveGeneration, std::function<bool()> formDirty, QString label,
                                                     SyncMaterializer materializer, SyncPreflight preflight, SyncSessionToken token,
                                                     std::function<void(DownloadDeferralReason)> onDeferredInChain,
                                                     std::function<Task<>(SyncApplyCommitted)> settleCommittedInChain);
    Task<> _tick(quint64 loopGeneration, qint64 interval, std::shared_ptr<AppStateView> view, UserStateCallback onUserState,
                 ProductsCallback onProducts);
    void _armCheckLoop(quint64 loopGeneration, qint64 interval, std::shared_ptr<AppStateView> view, UserStateCallback onUserState,
                       ProductsCallback onProducts);
    Task<> _signOutAfterCredentialLoss(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, AccountWriteGuard guard,
                                       std::optional<QString> overrideMessage);
    bool _tickOwnsLoop(quint64 loopGeneration, quint64 sessionGeneration) const;
    Task<> _handleInvalidCredentialsDuringLoop(std::shared_ptr<AppStateView> view, UserStateCallback onUserState);
    Task<> _restore(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, ProductsCallback onRestored);
    Task<bool> _runTeardownStep(QString label, std::function<Task<>()> step);
    Task<bool> _teardownAccountData(std::optional<AccountWriteGuard> claimGuard);
    // The stored products, node and package of the account (the teardown without the account's sign-out).
    Task<bool> _teardownStoredAccountData();
    Task<bool> _clearStoredSettingsForSignOut();
    void _recordSignOutCompletion(bool complete);
    Task<> _signOutForCredentialError(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, QString label);
    Task<> _signOutForClosedAccount(std::shared_ptr<AppStateView> view, UserStateCallback onUserState, QString label);

    Clock& _clock;
    AccountBackend* _account = nullptr;
    AppStateVpn* _vpn = nullptr;
    IpLookup* _ip = nullptr;
    SettingsService* _settings = nullptr;
    quint64 _settingsSaveGeneration = 0;
    SettingsLaunchSchedule _launchSchedule;
    NetworkInterfaceSource* _interfaces = nullptr;
    RefreshService _refresh;
    UserSettingsSyncService _ownSync;
    UserSettingsSyncService* _sync = &_ownSync;
    UpdateService* _updates = nullptr;
    RemoteConfigService* _remoteConfig = nullptr;
    SecureStorageService* _secure = nullptr;
    StorageInitService* _storageInitService = nullptr;
    bool _storageWaitWarningLogged = false;
    std::function<const AppLocalizations*()> _currentTexts;

    ProductsPublicationNotifier _products;
    ProductsPublicationOutcome _pendingProductsPublicationOutcome = ProductsPublicationOutcome::unknown;
    std::optional<QString> _pendingUnmatchedSelectionNotice;
    std::optional<quint64> _pendingUnmatchedSelectionNoticeGeneration;
    bool _isRestoringState = false;
    // The stored selection has been restored (or replaced by a sign-in) in this session: before
    // that, the shown state is empty and saving it would erase what is stored.
    bool _selectionRestored = false;
    bool _staleSelectedNodeBlob = false;
    bool _repairingSelectedNodeBlob = false;
    // The sign-in session whose stored credentials the server has checked (a sign-in, a restore's fetch).
    std::optional<quint64> _verifiedSessionGeneration;
    std::optional<Completer<void>> _restoreCompleter;
    bool _isLoggingOut = false;
    bool _vpnStateSubscribed = false;
    Clock::TimerId _checkLoopTimer = 0;
    quint64 _checkLoopGeneration = 0;
    Clock::TimerId _ipRefreshTimer = 0;
    Clock::TimerId _ipDebounceTimer = 0;
    bool _shuttingDown = false;
    std::optional<VpnConnectionState> _ipDebounceTargetState;
    Clock::TimerId _privateIpRetryTimer = 0;
    int _privateIpRetryCount = 0;
    quint64 _connectGeneration = 0;
    SerialQueue _settingsSaveChain;
    TaskScope _scope{QStringLiteral("AppStateService")};
};

} // namespace qn
