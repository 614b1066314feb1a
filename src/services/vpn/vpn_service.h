#pragma once
// VPN connection control: the one bridge to the native side. It keeps the authoritative connection
// state and its stream, admits and orders the native reports, holds the claims that keep settings
// applies apart from tunnel operations, starts the tunnel with a guarded dispatch and stops it with
// one bounded, corroborated stop.
#include "core/async/async_mutex.h"
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/json/json.h"
#include "core/native/method_channel.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"
#include "models/routing_mode.h"
#include "models/vpn_connection_state.h"
#include "services/ip/ip_detection_port_manager.h"
#include "services/ip/tunnel_state_reader.h"
#include "services/vpn/config/unified_connection_context.h"
#include "services/vpn/node_switch_restore_marker.h"
#include "services/vpn/vpn_connection_exception.h"
#include "services/vpn/vpn_notices.h"
#include "services/vpn/vpn_service_ports.h"
#include "services/vpn/vpn_stop_contract.h"
#include "services/vpn/vpn_stop_facade.h"

#include <QDateTime>
#include <deque>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace qn {

class SavedSettings;
class AutoNode;
struct UserClassicVmessProduct;
struct NewSystemProduct;
struct UserProductsResponse;
class RemoteConfigLookup;
class OriginHeaderSource;
class RuleSetStatePublisher;
class VpnNativeApi;
class ClockSkewService;
class KeyValueStore;
class StorageInitService;
class ProxyChainReadinessService;
enum class SettingsWriteResult;

using VpnNode = std::variant<UserClassicVmessProduct, NewSystemProduct, AutoNode>;

// The answer of a hot switch: done on the core's selector, or a reason to reconnect instead
// ("no_clash_api_port", "select_failed", "flush_failed", "verify_failed", "exception").
enum class SwitchResultKind { hot, fallbackReconnect };
struct SwitchResult {
    SwitchResultKind kind = SwitchResultKind::hot;
    std::optional<QString> reason;
    static SwitchResult fallback(QString reason) { return {SwitchResultKind::fallbackReconnect, std::move(reason)}; }
    bool isHot() const { return kind == SwitchResultKind::hot; }
};

// One record per hot switch or fallback; toMap gives the keys in their fixed order.
struct VPNSwitchMetric {
    QString switchMethod;
    QString prevTag;
    QString nextTag;
    std::optional<int> clashApiPort;
    QString putStatus;
    std::optional<qint64> putLatencyMs;
    QString flushStatus;
    std::optional<qint64> flushLatencyMs;
    std::optional<QString> fallbackReason;
    qint64 switchTotalMs = 0;
    QString timestamp;
    int outboundCount = 0;
    int urltestGroupCount = 0;
    int configBytes = 0;
    Json toMap() const;
};

// The platform preference values taken once before a node switch and carried through both halves.
struct NodeSwitchPreferenceSnapshot {
    Json values = Json::object();  // the nine keys, in their fixed order
};

enum class VpnStateOrigin { native, velm };

// A labelled claim on the tunnel's configuration for one operation.
class VpnOperationClaim {
public:
    QString label;
    SharedFuture<void> ready;
    qint64 id = 0;
    bool isNativeWindow = false;
    bool released() const { return _released; }
    void release();

private:
    friend class VPNService;
    bool _released = false;
    std::function<void(VpnOperationClaim&)> _onRelease;
};
using VpnClaimHandle = std::shared_ptr<VpnOperationClaim>;

enum class VpnStartHandoffKind { windowSnapshot, dispatchedFalse, handoffUnknown };
struct VpnStartHandoff {
    VpnStartHandoffKind kind = VpnStartHandoffKind::handoffUnknown;
    bool dispatched = true;
    bool nativeBusy = false;
    std::optional<QString> window;
    std::optional<qint64> seq;
    QString note;
};

enum class VpnApplyRefusalReason { vpnActive, operationInFlight, stateUnknown, stateError };
struct VpnApplyRefusal {
    VpnApplyRefusalReason reason;
    QString detail;  // the detail's value name, e.g. "stateConnected"
    QString message;
    QString toString() const;
};

