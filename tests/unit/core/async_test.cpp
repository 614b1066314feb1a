/*
 * Checks the basic async tools one by one: the fake clock, delays, timeouts, shared futures, the
 * serial queue, the semaphore, the mutex, spawn and calls to a worker. Most tests drive small
 * helper coroutines with a FakeClock or a Completer, so the order of events is fixed by the test.
 * The worker test is different: it uses a real thread pool and has to hold and release its thread
 * by hand. Tests that install a zone error handler capture locals by reference and put the former
 * handler back before they return.
 */
#include "core/async/async_mutex.h"
#include "core/async/semaphore.h"
#include "core/async/with_timeout.h"
#include "core/async/worker_call.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <vector>

using namespace qn;

namespace {

// The flag is set by the work itself, so a test can tell work that has run to its end from a
// wrapper that merely stopped waiting for it. The clock is held by reference and must outlive the
// wait.
Task<int> valueAfter(FakeClock& clock, qint64 ms, int value, bool* finished = nullptr) {
    co_await clock.delay(ms);
    if (finished) *finished = true;
    co_return value;
}

Task<int> failAfter(FakeClock& clock, qint64 ms) {
    co_await clock.delay(ms);
    throw std::runtime_error("boom");
}

Task<> awaitOwnedSignal(SharedFuture<void> signal) { co_await signal; }

Task<> lockedStep(SerialQueue& queue, FakeClock& clock, std::vector<int>& order, int id, qint64 ms) {
    // The closure is a temporary of this co_await and refers to the parameters in this frame; both
    // stay alive until the queued step has finished.
    co_await queue.run([&, id, ms]() -> Task<> {
        order.push_back(id);
        co_await clock.delay(ms);
        // The negative id marks the end of a step. Steps that overlapped would show another id
        // between id and -id.
        order.push_back(-id);
    });
}

} // namespace

TEST(FakeClock, FiresTimersInDueOrderAndTiesInStartOrder) {
    FakeClock clock;
    std::vector<int> fired;
    clock.startTimer(30, [&] { fired.push_back(3); });
    clock.startTimer(10, [&] { fired.push_back(1); });
    clock.startTimer(10, [&] { fired.push_back(2); });
    auto cancelled = clock.startTimer(20, [&] { fired.push_back(99); });
    // Its due time of 20 lies inside the advance below, so a 99 in the list would mean that the
    // cancel did nothing.
    clock.cancelTimer(cancelled);
    clock.advance(9);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(clock.monotonicMs(), 9);
    // 9 + 21 lands exactly on 30, and a timer due at that very moment fires too.
    clock.advance(21);
    EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
}

// While a callback runs, the clock shows that timer's due time and not the target of the advance.
// The inner timer is therefore due at 10 + 5 = 15 and not at 105, and still falls within the same
// call.
TEST(FakeClock, TimersStartedWhileFiringRunWithinTheSameAdvance) {
    FakeClock clock;
    std::vector<qint64> at;
    clock.startTimer(10, [&] {
        at.push_back(clock.monotonicMs());
        clock.startTimer(5, [&] { at.push_back(clock.monotonicMs()); });
    });
    clock.advance(100);
    EXPECT_EQ(at, (std::vector<qint64>{10, 15}));
    EXPECT_EQ(clock.monotonicMs(), 100);
}

TEST(FakeClock, DelayResumesOnlyWhenTimeReachesIt) {
    FakeClock clock;
    bool finished = false;
    auto f = share(valueAfter(clock, 24LL * 3600 * 1000, 7, &finished));
    // One millisecond short of a full day.
    clock.advance(24LL * 3600 * 1000 - 1);
    EXPECT_FALSE(finished);
    clock.advance(1);
    EXPECT_TRUE(f.isDone());
    EXPECT_EQ(test::waitFor(f), 7);
}

TEST(Delay, CancellationThrowsAndRemovesTheTimer) {
    FakeClock clock;
    CancellationToken token;
    auto f = share(clock.delay(1000, token));
    EXPECT_EQ(clock.pendingTimers(), 1u);
    token.cancel();
    // The timer goes with the cancel, but the waiting coroutine may need the event loop to resume
    // with its exception.
    test::drainEvents();
    EXPECT_TRUE(f.isDone());
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_THROW(test::waitFor(f), OperationCancelled);
}

TEST(WithTimeout, TimeOutLeavesTheWorkRunning) {
    FakeClock clock;
    bool finished = false;
    auto f = share(withTimeout(valueAfter(clock, 500, 1, &finished), 100, clock));
    clock.advance(100);
    ASSERT_TRUE(f.isDone());
    // An empty optional is the answer for time running out, told apart from any value the work
    // could give.
    EXPECT_FALSE(test::waitFor(f).has_value());
    EXPECT_FALSE(finished);
    // Brings the clock to 500, the moment the abandoned work was due to finish.
    clock.advance(400);
    EXPECT_TRUE(finished);  // the work was not cancelled
}

