// The window's line about the keyring, as the root view draws it: nothing for a keyring that
// answers at once, a word after a moment for one that does not, and the unlock request while the
// keyring's own prompt waits for the person; the keyring's outcomes reach the message line.
#include "app/keyring_status.h"
#include "services/ui/snackbar_service.h"
#include "storage/keyring_notice.h"
#include "support/root_view_fixture.h"

#include <gtest/gtest.h>


using namespace qn;

namespace {

// KeyringNotice is one object for the whole process and remembers what it has reported, so it is
// reset on both sides of each test.
class KeyringWaitLineTest : public test::RootViewFixture {
protected:
    // The view is installed after the reset and before the root view is shown, so the window
    // starts with a clean notice already connected.
    void SetUp() override {
        KeyringNotice::instance().resetForTests();
        installKeyringNoticeView();
        ASSERT_TRUE(showRootView({1280, 800}, Navigator::Route::Bootstrap));
    }
    void TearDown() override {
        test::drainEvents();
        KeyringNotice::instance().resetForTests();
    }
    // A line that does not exist counts as not shown, which is why the first test asserts its
    // existence before relying on a false answer.
    bool lineShown() { return item("keyringWaitLine") && item("keyringWaitLine")->isVisible(); }
};

} // namespace

// Walks through the waits with a clock that moves only when told to: a service wait, an unlock
// inside it, an unlock by itself, and a wait that ends early.
TEST_F(KeyringWaitLineTest, TheLineSaysWhatTheApplicationWaitsFor) {
    ASSERT_NE(item("keyringWaitLine"), nullptr);
    EXPECT_FALSE(lineShown());
    {
        // The wait lasts as long as this object, so the braces around it decide when it ends.
        const KeyringWaitScope service(KeyringWait::service);
        test::drainEvents();
        // Stops one millisecond short of the delay, and the step of 1 below completes it. The pair
        // pins the line's appearance to exactly kServiceLineAfterMs.
        root.clock.advance(KeyringStatus::kServiceLineAfterMs - 1);
        test::drainEvents();
        EXPECT_FALSE(lineShown()) << "a keyring that answers at once is not worth a word";
        root.clock.advance(1);
        test::drainEvents();
        EXPECT_TRUE(lineShown());
        EXPECT_EQ(textOf("keyringWaitText"), QStringLiteral("Waiting for the keyring…"));
        {
            // Nested in the service wait: the unlock text takes over while both last, and the
            // service text returns once this scope closes.
            const KeyringWaitScope unlock(KeyringWait::unlock);
            test::drainEvents();
            EXPECT_TRUE(textOf("keyringWaitText").startsWith(QStringLiteral("Waiting for the keyring to be unlocked.")));
            // Switching the language while the line is visible checks that the shown text follows
            // at once. English is restored below because the remaining comparisons are in English.
            RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("ar"));
            test::drainEvents();
            EXPECT_TRUE(textOf("keyringWaitText").startsWith(QStringLiteral("في انتظار فتح قفل سلسلة المفاتيح")))
                << textOf("keyringWaitText").toStdString();
            RootView::instance()->localeController()->setCurrentLocale(QStringLiteral("en"));
            test::drainEvents();
        }
        test::drainEvents();
        EXPECT_EQ(textOf("keyringWaitText"), QStringLiteral("Waiting for the keyring…"));
    }
    test::drainEvents();
    EXPECT_FALSE(lineShown());

    // An unlock shows at once; an exchange that ends before the moment has passed shows nothing.
    {
        const KeyringWaitScope unlock(KeyringWait::unlock);
        test::drainEvents();
        EXPECT_TRUE(lineShown());
    }
    {
        const KeyringWaitScope quick(KeyringWait::service);
        test::drainEvents();
    }
    // Twice the delay passes after the quick wait has ended, so a timer still running from it
    // would have shown the line by now.
    root.clock.advance(KeyringStatus::kServiceLineAfterMs * 2);
    test::drainEvents();
    EXPECT_FALSE(lineShown());
}

// Reports each kind in the table twice: the first report must show its message, the second must
// stay silent.
TEST_F(KeyringWaitLineTest, EachOutcomeIsToldOnceOnTheMessageLine) {
    const struct {
        KeyringNoticeKind kind;
        const char* starts;
    } cases[] = {
        {KeyringNoticeKind::sessionOnly, "Signed in, but this account could not be saved on this device"},
        {KeyringNoticeKind::sessionOnlyUnencrypted, "The keyring would not take an encrypted transfer"},
        {KeyringNoticeKind::notAnswering, "The keyring did not answer"},
        {KeyringNoticeKind::clearFailed, "The keyring could not be cleared of the account you signed out of."},
        {KeyringNoticeKind::unreadableAtStart, "The keyring could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts);
        // Clears the previous kind's message, so that a visible bar can only come from the report
        // that follows.
        SnackbarService::instance().hide();
        KeyringNotice::instance().report(c.kind);
        EXPECT_TRUE(SnackbarService::instance().visible());
        EXPECT_TRUE(SnackbarService::instance().text().startsWith(QString::fromUtf8(c.starts)))
            << SnackbarService::instance().text().toStdString();
        // Hidden again before the repeat; otherwise the first message would still be visible and
        // look like a second telling.
        SnackbarService::instance().hide();
        KeyringNotice::instance().report(c.kind);
        EXPECT_FALSE(SnackbarService::instance().visible()) << "told twice: " << SnackbarService::instance().text().toStdString();
    }
}