struct VpnApplyReleaseOutcome {
    QString label;
    bool committed = false;
    qint64 revisionAtAdmission = 0;
    qint64 revisionAtRelease = 0;
    std::optional<qint64> claimGenerationAtCommit;
    qint64 claimGenerationAtRelease = 0;
    bool stateRevisionMoved = false;
    bool claimedDuringCommit = false;
    bool quiescenceLostDuringCommit() const { return stateRevisionMoved || claimedDuringCommit; }
};

class VpnSettingsApplyLease {
public:
    QString label;
    qint64 revisionAtAdmission = 0;
    qint64 claimGenerationAtAdmission = 0;
    std::optional<qint64> claimGenerationAtCommit;
    bool committed = false;
    bool released = false;
    std::optional<VpnApplyRefusal> pendingRefusal;
    // Null means the apply may now write. Throws std::logic_error on misuse.
    std::optional<VpnApplyRefusal> beginCommit();
    VpnApplyReleaseOutcome release();

private:
    friend class VPNService;
    class VPNService* _service = nullptr;
    std::optional<VpnApplyReleaseOutcome> _releaseOutcome;
};
using VpnLeaseHandle = std::shared_ptr<VpnSettingsApplyLease>;
// Admitted (a lease) or refused.
using VpnSettingsApplyAdmission = std::variant<VpnLeaseHandle, VpnApplyRefusal>;

// Told when the native side reports whether the core's control interface is available.
class ClashApiAvailabilityListener {
public:
    virtual ~ClashApiAvailabilityListener() = default;
    virtual void onClashApiAvailabilityChanged(bool available) = 0;
};

class VPNService final : public TunnelStateReader {
public:
    struct Deps {
        // The application's ends of the VPN channels: the handler of the native side's calls (an
        // empty one clears it), and the event stream, listened to until the token is dropped.
        using CallHandler = std::function<Task<Json>(QString method, Json arguments)>;
        std::function<void(CallHandler)> setMethodCallHandler;
        // Asked last about a call nothing here knows (the TV remote's Back button); true: handled.
        std::function<Task<bool>(QString method)> otherMethodCall;
        std::function<std::shared_ptr<void>(std::function<void(const Json&)> onEvent,
                                            std::function<void(const QString& error)> onError)>
            listenEvents;
        VpnNativeApi* native = nullptr;
        Clock* clock = nullptr;
        Telemetry* telemetry = nullptr;
        const RemoteConfigLookup* remoteConfig = nullptr;
        std::function<Task<SavedSettings>()> loadSettings;
        // What the user is told (errors, information, the manual proxy dialog); null: nothing is shown.
        VpnNotices* notices = nullptr;
        OriginHeaderSource* origin = nullptr;
        ClockSkewService* clockSkew = nullptr;  // warns of a wrong device clock as a start goes out
        RuleSetStatePublisher* ruleSets = nullptr;
        // The stored "selectedNode" record and its removal (the node/package alignment check).
        std::function<Task<std::optional<QString>>()> readStoredSelectedNode;
        std::function<Task<>()> removeStoredSelectedNode;
        VpnPortPreparation::PortProbe portProbe;
        VpnPortPreparation::OsPortProbe osPortProbe;
        qint64 connectConfirmTimeoutMs = 30000;
        // Where the node-switch restore marker is kept (unset: the shared store) and the store's
        // ready signal (unset: the marker stays in memory and its write stays owed).
        KeyValueStore* store = nullptr;
        StorageInitService* storageInit = nullptr;
        // Edits the stored settings in place on the application state's save chain.
        std::function<Task<SettingsWriteResult>(std::function<void(SavedSettings&)>)> mutateAndSaveSettings;
        // A positive event for the rating prompt, once per connected tunnel; not awaited.
        std::function<Task<>()> recordPositiveEvent;
        // The proxy-chain gate of a connect (unset: no gate).
        ProxyChainReadinessService* proxyChainReadiness = nullptr;
    };

    static constexpr qint64 kStopBudgetMs = 20000;

    explicit VPNService(Deps deps);
    ~VPNService();
    static VPNService& instance();

