// The node-switch reconnect: a teardown that takes the latch and stays inside the shared stop
// budget, then (after the caller's corroborated wait) a start guarded by the switch's generation, so
// that a switch never restarts a tunnel the user has just stopped.
#include "core/async/with_timeout.h"
#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "core/native/method_channel.h"
#include "models/remote_config.h"
#include "models/saved_settings.h"
#include "services/api/clock_skew_service.h"
#include "app_localizations.h"
#include "services/vpn/config/document_digest.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"
#include "utils/core_text_redaction.h"

namespace qn {

namespace {
constexpr const char* kVpnServiceNodeSwitchTag = "[VPNService.nodeSwitch]";
constexpr qint64 kMinFallbackStopMs = 1000;

VPNConnectionException revoked() {
    return VPNConnectionException(QStringLiteral("Node-switch reconnect was revoked"), QStringLiteral("NODE_SWITCH_REVOKED"),
                                  QStringLiteral("vpnErrorConnectionFailed"));
}

bool isPreDispatchCode(const QString& code) {
    static const QStringList codes{"NOT_SUPPORTED",     "UNSUPPORTED",      "UNIMPLEMENTED",     "NOT_IMPLEMENTED",
                                   "MISSING_PLUGIN",    "INVALID_ARGUMENT", "INVALID_ARGUMENTS", "INVALID_CONFIG",
                                   "NO_CONFIG",         "NODE_SWITCHING_ERROR"};
    return codes.contains(code.toUpper());
}

VpnStopFailureException budgetExpired(const QString& step, qint64 leftMs, const QString& opId) {
    log::warn(QString(kVpnServiceNodeSwitchTag) + QString(" ⏱️ Node-switch teardown step %1 (%2ms left)").arg(step).arg(leftMs));
    return VpnStopFailureException(VpnStopOutcome::failure(
        VpnStopCode::disconnectTimeout,
        "node-switch teardown step \"" + step + "\" did not complete within the operation budget — tunnel state UNKNOWN", opId));
}

VpnStopFailureException pendingSettlement(const QString& message, const QString& opId) {
    return VpnStopFailureException(VpnStopOutcome::failure(VpnStopCode::stopPendingSettlement, message, opId));
}

// One teardown step within what is left of the budget; a time-out fails with the budget outcome.
template <typename T>
Task<T> boundedStep(Task<T> action, qint64 leftMs, QString step, QString opId, Clock& clock) {
    if (leftMs <= 0) throw budgetExpired(step, leftMs, opId);
    auto result = co_await withTimeout<T>(std::move(action), leftMs, clock, "nodeSwitch." + step);
    if (!result) throw budgetExpired(step, 0, opId);
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}
} // namespace

NodeSwitchPreferenceSnapshot VPNService::captureNodeSwitchPreferences(const SavedSettings& settings) const {
    auto remote = [this](const char* key) {
        if (!_deps.remoteConfig) return true;
        return _deps.remoteConfig->getBool(QString::fromLatin1(key)).value_or(true);
    };
    Json packages = Json::array();
    for (const QString& p : settings.appBypassPackages) packages.push_back(toStd(p));
    Json ranges = Json::array();
    if (settings.enableLanBypass)
        for (const char* r : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "169.254.0.0/16", "224.0.0.0/4"})
            ranges.push_back(r);
    NodeSwitchPreferenceSnapshot snapshot;
    Json& v = snapshot.values;
    v["appBypassEnabled"] = settings.enableAppBypass;
    v["appBypassMode"] = toStd(settings.appBypassMode);
    v["appBypassPackages"] = packages;
    v["lanBypassEnabled"] = settings.enableLanBypass;
    v["lanBypassRanges"] = ranges;
    v["androidAutoDetectInterface"] = settings.enableAndroidAutoDetectInterface;
    v["ipv6OnlyUnderlayGuard"] = remote("features.ipv6_only_underlay_guard_default");
    v["restoreEnabled"] = remote("features.android_vpn_restore_enabled_default");
    v["restoreContractV2"] = remote("features.android_vpn_restore_contract_v2_default");
    return snapshot;
}

bool VPNService::isNodeSwitchGenerationLive(const QString& opId) const {
    return !_revokedNodeSwitchOpIds.contains(opId) && _nodeSwitchOwnerOpId == opId;
}

