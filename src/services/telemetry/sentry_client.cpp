/*
 * Builds crash-report events and structured logs and hands them to the sink once consent, sampling
 * and hooks let them through. captureMessage and captureException only shape an event;
 * captureEvent does the gating, merges scope and breadcrumbs through buildEnvelope, awaits the
 * before-send hook and checks consent again. Breadcrumbs gather in a bounded buffer that later
 * events copy. Nothing is collected or sent until init has set the options. Each path redacts
 * after its hook, so a hook cannot put back what redaction removes.
 */
#include "services/telemetry/sentry_client.h"

#include "core/async/spawn.h"
#include "core/crypto/crypto.h"
#include "core/service_root.h"
#include "utils/telemetry_privacy.h"

#include <QStringList>
#include <QThread>
#include <cxxabi.h>
#include <typeinfo>

namespace qn {

QString exceptionTypeName(std::exception_ptr error) {
    if (!error) return QStringLiteral("Null");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const char* mangled = typeid(e).name();
        int status = 0;
        // __cxa_demangle allocates its result with malloc, hence the std::free below, which also
        // accepts the null of a failed call. "St13runtime_error" becomes "std::runtime_error" and
        // is returned as "std.runtime_error"; if demangling fails, the mangled name is used.
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
        std::free(demangled);
        // "::" reads as an IPv6 address to the redactors; dots keep the name intact.
        return name.replace(QStringLiteral("::"), QStringLiteral("."));
    } catch (const QString&) {
        return QStringLiteral("QString");
    } catch (...) {
        return QStringLiteral("UnknownException");
    }
}

// The structured-log protocol's levels: trace, debug, info, warn, error, fatal.
QString logLevelName(SentryLevel level) {
    return level == SentryLevel::warning ? QStringLiteral("warn") : sentryLevelName(level);
}

const QString& SentryClient::emptyEventId() {
    static const QString id(32, QLatin1Char('0'));
    return id;
}

SentryClient& SentryClient::instance() {
    return RootInstance<SentryClient>::get("SentryClient");
}

SentryClient::SentryClient(Clock& clock, RandomSource& random)
    : _clock(clock), _random(random), _traceId(crypto::toHexLower(crypto::secureRandomBytes(16))) {}

// Replaces the options as a whole, so nothing carries over from an earlier init. An empty callback
// starts the client with the defaults.
void SentryClient::init(const std::function<void(SentryOptions&)>& configure) {
    SentryOptions options;
    if (configure) configure(options);
    _options = std::move(options);
}

void SentryClient::setSink(std::shared_ptr<EventSink> sink) { _sink = std::move(sink); }

void SentryClient::setConsent(DiagnosticConsentState consent) {
    // Must be stored first, since sending() below reads it.
    _consent = consent;
    // Reports waiting in the transport leave only under a grant.
    if (!sending() && _sink) _sink->discardPending();
}

void SentryClient::addBreadcrumb(Json breadcrumb, Json hint) {
    if (!_options || !collecting()) return;
    if (_options->beforeBreadcrumb) {
        auto kept = _options->beforeBreadcrumb(std::move(breadcrumb), std::move(hint));
        if (!kept) return;
        breadcrumb = std::move(*kept);
    }
    // Whatever the hooks did, nothing leaves with addresses, credentials or e-mail addresses.
    _breadcrumbs.push_back(TelemetryPrivacy::redactTree(breadcrumb));
    while (_breadcrumbs.size() > kMaxBreadcrumbs) _breadcrumbs.pop_front();
}

Json SentryClient::buildEnvelope(Json event, const ScopeCallback& withScope) {
    // Works on a copy of the global scope, so tags or a fingerprint set by withScope mark this
    // event alone.
    SentryScope scope = _scope;
    if (withScope) withScope(scope);

    // Identity, time, release, tags and contexts overwrite what the event brought along; only its
    // level is kept if present. _options must be set here, which captureEvent has checked.
    event["event_id"] = toStd(crypto::toHexLower(crypto::secureRandomBytes(16)));
    event["timestamp"] = toStd(_clock.nowUtc().toString(Qt::ISODateWithMs));
    event["platform"] = kSentryOwnPlatform;
    if (!event.contains("level")) event["level"] = "error";
    event["release"] = toStd(_options->release);
    if (_options->dist) event["dist"] = toStd(*_options->dist);
    event["environment"] = toStd(_options->environment);
    event["sdk"] = Json{{"name", toStd(_options->sdkName)}, {"version", toStd(_options->sdkVersion)}};
    Json tags = Json::object();
    for (const auto& [k, v] : scope.tags) tags[toStd(k)] = toStd(v);
    event["tags"] = tags;
    event["contexts"] = scope.contexts;
    if (!scope.user.is_null()) event["user"] = scope.user;
    if (!scope.fingerprint.isEmpty()) event["fingerprint"] = toJson(scope.fingerprint);
    Json crumbs = Json::array();
    for (const auto& b : _breadcrumbs) crumbs.push_back(b);
    event["breadcrumbs"] = Json{{"values", crumbs}};
    return event;
}