    // Memoised; never fails (a failed one is forgotten so the next call starts over).
    Task<> initialize();
    VpnStateStream& vpnStateStream() { return _stream; }
    std::optional<VpnConnectionState> currentState() const override { return _currentState; }
    VpnConnectionState stateOrDisconnected() const { return _currentState.value_or(VpnConnectionState::disconnected); }
    qint64 stateRevision() const override { return _stateRevision; }
    Task<> refreshStatus();

    // --- state machine
    Task<> updateState(VpnConnectionState state, VpnStateOrigin origin = VpnStateOrigin::velm,
                       std::optional<QString> fingerprint = std::nullopt, std::optional<qint64> ruleSetOperationId = std::nullopt);
    bool admitEnvelopeSequence(const QString& label, std::optional<qint64> seq, const std::optional<QString>& session);
    static std::pair<std::optional<QString>, std::optional<qint64>> readStateSequence(const Json& payload);

    // --- native reports
    Task<Json> handlePlatformMethodCall(QString method, Json arguments);
    Task<> handleNativeVpnStatus(QString status, Json payload);
    Task<> handleNativeVpnError(Json payload);
    Json buildNativeEventErrorPayload(const Json& payload) const;
    void handleClashApiStatus(const Json& payload);
    // The one availability-listener slot: a new listener replaces the one there; clearing leaves a
    // slot that another listener has taken.
    void setClashApiAvailabilityListener(ClashApiAvailabilityListener* listener) { _clashApiListener = listener; }
    void clearClashApiAvailabilityListener(ClashApiAvailabilityListener* listener) {
        if (_clashApiListener == listener) _clashApiListener = nullptr;
    }
    ClashApiAvailabilityListener* clashApiAvailabilityListener() const { return _clashApiListener; }
    // The core's library crashed and the native side recovered it: reported once per crash, the
    // event held until the consent gate allows or denies it. A field of the wrong type throws.
    Task<> handleLibboxCrashRecovered(Json payload);
    std::optional<Json> pendingCrashEvent() const { return _pendingCrashEvent; }
    // The native side's port for public-IP lookups through the tunnel; failures are logged only.
    Task<> handleIpDetectionPortStatus(Json payload);
    IpDetectionPortManager& ipDetectionPorts() { return _ipDetectionPorts; }
    // The application state's public-IP refresh, registered when it starts; run detached.
    using IpRefreshHook = std::function<Task<>(VpnConnectionState vpnState, bool forceUpdate)>;
    void setIpRefreshHook(IpRefreshHook hook) { _ipRefreshHook = std::move(hook); }
    // The native side's report of an app split-tunnel problem: shown, and the settings it resolved
    // are stored. Failures are logged only.
    Task<> handleSplitTunnelIssue(Json payload);
    // A native runner's diagnostic, forwarded as a breadcrumb; never fails.
    void handleVPNDiagnostic(const Json& payload);
    // Run once after every initialization: a reconnect owed across an elevation restart.
    Task<> handlePendingLinuxElevationActions();
    Task<> startVpnAfterElevation();

    // --- claims, native windows, quiescence
    VpnClaimHandle claim(const QString& label, bool isNativeWindow = false);
    VpnClaimHandle claimVpnOperation(const QString& label) { return claim(label); }
    QStringList activeClaimLabels() const;
    qint64 claimGeneration() const { return _claimGeneration; }
    void setQuiescenceHook(std::function<Task<>()> hook) { _quiescenceHook = std::move(hook); }
    void settleFromStateEvent(const Json& payload, const QString& status);
    VpnClaimHandle adoptNativeWindow(const QString& source, std::optional<qint64> sequence, const QString& windowId,
                                     const std::optional<QString>& session = std::nullopt);
    static VpnStartHandoff parseStartResult(const Json& result);

    // --- settings-apply lease
    Task<VpnSettingsApplyAdmission> admitSettingsApply(QString label);
    Task<std::optional<VpnApplyRefusal>> refuseBeforeCommitOnNativeOperation(QString label);

