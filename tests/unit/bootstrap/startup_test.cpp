/*
 * Runs StartupSequence on a fake clock with every step scripted, and checks the printed step
 * timings, what gets shown and which deferred work starts. ScriptedStartup's fields are set before
 * run() and decide which step waits or throws; its counters and the shown list record how far the
 * sequence came. LogCapture picks the timing lines out of the printed output. Where steps may
 * still be waiting at the end of a test, the clock is run out while the sequence is alive.
 */
#include "bootstrap/bootstrap_timing.h"
#include "bootstrap/startup.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

// Collects every printed line and picks out the bootstrap step timings.
struct LogCapture : test::LogCapture {
    // Returns the step names in printed order. The prefix is 12 characters long, so "[bootstrap]
    // theme_mode took 3ms" is cut to "theme_mode took 3ms", and its first word is the step. Other
    // bootstrap messages are left out because they lack " took ".
    QStringList bootstrapSteps() const {
        QStringList steps;
        for (const auto& l : lines)
            if (l.startsWith("[bootstrap] ") && l.contains(" took ")) steps << l.mid(12).section(' ', 0, 0);
        return steps;
    }
    // Gives the first timing line of the step, or an empty string if it was never timed. Matching
    // up to " took " keeps a step from being confused with one whose name merely starts the same.
    QString lineFor(const QString& step) const {
        for (const auto& l : lines)
            if (l.startsWith("[bootstrap] " + step + " took ")) return l;
        return {};
    }
};

class ScriptedStartup : public StartupSequence {
public:
    // The sequence and the scripted delays share one clock, so a single advance() moves both the
    // time limits and the work they limit.
    explicit ScriptedStartup(FakeClock& c) : StartupSequence(c), fake(c) {}
    FakeClock& fake;
    qint64 primeDelay = 0;
    qint64 bodyHang = 0;  // the theme loader takes this long
    qint64 languageDelay = 0;
    bool throwInTheme = false;
    bool throwInLanguage = false;
    bool throwInShowRoot = false;
    bool throwInRegister = false;
    qint64 capabilityHang = 0;
    // Root and fallback views go into the same list, so a size of 1 proves that only one of them
    // was mounted.
    std::vector<std::pair<std::optional<QString>, int>> shown;
    int fallbacks = 0;
    int splashRemovals = 0;
    int remoteConfigStarts = 0;
    int keyValueInits = 0;

protected:
    Task<> primeStoreForLinux() override { co_await fake.delay(primeDelay); }
    Task<> notificationPollInitialize() override { co_return; }
    Task<> awaitCapabilities() override { co_await fake.delay(capabilityHang); }
    void registerServices() override {
        if (throwInRegister) throw std::runtime_error("registry broken");
    }
    void createWindowService() override {}
    Task<std::optional<QString>> selection() override {
        if (languageDelay) co_await fake.delay(languageDelay);
        if (throwInLanguage) throw std::runtime_error("settings unreadable");
        co_return QString("ja");
    }
    Task<int> getThemeMode() override {
        if (bodyHang) co_await fake.delay(bodyHang);
        if (throwInTheme) throw std::runtime_error("theme broken");
        co_return 1;
    }
    // Throws before recording, so a failed root view leaves no entry in shown.
    void showRoot(const std::optional<QString>& lang, int theme) override {
        if (throwInShowRoot) throw std::runtime_error("view failed");
        shown.emplace_back(lang, theme);
    }
    void showFallback() override {
        ++fallbacks;
        shown.emplace_back(std::nullopt, 2);
    }
    void removeSplash() override { ++splashRemovals; }
    void startRemoteConfig() override { ++remoteConfigStarts; }
    void initializeKeyValueStoreAfterFrame() override { ++keyValueInits; }

public:
    // Plays the part of the first drawn frame, since no window exists here to trigger the waiting
    // callbacks.
    void frame() { runPostFrameCallbacks(); }
};

} // namespace

TEST(Startup, RecordsEveryStepInOrderAndShowsTheRoot) {
    FakeClock clock;
    LogCapture log;
    ScriptedStartup s(clock);
    auto f = share(s.run());
    clock.advance(1000);
    ASSERT_TRUE(f.isDone());
    // The lists must match exactly, so a missing, additional or reordered step fails.
    EXPECT_EQ(log.bootstrapSteps(),
              (QStringList{"prime_store_windows", "prime_store_linux", "initialize_sentry", "prime_store_apple",
                           "notification_poll_init", "language_selection", "theme_mode", "run_app", "total_ms"}));
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_EQ(s.shown[0].first.value(), "ja");
    EXPECT_EQ(s.shown[0].second, 1);
    EXPECT_EQ(s.remoteConfigStarts, 1);
    EXPECT_EQ(s.keyValueInits, 0);  // waits for the first frame
    s.frame();
    EXPECT_EQ(s.keyValueInits, 1);
    clock.runAll();  // deferred work ends while the sequence and its clock are still there
}

