// Session generations, teardown claims and the write guards bound to them.
#include "storage/account_write_guard.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {
// Both helpers begin a new generation in process-wide state and differ only in the reason given.
// The reason matters: a teardown guard lives through a clear and ends at a commit, while a session
// guard ends at either.
void commit() { AuthSessionGeneration::begin(AuthSessionChange::credentialsCommitted); }
void clear() { AuthSessionGeneration::begin(AuthSessionChange::credentialsCleared); }
} // namespace

TEST(AccountWriteGuard, EachBindingStopsAtItsOwnEdge) {
    commit();  // a signed-in session
    auto session = AccountWriteGuard::session("login tail");
    auto teardown = AccountWriteGuard::teardown("sign-out clean-up");
    const auto& user = AccountWriteGuard::userInitiated();
    clear();  // sign-out
    EXPECT_FALSE(session.canWrite());
    EXPECT_TRUE(teardown.canWrite());  // clean-up goes on after the credentials are gone
    // A session guard is bound to the generation current when it is made, so one made after
    // sign-out is valid until the next change.
    auto afterSignOut = AccountWriteGuard::session("signed-out screen");
    EXPECT_TRUE(afterSignOut.canWrite());
    commit();  // a new sign-in
    EXPECT_FALSE(teardown.canWrite());
    EXPECT_FALSE(afterSignOut.canWrite());
    EXPECT_TRUE(user.canWrite());
    EXPECT_EQ(user.label(), "user-initiated");

    bool mounted = false;
    // The predicate is asked again on each check: the same guard refuses while mounted is false
    // and permits once it turns true.
    auto screen = AccountWriteGuard::session("screen", [&] { return mounted; });
    EXPECT_FALSE(screen.canWrite());  // whatever its binding says
    mounted = true;
    EXPECT_TRUE(screen.canWrite());
}

TEST(AccountWriteGuard, ARefusalLogsThePurposeAndTheLabel) {
    auto guard = AccountWriteGuard::session("login tail");
    clear();
    // Capturing starts after the clear, because the whole list of lines is compared and must hold
    // the refusal alone.
    test::LogCapture log;
    EXPECT_FALSE(guard.permits("saved-list write"));
    EXPECT_EQ(log.lines, QStringList{"\u26d4 Account write REFUSED (saved-list write): the login tail that authorised it "
                                     "no longer speaks for the current session"});
}

TEST(AuthTeardownClaim, ClaimSurvivesItsOwnClearAndStopsOnRevokeOrCommit) {
    // The count belongs to the process and other tests raise it too, so only the difference is
    // checked.
    const auto endsBefore = AuthSessionGeneration::endCount();
    int ended = 0;
    const auto listener = AuthSessionGeneration::addEndedListener([&] { ++ended; });
    auto claim = AuthSessionGeneration::claimTeardown(AuthSessionGeneration::current(), {});
    ASSERT_TRUE(claim);
    // Claiming a teardown ends the session by itself, before any credentials are cleared.
    EXPECT_EQ(ended, 1);
    auto guard = AccountWriteGuard::forClaim(claim);
    EXPECT_EQ(guard.label(), "teardown claim");
    clear();  // the claimant's own sign-out
    EXPECT_TRUE(claim->isCurrent());
    EXPECT_TRUE(guard.canWrite());

    std::optional<TeardownClaimRefusal> refusal;
    EXPECT_FALSE(AuthSessionGeneration::claimTeardown(AuthSessionGeneration::current(), [&](auto r) { refusal = r; }));
    EXPECT_EQ(refusal, TeardownClaimRefusal::teardownInProgress);
    // A generation that is not current is refused as stale even while a claim is held, so
    // staleness is decided ahead of the teardown in progress.
    EXPECT_FALSE(AuthSessionGeneration::claimTeardown(AuthSessionGeneration::current() - 1, [&](auto r) { refusal = r; }));
    EXPECT_EQ(refusal, TeardownClaimRefusal::staleSession);

    claim->revoke();
    EXPECT_FALSE(guard.canWrite());
    // A revoked claim still blocks new ones until it is released.
    refusal.reset();
    EXPECT_FALSE(AuthSessionGeneration::claimTeardown(AuthSessionGeneration::current(), [&](auto r) { refusal = r; }));
    EXPECT_EQ(refusal, TeardownClaimRefusal::teardownInProgress);
    AuthSessionGeneration::release(claim);
    // With no claim held the wait settles without needing a clock that moves.
    EXPECT_EQ(test::runTask(AuthSessionGeneration::awaitPendingTeardown(Clock::system())), TeardownWaitResult::settled);

    auto second = AuthSessionGeneration::claimTeardown(AuthSessionGeneration::current(), {});
    ASSERT_TRUE(second);
    auto secondGuard = AccountWriteGuard::forClaim(second);
    commit();  // a sign-in commits under it
    EXPECT_FALSE(second->isCurrent());
    EXPECT_FALSE(secondGuard.canWrite());
    AuthSessionGeneration::release(second);
    // The listener refers to a local counter, so it has to go before the test returns.
    AuthSessionGeneration::removeEndedListener(listener);
    EXPECT_EQ(ended, 4);  // two claims, one clear, one commit
    EXPECT_EQ(AuthSessionGeneration::endCount(), endsBefore + 4);
}

TEST(AuthTeardownClaim, AwaitingATeardownWakesOnReleaseAndGivesUpAfterTenSeconds) {
    FakeClock clock;
    auto claim = AuthSessionGeneration::claimTeardown(AuthSessionGeneration::current(), {});
    ASSERT_TRUE(claim);
    auto released = share(AuthSessionGeneration::awaitPendingTeardown(clock));
    // Nine seconds stay below the ten-second limit, so only the release that follows can finish
    // this wait.
    clock.advance(9000);
    test::drainEvents();
    EXPECT_FALSE(released.isDone());
    AuthSessionGeneration::release(claim);
    EXPECT_EQ(test::waitFor(released), TeardownWaitResult::settled);

    auto stuck = AuthSessionGeneration::claimTeardown(AuthSessionGeneration::current(), {});
    test::LogCapture log;
    auto waiting = share(AuthSessionGeneration::awaitPendingTeardown(clock));
    // The allowance of 11000 ms reaches past the limit, which lets the timeout itself end the
    // wait.
    ASSERT_TRUE(test::advanceUntilDone(clock, waiting, 11000, 500));
    EXPECT_EQ(test::waitFor(waiting), TeardownWaitResult::timedOut);
    EXPECT_EQ(log.count("\u26d4 AuthSessionGeneration: a forced sign-out is still running after 10s"), 1);
    // The claim is held in process-wide state, so it is released here to leave the next test free
    // to make its own.
    AuthSessionGeneration::release(stuck);
}
