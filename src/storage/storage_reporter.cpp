/*
 * Passes storage reports to whichever Telemetry is bound at the moment of the call and drops them
 * when there is none. The wrappers run through guarded(), which swallows what a report throws;
 * queries start from a default that stands when nothing answers. sanitizeDiagnosticSummary takes
 * its own path because it must return a text in every case.
 */
#include "storage/storage_reporter.h"

#include "core/async/spawn.h"
#include "core/service_root.h"

#include <QRegularExpression>

namespace qn {

namespace {
Telemetry* bound() { return RootInstance<Telemetry>::find(); }

// A report must never break the storage operation that makes it.
template <typename F>
void guarded(F&& report) {
    Telemetry* t = bound();
    if (!t) return;
    try {
        report(*t);
    } catch (...) {
    }
}
} // namespace

bool StorageReporter::isInitialized() {
    bool initialized = false;
    guarded([&](Telemetry& t) { initialized = t.isInitialized(); });
    return initialized;
}

DiagnosticConsentState StorageReporter::consent() {
    DiagnosticConsentState state = DiagnosticConsentState::unknown;
    guarded([&](Telemetry& t) { state = t.diagnosticConsentState(); });
    return state;
}

void StorageReporter::addDiagnosticBreadcrumb(const QString& category, const QString& component, const QString& phase,
                                              const DiagnosticBreadcrumbOptions& options) {
    guarded([&](Telemetry& t) { t.addDiagnosticBreadcrumb(category, component, phase, options); });
}

void StorageReporter::addBreadcrumb(const QString& category, const QString& message, const Json& data,
                                    TelemetryLevel level) {
    guarded([&](Telemetry& t) { t.addBreadcrumb(category, message, data, level); });
}

void StorageReporter::captureMessage(const QString& message, TelemetryLevel level) {
    // guarded covers only making the task and handing it to spawn; it has returned by the time a
    // suspended report goes on.
    guarded([&](Telemetry& t) { spawn(QStringLiteral("storage.captureMessage"), t.captureMessage(message, level)); });
}

void StorageReporter::captureException(std::exception_ptr error, const QString& stack,
                                       const std::map<QString, QString>& tags) {
    guarded([&](Telemetry& t) {
        // The tags are captured by copy, since the scope may be applied after the caller's map is
        // gone.
        ScopeCallback scope = [tags](TelemetryScope& s) {
            for (const auto& [k, v] : tags) s.setTag(k, v);
        };
        spawn(QStringLiteral("storage.captureException"), t.captureException(error, stack, std::move(scope)));
    });
}

QString StorageReporter::sanitizeDiagnosticSummary(const QString& text) {
    if (Telemetry* t = bound()) {
        try {
            return t->safeSummary(text);
        } catch (...) {
        }
    }
    // Reached both without a Telemetry and when its safeSummary throws.
    return collapseAndCutSummary(text);
}

void StorageReporter::addDiagnosticGateListener(const DiagnosticGateListener& listener) {
    guarded([&](Telemetry& t) { t.addDiagnosticGateListener(listener); });
}

void StorageReporter::removeDiagnosticGateListener(const DiagnosticGateListener& listener) {
    guarded([&](Telemetry& t) { t.removeDiagnosticGateListener(listener); });
}

QString collapseAndCutSummary(const QString& text) {
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    QString s = text;
    // Collapsing comes before the cut so that runs of white space do not use up the limit: "a",
    // three line breaks and "b" count as 3 characters. Trimming comes before it too, so a leading
    // space takes no room, though the cut itself may leave a trailing one.
    s.replace(ws, QStringLiteral(" "));
    return s.trimmed().left(160);
}

} // namespace qn
