#pragma once
// The crash-report client: options, global scope, breadcrumb buffer, events and structured logs.
// Finished envelopes go to an EventSink, the transport. Without one nothing is sent and a capture
// reports the empty event id.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/random.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"

#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qn {

using SentryLevel = TelemetryLevel;
// The platform of events raised in the application's own code.
inline constexpr const char* kSentryOwnPlatform = "native";
inline QString sentryLevelName(SentryLevel level) { return telemetryLevelName(level); }
QString logLevelName(SentryLevel level);
using SentryScope = TelemetryScope;

using BeforeSendHook = std::function<Task<std::optional<Json>>(Json event, Json hint)>;
using BeforeBreadcrumbHook = std::function<std::optional<Json>(Json breadcrumb, Json hint)>;
using BeforeSendLogHook = std::function<std::optional<Json>(Json log)>;

struct SentryOptions {
    QString dsn;
    double sampleRate = 1.0;
    std::optional<double> tracesSampleRate;
    QString environment;
    QString release;
    std::optional<QString> dist;
    bool enableLogs = false;
    bool attachThreads = false;
    bool enableAutoSessionTracking = true;
    QString sdkName = QStringLiteral("sentry.native.quorbixnet");
    QString sdkVersion = QStringLiteral("1.0.0");
    BeforeSendHook beforeSend;
    BeforeBreadcrumbHook beforeBreadcrumb;
    BeforeSendLogHook beforeSendLog;
};

// Where finished events and logs go (the transport).
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void sendEvent(const Json& event) = 0;
    virtual void sendLog(const Json& log) = 0;
    // Consent withdrawn: what waits to be sent is dropped.
    virtual void discardPending() {}
};

// Keeps what it is sent, for tests.
class MemoryEventSink final : public EventSink {
public:
    explicit MemoryEventSink(size_t capacity = 200) : _capacity(capacity) {}
    void sendEvent(const Json& event) override { push(_events, event); }
    void sendLog(const Json& log) override { push(_logs, log); }
    const std::deque<Json>& events() const { return _events; }
    const std::deque<Json>& logs() const { return _logs; }
    void clear() { _events.clear(); _logs.clear(); }

private:
    void push(std::deque<Json>& list, const Json& item) {
        list.push_back(item);
        while (list.size() > _capacity) list.pop_front();
    }
    size_t _capacity;
    std::deque<Json> _events;
    std::deque<Json> _logs;
};

class SentryClient {
public:
    static constexpr size_t kMaxBreadcrumbs = 100;
    static const QString& emptyEventId();

    static SentryClient& instance();
    explicit SentryClient(Clock& clock, RandomSource& random = RandomSource::instance());

    // Runs the configuration callback on fresh options and starts the client with them.
    void init(const std::function<void(SentryOptions&)>& configure);
    bool isEnabled() const { return _options.has_value(); }
    const SentryOptions* options() const { return _options ? &*_options : nullptr; }

    // nullptr: no transport.
    void setSink(std::shared_ptr<EventSink> sink);
    EventSink* sink() const { return _sink.get(); }

    // The user's diagnostic consent, the one rule of what the client does: breadcrumbs are kept in
    // memory unless it is denied; events and logs reach the transport only once it is granted (made
    // before then, they are dropped), also for a capture that was already under way. Anything but a
    // grant empties the transport.
    void setConsent(DiagnosticConsentState consent);
    bool collecting() const { return _consent != DiagnosticConsentState::denied; }
    bool sending() const { return _consent == DiagnosticConsentState::granted; }
    // One trace per run: every structured log carries it.
    const QString& traceId() const { return _traceId; }

    SentryScope& scope() { return _scope; }
    void configureScope(const ScopeCallback& callback) { callback(_scope); }

    // Breadcrumb JSON: timestamp, category, message, data, level. Passes the before-breadcrumb hook.
    void addBreadcrumb(Json breadcrumb, Json hint = Json::object());
    const std::deque<Json>& breadcrumbs() const { return _breadcrumbs; }

    // Event ids are 32 lower-case hex digits; the empty id when nothing was sent.
    Task<QString> captureMessage(QString message, SentryLevel level, ScopeCallback withScope = {});
    Task<QString> captureException(std::exception_ptr error, QString stackTrace, ScopeCallback withScope = {},
                                   Json hint = Json::object());
    Task<QString> captureEvent(Json event, Json hint = Json::object(), ScopeCallback withScope = {});

    // Structured log with typed attributes ({"key": {"type": ..., "value": ...}}), its level as the
    // log protocol names it ("warn", not "warning") and the run's trace id.
    void sendLog(SentryLevel level, const QString& body, Json attributes = Json::object());

private:
    Json buildEnvelope(Json event, const ScopeCallback& withScope);

    Clock& _clock;
    RandomSource& _random;
    std::optional<SentryOptions> _options;
    std::shared_ptr<EventSink> _sink;
    SentryScope _scope;
    std::deque<Json> _breadcrumbs;
    DiagnosticConsentState _consent = DiagnosticConsentState::unknown;
    QString _traceId;
};

// Runtime type name of an exception ("std.runtime_error"), for events and diagnostic records.
QString exceptionTypeName(std::exception_ptr error);

} // namespace qn
