// The window's state and the application's activation reach crash-loop detection: the session
// marker on disk follows them and the heartbeat runs only while the window is in front.
#include "app/app_lifecycle.h"
#include "models/saved_settings.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "storage/key_value_store.h"
#include "support/run_task.h"
#include "support/sentry_harness.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Drives the lifecycle forwarder with a real QWindow and checks its effect on crash detection. The
// fixture builds a key-value store in a temporary directory and a detection service over it, both
// on the harness's manual clock, and evaluates once so that a session exists. The tests then read
// the marker back from the store through lifecycle() and updatedAt(), so they see what was
// recorded and not just what the service holds in memory.
class AppLifecycleTest : public ::testing::Test, protected test::SentryHarness {
protected:
    // Declared before the store, so it is destroyed after it and the directory outlives its user.
    qn::test::TempDir dir;
    std::unique_ptr<KeyValueStore> kv;
    std::unique_ptr<AppCrashDetectionService> detection;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        clock.setEpochMs(1'750'000'000'000);
        kv = std::make_unique<KeyValueStore>(dir.path(), clock);
        test::runTask(kv->initialize());
        AppCrashDetectionService::Options o;
        // The service gets a plain pointer; kv keeps ownership and has to outlive detection, which
        // TearDown ensures by resetting detection first.
        KeyValueStore* raw = kv.get();
        o.store = [raw] { return raw; };
        o.clock = &clock;
        o.sentry = &service;
        detection = std::make_unique<AppCrashDetectionService>(o);
        detection->setStorageReady(true);
        SavedSettings settings = SavedSettings::defaults();
        detection->evaluate(settings, QStringLiteral("77"), QStringLiteral("unknown"));
        test::drainEvents();
    }
    void TearDown() override {
        detection.reset();
        // Lets events still queued by the service run while the store and the clock exist.
        test::drainEvents();
    }
    QString lifecycle() const {
        // A marker that is absent or no JSON object reads as an empty string, so pumpUntil simply
        // goes on polling until the expected word appears.
        const Json m = kv->read(AppCrashDetectionService::kMarkerKey).value_or(Json());
        return m.is_object() ? toQString(m.value("lifecycle", std::string())) : QString();
    }
    qint64 updatedAt() const {
        const Json m = kv->read(AppCrashDetectionService::kMarkerKey).value_or(Json());
        return m.is_object() ? m.value("updatedAtMs", qint64(0)) : 0;
    }
};

} // namespace

TEST(AppLifecycleRule, ResumedOnlyWhenActiveAndShown) {
    using L = AppLifecycleForwarder::Lifecycle;
    struct Case {
        Qt::ApplicationState state;
        QWindow::Visibility visibility;
        L expected;
    };
    // Both conditions have to hold: an active application with a minimized or hidden window is
    // paused, and so is an inactive one whose window is still on screen.
    const Case cases[] = {
        {Qt::ApplicationActive, QWindow::Windowed, L::resumed},   {Qt::ApplicationActive, QWindow::Maximized, L::resumed},
        {Qt::ApplicationActive, QWindow::FullScreen, L::resumed}, {Qt::ApplicationActive, QWindow::Minimized, L::paused},
        {Qt::ApplicationActive, QWindow::Hidden, L::paused},      {Qt::ApplicationInactive, QWindow::Windowed, L::paused},
        {Qt::ApplicationHidden, QWindow::Windowed, L::paused},    {Qt::ApplicationSuspended, QWindow::Windowed, L::paused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppLifecycleForwarder::lifecycleFor(c.state, c.visibility), c.expected)
            << int(c.state) << "/" << int(c.visibility);
}

TEST_F(AppLifecycleTest, HidingTheWindowPausesTheMarkerAndShowingItResumesTheHeartbeat) {
    AppLifecycleForwarder forwarder(*detection);
    QWindow window;
    forwarder.watchWindow(&window);
    // The state is passed in directly, so the start does not depend on the platform activating a
    // test window.
    forwarder.update(Qt::ApplicationActive, QWindow::Windowed);
    window.show();
    test::drainEvents();
    EXPECT_EQ(lifecycle(), "resumed");
    EXPECT_TRUE(detection->heartbeatRunning());

    window.hide();  // closed to the tray
    // The marker follows the window change through the event loop, so the test pumps until it
    // shows up instead of reading it at once.
    ASSERT_TRUE(test::pumpUntil([&] { return lifecycle() == "paused"; }));
    EXPECT_FALSE(detection->heartbeatRunning());
    const qint64 pausedAt = updatedAt();
    // Three whole intervals: a heartbeat still running would have moved updatedAtMs past pausedAt.
    clock.advance(3 * AppCrashDetectionService::kHeartbeatMs);
    test::drainEvents();
    EXPECT_EQ(updatedAt(), pausedAt);  // no heartbeat while hidden

    window.show();
    ASSERT_TRUE(test::pumpUntil([&] { return lifecycle() == "resumed"; }));
    EXPECT_TRUE(detection->heartbeatRunning());
    // Exactly one interval, so the beat falls on the clock's present time and the two values must
    // be equal.
    clock.advance(AppCrashDetectionService::kHeartbeatMs);
    test::drainEvents();
    EXPECT_EQ(updatedAt(), clock.epochMs());

    // Another application in front: paused; back in front: resumed.
    forwarder.update(Qt::ApplicationInactive, QWindow::Windowed);
    ASSERT_TRUE(test::pumpUntil([&] { return lifecycle() == "paused"; }));
    forwarder.update(Qt::ApplicationActive, QWindow::Windowed);
    ASSERT_TRUE(test::pumpUntil([&] { return lifecycle() == "resumed"; }));
}
