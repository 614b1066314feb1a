#pragma once
// The application's last steps once its window is gone: the system proxy given back, the
// clean-exit marker written within a bound, the home screen's timers stopped. Each step leaves a
// breadcrumb, so a report of a hung or failed exit shows how far it got.
#include "core/async/task.h"

#include <QString>
#include <functional>
#include <optional>

namespace qn {

class Clock;
class Telemetry;

struct ShutdownSteps {
    Telemetry* telemetry = nullptr;
    Clock* clock = nullptr;
    // The tunnel's state by name, for each breadcrumb.
    std::function<QString()> vpnState;
    // Started, not awaited: the proxy is given back alongside the rest.
    std::function<void()> clearSystemProxy;
    std::function<Task<>()> markCleanExit;
    std::function<void()> cancelTimers;
};

class AppShutdown {
public:
    // A marker that takes longer is left behind: the exit goes on.
    static constexpr qint64 kCleanExitMarkerBoundMs = 500;
    static Task<> run(ShutdownSteps steps);

private:
    static void breadcrumb(const ShutdownSteps& steps, const QString& event, std::optional<qint64> durationMs = std::nullopt,
                           std::optional<QString> result = std::nullopt, std::optional<QString> errorType = std::nullopt,
                           std::optional<QString> error = std::nullopt);
};

} // namespace qn