    // --- connection context staging
    void stageUnifiedContext(std::optional<UnifiedConnectionContext> context);
    void stageProxyChainSnapshot(std::optional<ProxyChainRuntimeSnapshot> snapshot);
    void promotePendingContext();
    void promotePendingProxyChainSnapshot();
    void clearUnifiedContext(const QString& reason);
    void clearProxyChainRuntime();
    void clearStagedContextIfAborted(const QString& reason);
    const std::optional<UnifiedConnectionContext>& liveUnifiedContext() const { return _liveContext; }
    const std::optional<UnifiedConnectionContext>& pendingUnifiedContext() const { return _pendingContext; }
    const ProxyChainRuntimeSnapshot& proxyChainRuntime() const { return _proxyChainRuntime; }
    bool unifiedCalibrationPending() const { return _calibrationPendingValue; }
    // Called whenever unifiedCalibrationPending() changes (the home screen's tile shows the
    // stored node with a spinner until the selector is confirmed).
    int addCalibrationPendingListener(std::function<void()> listener);
    void removeCalibrationPendingListener(int id);
    // Proves after a connect that the controller answers and the selector holds the document's
    // default member; failures arm bounded retries and are never shown.
    Task<> calibrateSelector();
    bool pendingCalibration() const { return _pendingCalibration; }
    std::optional<int> calibratedPort() const { return _calibratedPort; }

    // --- hot switch (the selector of a unified document, through the core's controller)
    // Never fails: every failure is a fallback result and leaves the context as it was.
    Task<SwitchResult> hotSwitch(UnifiedConnectionContext context, QString tag);
    // The member tag of a node or automatic node in the context; `canonicalKey` is the node's
    // outbound key (the configuration adapter's) for a node that is not in the context as it is.
    static std::optional<QString> resolveTagForNode(const UnifiedConnectionContext& context,
                                                    const std::optional<ChosenProduct>& node,
                                                    const std::optional<QString>& canonicalKey);
    // The selector's live choice, asked of the native side; nothing while not connected.
    Task<std::optional<Json>> getAutoSelectorInfo();
    const std::deque<VPNSwitchMetric>& switchMetrics() const { return _switchMetrics; }
    std::optional<int> clashApiPort() const { return _ports.clashApiPort; }
    // The running document's controller secret (sent as a bearer token), if it has one.
    std::optional<QString> controllerSecret() const { return _controllerSecret; }
    // The `documentDigest` of the document the last start was dispatched with, as generated
    // (before the local port fallbacks); none before the first start.
    std::optional<QByteArray> startedDocumentDigest() const { return _startedDocumentDigest; }

    // --- node-switch reconnect: teardown, then (after the caller's corroborated wait) the start
    NodeSwitchPreferenceSnapshot captureNodeSwitchPreferences(const SavedSettings& settings) const;
    // The operation id, or nothing when another switch holds the latch. Fails with
    // VpnStopFailureException (refusals, budget, post-dispatch native failure).
    Task<std::optional<QString>> disconnectForNodeSwitching(QString config, NodeSwitchPreferenceSnapshot snapshot);
    Task<> connectForNodeSwitching(QString config, std::optional<QString> opId, NodeSwitchPreferenceSnapshot snapshot,
                                   RoutingModeResolution routingMode, qint64 ruleSetOperationId);
    Task<> abortNodeSwitchReconnect(std::optional<QString> opId, QString reason, bool notifyUser = true,
                                    bool teardownDispatched = false);
    bool isNodeSwitchGenerationLive(const QString& opId) const;
    bool nodeSwitchInFlight() const { return _nodeSwitchInFlight; }
    std::optional<QString> nodeSwitchOwnerOpId() const { return _nodeSwitchOwnerOpId; }
    // Receives "native_connect_dispatched", "post_connect_ip_state", "autoreconnect_restored".
    void setNodeSwitchStageObserver(std::function<void(const QString&)> observer) { _nodeSwitchStageObserver = std::move(observer); }

