#pragma once
// The storage layer's way to the crash reporter. Storage code never includes the reporter itself:
// start-up installs hooks that forward to it. Until then every report is printed only.
#include "core/json/json.h"

#include <QString>
#include <functional>
#include <map>
#include <vector>

namespace qn {

enum class DiagnosticConsent { unknown, granted, denied };

struct StorageDiagnosticBreadcrumb {
    QString category;
    QString component;
    QString phase;
    QString level = QStringLiteral("info");
    QString platform;
    QString state;
    QString result;
    QString errorType;
    QString safeSummary;
    Json data = Json::object();
    bool bypassThrottle = false;
};

// Each hook may be left empty; an empty hook means "reporter not available".
struct StorageReporterHooks {
    std::function<bool()> isInitialized;
    std::function<DiagnosticConsent()> consent;
    std::function<void(const StorageDiagnosticBreadcrumb&)> addDiagnosticBreadcrumb;
    // category, message, data, level
    std::function<void(const QString&, const QString&, const Json&, const QString&)> addBreadcrumb;
    // message, level ("error", "warning", ...)
    std::function<void(const QString&, const QString&)> captureMessage;
    // error text, stack trace text, scope tags
    std::function<void(const QString&, const QString&, const std::map<QString, QString>&)> captureException;
    std::function<QString(const QString&)> sanitizeDiagnosticSummary;
    // Registers a callback run whenever the reporter becomes initialised or consent changes.
    std::function<void(std::function<void()>)> addDiagnosticGateListener;
    // Tells the crash-loop detector that the key-value store may be used.
    std::function<void()> markStorageReady;
};

class StorageReporter {
public:
    static StorageReporter& instance();

    // Replaces all hooks (start-up wiring, tests). Gate listeners registered before are handed to
    // the new addDiagnosticGateListener hook when it is set.
    void setHooks(StorageReporterHooks hooks);
    void resetForTests();

    bool isInitialized() const;
    DiagnosticConsent consent() const;
    void addDiagnosticBreadcrumb(const StorageDiagnosticBreadcrumb& crumb) const;
    void addBreadcrumb(const QString& category, const QString& message, const Json& data,
                       const QString& level = QStringLiteral("info")) const;
    void captureMessage(const QString& message, const QString& level) const;
    void captureException(const QString& error, const QString& stack,
                          const std::map<QString, QString>& tags = {}) const;
    QString sanitizeDiagnosticSummary(const QString& text) const;
    void addDiagnosticGateListener(std::function<void()> listener);
    void markStorageReady() const;

    // Runs the gate listeners held while no reporter hook takes them.
    void notifyGateChanged();

private:
    StorageReporterHooks _hooks;
    std::vector<std::function<void()>> _heldListeners;
};

// Fallback when no reporter sanitiser is wired: collapse white space and cut to 160 characters.
QString collapseAndCutSummary(const QString& text);

} // namespace qn
