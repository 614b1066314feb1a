// The native side's reports: state events, error calls and the other calls on the VPN channel.
#include "core/log/log.h"
#include "core/native/vpn_channel.h"
#include "models/saved_settings.h"
#include "services/settings/settings_service.h"
#include "services/vpn/error_translation_service.h"
#include "services/vpn/ruleset_state_publisher.h"
#include "services/vpn/vpn_service.h"

#include <algorithm>

namespace qn {

namespace {
constexpr const char* kVpnServiceEventsTag = "[VPNService.events]";
namespace m = native::vpn_methods;

Json coercePayload(const Json& arguments) {
    if (arguments.is_object()) return arguments;
    Json map = Json::object();
    if (arguments.is_null()) return map;
    map["message"] = arguments.is_string() ? arguments.get<std::string>() : dumpJson(arguments);
    return map;
}

std::optional<qint64> readLooseInt(const Json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    const auto it = payload.find(key);
    if (it == payload.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number()) return qint64(it->get<double>());
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = toQString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

std::optional<QString> readText(const Json& payload, const char* key) {
    if (!payload.is_object()) return std::nullopt;
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return toQString(it->get<std::string>());
    return QString::fromStdString(dumpJson(*it));
}

// Strict readers: a wrong type fails the call, so the native caller sees the error.
std::optional<QString> strictText(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " is not a text");
    return toQString(it->get<std::string>());
}
std::optional<bool> strictBool(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw std::invalid_argument(std::string(key) + " is not a bool");
    return it->get<bool>();
}

// Tolerant list reader: only the text entries count; absent or not a list gives none.
std::optional<QStringList> readTextList(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_array()) return std::nullopt;
    QStringList out;
    for (const auto& v : *it)
        if (v.is_string()) out << toQString(v.get<std::string>());
    return out;
}

bool flagOf(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_boolean() && it->get<bool>();
}

void finishRuleSetOperationFromNativeError(RuleSetStatePublisher* ruleSets, const Json& payload) {
    try {
        const auto opId = readLooseInt(payload, "ruleSetOperationId");
        const auto fingerprint = readText(payload, "ruleSetDispatchFingerprint");
        if (!ruleSets || !opId || !fingerprint || fingerprint->isEmpty()) return;
        const QString code = readText(payload, "code").value_or(QString()).trimmed();
        QString failure;
        if (code == "LOCAL_RULESET_RESOURCE_INVALID") failure = "localResourceInvalid";
        else if (code == "LOCAL_RULESET_RESOURCE_PREPARE_FAILED") failure = "localResourcePrepareFailed";
        else return;
        ruleSets->finishOnNativeTerminal(*opId, *fingerprint, failure);
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceEventsTag) + " ⚠️ Failed to finish rule-set operation from native error: " + QString::fromUtf8(e.what()));
    }
}
} // namespace

