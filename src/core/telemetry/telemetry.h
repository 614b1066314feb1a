#pragma once
// The one door to crash reporting: breadcrumbs, events, structured logs and the consent gate.
// The crash-report facade implements it; the root hands it to whoever reports. Implementations
// never throw and never block.
#include "core/async/task.h"
#include "core/json/json.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qn {

enum class TelemetryLevel { debug, info, warning, error, fatal };
QString telemetryLevelName(TelemetryLevel level);  // "debug", "info", ...

enum class DiagnosticConsentState { unknown, granted, denied };

// Tags, contexts and user of one event (or of the global scope).
struct TelemetryScope {
    std::map<QString, QString> tags;
    Json contexts = Json::object();
    Json user;  // null when there is none
    QStringList fingerprint;  // grouping of the event; empty: the service's default

    void setTag(const QString& key, const QString& value) { tags[key] = value; }
    void setContext(const QString& key, Json value) { contexts[toStd(key)] = std::move(value); }
};
using ScopeCallback = std::function<void(TelemetryScope&)>;

// Identity is the pointer: adding the same listener twice keeps one entry.
using DiagnosticGateListener = std::shared_ptr<std::function<void()>>;
inline DiagnosticGateListener makeDiagnosticGateListener(std::function<void()> callback) {
    return std::make_shared<std::function<void()>>(std::move(callback));
}

struct DiagnosticBreadcrumbOptions {
    TelemetryLevel level = TelemetryLevel::info;
    std::optional<QString> platform;
    std::optional<QString> state;
    std::optional<QString> result;
    std::optional<QString> errorType;
    std::optional<QString> safeSummary;
    std::optional<qint64> durationMs;
    Json data = Json::object();
    bool bypassThrottle = false;
};

class Telemetry {
public:
    virtual ~Telemetry() = default;

    // --- gates ---
    virtual bool isInitialized() const = 0;
    virtual DiagnosticConsentState diagnosticConsentState() const = 0;
    // Reporting switched on for the build with a real crash-report address.
    virtual bool reportingConfigured() const { return true; }
    // The version and build of the release that reports ("1.2.3+45"); none when unknown.
    virtual std::optional<QString> releaseVersion() const { return std::nullopt; }
    // Run whenever the reporter becomes initialised or the consent changes.
    virtual void addDiagnosticGateListener(const DiagnosticGateListener& listener) = 0;
    virtual void removeDiagnosticGateListener(const DiagnosticGateListener& listener) = 0;

    // --- breadcrumbs ---
    virtual void addBreadcrumb(const QString& category, const QString& message, const Json& data = Json::object(),
                               TelemetryLevel level = TelemetryLevel::info) = 0;
    // A breadcrumb of the VPN road: category "vpn", level info, a copy of the data.
    virtual void addVpnBreadcrumb(const QString& message, const Json& data) {
        addBreadcrumb(QStringLiteral("vpn"), message, data.is_object() ? data : Json::object(), TelemetryLevel::info);
    }
    // Kept only with consent; one per category and phase within the throttle window unless bypassed.
    virtual void addDiagnosticBreadcrumb(const QString& category, const QString& component, const QString& phase,
                                         DiagnosticBreadcrumbOptions options = {}) = 0;

    // --- events: the event id, or the all-zero id when nothing was sent ---
    virtual Task<QString> captureMessage(QString message, TelemetryLevel level, ScopeCallback withScope = {}) = 0;
    virtual Task<QString> captureException(std::exception_ptr error, QString stackTrace,
                                           ScopeCallback withScope = {}) = 0;

    // --- structured logs ---
    virtual Task<> log(QString message, TelemetryLevel level, Json attributes = Json::object()) = 0;

    // A text reduced to what may leave the device: secrets and addresses masked, white space
    // collapsed, cut to the summary length.
    virtual QString safeSummary(const QString& text) const = 0;
};

} // namespace qn
