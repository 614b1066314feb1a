/*
 * Turns breadcrumbs, events, structured logs and the scope user into calls on one crash-report
 * client, each call first passing a gate made of the initialised flag, the build settings and the
 * consent state. The auth, HTTP, VPN and diagnostic crumbs all end in addBreadcrumb, which stamps
 * the time and masks IP addresses. Diagnostic calls also need a confirmed grant and run through
 * the stricter sanitizers first. Failures are caught and written to the console log, and the event
 * calls then answer with the empty id. Nothing is reported until markAsInitialized has run.
 */
#include "services/telemetry/sentry_service.h"
#include "services/telemetry/sentry_service_detail.h"

#include "core/async/spawn.h"
#include "core/config/build_config.h"
#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "core/service_root.h"
#include "utils/diagnostic_ip_redactor.h"
#include "utils/uri_redactor.h"

namespace qn {

namespace {
// A second, tighter cut for the message and tags of a diagnostic event. The summary sanitizer has
// already cut at 160, so a 200-character message shrinks to 157 characters plus "...", then to 77
// plus "...".
constexpr qsizetype kDiagnosticValueCap = 80;

// Takes an exception_ptr so that a catch (...) block, which has no typed exception at hand, can
// still describe what was thrown.
void consoleError(const QString& prefix, std::exception_ptr error) {
    qn::log::warn(QStringLiteral("[SentryService] ") + prefix + describeException(error));
}
} // namespace

QString toString(DiagnosticConsentState state) {
    switch (state) {
    case DiagnosticConsentState::unknown: return QStringLiteral("DiagnosticConsentState.unknown");
    case DiagnosticConsentState::granted: return QStringLiteral("DiagnosticConsentState.granted");
    case DiagnosticConsentState::denied: return QStringLiteral("DiagnosticConsentState.denied");
    }
    // Reached only by a value outside the three enumerators. Leaving out a default case lets a
    // compiler warn when a new state is added but not named here.
    return QStringLiteral("DiagnosticConsentState.unknown");
}

SentryService& SentryService::instance() {
    return RootInstance<SentryService>::get("SentryService");
}

SentryService::SentryService(SentryClient& client, Clock& clock) : _client(client), _clock(clock) {}

bool SentryService::isEnabled() {
    const BuildConfig& config = BuildConfig::instance();
    // The flag defaults to false, so a build that does not set it reports nothing. The placeholder
    // is searched for inside the address, so it also counts when other text surrounds it.
    return config.flag("enableSentry", false) &&
           !config.string("sentryDsnHosted").contains(QLatin1String(kDsnPlaceholder));
}

// Flag and options are stored before the listeners run, so a listener that asks for isInitialized
// or releaseVersion already sees the new state. A second call replaces the options and notifies
// again.
void SentryService::markAsInitialized(const SentryOptions& options) {
    _isInitialized = true;
    _options = options;
    qn::log::info(QStringLiteral("[SentryService] Sentry marked as initialized"));
    _notifyDiagnosticGateListeners();
}

std::optional<QString> SentryService::releaseVersion() const {
    if (!_options || _options->release.isEmpty()) return std::nullopt;
    const QString& release = _options->release;
    const QString version = release.mid(release.lastIndexOf(QLatin1Char('@')) + 1);
    if (version.isEmpty()) return std::nullopt;
    return version;
}

// ---------------------------------------------------------------- consent and gate listeners

void SentryService::setDiagnosticConsentGranted(bool granted) {
    // A false is a refusal, not a missing answer: denied closes every gate, while unknown closes
    // only the diagnostic one.
    setDiagnosticConsentState(granted ? DiagnosticConsentState::granted : DiagnosticConsentState::denied);
}

void SentryService::setDiagnosticConsentState(DiagnosticConsentState state) {
    // Setting the same state again neither reaches the client nor wakes the listeners, so callers
    // may repeat it freely.
    if (state == _diagnosticConsentState) return;
    _diagnosticConsentState = state;
    // Reports leave only on a confirmed grant: an unknown consent (a grant that could not be read
    // back, a read slower than its bound) sends nothing.
    _client.setConsent(state);
    // Comes after the client has been told, so a listener that reports at once meets a client that
    // already holds the new consent.
    _notifyDiagnosticGateListeners();
}

void SentryService::addDiagnosticGateListener(const DiagnosticGateListener& listener) {
    if (!listener) return;
    // Equal handles are kept once, so a listener registered twice still runs once per notification
    // and one removal is enough.
    if (std::find(_gateListeners.begin(), _gateListeners.end(), listener) != _gateListeners.end()) return;
    _gateListeners.push_back(listener);
}

// Needs a handle equal to the registered one; an unknown handle changes nothing. A listener
// removed while a notification is running is still called in that round, because the round walks
// its own copy.
void SentryService::removeDiagnosticGateListener(const DiagnosticGateListener& listener) {
    _gateListeners.erase(std::remove(_gateListeners.begin(), _gateListeners.end(), listener), _gateListeners.end());
}

void SentryService::_notifyDiagnosticGateListeners() {
    if (_gateListeners.empty()) return;
    // A copy: listeners may add or remove listeners, themselves included, while they run.
    const std::vector<DiagnosticGateListener> snapshot = _gateListeners;
    for (const auto& listener : snapshot) {
        // The try sits inside the loop so that one throwing listener does not keep the later ones
        // from hearing of the change.
        try {
            if (*listener) (*listener)();
        } catch (...) {
            consoleError(QStringLiteral("Diagnostic gate listener threw: "), std::current_exception());
        }
    }
}

// ---------------------------------------------------------------- breadcrumbs

void SentryService::addBreadcrumb(const QString& category, const QString& message, const Json& data,
                                  SentryLevel level) {
    // An unknown consent passes this gate, so crumbs are gathered before the user's answer is
    // known; only a denied one stops them here.
    if (!gateOpen()) return;
    try {
        Json crumb = Json::object();
        crumb["timestamp"] = toStd(_clock.nowUtc().toString(Qt::ISODateWithMs));
        crumb["category"] = toStd(category);
        crumb["message"] = toStd(DiagnosticIpRedactor::redact(message));
        // A list, text or null given as data becomes an empty object instead of failing the crumb.
        crumb["data"] = data.is_object() ? DiagnosticIpRedactor::tree(data) : Json::object();
        crumb["level"] = toStd(sentryLevelName(level));
        _client.addBreadcrumb(std::move(crumb));
    } catch (...) {
        consoleError(QStringLiteral("Failed to add breadcrumb: "), std::current_exception());
    }
}

bool SentryService::_shouldKeepDiagnosticBreadcrumb(const QString& key) {
    // Started by the first throttled crumb, so the stored times count from that moment and not
    // from program start.
    if (!_diagnosticStopwatch) _diagnosticStopwatch.emplace(_clock);
    const qint64 now = _diagnosticStopwatch->elapsedMs();
    auto it = _lastDiagnosticBreadcrumbMs.constFind(key);
    // A refused crumb does not renew the stored time. With crumbs of one key at 0, 20 000, 29 999
    // and 30 000 ms, the first and last are kept; if refusals moved the time, a steady stream
    // would stay silent.
    if (it != _lastDiagnosticBreadcrumbMs.constEnd() && now - *it < kDiagnosticThrottleMs) return false;
    _lastDiagnosticBreadcrumbMs.insert(key, now);
    return true;
}

void SentryService::addDiagnosticBreadcrumb(const QString& category, const QString& component, const QString& phase,
                                            DiagnosticBreadcrumbOptions options) {
    if (!diagnosticGateOpen()) return;
    try {
        // The key leaves out the component, so two components in the same category and phase share
        // one slot. A bypassing crumb skips the check altogether and so does not start a new
        // waiting time for others.
        if (!options.bypassThrottle && !_shouldKeepDiagnosticBreadcrumb(category + QLatin1Char(':') + phase)) return;
        Json data = Json::object();
        data["phase"] = toStd(phase);
        data["component"] = toStd(component);
        if (options.platform) data["platform"] = toStd(*options.platform);
        if (options.state) data["state"] = toStd(*options.state);
        if (options.result) data["result"] = toStd(*options.result);
        if (options.errorType) data["error_type"] = toStd(*options.errorType);
        if (options.durationMs) data["duration_ms"] = *options.durationMs;
        if (options.safeSummary) data["safe_summary"] = toStd(*options.safeSummary);
        // Copied last, so a caller's own "phase" or "result" entry replaces the one set from the
        // arguments above.
        if (options.data.is_object())
            for (auto it = options.data.begin(); it != options.data.end(); ++it) data[it.key()] = it.value();
        // The data is sanitized and capped here; the phase, used as the message, gets only the IP
        // masking of addBreadcrumb.
        addBreadcrumb(category, phase, sentry_detail::sanitizeDiagnosticData(data), options.level);
    } catch (...) {
        consoleError(QStringLiteral("Failed to add diagnostic breadcrumb: "), std::current_exception());
    }
}

void SentryService::addAuthBreadcrumb(const QString& message, bool success, const Json& additionalData) {
    Json data{{"success", success}};
    // An additional "success" entry replaces the field in the data, but the level below still
    // follows the argument.
    if (additionalData.is_object())
        for (auto it = additionalData.begin(); it != additionalData.end(); ++it) data[it.key()] = it.value();
    addBreadcrumb(QStringLiteral("auth"), message, data, success ? SentryLevel::info : SentryLevel::warning);
}

void SentryService::addHttpBreadcrumb(const Json& extra, const QString& method, std::optional<int> statusCode,
                                      const QString& url) {
    // addBreadcrumb asks the same gate again; asking here first spares the URL redaction when the
    // crumb would be refused anyway.
    if (!gateOpen()) return;
    const QString redactedUrl = UriRedactor::redactString(url);
    Json data = Json::object();
    data["method"] = toStd(method);
    data["url"] = toStd(redactedUrl);
    if (statusCode) data["status_code"] = *statusCode;
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) data[it.key()] = it.value();
    // Status 399 is info and 400 is error. A request with no status at all counts as info too.
    const SentryLevel level = (!statusCode || *statusCode < 400) ? SentryLevel::info : SentryLevel::error;
    addBreadcrumb(QStringLiteral("http"), method + QLatin1Char(' ') + redactedUrl, data, level);
}

