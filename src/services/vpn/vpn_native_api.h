#pragma once
// The native side's VPN and core channels, typed: one call per native method, with the argument
// shape the native side reads and the reading of its reply. Services reach the native side only
// through this; the root hands it the channel ends. Calls throw native::PlatformException or
// native::MissingPluginException as the channel raised them.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/native/method_channel.h"
#include "services/telemetry/crash_log_source.h"

#include <QString>
#include <optional>

namespace qn {

// The rule-set dispatch a start carries when it made a fingerprint.
struct RuleSetDispatch {
    qint64 operationId = 0;
    QString fingerprint;
};

// "loadVPNPreference": on Linux the call that starts the tunnel.
struct VpnPreference {
    QString config;  // the configuration document, JSON text
    bool autoConfigureProxy = false;
    std::optional<RuleSetDispatch> dispatch;
};

struct UrlTestRequest {
    QString nodeConfig;  // JSON text
    QString testUrl;
    qint64 timeoutMs = 8000;
    QString selectorTag = QStringLiteral("proxy");
};

class VpnNativeApi final : public CrashLogSource {
public:
    VpnNativeApi(const native::MethodInvoker& vpnChannel, const native::MethodInvoker& coreChannel)
        : _vpn(vpnChannel), _core(coreChannel) {}

    // A bool, or a map {confirmed, running, starting, quiescent}, as answered.
    Task<Json> isRunning();
    Task<> loadVPNPreference(VpnPreference preference);
    // The reply as answered (a bool, none or a start hand-off map).
    Task<Json> doConnectVpn(std::optional<RuleSetDispatch> dispatch);
    Task<> connectForNodeSwitching(QString config);
    Task<> disconnectForNodeSwitching(QString config);
    // The stop result as answered.
    Task<Json> stopVPN(QString opId, bool nativeStopAck);
    Task<> refreshVPNStatus();
    // {selectedTag, selectedLatency} or none, as answered.
    Task<Json> getAutoSelectorInfo(QString selectorTag);
    Task<bool> isobtainedNecessaryPermissions();
    Task<> restoreUserAutoReconnectPreference(bool enabled);
    Task<bool> clearSystemProxy();
    Task<bool> checkAdminPrivileges();
    Task<bool> requestAdminPrivileges();
    Task<bool> setCapabilityOnPath(QString path);
    // "getExecutableCapabilities": whether the executable holds the network-administration capability.
    Task<bool> hasCapNetAdmin(QString path);
    Task<> restartApp();
    Task<> restartFromInstallDir(QString installDir);
    Task<bool> getWindowsDiagnosticsEnabled();
    // The delay in milliseconds; throws std::runtime_error when the reply is not an integer.
    Task<qint64> performUrlTest(UrlTestRequest request);
    // The last run's crash logs, or null.
    Task<Json> checkForCrashLogs() override;
    // On the core channel; throws std::runtime_error when the reply is not a text.
    Task<QString> getCoreVersion();

private:
    Task<bool> askBool(const char* method, Json arguments = nullptr);

    const native::MethodInvoker& _vpn;
    const native::MethodInvoker& _core;
};

} // namespace qn