TEST(WithTimeout, AnswersValueOrRethrowsErrorWithinTime) {
    FakeClock clock;
    auto ok = share(withTimeout(valueAfter(clock, 50, 42, nullptr), 100, clock));
    auto bad = share(withTimeout(failAfter(clock, 50), 100, clock));
    // Both tasks settle at 50, halfway to the limit of 100, so the guard timers are still pending
    // at this point and must be removed.
    clock.advance(50);
    EXPECT_EQ(test::waitFor(ok).value(), 42);
    EXPECT_THROW(test::waitFor(bad), std::runtime_error);
    EXPECT_EQ(clock.pendingTimers(), 0u);  // the guard timers were cancelled
}

// An owner that stops the wait as it ends may take the clock with it: the wait, resuming later,
// must find nothing of the clock left to touch.
TEST(WithTimeout, AWaitStoppedByItsOwnerReleasesTheClockAtOnce) {
    auto clock = std::make_unique<FakeClock>();
    Completer<void> never;
    CancellationToken stop;
    auto wait = share(withTimeout<void>(awaitOwnedSignal(never.future()), 1000, *clock, QStringLiteral("owned"), stop));
    EXPECT_EQ(clock->pendingTimers(), 1u);
    stop.cancel();
    // Checked without draining events: the timer has to be gone when cancel() returns, as the
    // clock is destroyed next.
    EXPECT_EQ(clock->pendingTimers(), 0u);
    clock.reset();
    EXPECT_THROW(test::waitFor(wait), OperationCancelled);
    // Lets the abandoned work run to its end with the clock already gone.
    never.complete();
    test::drainEvents();
}

TEST(SharedFuture, EveryWaiterGetsTheOneResult) {
    Completer<int> c;
    auto f = c.future();
    std::vector<int> got;
    // Without captures, so all the coroutine needs is copied into its own frame as parameters and
    // nothing depends on how long the closure lives.
    auto waiter = [](SharedFuture<int> fut, std::vector<int>* out) -> Task<> { out->push_back(co_await fut); };
    waiter(f, &got);
    waiter(f, &got);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(c.complete(5));
    // The first answer stands: a second one is refused with false, and the waiters below still get
    // 5.
    EXPECT_FALSE(c.complete(6));
    EXPECT_TRUE(got.empty());  // waiters resume from the event loop, not inside complete()
    waiter(f, &got);           // late waiter
    test::drainEvents();
    EXPECT_EQ(got, (std::vector<int>{5, 5, 5}));
}

// The steps take 0 to 30, 30 to 40 and 40 to 50. Run side by side they would give 1, 2, 3, -2, -3,
// -1, since the later ones are shorter.
TEST(SerialQueue, RunsInArrivalOrderOneAtATime) {
    FakeClock clock;
    SerialQueue queue;
    std::vector<int> order;
    lockedStep(queue, clock, order, 1, 30);
    lockedStep(queue, clock, order, 2, 10);
    lockedStep(queue, clock, order, 3, 10);
    clock.advance(100);
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3}));
}

// The first operation throws at 10, yet the queue goes on to the second, which ends at 20. The
// error must neither block the queue nor surface in the other caller's future.
TEST(SerialQueue, AnErrorReachesOnlyItsOwnCaller) {
    FakeClock clock;
    SerialQueue queue;
    auto first = share(queue.run([&]() -> Task<int> { co_return co_await failAfter(clock, 10); }));
    auto second = share(queue.run([&]() -> Task<int> { co_return co_await valueAfter(clock, 10, 2); }));
    clock.advance(50);
    EXPECT_THROW(test::waitFor(first), std::runtime_error);
    EXPECT_EQ(test::waitFor(second), 2);
    EXPECT_FALSE(queue.isBusy());
}

TEST(Semaphore, GrantsWaitersInFifoOrderAndCancelledWaitersLeave) {
    Semaphore sem(1);
    std::vector<int> granted;
    auto acquirer = [](Semaphore* s, int id, CancellationToken t, std::vector<int>* out) -> Task<> {
        co_await s->acquire(t);
        out->push_back(id);
    };
    CancellationToken t2;
    auto a = share(acquirer(&sem, 1, {}, &granted));
    auto b = share(acquirer(&sem, 2, t2, &granted));
    auto c = share(acquirer(&sem, 3, {}, &granted));
    // A free permit is granted within the call, so the first id is there before any event is
    // processed.
    EXPECT_EQ(granted, std::vector<int>{1});
    EXPECT_EQ(sem.waiting(), 2u);
    t2.cancel();
    // The cancelled waiter leaves the queue within cancel(), so the release below cannot be spent
    // on it.
    EXPECT_EQ(sem.waiting(), 1u);
    EXPECT_THROW(test::waitFor(b), OperationCancelled);
    // Gives back the permit of acquirer 1, which passes to 3. The second release further down is
    // for the one 3 then holds; permits here are returned by hand.
    sem.release();
    test::drainEvents();
    EXPECT_EQ(granted, (std::vector<int>{1, 3}));
    sem.release();
    EXPECT_EQ(sem.available(), 1);
}

