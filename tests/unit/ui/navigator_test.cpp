#include "app/navigator.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;
using Route = Navigator::Route;

TEST(Navigator, APushedPageAnswersItsCallerWithThePoppedValueAndTheLastPageStays) {
    Navigator navigator(Route::Home);
    int changes = 0;
    QObject::connect(&navigator, &Navigator::changed, [&] { ++changes; });
    EXPECT_FALSE(navigator.pop(QVariant(1)));  // nothing under the home page

    auto first = share(navigator.push(Route::Login));
    auto second = share(navigator.push(Route::Bootstrap));
    EXPECT_EQ(navigator.depth(), 3);
    EXPECT_EQ(navigator.current(), Route::Bootstrap);

    ASSERT_TRUE(navigator.pop(QVariant(QStringLiteral("picked"))));
    EXPECT_EQ(test::waitFor(second), std::optional<QVariant>(QStringLiteral("picked")));
    EXPECT_FALSE(first.isDone());
    EXPECT_EQ(navigator.current(), Route::Login);

    ASSERT_TRUE(navigator.pop());
    EXPECT_EQ(test::waitFor(first), std::nullopt);  // closed without a value
    EXPECT_EQ(navigator.current(), Route::Home);
    EXPECT_FALSE(navigator.canPop());
    EXPECT_EQ(changes, 4);
}

TEST(Navigator, ReplacingTheStackClosesEveryWaitingPageWithoutAValue) {
    auto navigator = std::make_unique<Navigator>();
    EXPECT_EQ(navigator->current(), Route::Bootstrap);
    auto waiting = share(navigator->push(Route::Home));
    navigator->resetTo(Route::Login);
    EXPECT_EQ(test::waitFor(waiting), std::nullopt);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(navigator->current(), Route::Login);

    int changes = 0;
    QObject::connect(navigator.get(), &Navigator::changed, [&] { ++changes; });
    navigator->resetTo(Route::Login);  // already the only page
    EXPECT_EQ(changes, 0);

    auto orphan = share(navigator->push(Route::Home));
    navigator.reset();  // the view goes away with a page still open
    EXPECT_EQ(test::waitFor(orphan), std::nullopt);
}

// At the end of the process a caller still waiting on an open page is answered, and the stack is
// left as the window showed it.
TEST(Navigator, AtTheEndEveryCallerWaitingOnAPageIsAnsweredWithoutAValue) {
    Navigator navigator(Route::Home);
    auto list = share(navigator.push(Route::ServerList));
    navigator.releaseWaiters();
    EXPECT_EQ(test::waitFor(list), std::nullopt);
    EXPECT_EQ(navigator.depth(), 2);
    EXPECT_EQ(navigator.current(), Route::ServerList);
    EXPECT_TRUE(navigator.pop(QVariant(1)));  // answers nobody, breaks nothing
    EXPECT_EQ(navigator.current(), Route::Home);
}