void VPNService::ensureNodeSwitchReconnectAllowed(const QString& site, const std::optional<QString>& opId) const {
    const bool allowed = opId ? isNodeSwitchGenerationLive(*opId) : !_nodeSwitchRevoked;
    if (allowed) return;
    log::warn(QString(kVpnServiceNodeSwitchTag) + " 🛑 Node-switch connect REFUSED at " + site + " (opId=" + opId.value_or("unattributed") + ")");
    throw revoked();
}

void VPNService::refuseNodeSwitchIfPlainStopOwns(const QString& opId) const {
    if (!isPlainStopReserved()) return;
    throw pendingSettlement(QStringLiteral("a stop holds the teardown reservation; a second concurrent teardown is forbidden"), opId);
}

void VPNService::markNodeSwitchStage(const QString& stage) {
    if (!_nodeSwitchStageObserver) return;
    try {
        _nodeSwitchStageObserver(stage);
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceNodeSwitchTag) + " ⚠️ nodeSwitchStageObserver threw for \"" + stage + "\": " + QString::fromUtf8(e.what()));
    }
}

Task<std::optional<QString>> VPNService::disconnectForNodeSwitching(QString config, NodeSwitchPreferenceSnapshot snapshot) {
    Q_UNUSED(snapshot);  // not sent to the native side on this platform
    const QString opId = crypto::uuidV4();
    const Stopwatch watch(*_clock);
    if (const auto refusal = _stop.pendingSettlementRefusal(QStringLiteral("disconnectForNodeSwitching"), opId)) {
        log::warn(QString(kVpnServiceNodeSwitchTag) + " 🛑 Node-switch disconnect REFUSED: " + refusal->message.value_or(QString()));
        throw VpnStopFailureException(*refusal);
    }
    refuseNodeSwitchIfPlainStopOwns(opId);
    if (const auto inFlight = _stop.inFlightOpId()) {
        log::warn(QString(kVpnServiceNodeSwitchTag) + " 🛑 Node-switch disconnect REFUSED: stop " + *inFlight + " in flight");
        throw pendingSettlement("a stop (" + *inFlight + ") is already in flight; a second concurrent teardown is forbidden", opId);
    }
    {
        auto lock = co_await _nodeSwitchingLock.lock();
        if (_nodeSwitchInFlight) {
            log::info(QString(kVpnServiceNodeSwitchTag) + " Node switch already holds the latch (owner " + _nodeSwitchOwnerOpId.value_or("none") +
                      ") — standing down");
            co_return std::nullopt;
        }
        _nodeSwitchInFlight = true;
        _nodeSwitchOwnerOpId = opId;
        _revokedNodeSwitchOpIds.removeAll(opId);
        _nodeSwitchRevoked = false;
    }
    std::exception_ptr failure;
    try {
        std::function<Task<VpnStopOutcome>()> teardown = [this, watch, config, opId]() -> Task<VpnStopOutcome> {
            return [](VPNService* self, Stopwatch w, QString c, QString id) -> Task<VpnStopOutcome> {
                const QString answered = co_await self->nodeSwitchTeardown(w, c, id);
                co_return VpnStopOutcome::success(answered);
            }(this, watch, config, opId);
        };
        const VpnStopOutcome outcome = co_await runStopWithRestoreSettlement(watch, QStringLiteral("disconnectForNodeSwitching"),
                                                                             opId, false, std::move(teardown), true);
        co_return outcome.opId.isEmpty() ? opId : outcome.opId;
    } catch (...) {
        failure = std::current_exception();
    }
    log::error(QString(kVpnServiceNodeSwitchTag) + " ❌ Failed to disconnect for node switching: " + redactCoreText(describeException(failure)));
    try {
        co_await abortNodeSwitchReconnect(opId, QStringLiteral("node_switch_dispatch_failed"), false);
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceNodeSwitchTag) + " ⚠️ Node-switch abort finalizer failed: " + QString::fromUtf8(e.what()));
    }
    std::rethrow_exception(failure);
}

