#pragma once
// Crash-report set-up: endpoint choice, release identity, client options and hooks, the facade's
// initialisation, the global scope, and the guarded-zone handler.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/time/clock.h"
#include "services/telemetry/sentry_client.h"

#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace qn {

class SentryService;

struct SentryPackageInfo {
    QString version;
    QString buildNumber;
};

struct SentryReleaseInfo {
    QString release;
    std::optional<QString> dist;
    QString version;
};

// Collaborators of the set-up; an empty callback means the collaborator is not there.
struct SentryBootstrapDependencies {
    SentryService* service = nullptr;  // default: SentryService::instance() and its client
    Clock* clock = nullptr;
    // Throws when the package information cannot be read. Default: application version and the
    // build number supplied with the build.
    std::function<SentryPackageInfo()> packageInfo;
    // The remote configuration's cached document, and a boolean key of it (nullopt: absent/unreadable).
    std::function<Task<>()> loadCachedRemoteConfig;
    std::function<std::optional<bool>(const QString& key)> readRemoteBool;
    // One shared, bounded read of the stored privacy consent; it sets the facade's consent state.
    std::function<Task<>(qint64 boundMs)> readConsentWithBound;
    // The transport for the chosen address; unset: the client keeps the sink it has.
    std::function<std::shared_ptr<EventSink>(const SentryOptions&)> makeTransport;
};

constexpr const char* kSentryAppIdentifier = "com.zelquist.quorbixnet";
constexpr const char* kZoneErrorSource = "guarded_zone_handler";

Task<> initializeSentry(SentryBootstrapDependencies deps = {});

SentryReleaseInfo _resolveSentryReleaseInfo(const std::function<SentryPackageInfo()>& packageInfo);
void _configureGlobalSentryScope(const SentryReleaseInfo& info, SentryService& service);

// Prints the error; reports it through the client once the facade is initialised (the root's
// facade when none is given). Never throws.
void handleZoneError(std::exception_ptr error, const QString& stackTrace, SentryService* service = nullptr);
// Sends errors of spawned work to handleZoneError.
void installZoneErrorHandler();

// Hooks of the client.
BeforeSendHook makeSentryBeforeSend(SentryService& service);
std::optional<Json> sentryBeforeBreadcrumb(Json breadcrumb, Json hint);
std::optional<Json> sentryBeforeSendLog(Json log);
// The event with every text and key passed through the IP redactor; nullopt drops the event.
std::optional<Json> redactDiagnosticEvent(const Json& event);

} // namespace qn
