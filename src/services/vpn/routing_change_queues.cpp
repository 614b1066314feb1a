/*
 * Decides whether a routing gesture may start and turns the routing enums into log names and
 * localized messages. A caller that begin() admits owes one end(); between the two, whenIdle()
 * hands out the future that end() completes. The functions after the latch keep no state and map
 * an enum value to a string.
 */
#include "services/vpn/routing_change_queues.h"

#include "app_localizations.h"

namespace qn {

// The order of the tests picks the reason: with a reconnect and a node switch both busy the answer
// is ignoredReconnectInFlight. A refusal changes no state, so it needs no end().
RoutingGestureAdmission RoutingGestureLatch::begin(bool nodeSwitchBusy, bool reconnectBusy) {
    if (_active) return RoutingGestureAdmission::ignoredGestureInFlight;
    if (reconnectBusy) return RoutingGestureAdmission::ignoredReconnectInFlight;
    if (nodeSwitchBusy) return RoutingGestureAdmission::ignoredNodeSwitchInFlight;
    _active = true;
    _idle.emplace();
    return RoutingGestureAdmission::admitted;
}

bool RoutingGestureLatch::beginOrRefuse(bool nodeSwitchBusy, const std::function<void(RoutingGestureAdmission)>& onRefused,
                                        bool reconnectBusy) {
    const RoutingGestureAdmission admission = begin(nodeSwitchBusy, reconnectBusy);
    if (admission == RoutingGestureAdmission::admitted) return true;
    if (onRefused) onRefused(admission);
    return false;
}

// Without a running gesture this has no effect. The completer is moved out and _idle reset before
// complete(), so a waiter that starts the next gesture from there gets a new completer that this
// call doesn't wipe.
void RoutingGestureLatch::end() {
    _active = false;
    if (!_idle) return;
    Completer<void> idle = std::move(*_idle);
    _idle.reset();
    if (!idle.isCompleted()) idle.complete();
}

// With no gesture running the future is already completed, so a waiter goes straight on. Otherwise
// it belongs to the current gesture only; a later one has its own completer.
SharedFuture<void> RoutingGestureLatch::whenIdle() const {
    if (_idle) return _idle->future();
    Completer<void> done;
    done.complete();
    return done.future();
}

QString pendingRoutingAbandonReasonName(PendingRoutingAbandonReason r) {
    switch (r) {
    case PendingRoutingAbandonReason::changedElsewhere: return QStringLiteral("changedElsewhere");
    case PendingRoutingAbandonReason::remoteConfigForce: return QStringLiteral("remoteConfigForce");
    case PendingRoutingAbandonReason::nodeSwitchTimedOut: return QStringLiteral("nodeSwitchTimedOut");
    case PendingRoutingAbandonReason::tunnelStayedBusy: return QStringLiteral("tunnelStayedBusy");
    case PendingRoutingAbandonReason::nothingToCommit: return QStringLiteral("nothingToCommit");
    }
    return {};
}

QString routingModeLogName(RoutingMode mode) {
    switch (mode) {
    case RoutingMode::rule: return QStringLiteral("rule");
    case RoutingMode::global: return QStringLiteral("global");
    case RoutingMode::directPriority: return QStringLiteral("directPriority");
    }
    return {};
}

namespace RoutingGestureRefusalNotice {
std::optional<QString> messageFor(const AppLocalizations& l10n, RoutingGestureAdmission admission) {
    switch (admission) {
    case RoutingGestureAdmission::ignoredGestureInFlight:
    case RoutingGestureAdmission::ignoredReconnectInFlight: return l10n.routingChangeStillApplying();
    case RoutingGestureAdmission::ignoredNodeSwitchInFlight: return l10n.routingChangeNodeSwitchBusy();
    case RoutingGestureAdmission::admitted: return std::nullopt;
    }
    return std::nullopt;
}
} // namespace RoutingGestureRefusalNotice

namespace RoutingGestureQueuedNotice {
// Only global has its own label; rule and directPriority share the proxyPacMode text, unlike in
// routingModeLogName().
QString modeName(const AppLocalizations& l10n, RoutingMode mode) {
    return mode == RoutingMode::global ? l10n.proxyGlobalMode() : l10n.proxyPacMode();
}
QString queuedMessage(const AppLocalizations& l10n, RoutingMode mode) { return l10n.routingChangeQueued(modeName(l10n, mode)); }
QString abandonedMessage(const AppLocalizations& l10n, PendingRoutingAbandonReason reason) {
    switch (reason) {
    case PendingRoutingAbandonReason::changedElsewhere: return l10n.routingChangeDroppedChangedElsewhere();
    case PendingRoutingAbandonReason::remoteConfigForce: return l10n.routingChangeDroppedManaged();
    case PendingRoutingAbandonReason::nodeSwitchTimedOut: return l10n.routingChangeDroppedNodeSwitch();
    case PendingRoutingAbandonReason::tunnelStayedBusy: return l10n.routingChangeDroppedBusy();
    case PendingRoutingAbandonReason::nothingToCommit: return l10n.routingChangeDroppedUnavailable();
    }
    return {};
}
} // namespace RoutingGestureQueuedNotice

} // namespace qn