void SentryService::addVpnBreadcrumb(const QString& message, const Json& data) {
    addBreadcrumb(QStringLiteral("vpn"), message, data.is_object() ? data : Json::object(), SentryLevel::info);
}

// ---------------------------------------------------------------- events

Task<QString> SentryService::captureMessage(QString message, SentryLevel level, ScopeCallback withScope) {
    if (!gateOpen()) co_return emptyEventId();
    QString id = emptyEventId();
    try {
        id = co_await _client.captureMessage(message, level, std::move(withScope));
    } catch (...) {
        consoleError(QStringLiteral("Failed to capture message: "), std::current_exception());
        id = emptyEventId();
    }
    co_return id;
}

// Never rethrows what the client throws: a closed gate and a failed capture both answer with the
// empty id, so a caller cannot tell the two apart by the result.
Task<QString> SentryService::captureException(std::exception_ptr error, QString stackTrace, ScopeCallback withScope) {
    if (!gateOpen()) co_return emptyEventId();
    QString id = emptyEventId();
    try {
        id = co_await _client.captureException(error, stackTrace, std::move(withScope));
    } catch (...) {
        consoleError(QStringLiteral("Failed to capture exception: "), std::current_exception());
        id = emptyEventId();
    }
    co_return id;
}

// Sanitizes message, tags and data up front, then hands over to captureMessage, which checks its
// own gate and catches failures of the client.
Task<QString> SentryService::captureDiagnosticEvent(QString context, Json data, SentryLevel level, QString message,
                                                    std::map<QString, QString> tags) {
    if (!diagnosticGateOpen()) co_return emptyEventId();
    std::map<QString, QString> cleanTags;
    Json cleanData;
    QString cleanMessage;
    try {
        cleanMessage = sentry_detail::capString(sanitizeDiagnosticSummary(message), kDiagnosticValueCap);
        for (const auto& [k, v] : tags) {
            const QString key = sentry_detail::capString(sanitizeDiagnosticSummary(k), kDiagnosticValueCap);
            // A key of nothing but white space is empty after trimming and is dropped with its
            // value. Different keys can also become one: two UUID keys both turn into "[uuid]",
            // and the later in map order wins.
            if (key.isEmpty()) continue;
            cleanTags[key] = sentry_detail::capString(sanitizeDiagnosticSummary(v), kDiagnosticValueCap);
        }
        cleanData = sentry_detail::sanitizeStructuredData(data);
    } catch (...) {
        consoleError(QStringLiteral("Failed to capture message: "), std::current_exception());
        // When sanitizing fails the event is given up, so unsanitized text is not sent in its
        // place.
        co_return emptyEventId();
    }
    // Holds copies, so the callback does not depend on this coroutine's locals whenever the client
    // runs it.
    ScopeCallback scope = [cleanTags, cleanData, context](SentryScope& s) {
        for (const auto& [k, v] : cleanTags) s.setTag(k, v);
        // Empty data adds no context block. The context name is passed on as given, unlike the tag
        // keys.
        if (cleanData.is_object() && !cleanData.empty()) s.setContext(context, cleanData);
    };
    co_return co_await captureMessage(cleanMessage, level, std::move(scope));
}

