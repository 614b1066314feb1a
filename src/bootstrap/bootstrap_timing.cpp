#include "bootstrap/bootstrap_timing.h"

namespace qn {

namespace {
BootstrapTelemetry& telemetry() {
    static BootstrapTelemetry t;
    return t;
}
} // namespace

void setBootstrapTelemetry(BootstrapTelemetry t) { telemetry() = std::move(t); }

QString timeoutErrorText(qint64 ms) {
    const qint64 s = ms / 1000;
    // Duration as h:mm:ss.microseconds.
    const QString duration = QString::number(s / 3600) + ':' + QString::number((s / 60) % 60).rightJustified(2, '0') +
                             ':' + QString::number(s % 60).rightJustified(2, '0') + '.' +
                             QString::number((ms % 1000) * 1000).rightJustified(6, '0');
    return "TimeoutException after " + duration + ": Future not completed";
}

void bootstrapBreadcrumb(qint64 durationMs, const QString& level, const QString& step,
                         const std::optional<QString>& error) {
    QString line = QString("[bootstrap] %1 took %2ms").arg(step).arg(durationMs);
    if (error) line += " [error: " + *error + "]";
    log::info(line);
    auto& t = telemetry();
    if (!t.isInitialized || !t.log || !t.isInitialized()) return;
    QVariantMap attributes{{"step", step}, {"duration_ms", durationMs}};
    if (error) attributes.insert("error", *error);
    t.log(level, "bootstrap." + step, attributes);
}

Task<> safeBootstrapInit(QString step, std::function<Task<>()> body, qint64 timeoutMs, Clock* clock) {
    Clock& c = clock ? *clock : Clock::instance();
    Stopwatch watch(c);
    try {
        const bool finished = co_await withTimeout<void>(body(), timeoutMs, &c);
        if (!finished) throw BootstrapTimeout(timeoutMs);
        bootstrapBreadcrumb(watch.elapsedMs(), "info", step);
    } catch (...) {
        bootstrapBreadcrumb(watch.elapsedMs(), "warning", step, describeException(std::current_exception()));
    }
}

Task<> bootstrapInit(std::function<Task<>()> body, Clock* clock) {
    Clock& c = clock ? *clock : Clock::instance();
    Stopwatch watch(c);
    bool finished = false;
    try {
        finished = co_await withTimeout<void>(body(), kRunAppTimeoutMs, &c);
    } catch (...) {
        bootstrapBreadcrumb(watch.elapsedMs(), "error", "run_app", describeException(std::current_exception()));
        throw;
    }
    if (!finished) {
        bootstrapBreadcrumb(watch.elapsedMs(), "warning", "run_app",
                            QString("timeout after %1ms: %2").arg(kRunAppTimeoutMs).arg(timeoutErrorText(kRunAppTimeoutMs)));
        throw BootstrapTimeout(kRunAppTimeoutMs);
    }
    bootstrapBreadcrumb(watch.elapsedMs(), "info", "run_app");
}

} // namespace qn