    // --- connect
    Task<> connect(QString config, RoutingModeResolution routingMode, qint64 ruleSetOperationId, std::optional<VpnNode> node,
                   std::optional<UserProductsResponse> package);
    Task<> validateConnection(QString config, std::optional<VpnNode> node, std::optional<UserProductsResponse> package);
    Task<> validateProxyChainReadiness();
    // The start hand-off of platforms whose start is a second call; answers whether it was dispatched.
    Task<bool> doConnectVpn(std::optional<QString> ruleSetDispatchFingerprint = std::nullopt,
                            std::optional<qint64> ruleSetOperationId = std::nullopt);
    // Clears the node-switch latch when the plain connect's token is still current.
    Task<bool> releaseNodeSwitchLatchIfOwner(qint64 token);
    // Disconnects when a change of the TUN choice flips the effective mode of a connected tunnel;
    // answers whether it disconnected.
    Task<bool> handleVpnModeSwitch(bool wasProxyMode, bool willUseTun);
    static QString computeDispatchFingerprint(const QString& config);
    std::optional<qint64> sinceLastConnectDispatchMs() const;
    std::optional<RoutingModeResolution> currentConnectionRoutingMode() const { return _activeRoutingMode; }
    qint64 connectionModeEpoch() const { return _connectionModeEpoch; }
    const VpnPortState& ports() const { return _ports; }
    // The port the local proxy really listens on: the runtime fallback while connected on one
    // (the stored port was taken), else the stored port. What peers such as Telegram must be given.
    int localProxyPort(int storedPort) const;
    VpnPortPreparation& portPreparation() { return _portPrep; }

    // --- stop
    Task<> disconnect(std::optional<QString> initiatedByReconnectIntent = std::nullopt);
    Task<> awaitCorroboratedDisconnected(std::optional<QString> opId = std::nullopt, qint64 deadlineMs = 10000);
    VpnStopFacade& stopFacade() { return _stop; }
    bool isPlainStopReserved() const;
    QString beginReconnectIntent();
    bool isReconnectIntentLive(const QString& id) const { return _liveReconnectIntents.contains(id); }
    void endReconnectIntent(const QString& id) { _liveReconnectIntents.remove(id); }
    void surfaceStopFailureToUser();
    Task<> clearSystemProxy();

    // --- auto-reconnect preference
    Task<> restoreUserAutoReconnectPreference(bool enabled, bool deferWhileNodeSwitching = false, bool isUserIntent = false);
    std::optional<bool> deferredUserAutoReconnect() const { return _deferredUserAutoReconnect; }
    // The restore owed after an aborted node switch: armed by the abort, redeemed at the next
    // connected tunnel (one run at a time).
    Task<> setNodeSwitchNativeRestorePending();
    Task<> restoreNodeSwitchNativeStateIfPending(QString reason);
    NodeSwitchRestoreMarker& restoreMarker() { return _restoreMarker; }

    Clock& clock() const { return *_clock; }

private:
    friend class VpnSettingsApplyLease;
    struct NativeWindow {
        VpnClaimHandle claim;
        std::optional<qint64> sequence;
        std::optional<QString> session;
    };

    Task<> _initialize();
    Task<> subscribeEvents();
    void onEvent(const Json& event);
    Task<> handleNativeVpnStatusAndSettle(QString status, Json payload);
    Task<> updateStateBody(VpnConnectionState s, VpnStateOrigin origin, std::optional<QString> fingerprint,
                           std::optional<qint64> opId);
    void setAuthoritativeState(VpnConnectionState s);
    void onAuthoritativeStateChanged(std::optional<VpnConnectionState> previous, VpnConnectionState next);
    void fireQuiescenceHook();
    Task<> runQuiescenceHook();
    void armDwellWatchdog(VpnConnectionState armed);
    void cancelDwellWatchdog();
    Task<> desktopProxyFollowUp();
    qint64 dwellBudget(const char* key, qint64 defaultSec, qint64 floorSec, qint64 ceilSec) const;
    void breadcrumb(const QString& component, const QString& phase, TelemetryLevel level, bool bypass,
                    std::optional<QString> result, std::optional<qint64> durationMs = std::nullopt, Json data = Json::object());

    void releaseClaim(VpnOperationClaim& claim);
    void settleUnnamedWindows(const QString& reason);
    void reconcileWindowReport(const Json& payload);
    void raiseTerminalFloor(const std::optional<QString>& session, std::optional<qint64> seq);
    void rememberSettled(const QString& windowId);
    void settleObservedWindows(std::optional<qint64> latest, const QString& reason, const std::optional<QString>& session,
                               const std::optional<QString>& except);
    std::optional<VpnApplyRefusal> refuseOnState() const;
    void closeLease(VpnSettingsApplyLease& lease);