Task<QString> VPNService::nodeSwitchTeardown(Stopwatch watch, QString config, QString opId) {
    auto left = [&]() { return kStopBudgetMs - watch.elapsedMs(); };
    const SavedSettings settings = co_await boundedStep<SavedSettings>(loadSettings(), left(), "load_settings", opId, *_clock);
    Q_UNUSED(settings);
    const IpDetectionPortState portState = _ipDetectionPorts.lastState();
    log::info(QString(kVpnServiceNodeSwitchTag) + QString(" disconnectForNodeSwitching details: configLen=%1 state=%2 ipDetectionPort=%3 available=%4")
                                  .arg(config.size())
                                  .arg(vpnStateName(_currentState))
                                  .arg(portState.port ? QString::number(*portState.port) : QStringLiteral("none"))
                                  .arg(portState.available ? "true" : "false"));
    co_await boundedStep<void>(_ipDetectionPorts.releasePort(), left(), "release_ip_detection_port", opId, *_clock);
    const QString site = QStringLiteral("teardown_dispatch.desktop_apple");
    if (!isNodeSwitchGenerationLive(opId)) {
        log::warn(QString(kVpnServiceNodeSwitchTag) + " 🛑 Node-switch teardown REFUSED at " + site + ": generation revoked");
        throw pendingSettlement(
            "node-switch teardown refused: the generation was revoked by a manual disconnect before this dispatch (" + site + ")",
            opId);
    }
    std::exception_ptr failure;
    QString variant;
    try {
        co_await boundedStep<void>(_deps.native->disconnectForNodeSwitching(config), left(), "disconnectForNodeSwitching.desktop_apple",
                                   opId, *_clock);
        co_return opId;
    } catch (const VpnStopFailureException&) {
        throw;
    } catch (const native::PlatformException& e) {
        log::warn(QString(kVpnServiceNodeSwitchTag) + " ⚠️ Platform error in optimized disconnect: " + e.code + " - " + redactCoreText(e.message));
        const auto code = vpnStopCodeFromWireName(e.code);
        if (code == VpnStopCode::vpnNotRunning || code == VpnStopCode::alreadyDisconnected) co_return opId;
        failure = std::current_exception();
        variant = QStringLiteral("desktop_apple");
    } catch (const native::MissingPluginException&) {
        failure = std::current_exception();
        variant = QStringLiteral("desktop_apple_missing_plugin");
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceNodeSwitchTag) + " ⚠️ Unexpected error in optimized disconnect: " + QString::fromUtf8(e.what()));
        failure = std::current_exception();
        variant = QStringLiteral("desktop_apple_unexpected");
    }
    const VpnStopOutcome outcome = co_await nodeSwitchFallbackStop(watch, failure, variant, opId);
    co_return outcome.opId.isEmpty() ? opId : outcome.opId;
}

Task<VpnStopOutcome> VPNService::nodeSwitchFallbackStop(Stopwatch watch, std::exception_ptr error, QString variant, QString opId) {
    std::optional<QString> platformCode;
    QString platformMessage;
    bool missingPlugin = false;
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const native::PlatformException& e) {
        platformCode = e.code;
        platformMessage = e.message;
        text = e.code + ": " + e.message;
    } catch (const native::MissingPluginException& e) {
        missingPlugin = true;
        text = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    }
    const bool preDispatch = missingPlugin || (platformCode && isPreDispatchCode(*platformCode));
    if (preDispatch) {
        // The native side started no teardown: a plain stop is safe.
        const qint64 left = kStopBudgetMs - watch.elapsedMs();
        if (left < kMinFallbackStopMs)
            throw VpnStopFailureException(VpnStopOutcome::failure(
                VpnStopCode::stopError,
                QString("node-switch fallback stop skipped (%1): only %2ms of the stop budget remained").arg(variant).arg(left), opId));
        const VpnStopOutcome outcome = co_await _stop.boundedNativeStop(left, "disconnectForNodeSwitching.fallback." + variant, opId);
        if (isStopSuccessClass(outcome.code)) {
            log::info(QString(kVpnServiceNodeSwitchTag) + " 🔄 Fallback to regular disconnect succeeded (" + variant + ")");
            co_return outcome;
        }
        log::error(QString(kVpnServiceNodeSwitchTag) + " ❌ Fallback disconnect also failed (" + variant + "): " + outcome.toString());
        throw VpnStopFailureException(outcome);
    }
    // The teardown may be under way: a second stop could tear down a later generation.
    log::warn(QString(kVpnServiceNodeSwitchTag) + " 🛑 Node-switch fallback stop REFUSED (" + variant + "): " + redactCoreText(text));
    std::optional<VpnStopCode> code = platformCode ? vpnStopCodeFromWireName(platformCode) : std::nullopt;
    if (!code || isStopSuccessClass(*code)) code = VpnStopCode::stopError;
    const QString detail = !platformMessage.isEmpty() ? platformMessage : platformCode ? *platformCode : text;
    VpnStopOutcome outcome = VpnStopOutcome::failure(*code, "node-switch disconnect failed post-dispatch (" + variant + "): " + detail, opId);
    outcome.nativeCode = platformCode;
    throw VpnStopFailureException(outcome);
}

