// The TV flag and the remote's Back button: which native calls are taken, and what Back does on
// the home page and elsewhere.
#include "services/platform/tv_detector.h"

#include "core/async/shared_future.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Feeds the detector's static handler with method names and watches what reaches a fake page
// stack. back() runs the handler to its result and then drains the event loop, so an exit question
// the handler leaves open has been put by the time a test looks. FakeNavigation counts questions
// and closes, and holds the completer through which a test plays the user. A test has to see the
// question counted before it touches that completer.
class FixedPlatform final : public TvPlatform {
public:
    explicit FixedPlatform(bool tv) : _tv(tv) {}
    Task<bool> isTelevision() override { co_return _tv; }

private:
    bool _tv;
};

// A page stack with a confirmation the test answers.
class FakeNavigation final : public TvBackNavigation {
public:
    bool home = true;
    bool mounted = true;
    int depth = 1;
    int questions = 0;
    int closes = 0;
    // Empty until confirmExit() runs, then replaced with each question, so completing it answers
    // the latest one.
    std::optional<Completer<bool>> answer;

    bool atHome() const override { return home; }
    bool hasMountedView() const override { return mounted; }
    Task<bool> confirmExit() override {
        ++questions;
        answer.emplace();
        // The coroutine waits on its own copy of the future, not on the optional, which a further
        // question would overwrite.
        const SharedFuture<bool> given = answer->future();
        const bool confirmed = co_await given;
        co_return confirmed;
    }
    bool popRoute() override {
        // Depth counts the bottom page too, so at 1 there is nothing under it to return to and the
        // stack stays.
        if (depth <= 1) return false;
        --depth;
        return true;
    }
    void closeApplication() override { ++closes; }
};

bool back(TVDetector* detector, const QString& method = QStringLiteral("onTVBackPressed")) {
    const bool handled = test::runTask(TVDetector::handleMethodCall(detector, method));
    test::drainEvents();
    return handled;
}

} // namespace

TEST(TVDetector, TheLinuxDesktopIsNoTVAndDetectionSetsTheFlagOnce) {
    TVDetector desktop;
    desktop.registerDetector(TvPlatform::linuxDesktop());
    test::drainEvents();
    EXPECT_FALSE(desktop.isTV());

    TVDetector tv;
    QSignalSpy changed(&tv, &TVDetector::isTVChanged);
    FixedPlatform platform(true);
    tv.registerDetector(platform);
    test::drainEvents();
    EXPECT_TRUE(tv.isTV());
    EXPECT_EQ(changed.count(), 1);
}

TEST(TVDetector, OnlyTheBackPressIsTakenAndItIsTakenWithoutADetector) {
    TVDetector detector;
    FakeNavigation nav;
    nav.home = false;
    nav.depth = 3;
    detector.setNavigation(&nav);
    for (const char* other : {"onVPNStateChanged", "", "ontvbackpressed", "onTVBackPressed "}) {
        EXPECT_FALSE(back(&detector, QString::fromLatin1(other))) << other;
        EXPECT_EQ(nav.depth, 3) << other;
    }
    EXPECT_TRUE(back(nullptr));
    EXPECT_TRUE(back(&detector));
    // Of the two presses, the one with no detector is reported as taken but moves nothing: three
    // pages become two, not one.
    EXPECT_EQ(nav.depth, 2);
}

TEST(TVDetector, BackAwayFromHomePopsOnePageWhileOneLiesUnder) {
    TVDetector detector;
    FakeNavigation nav;
    nav.home = false;
    nav.depth = 2;
    detector.setNavigation(&nav);
    EXPECT_TRUE(back(&detector));
    EXPECT_EQ(nav.depth, 1);
    // The second press finds the last page: it still counts as taken, yet it does not pop, ask or
    // close.
    EXPECT_TRUE(back(&detector));
    EXPECT_EQ(nav.depth, 1);
    EXPECT_EQ(nav.questions, 0);
    EXPECT_EQ(nav.closes, 0);
}

TEST(TVDetector, BackAtHomeAsksAndLeavesOnlyWhenConfirmed) {
    TVDetector detector;
    FakeNavigation nav;
    detector.setNavigation(&nav);

    // Answered before the question is: the call does not wait for the user.
    EXPECT_TRUE(back(&detector));
    // An ASSERT, because answer is an empty optional until the question is put and the next line
    // dereferences it.
    ASSERT_EQ(nav.questions, 1);
    nav.answer->complete(false);
    test::drainEvents();
    EXPECT_EQ(nav.closes, 0);
    EXPECT_EQ(nav.depth, 1);

    EXPECT_TRUE(back(&detector));
    ASSERT_EQ(nav.questions, 2);
    nav.answer->complete(true);
    test::drainEvents();
    EXPECT_EQ(nav.closes, 1);

    // No mounted window: nothing is asked, nothing closes.
    nav.mounted = false;
    EXPECT_TRUE(back(&detector));
    EXPECT_EQ(nav.questions, 2);
    EXPECT_EQ(nav.closes, 1);
}
