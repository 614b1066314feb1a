/*
 * Checks the timed semaphore, firstSuccess and the task scope on a FakeClock, so that limits of
 * seconds pass as soon as a test calls advance. A test starts coroutines through share or spawn,
 * moves the clock or completes a signal by hand, and then compares counters, slots and logs with
 * what the timeline should give. Some continuations run from the event loop, so drainEvents or
 * waitFor has to come before the checks that depend on them. Several tests destroy the semaphore,
 * scope or clock while work is still suspended, and there the order of the resets is the thing
 * under test.
 */
#include "core/async/first_success.h"
#include "core/async/task_scope.h"
#include "core/async/timed_semaphore.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QHash>
#include <QStringList>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// --- timed semaphore ------------------------------------------------------------------------------

using Permit = TimedSemaphore::Permit;

// The permit is moved into the caller's slot, so it outlives this coroutine and the test decides
// when to give it back. If acquire throws, the assignment never happens and the slot stays empty.
Task<> take(TimedSemaphore* sem, qint64 waitMs, CancellationToken token, std::optional<Permit>* slot) {
    *slot = co_await sem->acquire(waitMs, token);
}

TEST(TimedSemaphore, WaitersAreServedInOrderAndGiveUpAfterTheirTime) {
    FakeClock clock;
    TimedSemaphore sem(2, clock);
    std::optional<Permit> p1, p2, p3, p4;
    auto a = share(take(&sem, 1000, {}, &p1));
    auto b = share(take(&sem, 1000, {}, &p2));
    auto c = share(take(&sem, 1000, {}, &p3));
    // The gap gives the two waiters different limits: c started at 0 and may wait until 1000, d
    // starts at 500 and may wait until 1500.
    clock.advance(500);
    auto d = share(take(&sem, 1000, {}, &p4));
    EXPECT_TRUE(p1 && p2);
    EXPECT_EQ(sem.inUse(), 2);
    EXPECT_EQ(sem.waiting(), 2u);

    p1.reset();  // the slot goes to the earliest waiter
    test::drainEvents();
    EXPECT_TRUE(p3.has_value());
    EXPECT_FALSE(p4.has_value());
    EXPECT_EQ(sem.inUse(), 2);

    // Time goes from 500 to 1499. That passes the 1000 at which c would have given up, but c
    // already holds its permit; d is still 1 ms short of its limit.
    clock.advance(999);
    EXPECT_FALSE(d.isDone());
    clock.advance(1);
    EXPECT_THROW(test::waitFor(d), SemaphoreTimeout);
    EXPECT_EQ(sem.waiting(), 0u);
    p2.reset();
    p3.reset();
    EXPECT_EQ(sem.inUse(), 0);
    // Neither the served waiters nor the one that gave up may leave a timer behind.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// One slot, one holder and two waiters: the reset takes the slot from the holder, gives it to w1
// and leaves w2 queued.
TEST(TimedSemaphore, ResetFreesEverySlotAndOldPermitsFreeNothing) {
    FakeClock clock;
    TimedSemaphore sem(1, clock);
    std::optional<Permit> old, first, second, later;
    auto holder = share(take(&sem, 1000, {}, &old));
    auto w1 = share(take(&sem, 1000, {}, &first));
    auto w2 = share(take(&sem, 1000, {}, &second));
    clock.advance(600);
    sem.reset();
    test::waitFor(w1);  // served in the new epoch
    // A permit carries the epoch it was granted in. One reset has happened, so this one says 1,
    // which sets it apart from the permit in old.
    EXPECT_EQ(first->epoch(), 1);
    EXPECT_EQ(sem.inUse(), 1);
    old.reset();  // from before the reset: frees nothing and serves nobody
    // If the old permit still counted, the slot would be freed or handed to w2 while first holds
    // it, giving two holders of a single slot.
    EXPECT_EQ(sem.inUse(), 1);
    EXPECT_EQ(sem.waiting(), 1u);
    // 600 + 400 reaches the 1000 ms counted from when w2 began to wait; a limit restarted by the
    // reset would run until 1600.
    clock.advance(400);  // the second waiter keeps its original limit
    EXPECT_THROW(test::waitFor(w2), SemaphoreTimeout);
    first.reset();
    EXPECT_EQ(sem.inUse(), 0);
    // A free slot is granted inside the call itself, so the permit is there without draining
    // events.
    auto fresh = share(take(&sem, 1000, {}, &later));
    EXPECT_TRUE(later.has_value());
}

TEST(TimedSemaphore, CancelledOrDestroyedWaitersLeaveAtOnce) {
    FakeClock clock;
    auto sem = std::make_unique<TimedSemaphore>(1, clock);
    std::optional<Permit> held, cancelledSlot, orphanSlot;
    auto holder = share(take(sem.get(), 1000, {}, &held));
    CancellationToken cancelMe, orphanToken;
    auto cancelled = share(take(sem.get(), 1000, cancelMe, &cancelledSlot));
    auto orphan = share(take(sem.get(), 1000, orphanToken, &orphanSlot));
    cancelMe.cancel();
    // The count drops within cancel(), before the waiting coroutine has been resumed to see its
    // exception.
    EXPECT_EQ(sem->waiting(), 1u);
    EXPECT_THROW(test::waitFor(cancelled), OperationCancelled);

    // This reset belongs to the unique_ptr and destroys the semaphore, unlike the epoch reset in
    // the test above. The orphan is still queued at this point, and its timer has to go too, since
    // the clock lives on.
    sem.reset();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    orphanToken.cancel();  // after the semaphore is gone
    held.reset();          // a permit outliving its semaphore
    EXPECT_THROW(test::waitFor(orphan), OperationCancelled);
    EXPECT_FALSE(orphanSlot.has_value());
}

// --- firstSuccess -----------------------------------------------------------------------------------

struct Behaviour {
    // Time on the fake clock before the attempt settles, counted from its own start and not from
    // the start of the race.
    qint64 ms = 0;
    bool ok = false;
    // Looked at before ok, so an attempt with this set throws whatever ok says.
    bool throws = false;
};

// Shared by the attempts of one race through a pointer, so it must outlive them. The lists keep
// the order of events, which the tests compare as well as the names.
struct RaceLog {
    QHash<QString, Behaviour> behaviours;
    QStringList started;
    QStringList cancelled;
    int running = 0;
    int maxRunning = 0;
};

// Plays one candidate by its script. It is counted and logged before the first await, so started
// shows the order in which the race called it. Each way out lowers running once: cancelled, thrown
// or answered.
Task<std::optional<QString>> attempt(FakeClock* clock, RaceLog* log, QString name, CancellationToken token) {
    log->started << name;
    log->maxRunning = std::max(log->maxRunning, ++log->running);
    // A copy, so nothing refers into the hash across the await. A name without a script would get
    // the defaults and fail after 0 ms.
    const Behaviour b = log->behaviours.value(name);
    try {
        co_await clock->delay(b.ms, token);
    } catch (const OperationCancelled&) {
        --log->running;
        log->cancelled << name;
        // Passed on so that the race sees a cancellation and not an empty answer, which would
        // count as an ordinary failure.
        throw;
    }
    --log->running;
    if (b.throws) throw std::runtime_error("attempt failed");
    co_return b.ok ? std::optional<QString>(name) : std::nullopt;
}

struct RaceCase {
    const char* what;
    QList<QPair<QString, Behaviour>> candidates;
    // The most attempts that may run at once. With 3 in the first case, a, b and c start at 0, and
    // d starts only when c fails at 100.
    int limit;
    // Milliseconds from the start of the race. With 500 in the third case, a and b are cut off
    // halfway through their 1000, and c never gets a slot.
    std::optional<qint64> deadline;
    std::optional<qint64> stopAskingAt;  // shouldContinue answers false from then on
    // Empty when the race is to end without a winner.
    std::optional<QString> expected;
    QStringList started;
    QStringList cancelled;
    int maxRunning;
};

TEST(FirstSuccess, Cases) {
    // In the first case d starts at 100 and wins at 150, while a and b would need until 300 and
    // 200; e is the quickest but never starts. In the second, c takes the slot a frees at 10, and
    // the error of b at 20 ends the race without a value. In the fourth, slots come free at 100,
    // past the 50 at which asking stops, so c stays out. In the last, a is already running at 50
    // and its value at 100 is still taken.
    const std::vector<RaceCase> cases = {
        {"the first value wins and the slower attempts are cancelled",
         {{"a", {300, false}}, {"b", {200, true}}, {"c", {100, false}}, {"d", {50, true}}, {"e", {10, true}}},
         3, std::nullopt, std::nullopt, QString("d"), {"a", "b", "c", "d"}, {"a", "b"}, 3},
        {"every attempt fails, by answer or by error",
         {{"a", {10, false}}, {"b", {20, false, true}}, {"c", {5, false}}},
         2, std::nullopt, std::nullopt, std::nullopt, {"a", "b", "c"}, {}, 2},
        {"the deadline cancels what runs and starts nothing more",
         {{"a", {1000, true}}, {"b", {1000, true}}, {"c", {10, true}}},
         2, 500, std::nullopt, std::nullopt, {"a", "b"}, {"a", "b"}, 2},
        {"shouldContinue stops new attempts and lets running ones end",
         {{"a", {100, false}}, {"b", {100, false}}, {"c", {10, true}}},
         2, std::nullopt, 50, std::nullopt, {"a", "b"}, {}, 2},
        {"a success after shouldContinue said no still counts",
         {{"a", {100, true}}, {"b", {10, true}}},
         1, std::nullopt, 50, QString("a"), {"a"}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock per case puts its start at 0, which the absolute times in stopAskingAt rely
        // on.
        FakeClock clock;
        RaceLog log;
        QStringList names;
        for (const auto& [name, b] : c.candidates) {
            names << name;
            log.behaviours.insert(name, b);
        }
        // Left empty when the case has no stopping time, so the race is also run without this
        // callback.
        std::function<bool()> shouldContinue;
        if (c.stopAskingAt) {
            const qint64 at = *c.stopAskingAt;
            shouldContinue = [&clock, at] { return clock.monotonicMs() < at; };
        }
        // Holds the clock and the log by reference; both are declared before race and so are
        // destroyed after it.
        std::function<Task<std::optional<QString>>(QString, CancellationToken)> fn =
            [&clock, &log](QString name, CancellationToken token) { return attempt(&clock, &log, name, token); };
        FirstSuccessOptions options;
        options.clock = &clock;
        auto race = share(firstSuccess<QString, QString>(names, c.limit, c.deadline, shouldContinue, fn, options));
        // Longer than any case needs, so a race that is not done by now is stuck.
        clock.advance(2000);
        ASSERT_TRUE(race.isDone());
        EXPECT_EQ(test::waitFor(race), c.expected);
        EXPECT_EQ(log.started, c.started);
        EXPECT_EQ(log.cancelled, c.cancelled);
        EXPECT_EQ(log.maxRunning, c.maxRunning);
        // A finished race must leave nothing behind: no attempt still counted as running, and no
        // timer of a loser or of the deadline.
        EXPECT_EQ(log.running, 0);
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

TEST(FirstSuccess, TheOwnersEndCancelsTheAttemptsAndFailsTheRace) {
    FakeClock clock;
    RaceLog log;
    log.behaviours = {{"a", {1000, true}}, {"b", {1000, true}}, {"c", {1000, true}}};
    auto scope = std::make_unique<TaskScope>(QStringLiteral("racer"));
    std::function<Task<std::optional<QString>>(QString, CancellationToken)> fn =
        [&clock, &log](QString name, CancellationToken token) { return attempt(&clock, &log, name, token); };
    FirstSuccessOptions options;
    options.clock = &clock;
    options.scope = scope.get();
    auto race = share(firstSuccess<QString, QString>({"a", "b", "c"}, 2, std::nullopt, {}, fn, options));
    // The attempts run as work of the scope given in the options, and the limit of 2 keeps c
    // waiting.
    EXPECT_EQ(scope->activeCount(), 2u);
    scope.reset();
    EXPECT_THROW(test::waitFor(race), OperationCancelled);
    // The slots freed by the cancelled attempts must not start c, whose owner is gone.
    EXPECT_EQ(log.started, (QStringList{"a", "b"}));
    EXPECT_EQ(log.cancelled, (QStringList{"a", "b"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Attempts that settle only after their owner and its clock are gone (a transport that does not
// hear the cancel) find a race that no longer touches either.
Task<std::optional<QString>> settleLater(SharedFuture<void> settle) {
    // No token goes into this wait, so a cancelled race cannot end it; only completing the signal
    // does.
    co_await settle;
    co_return std::nullopt;
}

TEST(FirstSuccess, AttemptsSettlingAfterTheOwnerAndItsClockAreGoneTouchNeither) {
    auto clock = std::make_unique<FakeClock>();
    auto scope = std::make_unique<TaskScope>(QStringLiteral("racer"));
    Completer<void> settle;
    // The token is ignored on purpose. The completer is captured by copy and shares its state with
    // the one in the test, so one complete() settles both attempts.
    std::function<Task<std::optional<QString>>(QString, CancellationToken)> fn =
        [settle](QString, CancellationToken) { return settleLater(settle.future()); };
    bool asked = false;
    // An assignment, not a comparison: it records that the race asked and answers true.
    std::function<bool()> shouldContinue = [&asked] { return asked = true; };
    FirstSuccessOptions options;
    options.clock = clock.get();
    options.scope = scope.get();
    auto race = share(firstSuccess<QString, QString>({"a", "b", "c"}, 2, 500, shouldContinue, fn, options));
    // The scope goes first, while the clock still exists, so that the deadline timer of 500 can be
    // taken off it. Only then may the clock be destroyed.
    scope.reset();
    EXPECT_EQ(clock->pendingTimers(), 0u);
    clock.reset();
    // Cleared so that only a question asked after the owner's end is seen. Two attempts now end
    // empty, which in a live race would free slots and lead to asking about c.
    asked = false;
    settle.complete();
    EXPECT_THROW(test::waitFor(race), OperationCancelled);
    EXPECT_FALSE(asked);
}

// --- task scope -------------------------------------------------------------------------------------

struct FrameEnd {
    bool* ended;
    // Runs when the coroutine holding it returns, throws or has its frame destroyed, so the flag
    // shows that the frame has ended, by whatever way.
    ~FrameEnd() { *ended = true; }
};

// Stands for an object whose coroutines use its members through this. It shows two ways to stay
// off a destroyed owner: a wait that its scope's token cancels, and a liveness check after a wait
// that cannot be cancelled.
class Owner {
public:
    explicit Owner(Clock& clock) : _clock(clock) {}
    Task<> sleepThenTouch(bool* ended) {
        FrameEnd end{ended};
        // When the owner dies the wait throws, so the next line is never reached with a dangling
        // this.
        co_await _clock.delay(10000, _scope.token());
        ++touched;
    }
    Task<> awaitThenTouch(SharedFuture<void> signal, bool* ended) {
        FrameEnd end{ended};
        // Taken before the await and kept in the frame, because afterwards _scope may be gone and
        // could not be asked.
        const Liveness alive = _scope.watch();
        co_await signal;
        if (!alive) co_return;
        ++touched;
    }
    void start(SharedFuture<void> signal, bool* ended1, bool* ended2) {
        _scope.spawn(QStringLiteral("sleep"), sleepThenTouch(ended1));
        _scope.spawn(QStringLiteral("await"), awaitThenTouch(signal, ended2));
    }
    int touched = 0;

private:
    Clock& _clock;
    // Declared last and therefore destroyed first, while the other members still exist.
    TaskScope _scope{QStringLiteral("owner")};
};

// Collects errors that reach the zone handler as "label: text" and puts the former handler back at
// the end. The handler captures this, so the object must stay where it was built.
class ZoneErrors {
public:
    ZoneErrors() {
        _previous = setZoneErrorHandler([this](std::exception_ptr e, const QString& label) {
            seen << label + ": " + describeException(e);
        });
    }
    ~ZoneErrors() { setZoneErrorHandler(_previous); }
    QStringList seen;

private:
    ZoneErrorHandler _previous;
};

TEST(TaskScope, DestroyingTheOwnerEndsItsWork) {
    ZoneErrors errors;
    FakeClock clock;
    Completer<void> signal;
    bool sleepEnded = false, awaitEnded = false;
    auto owner = std::make_unique<Owner>(clock);
    owner->start(signal.future(), &sleepEnded, &awaitEnded);
    // Only the sleeper has a timer; the other coroutine waits on the signal.
    EXPECT_EQ(clock.pendingTimers(), 1u);

    owner.reset();
    test::drainEvents();
    EXPECT_TRUE(sleepEnded);  // its cancellable wait ended with the owner
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_FALSE(awaitEnded);
    signal.complete();  // resumes, finds the owner gone and leaves without touching it
    test::drainEvents();
    EXPECT_TRUE(awaitEnded);
    EXPECT_TRUE(errors.seen.isEmpty());
}

Task<> awaitSignal(SharedFuture<void> signal) { co_await signal; }
Task<> failLater(FakeClock* clock) {
    co_await clock->delay(10);
    throw std::runtime_error("broken");
}

TEST(TaskScope, DrainWaitsForTheWorkWithinItsBound) {
    ZoneErrors errors;
    FakeClock clock;
    TaskScope scope(QStringLiteral("drained"));
    Completer<void> slow;
    scope.spawn(QStringLiteral("sleeper"), clock.delay(100000, scope.token()));
    scope.spawn(QStringLiteral("slow"), awaitSignal(slow.future()));
    scope.spawn(QStringLiteral("failing"), failLater(&clock));
    // The failing task ends at 10 ms, is reported under its label and leaves the scope, so 3
    // active become 2.
    clock.advance(10);
    EXPECT_EQ(errors.seen, QStringList{"failing: broken"});
    EXPECT_EQ(scope.activeCount(), 2u);

    auto drained = share(scope.drain(5000, clock));
    test::drainEvents();
    EXPECT_EQ(scope.activeCount(), 1u);  // the sleeper was cancelled; the slow one is not cancellable
    EXPECT_FALSE(drained.isDone());
    slow.complete();
    // True means that all work ended within the bound. The clock still stands at 10, so the 5000
    // ms never ran out.
    EXPECT_TRUE(test::waitFor(drained));
    EXPECT_TRUE(scope.isAlive());  // draining does not end the owner
    EXPECT_EQ(errors.seen.size(), 1);  // the cancellation that ended the sleeper is no error
}

TEST(TaskScope, DrainAllCoversEveryScopeAndGivesUpAtTheBound) {
    FakeClock clock;
    TaskScope first(QStringLiteral("first")), second(QStringLiteral("second"));
    Completer<void> stuck;
    first.spawn(QStringLiteral("sleeper"), clock.delay(100000, first.token()));
    second.spawn(QStringLiteral("stuck"), awaitSignal(stuck.future()));
    // Called on the class and given no scope, so it has to find both of them itself.
    auto drained = share(TaskScope::drainAll(1000, clock));
    clock.advance(999);
    EXPECT_FALSE(drained.isDone());
    EXPECT_EQ(first.activeCount(), 0u);
    clock.advance(1);
    // At 1000 the bound is reached with one task still running, which gives false. That task is
    // not dropped: its scope counts it until the signal lets it end.
    EXPECT_FALSE(test::waitFor(drained));
    EXPECT_EQ(second.activeCount(), 1u);
    stuck.complete();
    test::drainEvents();
    EXPECT_EQ(second.activeCount(), 0u);
}

} // namespace
