// Work owed across an elevation restart, and the native runners' diagnostics.
#include "core/log/log.h"
#include "models/saved_settings.h"
#include "services/settings/settings_service.h"
#include "services/vpn/vpn_native_api.h"
#include "services/vpn/vpn_service.h"

#include <cmath>

namespace qn {

namespace {
constexpr const char* kVpnServiceElevationTag = "[VPNService.elevation]";

// An int as is, another number truncated, numeric text parsed.
std::optional<qint64> looseInt(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<qint64>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return qint64(std::trunc(d));
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 v = toQString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

QString textForm(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return QStringLiteral("unknown");
    if (it->is_string()) return toQString(it->get<std::string>());
    return QString::fromStdString(dumpJson(*it));
}

bool flag(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    const QString text = it->is_string() ? toQString(it->get<std::string>()) : QString::fromStdString(dumpJson(*it));
    return text.toLower() == QLatin1String("true");
}
} // namespace

void VPNService::handleVPNDiagnostic(const Json& raw) {
    try {
        const Json payload = raw.is_object() ? raw : Json::object();
        const qint64 depth = looseInt(payload, "op_depth").value_or(-1);
        const std::optional<qint64> timestamp = looseInt(payload, "timestamp");
        const QString component = textForm(payload, "component");
        const QString decision = textForm(payload, "decision");
        const QString phase = textForm(payload, "op_phase");
        const bool running = flag(payload, "is_running");
        const bool active = flag(payload, "service_active");
        if (!_deps.telemetry) return;
        DiagnosticBreadcrumbOptions o;
        o.platform = QStringLiteral("windows");
        o.state = QString("is_running=%1 service_active=%2 op_depth=%3 op_phase=%4")
                      .arg(running ? "true" : "false", active ? "true" : "false")
                      .arg(depth)
                      .arg(phase);
        Json data = Json::object();
        data["decision"] = toStd(decision);
        data["is_running"] = running;
        data["service_active"] = active;
        data["op_depth"] = depth;
        data["op_phase"] = toStd(phase);
        if (timestamp) data["native_ts_ms"] = *timestamp;
        o.data = std::move(data);
        _deps.telemetry->addDiagnosticBreadcrumb("native_bridge", component, "vpn.windows_runner." + component + "." + decision,
                                                 std::move(o));
    } catch (const std::exception& e) {
        log::warn(QString(kVpnServiceElevationTag) + " ⚠️ Failed to forward onVPNDiagnostic breadcrumb: " + QString::fromUtf8(e.what()));
    }
}

Task<> VPNService::handlePendingLinuxElevationActions() {
    const VpnClaimHandle claimed = claim("linux_elevation_resume");
    std::exception_ptr failure;
    try {
        const SharedFuture<void> ready = claimed->ready;
        co_await ready;
        const SavedSettings settings = co_await loadSettings();
        bool isAdmin = false;
        if (_deps.native) {
            const bool answer = co_await _deps.native->checkAdminPrivileges();
            isAdmin = answer;
        }
        const bool pending = settings.linuxPendingElevatedReconnect;
        // Absent counts as not elevated: an unchanged answer needs no write.
        const bool changed = pending || settings.linuxIsAdmin.value_or(false) != isAdmin;
        if (changed && _deps.mutateAndSaveSettings) {
            std::function<void(SavedSettings&)> mutation = [isAdmin](SavedSettings& s) {
                s.linuxIsAdmin = isAdmin;
                s.linuxPendingElevatedReconnect = false;
            };
            const SettingsWriteResult saved = co_await _deps.mutateAndSaveSettings(std::move(mutation));
            Q_UNUSED(saved);
        }
        if (pending) {
            log::info(QString(kVpnServiceElevationTag) + QString(" Pending elevated reconnect cleared (elevated=%1)").arg(isAdmin ? "true" : "false"));
            if (isAdmin) {
                try {
                    co_await startVpnAfterElevation();
                } catch (const std::exception& e) {
                    log::warn(QString(kVpnServiceElevationTag) + " Pending Linux elevated reconnect failed: " + QString::fromUtf8(e.what()));
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    claimed->release();
    if (failure) std::rethrow_exception(failure);
}

Task<> VPNService::startVpnAfterElevation() {
    std::function<Task<>()> action = [this]() { return dispatchDoConnect(); };
    co_await dispatchGuardedStart("linux_elevation_resume", std::nullopt, std::move(action));
}

Task<> VPNService::dispatchDoConnect() {
    const bool dispatched = co_await doConnectVpn();
    log::info(QString(kVpnServiceElevationTag) + QString(" doConnectVpn dispatched=%1").arg(dispatched ? "true" : "false"));
}

} // namespace qn
