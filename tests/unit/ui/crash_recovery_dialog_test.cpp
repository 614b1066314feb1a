// The crash recovery question: what it shows for a restore-pending record, and what each answer
// does to the stored settings and the record.
#include "app/l10n_qml.h"
#include "components/dialogs/crash_recovery_dialog.h"
#include "core/async/spawn.h"
#include "models/saved_settings.h"
#include "services/account/app_state_service.h"
#include "services/settings/settings_service.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "app/navigator.h"
#include "services/ui/snackbar_service.h"
#include "storage/key_value_store.h"
#include "support/run_task.h"
#include "support/test_services.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Plays a restore-pending record through the dialog and reads back what each answer left. The
// settings live in the test services and the record in a key-value store of the fixture's own, so
// each test checks the two separately. crashLoopLeft() prepares both; the prompt is then started
// directly, or by the two start-up signals, and ends with an answer or a dismissal. The dialog is
// one shared instance, so the fixture lends it services before each test and takes them back
// afterwards.
class CrashRecoveryDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        appLocalizationsQml()->setLocale(QStringLiteral("en"));
        kv = std::make_unique<KeyValueStore>(dir.path(), root.clock);
        test::runTask(kv->initialize());
        AppCrashDetectionService::Options o;
        // The getter keeps a plain pointer, which stays good because the store is declared before
        // the detection service and so is destroyed after it.
        KeyValueStore* raw = kv.get();
        o.store = [raw] { return raw; };
        o.clock = &root.clock;
        detection = std::make_unique<AppCrashDetectionService>(o);
        detection->setStorageReady(true);
        dialog()->setPromptServices({detection.get(), &root.services.appState(), &root.services.snackbar(), &navigator});
    }
    void TearDown() override {
        // Dismissed first and the events drained, so that a prompt left open by a failed test ends
        // while its services are still lent.
        dialog()->dismiss();
        test::drainEvents();
        dialog()->setPromptServices({});
        root.services.snackbar().hide();
    }
    static CrashRecoveryDialog* dialog() { return CrashRecoveryDialog::instance(); }

    // The settings as a detected loop leaves them, and its record.
    void crashLoopLeft(Json record) {
        // Loaded first and saved whole, so only the two switches change and the other settings
        // stay as they were.
        SavedSettings settings = test::runTask(root.services.settings().loadSettings());
        settings.enableClashApi = false;
        settings.enableIpDetectionProxy = false;
        ASSERT_TRUE(test::runTask(root.services.settings().saveSettings(settings)));
        auto written = kv->write(AppCrashDetectionService::kRestorePendingKey, std::move(record));
        // The record has to be in the store before a prompt looks for it.
        test::waitFor(written);
    }
    SavedSettings stored() { return test::runTask(root.services.settings().loadSettings()); }
    bool recordStored() const { return kv->read(AppCrashDetectionService::kRestorePendingKey).has_value(); }

    test::TestServices root;
    qn::test::TempDir dir;
    std::unique_ptr<KeyValueStore> kv;
    std::unique_ptr<AppCrashDetectionService> detection;
    Navigator navigator{Navigator::Route::Home};
};

} // namespace

TEST_F(CrashRecoveryDialogTest, TurningBackOnRestoresTheListedFeaturesClearsTheRecordAndSaysSo) {
    crashLoopLeft(Json{{"clashApi", true}, {"ipDetection", true}, {"inferred", false}});
    // The prompt does not finish until it is answered, so it is shared and left pending here;
    // running it to its end would wait for an answer that comes only further down.
    auto prompt = share(dialog()->runPrompt());
    test::drainEvents();
    ASSERT_TRUE(dialog()->isOpen());
    EXPECT_TRUE(dialog()->clashApi());
    EXPECT_TRUE(dialog()->ipDetection());
    EXPECT_FALSE(dialog()->inferred());

    dialog()->turnBackOn();
    test::waitFor(prompt);
    EXPECT_FALSE(dialog()->isOpen());
    // Read back through the settings service, so the check is on what was saved and not on what
    // the dialog holds.
    const SavedSettings after = stored();
    EXPECT_TRUE(after.enableClashApi);
    EXPECT_TRUE(after.enableIpDetectionProxy);
    EXPECT_FALSE(recordStored());
    EXPECT_TRUE(root.services.snackbar().visible());
    EXPECT_EQ(root.services.snackbar().text(), "Turned back on. If shutdowns continue, we may turn them off again.");
    EXPECT_EQ(root.services.snackbar().variant(), SnackbarVariant::success);
}