// Nobody awaits a spawned task, so the zone handler is the one place where its error can appear.
TEST(Spawn, UncaughtErrorGoesToTheZoneHandlerWithItsLabel) {
    FakeClock clock;
    QString seenLabel, seenText;
    auto previous = setZoneErrorHandler([&](std::exception_ptr e, const QString& label) {
        seenLabel = label;
        seenText = describeException(e);
    });
    spawn("test_work", failAfter(clock, 5));
    EXPECT_TRUE(seenLabel.isEmpty());
    clock.advance(5);
    EXPECT_EQ(seenLabel, "test_work");
    EXPECT_EQ(seenText, "boom");
    // The handler refers to locals of this test and must not stay installed after they are gone.
    setZoneErrorHandler(previous);
}

namespace {

Task<> syncStep(SerialQueue* queue, std::vector<int>* order, std::vector<std::uintptr_t>* depths, int id) {
    // Kept as a named local because the inner coroutine reads its captures through this closure;
    // the frame holds it until the queued run is over.
    auto step = [order, depths, id]() -> Task<> {
        int marker = 0;
        depths->push_back(reinterpret_cast<std::uintptr_t>(&marker));
        order->push_back(id);
        co_return;
    };
    co_await queue->run(step);
}

// Occupies the queue until the signal completes, so that operations started meanwhile have to line
// up behind it.
Task<> heldUntil(SerialQueue* queue, SharedFuture<void> release) {
    auto waitForRelease = [release]() -> Task<> { co_await release; };
    co_await queue->run(waitForRelease);
}

} // namespace

TEST(SerialQueue, TenThousandQueuedOperationsRunInOrderOffTheReleasersStack) {
    SerialQueue queue;
    Completer<void> gate;
    std::vector<int> order;
    std::vector<std::uintptr_t> depths;
    auto holder = share(heldUntil(&queue, gate.future()));
    constexpr int kWaiters = 10000;
    // The holder is inside the queue, so each call gets as far as its run and waits there. The
    // holder itself is not among the 10000 counted as waiting.
    for (int i = 0; i < kWaiters; ++i) syncStep(&queue, &order, &depths, i);
    EXPECT_EQ(queue.waiting(), size_t(kWaiters));
    gate.complete();
    test::drainEvents();
    // An assert, since the loop below indexes up to this size.
    ASSERT_EQ(order.size(), size_t(kWaiters));
    for (int i = 0; i < kWaiters; ++i) ASSERT_EQ(order[i], i);
    // Each operation ran near the bottom of the stack, not nested in the one before it.
    const auto [lo, hi] = std::minmax_element(depths.begin(), depths.end());
    EXPECT_LT(*hi - *lo, 64u * 1024u);
    EXPECT_FALSE(queue.isBusy());
}

TEST(AsyncMutex, DestroyedWithWaitersFailsThemAndALateUnlockIsHarmless) {
    auto mutex = std::make_unique<AsyncMutex>();
    auto locker = [](AsyncMutex* m) -> Task<bool> {
        auto lock = co_await m->lock();
        co_return lock.ownsLock();
    };
    auto holder = [](AsyncMutex* m, SharedFuture<void> until) -> Task<> {
        // The lock lives in this frame across the await, so its destructor runs only once until
        // completes, by which time the mutex has been destroyed.
        auto lock = co_await m->lock();
        co_await until;
    };
    Completer<void> release;
    auto held = share(holder(mutex.get(), release.future()));
    auto waiter = share(locker(mutex.get()));
    mutex.reset();
    // The waiter never receives a lock: its await throws, so ownsLock is not reached.
    EXPECT_THROW(test::waitFor(waiter), OperationCancelled);
    release.complete();  // the holder's lock outlived its mutex
    // Returns without an exception: losing the mutex fails those in the queue, not the one that
    // already held the lock.
    test::waitFor(held);
}

TEST(Semaphore, DestroyedWithAWaiterThenTheTokenCancelled) {
    // Starts with no permits, so the first acquire has to wait.
    auto sem = std::make_unique<Semaphore>(0);
    CancellationToken token;
    auto waiter = share(sem->acquire(token));
    EXPECT_EQ(sem->waiting(), 1u);
    sem.reset();
    // Cancelling comes after the destruction on purpose: the token outlives the semaphore, and its
    // cancel must not reach back into it.
    token.cancel();
    EXPECT_THROW(test::waitFor(waiter), OperationCancelled);
}