Task<Json> VPNService::handlePlatformMethodCall(QString method, Json arguments) {
    if (method == m::onVPNStateChanged) {
        if (arguments.is_object() || arguments.is_null()) {
            const Json payload = coercePayload(arguments);
            const QString status = readText(payload, "status").value_or(QString());
            if (status.isEmpty()) {
                QStringList keys;
                for (auto it = payload.begin(); it != payload.end(); ++it) keys << QString::fromStdString(it.key());
                log::warn(QString(kVpnServiceEventsTag) + " ⚠️ Native VPN state envelope carried no `status` — ignoring (keys: " + keys.join(",") + ")");
                co_return Json();
            }
            const auto op = readLooseInt(payload, "ruleSetOperationId");
            log::info(QString(kVpnServiceEventsTag) + " 📱 Received VPN state from native: " + status + " (op=" + (op ? QString::number(*op) : "none") + ")");
            co_await handleNativeVpnStatusAndSettle(status, payload);
        } else if (arguments.is_string()) {
            const QString status = toQString(arguments.get<std::string>());
            log::info(QString(kVpnServiceEventsTag) + " 📱 Received VPN state from native: " + status);
            co_await handleNativeVpnStatusAndSettle(status, nullptr);
        } else {
            log::warn(QString(kVpnServiceEventsTag) + " ⚠️ Ignoring onVPNStateChanged with an unsupported argument type " + QString(arguments.type_name()));
        }
        co_return Json();
    }
    if (method == m::onStopSettlement) {
        if (arguments.is_object()) {
            const auto opId = readText(arguments, "opId");
            const auto settlement = readText(arguments, "settlement");
            if (opId && !opId->isEmpty() && settlement) _stop.noteStopSettlement(*opId, *settlement);
        }
        co_return Json();
    }
    if (method == m::onStartAccepted) {
        _stop.noteNewerAcceptedOperation("start_accepted.admit_start");
        co_return Json();
    }
    if (method == m::onVPNError || method == m::onError) {
        const Json payload = coercePayload(arguments);
        const auto [session, seq] = readStateSequence(payload);
        if (!admitEnvelopeSequence(method, seq, session)) co_return Json();
        if (method == m::onVPNError) {
            co_await handleNativeVpnError(payload);
        } else {
            finishRuleSetOperationFromNativeError(_deps.ruleSets, payload);
            co_await handleNativeVpnError(buildNativeEventErrorPayload(payload));
        }
        co_return Json();
    }
    if (method == m::onClashApiStatus) {
        handleClashApiStatus(coercePayload(arguments));
        co_return Json();
    }
    if (method == m::onIpDetectionPortStatus) {
        co_await handleIpDetectionPortStatus(coercePayload(arguments));
        co_return Json();
    }
    if (method == m::onVPNDiagnostic) {
        handleVPNDiagnostic(coercePayload(arguments));
        co_return Json();
    }
    if (method == m::onSplitTunnelError) {
        co_await handleSplitTunnelIssue(coercePayload(arguments));
        co_return Json();
    }
    if (method == m::onLibboxCrashRecovered) {
        co_await handleLibboxCrashRecovered(coercePayload(arguments));
        co_return Json();
    }
    if (method == m::vpnStageChanged) {
        VPNErrorService::handleStage(arguments, _deps.telemetry, _deps.notices);
        co_return Json();
    }
    if (_deps.otherMethodCall) {
        const bool handled = co_await _deps.otherMethodCall(method);
        if (handled) co_return Json();
    }
    log::warn(QString(kVpnServiceEventsTag) + " ⚠️ Unhandled method call on VPN channel: " + method);
    co_return Json();
}

Task<> VPNService::handleNativeVpnStatus(QString status, Json payload) {
    const auto [session, seq] = readStateSequence(payload);
    if (!admitEnvelopeSequence(status, seq, session)) co_return;
    namespace st = native::vpn_status;
    if (status == st::connected) {
        _scope.spawn("VPNService.nativeConnected",
                     updateState(VpnConnectionState::connected, VpnStateOrigin::native, readText(payload, "ruleSetDispatchFingerprint"),
                                 readLooseInt(payload, "ruleSetOperationId")));
    } else if (status == st::disconnected) {
        _scope.spawn("VPNService.nativeDisconnected", updateState(VpnConnectionState::disconnected, VpnStateOrigin::native));
    } else if (status == st::connecting) {
        _scope.spawn("VPNService.nativeConnecting", updateState(VpnConnectionState::connecting, VpnStateOrigin::native));
    } else if (status == st::disconnecting) {
        _scope.spawn("VPNService.nativeDisconnecting", updateState(VpnConnectionState::disconnecting, VpnStateOrigin::native));
    } else if (status == st::error) {
        finishRuleSetOperationFromNativeError(_deps.ruleSets, payload);
        co_await handleNativeVpnError(buildNativeEventErrorPayload(payload));
    }
}

Json VPNService::buildNativeEventErrorPayload(const Json& payload) const {
    const Json p = payload.is_object() ? payload : Json::object();
    QString message = readText(p, "error").value_or(QString()).trimmed();
    if (message.isEmpty()) message = readText(p, "message").value_or(QString()).trimmed();
    if (message.isEmpty()) message = "VPN operation failed. Please try again.";
    const bool timeout = message.toLower().contains("timeout");
    bool recoverable;
    if (const auto r = p.find("recoverable"); r != p.end() && r->is_boolean()) {
        recoverable = r->get<bool>();
    } else {
        const auto s = stateOrDisconnected();
        recoverable = !(timeout || s == VpnConnectionState::connecting || s == VpnConnectionState::disconnecting);
    }
    QString code;
    if (const auto c = p.find("code"); c != p.end() && c->is_string()) code = toQString(c->get<std::string>()).trimmed();
    if (code.isEmpty()) code = timeout ? "timeout" : "native_event_error";
    Json out = Json::object();
    out["code"] = toStd(code);
    out["message"] = toStd(message);
    out["recoverable"] = recoverable;
    return out;
}