TEST(Startup, AHangingStepTimesOutWithoutStoppingStartUp) {
    FakeClock clock;
    LogCapture log;
    ScriptedStartup s(clock);
    s.primeDelay = 3'600'000;  // never finishes in time
    auto f = share(s.run());
    // Exactly the limit of the priming step: its one-hour delay is cut off at 8 seconds.
    clock.advance(8000);
    EXPECT_TRUE(log.lineFor("prime_store_linux").contains("[error: TimeoutException after 0:00:08.000000"))
        << log.lineFor("prime_store_linux").toStdString();
    // Leaves time for the remaining steps, which end in the normal root view and not in the
    // fallback.
    clock.advance(1000);
    ASSERT_TRUE(f.isDone());
    EXPECT_EQ(s.shown.size(), 1u);
    EXPECT_EQ(s.fallbacks, 0);
    clock.runAll();
}

TEST(Startup, LoaderFailuresAndTimeoutsUseTheirFallbacks) {
    FakeClock clock;
    LogCapture log;
    ScriptedStartup s(clock);
    s.throwInLanguage = true;
    s.throwInTheme = true;
    auto f = share(s.run());
    clock.advance(100);
    ASSERT_TRUE(f.isDone());
    // The scripted loaders would have given "ja" and 1, so nullopt and 2 can only be the
    // replacement values.
    EXPECT_EQ(s.shown.at(0).first, std::nullopt);
    EXPECT_EQ(s.shown.at(0).second, 2);
    EXPECT_TRUE(log.lineFor("language_selection").endsWith("[error: settings unreadable (using fallback)]"));

    FakeClock clock2;
    LogCapture log2;
    ScriptedStartup slow(clock2);
    // Longer than the 8000 ms a loader is given, so this takes the timeout path where the first
    // half took the exception path.
    slow.languageDelay = 20'000;
    auto g = share(slow.run());
    clock2.advance(8000);
    ASSERT_TRUE(g.isDone());
    EXPECT_TRUE(log2.lineFor("language_selection").endsWith("[error: timeout after 8000ms (using fallback)]"));
    EXPECT_EQ(slow.shown.at(0).first, std::nullopt);
    clock.runAll();
    // The abandoned language loader still waits until 20,000 ms and uses members of slow, so it
    // has to end before slow is destroyed.
    clock2.runAll();
}

TEST(Startup, ABodyThatOverrunsShowsTheFallbackOnceAndStillFinishesLater) {
    FakeClock clock;
    LogCapture log;
    ScriptedStartup s(clock);
    // The body has 30 seconds and this step takes 45, so the fallback comes at 30,000 ms and the
    // body resumes 15,000 ms later.
    s.capabilityHang = 45'000;
    auto f = share(s.run());
    clock.advance(30'000);
    ASSERT_TRUE(f.isDone());
    EXPECT_EQ(s.fallbacks, 1);
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_EQ(s.shown[0].second, 2);
    EXPECT_TRUE(log.lineFor("run_app").contains("[error: timeout after 30000ms: TimeoutException after 0:00:30.000000"))
        << log.lineFor("run_app").toStdString();
    EXPECT_FALSE(log.lineFor("total_ms").isEmpty());
    // The body is still stuck in the capability step, so its deferred work has not started.
    EXPECT_EQ(s.remoteConfigStarts, 0);

    clock.advance(15'000);  // the body resumes after the fallback
    EXPECT_TRUE(log.lines.contains("[bootstrap] _runApp completed after fallback already mounted; skipping duplicate "
                                   "runApp() but continuing deferred init"));
    EXPECT_EQ(s.shown.size(), 1u);  // no second root
    EXPECT_EQ(s.remoteConfigStarts, 1);
    s.frame();
    EXPECT_EQ(s.keyValueInits, 1);
    clock.runAll();
}

TEST(Startup, ABodyFailureBeforeTheRootShowsTheFallbackOnce) {
    FakeClock clock;
    LogCapture log;
    ScriptedStartup s(clock);
    s.throwInRegister = true;
    auto f = share(s.run());
    clock.advance(100);
    ASSERT_TRUE(f.isDone());
    EXPECT_EQ(s.fallbacks, 1);
    EXPECT_TRUE(log.lineFor("run_app").endsWith("[error: registry broken]"));
    // contains() compares whole entries, so the line break at the end is part of the expected
    // message.
    EXPECT_TRUE(log.lines.contains("[bootstrap] _runApp escaped with exception: registry broken\n"));
}

TEST(Startup, AFailingRootViewDoesNotBringTheFallback) {
    FakeClock clock;
    ScriptedStartup s(clock);
    s.throwInShowRoot = true;
    auto f = share(s.run());
    clock.advance(100);
    ASSERT_TRUE(f.isDone());
    // A body failure brings the fallback only if it comes before the root view is attempted;
    // compare the registry failure above.
    EXPECT_EQ(s.fallbacks, 0);
    // The splash has to go even though the view failed; how often it is removed is left open.
    EXPECT_GE(s.splashRemovals, 1);
}
