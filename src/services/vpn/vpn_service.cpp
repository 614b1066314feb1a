/*
 * Keeps the one authoritative VPN state and whatever must change along with it. The native side's
 * first answer seeds the state, and its later events are spawned as tasks; changes go through
 * updateState, which applies them one at a time under a lock. The body first refuses stale or
 * contradicted reports, then stores the state, emits it and runs the side effects. Contexts staged
 * before a connect become live on connected and are dropped on disconnected or genericError. A
 * two-step watchdog keeps disconnecting from lasting forever.
 */
#include "services/vpn/vpn_service.h"
#include "core/time/required_clock.h"
#include "models/products/auto_node.h"
#include "models/products/product_models.h"

#include "core/async/spawn.h"
#include "core/log/log.h"
#include "core/native/vpn_channel.h"
#include "core/service_root.h"
#include "models/remote_config.h"
#include "models/saved_settings.h"
#include "services/ip/desktop_proxy_state.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_mode_utils.h"
#include "services/vpn/vpn_native_api.h"

#include <QDateTime>

namespace qn {

namespace {
constexpr const char* kVpnServiceTag = "[VPNService]";
// Counted from a terminal state set on this side: a native disconnecting 4999 ms later is ignored,
// one 5000 ms later is accepted.
constexpr qint64 kStaleNativeDisconnectingMs = 5000;
// Five minutes, inclusive: something staged exactly 300000 ms ago is still promoted, at 300001 ms
// it is dropped.
constexpr qint64 kStagedContextMaxAgeMs = 300000;
} // namespace

VPNService::VPNService(Deps deps)
    : _deps(std::move(deps)), _clock(&requiredClock(_deps.clock, "VPNService")),
      _stop(_deps.native, *_clock, _deps.telemetry), _portPrep(&_ports, _deps.portProbe, _deps.osPortProbe) {
    // The write tail starts as a completed future, so the first to await it goes on at once.
    Completer<void> done;
    done.complete();
    _userWriteTail = done.future();
}

VPNService::~VPNService() {
    unregisterCrashGateListener();
    _scope.close();
    for (const auto& [epoch, timer] : _calibrationRetryTimers) _clock->cancelTimer(timer);
    _calibrationRetryTimers.clear();
    // The dwell timer, the event subscription and the method handler all hold this, so each is
    // dropped here while the members they use still exist.
    cancelDwellWatchdog();
    _events.reset();
    if (_deps.setMethodCallHandler) _deps.setMethodCallHandler({});
}

VPNService& VPNService::instance() { return RootInstance<VPNService>::get("VPNService"); }

void VPNService::breadcrumb(const QString& component, const QString& phase, TelemetryLevel level, bool bypass,
                            std::optional<QString> result, std::optional<qint64> durationMs, Json data) {
    if (!_deps.telemetry) return;
    DiagnosticBreadcrumbOptions o;
    o.level = level;
    o.platform = QStringLiteral("linux");
    o.state = vpnStateName(_currentState);
    o.result = std::move(result);
    o.durationMs = durationMs;
    o.data = std::move(data);
    o.bypassThrottle = bypass;
    // "vpn_state" is filed under its own category with a fixed component name; any other component
    // keeps its name and goes under "native_bridge".
    _deps.telemetry->addDiagnosticBreadcrumb(component == "vpn_state" ? "vpn_state" : "native_bridge",
                                             component == "vpn_state" ? "vpn_service_events" : component, phase, std::move(o));
}

void VPNService::notify(const VpnNotice& notice) const {
    if (_deps.notices) _deps.notices->vpnNotice(notice);
}

Task<SavedSettings> VPNService::loadSettings() {
    if (!_deps.loadSettings) co_return SavedSettings{};
    co_return co_await _deps.loadSettings();
}

// ---------------------------------------------------------------------------------------------
// Start

Task<> VPNService::initialize() {
    // Callers share one run, and a successful one is never repeated. _initialize swallows its
    // exceptions, so its future completes normally even on failure; the flag is what tells the
    // next caller to start over. It is cleared before the new run, which may set it again.
    if (!_init.isValid() || _initFailed) {
        _initFailed = false;
        _init = share(_initialize());
    }
    // A local copy: after a failure another caller may replace _init while this one still waits
    // for its own run.
    const SharedFuture<void> init = _init;
    co_await init;
}

namespace {
// A state is returned only when the reply proves it. With confirmed true, running false, starting
// false and quiescent true the answer is disconnected; the same map with starting true, or with
// quiescent false, gives none.
std::optional<VpnConnectionState> seedFrom(const Json& reply) {
    if (reply.is_boolean()) return reply.get<bool>() ? VpnConnectionState::connected : VpnConnectionState::disconnected;
    if (reply.is_object()) {
        const auto confirmed = reply.find("confirmed");
        if (confirmed == reply.end() || !confirmed->is_boolean() || !confirmed->get<bool>()) {
            log::info(QString(kVpnServiceTag) + " ❔ isRunning reply is not a confirmation (confirmed=" +
                      (confirmed == reply.end() ? QString("null") : QString::fromStdString(dumpJson(*confirmed))) +
                      ") — leaving the authoritative state unknown");
            return std::nullopt;
        }
        auto flag = [&](const char* key) -> std::optional<bool> {
            const auto it = reply.find(key);
            return it != reply.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>()) : std::nullopt;
        };
        const auto running = flag("running"), starting = flag("starting"), quiescent = flag("quiescent");
        // One flag missing or not a boolean spoils the whole map, even when running is true.
        if (!running || !starting || !quiescent) return std::nullopt;
        if (*running) return VpnConnectionState::connected;
        if (!*starting && *quiescent) return VpnConnectionState::disconnected;
        return std::nullopt;
    }
    log::info(QString(kVpnServiceTag) + " ❔ isRunning answered " + QString(reply.type_name()) + " — leaving the authoritative state unknown");
    return std::nullopt;
}
} // namespace