Task<> VPNService::handleNativeVpnError(Json payload) {
    const QString code = strictText(payload, "code").value_or("unknown");
    QString message = strictText(payload, "message").value_or(QString()).trimmed();
    if (message.isEmpty()) message = "VPN error (" + code + "). Please try again.";
    const bool recoverable = strictBool(payload, "recoverable").value_or(true);

    const bool missingPayload = code == "START_REFUSED_MISSING_PREFERENCE_PAYLOAD";
    const bool stopSettling = code == "START_REFUSED_STOP_PENDING_SETTLEMENT" ||
                              code == "START_REFUSED_COMMAND_SERVER_ABANDONED" || code == "START_REFUSED_SERVICE_DESTROYING";
    VpnNotice shown{.kind = VpnNotice::Kind::coreMessage, .durationMs = 8000, .text = message};
    if (missingPayload) shown.kind = VpnNotice::Kind::connectionFailed;
    else if (stopSettling) shown.kind = VpnNotice::Kind::previousStopSettling;
    else if (code == "ipv6_only_underlay") shown.kind = VpnNotice::Kind::ipv6OnlyUnderlay;
    else if (code == "SYSTEM_PROXY_UNSUPPORTED" || code == "SYSTEM_PROXY_FAILED") {
        // The tunnel is up; only the desktop's proxy setting is left to the user.
        shown.kind = VpnNotice::Kind::systemProxyNotSet;
        shown.information = true;
        shown.proxyReason = strictText(payload, "reason").value_or(QString());
        shown.proxyDesktop = strictText(payload, "desktop").value_or(QString()).left(40);
        shown.proxyTool = strictText(payload, "tool").value_or(QString()).left(40);
        if (const auto port = payload.find("port"); port != payload.end() && port->is_number_integer())
            shown.proxyPort = int(std::clamp<qint64>(port->get<qint64>(), 0, 65535));
    }
    const bool disconnectTimeout = code == "DISCONNECT_TIMEOUT" || message.toLower().contains("disconnection timeout");
    if (disconnectTimeout) _stop.noteAdvisoryStopTimeout();
    log::error(QString(kVpnServiceEventsTag) + " ❌ Native VPN error received (code=" + code + ", recoverable=" + (recoverable ? "true" : "false") +
               "): " + message);
    notify(shown);

    std::optional<VpnConnectionState> next;
    if (missingPayload || stopSettling) {
        next = VpnConnectionState::genericError;
    } else if (!recoverable) {
        const auto stopCode = vpnStopCodeFromWireName(code);
        const bool failedStop = stopCode && *stopCode != VpnStopCode::vpnNotRunning && *stopCode != VpnStopCode::alreadyDisconnected;
        next = disconnectTimeout || failedStop ? VpnConnectionState::genericError : VpnConnectionState::disconnected;
    }
    if (next) _scope.spawn("VPNService.nativeError", updateState(*next, VpnStateOrigin::native));
    co_return;
}

Task<> VPNService::handleIpDetectionPortStatus(Json payload) {
    const Liveness alive = _scope.watch();
    std::optional<QString> failure;
    try {
        const bool available = flagOf(payload, "available");
        const bool fallback = flagOf(payload, "fallback");
        std::optional<int> port;
        if (const auto p = payload.find("port"); p != payload.end() && p->is_number_integer() && p->get<qint64>() >= 1 &&
                                                 p->get<qint64>() <= 65535)
            port = int(p->get<qint64>());
        const IpDetectionPortState previous = _ipDetectionPorts.lastState();
        const bool degraded = !available && stateOrDisconnected() == VpnConnectionState::connected && !_nodeSwitchInFlight;
        co_await _ipDetectionPorts.overrideFromNative(degraded, port, available);
        co_await _ipDetectionPorts.markReady();
        if (!alive) co_return;
        // The lookups keep no shared client, so there is none to reset before the refresh.
        if (available && stateOrDisconnected() == VpnConnectionState::connected && _ipRefreshHook)
            _scope.spawn("VPNService.ipRefreshOnLookupPort", _ipRefreshHook(VpnConnectionState::connected, true));
        log::info(QString(kVpnServiceEventsTag) + QString(" 🛡️ IP detection status from native: available=%1 fallback=%2 port=%3 (previousPort=%4 "
                                          "prevAvailable=%5)")
                                      .arg(available)
                                      .arg(fallback)
                                      .arg(port ? QString::number(*port) : "none")
                                      .arg(previous.port ? QString::number(*previous.port) : "none")
                                      .arg(previous.available));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure) log::warn(QString(kVpnServiceEventsTag) + " Error handling IP detection status: " + *failure);
}

