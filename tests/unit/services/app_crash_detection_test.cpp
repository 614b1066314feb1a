/*
 * Plays successive runs of the application over one store on disk and a fake clock, and checks
 * what crash detection decides at each start. A run keeps a marker in the store, and the next
 * start reads it to either count an unclean exit or begin again at zero. At a count of two the
 * controller interface is switched off in the settings and a restore record is written. Dropping
 * the detection object without markCleanExit plays the part of a crash. Stored values are examined
 * once pending events are drained. The last test instead kills a forked child with a real signal.
 */
#include "models/saved_settings.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/telemetry/crash_signal_recorder.h"
#include "storage/key_value_store.h"
#include "support/fake_remote_flags.h"
#include "support/run_task.h"
#include "support/sentry_harness.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qn;

namespace {

// Epoch milliseconds at which the fake clock starts. Marker times in the tests are offsets back
// from it, so 90'000'000 earlier is 25 hours.
constexpr qint64 kStart = 1'750'000'000'000;
const QString kBuild = QStringLiteral("77");

class CrashDetectionTest : public ::testing::Test, protected test::SentryHarness {
protected:
    qn::test::TempDir dir;
    std::unique_ptr<KeyValueStore> kv;
    std::unique_ptr<AppCrashDetectionService> detection;
    test::FakeRemoteFlags flags;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        clock.setEpochMs(kStart);
        kv = std::make_unique<KeyValueStore>(dir.path(), clock);
        // Initialisation has to finish before restart(), which tells the new detection that
        // storage is ready.
        test::runTask(kv->initialize());
        client.init([](SentryOptions&) {});
        service.markAsInitialized(*client.options());
        service.setDiagnosticConsentGranted(true);
        // Gives a detection object to tests that never call start(), such as the backfill one.
        restart();
    }
    void TearDown() override {
        // The detection holds raw pointers to the store and the flags, and its callback reads
        // controllerForced. Members die in reverse order, so flags and controllerForced would go
        // before it without this reset.
        detection.reset();
        test::drainEvents();
    }
    // A new run of the application over the same store.
    void restart() {
        // The old run ends before the new one is built, and no clean exit is marked, so its marker
        // stays active as after a crash.
        detection.reset();
        AppCrashDetectionService::Options o;
        KeyValueStore* raw = kv.get();
        o.store = [raw] { return raw; };
        o.clock = &clock;
        o.sentry = &service;
        o.remoteFlags = &flags;
        // Reads the field when called, so a test can set it after SetUp has already built a
        // detection.
        o.controllerForcedOn = [this] { return controllerForced; };
        detection = std::make_unique<AppCrashDetectionService>(o);
        detection->setStorageReady(true);
    }
    bool controllerForced = false;  // the remote configuration forces the controller interface on
    void storeMarker(Json marker) {
        auto done = kv->write(AppCrashDetectionService::kMarkerKey, std::move(marker));
        // The write must land before start(), or the evaluation would read the earlier marker.
        test::waitFor(done);
    }
    Json marker() const { return kv->read(AppCrashDetectionService::kMarkerKey).value_or(Json()); }
    // Starts a run of the given build; settles its writes.
    CrashEvaluationResult start(SavedSettings& settings, const QString& build = kBuild) {
        restart();
        auto result = detection->evaluate(settings, build, QStringLiteral("unknown"));
        test::drainEvents();
        return result;
    }
    // Counts over the whole test, since the sink is not cleared between starts.
    int loopEvents() const {
        int n = 0;
        for (const Json& e : sink->events())
            if (e["message"]["formatted"] == "App crash loop detected — disabled port features") ++n;
        return n;
    }
};

// Builds a marker as an earlier run would have left it. Both times are given apart so that a case
// can describe an old marker, a long session or a start that was never set.
Json crashMarkerOf(bool active, const char* lifecycle, qint64 count, qint64 sessionStart, qint64 updatedAt,
              const QString& build = kBuild) {
    return Json{{"schemaVersion", 2},         {"active", active},           {"lifecycle", lifecycle},
                {"exitCount", count},         {"updatedAtMs", updatedAt},   {"sessionStartMs", sessionStart},
                {"buildIdentifier", toStd(build)}};
}

} // namespace

