#pragma once
// Named, timed start-up steps. Each step is measured, printed as "[bootstrap] <step> took <n>ms"
// and sent as a structured log once the crash reporter is up. Only the body may end in a fallback.
#include "core/async/spawn.h"
#include "core/async/with_timeout.h"
#include "core/log/log.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"
#include "core/time/required_clock.h"

#include <QString>
#include <functional>
#include <optional>

namespace qn {

inline constexpr qint64 kBootstrapStepTimeoutMs = 8000;
inline constexpr qint64 kRunAppTimeoutMs = 30000;

// Printed, and sent as a structured log when the crash reporter is given and initialised.
void bootstrapBreadcrumb(Telemetry* telemetry, qint64 durationMs, TelemetryLevel level, const QString& step,
                         const std::optional<QString>& error = std::nullopt);

// Text of a time-out as the start-up records write it.
QString timeoutErrorText(qint64 ms);

class BootstrapTimeout : public std::runtime_error {
public:
    explicit BootstrapTimeout(qint64 ms) : std::runtime_error(timeoutErrorText(ms).toStdString()) {}
};

// A step that never stops start-up: failures and time-outs are recorded at "warning".
Task<> safeBootstrapInit(QString step, std::function<Task<>()> body, qint64 timeoutMs = kBootstrapStepTimeoutMs,
                         Clock* clock = nullptr, Telemetry* telemetry = nullptr);

// The application body under 30 s; its failure is recorded and rethrown.
Task<> bootstrapInit(std::function<Task<>()> body, Clock* clock = nullptr, Telemetry* telemetry = nullptr);

// A loader under 8 s that yields the fallback on time-out or failure.
template <typename T>
Task<T> bootstrapInitWithFallback(QString step, std::function<Task<T>()> body, T fallback, Clock* clock = nullptr,
                                  Telemetry* telemetry = nullptr) {
    Clock& c = requiredClock(clock, "bootstrap step");
    Stopwatch watch(c);
    try {
        auto result = co_await withTimeout<T>(body(), kBootstrapStepTimeoutMs, c);
        if (!result) {
            bootstrapBreadcrumb(telemetry, watch.elapsedMs(), TelemetryLevel::warning, step,
                                QString("timeout after %1ms (using fallback)").arg(kBootstrapStepTimeoutMs));
            co_return fallback;
        }
        bootstrapBreadcrumb(telemetry, watch.elapsedMs(), TelemetryLevel::info, step);
        co_return std::move(*result);
    } catch (...) {
        bootstrapBreadcrumb(telemetry, watch.elapsedMs(), TelemetryLevel::warning, step,
                            describeException(std::current_exception()) + " (using fallback)");
        co_return fallback;
    }
}

} // namespace qn
