#pragma once
// Process start-up: from the first instruction to the root view within fixed time limits. Every
// effect on the outside goes through a virtual hook so the sequence can be driven by a fake clock.
#include "core/async/task.h"
#include "core/async/task_scope.h"
#include "core/time/clock.h"

#include <QString>
#include <functional>
#include <optional>

namespace qn {

class Telemetry;

class StartupSequence {
public:
    // Step records go to the console, and to the crash reporter's structured logs when given.
    explicit StartupSequence(Clock& clock, Telemetry* telemetry = nullptr) : _clock(&clock), _telemetry(telemetry) {}
    virtual ~StartupSequence() = default;

    // The whole of main's start-up; resolves once the root view or the fallback is shown.
    Task<> run();
    // The application body; exposed for tests.
    Task<> runMainApp();

    bool isMounted() const { return _mounted; }
    int fallbackShownCount() const { return _fallbackShown; }

protected:
    // Preferences repair before anything reads the store.
    virtual Task<> preflightRepair() { co_return; }
    virtual Task<> primeStoreForLinux() { co_return; }
    virtual Task<> initializeSentry() { co_return; }
    virtual void installTicketCredentialHooks() {}
    virtual Task<> awaitCapabilities();
    virtual void startUserAgent() {}
    virtual void startVpnService() {}
    virtual void registerServices() {}
    virtual Task<> notificationPollInitialize() { co_return; }
    virtual void createStorageInit() {}
    virtual void registerLateServices() {}
    virtual void createWindowService() {}
    virtual Task<std::optional<QString>> selection() { co_return std::nullopt; }
    virtual Task<int> getThemeMode() { co_return 2; }
    virtual void showRoot(const std::optional<QString>& languageSelection, int themeMode) = 0;
    virtual void showFallback() { showRoot(std::nullopt, 2); }
    virtual void removeSplash() {}
    virtual void installRemoteConfigHook() {}
    virtual void startRemoteConfig() {}
    // Post-frame work: key-value store initialisation first, then the desktop services.
    virtual void addPostFrameCallback(std::function<void()> callback) { _postFrame.push_back(std::move(callback)); }
    virtual void initializeKeyValueStoreAfterFrame() {}
    virtual void logBootstrapComplete(bool languageLoaded);
    virtual Task<> checkForCrashLogs() { co_return; }
    virtual void startAutomaticUpdateChecks() {}
    virtual bool hasWindowService() const { return true; }
    virtual Task<> initializeDesktopServices();
    virtual Task<> initializeWindow() { co_return; }
    virtual void initializeTray() {}

    // Runs the queued post-frame callbacks (the first frame was presented).
    void runPostFrameCallbacks();

    Clock& clock() const { return *_clock; }

private:
    Task<> _checkForCrashLogsDelayed();
    Clock* _clock;
    Telemetry* _telemetry;
    bool _mounted = false;
    int _fallbackShown = 0;
    std::vector<std::function<void()>> _postFrame;
    // Last: the deferred work ends before the rest of the sequence is gone.
    TaskScope _scope{QStringLiteral("StartupSequence")};
};

} // namespace qn
