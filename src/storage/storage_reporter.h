#pragma once
// The storage layer's way to the crash reporter. Storage code is made of static helpers with no
// owner to hand them a collaborator, so they report through the Telemetry the composition root
// binds; without one every report is printed only. Nothing here throws.
#include "core/telemetry/telemetry.h"

#include <QString>
#include <exception>
#include <map>

namespace qn {

class StorageReporter {
public:
    static bool isInitialized();
    static DiagnosticConsentState consent();
    static void addDiagnosticBreadcrumb(const QString& category, const QString& component, const QString& phase,
                                        const DiagnosticBreadcrumbOptions& options);
    static void addBreadcrumb(const QString& category, const QString& message, const Json& data,
                              TelemetryLevel level = TelemetryLevel::info);
    // Not awaited: the report runs on its own.
    static void captureMessage(const QString& message, TelemetryLevel level);
    static void captureException(std::exception_ptr error, const QString& stack,
                                 const std::map<QString, QString>& tags = {});
    static QString sanitizeDiagnosticSummary(const QString& text);
    // Dropped when no reporter is bound: nothing would ever open the gate.
    static void addDiagnosticGateListener(const DiagnosticGateListener& listener);
    static void removeDiagnosticGateListener(const DiagnosticGateListener& listener);
};

// Fallback when no reporter sanitiser is bound: collapse white space and cut to 160 characters.
QString collapseAndCutSummary(const QString& text);

} // namespace qn