Task<QString> SentryClient::captureEvent(Json event, Json hint, ScopeCallback withScope) {
    if (!_options || !sending()) co_return emptyEventId();
    // A rate of 1.0 draws no random number. At 0.25, a draw of 0.1 is sent and a draw of 0.25 or
    // more is dropped.
    if (_options->sampleRate < 1.0 && _random.nextDouble() >= _options->sampleRate) co_return emptyEventId();
    Json envelope = buildEnvelope(std::move(event), withScope);
    if (_options && _options->beforeSend) {
        // The hook is copied because init may replace _options while the call is suspended, which
        // would destroy the function being awaited.
        auto hook = _options->beforeSend;
        auto kept = co_await hook(std::move(envelope), std::move(hint));
        if (!kept) co_return emptyEventId();
        envelope = std::move(*kept);
    }
    // The hook may have waited: the refusal or the transport may have changed meanwhile.
    if (!_sink || !sending()) co_return emptyEventId();
    envelope = TelemetryPrivacy::redactTree(envelope);
    _sink->sendEvent(envelope);
    // Read from the envelope as the hook left it, so the caller gets the id that was sent.
    co_return toQString(envelope.value("event_id", std::string()));
}

Task<QString> SentryClient::captureMessage(QString message, SentryLevel level, ScopeCallback withScope) {
    Json event = Json::object();
    event["level"] = toStd(sentryLevelName(level));
    event["message"] = Json{{"formatted", toStd(message)}};
    co_return co_await captureEvent(std::move(event), Json::object(), std::move(withScope));
}

Task<QString> SentryClient::captureException(std::exception_ptr error, QString stackTrace, ScopeCallback withScope,
                                             Json hint) {
    Json frames = Json::array();
    // Each non-empty line becomes a frame with its trimmed text as the function name. An empty
    // trace yields no frames, and then the "stacktrace" key is left out.
    for (const QString& line : stackTrace.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        frames.push_back(Json{{"function", toStd(line.trimmed())}});
    Json exception{{"type", toStd(exceptionTypeName(error))},
                   {"value", toStd(describeException(error))},
                   {"mechanism", Json{{"type", "generic"}, {"handled", true}}}};
    if (!frames.empty()) exception["stacktrace"] = Json{{"frames", frames}};
    Json event = Json::object();
    event["level"] = "error";
    if (_options && _options->attachThreads) {
        const auto threadId = quint64(reinterpret_cast<quintptr>(QThread::currentThreadId()));
        QString name = QThread::currentThread() ? QThread::currentThread()->objectName() : QString();
        if (name.isEmpty()) name = QStringLiteral("main");
        // The same id goes into the exception and the thread entry, which is how the two are
        // linked. Both are read before the first suspension, on the thread that runs this body.
        exception["thread_id"] = threadId;
        event["threads"] = Json{{"values", Json::array({Json{{"id", threadId},
                                                             {"name", toStd(name)},
                                                             {"crashed", true},
                                                             {"current", true}}})}};
    }
    event["exception"] = Json{{"values", Json::array({exception})}};
    co_return co_await captureEvent(std::move(event), std::move(hint), std::move(withScope));
}

void SentryClient::sendLog(SentryLevel level, const QString& body, Json attributes) {
    // One check is enough here, unlike in captureEvent: the log hook is synchronous, so consent
    // and sink are not re-read after it.
    if (!_options || !_options->enableLogs || !_sink || !sending()) return;
    // The protocol wants seconds: 1500 ms is written as 1.5.
    Json log{{"timestamp", double(_clock.epochMs()) / 1000.0},
             {"trace_id", toStd(_traceId)},
             {"level", toStd(logLevelName(level))},
             {"body", toStd(body)},
             {"attributes", attributes.is_object() ? attributes : Json::object()}};
    if (_options->beforeSendLog) {
        auto kept = _options->beforeSendLog(std::move(log));
        if (!kept) return;
        log = std::move(*kept);
    }
    _sink->sendLog(TelemetryPrivacy::redactTree(log));
}

} // namespace qn