    qint64 claimConnectionMode(const QString& site, bool clearRoutingMode = false);
    void requireConnectionModeOwnership(std::optional<qint64> token, const QString& site);
    void requireConnectionModeToken(qint64 token, const QString& site, std::optional<RoutingModeResolution> routing);
    Task<> dispatchGuardedStart(QString site, std::optional<qint64> token, std::function<Task<>()> action);
    Task<> startVpnWithLoadedPreferences(QString config, qint64 token, qint64 ruleSetOperationId);
    // The document's local listeners on ports free here: the local proxy (proxy mode) and the
    // controller. Every start takes this road, connects and node switches alike.
    QString applyLocalPortFallbacks(QString config, const SavedSettings& settings);
    Task<> loadVPNPreference(QString config, std::optional<QString> fingerprint, qint64 ruleSetOperationId,
                             std::optional<qint64> token = std::nullopt);
    void refuseStartWhileStopReserved(const QString& site) const;
    std::optional<QString> noteRuleSetDispatch(qint64 opId, const QString& config, qint64 token, const QString& site);
    void promoteInProcessStart(qint64 opId, const std::optional<QString>& fingerprint, const QString& site);
    Task<> connectSteps(QString config, RoutingModeResolution routingMode, qint64 ruleSetOperationId,
                        std::optional<VpnNode> node, std::optional<UserProductsResponse> package, qint64 token);
    Task<> ensureNodeProductAlignment(VpnNode node, QString productUuid);
    void showProxyModeManualConfigNotification(const SavedSettings& settings);
    Task<> dispatchDoConnect();
    Task<> showProxyManualConfigDialog(int port);
    Task<SavedSettings> loadSettings();
    void notify(const VpnNotice& notice) const;
    // A text of the current view's catalogue, English when there is none.

    Task<> shutdownVpn(std::optional<QString> intent, bool manual);
    // `teardown` replaces the plain bounded stop (a node switch's own native teardown).
    Task<VpnStopOutcome> runStopWithRestoreSettlement(Stopwatch watch, QString label, QString opId, bool cancelsStarts,
                                                      std::function<Task<VpnStopOutcome>()> teardown = {},
                                                      bool nodeSwitch = false);
    Task<> awaitPendingAutoReconnectRestore(QString label, QString opId, qint64 budgetMs);
    Task<> awaitPendingStarts(QString label, QString opId, qint64 budgetMs);
    void revokeNodeSwitchReconnect(const QString& reason, const std::optional<QString>& intent);
    void replayDeferredUserAutoReconnectWrite();
    Task<> nativeRestorePreference(bool enabled, bool deferWhileNodeSwitching, bool isUserIntent);
    Task<> runNodeSwitchRestore(QString reason);
    // Effects of a state change that reach other services (origin capture, owed restores).
    void onStateChangeEffects(std::optional<VpnConnectionState> previous, VpnConnectionState next);
    void onConnectedReported();
    Task<QString> readSelectorNowWithRetries(int port, QString selector, int attempts);
    SwitchResult emitFallback(const VPNSwitchMetric& run, const UnifiedConnectionContext& context, QString reason, qint64 startedMs);
    void logSwitchMetric(VPNSwitchMetric metric);
    void ensureNodeSwitchReconnectAllowed(const QString& site, const std::optional<QString>& opId) const;
    void refuseNodeSwitchIfPlainStopOwns(const QString& opId) const;
    Task<QString> nodeSwitchTeardown(Stopwatch watch, QString config, QString opId);
    Task<VpnStopOutcome> nodeSwitchFallbackStop(Stopwatch watch, std::exception_ptr error, QString variant, QString opId);
    void markNodeSwitchStage(const QString& stage);
    void markCalibrated(qint64 epoch);
    void armCalibrationRetry(qint64 epoch);
    void cancelCalibrationRetry(qint64 epoch);
    void refreshCalibrationPending();
    void rememberControllerSecret(const QString& config);
    void flushPendingCrashEvent();
    void unregisterCrashGateListener();
    Task<> sendCrashEvent(Json event);

    Deps _deps;
    Clock* _clock;
    VpnStopFacade _stop;
    VpnStateStream _stream;
    SharedFuture<void> _init;
    bool _initFailed = false;
    std::shared_ptr<void> _events;