Task<> VPNService::connectForNodeSwitching(QString config, std::optional<QString> opId, NodeSwitchPreferenceSnapshot snapshot,
                                           RoutingModeResolution routingMode, qint64 ruleSetOperationId) {
    Q_UNUSED(snapshot);
    std::exception_ptr failure;
    try {
        ensureNodeSwitchReconnectAllowed(QStringLiteral("connect_entry"), opId);
        const qint64 token = claimConnectionMode(QStringLiteral("node_switch_connect.reserve_attempt_token"));
        requireConnectionModeToken(token, QStringLiteral("node_switch_connect.store_mode"), routingMode);
        log::info(QString(kVpnServiceNodeSwitchTag) + QString(" connectForNodeSwitching details: configLen=%1 state=%2")
                                      .arg(config.size())
                                      .arg(vpnStateName(_currentState)));
        _lastConnectDispatchAtMs = _clock->monotonicMs();
        refuseStartWhileStopReserved(QStringLiteral("node_switch_connect.announce_connecting"));
        _scope.spawn("VPNService.connecting", updateState(VpnConnectionState::connecting));
        bool plainStart = false;
        // As a connect does: another program may hold the local proxy port since the last start.
        const SavedSettings portSettings = co_await loadSettings();
        QString fixed = applyLocalPortFallbacks(config, portSettings);
        try {
            if (_deps.clockSkew) _deps.clockSkew->maybeWarnUser();
            const std::optional<QString> fingerprint = noteRuleSetDispatch(ruleSetOperationId, fixed, token, "node_switch_desktop_apple");
            Q_UNUSED(fingerprint);
            rememberControllerSecret(fixed);
            _startedDocumentDigest = documentDigest(config);
            const QString site = QStringLiteral("native_connect_desktop_apple");
            std::function<Task<>()> action = [this, fixed, site, opId]() -> Task<> {
                return [](VPNService* self, QString c, QString s, std::optional<QString> id) -> Task<> {
                    // Checked right before the native side sees the start: a manual stop wins.
                    self->ensureNodeSwitchReconnectAllowed(s + ".dispatch", id);
                    co_await self->_deps.native->connectForNodeSwitching(c);
                }(this, fixed, site, opId);
            };
            ensureNodeSwitchReconnectAllowed(site + ".pre", opId);
            co_await dispatchGuardedStart(site, token, std::move(action));
            ensureNodeSwitchReconnectAllowed(site + ".post", opId);
            _stop.noteNewerAcceptedOperation(QStringLiteral("start_dispatch.connect_for_node_switching"));
            markNodeSwitchStage(QStringLiteral("native_connect_dispatched"));
            markNodeSwitchStage(QStringLiteral("post_connect_ip_state"));
            try {
                const SavedSettings settings = co_await loadSettings();
                log::info(QString(kVpnServiceNodeSwitchTag) + QString(" 📖 Restoring auto-reconnect preference after node switch: %1")
                                              .arg(settings.enableAutoReconnect ? "true" : "false"));
                co_await restoreUserAutoReconnectPreference(settings.enableAutoReconnect);
            } catch (const std::exception& e) {
                log::warn(QString(kVpnServiceNodeSwitchTag) + " ⚠️ Failed to restore auto-reconnect preference after node switch: " +
                          QString::fromUtf8(e.what()));
            }
            markNodeSwitchStage(QStringLiteral("autoreconnect_restored"));
        } catch (const native::PlatformException& e) {
            log::warn(QString(kVpnServiceNodeSwitchTag) + " ⚠️ Platform error in optimized connect: " + e.code + " - " + redactCoreText(e.message));
            const QString code = e.code.toUpper();
            if (code == "VPN_PERMISSION_DENIED" || code == "INVALID_CONFIG")
                throw VPNConnectionException("Node switch failed: " + e.message, std::nullopt, QStringLiteral("vpnErrorConnectionFailed"));
            plainStart = true;
        } catch (const native::MissingPluginException&) {
            plainStart = true;
        } catch (const VPNConnectionException& e) {
            if (e.hasCode("NODE_SWITCH_REVOKED") || e.hasCode(vpn_error_codes::superseded)) throw;
            log::warn(QString(kVpnServiceNodeSwitchTag) + " ⚠️ Unexpected error, falling back to regular connect: " + redactCoreText(e.message));
            plainStart = true;
        } catch (const std::exception& e) {
            log::warn(QString(kVpnServiceNodeSwitchTag) + " ⚠️ Unexpected error, falling back to regular connect: " + redactCoreText(QString::fromUtf8(e.what())));
            plainStart = true;
        }
        if (plainStart) {
            ensureNodeSwitchReconnectAllowed(QStringLiteral("plain_start"), opId);
            fixed = applyLocalPortFallbacks(config, portSettings);
            rememberControllerSecret(fixed);
            _startedDocumentDigest = documentDigest(config);
            co_await startVpnWithLoadedPreferences(fixed, token, ruleSetOperationId);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log::error(QString(kVpnServiceNodeSwitchTag) + " ❌ Failed to connect for node switching: " + redactCoreText(describeException(failure)));
        co_await _ipDetectionPorts.releasePort();
        bool superseded = false;
        try {
            std::rethrow_exception(failure);
        } catch (const VPNConnectionException& e) {
            superseded = e.hasCode(vpn_error_codes::superseded);
        } catch (...) {
        }
        if (!superseded) {
            try {
                co_await abortNodeSwitchReconnect(opId, QStringLiteral("node_switch_connect_failed"), false);
            } catch (const std::exception& e) {
                log::warn(QString(kVpnServiceNodeSwitchTag) + " ⚠️ Node-switch abort finalizer failed: " + QString::fromUtf8(e.what()));
            }
        }
    }
    {
        auto lock = co_await _nodeSwitchingLock.lock();
        if (!opId || _nodeSwitchOwnerOpId == opId) _nodeSwitchInFlight = false;
    }
    if (failure) std::rethrow_exception(failure);
}

Task<> VPNService::abortNodeSwitchReconnect(std::optional<QString> opId, QString reason, bool notifyUser, bool teardownDispatched) {
    if (opId && _nodeSwitchOwnerOpId != opId) {
        log::info(QString(kVpnServiceNodeSwitchTag) + " ↩️ Skipping node-switch abort finalizer (" + reason + "): opId=" + *opId +
                  " owner=" + _nodeSwitchOwnerOpId.value_or("none"));
        co_return;
    }
    log::warn(QString(kVpnServiceNodeSwitchTag) + " 🛑 Node-switch reconnect ABORTED (" + reason + ") — teardown not corroborated");
    {
        auto lock = co_await _nodeSwitchingLock.lock();
        if (!opId || _nodeSwitchOwnerOpId == opId) _nodeSwitchInFlight = false;
    }
    const bool wasRevoked = opId ? !isNodeSwitchGenerationLive(*opId) : _nodeSwitchRevoked;
    const VpnConnectionState state = stateOrDisconnected();
    const bool stopWithoutStart = teardownDispatched && !wasRevoked && state != VpnConnectionState::connected;
    if (stopWithoutStart)
        log::warn(QString(kVpnServiceNodeSwitchTag) + " ⛔ Node-switch teardown DISPATCHED with no start (" + reason + ", state " + vpnStateName(state) + ")");
    if (state == VpnConnectionState::connected || stopWithoutStart) {
        breadcrumb("vpn_service",
                   stopWithoutStart ? "vpn_stop.node_switch_abort_stop_without_start" : "vpn_stop.node_switch_abort_immediate_restore",
                   TelemetryLevel::warning, true, reason);
        co_await _restoreMarker.arm();
        try {
            co_await restoreNodeSwitchNativeStateIfPending(stopWithoutStart ? QStringLiteral("node_switch_abort_stop_without_start")
                                                                            : QStringLiteral("node_switch_abort_tunnel_alive"));
        } catch (const std::exception& e) {
            log::warn(QString(kVpnServiceNodeSwitchTag) + " ⚠️ Immediate post-abort restore failed (" + reason + "): " + QString::fromUtf8(e.what()));
        }
    } else {
        co_await _restoreMarker.arm();
    }
    Json data = Json::object();
    data["native_restore_pending"] = _restoreMarker.valueInMemory();
    breadcrumb("vpn_service", "vpn_stop.node_switch_abort", TelemetryLevel::warning, true, reason, std::nullopt, data);
    if (notifyUser) surfaceStopFailureToUser();
}

} // namespace qn
