/*
 * Turns each reporting call into a record in a public vector, which a test reads directly or
 * through the helpers that list only the texts. The scope callback of a captured event runs at
 * once on a fresh scope, and what it sets is stored with the event. The gate fields decide only
 * what the getters answer: recording goes on with consent withdrawn, and listeners stay silent
 * until notifyGateChanged() is called after a field is changed.
 */
#pragma once
// A crash reporter that keeps what it is told: breadcrumbs, diagnostic breadcrumbs, events and
// structured logs. Its gates are plain fields; gate listeners run when a test says the gate moved.
#include "core/telemetry/telemetry.h"

#include <QStringList>
#include <algorithm>
#include <vector>

namespace qn::test {

class RecordingTelemetry : public Telemetry {
public:
    struct Breadcrumb {
        QString category;
        QString message;
        Json data;
        TelemetryLevel level;
    };
    struct Diagnostic {
        QString category;
        QString component;
        QString phase;
        DiagnosticBreadcrumbOptions options;
    };
    struct Event {
        QString message;  // the message, or the exception's text
        TelemetryLevel level;
        std::map<QString, QString> tags;
        // Filled for exceptions only; a captured message leaves it an empty object.
        Json contexts = Json::object();
    };
    struct LogRecord {
        QString message;
        TelemetryLevel level;
        Json attributes;
    };

    bool initialized = true;
    DiagnosticConsentState consent = DiagnosticConsentState::granted;
    std::vector<Breadcrumb> breadcrumbs;
    std::vector<Diagnostic> diagnostics;
    std::vector<Event> messages;
    std::vector<Event> exceptions;
    std::vector<LogRecord> logs;
    std::vector<DiagnosticGateListener> gateListeners;

    bool isInitialized() const override { return initialized; }
    DiagnosticConsentState diagnosticConsentState() const override { return consent; }
    void addDiagnosticGateListener(const DiagnosticGateListener& listener) override {
        // The same listener added twice is kept once, so a gate change runs it once.
        if (std::find(gateListeners.begin(), gateListeners.end(), listener) == gateListeners.end())
            gateListeners.push_back(listener);
    }
    void removeDiagnosticGateListener(const DiagnosticGateListener& listener) override {
        gateListeners.erase(std::remove(gateListeners.begin(), gateListeners.end(), listener), gateListeners.end());
    }
    void addBreadcrumb(const QString& category, const QString& message, const Json& data = Json::object(),
                       TelemetryLevel level = TelemetryLevel::info) override {
        breadcrumbs.push_back({category, message, data, level});
    }
    void addDiagnosticBreadcrumb(const QString& category, const QString& component, const QString& phase,
                                 DiagnosticBreadcrumbOptions options = {}) override {
        diagnostics.push_back({category, component, phase, std::move(options)});
    }
    Task<QString> captureMessage(QString message, TelemetryLevel level, ScopeCallback withScope = {}) override {
        messages.push_back({message, level, tagsOf(withScope)});
        // Every capture answers the same id, so events are told apart by their place in the
        // vector.
        co_return QStringLiteral("1");
    }
    Task<QString> captureException(std::exception_ptr error, QString, ScopeCallback withScope = {}) override {
        // The callback runs twice here, each time on its own scope: once for the tags, once for
        // the contexts. It must set the same things both times.
        exceptions.push_back({describe(error), TelemetryLevel::error, tagsOf(withScope), scopeOf(withScope).contexts});
        co_return QStringLiteral("1");
    }
    Task<> log(QString message, TelemetryLevel level, Json attributes = Json::object()) override {
        logs.push_back({message, level, attributes});
        co_return;
    }
    // Whitespace is collapsed before the cut, so the 160 characters are counted on the cleaned
    // text: "a \n b" counts as the three of "a b".
    QString safeSummary(const QString& text) const override { return text.simplified().left(160); }

    // The gate moved: run every listener, as the facade does.
    void notifyGateChanged() {
        // A listener may add or remove listeners while it runs, which would invalidate iterators
        // into the live vector. One removed during the pass still gets its call.
        const auto snapshot = gateListeners;
        for (const auto& l : snapshot)
            if (*l) (*l)();
    }

    QStringList breadcrumbMessages() const {
        QStringList out;
        for (const auto& b : breadcrumbs) out << b.message;
        return out;
    }
    QStringList messageTexts() const {
        QStringList out;
        for (const auto& m : messages) out << m.message;
        return out;
    }

private:
    static TelemetryScope scopeOf(const ScopeCallback& withScope) {
        TelemetryScope scope;
        if (withScope) withScope(scope);
        return scope;
    }
    static std::map<QString, QString> tagsOf(const ScopeCallback& withScope) { return scopeOf(withScope).tags; }
    // An exception_ptr gives up its text only by being rethrown. A null pointer and an exception
    // not derived from std::exception both end at "unknown".
    static QString describe(std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
        }
        return QStringLiteral("unknown");
    }
};

} // namespace qn::test