    // state machine
    std::optional<VpnConnectionState> _currentState;
    qint64 _stateRevision = 0;
    AsyncMutex _stateLock;
    std::optional<qint64> _localTerminalAtMs;
    std::optional<Clock::TimerId> _dwellTimer;
    std::optional<QString> _lastEnvelopeSession;
    std::optional<qint64> _lastEnvelopeSeq;

    // claims and windows
    std::map<qint64, VpnClaimHandle> _active;
    qint64 _claimGeneration = 0;
    qint64 _lastClaimId = 0;
    std::vector<std::pair<QString, NativeWindow>> _nativeWindows;
    QStringList _settledWindowIds;
    std::optional<QString> _terminalFloorSession;
    std::optional<qint64> _terminalFloorSequence;
    std::function<Task<>()> _quiescenceHook;
    std::optional<Completer<void>> _commitBarrier;
    qint64 _claimsParkedBehindApply = 0;
    VpnLeaseHandle _openLease;

    // context staging
    std::optional<UnifiedConnectionContext> _liveContext;
    std::optional<UnifiedConnectionContext> _pendingContext;
    std::optional<qint64> _pendingContextStagedAtMs;
    std::optional<ProxyChainRuntimeSnapshot> _pendingProxyChain;
    std::optional<qint64> _pendingProxyChainStagedAtMs;
    ProxyChainRuntimeSnapshot _proxyChainRuntime = ProxyChainRuntimeSnapshot::none();
    bool _pendingCalibration = false;
    ClashApiAvailabilityListener* _clashApiListener = nullptr;
    std::optional<int> _calibratedPort;
    std::optional<qint64> _calibratedEpoch;
    bool _calibrationPendingValue = false;
    void setCalibrationPendingValue(bool pending);
    std::map<int, std::function<void()>> _calibrationPendingListeners;
    int _nextCalibrationPendingListener = 0;

    // connect
    qint64 _connectionModeEpoch = 0;
    std::optional<RoutingModeResolution> _activeRoutingMode;
    std::optional<qint64> _lastConnectDispatchAtMs;
    std::map<quint64, Completer<void>> _pendingStarts;
    quint64 _nextStartId = 1;
    AsyncMutex _nodeSwitchingLock;
    bool _nodeSwitchInFlight = false;
    std::optional<QString> _nodeSwitchOwnerOpId;
    bool _nodeSwitchRevoked = false;
    QStringList _revokedNodeSwitchOpIds;
    VpnPortState _ports;
    VpnPortPreparation _portPrep;

    // stop
    QSet<quint64> _stopReservations;
    int _manualStopsInFlight = 0;
    QSet<quint64> _nodeSwitchStopReservations;
    QSet<quint64> _restoreReservations;
    quint64 _nextReservation = 1;
    QSet<QString> _liveReconnectIntents;

    // auto-reconnect preference
    SharedFuture<void> _userWriteTail;
    std::map<quint64, Completer<void>> _pendingRestores;
    std::optional<bool> _deferredUserAutoReconnect;
    std::shared_ptr<std::function<void()>> _settlementListener;
    NodeSwitchRestoreMarker _restoreMarker{_deps.store, _deps.storageInit, _deps.clock, _deps.telemetry};
    std::optional<SharedFuture<void>> _restoreRun;

    // selector calibration
    AsyncMutex _hotSwitchLock;
    std::map<qint64, int> _calibrationRetryAttempts;
    std::map<qint64, Clock::TimerId> _calibrationRetryTimers;
    std::optional<QString> _controllerSecret;
    std::optional<QByteArray> _startedDocumentDigest;
    std::deque<VPNSwitchMetric> _switchMetrics;
    std::function<void(const QString&)> _nodeSwitchStageObserver;

    // native crash reports
    std::optional<qint64> _lastCrashRecoveryId;
    std::optional<QString> _lastCrashFingerprint;
    std::optional<Json> _pendingCrashEvent;
    std::shared_ptr<std::function<void()>> _crashGateListener;
    bool _crashGateListenerRegistered = false;
    IpDetectionPortManager _ipDetectionPorts;
    IpRefreshHook _ipRefreshHook;

    // Last: the service's detached work ends before the rest of it is gone.
    TaskScope _scope{QStringLiteral("VPNService")};
};

} // namespace qn