// ---------------------------------------------------------------- structured logs

Json sentry_detail::convertAttributes(const Json& attributes) {
    Json out = Json::object();
    if (!attributes.is_object()) return out;
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        const Json& v = it.value();
        if (v.is_null()) continue;
        // The integer test must come before the general number test, which is true for integers as
        // well. So 3 becomes "integer", 2.5 becomes "double", and a list such as [1,2] ends in the
        // last branch as the string "[1,2]".
        if (v.is_boolean()) out[it.key()] = Json{{"type", "boolean"}, {"value", v}};
        else if (v.is_number_integer()) out[it.key()] = Json{{"type", "integer"}, {"value", v}};
        else if (v.is_number()) out[it.key()] = Json{{"type", "double"}, {"value", v.get<double>()}};
        else if (v.is_string()) out[it.key()] = Json{{"type", "string"}, {"value", v}};
        else out[it.key()] = Json{{"type", "string"}, {"value", dumpJson(v)}};
    }
    return out;
}

Task<> SentryService::log(QString message, SentryLevel level, Json attributes) {
    if (!gateOpen()) co_return;
    QString redacted = message;
    try {
        redacted = DiagnosticIpRedactor::redact(message);
        // Masking runs before the conversion, while nested values are still a tree; afterwards
        // lists and objects are flat JSON strings.
        const Json redactedAttributes =
            attributes.is_object() ? DiagnosticIpRedactor::tree(attributes) : Json::object();
        _client.sendLog(level, redacted, sentry_detail::convertAttributes(redactedAttributes));
    } catch (...) {
        // The console line quotes the address-free form, as the report would have carried it.
        qn::log::warn(QStringLiteral("[SentryService] Failed to send log \"") + redacted + QStringLiteral("\": ") +
                  describeException(std::current_exception()));
    }
}

