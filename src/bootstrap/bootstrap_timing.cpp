/*
 * Runs start-up steps against a time limit and records how they ended. Both runners start a
 * stopwatch, await the body through withTimeout and pass the elapsed time to bootstrapBreadcrumb,
 * which prints a line and may also send it. They differ on failure: safeBootstrapInit returns
 * normally after recording it, while bootstrapInit throws to its caller.
 */
#include "bootstrap/bootstrap_timing.h"
#include "core/time/required_clock.h"

namespace qn {

QString timeoutErrorText(qint64 ms) {
    // 3725250 ms gives s = 3725 and the text "1:02:05.250000": hours are not padded, and the
    // fraction is the leftover milliseconds times 1000 in six digits.
    const qint64 s = ms / 1000;
    // Duration as h:mm:ss.microseconds.
    const QString duration = QString::number(s / 3600) + ':' + QString::number((s / 60) % 60).rightJustified(2, '0') +
                             ':' + QString::number(s % 60).rightJustified(2, '0') + '.' +
                             QString::number((ms % 1000) * 1000).rightJustified(6, '0');
    return "TimeoutException after " + duration + ": Future not completed";
}

void bootstrapBreadcrumb(Telemetry* telemetry, qint64 durationMs, TelemetryLevel level, const QString& step,
                         const std::optional<QString>& error) {
    QString line = QString("[bootstrap] %1 took %2ms").arg(step).arg(durationMs);
    if (error) line += " [error: " + *error + "]";
    log::info(line);
    // Until telemetry is initialised the printed line is the only record, so steps may run before
    // the crash reporter is up.
    if (!telemetry || !telemetry->isInitialized()) return;
    Json attributes = Json::object();
    attributes["duration_ms"] = durationMs;
    if (error) attributes["error"] = toStd(*error);
    attributes["step"] = toStd(step);
    spawn("bootstrap.log", telemetry->log("bootstrap." + step, level, std::move(attributes)));
}

Task<> safeBootstrapInit(QString step, std::function<Task<>()> body, qint64 timeoutMs, Clock* clock,
                         Telemetry* telemetry) {
    Clock& c = requiredClock(clock, "bootstrap step");
    Stopwatch watch(c);
    try {
        const bool finished = co_await withTimeout<void>(body(), timeoutMs, c);
        // Thrown inside the try so that a time-out reaches the same catch as a failing body.
        if (!finished) throw BootstrapTimeout(timeoutMs);
        bootstrapBreadcrumb(telemetry, watch.elapsedMs(), TelemetryLevel::info, step);
    } catch (...) {
        bootstrapBreadcrumb(telemetry, watch.elapsedMs(), TelemetryLevel::warning, step,
                            describeException(std::current_exception()));
    }
}

Task<> bootstrapInit(std::function<Task<>()> body, Clock* clock, Telemetry* telemetry) {
    Clock& c = requiredClock(clock, "bootstrap step");
    Stopwatch watch(c);
    bool finished = false;
    try {
        finished = co_await withTimeout<void>(body(), kRunAppTimeoutMs, c);
    } catch (...) {
        bootstrapBreadcrumb(telemetry, watch.elapsedMs(), TelemetryLevel::error, "run_app",
                            describeException(std::current_exception()));
        throw;
    }
    // Checked after the try block: throwing inside it would record the time-out a second time, at
    // error level.
    if (!finished) {
        bootstrapBreadcrumb(telemetry, watch.elapsedMs(), TelemetryLevel::warning, "run_app",
                            QString("timeout after %1ms: %2").arg(kRunAppTimeoutMs).arg(timeoutErrorText(kRunAppTimeoutMs)));
        throw BootstrapTimeout(kRunAppTimeoutMs);
    }
    bootstrapBreadcrumb(telemetry, watch.elapsedMs(), TelemetryLevel::info, "run_app");
}

} // namespace qn
