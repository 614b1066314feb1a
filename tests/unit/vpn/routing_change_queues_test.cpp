// Mode changes parked behind a running reconnect or node switch: which one is applied, and why a
// parked change is dropped.
#include "services/account/app_state_types.h"
#include "services/vpn/routing_change_queues.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

using KeyNotifier = ValueNotifier<std::optional<QString>>;

// Drives the queue through real collaborators: hooks() wires it to the latch, the switching key
// and the fake clock, and whatever the drain applies or drops lands in two lists. A test plays the
// running operation by holding the latch or setting the key, parks a mode, then lets go or moves
// the clock.
class RoutingQueueTest : public ::testing::Test {
protected:
    FakeClock clock;
    RoutingGestureLatch latch;
    KeyNotifier switchingKey{std::nullopt};
    PendingRoutingIntentQueue<int> queue;
    RoutingIntent baseline{RoutingMode::rule, false};
    RoutingMode effective = RoutingMode::rule;
    bool baseLocked = false;
    int refuseBegins = 0;  // how many gesture begins to refuse
    QList<RoutingMode> applied;
    QList<PendingRoutingAbandonReason> abandoned;

    PendingRoutingDrainHooks<int> hooks() {
        PendingRoutingDrainHooks<int> h;
        // Both blockers are covered by this one wait: the latch through whenIdle and a node switch
        // through its key, with the fake clock timing it.
        h.awaitTunnelFree = [this]() {
            std::function<SharedFuture<void>()> idle = [this]() { return latch.whenIdle(); };
            return awaitRoutingTunnelFree<KeyNotifier>(idle, {}, &switchingKey, &clock, {});
        };
        // The live intent passed in is the same baseline that the tests park with, so nothing
        // looks changed elsewhere. The effective mode stays rule, so a parked global or
        // directPriority is still to be applied.
        h.evaluate = [this](RoutingMode parked, const std::optional<RoutingIntent>& parkedIntent) {
            return evaluatePendingRoutingIntent<int>(1, baseline, baseLocked, parked, effective, parkedIntent);
        };
        h.beginGesture = [this]() {
            // A refusal returns before the latch is touched, so the latch stays idle and the drain
            // can come straight back for another try.
            if (refuseBegins > 0) {
                --refuseBegins;
                return false;
            }
            return latch.begin(false) == RoutingGestureAdmission::admitted;
        };
        h.apply = [this](int, RoutingMode mode) -> Task<> {
            applied << mode;
            co_return;
        };
        h.endGesture = [this]() { latch.end(); };
        h.onAbandoned = [this](PendingRoutingAbandonReason reason, RoutingMode) { abandoned << reason; };
        return h;
    }
    // One finished step can post the next, so a single drain is not enough. Fake time stands still
    // here; timeouts need clock.advance.
    void settle() {
        for (int i = 0; i < 5; ++i) drainEvents();
    }
};

TEST_F(RoutingQueueTest, OfTwoChangesParkedBehindAReconnectOnlyTheSecondIsApplied) {
    ASSERT_EQ(latch.begin(false), RoutingGestureAdmission::admitted);  // the reconnect's gesture
    EXPECT_EQ(latch.begin(false), RoutingGestureAdmission::ignoredGestureInFlight);
    EXPECT_EQ(queue.park(baseline, hooks(), RoutingMode::global), PendingRoutingPark::parked);
    // The later mode takes the place of the earlier one. The replaced mode is not reported through
    // onAbandoned either, which the last check of this test relies on.
    EXPECT_EQ(queue.park(baseline, hooks(), RoutingMode::directPriority), PendingRoutingPark::superseded);
    settle();
    EXPECT_TRUE(applied.isEmpty());
    latch.end();
    settle();
    EXPECT_EQ(applied, QList<RoutingMode>{RoutingMode::directPriority});
    EXPECT_FALSE(latch.active());
    EXPECT_FALSE(queue.draining());
    EXPECT_TRUE(abandoned.isEmpty());
}

TEST_F(RoutingQueueTest, FourRefusedGesturesAbandonTheChangeAsBusy) {
    // A fifth attempt would find the counter at 0 and apply global, so the empty applied list
    // shows that the drain stops after the fourth refusal.
    refuseBegins = 4;
    queue.park(baseline, hooks(), RoutingMode::global);
    settle();
    EXPECT_EQ(abandoned, QList<PendingRoutingAbandonReason>{PendingRoutingAbandonReason::tunnelStayedBusy});
    EXPECT_TRUE(applied.isEmpty());
    EXPECT_FALSE(queue.parkedMode().has_value());
}