TEST_F(CrashRecoveryDialogTest, KeepOffClearsTheRecordAndLeavesTheSettings) {
    // Only one feature is listed, although both switches were turned off: the dialog must show
    // what the record says, not what the settings say.
    crashLoopLeft(Json{{"clashApi", true}, {"ipDetection", false}, {"inferred", true}});
    auto prompt = share(dialog()->runPrompt());
    test::drainEvents();
    ASSERT_TRUE(dialog()->isOpen());
    EXPECT_TRUE(dialog()->inferred());
    EXPECT_FALSE(dialog()->ipDetection());

    dialog()->keepOff();
    test::waitFor(prompt);
    EXPECT_FALSE(stored().enableClashApi);
    EXPECT_FALSE(recordStored());
    EXPECT_FALSE(root.services.snackbar().visible());
}

TEST_F(CrashRecoveryDialogTest, ClosingWithoutAChoiceKeepsTheQuestionForTheNextStart) {
    crashLoopLeft(Json{{"clashApi", true}, {"ipDetection", false}, {"inferred", false}});
    auto prompt = share(dialog()->runPrompt());
    test::drainEvents();
    dialog()->dismiss();
    test::waitFor(prompt);
    // This is where dismissing differs from keeping off: both leave the switches off, but only the
    // explicit answer removes the record.
    EXPECT_TRUE(recordStored());
    EXPECT_FALSE(stored().enableClashApi);
    EXPECT_FALSE(root.services.snackbar().visible());
    EXPECT_TRUE(detection->readRestorePending().has_value());
}

TEST_F(CrashRecoveryDialogTest, NothingIsAskedWithoutARecordOrAwayFromHome) {
    // Run to its end without an answer: a prompt with nothing to ask finishes by itself.
    test::runTask(dialog()->runPrompt());
    EXPECT_FALSE(dialog()->isOpen());

    // A record that names no feature does not count.
    crashLoopLeft(Json{{"clashApi", "true"}, {"ipDetection", false}, {"inferred", true}});
    // The feature's value is the string "true", not a boolean, so it does not count; the inferred
    // flag alone does not make a question either.
    test::runTask(dialog()->runPrompt());
    EXPECT_FALSE(dialog()->isOpen());

    crashLoopLeft(Json{{"clashApi", true}, {"ipDetection", false}, {"inferred", false}});
    // The record is a valid one this time, so the route is the only thing left to hold the
    // question back, and the record must survive for a later start.
    navigator.resetTo(Navigator::Route::Login);
    test::runTask(dialog()->runPrompt());
    EXPECT_FALSE(dialog()->isOpen());
    EXPECT_TRUE(recordStored());
}

TEST_F(CrashRecoveryDialogTest, AsksOnceHomeShowsAndTheStartCheckHasFinished) {
    crashLoopLeft(Json{{"clashApi", true}, {"ipDetection", false}, {"inferred", false}});
    dialog()->homeShown();
    test::drainEvents();
    EXPECT_FALSE(dialog()->isOpen()) << "the record is not final before the start's check ends";

    // Home was shown earlier and is not announced again, so the dialog has to remember it until
    // the check ends.
    dialog()->crashCheckFinished();
    test::drainEvents();
    ASSERT_TRUE(dialog()->isOpen());
    // Dismissing keeps the record, so the silence below comes from having asked once already and
    // not from a record that is gone.
    dialog()->dismiss();
    test::drainEvents();

    // Once per start: the home screen shown again does not ask again.
    dialog()->homeShown();
    test::drainEvents();
    EXPECT_FALSE(dialog()->isOpen());
}
