// A page's tie to the sign-in session it was opened in: ended once, called back once and later,
// never after it was disposed.
#include "services/subscriptions/session_end_guard.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

TEST(SessionEndGuard, EndsOnceAndCallsBackAfterTheEventLoopTurns) {
    int ended = 0;
    bool live = true;
    {
        SessionEndGuard stale([] { return true; }, [&] { ++ended; }, AuthSessionGeneration::endCount() + 1);
        EXPECT_FALSE(stale.sessionIsLive());
        EXPECT_EQ(ended, 0);  // never inside the read
        test::drainEvents();
        EXPECT_EQ(ended, 1);
    }

    ended = 0;
    SessionEndGuard guard([&] { return live; }, [&] { ++ended; }, AuthSessionGeneration::endCount());
    EXPECT_TRUE(guard.sessionIsLive());
    AuthSessionGeneration::publishEnd();
    AuthSessionGeneration::publishEnd();
    EXPECT_FALSE(guard.sessionIsLive());
    test::drainEvents();
    EXPECT_EQ(ended, 1);

    ended = 0;
    SessionEndGuard unmounted([&] { return live; }, [&] { ++ended; }, AuthSessionGeneration::endCount());
    live = false;  // the page went away: the count alone does not keep it live
    EXPECT_FALSE(unmounted.sessionIsLive());
    unmounted.dispose();
    test::drainEvents();
    EXPECT_EQ(ended, 0);
    live = true;
    EXPECT_FALSE(unmounted.sessionIsLive());
}

} // namespace
