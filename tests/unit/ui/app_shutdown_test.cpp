// The exit's steps as a crash report shows them: every breadcrumb in order with the tunnel's
// state, the clean-exit marker's outcome within its bound, and the timers stopped last.
#include "app/app_shutdown.h"

#include "core/async/shared_future.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

// Drives AppShutdown::run on a hand-moved clock, once for each way the marker can end: in time,
// too slow, or by throwing. Exit gathers what the steps leave behind: the telemetry holds the
// breadcrumbs, and the order list holds the steps' side effects. The closures that steps() hands
// out, and the marker coroutines, point back into the same Exit, so it must outlive everything the
// run started. The test then compares both records with the case's row.
struct Exit {
    FakeClock clock;
    test::RecordingTelemetry telemetry;
    QStringList order;  // what the steps did, in order, with the breadcrumbs

    // The marker takes the Exit as an argument because the table of cases is built before any Exit
    // exists.
    ShutdownSteps steps(std::function<Task<>(Exit*)> marker) {
        ShutdownSteps s;
        s.telemetry = &telemetry;
        s.clock = &clock;
        s.vpnState = [] { return QStringLiteral("connected"); };
        s.clearSystemProxy = [this] { order << "clear proxy"; };
        s.markCleanExit = [this, marker] { return marker(this); };
        s.cancelTimers = [this] {
            order << "timers";
            // Taken while the timers are being stopped: 4 means requested, proxy start, marker
            // start and marker outcome are already recorded, and the fifth breadcrumb is still to
            // come.
            order << QString::number(telemetry.diagnostics.size());  // breadcrumbs before the timers went
        };
        return s;
    }
    QStringList phases() const {
        QStringList p;
        for (const auto& d : telemetry.diagnostics) p << d.phase;
        return p;
    }
};

Task<> markIn(Exit* run, qint64 ms) {
    co_await run->clock.delay(ms);
    run->order << "marked";
}

Task<> markFails(Exit* run) {
    co_await run->clock.delay(20);
    throw std::runtime_error("disk full");
}

TEST(AppShutdown, EachStepLeavesItsBreadcrumbAndTheMarkerIsBounded) {
    struct Case {
        const char* what;
        std::function<Task<>(Exit*)> marker;
        const char* markerPhase;
        const char* result;
        const char* errorType;
        qint64 elapsed;
    };
    // The last number is the duration reported for the marker. A marker needing 5000 ms is
    // reported at 500, where the bound cuts it off; one that throws at 20 is reported at 20,
    // without waiting for the bound.
    const QList<Case> cases = {
        {"in time", [](Exit* r) { return markIn(r, 120); }, "shutdown.clean_exit_marker.done", "success", nullptr, 120},
        {"too slow", [](Exit* r) { return markIn(r, 5000); }, "shutdown.clean_exit_marker.error", "error", "TimeoutException", 500},
        {"failed", &markFails, "shutdown.clean_exit_marker.error", "error", "runtime_error", 20},
    };
    for (const Case& c : cases) {
        Exit run;
        auto done = share(AppShutdown::run(run.steps(c.marker)));
        ASSERT_TRUE(test::advanceUntilDone(run.clock, done, 10000)) << c.what;
        EXPECT_EQ(run.phases(), (QStringList{"shutdown.requested", "shutdown.clear_proxy.start", "shutdown.clean_exit_marker.start",
                                             c.markerPhase, "shutdown.timer_cleanup.done"}))
            << c.what;
        // The proxy goes first; the timers stop after the marker's outcome was told.
        ASSERT_GE(run.order.size(), 3) << c.what;
        EXPECT_EQ(run.order.first(), "clear proxy") << c.what;
        // Compares the whole tail of the list, so a step that ran after the timers would fail here
        // too.
        EXPECT_EQ(run.order.mid(run.order.indexOf("timers")), (QStringList{"timers", "4"})) << c.what;
        for (const auto& d : run.telemetry.diagnostics) {
            EXPECT_EQ(d.category, "shutdown");
            EXPECT_EQ(d.component, "home_page");
            EXPECT_EQ(d.options.platform, "linux");
            EXPECT_EQ(d.options.state, "connected");
            EXPECT_TRUE(d.options.bypassThrottle);
            EXPECT_EQ(d.options.data.value("entrypoint", ""), "lifecycle_detached");
        }
        // Index 3 is the marker's outcome, the fourth of the five phases checked above.
        const auto& marker = run.telemetry.diagnostics[3].options;
        EXPECT_EQ(marker.result, c.result) << c.what;
        EXPECT_EQ(marker.durationMs, c.elapsed) << c.what;
        if (c.errorType) {
            EXPECT_EQ(marker.errorType, c.errorType) << c.what;
            ASSERT_TRUE(marker.safeSummary.has_value()) << c.what;
            EXPECT_FALSE(marker.safeSummary->isEmpty()) << c.what;
        } else {
            EXPECT_FALSE(marker.errorType.has_value()) << c.what;
        }
        // A marker left behind still ends on its own.
        run.clock.advance(6000);
        // The slow marker still waits for 5000 ms when the run ends at 500. It has to resume and
        // write to the order list while this pass's Exit still exists.
        test::drainEvents();
    }
}

} // namespace
} // namespace qn