Task<> VPNService::_initialize() {
    try {
        // The flag is read whenever the provider is called, not once at start. No remote config,
        // an unset key and a throwing read all count as true.
        _stop.setNativeStopAckProvider([this]() {
            try {
                return !_deps.remoteConfig ? true : _deps.remoteConfig->getBool("features.native_stop_ack_enabled").value_or(true);
            } catch (...) {
                return true;
            }
        });
        // Thrown inside the try so that a missing channel takes the same path as a failing call:
        // logged, marked for another attempt, and neither handler nor events attached.
        if (!_deps.native) throw std::runtime_error("no native channel");
        const Json reply = co_await _deps.native->isRunning();
        // An inconclusive answer spawns no update and leaves the state as it was; the subscription
        // below goes ahead all the same.
        if (const auto seed = seedFrom(reply)) _scope.spawn("VPNService.seed", updateState(*seed));
        if (_deps.setMethodCallHandler)
            _deps.setMethodCallHandler([this](QString method, Json arguments) {
                return handlePlatformMethodCall(std::move(method), std::move(arguments));
            });
        _scope.spawn("VPNService.subscribeEvents", subscribeEvents());
    } catch (const std::exception& e) {
        log::error(QString(kVpnServiceTag) + " Error initializing VPN service: " + QString::fromUtf8(e.what()));
        _initFailed = true;  // the next initialize starts over
    }
}

Task<> VPNService::subscribeEvents() {
    if (!_deps.listenEvents) co_return;
    _events.reset();  // the previous subscription goes first
    _events = _deps.listenEvents([this](const Json& e) { onEvent(e); },
                                 [](const QString& text) {
                                     // Errors whose text contains "utf" in any letter case are
                                     // dropped without a log line; the others are logged and
                                     // change no state.
                                     if (text.toLower().contains("utf")) return;
                                     log::warn(QString(kVpnServiceTag) + " Error receiving VPN events: " + text);
                                 });
    _scope.spawn("VPNService.pendingElevationActions", handlePendingLinuxElevationActions());
    co_return;
}