TEST_F(CrashDetectionTest, TwoShortUncleanExitsSwitchTheControlInterfaceOff) {
    SavedSettings settings = SavedSettings::defaults();
    ASSERT_TRUE(settings.enableClashApi);
    EXPECT_FALSE(start(settings).crashLoopDetected);  // first start
    EXPECT_EQ(marker()["exitCount"], 0);
    EXPECT_EQ(marker()["active"], true);

    // No clean exit is marked before the next start, so this run counts: 0 becomes 1, and the run
    // after it makes 2.
    clock.advance(30'000);  // dies 30 s in
    EXPECT_FALSE(start(settings).crashLoopDetected);
    EXPECT_EQ(marker()["exitCount"], 1);
    EXPECT_TRUE(console.printed("[AppCrashDetection] Suspicious exit detected (count: 1/2)"));

    clock.advance(30'000);
    const auto result = start(settings);
    EXPECT_TRUE(result.crashLoopDetected);
    EXPECT_TRUE(result.settingsChanged);
    EXPECT_FALSE(settings.enableClashApi);
    // The count returns to zero once the interface has been switched off, while the event below
    // still reports the 2 that led to it.
    EXPECT_EQ(marker()["exitCount"], 0);
    // inferred is false because the loop was observed. A record made by the backfill carries true.
    EXPECT_EQ(kv->read(AppCrashDetectionService::kRestorePendingKey).value_or(Json()),
              Json::parse(R"({"clashApi":true,"ipDetection":false,"inferred":false})"));
    ASSERT_EQ(loopEvents(), 1);
    const Json& e = sink->events().back();
    EXPECT_EQ(e["level"], "warning");
    EXPECT_EQ(e["tags"]["build"], "77");
    EXPECT_EQ(e["tags"]["clash_api_disabled"], "true");
    EXPECT_EQ(e["contexts"]["crash_marker"]["unclean_exit_count"], 2);
    auto pending = detection->readRestorePending();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->clashApi);
    EXPECT_FALSE(pending->inferred);
}

// Each row seeds a marker and gives the count expected after the next start. The first four seed a
// count of 1, so an exit wrongly counted would reach 2 and show up as a loop. Rows expecting 1 are
// the counterparts that do count: 82'800'000 ms is 23 hours and still counts, 90'000'000 ms is 25
// hours and does not.
TEST_F(CrashDetectionTest, WhatDoesNotCount) {
    struct Case {
        const char* name;
        Json previous;
        // With no value, a long session or a start time of 0 is skipped. With false, the same
        // markers count.
        std::optional<bool> gate;
        qint64 expectedCount;
    } cases[] = {
        {"25 hours old", crashMarkerOf(true, "resumed", 1, kStart - 90'000'000, kStart - 90'000'000), std::nullopt, 0},
        {"another build", crashMarkerOf(true, "resumed", 1, kStart - 10'000, kStart - 10'000, "76"), std::nullopt, 0},
        {"clean exit", crashMarkerOf(false, "clean_exit", 1, kStart - 10'000, kStart - 10'000), std::nullopt, 0},
        {"paused", crashMarkerOf(true, "paused", 1, kStart - 10'000, kStart - 10'000), std::nullopt, 0},
        {"long session", crashMarkerOf(true, "resumed", 0, kStart - 400'000, kStart - 220'000), std::nullopt, 0},
        {"long session, gate off", crashMarkerOf(true, "resumed", 0, kStart - 400'000, kStart - 220'000), false, 1},
        {"start never set", crashMarkerOf(true, "resumed", 0, 0, kStart - 10'000), std::nullopt, 0},
        {"start never set, gate off", crashMarkerOf(true, "resumed", 0, 0, kStart - 10'000), false, 1},
        {"23 hours old", crashMarkerOf(true, "resumed", 0, kStart - 82'800'000, kStart - 82'800'000), std::nullopt, 1},
    };
    for (const auto& c : cases) {
        // Set in every round, even to no value, so that the gate of one row does not carry over to
        // the next.
        flags.set(AppCrashDetectionService::kSessionGateKey, c.gate);
        storeMarker(c.previous);
        SavedSettings settings = SavedSettings::defaults();
        EXPECT_FALSE(start(settings).crashLoopDetected) << c.name;
        EXPECT_EQ(marker()["exitCount"], c.expectedCount) << c.name;
        EXPECT_TRUE(settings.enableClashApi) << c.name;
    }
    EXPECT_TRUE(client.breadcrumbs().size() >= 1);  // the long session left its breadcrumb
    // The earliest breadcrumb belongs to the fifth row, so the four skipped exits before it left
    // none.
    EXPECT_EQ(client.breadcrumbs().front()["message"], "App unclean exit skipped — long session (not a launch loop)");
    EXPECT_EQ(loopEvents(), 0);
}

// The count is reset only along with a mitigation. Here there is nothing to switch off, so 2 goes
// on to 3 and no restore record appears.
TEST_F(CrashDetectionTest, LoopWithTheInterfaceAlreadyOffReportsNothingAndKeepsCounting) {
    storeMarker(crashMarkerOf(true, "resumed", 2, kStart - 10'000, kStart - 10'000));
    SavedSettings settings = SavedSettings::defaults();
    settings.enableClashApi = false;
    EXPECT_FALSE(start(settings).settingsChanged);
    EXPECT_EQ(marker()["exitCount"], 3);
    EXPECT_EQ(loopEvents(), 0);
    EXPECT_FALSE(detection->readRestorePending());
}

// The remote configuration keeps the controller on: nothing is switched off, and no recovery
// question will claim it was.
TEST_F(CrashDetectionTest, ALoopWithTheControllerForcedOnSwitchesNothingOffAndAsksNothing) {
    controllerForced = true;
    storeMarker(crashMarkerOf(true, "resumed", 1, kStart - 10'000, kStart - 10'000));
    SavedSettings settings = SavedSettings::defaults();
    const CrashEvaluationResult result = start(settings);
    EXPECT_FALSE(result.settingsChanged);
    EXPECT_TRUE(settings.enableClashApi);
    EXPECT_FALSE(detection->readRestorePending());
    EXPECT_EQ(marker()["exitCount"], 2);  // still counted
    EXPECT_EQ(loopEvents(), 0);
    EXPECT_TRUE(console.printed("[AppCrashDetection] Crash loop detected (count: 2); the controller interface stays on"));
}

TEST_F(CrashDetectionTest, UnreadableMarkerCountsAsAFirstStart) {
    Json broken = crashMarkerOf(true, "resumed", 1, kStart - 10'000, kStart - 10'000);
    // The count is text instead of a number. Had it been accepted as 1, this start would have
    // reached 2 and reported a loop.
    broken["exitCount"] = "1";
    storeMarker(broken);
    SavedSettings settings = SavedSettings::defaults();
    EXPECT_FALSE(start(settings).crashLoopDetected);
    EXPECT_EQ(marker()["exitCount"], 0);
    EXPECT_TRUE(console.printed("[AppCrashDetection] Marker parse failed: "));
}

TEST_F(CrashDetectionTest, LifecycleHeartbeatAndCleanExit) {
    SavedSettings settings = SavedSettings::defaults();
    start(settings);
    // One full heartbeat interval passes, and draining lets the timer write. updatedAtMs moves
    // forward while sessionStartMs stays at kStart through pause, resume and clean exit.
    clock.advance(AppCrashDetectionService::kHeartbeatMs);
    test::drainEvents();
    EXPECT_EQ(marker()["updatedAtMs"], kStart + AppCrashDetectionService::kHeartbeatMs);
    test::runTask(detection->onPaused());
    EXPECT_EQ(marker()["lifecycle"], "paused");
    EXPECT_FALSE(detection->heartbeatRunning());
    detection->onResumed();
    test::drainEvents();
    EXPECT_EQ(marker()["lifecycle"], "resumed");
    test::runTask(detection->markCleanExit("tray_force_exit"));
    EXPECT_EQ(marker()["active"], false);
    EXPECT_EQ(marker()["lifecycle"], "clean_exit");
    EXPECT_EQ(marker()["cleanExitReason"], "tray_force_exit");
    EXPECT_EQ(marker()["sessionStartMs"], kStart);
}

TEST_F(CrashDetectionTest, BackfillAsksOnceForFeaturesOffWithoutARecord) {
    SavedSettings settings = SavedSettings::defaults();
    settings.enableClashApi = false;
    // No start() came first, so the store holds no marker, and an interface found off is taken as
    // an earlier mitigation.
    test::runTask(detection->backfillRestorePendingIfNeeded(settings));
    auto pending = detection->readRestorePending();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->inferred);
    test::runTask(detection->clearRestorePending());
    EXPECT_FALSE(detection->readRestorePending());
    // The settings still have the interface off, yet nothing is asked: the backfill stays spent
    // after its record is cleared.
    test::runTask(detection->backfillRestorePendingIfNeeded(settings));
    EXPECT_FALSE(detection->readRestorePending());
}

// The very first start finds the controller off by a default, not by an earlier mitigation: it asks
// nothing, and the backfill is spent.
TEST_F(CrashDetectionTest, AFirstStartWithTheControllerOffAsksNothing) {
    SavedSettings settings = SavedSettings::defaults();
    settings.enableClashApi = false;
    EXPECT_FALSE(start(settings).crashLoopDetected);
    test::runTask(detection->backfillRestorePendingIfNeeded(settings));
    EXPECT_FALSE(detection->readRestorePending());
    // A second run ten minutes later now finds a marker, and the backfill must still stay silent.
    clock.advance(600'000);
    start(settings);
    test::runTask(detection->backfillRestorePendingIfNeeded(settings));
    EXPECT_FALSE(detection->readRestorePending());
}

TEST(CrashSignalRecorder, AFatalSignalIsRecordedForTheNextStart) {
    qn::test::TempDir dir;
    const QString path = dir.path() + "/last_fatal_signal";
    ASSERT_TRUE(crash_signal::install(path));
    // The child inherits the handlers installed above, so its signal is recorded under the same
    // path.
    const pid_t child = fork();
    if (child == 0) {
        raise(SIGABRT);
        // Reached only if the signal does not end the child. _exit keeps it from running the rest
        // of the test program, and the normal exit then fails the WIFSIGNALED check.
        _exit(0);
    }
    // Affects the parent alone, as the child has its own copy of the handlers after the fork.
    crash_signal::uninstall();
    int status = 0;
    // Waiting for the child's end also makes sure that its record is written before it is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    const auto record = crash_signal::takeRecord(path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->signal, SIGABRT);
    // Checks that the time is in milliseconds: a current time in seconds, about 1'750'000'000,
    // would be far below this bound.
    EXPECT_GT(record->atMs, 1'600'000'000'000);
    EXPECT_FALSE(crash_signal::takeRecord(path));  // read once
}