TEST(WithTimeout, AnErrorOfTheAbandonedWorkReachesTheZoneHandler) {
    FakeClock clock;
    QStringList seen;
    auto previous = setZoneErrorHandler(
        [&](std::exception_ptr e, const QString& label) { seen << label + ": " + describeException(e); });
    // The wait gives up at 100, and the failure at 500 has no caller left to receive it. The name
    // passed to withTimeout becomes the label in the report.
    auto late = share(withTimeout(failAfter(clock, 500), 100, clock, QStringLiteral("slow_step")));
    auto lateSuccess = share(withTimeout(clock.delay(500, CancellationToken()), 100, clock));  // not an error
    CancellationToken token;
    auto quiet = share(withTimeout(clock.delay(500, token), 100, clock));
    clock.advance(100);
    EXPECT_FALSE(test::waitFor(late).has_value());
    // Work without a value answers with a plain bool, false when the time ran out.
    EXPECT_FALSE(test::waitFor(quiet));
    EXPECT_TRUE(seen.isEmpty());
    token.cancel();  // a cancelled abandoned wait is no error
    // 100 + 400 reaches 500, where one abandoned task fails and another ends normally. Only the
    // failure may appear in the list.
    clock.advance(400);
    test::drainEvents();
    EXPECT_EQ(seen, QStringList{"slow_step: boom"});
    setZoneErrorHandler(previous);
}

TEST(SharedFuture, WaitersFailWhenEveryCompleterIsGoneWithoutAnAnswer) {
    // Wrapped in an optional so that this completer can be destroyed in the middle of the test.
    std::optional<Completer<int>> c(std::in_place);
    auto f = c->future();
    // Copies share one state, so the promise counts as broken only when the last of them is gone.
    auto copy = *c;
    auto waiting = share([](SharedFuture<int> fut) -> Task<int> { co_return co_await fut; }(f));
    c.reset();
    test::drainEvents();
    EXPECT_FALSE(waiting.isDone());  // a copy can still answer
    { auto last = std::move(copy); }
    EXPECT_THROW(test::waitFor(waiting), BrokenPromise);
}

// A wait on a worker ends with OperationCancelled as soon as its token is cancelled, also while the
// worker is still busy, and never with a made-up result; a token cancelled before the call keeps
// the work from starting at all.
TEST(RunOnWorker, ACancelledWaitThrowsAtOnceAndAnAlreadyCancelledTokenStartsNothing) {
    std::promise<void> release;
    // A shared future can be copied, which lets the callable holding it be copied as well.
    std::shared_future<void> released = release.get_future().share();
    // Written on the worker's thread and read on the test's, hence atomic.
    std::atomic<bool> started{false};
    CancellationToken token;
    auto busy = [released, &started] {
        started = true;
        released.wait();
        return std::make_shared<int>(42);
    };
    auto waiting = share(runOnWorker(busy, token));
    // Makes sure that the cancel below meets a worker already inside busy() and not a call still
    // queued in the pool.
    ASSERT_TRUE(test::pumpUntil([&] { return started.load(); }));
    test::drainEvents();
    EXPECT_FALSE(waiting.isDone());
    token.cancel();
    test::drainEvents();
    ASSERT_TRUE(waiting.isDone());  // the worker is still held
    EXPECT_THROW(test::waitFor(waiting), OperationCancelled);
    // Has to come before waitForDone, which would otherwise wait forever on the blocked worker.
    release.set_value();
    // The worker's callable refers to started on this stack, so the thread must be finished before
    // the test returns. The drain after it lets a late result of 42 arrive at a wait that has
    // already ended.
    QThreadPool::globalInstance()->waitForDone();
    test::drainEvents();

    // Uncancelled, the worker's own answer arrives.
    auto answer = [] { return std::make_shared<int>(7); };
    std::shared_ptr<int> seven = test::runTask(runOnWorker(answer, CancellationToken()));
    ASSERT_TRUE(seven);
    EXPECT_EQ(*seven, 7);

    std::atomic<int> runs{0};
    CancellationToken gone;
    gone.cancel();
    auto counted = [&runs] {
        ++runs;
        return 1;
    };
    EXPECT_THROW(test::runTask(runOnWorker(counted, gone)), OperationCancelled);
    // Gives a call that was started after all the time to run, so that a count of 0 means
    // something.
    QThreadPool::globalInstance()->waitForDone();
    test::drainEvents();
    EXPECT_EQ(runs.load(), 0);
}