void VPNService::onEvent(const Json& event) {
    if (!event.is_object()) return;
    const auto status = event.find("status");
    if (status == event.end() || !status->is_string()) return;
    const QString text = toQString(status->get<std::string>());
    log::info(QString(kVpnServiceTag) + " 📱 Received VPN status from native events: " + text);
    _scope.spawn("VPNService.nativeStatus", handleNativeVpnStatusAndSettle(text, event));
}

// Status and payload are taken by value because this frame can outlive the event callback, which
// only lent a reference.
Task<> VPNService::handleNativeVpnStatusAndSettle(QString status, Json payload) {
    // The failure is held back, not lost: settleFromStateEvent has to see the event even when
    // handling it threw, and the rethrow comes after.
    std::exception_ptr failure;
    try {
        co_await handleNativeVpnStatus(status, payload);
    } catch (...) {
        failure = std::current_exception();
    }
    settleFromStateEvent(payload, status);
    if (failure) std::rethrow_exception(failure);
}

// Only asks; the state is not touched here. Failures end in the log, and a platform without the
// method is passed over in silence, so callers such as the watchdog need no handling of their own.
Task<> VPNService::refreshStatus() {
    try {
        if (_deps.native) co_await _deps.native->refreshVPNStatus();
    } catch (const native::PlatformException& e) {
        log::warn(QString(kVpnServiceTag) + " ⚠️ Platform error refreshing VPN status: " + e.code + " - " + e.message);
    } catch (const native::MissingPluginException&) {
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceTag) + " ⚠️ Error refreshing VPN status: " + QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// Envelope admission and the state machine

std::pair<std::optional<QString>, std::optional<qint64>> VPNService::readStateSequence(const Json& payload) {
    // Session and sequence come back together or not at all. A session that is not a string is
    // taken as its JSON text, so 12 becomes "12". A sequence of 7.9 is cut to 7, the text " 42 "
    // gives 42, and "x" voids the pair.
    if (!payload.is_object()) return {};
    const auto s = payload.find("stateSession");
    const auto q = payload.find("stateSeq");
    if (s == payload.end() || q == payload.end() || s->is_null() || q->is_null()) return {};
    QString session = s->is_string() ? toQString(s->get<std::string>()) : QString::fromStdString(dumpJson(*s));
    if (session.isEmpty()) return {};
    std::optional<qint64> seq;
    if (q->is_number_integer()) seq = q->get<qint64>();
    else if (q->is_number()) seq = qint64(q->get<double>());
    else if (q->is_string()) {
        bool ok = false;
        const qint64 v = toQString(q->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) seq = v;
    }
    if (!seq) return {};
    return {session, seq};
}

// Within one session the sequence must rise: after 8, both 7 and 8 are refused and 9 or 20 is
// accepted. A new session starts afresh, even at 1. An envelope without the pair is admitted
// unchecked and leaves the remembered one alone.
bool VPNService::admitEnvelopeSequence(const QString& label, std::optional<qint64> seq, const std::optional<QString>& session) {
    if (!session || !seq) return true;
    if (_lastEnvelopeSession == session && _lastEnvelopeSeq && *_lastEnvelopeSeq >= *seq) {
        log::warn(QString(kVpnServiceTag) + QString(" 🚫 Ignoring native %1: staleSequence — envelope seq %2 is not newer than the last "
                                          "accepted %3 for emitter session %4")
                                      .arg(label)
                                      .arg(*seq)
                                      .arg(*_lastEnvelopeSeq)
                                      .arg(*session));
        breadcrumb("vpn_state", "vpn_state.stale_sequence_rejected", TelemetryLevel::warning, true,
                   "rejected_" + label + "_staleSequence");
        return false;
    }
    if (_lastEnvelopeSession && _lastEnvelopeSession != session)
        log::info(QString(kVpnServiceTag) + " ℹ️ Native emitter session changed (" + *_lastEnvelopeSession + " → " + *session +
                  ") — sequence comparison restarts; this envelope is eligible");
    // The check also records, so it may run only once per envelope: a second call with the same
    // pair is refused as stale.
    _lastEnvelopeSession = session;
    _lastEnvelopeSeq = seq;
    return true;
}

Task<> VPNService::updateState(VpnConnectionState state, VpnStateOrigin origin, std::optional<QString> fingerprint,
                               std::optional<qint64> ruleSetOperationId) {
    // The guard lives in this frame and is held until the body has finished, which is what makes
    // the updates strictly sequential.
    auto lock = co_await _stateLock.lock();
    co_await updateStateBody(state, origin, std::move(fingerprint), ruleSetOperationId);
}

void VPNService::setAuthoritativeState(VpnConnectionState s) {
    // The revision counts real changes only. The hook runs after both fields are set, so it
    // already sees the new state and the new revision.
    if (_currentState == s) return;
    const auto previous = _currentState;
    _currentState = s;
    ++_stateRevision;
    onAuthoritativeStateChanged(previous, s);
}

// Never suspends: a change and its synchronous effects complete before the next queued update.
Task<> VPNService::updateStateBody(VpnConnectionState s, VpnStateOrigin origin, std::optional<QString> fingerprint,
                                   std::optional<qint64> opId) {
    const bool native = origin == VpnStateOrigin::native;
    const qint64 now = _clock->monotonicMs();
    // A late echo of a stop already finished here. Disconnected set locally at 10000 ms: a native
    // disconnecting at 12000 ms is ignored, since it would reopen the ended stop and arm the
    // watchdog; at 15000 ms it counts as new.
    if (native && s == VpnConnectionState::disconnecting && _currentState && isTerminalVpnState(*_currentState) &&
        _localTerminalAtMs && now - *_localTerminalAtMs < kStaleNativeDisconnectingMs) {
        const qint64 n = now - *_localTerminalAtMs;
        log::warn(QString(kVpnServiceTag) + QString(" 🚫 Ignoring stale native disconnecting — a Velm-owned terminal (%1) landed %2ms ago")
                                      .arg(vpnStateName(*_currentState))
                                      .arg(n));
        breadcrumb("vpn_state", "vpn_state.stale_non_terminal_rejected", TelemetryLevel::warning, false,
                   QStringLiteral("rejected_disconnecting"), n);
        co_return;
    }
    // Only reports of a tunnel coming up are refused while a manual stop is in flight;
    // disconnecting, disconnected and genericError still pass, so the stop can finish.
    if (native && _manualStopsInFlight > 0 && (s == VpnConnectionState::connected || s == VpnConnectionState::connecting)) {
        log::info(QString(kVpnServiceTag) + " 🚫 Ignoring native " + vpnStateName(s) + " — a user's disconnect owns the tunnel");
        breadcrumb("vpn_state", "vpn_state.start_report_during_stop_rejected", TelemetryLevel::info, false,
                   "rejected_" + vpnStateName(s));
        co_return;
    }
    // Has to stand before the block below: a suppressed disconnected must neither be noted as the
    // native terminal nor fire the quiescence hook.
    if (native && s == VpnConnectionState::disconnected && _stop.isTimeoutSyntheticSuppressionActive()) {
        breadcrumb("vpn_state", "vpn_state.timeout_synthetic_disconnected_suppressed", TelemetryLevel::warning, true,
                   QStringLiteral("rejected_disconnected"));
        co_return;
    }
    if (native && s == VpnConnectionState::disconnected) {
        _stop.noteNativeTerminalDisconnected();
        // A repeated disconnected is dropped as a duplicate further down, without side effects, so
        // the hook has to fire here.
        if (_currentState == VpnConnectionState::disconnected && _active.empty()) fireQuiescenceHook();
    }
    // Asked before anything is changed, because a suppression reason cancels the whole update. A
    // repeated connected is asked about only if it carries an operation id; a plain repeat goes
    // straight on to the duplicate check.
    if (s == VpnConnectionState::connected && (_currentState != s || opId) && _deps.ruleSets) {
        const auto record = _deps.ruleSets->promoteOnConnected(opId, fingerprint);
        if (record && record->suppressionReason) {
            const bool newer = *record->suppressionReason == PromotionSuppressionReason::newerConnectionOwnsSlot;
            log::warn(QString(kVpnServiceTag) + QString(" 🚫 Ignoring stale native connected for rule-set operation #%1 — %2. No state "
                                              "flip, no emission, no context promotion.")
                                          .arg(record->operationId)
                                          .arg(newer ? "a newer connection currently OWNS the live slot"
                                                     : "the live slot is EMPTY (its owner already tore down) and the "
                                                       "monotonic promotion floor refused this older dispatch"));
            breadcrumb("vpn_state", "vpn_state.stale_correlated_connected_rejected", TelemetryLevel::warning, true,
                       QString("rejected_connected_staleCorrelation_") +
                           (newer ? "newerConnectionOwnsSlot" : "rejectedByPromotionEpochFloor"));
            co_return;
        }
    }
    // Placed ahead of the duplicate check, so it runs for a repeated connected too, but not for
    // one refused above.
    if (s == VpnConnectionState::connected) onConnectedReported();
    if (s == _currentState) {
        log::info(QString(kVpnServiceTag) + " 🔄 Duplicate state update ignored: " + vpnStateName(s) + " (already current state)");
        // A repeated local terminal renews the window: disconnected at 1000 ms and again at 4000
        // ms keeps native disconnecting out until 9000 ms.
        if (isTerminalVpnState(s) && !native) _localTerminalAtMs = now;
        co_return;
    }
    const auto previous = _currentState;
    log::info(QString(kVpnServiceTag) + " 🔄 State changed: " + (previous ? vpnStateName(*previous) : QString("null")) + " -> " +
              vpnStateName(s) + " at " + QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    // Stored before it is emitted, so a listener that reads the current state finds the value it
    // was just sent.
    setAuthoritativeState(s);
    _stream.add(s);

    // Disconnecting is the one state that gets a time limit; a change to any other state,
    // connecting included, ends a running watchdog.
    if (s == VpnConnectionState::disconnecting) armDwellWatchdog(s);
    else cancelDwellWatchdog();
    if (isTerminalVpnState(s)) {
        // A terminal reported by the native side opens no window: a native disconnecting that
        // follows it is then believed.
        if (native) _localTerminalAtMs.reset();
        else _localTerminalAtMs = now;
    }

    // genericError may hide a live tunnel, so leaving it for disconnected is a tunnel going down.
    const bool wasUp = previous == VpnConnectionState::connected || previous == VpnConnectionState::disconnecting ||
                       previous == VpnConnectionState::genericError;
    switch (s) {
    case VpnConnectionState::connected:
        promotePendingContext();
        promotePendingProxyChainSnapshot();
        break;
    case VpnConnectionState::disconnected:
        // Going from connecting to disconnected skips this block, and so does a first disconnected
        // with no state before it.
        if (wasUp) {
            DesktopProxyState::deactivate();
            clearProxyChainRuntime();
        }
        if (wasUp && _deps.ruleSets) _deps.ruleSets->clearLiveSnapshot();
        // Both states drop the live context and everything staged. genericError does no more than
        // that: the desktop proxy state, the chain runtime and the rule-set snapshot stay, since
        // the tunnel may still be running.
        [[fallthrough]];
    case VpnConnectionState::genericError:
        clearUnifiedContext("state_" + vpnStateName(s));
        _pendingProxyChain.reset();
        _pendingProxyChainStagedAtMs.reset();
        break;
    default:
        break;
    }
    // Spawned, not awaited: it has to load the settings, and this body must not suspend.
    if (s == VpnConnectionState::connected) _scope.spawn("VPNService.desktopProxy", desktopProxyFollowUp());
    onStateChangeEffects(previous, s);
    co_return;
}

void VPNService::armDwellWatchdog(VpnConnectionState armed) {
    cancelDwellWatchdog();
    const qint64 warn = dwellBudget("features.vpn_transitional_dwell_warn_seconds", 25, 1, 299);
    // The floor depends on the first budget, so the probe always comes first. By default it runs
    // at 25 s and the second timer takes the remaining 20 s; configured as 60 and 45, the second
    // budget is raised to 61 and the timer runs 1 s.
    const qint64 resolve = dwellBudget("features.vpn_transitional_dwell_resolve_seconds", 45, warn + 1, 300);
    _dwellTimer = _clock->startTimer(warn * 1000, [this, armed, warn, resolve]() {
        // This timer has fired, so its handle is cleared before anything else; the same slot then
        // holds the second timer, and cancelDwellWatchdog stops whichever one is pending.
        _dwellTimer.reset();
        if (_currentState != armed) return;
        log::warn(QString(kVpnServiceTag) + QString(" ⏳ VPN state has dwelled in %1 for %2s — probing native for ground truth")
                                      .arg(vpnStateName(armed))
                                      .arg(warn));
        breadcrumb("vpn_state", "vpn_state.dwell_warn", TelemetryLevel::warning, true, QStringLiteral("probing"), warn * 1000);
        // The second timer starts without waiting for the probe. If a report moves the state on in
        // the meantime, that change cancels the timer.
        _scope.spawn("VPNService.dwellProbe", refreshStatus());
        const qint64 rest = resolve > warn ? resolve - warn : 1;
        _dwellTimer = _clock->startTimer(rest * 1000, [this, armed, resolve]() {
            _dwellTimer.reset();
            if (_currentState != armed) return;
            log::error(QString(kVpnServiceTag) + QString(" ⛔ VPN state stuck in %1 for %2s after a native probe — resolving to "
                                               "genericError so the control is usable again (tunnel state unknown; NOT torn "
                                               "down from here)")
                                           .arg(vpnStateName(armed))
                                           .arg(resolve));
            breadcrumb("vpn_state", "vpn_state.dwell_expired", TelemetryLevel::error, true,
                       QStringLiteral("force_resolved_generic_error"), resolve * 1000);
            if (_deps.telemetry) {
                Json attrs = Json::object();
                attrs["stuck_state"] = toStd(vpnStateName(armed));
                attrs["dwell_seconds"] = resolve;
                attrs["platform"] = "linux";
                _scope.spawn("VPNService.dwellLog",
                             _deps.telemetry->log("VPN state stuck in a transitional state", TelemetryLevel::error, attrs));
            }
            // Goes through the same queue as every other change. A disconnected that arrives later
            // still counts as a tunnel going down and does the full cleanup.
            _scope.spawn("VPNService.dwellResolve", updateState(VpnConnectionState::genericError));
        });
    });
}

void VPNService::cancelDwellWatchdog() {
    if (_dwellTimer) _clock->cancelTimer(*_dwellTimer);
    _dwellTimer.reset();
}

qint64 VPNService::dwellBudget(const char* key, qint64 defaultSec, qint64 floorSec, qint64 ceilSec) const {
    qint64 value = defaultSec;
    try {
        if (_deps.remoteConfig)
            if (const auto v = _deps.remoteConfig->getInt(QString::fromLatin1(key)); v && *v > 0) value = *v;
    } catch (...) {
    }
    // Missing, zero, negative or throwing values leave the default, the rest is clamped: for the
    // first budget 0 gives 25 and 500 gives 299. That ceiling keeps the second floor, warn + 1,
    // within 300.
    return std::min(std::max(value, floorSec), ceilSec);
}

Task<> VPNService::desktopProxyFollowUp() {
    // Taken before the await: the service may be gone by the time the settings arrive, so alive is
    // checked before any member is touched.
    const Liveness alive = _scope.watch();
    try {
        const SavedSettings settings = co_await loadSettings();
        if (!alive) co_return;
        if (!VpnModeUtils::isProxyMode(settings)) co_return;
        // The port held in _ports, possibly a fallback, wins over the saved one, which is used
        // only when none is recorded there.
        const int port = _ports.networkSharingPort.value_or(settings.networkSharingPort);
        DesktopProxyState::activate(port);
        log::info(QString(kVpnServiceTag) + QString(" 🖥️ Desktop proxy state activated for IP detection (port: %1%2)")
                                      .arg(port)
                                      .arg(_ports.networkSharingInFallback ? " [fallback]" : ""));
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceTag) + " Error handling desktop proxy state: " + QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// Connection context staging

void VPNService::stageUnifiedContext(std::optional<UnifiedConnectionContext> context) {
    // Context and stamp are set together; passing none unstages both. The monotonic clock keeps a
    // change of the wall clock from ageing what is staged.
    _pendingContextStagedAtMs = context ? std::optional<qint64>(_clock->monotonicMs()) : std::nullopt;
    _pendingContext = std::move(context);
}

void VPNService::stageProxyChainSnapshot(std::optional<ProxyChainRuntimeSnapshot> snapshot) {
    _pendingProxyChainStagedAtMs = snapshot ? std::optional<qint64>(_clock->monotonicMs()) : std::nullopt;
    _pendingProxyChain = std::move(snapshot);
}

void VPNService::promotePendingContext() {
    if (!_pendingContext) return;
    // A context that is too old, or has no stamp, is dropped and the previous live one stays in
    // place.
    if (_pendingContextStagedAtMs && _clock->monotonicMs() - *_pendingContextStagedAtMs <= kStagedContextMaxAgeMs) {
        _liveContext = std::move(_pendingContext);
        _pendingCalibration = true;
    }
    // Needed after the move as well: a moved-from optional still counts as holding a value, and
    // the next connected would promote the emptied context.
    _pendingContext.reset();
    _pendingContextStagedAtMs.reset();
    // Worked out afresh whether or not the promotion took place: true only with a live context
    // whose calibration is not confirmed.
    setCalibrationPendingValue(_liveContext && !_liveContext->calibrationConfirmed);
}

void VPNService::promotePendingProxyChainSnapshot() {
    if (!_pendingProxyChain) return;
    const bool fresh = _pendingProxyChainStagedAtMs && _clock->monotonicMs() - *_pendingProxyChainStagedAtMs <= kStagedContextMaxAgeMs;
    auto snapshot = std::move(_pendingProxyChain);
    _pendingProxyChain.reset();
    _pendingProxyChainStagedAtMs.reset();
    // An expired snapshot is discarded and the runtime keeps its earlier value.
    if (fresh) _proxyChainRuntime = *snapshot;
}

void VPNService::clearUnifiedContext(const QString& reason) {
    Q_UNUSED(reason);
    // The retries are cancelled first because the epochs are read from the contexts reset below.
    // When staged and live share an epoch, one cancel covers both.
    if (_liveContext) cancelCalibrationRetry(_liveContext->epoch);
    if (_pendingContext && (!_liveContext || _pendingContext->epoch != _liveContext->epoch)) cancelCalibrationRetry(_pendingContext->epoch);
    _liveContext.reset();
    _pendingContext.reset();
    _pendingContextStagedAtMs.reset();
    _pendingCalibration = false;
    _calibratedPort.reset();
    _calibratedEpoch.reset();
    setCalibrationPendingValue(false);
}

// Ends the running snapshot along with the staged one, unlike genericError, which drops only the
// staged one.
void VPNService::clearProxyChainRuntime() {
    _pendingProxyChain.reset();
    _pendingProxyChainStagedAtMs.reset();
    if (!(_proxyChainRuntime == ProxyChainRuntimeSnapshot::none())) _proxyChainRuntime = ProxyChainRuntimeSnapshot::none();
}

void VPNService::clearStagedContextIfAborted(const QString& reason) {
    if (!_pendingContext && !_pendingProxyChain) return;
    const auto s = stateOrDisconnected();
    // A start under way may still promote what is staged, and a connected tunnel must not lose its
    // live context to this cleanup.
    if (s == VpnConnectionState::connecting || s == VpnConnectionState::connected) return;
    // This clears the live context too, so it is called only if a context is staged; a lone chain
    // snapshot is dropped without touching it.
    if (_pendingContext) clearUnifiedContext(reason);
    _pendingProxyChain.reset();
    _pendingProxyChainStagedAtMs.reset();
}

} // namespace qn
