#include "bootstrap/service_wiring.h"

#include "bootstrap/bootstrap_timing.h"
#include "core/async/spawn.h"
#include "native/native_channels.h"
#include "native/vpn_protocol.h"
#include "storage/account_write_guard.h"
#include "services/api/api_path_service.h"
#include "services/api/api_telemetry_hooks.h"
#include "services/settings/remote_config_service.h"
#include "storage/safe_storage_service.h"
#include "services/settings/settings_diagnostics.h"
#include "services/settings/settings_service.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/telemetry/crash_recovery_service.h"
#include "services/telemetry/sentry_service.h"
#include "storage/storage_reporter.h"

namespace qn {

namespace {
SentryLevel levelFromName(const QString& level) {
    if (level == "debug") return SentryLevel::debug;
    if (level == "warning") return SentryLevel::warning;
    if (level == "error") return SentryLevel::error;
    if (level == "fatal") return SentryLevel::fatal;
    return SentryLevel::info;
}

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

Json toJsonMap(const QVariantMap& map) {
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QVariant& v = it.value();
        if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) out[toStd(it.key())] = v.toLongLong();
        else out[toStd(it.key())] = toStd(v.toString());
    }
    return out;
}
} // namespace

void wireServices() {
    auto& sentry = SentryService::instance();

    ApiPathServiceOptions apiPaths;
    apiPaths.store = std::make_shared<KeyValueApiPathStore>();
    apiPaths.remoteBool = [](const QString& key) { return RemoteConfigService::instance().getBool(key); };
    ApiPathService::setDefaultOptions(std::move(apiPaths));

    StorageReporterHooks storage;
    storage.isInitialized = [] { return SentryService::instance().isInitialized(); };
    storage.consent = [] {
        switch (SentryService::instance().diagnosticConsentState()) {
        case DiagnosticConsentState::granted: return DiagnosticConsent::granted;
        case DiagnosticConsentState::denied: return DiagnosticConsent::denied;
        default: return DiagnosticConsent::unknown;
        }
    };
    storage.addDiagnosticBreadcrumb = [](const StorageDiagnosticBreadcrumb& b) {
        DiagnosticBreadcrumbOptions o;
        o.level = levelFromName(b.level);
        if (!b.platform.isEmpty()) o.platform = b.platform;
        if (!b.state.isEmpty()) o.state = b.state;
        if (!b.result.isEmpty()) o.result = b.result;
        if (!b.errorType.isEmpty()) o.errorType = b.errorType;
        if (!b.safeSummary.isEmpty()) o.safeSummary = b.safeSummary;
        o.data = b.data;
        o.bypassThrottle = b.bypassThrottle;
        SentryService::instance().addDiagnosticBreadcrumb(b.category, b.component, b.phase, o);
    };
    storage.addBreadcrumb = [](const QString& category, const QString& message, const Json& data, const QString& level) {
        SentryService::instance().addBreadcrumb(category, message, data, levelFromName(level));
    };
    storage.captureMessage = [](const QString& message, const QString& level) {
        spawn("storage.captureMessage", SentryService::instance().captureMessage(message, levelFromName(level)));
    };
    storage.captureException = [](const QString& error, const QString& stack, const std::map<QString, QString>& tags) {
        auto exception = std::make_exception_ptr(std::runtime_error(error.toStdString()));
        ScopeCallback scope = [tags](SentryScope& s) {
            for (const auto& [k, v] : tags) s.setTag(k, v);
        };
        spawn("storage.captureException", SentryService::instance().captureException(exception, stack, scope));
    };
    storage.sanitizeDiagnosticSummary = [](const QString& text) { return SentryService::sanitizeDiagnosticSummary(text); };
    storage.addDiagnosticGateListener = [](std::function<void()> listener) {
        SentryService::instance().addDiagnosticGateListener(std::make_shared<std::function<void()>>(std::move(listener)));
    };
    storage.markStorageReady = [] { AppCrashDetectionService::instance().setStorageReady(true); };
    StorageReporter::instance().setHooks(std::move(storage));

    ApiTelemetryHooks::addBreadcrumb() = [](const QString& category, const QString& message, const Json& data) {
        SentryService::instance().addBreadcrumb(category, message, data);
    };

    setBootstrapTelemetry({[] { return SentryService::instance().isInitialized(); },
                           [](const QString& level, const QString& message, const QVariantMap& attributes) {
                               auto& s = SentryService::instance();
                               const Json attrs = toJsonMap(attributes);
                               if (level == "warning") spawn("bootstrap.log", s.logWarning(message, attrs));
                               else if (level == "error") spawn("bootstrap.log", s.logError(message, attrs));
                               else spawn("bootstrap.log", s.logInfo(message, attrs));
                           }});

    CrashRecoveryService::instance().setChannelCall([] { return askNativeForCrashLogs(); });

    setSettingsBreadcrumbSink([](const SettingsBreadcrumb& b) {
        auto& s = SentryService::instance();
        if (b.component.isEmpty()) {
            s.addBreadcrumb(b.category, b.phase, b.data, levelFromName(b.level));
            return;
        }
        DiagnosticBreadcrumbOptions o;
        o.level = levelFromName(b.level);
        if (!b.platform.isEmpty()) o.platform = b.platform;
        if (!b.result.isEmpty()) o.result = b.result;
        o.data = b.data;
        s.addDiagnosticBreadcrumb(b.category, b.component, b.phase, o);
    });
    // Settings writes scoped to an account are bound to the sign-in session that issued them.
    SettingsService::instance().setWriteGuardFactory([](const QString& purpose) -> SettingsService::WriteGuard {
        auto guard = std::make_shared<AccountWriteGuard>(AccountWriteGuard::session(purpose));
        return [guard](const QString& p) { return guard->permits(p); };
    });
    (void)sentry;
}

} // namespace qn
