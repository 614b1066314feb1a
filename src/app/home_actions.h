#pragma once
// The home screen's actions that outlive its page and that other screens reach: routing-mode
// changes (one gesture at a time through the routing latch; a refused base-mode tap is parked in
// the pending queue and applied once the tunnel is free: no gesture, no reconnect and no node
// switch holding the switching-node key), the settings save with its reconnect decision, and the
// reconnect that puts either into force while the tunnel is up (a commit that finds one running
// queues one corrective reconnect). Every reconnect path ends through one guard, exceptions included.
#ifndef Q_MOC_RUN
#include "core/async/shared_future.h"
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "services/vpn/vpn_service.h"
#endif
#include "app/direct_priority_toggle_handler.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "models/routing_mode.h"
#include "models/saved_settings.h"
#include "services/products/node_service.h"
#include "services/settings/forced_persistence.h"
#include "services/vpn/config/unified_connection_context.h"
#ifndef Q_MOC_RUN
#include "core/async/liveness.h"
#include "services/account/app_state_types.h"
#include "services/vpn/routing_change_queues.h"
#endif

#include <QVariantList>

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace qn {

class AppStateService;
class ConfigAdapterService;
class RemoteConfigService;
class RuleSetStatePublisher;
class SnackbarService;
class UserSettingsSyncService;
class VPNConfigService;
class VPNConnectionService;
class VPNService;

class HomeActions : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kNoticeMs = 2000;
    static constexpr qint64 kErrorMs = 8000;
    // How long a parked tap or a corrective reconnect waits for the tunnel to be free.
    static constexpr qint64 kTunnelFreeWaitMs = 60000;
    static constexpr int kMaxParkRefusals = 4;

    struct Deps {
        AppStateService& appState;
        VPNService& vpn;
        VPNConnectionService& connection;
        RemoteConfigService& remote;
        Clock& clock;
        SnackbarService& snackbar;
        DirectPriorityToggleHandler& directPriorityToggle;
        VPNConfigService& vpnConfig;
        ConfigAdapterService& adapter;
        RuleSetStatePublisher& ruleSets;
        // The key of the node a node switch is moving the tunnel to; a value means a switch runs.
        ValueNotifier<std::optional<QString>>* switchingNodeKey = nullptr;
        // A settings download the sync held back is retried after a save that needs no reconnect.
        UserSettingsSyncService* settingsSync = nullptr;
    };

    // What a reconnect runs on: generated before anything is torn down.
    struct ReconnectPlan {
        QString config;
        std::optional<UnifiedConnectionContext> context;
        ChosenProduct node;
        UserProductsResponse package;
        ProxyChainRuntimeSnapshot proxyChainSnapshot = ProxyChainRuntimeSnapshot::none();
        QString identity;
    };
    explicit HomeActions(Deps deps);
    ~HomeActions() override;

    // The target of a parked routing change; none when nothing waits.
    std::optional<RoutingMode> pendingRoutingMode() const { return _pending.parkedMode(); }
    bool reconnectInFlight() const { return _modeReconnectInFlight || _settingsReconnectInFlight; }
    bool gestureActive() const { return _latch.active(); }

    // A base-mode tap of the mode selector.
    Task<> handleModeChange(RoutingMode mode);
    // The Direct Priority variant under rule mode: on (true) or the standard rules.
    Task<> handleDirectPrioritySubOptionChange(bool enable);
    // The settings screen opens: the baseline its save is compared with.
    void noteSettingsOpened();
    // The settings screen saved: save through the application state, then reconnect when a
    // setting that shapes the tunnel changed since the screen opened and the tunnel is up.
    Task<> onSettingsSaved(SavedSettings settings, std::optional<ForcedPersistencePolicy> policy);
    // The same, answering the save's result (the account section reports only a landed save).
    Task<SettingsWriteResult> saveSettingsAndApply(SavedSettings settings, std::optional<ForcedPersistencePolicy> policy);
    // The document for the selected node and package in this mode with these settings; none
    // without a selection. Throws what generation throws (a Direct Priority refusal among them).
    Task<std::optional<ReconnectPlan>> buildReconnectPlan(RoutingMode mode, SavedSettings settings);

    // The selected node as a connect takes it; a stored automatic-node record is made live first.
    static std::optional<VpnNode> liveNode(const std::optional<NodeService::SelectedNode>& selected,
                                           const std::optional<UserProductsResponse>& product);

    // Completes when the running reconnect (if any) has ended (tests, parked taps).
    SharedFuture<void> activeReconnect() const;

signals:
    void changed();

private:
    enum class Member { modeChange, settings };
    bool nodeSwitchBusy() const;
    bool beginGesture(const QString& label, bool notify);
    void endGesture();
    void park(RoutingMode mode);
    PendingRoutingDrainHooks<SavedSettings> drainHooks();
    static Task<> applyParked(Liveness alive, HomeActions* self, SavedSettings target, RoutingMode mode);
    Task<bool> commit(SavedSettings settings, QString notice);
    Task<std::optional<SettingsWriteResult>> commitResult(SavedSettings settings, QString notice);
    Task<DirectPriorityCommitOutcome> commitDirectPriority(std::shared_ptr<SavedSettings> target, QString notice);
    // True when it stopped before the teardown was seen through (no plan, another switch owns the
    // tunnel, teardown not corroborated): a settings save then keeps its baseline.
    Task<bool> reconnect(Member member, SavedSettings settings, QString notice, qint64 commitStartMs);
    Task<SettingsWriteResult> guardedSave(SavedSettings settings, std::optional<ForcedPersistencePolicy> policy);
    void reconnectFailed(Member member, std::exception_ptr error);
    // The tunnel is up on a document generated from settings of this shape.
    bool runningDocumentHolds(const Json& snapshot) const;
    void commitStage(qint64 commitStartMs, const QString& stage) const;
    void scheduleCorrective();
    static Task<bool> correctiveStillNeeded(Liveness alive, HomeActions* self);
    static Task<> correctiveReconnect(Liveness alive, HomeActions* self, SavedSettings target);
    bool connectedOnNode() const;
    QString text(const char* key) const;
    QString text(const char* key, const QVariantList& arguments) const;
    QString modeName(RoutingMode mode) const;

    Deps _d;
    bool _modeReconnectInFlight = false;
    bool _settingsReconnectInFlight = false;
    std::unique_ptr<Completer<void>> _activeReconnect;
    RoutingGestureLatch _latch;
    PendingRoutingIntentQueue<SavedSettings> _pending{kMaxParkRefusals};
    CorrectiveReconnectQueue<SavedSettings> _corrective;
    std::optional<Json> _snapshotAtOpen;
    std::optional<bool> _autoReconnectAtOpen;
    quint64 _openings = 0;  // each opening of the settings counts
    // Which mode-change commit holds the VPN service's stage observer (0: none).
    quint64 _stageObserverOwner = 0;
    quint64 _stageObserverSerial = 0;
    LivenessGuard _alive;
    // Last: its work ends before the rest goes.
    TaskScope _scope{QStringLiteral("HomeActions")};
};

} // namespace qn
