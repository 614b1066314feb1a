// Where a store-billed service is cancelled: the store's subscription page, then the application's
// settings, then written steps; a probe never skips a launch and a page that went away stops it.
#include "app/l10n_qml.h"
#include "screens/subscriptions/apple_subscription_launcher.h"
#include "services/platform/url_launcher.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;

namespace {

// Opens only the addresses it is told to, in the mode it is told to; records every attempt.
class ScriptedLauncher final : public UrlLauncher {
public:
    QStringList opens;      // "external:<url>" / "default:<url>" that succeed
    QStringList attempts;
    // Stays false in every case below, so the recorded attempts show that a negative probe does
    // not hold back a launch.
    bool probeAnswer = false;
    Task<bool> canLaunch(QUrl) override { co_return probeAnswer; }
    Task<bool> launchExternal(QUrl url) override {
        attempts << QStringLiteral("external:") + url.toString();
        // The entry just recorded is looked up with its mode prefix, so an address listed as
        // "external:" still fails when tried as "default:".
        co_return opens.contains(attempts.last());
    }
    Task<bool> launchPlatformDefault(QUrl url) override {
        attempts << QStringLiteral("default:") + url.toString();
        co_return opens.contains(attempts.last());
    }
};

class RecordingDialogs final : public DialogService {
public:
    QList<PremiumDialogRequest> shown;
    bool hasContext() const override { return true; }
    Task<std::optional<int>> showCustom(PremiumDialogRequest request) override {
        shown << request;
        // Answers at once, so the launcher never waits on a dialog.
        co_return std::optional<int>(0);
    }
};

TEST(AppleSubscriptionLauncher, FallsFromTheStorePageToTheSettingsToWrittenSteps) {
    // The expected texts below are literal English, so the language must be fixed first.
    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    const QString store = AppleSubscriptionLauncher::subscriptionsUrl().toString();
    const QString settings = AppleSubscriptionLauncher::settingsUrl().toString();
    struct Case {
        QStringList opens;
        bool mounted;
        QStringList attempts;
        QString snackbar;
        int dialogs;
    };
    // An opened store page ends the flow silently. If it fails in both modes, the settings are
    // tried, with a hint on the message line when they open and one dialog of steps when they do
    // not. With mounted false both store attempts still happen, but the flow stops before the
    // settings, giving two attempts and no message.
    const QList<Case> cases{
        {{"external:" + store}, true, {"external:" + store}, {}, 0},
        {{"external:" + settings}, true, {"external:" + store, "default:" + store, "external:" + settings}, "Navigate to:\nApple ID → Subscriptions", 0},
        {{}, true, {"external:" + store, "default:" + store, "external:" + settings}, {}, 1},
        {{}, false, {"external:" + store, "default:" + store}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attempts.join(" ").toStdString());
        // Built anew for each case, so attempts, dialogs and messages do not carry over.
        FakeClock clock;
        SnackbarService snackbar(clock);
        RecordingDialogs dialogs;
        ScriptedLauncher urls;
        urls.opens = c.opens;
        const bool mounted = c.mounted;
        test::runTask(AppleSubscriptionLauncher::open(&urls, &dialogs, &snackbar, [mounted] { return mounted; }));
        EXPECT_EQ(urls.attempts, c.attempts);
        // The text counts only while the line is visible; a hidden line compares as empty.
        EXPECT_EQ(snackbar.visible() ? snackbar.text() : QString(), c.snackbar);
        // Must stop the test on a mismatch, because shown[0] is read next.
        ASSERT_EQ(dialogs.shown.size(), c.dialogs);
        if (c.dialogs) {
            EXPECT_EQ(dialogs.shown[0].title, "Manage Subscriptions");
            EXPECT_TRUE(dialogs.shown[0].message.contains("3. Tap Subscriptions"));
        }
    }
}

} // namespace
