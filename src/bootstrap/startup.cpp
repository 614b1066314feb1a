/*
 * Drives start-up from preferences repair to the mounted root view, then starts the work that may
 * wait until afterwards. run() performs the early steps and wraps runMainApp(); if that throws
 * before anything is mounted, the fallback view is shown instead. Both paths share _mounted, which
 * keeps a second root view from being shown. Deferred work goes either into _scope, which ties it
 * to this object's lifetime, or into the post-frame queue, which waits for
 * runPostFrameCallbacks().
 */
#include "bootstrap/startup.h"

#include "bootstrap/bootstrap_timing.h"
#include "core/async/spawn.h"
#include "core/log/log.h"
#include "services/platform/macos_capability_service.h"

namespace qn {

void StartupSequence::logBootstrapComplete(bool) {}

Task<> StartupSequence::awaitCapabilities() { co_await MacOSCapabilityService::initialize(); }

void StartupSequence::runPostFrameCallbacks() {
    // Taking the queue out first lets a callback add another one without disturbing this loop; the
    // new one waits for the next call.
    auto callbacks = std::move(_postFrame);
    _postFrame.clear();
    for (auto& cb : callbacks) cb();
}

Task<> StartupSequence::run() {
    co_await preflightRepair();
    // Starts after the preflight repair, so total_ms leaves out the time that took.
    Stopwatch total(*_clock);

    co_await safeBootstrapInit("prime_store_windows", [] () -> Task<> { co_return; }, 12000, _clock, _telemetry);
    co_await safeBootstrapInit("prime_store_linux", [this] { return primeStoreForLinux(); }, kBootstrapStepTimeoutMs, _clock, _telemetry);
    // Spawned rather than awaited, so a slow crash reporter does not hold back the first view.
    _scope.spawn("initialize_sentry", safeBootstrapInit("initialize_sentry", [this] { return initializeSentry(); }, 12000, _clock, _telemetry));
    co_await safeBootstrapInit("prime_store_apple", [] () -> Task<> { co_return; }, 12000, _clock, _telemetry);

    try {
        co_await bootstrapInit([this] { return runMainApp(); }, _clock, _telemetry);
    } catch (...) {
        const QString error = describeException(std::current_exception());
        log::info("[bootstrap] _runApp escaped with exception: " + error + "\n");
        if (_mounted) {
            removeSplash();
        } else {
            // Set before the fallback is attempted, so a main body that finishes later sees it and
            // skips showRoot().
            _mounted = true;
            try {
                ++_fallbackShown;
                showFallback();
            } catch (...) {
                log::info("[bootstrap] minimal runApp fallback also failed: " +
                          describeException(std::current_exception()) + "\n");
            }
            removeSplash();
        }
    }
    bootstrapBreadcrumb(_telemetry, total.elapsedMs(), TelemetryLevel::info, "total_ms");
}

Task<> StartupSequence::runMainApp() {
    installTicketCredentialHooks();
    co_await awaitCapabilities();
    startUserAgent();
    startVpnService();
    registerServices();
    co_await safeBootstrapInit("notification_poll_init", [this] { return notificationPollInitialize(); }, 6000, _clock, _telemetry);
    createStorageInit();
    registerLateServices();
    createWindowService();

    // Each load has its own fallback, no language and theme mode 2, so one failing does not cost
    // the other's result. The default showFallback() passes the same two values.
    auto language = share(bootstrapInitWithFallback<std::optional<QString>>(
        "language_selection", [this] { return selection(); }, std::nullopt, _clock, _telemetry));
    auto theme = share(bootstrapInitWithFallback<int>("theme_mode", [this] { return getThemeMode(); }, 2, _clock, _telemetry));
    const std::optional<QString> languageSelection = co_await language;
    const int themeMode = co_await theme;

    if (_mounted) {
        log::info("[bootstrap] _runApp completed after fallback already mounted; skipping duplicate runApp() but "
                  "continuing deferred init");
    } else {
        _mounted = true;
        showRoot(languageSelection, themeMode);
    }
    removeSplash();
    installRemoteConfigHook();
    startRemoteConfig();
    // Queued before the desktop services below; the queue runs in insertion order, so this one
    // starts first.
    addPostFrameCallback([this] { initializeKeyValueStoreAfterFrame(); });
    logBootstrapComplete(languageSelection.has_value());
    _scope.spawn("checkForCrashLogs", _checkForCrashLogsDelayed());
    try {
        // Caught here because an escaping exception would skip queuing the desktop services.
        startAutomaticUpdateChecks();
    } catch (...) {
        log::info("Failed to start automatic update checks: " + describeException(std::current_exception()));
    }
    if (hasWindowService()) {
        addPostFrameCallback([this] { _scope.spawn("initializeDesktopServices", initializeDesktopServices()); });
    }
}

Task<> StartupSequence::_checkForCrashLogsDelayed() {
    // Outside the try, so an exception from the wait itself, such as cancellation, is not logged
    // as a recovery error.
    co_await _clock->delay(500, _scope.token());
    try {
        co_await checkForCrashLogs();
    } catch (...) {
        log::info("[Main] Error during crash log recovery: " + describeException(std::current_exception()));
    }
}

Task<> StartupSequence::initializeDesktopServices() {
    try {
        co_await initializeWindow();
        // Cancellation during this pause skips the tray and lands in the silent handler below.
        co_await _clock->delay(200, _scope.token());
        initializeTray();
    } catch (const OperationCancelled&) {
        // The application is ending.
    } catch (...) {
        log::info("Error initializing desktop services: " + describeException(std::current_exception()));
    }
}

} // namespace qn
