/*
 * Declares the reporting facade, an implementation of Telemetry on top of a borrowed client and
 * clock. Two nested gates steer it: gateOpen admits ordinary reports unless consent is denied, and
 * diagnosticGateOpen asks for a grant as well. The service starts uninitialised with unknown
 * consent, so markAsInitialized must come before any report and a granted consent before any
 * diagnostic one. The state has no lock of its own, so callers must not use one instance from
 * several threads at once.
 */
#pragma once
// The one door through which the client reports to the crash-report service: breadcrumbs, events,
// structured logs and the pseudonymous scope user, behind the initialisation and consent gates.
// Nothing here throws or blocks; everything that leaves passes the redactors.
#include "core/async/task.h"
#include "core/json/json.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"
#include "services/telemetry/sentry_client.h"

#include <QHash>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qn {

QString toString(DiagnosticConsentState state);  // "DiagnosticConsentState.granted"

class SentryService final : public Telemetry {
public:
    // Applies to each pair of category and phase separately, so one busy phase does not hold back
    // another.
    static constexpr qint64 kDiagnosticThrottleMs = 30'000;
    static constexpr const char* kDsnPlaceholder = "YOUR_SENTRY_DSN_HERE";

    static SentryService& instance();
    // Both references are kept, not owned: client and clock must outlive the service.
    explicit SentryService(SentryClient& client, Clock& clock);
    // A copy would carry its own consent, listeners and throttle times, which would then drift
    // apart from the first.
    SentryService(const SentryService&) = delete;
    SentryService& operator=(const SentryService&) = delete;

    static const QString& emptyEventId() { return SentryClient::emptyEventId(); }
    // Reporting switched on for the build and a real hosted address configured.
    static bool isEnabled();

    // --- state ---
    bool isInitialized() const override { return _isInitialized; }
    // Null until markAsInitialized has run. The pointer leads into the service's own storage, so a
    // later markAsInitialized changes what it shows.
    const SentryOptions* options() const { return _options ? &*_options : nullptr; }
    DiagnosticConsentState diagnosticConsentState() const override { return _diagnosticConsentState; }
    // Calls made directly on the client do not pass the gates of this class.
    SentryClient& client() const { return _client; }

    void markAsInitialized(const SentryOptions& options);
    std::optional<QString> releaseVersion() const override;
    bool reportingConfigured() const override { return isEnabled(); }

    // --- consent and gate listeners ---
    void setDiagnosticConsentGranted(bool granted);
    void setDiagnosticConsentState(DiagnosticConsentState state);
    void addDiagnosticGateListener(const DiagnosticGateListener& listener) override;
    void removeDiagnosticGateListener(const DiagnosticGateListener& listener) override;

    // --- breadcrumbs ---
    void addBreadcrumb(const QString& category, const QString& message, const Json& data = Json::object(),
                       SentryLevel level = SentryLevel::info) override;
    void addDiagnosticBreadcrumb(const QString& category, const QString& component, const QString& phase,
                                 DiagnosticBreadcrumbOptions options = {}) override;
    void addAuthBreadcrumb(const QString& message, bool success, const Json& additionalData = Json::object());
    void addHttpBreadcrumb(const Json& data, const QString& method, std::optional<int> statusCode,
                           const QString& url);
    void addVpnBreadcrumb(const QString& message, const Json& data) override;

    // --- events ---
    Task<QString> captureMessage(QString message, SentryLevel level, ScopeCallback withScope = {}) override;
    // Arguments are taken by value because the coroutine can suspend after the caller's own
    // variables are gone.
    Task<QString> captureException(std::exception_ptr error, QString stackTrace, ScopeCallback withScope = {}) override;
    Task<QString> captureDiagnosticEvent(QString context, Json data, SentryLevel level, QString message,
                                         std::map<QString, QString> tags);

    // --- structured logs ---
    Task<> log(QString message, SentryLevel level, Json attributes = Json::object()) override;
    Task<> logInfo(QString message, Json attributes = Json::object());
    Task<> logWarning(QString message, Json attributes = Json::object());
    Task<> logError(QString message, Json attributes = Json::object());

    // --- scope user ---
    Task<> setUserContext(std::optional<QString> subscriptionPlan, QString subscriptionStatus, QString userId);
    Task<> clearUserContext();
    static QString pseudonymousUserIdForEmail(const QString& email);

    // --- sanitizers ---
    static QString sanitizeDiagnosticSummary(const QString& text);
    // Gives code that knows only the Telemetry interface access to the static sanitizer.
    QString safeSummary(const QString& text) const override { return sanitizeDiagnosticSummary(text); }

private:
    // Denied consent shuts every gate: nothing is kept or sent, whatever the operation.
    bool gateOpen() const {
        return _isInitialized && isEnabled() && _diagnosticConsentState != DiagnosticConsentState::denied;
    }
    // Once initialised and enabled, granted opens both gates, unknown opens only gateOpen, and
    // denied opens neither.
    bool diagnosticGateOpen() const {
        return gateOpen() && _diagnosticConsentState == DiagnosticConsentState::granted;
    }
    bool _shouldKeepDiagnosticBreadcrumb(const QString& key);
    void _notifyDiagnosticGateListeners();

    SentryClient& _client;
    Clock& _clock;
    bool _isInitialized = false;
    std::optional<SentryOptions> _options;
    DiagnosticConsentState _diagnosticConsentState = DiagnosticConsentState::unknown;
    // Listeners are called in the order they were added.
    std::vector<DiagnosticGateListener> _gateListeners;
    // Empty until the first crumb that goes through the throttle.
    std::optional<Stopwatch> _diagnosticStopwatch;
    // Maps "category:phase" to the stopwatch time of the last crumb kept under that key.
    QHash<QString, qint64> _lastDiagnosticBreadcrumbMs;
};

} // namespace qn
