// The dialogs as the root view draws them: what a user sees and what a tap on each button does.
#include "app/engine_setup.h"
#include "app/root_view.h"
#include "app/view_dialogs.h"
#include "components/dialogs/crash_recovery_dialog.h"
#include "components/dialogs/diagnostics_dialog.h"
#include "components/dialogs/referral_dialog.h"
#include "controllers/locale_controller.h"
#include "core/async/spawn.h"
#include "models/saved_settings.h"
#include "support/root_view_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

// A statically linked QML plugin needs this reference, or the linker may leave it out and the
// module's types cannot be found. The macro has to stand at global scope, outside any namespace.
Q_IMPORT_QML_PLUGIN(QuorbixNetPlugin)

using namespace qn;

namespace {

// Finishes without waiting for anything, so the diagnostics dialog can be ready after the events
// have been drained once.
Task<SavedSettings> defaultSettings() { co_return SavedSettings(); }

// The dialogs are process-wide singletons, so whatever a test leaves open or installed would reach
// the next one unless the teardown undoes it.
class DialogViewsTest : public test::RootViewFixture {
protected:
    // Starts on the sign-in route because one test taps the diagnostics link there. The view
    // services need the window, so they are installed only after the root view is shown.
    void SetUp() override {
        ASSERT_TRUE(showRootView({1280, 800}, Navigator::Route::Login));
        installViewServices(window);
        test::drainEvents();
    }
    void TearDown() override {
        CrashRecoveryDialog::instance()->dismiss();
        DiagnosticsDialog::instance()->close();
        // The factory set by a test captures a pointer to this fixture's clock, so it must not
        // outlive the fixture.
        DiagnosticsDialog::instance()->setSourcesFactory({});
        ReferralDialog::instance()->close();
        while (ViewDialogService::instance()->isOpen()) ViewDialogService::instance()->dismiss();
        // Lets the closing dialogs finish before the host window is taken away from the service.
        test::drainEvents();
        ViewDialogService::instance()->setHostWindow(nullptr);
        DialogService::setCurrent(nullptr);
    }
};

} // namespace

TEST_F(DialogViewsTest, CrashRecoveryListsTheFeaturesAndAnswersWithTheTappedButton) {
    // The first and third flags each stand for a feature and the middle one marks the state as
    // inferred, so this call gives two rows and the "shut down unexpectedly" message. The shared
    // task can be asked whether it is done before its answer is taken.
    auto answer = share(CrashRecoveryDialog::instance()->show(true, false, true));
    test::drainEvents();
    ASSERT_TRUE(popupShown("crashRecoveryDialog"));
    EXPECT_EQ(textOf("crashRecoveryTitle"), "App Recovery");
    EXPECT_TRUE(textOf("crashRecoveryMessage").startsWith("QuorbixNet shut down unexpectedly"));
    EXPECT_NE(item("crashRecoveryFeature0"), nullptr);
    EXPECT_NE(item("crashRecoveryFeature1"), nullptr);

    tap("crashRecoveryTurnBackOn");
    // Checked before waiting, so a button that does not answer fails here at once.
    ASSERT_TRUE(answer.isDone());
    EXPECT_EQ(test::waitFor(answer), std::optional<bool>(true));
    EXPECT_FALSE(popupShown("crashRecoveryDialog"));

    // One feature, inferred: one row and the other message; Keep off answers false.
    answer = share(CrashRecoveryDialog::instance()->show(true, true, false));
    test::drainEvents();
    // The same dialog object is shown a second time; the missing row proves that the list is built
    // from the new flags and not kept from the first showing.
    EXPECT_EQ(item("crashRecoveryFeature1"), nullptr);
    EXPECT_TRUE(textOf("crashRecoveryMessage").startsWith("These features are switched off."));
    tap("crashRecoveryKeepOff");
    EXPECT_EQ(test::waitFor(answer), std::optional<bool>(false));
}

TEST_F(DialogViewsTest, TheSignInScreensLinkOpensDiagnosticsAndCopyTakesTheShownText) {
    Clock* clock = &root.clock;
    // Has to be set before the tap that opens the dialog. Only the settings loader and the clock
    // are supplied, and the dialog must still reach Ready with the other sources left at their
    // defaults.
    DiagnosticsDialog::instance()->setSourcesFactory([clock] {
        DiagnosticsSources s;
        s.loadSettings = defaultSettings;
        s.clock = clock;
        return s;
    });
    tap(QStringLiteral("loginDiagnostics"));
    test::drainEvents();
    ASSERT_TRUE(popupShown("diagnosticsDialog"));
    ASSERT_EQ(DiagnosticsDialog::instance()->phase(), DiagnosticsDialog::Phase::Ready);
    const QString text = textOf(QStringLiteral("diagnosticsText"));
    EXPECT_EQ(text, DiagnosticsDialog::instance()->text());

    tap(QStringLiteral("diagnosticsCopy"));
    // Compared with the text read before the tap, because copying also closes the dialog.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_FALSE(popupShown("diagnosticsDialog"));
}

// Presents a balance of 80.00 over a minimum payout of 50.00, so the withdraw button leads to the
// confirmation. Cancelling must return to the referral dialog, still open underneath.
TEST_F(DialogViewsTest, ReferralWithdrawalAsksForConfirmationAboveTheDialog) {
    AffiliateInfo info;
    info.affiliateId = QStringLiteral("A1");
    info.referralUrl = QStringLiteral("https://ref.example.test/?aff=1");
    AffiliateStats stats;
    stats.balance = QStringLiteral("80.00");
    stats.minimumPayoutAmount = QStringLiteral("50.00");
    stats.currencyPrefix = QStringLiteral("$");
    info.stats = stats;
    ReferralDialog::instance()->present(QStringLiteral("user@example.test"), info);
    test::drainEvents();
    ASSERT_TRUE(popupShown("referralDialog"));
    EXPECT_EQ(textOf(QStringLiteral("referralBalance")), "$80.00");
    EXPECT_FALSE(popupShown("referralEarning"));

    tap(QStringLiteral("referralWithdraw"));
    ASSERT_TRUE(ViewDialogService::instance()->isOpen());
    EXPECT_EQ(ViewDialogService::instance()->title(), "Confirm Withdrawal");
    EXPECT_TRUE(popupShown("premiumDialog"));
    // The answer names the dialog by its current id as well as the button by its index.
    ViewDialogService::instance()->choose(ViewDialogService::instance()->dialogId(), 0);  // Cancel
    test::drainEvents();
    EXPECT_TRUE(popupShown("referralDialog"));

    tap(QStringLiteral("referralClose"));
    EXPECT_FALSE(ReferralDialog::instance()->isOpen());
}
