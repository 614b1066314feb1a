#pragma once
// Named, timed start-up steps. Each step is measured, printed as "[bootstrap] <step> took <n>ms"
// and sent as a structured log once the crash reporter is up. Only the body may end in a fallback.
#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/log/log.h"
#include "core/time/clock.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace qn {

inline constexpr qint64 kBootstrapStepTimeoutMs = 8000;
inline constexpr qint64 kRunAppTimeoutMs = 30000;

// Where bootstrap records go besides the console: the crash reporter's structured logs.
struct BootstrapTelemetry {
    std::function<bool()> isInitialized;
    std::function<void(const QString& level, const QString& message, const QVariantMap& attributes)> log;
};
void setBootstrapTelemetry(BootstrapTelemetry telemetry);

void bootstrapBreadcrumb(qint64 durationMs, const QString& level, const QString& step,
                         const std::optional<QString>& error = std::nullopt);

// Text of a time-out as the start-up records write it.
QString timeoutErrorText(qint64 ms);

class BootstrapTimeout : public std::runtime_error {
public:
    explicit BootstrapTimeout(qint64 ms) : std::runtime_error(timeoutErrorText(ms).toStdString()) {}
};

// A step that never stops start-up: failures and time-outs are recorded at "warning".
Task<> safeBootstrapInit(QString step, std::function<Task<>()> body, qint64 timeoutMs = kBootstrapStepTimeoutMs,
                         Clock* clock = nullptr);

// The application body under 30 s; its failure is recorded and rethrown.
Task<> bootstrapInit(std::function<Task<>()> body, Clock* clock = nullptr);

// A loader under 8 s that yields the fallback on time-out or failure.
template <typename T>
Task<T> bootstrapInitWithFallback(QString step, std::function<Task<T>()> body, T fallback, Clock* clock = nullptr) {
    Clock& c = clock ? *clock : Clock::instance();
    Stopwatch watch(c);
    try {
        auto result = co_await withTimeout<T>(body(), kBootstrapStepTimeoutMs, &c);
        if (!result) {
            bootstrapBreadcrumb(watch.elapsedMs(), "warning", step,
                                QString("timeout after %1ms (using fallback)").arg(kBootstrapStepTimeoutMs));
            co_return fallback;
        }
        bootstrapBreadcrumb(watch.elapsedMs(), "info", step);
        co_return std::move(*result);
    } catch (...) {
        bootstrapBreadcrumb(watch.elapsedMs(), "warning", step,
                            describeException(std::current_exception()) + " (using fallback)");
        co_return fallback;
    }
}

} // namespace qn
