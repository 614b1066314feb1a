/*
 * Brings up crash reporting during start-up and supplies the hooks that filter or redact outgoing
 * data. initializeSentry resolves the release, picks the endpoint, starts the client with the
 * hooks, marks the service as initialised, and then reads consent, tags the scope and sends a
 * first log. That order matters, because the scope set-up and the zone error report do nothing
 * until the service counts as initialised. Uncaught task errors arrive through the handler set by
 * installZoneErrorHandler and are printed even when no reporter is available.
 */
#include "bootstrap/sentry_bootstrap.h"
#include "core/time/required_clock.h"

#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/config/build_config.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "services/telemetry/sentry_event_filter.h"
#include "services/telemetry/sentry_service.h"
#include "exceptions/app_exception.h"
#include "utils/diagnostic_ip_redactor.h"
#include "utils/telemetry_privacy.h"

#include <QCoreApplication>

namespace qn {

namespace {
// Upper limit on how long a slow remote configuration can delay the start of the client.
constexpr qint64 kRemoteConfigWaitMs = 2500;
constexpr qint64 kConsentBoundMs = 1000;
const char* const kSelfHostedKey = "features.self_hosted_sentry_enabled";

SentryPackageInfo defaultPackageInfo() {
    // The version set on the running application wins; the compiled-in one is used only when that
    // is empty.
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = QStringLiteral(QN_APP_VERSION);
    return {version, BuildConfig::instance().string("buildNumber")};
}

// Built outside coroutines: GCC 12 mishandles braced JSON temporaries in coroutine frames.
Json zoneErrorHint() { return Json{{"source", kZoneErrorSource}}; }

Json loggingEnabledAttributes(const SentryOptions& options) {
    Json attributes{{"sdk_name", toStd(options.sdkName)},
                    {"sdk_version", toStd(options.sdkVersion)},
                    {"environment", toStd(options.environment)},
                    {"release", toStd(options.release)}};
    // The key is left out when there is no build number, rather than sent as null.
    if (options.dist) attributes["dist"] = toStd(*options.dist);
    return attributes;
}

// Takes the error and the stack text by value so that the coroutine holds its own copies across
// the await; the client is a plain pointer and must outlive the call. A failed report ends as a
// console warning and is not raised again as a new error.
Task<> captureZoneError(SentryClient* client, std::exception_ptr error, QString stackTrace) {
    try {
        const ScopeCallback noScope;
        const QString eventId = co_await client->captureException(error, stackTrace, noScope, zoneErrorHint());
        Q_UNUSED(eventId);
    } catch (...) {
        qn::log::warn(QStringLiteral("[Main] Zone error report failed: ") +
                      describeException(std::current_exception()));
    }
}

// Sentry's own breadcrumb record; the rebuilt record keeps the known fields only.
Json rebuildBreadcrumb(const Json& redacted) {
    Json out = Json::object();
    // Absent keys are skipped, not written as null. The check is also needed because operator[] on
    // a const JSON object must not be given a missing key.
    for (const char* key : {"timestamp", "category", "message", "data", "level", "type"})
        if (redacted.contains(key)) out[key] = redacted[key];
    return out;
}
} // namespace

// Builds identifier@version+build. Version 1.4.0 with build 212 gives a release ending in
// "@1.4.0+212" and dist "212"; with an empty build number the release ends in "@1.4.0" and dist is
// not set. An empty version becomes "unknown", and an exception from the package lookup yields
// "@unknown" without a dist, so the caller gets a usable release either way.
SentryReleaseInfo _resolveSentryReleaseInfo(const std::function<SentryPackageInfo()>& packageInfo) {
    try {
        const SentryPackageInfo info = packageInfo ? packageInfo() : defaultPackageInfo();
        SentryReleaseInfo out;
        out.version = info.version.isEmpty() ? QStringLiteral("unknown") : info.version;
        QString suffix;
        if (!info.buildNumber.isEmpty()) {
            out.dist = info.buildNumber;
            suffix = QLatin1Char('+') + info.buildNumber;
        }
        out.release = QLatin1String(kSentryAppIdentifier) + QLatin1Char('@') + out.version + suffix;
        return out;
    } catch (...) {
        qn::log::warn(QStringLiteral("[Sentry] Failed to resolve package info: ") +
                      describeException(std::current_exception()));
        return {QLatin1String(kSentryAppIdentifier) + QStringLiteral("@unknown"), std::nullopt,
                QStringLiteral("unknown")};
    }
}

void _configureGlobalSentryScope(const SentryReleaseInfo& info, SentryService& service) {
    // Requires markAsInitialized to have run first; called earlier, this returns without setting
    // any tag.
    if (!service.isInitialized()) return;
    try {
        service.client().configureScope([&](SentryScope& scope) {
            scope.setTag(QStringLiteral("app_brand"), QStringLiteral("quorbixnet"));
            scope.setTag(QStringLiteral("app_identifier"), QLatin1String(kSentryAppIdentifier));
            scope.setTag(QStringLiteral("sentry_project"), QStringLiteral("quorbixnet-app"));
            scope.setTag(QStringLiteral("release_version"), info.version);
            if (info.dist && !info.dist->isEmpty()) scope.setTag(QStringLiteral("release_build"), *info.dist);
            Json identity{{"brand", "quorbixnet"},
                          {"identifier", kSentryAppIdentifier},
                          {"project", "quorbixnet-app"},
                          {"release", toStd(info.release)}};
            if (info.dist) identity["dist"] = toStd(*info.dist);
            scope.setContext(QStringLiteral("app_identity"), identity);
        });
    } catch (...) {
        qn::log::warn(QStringLiteral("[Sentry] Failed to configure global scope: ") +
                      describeException(std::current_exception()));
    }
}

// The dependencies are taken by value so that their callbacks stay alive in the coroutine frame
// across the awaits. Optional callbacks that are not set are skipped.
Task<> initializeSentry(SentryBootstrapDependencies deps) {
    SentryService& service = deps.service ? *deps.service : SentryService::instance();
    SentryClient& client = service.client();
    Clock& clock = requiredClock(deps.clock, "initializeSentry");

    // On this path the service is never marked as initialised, so zone errors are only printed.
    if (!SentryService::isEnabled()) {
        qn::log::info(QStringLiteral("[Sentry] DSN not configured, running without Sentry"));
        co_return;
    }

    const SentryReleaseInfo release = _resolveSentryReleaseInfo(deps.packageInfo);

    if (deps.loadCachedRemoteConfig) {
        try {
            // The result is ignored: after a time-out start-up goes on just as it does after a
            // completed load. The load comes before the flag is read below, so that a cached value
            // can take effect.
            co_await withTimeout(deps.loadCachedRemoteConfig(), kRemoteConfigWaitMs, clock);
        } catch (...) {
            // The self-hosted endpoint is the default; a missing document changes nothing.
        }
    }
    bool selfHosted = true;
    if (deps.readRemoteBool) {
        try {
            // Only an explicit false selects the hosted endpoint; a missing value or an exception
            // keeps the self-hosted one.
            selfHosted = deps.readRemoteBool(QString::fromLatin1(kSelfHostedKey)).value_or(true);
        } catch (...) {
            selfHosted = true;
        }
    }

    // Filled by the callback below and tested right after init returns, so the callback has to run
    // during that call.
    std::optional<SentryOptions> stored;
    client.init([&](SentryOptions& options) {
        const BuildConfig& config = BuildConfig::instance();
        options.dsn = config.string(selfHosted ? "sentryDsnSelfHosted" : "sentryDsnHosted");
        options.sampleRate = 1.0;  // sampling happens in the before-send hook
        // The flag decides more than the address: self-hosted turns off traces and session
        // tracking, while hosted samples traces at 0.2, about one in five.
        options.tracesSampleRate = selfHosted ? 0.0 : 0.2;
        options.environment = QStringLiteral("production");
        options.release = release.release;
        options.dist = release.dist;
        options.enableLogs = true;
        options.attachThreads = true;
        options.enableAutoSessionTracking = !selfHosted;
        options.beforeSend = makeSentryBeforeSend(service);
        options.beforeBreadcrumb = sentryBeforeBreadcrumb;
        options.beforeSendLog = sentryBeforeSendLog;
        // Copied after the last assignment, so the transport and the service get the complete
        // options, hooks included.
        stored = options;
        qn::log::info(QStringLiteral("[Sentry] Initialized with environment: ") + options.environment);
    });
    // Leaves before markAsInitialized, so the service is not reported as ready when the client has
    // no options.
    if (!stored) throw StateError(QStringLiteral("crash-report client started without options"));
    // The sink is replaced before the service is marked as initialised, so reports gated on that
    // state already find it in place.
    if (deps.makeTransport) client.setSink(deps.makeTransport(*stored));
    service.markAsInitialized(*stored);

    if (deps.readConsentWithBound) {
        try {
            // The reader is given the limit and is also held to it from outside, so one that
            // ignores its argument cannot stall start-up. Neither a time-out nor a failure stops
            // the remaining steps.
            co_await withTimeout(deps.readConsentWithBound(kConsentBoundMs), kConsentBoundMs, clock);
        } catch (...) {
            qn::log::warn(QStringLiteral("[Sentry] Consent read failed: ") +
                          describeException(std::current_exception()));
        }
    }

    _configureGlobalSentryScope(release, service);

    // Reads the options back from the service, so it must stay after markAsInitialized.
    Json attributes = loggingEnabledAttributes(*service.options());
    co_await service.logInfo(QStringLiteral("Sentry logging enabled"), attributes);
}

// Prints first and reports second, so the console line does not depend on the reporter. Exceptions
// raised in here are swallowed, since an error handler that throws would itself produce another
// error.
void handleZoneError(std::exception_ptr error, const QString& stackTrace, SentryService* service) {
    try {
        qn::log::error(QStringLiteral("[Main] Zone error: ") + TelemetryPrivacy::redactText(describeException(error)) +
                       QLatin1Char('\n') + TelemetryPrivacy::redactText(stackTrace));
        // Before the composition root exists there is no reporter: the console line is all.
        SentryService* facade = service ? service : RootInstance<SentryService>::find();
        if (!facade || !facade->isInitialized()) return;
        captureZoneError(&facade->client(), error, stackTrace);
    } catch (...) {
    }
}

void installZoneErrorHandler() {
    setZoneErrorHandler([](std::exception_ptr error, const QString& label) {
        // The task label stands in for a stack trace: a label "sync" is reported as "at sync".
        handleZoneError(error, QStringLiteral("at ") + label);
    });
}

// ---------------------------------------------------------------- hooks

std::optional<Json> redactDiagnosticEvent(const Json& event) {
    try {
        return DiagnosticIpRedactor::tree(event);
    } catch (...) {
        // Logs only the type of the exception, not its message, so that no text from the
        // unredacted event can reach the console through it. The empty result stands for an
        // omitted event.
        qn::log::warn(QStringLiteral("[Sentry] Diagnostic event omitted: privacy projection failed (") +
                      exceptionTypeName(std::current_exception()) + QLatin1Char(')'));
        return std::nullopt;
    }
}

BeforeSendHook makeSentryBeforeSend(SentryService& service) {
    SentryService* s = &service;
    // The filter gets a callback instead of a value, so it can ask for the consent state as it is
    // at that moment; consent is read only after the hook is installed. The service is held by
    // plain pointer and must outlive the hook, while copies of the hook share one filter.
    auto filter = std::make_shared<SentryEventFilter>([s] { return s->diagnosticConsentState(); });
    return [filter](Json event, Json hint) { return filter->beforeSend(std::move(event), std::move(hint)); };
}

std::optional<Json> sentryBeforeBreadcrumb(Json breadcrumb, Json) {
    if (breadcrumb.is_null()) return std::nullopt;
    // Redaction runs on the whole record first, and the known fields are then copied from the
    // redacted result.
    return rebuildBreadcrumb(DiagnosticIpRedactor::tree(breadcrumb));
}

std::optional<Json> sentryBeforeSendLog(Json log) {
    // The contains check comes first because operator[] on a mutable JSON object would insert a
    // null "body" into records that lack one.
    if (log.contains("body") && log["body"].is_string())
        log["body"] = toStd(DiagnosticIpRedactor::redact(toQString(log["body"].get<std::string>())));
    if (log.contains("attributes") && log["attributes"].is_object()) {
        // Keys are redacted too, so the object is built anew instead of being edited while it is
        // iterated.
        Json rebuilt = Json::object();
        for (auto it = log["attributes"].begin(); it != log["attributes"].end(); ++it) {
            const std::string key = toStd(DiagnosticIpRedactor::redact(toQString(it.key())));
            const Json& attr = it.value();
            // Only string values are rewritten, and they come out with just "type" and "value".
            // Numbers, booleans and other shapes are copied unchanged under the redacted key.
            if (attr.is_object() && attr.contains("value") && attr["value"].is_string())
                rebuilt[key] = Json{{"type", "string"},
                                    {"value", toStd(DiagnosticIpRedactor::redact(
                                                  toQString(attr["value"].get<std::string>())))}};
            else
                rebuilt[key] = attr;
        }
        log["attributes"] = rebuilt;
    }
    return log;
}

} // namespace qn