TEST_F(RoutingQueueTest, ANodeSwitchHoldingItsKeyForSixtySecondsDropsTheChange) {
    switchingKey.setValue(QStringLiteral("node-key"));
    queue.park(baseline, hooks(), RoutingMode::global);
    // The drain must reach its wait before time moves, or the sixty seconds would start late.
    // 59000 ms then leaves the change parked and the next 1000 ms reaches the limit.
    settle();
    clock.advance(59000);
    settle();
    EXPECT_TRUE(abandoned.isEmpty());
    clock.advance(1000);
    settle();
    EXPECT_EQ(abandoned, QList<PendingRoutingAbandonReason>{PendingRoutingAbandonReason::nodeSwitchTimedOut});
    EXPECT_TRUE(applied.isEmpty());
}

TEST_F(RoutingQueueTest, AKeyClearedInTimeLetsTheChangeThrough) {
    switchingKey.setValue(QStringLiteral("node-key"));
    queue.park(baseline, hooks(), RoutingMode::global);
    settle();
    clock.advance(30000);
    // No time passes after this, so it is the notifier's change that wakes the wait, 30 s into the
    // 60.
    switchingKey.setValue(std::nullopt);
    settle();
    EXPECT_EQ(applied, QList<RoutingMode>{RoutingMode::global});
}

TEST(PendingRoutingVerdict, FirstMatchingRuleWins) {
    const RoutingIntent rule{RoutingMode::rule, false};
    const RoutingIntent global{RoutingMode::global, false};
    using R = PendingRoutingAbandonReason;
    struct Case {
        const char* name;
        bool locked;
        std::optional<int> target;
        std::optional<RoutingIntent> live;
        std::optional<RoutingMode> effective;
        std::optional<R> reason;
        bool satisfied;
    };
    // The parked mode is directPriority throughout and the parked intent is rule. The last row is
    // the plain case; the others alter the lock, the target, the live settings or the effective
    // mode.
    const Case cases[] = {
        {"locked by the remote configuration", true, 1, rule, RoutingMode::rule, R::remoteConfigForce, false},
        {"no settings", false, std::nullopt, rule, RoutingMode::rule, R::nothingToCommit, false},
        {"changed in the settings screen", false, 1, global, RoutingMode::global, R::changedElsewhere, false},
        {"already the parked mode", false, 1, rule, RoutingMode::directPriority, std::nullopt, true},
        {"to apply", false, 1, rule, RoutingMode::rule, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto check = evaluatePendingRoutingIntent<int>(c.target, c.live, c.locked, RoutingMode::directPriority, c.effective, rule);
        EXPECT_EQ(check.abandonReason, c.reason) << c.name;
        EXPECT_EQ(check.satisfied, c.satisfied) << c.name;
        // A target comes back just when there is something to apply, so its presence alone tells
        // the caller to go on.
        EXPECT_EQ(check.target.has_value(), !c.reason && !c.satisfied) << c.name;
    }
}

TEST(CorrectiveReconnect, ASecondRequestWhileOneIsQueuedIsRefused) {
    CorrectiveReconnectQueue<int> queue;
    // Left open until both requests are made, so the first is still queued when the second
    // arrives.
    Completer<void> running;
    QStringList log;
    int reconnects = 0;
    auto logLine = [&](const QString& l) { log << l; };
    auto pick = []() { return std::optional<int>(1); };
    std::function<Task<>(int)> reconnect = [&](int) -> Task<> {
        ++reconnects;
        co_return;
    };
    std::function<Task<bool>()> needed = []() -> Task<bool> { co_return true; };
    EXPECT_EQ(queue.schedule(running.future(), logLine, pick, reconnect, needed), CorrectiveReconnectRequest::queued);
    EXPECT_EQ(queue.schedule(running.future(), logLine, pick, reconnect, needed), CorrectiveReconnectRequest::alreadyQueued);
    // The accepted request logs nothing; the single line belongs to the refused one.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains("already queued"));
    running.complete();
    for (int i = 0; i < 5; ++i) drainEvents();
    EXPECT_EQ(reconnects, 1);
    // The slot is free again once the queued reconnect has run.
    EXPECT_FALSE(queue.queued());
}

} // namespace