// Passes on the task of log without being a coroutine itself. The arguments are moved into log's
// own parameters, so they outlive this call.
Task<> SentryService::logInfo(QString message, Json attributes) {
    return log(std::move(message), SentryLevel::info, std::move(attributes));
}
Task<> SentryService::logWarning(QString message, Json attributes) {
    return log(std::move(message), SentryLevel::warning, std::move(attributes));
}
Task<> SentryService::logError(QString message, Json attributes) {
    return log(std::move(message), SentryLevel::error, std::move(attributes));
}

// ---------------------------------------------------------------- scope user

QString SentryService::pseudonymousUserIdForEmail(const QString& email) {
    // Trimming and lower-casing come before the hash, so differently cased or padded spellings of
    // one address give one id: the prefix followed by 64 hex digits.
    return QStringLiteral("email_sha256:") + crypto::toHexLower(crypto::sha256(email.trimmed().toLower().toUtf8()));
}

Task<> SentryService::setUserContext(std::optional<QString> subscriptionPlan, QString subscriptionStatus,
                                     QString userId) {
    if (!gateOpen()) co_return;
    try {
        Json data{{"subscription_status", toStd(subscriptionStatus)}};
        if (subscriptionPlan) data["subscription_plan"] = toStd(*subscriptionPlan);
        // The whole user is replaced, so a plan from an earlier call does not linger when this one
        // has none. Capturing by reference relies on configureScope running the callback before it
        // returns.
        _client.configureScope([&](SentryScope& scope) { scope.user = Json{{"id", toStd(userId)}, {"data", data}}; });
        qn::log::info(QStringLiteral("[SentryService] User context set for userId: ") + userId);
    } catch (...) {
        consoleError(QStringLiteral("Failed to set user context: "), std::current_exception());
    }
}

Task<> SentryService::clearUserContext() {
    if (!gateOpen()) co_return;
    try {
        _client.configureScope([](SentryScope& scope) { scope.user = nullptr; });
        qn::log::info(QStringLiteral("[SentryService] User context cleared"));
    } catch (...) {
        consoleError(QStringLiteral("Failed to clear user context: "), std::current_exception());
    }
}

} // namespace qn
