/*
 * Carries a single native stop from request to VpnStopOutcome, then keeps track of whatever a
 * time-out left in doubt. boundedNativeStop joins the stop in flight or registers a new one with
 * run, which awaits dispatch, updates the shared state and only then completes the future joiners
 * wait on. A time-out opens a suppression window, arms the user write gate and, where the platform
 * has a bounded native stop, records an unsettled operation. The note methods bring later evidence
 * that lifts these marks and wakes the listeners.
 */
#include "services/vpn/vpn_stop_facade.h"

#include "core/async/with_timeout.h"
#include "core/log/log.h"
#include "core/native/method_channel.h"
#include "services/vpn/vpn_native_api.h"

#include <algorithm>

namespace qn {

namespace {
// Gives every joiner its own Task over the shared future, because withTimeout takes a Task by
// move.
Task<VpnStopOutcome> awaitOutcome(SharedFuture<VpnStopOutcome> f) { co_return co_await f; }
} // namespace

// Without a provider the answer is false and is not cached, so a provider installed later is still
// asked.
bool VpnStopFacade::nativeStopAckEnabled() {
    if (!_ackProvider) return false;
    if (!_ackCached) _ackCached = _ackProvider();
    return *_ackCached;
}

std::optional<QString> VpnStopFacade::inFlightOpId() const {
    return _inFlight ? std::optional<QString>(_inFlight->opId) : std::nullopt;
}

void VpnStopFacade::breadcrumb(const QString& phase, TelemetryLevel level, bool bypass, std::optional<QString> result,
                               Json data, std::optional<qint64> durationMs) {
    if (!_telemetry) return;
    DiagnosticBreadcrumbOptions o;
    o.level = level;
    o.platform = QStringLiteral("linux");
    o.result = std::move(result);
    o.data = std::move(data);
    o.bypassThrottle = bypass;
    o.durationMs = durationMs;
    _telemetry->addDiagnosticBreadcrumb("native_bridge", "vpn_stop_facade", phase, std::move(o));
}

// The checks run in this order: join, refusal, budget. A joiner's own opId is dropped, and its
// outcome carries the id of the stop already in flight.
Task<VpnStopOutcome> VpnStopFacade::boundedNativeStop(qint64 budgetMs, QString entryPoint, QString opId) {
    if (_inFlight) {
        Json data = Json::object();
        data["entrypoint"] = toStd(entryPoint);
        data["op_id"] = toStd(_inFlight->opId);
        data["joiner_deadline_ms"] = budgetMs;
        breadcrumb("vpn_stop.single_flight_join", TelemetryLevel::info, false, QStringLiteral("joined"), data);
        co_return co_await join(_inFlight, budgetMs, entryPoint);
    }
    if (auto refusal = pendingSettlementRefusal(entryPoint, opId)) co_return *refusal;
    // Recorded ahead of the budget check, so the id is kept even when a budget of 0 means nothing
    // reaches the native side.
    _lastDispatchedOpId = opId;
    // Answers stopError rather than disconnectTimeout: nothing was sent, so the tunnel state is
    // not in doubt and neither the gate nor the suppression window is touched.
    if (budgetMs <= 0)
        co_return VpnStopOutcome::failure(VpnStopCode::stopError,
                                          QString("stop budget exhausted before dispatch (%1ms remaining)").arg(budgetMs), opId);
    Completer<VpnStopOutcome> completer;
    auto stop = std::make_shared<InFlight>();
    stop->opId = opId;
    stop->future = completer.future();
    _inFlight = stop;  // before the first suspension: single flight rests on it
    co_return co_await run(stop, std::move(completer), budgetMs, entryPoint);
}

// The budget bounds this caller's wait alone. With a stop running on 10000 ms and a joiner
// bringing 2000 ms, the joiner gets disconnectTimeout after 2 s while _inFlight stays set and run
// carries on. The gate is left to run, but reportTimeout does open the suppression window.
Task<VpnStopOutcome> VpnStopFacade::join(std::shared_ptr<InFlight> stop, qint64 budgetMs, QString entryPoint) {
    Task<VpnStopOutcome> wait = awaitOutcome(stop->future);
    // A negative budget is raised to 0 before it becomes a time limit.
    auto result = co_await withTimeout<VpnStopOutcome>(std::move(wait), std::max<qint64>(budgetMs, 0), *_clock);
    if (result) co_return *result;
    reportTimeout(budgetMs, entryPoint, stop->opId, "joiner_deadline");
    co_return VpnStopOutcome::failure(
        VpnStopCode::disconnectTimeout,
        QString("joined the in-flight stop (%1) but this caller's remaining budget (%2ms) expired first — tunnel state "
                "UNKNOWN for this caller")
            .arg(stop->opId)
            .arg(budgetMs),
        stop->opId);
}

// Settles one stop for its starter and its joiners. All state changes come before the completer
// fires, so a joiner that wakes finds the gate and the unsettled record up to date.
Task<VpnStopOutcome> VpnStopFacade::run(std::shared_ptr<InFlight> stop, Completer<VpnStopOutcome> completer,
                                        qint64 budgetMs, QString entryPoint) {
    VpnStopOutcome outcome;
    try {
        outcome = co_await dispatch(budgetMs, entryPoint, stop->opId);
    } catch (...) {
        // The slot is freed before the error is published, so a caller resumed by it can start a
        // new stop instead of joining a finished one. Joiners receive the same exception that is
        // rethrown to the starter.
        if (_inFlight == stop) _inFlight.reset();
        completer.completeError(std::current_exception());
        throw;
    }
    if (_inFlight == stop) _inFlight.reset();
    // A bare success is no proof once the native side has announced a time-out for this operation.
    // The downgrade must precede the gate check below, or the doubtful success would clear the
    // gate. A structured success is left as it is.
    if (outcome.legacyBareSuccess && stop->advisoryTainted) {
        reportTimeout(budgetMs, entryPoint, stop->opId, "advisory_timeout_taint");
        outcome = VpnStopOutcome::failure(VpnStopCode::disconnectTimeout,
                                          "native replied bare success after emitting an advisory DISCONNECT_TIMEOUT for "
                                          "this operation — the teardown was never observed, tunnel state UNKNOWN",
                                          stop->opId);
    }
    if (isStopSuccessClass(outcome.code) && outcome.stopped) clearUserWriteGate("stop_settled_successfully");
    // Taken out whatever the outcome, since a buffered settlement matters only to the operation it
    // names.
    const bool early = _earlySettlements.remove(stop->opId);
    if (outcome.code == VpnStopCode::disconnectTimeout) {
        // Arming does not depend on the platform check that follows; that check only decides
        // whether an unsettled record is kept.
        armUserWriteGate(stop->opId);
        Json data = Json::object();
        data["entrypoint"] = toStd(entryPoint);
        data["op_id"] = toStd(stop->opId);
        if (!platformHasBoundedNativeStop()) {
            breadcrumb("vpn_stop.pending_settlement_not_armed", TelemetryLevel::warning, true,
                       QStringLiteral("platform_not_migrated"), data);
        } else if (early) {
            // The settlement has already arrived, so recording the stop as unsettled would wait
            // for an event that is past.
            breadcrumb("vpn_stop.settled", TelemetryLevel::info, true, QStringLiteral("teardown_thread_settled_before_arming"), data);
            notifyListeners();
        } else {
            // From here pendingSettlementRefusal turns new stops away until one of the note
            // methods resets the record.
            _unsettled = Unsettled{stop->opId, entryPoint};
        }
    }
    completer.complete(outcome);
    co_return outcome;
}

// Makes the native call and classifies its end. PlatformException becomes an outcome here; any
// other exception passes through to run.
Task<VpnStopOutcome> VpnStopFacade::dispatch(qint64 budgetMs, QString entryPoint, QString opId) {
    try {
        Task<Json> call = _native->stopVPN(opId, platformHasBoundedNativeStop());
        auto reply = co_await withTimeout<Json>(std::move(call), budgetMs, *_clock, QStringLiteral("VpnStopFacade.stopVPN"));
        // An empty result means the budget ran out before a reply came.
        if (!reply) {
            reportTimeout(budgetMs, entryPoint, opId, "velm_deadline");
            // Whole seconds by integer division: 2500 ms reads as 2s and 800 ms as 0s.
            co_return VpnStopOutcome::failure(
                VpnStopCode::disconnectTimeout,
                QString("native stopVPN did not reply within %1s — tunnel state UNKNOWN").arg(budgetMs / 1000), opId);
        }
        VpnStopOutcome outcome = VpnStopOutcome::parseSuccessPayload(*reply, opId);
        Json data = Json::object();
        data["entrypoint"] = toStd(entryPoint);
        data["op_id"] = toStd(opId);
        // A legacy bare success does not close the window, because it carries no evidence of an
        // observed teardown.
        if (isStopSuccessClass(outcome.code) && outcome.stopped && !outcome.legacyBareSuccess)
            closeTimeoutSuppressionWindow("structured_success");
        if (outcome.legacyBareSuccess)
            breadcrumb("vpn_stop.legacy_bare_success", TelemetryLevel::warning, false, QStringLiteral("accepted"), data);
        if (outcome.code == VpnStopCode::stopProtocolError) {
            data["detail"] = toStd(outcome.message.value_or(QString()));
            breadcrumb("vpn_stop.protocol_error", TelemetryLevel::error, true, QStringLiteral("STOP_PROTOCOL_ERROR"), data);
        }
        co_return outcome;
    } catch (const native::PlatformException& e) {
        const auto code = vpnStopCodeFromWireName(e.code);
        // The message is tested as well, ignoring case, so a time-out reported under another error
        // code still counts as one.
        if (code == VpnStopCode::disconnectTimeout || e.message.toLower().contains("disconnection timeout")) {
            reportTimeout(budgetMs, entryPoint, opId, "native_reported");
            co_return VpnStopOutcome::failure(VpnStopCode::disconnectTimeout, e.message, opId, e.code);
        }
        // These errors say there was nothing left to stop, so they pass as success equivalents
        // that keep their own code.
        if (code == VpnStopCode::vpnNotRunning || code == VpnStopCode::alreadyDisconnected)
            co_return VpnStopOutcome::successEquivalent(*code, e.message, opId, e.code);
        if (code == VpnStopCode::success)
            co_return VpnStopOutcome::failure(
                VpnStopCode::stopProtocolError,
                "native raised SUCCESS as a method ERROR (no opId echo, no observed teardown): " + e.message, opId, e.code);
        // An unrecognised code falls back to stopError, with the native text preserved in
        // nativeCode.
        co_return VpnStopOutcome::failure(code.value_or(VpnStopCode::stopError), e.message, opId, e.code);
    }
}

// Only reads the record, so asking repeatedly changes nothing; nullopt means a new stop may go
// ahead.
std::optional<VpnStopOutcome> VpnStopFacade::pendingSettlementRefusal(const QString& entryPoint, const QString& opId) {
    if (!_unsettled) return std::nullopt;
    Json data = Json::object();
    data["entrypoint"] = toStd(entryPoint);
    data["refused_op_id"] = toStd(opId);
    data["unsettled_op_id"] = toStd(_unsettled->opId);
    data["unsettled_entrypoint"] = toStd(_unsettled->entryPoint);
    breadcrumb("vpn_stop.pending_settlement_refusal", TelemetryLevel::warning, true, QStringLiteral("STOP_PENDING_SETTLEMENT"), data);
    return VpnStopOutcome::failure(VpnStopCode::stopPendingSettlement,
                                   "a previous stop (" + _unsettled->opId + ") timed out and its teardown has not settled", opId);
}

// Takes the native report that a teardown ended. It is buffered if its stop is still in flight,
// settles the record if the ids match, and is otherwise ignored or just logged.
void VpnStopFacade::noteStopSettlement(const QString& opId, const QString& settlement) {
    Json data = Json::object();
    data["settlement"] = toStd(settlement);
    if (!_unsettled) {
        // The report can overtake the reply dispatch is still awaiting; run looks for it in
        // _earlySettlements once the outcome is known.
        if (_inFlight && _inFlight->opId == opId) {
            _earlySettlements.insert(opId);
            data["op_id"] = toStd(opId);
            breadcrumb("vpn_stop.settlement_buffered_early", TelemetryLevel::info, false, std::nullopt, data);
        }
        return;
    }
    if (opId == _unsettled->opId) {
        // A destroyed service also clears the user write gate, through noteAuthoritativeDown. Any
        // other settlement ends the unsettled record but leaves the gate armed.
        if (settlement == QLatin1String("SERVICE_DESTROYED")) {
            noteAuthoritativeDown(opId, "native_stop_settlement.service_destroyed");
            return;
        }
        _unsettled.reset();
        data["source"] = "native_stop_settlement";
        data["op_id"] = toStd(opId);
        breadcrumb("vpn_stop.settled", TelemetryLevel::info, true, QStringLiteral("teardown_thread_settled"), data);
        notifyListeners();
        return;
    }
    // A report for another operation proves nothing about this one: with "a" unsettled, a
    // settlement for "b" leaves the record in place.
    data["source"] = "native_stop_settlement";
    data["observed_op_id"] = toStd(opId);
    data["unsettled_op_id"] = toStd(_unsettled->opId);
    breadcrumb("vpn_stop.settlement_generation_mismatch", TelemetryLevel::warning, false, std::nullopt, data);
}

// The gate clears on any platform, but the unsettled record yields to this event only where the
// native stop is bounded; elsewhere the evidence is logged as rejected.
void VpnStopFacade::noteNativeTerminalDisconnected() {
    clearUserWriteGate("native_terminal_state");
    if (!_unsettled) return;
    if (platformHasBoundedNativeStop()) {
        noteAuthoritativeDown(std::nullopt, "native_terminal_state");
        return;
    }
    Json data = Json::object();
    data["source"] = "native_terminal_state";
    data["unsettled_op_id"] = toStd(_unsettled->opId);
    breadcrumb("vpn_stop.settlement_evidence_rejected", TelemetryLevel::warning, false,
               QStringLiteral("inferred_or_unattributed_probe"), data);
}

// The gate is cleared before the ids are compared, so even a mismatched id lifts it. A null id
// matches whichever stop is unsettled.
void VpnStopFacade::noteAuthoritativeDown(const std::optional<QString>& observedOpId, const QString& source) {
    clearUserWriteGate(source);
    if (!_unsettled) return;
    Json data = Json::object();
    data["source"] = toStd(source);
    if (observedOpId && *observedOpId != _unsettled->opId) {
        data["observed_op_id"] = toStd(*observedOpId);
        data["unsettled_op_id"] = toStd(_unsettled->opId);
        breadcrumb("vpn_stop.settlement_generation_mismatch", TelemetryLevel::warning, false, std::nullopt, data);
        return;
    }
    // The id is copied out before the reset destroys it.
    data["op_id"] = toStd(_unsettled->opId);
    _unsettled.reset();
    breadcrumb("vpn_stop.settled", TelemetryLevel::info, true, QStringLiteral("authoritative_down"), data);
    notifyListeners();
}

// A newer operation makes doubts about the old stop irrelevant, so window, gate and record are all
// dropped. Listeners may be notified twice, once for the gate and once for the record.
void VpnStopFacade::noteNewerAcceptedOperation(const QString& reason) {
    closeTimeoutSuppressionWindow("newer_accepted_operation");
    clearUserWriteGate("newer_accepted_operation");
    if (!_unsettled) return;
    Json data = Json::object();
    data["reason"] = toStd(reason);
    data["op_id"] = toStd(_unsettled->opId);
    _unsettled.reset();
    breadcrumb("vpn_stop.settled", TelemetryLevel::info, true, QStringLiteral("superseded"), data);
    notifyListeners();
}

// Each advisory restarts the window, while the taint is set and logged once per operation. run
// reads the taint when the reply arrives.
void VpnStopFacade::noteAdvisoryStopTimeout() {
    openSuppressionWindow("advisory_event");
    if (_inFlight && !_inFlight->advisoryTainted) {
        _inFlight->advisoryTainted = true;
        Json data = Json::object();
        data["op_id"] = toStd(_inFlight->opId);
        breadcrumb("vpn_stop.advisory_timeout_taint", TelemetryLevel::warning, true, QStringLiteral("DISCONNECT_TIMEOUT"), data);
    }
}

// Not a pure query: the first call at or past the deadline clears it. A window opened at 10000 ms
// is active at 12999 and over at 13000.
bool VpnStopFacade::isTimeoutSyntheticSuppressionActive() {
    if (platformHasBoundedNativeStop() || !_suppressionDeadlineMs) return false;
    if (_clock->monotonicMs() < *_suppressionDeadlineMs) return true;
    _suppressionDeadlineMs.reset();
    return false;
}

void VpnStopFacade::closeTimeoutSuppressionWindow(const QString& reason) {
    if (!_suppressionDeadlineMs) return;
    _suppressionDeadlineMs.reset();
    breadcrumb("vpn_stop.timeout_synthetic_suppression_closed", TelemetryLevel::info, true, reason, Json::object());
}

// Opening again replaces the deadline, so the window runs its full length from the latest cause.
void VpnStopFacade::openSuppressionWindow(const QString& reason) {
    _suppressionDeadlineMs = _clock->monotonicMs() + kSuppressionWindowMs;
    breadcrumb("vpn_stop.timeout_synthetic_suppression_opened", TelemetryLevel::warning, true, reason, Json::object(),
               kSuppressionWindowMs);
}

// Common path for time-outs of the starter, of a joiner and of the native side; source tells them
// apart. Opening the window comes first and does not depend on telemetry being present.
void VpnStopFacade::reportTimeout(qint64 budgetMs, const QString& entryPoint, const QString& opId, const QString& source) {
    openSuppressionWindow("timeout." + source);
    Json data = Json::object();
    data["entrypoint"] = toStd(entryPoint);
    data["op_id"] = toStd(opId);
    data["source"] = toStd(source);
    breadcrumb("vpn_stop.native_ack_timeout", TelemetryLevel::error, true, QStringLiteral("timeout"), data, budgetMs);
    log::error("[VpnStopFacade.reportTimeout] Native stopVPN never acknowledged (" + source + ", " + entryPoint + ")");
    if (_telemetry) {
        Json attrs = Json::object();
        attrs["timeout_seconds"] = budgetMs / 1000;
        attrs["platform"] = "linux";
        attrs["entrypoint"] = toStd(entryPoint);
        attrs["op_id"] = toStd(opId);
        attrs["source"] = toStd(source);
        // Spawned rather than awaited, so the caller's time-out answer does not wait for the log.
        spawn(QStringLiteral("VpnStopFacade.log"), _telemetry->log("Native stopVPN never acknowledged", TelemetryLevel::error, attrs));
    }
}

// Arming again is a no-op, so the breadcrumb names the operation that armed it first. Listeners
// hear only about clearing.
void VpnStopFacade::armUserWriteGate(const QString& opId) {
    if (_userWriteGateArmed) return;
    _userWriteGateArmed = true;
    Json data = Json::object();
    data["op_id"] = toStd(opId);
    breadcrumb("vpn_stop.user_write_gate_armed", TelemetryLevel::warning, true, std::nullopt, data);
}

void VpnStopFacade::clearUserWriteGate(const QString& source) {
    if (!_userWriteGateArmed) return;
    _userWriteGateArmed = false;
    Json data = Json::object();
    data["source"] = toStd(source);
    breadcrumb("vpn_stop.user_write_gate_cleared", TelemetryLevel::info, true, std::nullopt, data);
    notifyListeners();
}

// Duplicates are recognised by shared pointer, so the same callable in two pointers is registered
// twice.
void VpnStopFacade::addSettlementListener(std::shared_ptr<std::function<void()>> listener) {
    if (std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end()) _listeners.push_back(std::move(listener));
}

void VpnStopFacade::notifyListeners() {
    // Iterates over a copy because a listener may add another, which could invalidate iterators
    // into _listeners. The copied pointers also keep each listener alive during its call.
    const auto copy = _listeners;
    for (const auto& l : copy) {
        // A listener that throws a std::exception is logged and the remaining ones still run.
        try {
            (*l)();
        } catch (const std::exception& e) {
            Json data = Json::object();
            data["error"] = e.what();
            breadcrumb("vpn_stop.settlement_listener_failed", TelemetryLevel::warning, false, std::nullopt, data);
        }
    }
}

} // namespace qn
