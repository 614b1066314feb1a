// Crashes of the core's library that the native side recovered: each reported once, with the
// event kept until the consent gate lets it go or drops it.
#include "core/log/log.h"
#include "services/vpn/vpn_service.h"

namespace qn {

namespace {
constexpr const char* kVpnServiceCrashTag = "[VPNService.events]";
constexpr const char* kAllZeroEventId = "00000000000000000000000000000000";

std::optional<QString> textField(const Json& p, const char* key) {
    const auto it = p.find(key);
    if (it == p.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + " is not a text");
    return toQString(it->get<std::string>());
}
} // namespace

Task<> VPNService::handleLibboxCrashRecovered(Json payload) {
    // Wrong types fail the call before anything is recorded.
    const QString rawSummary = textField(payload, "summary").value_or(QStringLiteral("Unknown crash"));
    qint64 logCount = 0;
    if (const auto it = payload.find("logCount"); it != payload.end() && !it->is_null()) {
        if (!it->is_number_integer()) throw std::invalid_argument("logCount is not an int");
        logCount = it->get<qint64>();
    }
    std::optional<qint64> recoveryId;
    if (const auto it = payload.find("recoveryId"); it != payload.end() && !it->is_null()) {
        if (!it->is_number()) throw std::invalid_argument("recoveryId is not a number");
        recoveryId = it->is_number_integer() ? it->get<qint64>() : qint64(it->get<double>());
    }
    auto sanitize = [this](const QString& text) { return _deps.telemetry ? _deps.telemetry->safeSummary(text) : text; };
    QStringList lastLogs;
    if (const auto it = payload.find("lastLogs"); it != payload.end() && !it->is_null()) {
        if (!it->is_array()) throw std::invalid_argument("lastLogs is not a list");
        for (const Json& line : *it)
            if (line.is_string()) lastLogs << sanitize(toQString(line.get<std::string>()));
    }
    const QString summary = sanitize(rawSummary);

    Json logsJson = Json::array();
    for (const QString& line : lastLogs) logsJson.push_back(toStd(line));
    Json fingerprintDoc = Json::object();
    fingerprintDoc["summary"] = toStd(summary);
    fingerprintDoc["logCount"] = logCount;
    fingerprintDoc["lastLogs"] = logsJson;
    const QString fingerprint = QString::fromStdString(dumpJson(fingerprintDoc));
    const bool newId = !recoveryId || recoveryId != _lastCrashRecoveryId;
    if (!newId || fingerprint == _lastCrashFingerprint) co_return;  // a repeat
    _lastCrashRecoveryId = recoveryId;
    _lastCrashFingerprint = fingerprint;

    log::warn(QString(kVpnServiceCrashTag) + " ⚠️ LIBBOX CRASH RECOVERED: " + summary);
    log::warn(QString(kVpnServiceCrashTag) + QString("    Log count: %1").arg(logCount));
    for (const QString& line : lastLogs) log::warn(QString(kVpnServiceCrashTag) + "    Last log: " + line);

    std::exception_ptr failure;
    try {
        if (_deps.telemetry) {
            Json crumb = Json::object();
            crumb["log_count"] = logCount;
            crumb["last_logs"] = logsJson;
            _deps.telemetry->addBreadcrumb("vpn.crash", "Libbox crash recovered: " + summary, crumb, TelemetryLevel::warning);
            Json recovery = Json::object();
            recovery["summary"] = toStd(summary);
            recovery["log_count"] = logCount;
            _deps.telemetry->addBreadcrumb("vpn.crash_recovery", "VPN native crash recovered", recovery, TelemetryLevel::warning);
            Json attrs = Json::object();
            attrs["crash_type"] = "libbox_native";
            attrs["summary"] = toStd(summary);
            attrs["log_count"] = logCount;
            attrs["last_logs"] = logsJson;
            co_await _deps.telemetry->log(QStringLiteral("VPN native crash recovered (tessa)"), TelemetryLevel::warning, attrs);
        }
        Json event = Json::object();
        event["summary"] = toStd(summary);
        event["log_count"] = logCount;
        event["last_logs"] = logsJson;
        _pendingCrashEvent = event;  // a newer report replaces one still waiting
        flushPendingCrashEvent();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString error = describeException(failure);
        if (_deps.telemetry) {
            DiagnosticBreadcrumbOptions o;
            o.level = TelemetryLevel::error;
            o.platform = QStringLiteral("linux");
            o.state = vpnStateName(_currentState);
            o.result = QStringLiteral("error");
            o.errorType = QStringLiteral("exception");
            o.safeSummary = sanitize(error);
            _deps.telemetry->addDiagnosticBreadcrumb("native_bridge", "vpn_service_events", "libbox_crash_recovery.report_failed",
                                                     std::move(o));
        }
        log::warn(QString(kVpnServiceCrashTag) + " Failed to report crash to Sentry: " + sanitize(error));
    }
    notify({.kind = VpnNotice::Kind::connectionIssue, .durationMs = 10000, .text = summary});
}

void VPNService::unregisterCrashGateListener() {
    if (!_crashGateListenerRegistered) return;
    if (_deps.telemetry && _crashGateListener) _deps.telemetry->removeDiagnosticGateListener(_crashGateListener);
    _crashGateListenerRegistered = false;
}

void VPNService::flushPendingCrashEvent() {
    if (!_pendingCrashEvent) return;
    if (!_deps.telemetry || _deps.telemetry->diagnosticConsentState() == DiagnosticConsentState::denied) {
        _pendingCrashEvent.reset();
        unregisterCrashGateListener();
        return;
    }
    if (_deps.telemetry->isInitialized() && _deps.telemetry->diagnosticConsentState() == DiagnosticConsentState::granted) {
        Json event = std::move(*_pendingCrashEvent);
        _pendingCrashEvent.reset();
        unregisterCrashGateListener();
        _scope.spawn("VPNService.crashEvent", sendCrashEvent(std::move(event)));
        return;
    }
    if (_crashGateListenerRegistered) return;
    if (!_crashGateListener) _crashGateListener = makeDiagnosticGateListener([this]() { flushPendingCrashEvent(); });
    _deps.telemetry->addDiagnosticGateListener(_crashGateListener);
    _crashGateListenerRegistered = true;
}

Task<> VPNService::sendCrashEvent(Json event) {
    try {
        ScopeCallback scope = [event](TelemetryScope& s) {
            s.setContext(QStringLiteral("libbox_crash"), event);
            s.setTag(QStringLiteral("vpn_crash_kind"), QStringLiteral("libbox_fatal_recovery_v1"));
        };
        const QString id =
            co_await _deps.telemetry->captureMessage(QStringLiteral("[LIBBOX] native crash recovered"), TelemetryLevel::warning, scope);
        if (!id.isEmpty() && id != QLatin1String(kAllZeroEventId))
            log::info(QString(kVpnServiceCrashTag) + " Libbox crash recovery event queued for delivery: " + id);
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceCrashTag) + " Libbox crash recovery event capture failed: " + QString::fromUtf8(e.what()));
    }
}

} // namespace qn
