/*
 * Runs the shutdown steps in a fixed order: clear the system proxy, record a clean exit within a
 * time bound, cancel timers. Breadcrumbs are written along the way. The steps are optional
 * callbacks; a missing one is skipped, yet its breadcrumbs still appear. A marker that throws a
 * std::exception or runs out of time is reported, and the run continues to the timers.
 */
#include "app/app_shutdown.h"

#include "core/async/with_timeout.h"
#include "core/log/log.h"
#include "core/telemetry/telemetry.h"
#include "core/time/clock.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace qn {

namespace {
// typeid on the reference yields the thrown object's dynamic type. __cxa_demangle allocates its
// result with malloc, hence std::free; if it fails, the mangled name is used.
QString typeName(const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    QString text = status == 0 && name ? QString::fromLatin1(name.get()) : QString::fromLatin1(typeid(e).name());
    // The bare class name, as a reader of the report knows it.
    const qsizetype colons = text.lastIndexOf(QStringLiteral("::"));
    // For "std::runtime_error" the last "::" is at 3, so the text from 5 on, "runtime_error",
    // remains.
    return colons >= 0 ? text.mid(colons + 2) : text;
}
} // namespace

void AppShutdown::breadcrumb(const ShutdownSteps& steps, const QString& event, std::optional<qint64> durationMs,
                             std::optional<QString> result, std::optional<QString> errorType, std::optional<QString> error) {
    if (!steps.telemetry) return;
    DiagnosticBreadcrumbOptions options;
    options.platform = QStringLiteral("linux");
    if (steps.vpnState) options.state = steps.vpnState();
    options.result = std::move(result);
    options.errorType = std::move(errorType);
    if (error) options.safeSummary = steps.telemetry->safeSummary(*error);
    options.durationMs = durationMs;
    options.data = Json::object();
    options.data["entrypoint"] = "lifecycle_detached";
    // One run writes five breadcrumbs that can follow closely on each other, and throttling could
    // drop some.
    options.bypassThrottle = true;
    steps.telemetry->addDiagnosticBreadcrumb(QStringLiteral("shutdown"), QStringLiteral("home_page"), event, std::move(options));
}

// Takes the steps by value, so the callbacks live in the coroutine's frame across the wait.
Task<> AppShutdown::run(ShutdownSteps steps) {
    log::info("[HomePage] 🔄 App detached, cleaning up resources");
    breadcrumb(steps, QStringLiteral("shutdown.requested"));
    breadcrumb(steps, QStringLiteral("shutdown.clear_proxy.start"));
    // Done before the only wait, so the proxy step has already run if the process ends during it.
    if (steps.clearSystemProxy) steps.clearSystemProxy();

    Clock& clock = steps.clock ? *steps.clock : Clock::system();
    // Monotonic time keeps the duration right even if the wall clock is changed meanwhile.
    const qint64 started = clock.monotonicMs();
    breadcrumb(steps, QStringLiteral("shutdown.clean_exit_marker.start"));
    std::optional<QString> failure;
    QString failureType;
    try {
        // Without a marker step an empty task takes its place, finishes at once and counts as
        // success.
        Task<> mark = steps.markCleanExit ? steps.markCleanExit() : []() -> Task<> { co_return; }();
        const bool inTime = co_await withTimeout<void>(std::move(mark), kCleanExitMarkerBoundMs, clock,
                                                       QStringLiteral("shutdown.markCleanExit"));
        if (!inTime) {
            // withTimeout() reports lateness by returning false; the exception is built only for
            // its text and type name, so a timeout is reported like a thrown error.
            const TimeoutException timeout(kCleanExitMarkerBoundMs);
            failure = QString::fromUtf8(timeout.what());
            failureType = typeName(timeout);
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        failureType = typeName(e);
    }
    const qint64 elapsed = clock.monotonicMs() - started;
    if (!failure) breadcrumb(steps, QStringLiteral("shutdown.clean_exit_marker.done"), elapsed, QStringLiteral("success"));
    else breadcrumb(steps, QStringLiteral("shutdown.clean_exit_marker.error"), elapsed, QStringLiteral("error"), failureType, failure);

    if (steps.cancelTimers) steps.cancelTimers();
    breadcrumb(steps, QStringLiteral("shutdown.timer_cleanup.done"));
}

} // namespace qn
