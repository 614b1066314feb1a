// The diagnostics dialog: loading, the export form shown and copied character for character, the
// five-second bound on composition, and results that arrive after the dialog closed.
#include "app/view_context.h"
#include "app/l10n_qml.h"
#include "components/dialogs/diagnostics_dialog.h"
#include "core/async/spawn.h"
#include "core/json/json.h"
#include "models/saved_settings.h"
#include "services/ui/snackbar_service.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

#include <QClipboard>
#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Composes the diagnostics from settings that arrive after a chosen delay, or not at all, and
// follows the dialog through loading, ready and failed. useSources() sets the delay and the
// failure for the next show(), whose task ends when the dialog closes. Time moves only when a test
// advances the fake clock, and the events must be drained afterwards for the dialog to take up the
// result. With no delay the clock is not touched, and draining alone is enough.
Task<SavedSettings> settingsAfter(Clock* clock, qint64 delayMs, bool fail) {
    if (delayMs > 0) co_await clock->delay(delayMs);
    if (fail) throw std::runtime_error("preferences unreadable");
    SavedSettings settings;
    settings.dns1 = QStringLiteral("https://dns.example.test/dns-query");
    co_return settings;
}

class DiagnosticsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setEpochMs(1'750'000'000'000);
        appLocalizationsQml()->setLocale(QStringLiteral("en"));
        dialog()->setSnackbar(&snackbar);
        useSources(0, false);
    }
    void TearDown() override {
        // Closed before the clock runs out, so that compositions still waiting, such as the 10000
        // ms one in the last test, end against a closed dialog.
        dialog()->close();
        clock.runAll();
        test::drainEvents();
        // The dialog belongs to the views, which are declared before the clock and the snackbar
        // and so outlive them; its links to both are cut here.
        dialog()->setSourcesFactory({});
        dialog()->setSnackbar(nullptr);
    }
    // The views' context owns the dialog's controller (no services: the test hands its own).
    ViewContext views;
    DiagnosticsDialog* dialog() { return &views.diagnosticsDialog(); }
    // The delay and the failure are captured by value, so a composition already under way keeps
    // its own when a test calls this again.
    void useSources(qint64 delayMs, bool fail) {
        FakeClock* c = &clock;
        dialog()->setSourcesFactory([c, delayMs, fail] {
            DiagnosticsSources s;
            s.loadSettings = [c, delayMs, fail] { return settingsAfter(c, delayMs, fail); };
            s.currentIp = [] { return QStringLiteral("203.0.113.7"); };
            s.clock = c;
            return s;
        });
    }

    FakeClock clock;
    SnackbarService snackbar{clock};
};

} // namespace

TEST_F(DiagnosticsDialogTest, ShowsTheExportFormAndCopiesExactlyWhatItShows) {
    auto closed = share(dialog()->show());
    EXPECT_TRUE(dialog()->isOpen());
    test::drainEvents();
    ASSERT_EQ(dialog()->phase(), DiagnosticsDialog::Phase::Ready) << dialog()->errorText().toStdString();

    const QString shown = dialog()->text();
    const Json document = Json::parse(shown.toStdString());
    // The export form: the public address is only said to be known, never shown.
    EXPECT_FALSE(document["network"].contains("currentIp"));
    EXPECT_EQ(document["network"]["currentIpKnown"], true);
    EXPECT_FALSE(shown.contains("203.0.113.7"));
    // Only the start of the host name survives the mask; the scheme and the path are gone.
    EXPECT_EQ(document["settings"]["dns1Masked"], "dns************");
    EXPECT_TRUE(shown.startsWith("{\n  \"app\": {\n    \"version\""));
    // Parsing the text and writing it again with an indent of two must give the same characters,
    // so the text shown is plain serialised JSON with nothing added around it.
    EXPECT_EQ(shown, toQString(document.dump(2)));

    dialog()->copy();
    // Compared with the text saved before copying, because copying also closes the dialog.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
    EXPECT_EQ(snackbar.text(), "Diagnostics copied to clipboard");
    EXPECT_EQ(snackbar.variant(), SnackbarVariant::success);
    EXPECT_FALSE(dialog()->isOpen());
    test::drainEvents();
    EXPECT_TRUE(closed.isDone());
}

TEST_F(DiagnosticsDialogTest, CompositionOverFiveSecondsFailsAndItsLateResultIsDropped) {
    useSources(8000, false);
    auto closed = share(dialog()->show());
    test::drainEvents();
    EXPECT_EQ(dialog()->phase(), DiagnosticsDialog::Phase::Loading);
    // One millisecond short of the bound: still loading at 4999, failed at 5000.
    clock.advance(4999);
    test::drainEvents();
    EXPECT_EQ(dialog()->phase(), DiagnosticsDialog::Phase::Loading);
    clock.advance(1);
    test::drainEvents();
    ASSERT_EQ(dialog()->phase(), DiagnosticsDialog::Phase::Failed);
    EXPECT_TRUE(dialog()->errorText().contains("TimeoutException")) << dialog()->errorText().toStdString();
    EXPECT_EQ(appLocalizationsQml()->catalogue().unexpectedError(dialog()->errorText()),
              "Unexpected error: " + dialog()->errorText());

    // The clock goes from 5000 to 10000 and passes the 8000 at which the settings arrive; the
    // failed state must not turn into a ready one.
    clock.advance(5000);  // the composition ends after all
    test::drainEvents();
    EXPECT_EQ(dialog()->phase(), DiagnosticsDialog::Phase::Failed);
    EXPECT_TRUE(dialog()->text().isEmpty());
    // Copy has nothing to copy in the failed state.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The clipboard was given a known text first, so a copy of an empty string would show.
    dialog()->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    // Unlike a successful copy, this one leaves the dialog open.
    EXPECT_TRUE(dialog()->isOpen());
    dialog()->close();
    test::drainEvents();
    EXPECT_TRUE(closed.isDone());
}

TEST_F(DiagnosticsDialogTest, AFailedCompositionShowsItsText) {
    useSources(0, true);
    auto closed = share(dialog()->show());
    test::drainEvents();
    ASSERT_EQ(dialog()->phase(), DiagnosticsDialog::Phase::Failed);
    EXPECT_EQ(dialog()->errorText(), "preferences unreadable");
}

TEST_F(DiagnosticsDialogTest, AResultAfterClosingTouchesNeitherThatDialogNorTheNextOne) {
    useSources(3000, false);
    // Its settings are due at 3000, and the dialog is closed before the clock has moved at all.
    auto first = share(dialog()->show());
    test::drainEvents();
    dialog()->close();
    test::drainEvents();
    EXPECT_TRUE(first.isDone());

    useSources(10000, false);
    auto second = share(dialog()->show());
    test::drainEvents();
    // Both compositions began at the same clock time, so at 3000 the first is due while the
    // second, due at 10000, is still inside its five seconds. Loading is therefore the only right
    // phase, and a ready one would have to come from the first result.
    clock.advance(3000);  // the first composition finishes now
    test::drainEvents();
    EXPECT_FALSE(dialog()->isOpen() && dialog()->phase() == DiagnosticsDialog::Phase::Ready);
    EXPECT_EQ(dialog()->phase(), DiagnosticsDialog::Phase::Loading);
    EXPECT_TRUE(dialog()->text().isEmpty());
}