Task<> VPNService::handleSplitTunnelIssue(Json payload) {
    const Liveness alive = _scope.watch();
    std::optional<QString> failure;
    try {
        VpnNotice issue{.kind = VpnNotice::Kind::splitTunnelIssue, .durationMs = 4000};
        issue.text = readText(payload, "summary").value_or(QString()).trimmed();
        issue.details = readText(payload, "details").value_or(QString());
        issue.apps = readTextList(payload, "affectedPackages").value_or(QStringList());
        const QString severity = readText(payload, "severity").value_or("warning");
        issue.information = severity == "info";
        if (!issue.information || !issue.apps.isEmpty()) notify(issue);
        log::warn(QString(kVpnServiceEventsTag) + " ⚠️ Split tunneling issue reported (severity=" + severity + "): " + issue.text + " " + issue.details +
                  " " + issue.apps.join(", "));

        const auto resolved = readTextList(payload, "resolvedPackages");
        const auto mode = readText(payload, "appBypassMode");
        std::optional<bool> enabled;
        if (const auto e = payload.find("appBypassEnabled"); e != payload.end() && e->is_boolean()) enabled = e->get<bool>();
        if ((resolved || mode || enabled) && _deps.mutateAndSaveSettings) {
            auto mutation = [resolved, mode, enabled](SavedSettings& s) {
                if (enabled) s.enableAppBypass = *enabled;
                if (mode && !mode->isEmpty()) s.appBypassMode = *mode;
                if (resolved) s.appBypassPackages = *resolved;
            };
            const SettingsWriteResult result = co_await _deps.mutateAndSaveSettings(mutation);
            if (!alive) co_return;
            if (SettingsWriteResultX::landed(result))
                log::info(QString(kVpnServiceEventsTag) + QString(" ✅ Persisted sanitized split tunneling preferences (count=%1).")
                                              .arg(resolved ? resolved->size() : 0));
            else
                log::error(QString(kVpnServiceEventsTag) + " ❌ Sanitized split tunneling preferences NOT persisted (result=" +
                           settingsWriteResultName(result) + "); native enforcement and stored settings have diverged.");
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure && alive) log::error(QString(kVpnServiceEventsTag) + " ❌ Failed to handle split tunneling issue: " + *failure);
}

void VPNService::handleClashApiStatus(const Json& payload) {
    try {
        _ports.clashApiAvailable = flagOf(payload, "available");
        _ports.clashApiInFallback = flagOf(payload, "fallback");
        const auto port = payload.find("port");
        _ports.clashApiPort = port != payload.end() && port->is_number_integer() && port->get<qint64>() >= 0
                                  ? std::optional<int>(int(port->get<qint64>()))
                                  : std::nullopt;
        if (!_ports.clashApiAvailable || !_ports.clashApiPort || *_ports.clashApiPort == 0) {
            _calibratedPort.reset();
            _calibratedEpoch.reset();
        }
        log::info(QString(kVpnServiceEventsTag) + QString(" ⚙️ Clash API status updated: available=%1 fallback=%2 port=%3")
                                      .arg(_ports.clashApiAvailable)
                                      .arg(_ports.clashApiInFallback)
                                      .arg(_ports.clashApiPort ? QString::number(*_ports.clashApiPort) : "none"));
        if (_clashApiListener) _clashApiListener->onClashApiAvailabilityChanged(_ports.clashApiAvailable);
        if (_pendingCalibration && _ports.clashApiPort && *_ports.clashApiPort > 0)
            _scope.spawn("VPNService.calibrateOnControllerStatus", calibrateSelector());
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceEventsTag) + " Error handling Clash API status: " + QString::fromUtf8(e.what()));
    }
}

} // namespace qn
