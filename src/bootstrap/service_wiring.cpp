/*
 * Connects singleton services to one another through callbacks, so that none of them has to know
 * the others directly. API path options, with their key-value store and remote flags, are set as
 * defaults; crash recovery gets a native call to await; settings gets a factory for write guards.
 * Apart from the telemetry binding, which is a function-local static and so is created on the
 * first call only, the wiring is handed over again on each call.
 */
#include "bootstrap/service_wiring.h"

#include "bootstrap/bootstrap_timing.h"
#include "core/async/spawn.h"
#include "native/native_channels.h"
#include "native/vpn_protocol.h"
#include "storage/account_write_guard.h"
#include "services/api/api_path_service.h"
#include "services/settings/remote_config_service.h"
#include "storage/safe_storage_service.h"
#include "services/settings/settings_service.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/telemetry/crash_recovery_service.h"
#include "services/telemetry/sentry_service.h"
#include "core/service_root.h"

namespace qn {

namespace {
// Folds the two expected native failures into a status, so the caller can tell a platform without
// the method from one that reported an error. Other exceptions pass through to whoever awaits the
// task.
Task<NativeCrashLogAnswer> askNativeForCrashLogs() {
    NativeCrashLogAnswer answer;
    try {
        answer.value = co_await native::MethodChannel(native::kVpnChannel).invokeMethod(native::vpn_methods::checkForCrashLogs);
    } catch (const native::MissingPluginException&) {
        answer.status = NativeCrashLogAnswer::Status::notImplemented;
    } catch (const native::PlatformException& e) {
        answer.status = NativeCrashLogAnswer::Status::platformError;
        answer.error = e.message;
    }
    co_return answer;
}

// The origin list cache lives in the key-value store.
class KeyValueApiPathStore final : public ApiPathStore {
public:
    std::optional<Json> read(const QString& key) override {
        return SafeStorageService::instance().read(key, QStringLiteral("ApiPathService"));
    }
    bool write(const QString& key, const Json& value) override {
        return SafeStorageService::instance().write(key, value, QStringLiteral("ApiPathService"));
    }
    bool remove(const QString& key) override {
        return SafeStorageService::instance().remove(key, QStringLiteral("ApiPathService"));
    }
};
} // namespace

void wireServices() {
    auto& sentry = SentryService::instance();

    ApiPathServiceOptions apiPaths;
    apiPaths.store = std::make_shared<KeyValueApiPathStore>();
    // The flag is looked up at each call rather than captured here, so later remote configuration
    // values are seen.
    apiPaths.remoteBool = [](const QString& key) { return RemoteConfigService::instance().getBool(key); };
    apiPaths.telemetry = &sentry;
    ApiPathService::setDefaultOptions(std::move(apiPaths));

    // Storage helpers have no owner to hand a reporter to; they find the facade bound here.
    static RootBinding<Telemetry> telemetryBinding(sentry, "Telemetry");

    CrashRecoveryService::instance().setChannelCall([] { return askNativeForCrashLogs(); });

    // Settings writes scoped to an account are bound to the sign-in session that issued them.
    SettingsService::instance().setWriteGuardFactory([](const QString& purpose) -> SettingsService::WriteGuard {
        // The session is captured when the factory runs, and the returned check compares against
        // that same guard later. It is held by shared_ptr because std::function needs a copyable
        // callable, and all copies then share one guard.
        auto guard = std::make_shared<AccountWriteGuard>(AccountWriteGuard::session(purpose));
        return [guard](const QString& p) { return guard->permits(p); };
    });
}

} // namespace qn
