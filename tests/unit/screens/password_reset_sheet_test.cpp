// The password sheet over the root's password client, the fake account API answered in-process, a
// recording keyring and the fake clock that drives its countdowns.
#include "screens/password_reset/password_reset_controller.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "fake_billing.h"
#include "services/account/auth_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/auth_session_generation.h"
#include "storage/secure_storage_service.h"
#include "support/fake_keyring.h"
#include "support/run_task.h"
#include "support/test_services.h"
#include "support/temp_dir.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;
using fake::FakeAccountServer;
using fake::FakeBilling;
using Mode = PasswordResetController::Mode;
using Step = PasswordResetController::Step;

namespace {

// Registered with the fake billing, filled into the sheet and used to look up the issued code, so
// all of these have to agree.
const QString kResetEmail = QStringLiteral("road@example.test");
const QString kRequest = FakeAccountServer::addonEndpoint(QStringLiteral("password_reset_request.php"));
const QString kConfirm = FakeAccountServer::addonEndpoint(QStringLiteral("password_reset_confirm.php"));

// The sheet's requests pass through the services in root and the in-process transport to the fake
// server, with the fake billing behind it. Tests keep their own hold on the server, the billing
// and the keyring and read there what a step has changed. Time moves through root's clock, by
// run() and tick().
class PasswordSheetTest : public ::testing::Test {
protected:
    qn::test::TempDir data;
    // Read when the fixture is constructed, before SetUp() replaces the variable.
    QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    FakeAccountServer server;
    // Built on the server, so it has to be declared after it.
    FakeBilling billing{server};
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    std::unique_ptr<test::TestServices> root;
    std::unique_ptr<PasswordResetController> sheet;
    // Stays empty until the sheet reports that it closed, so a comparison with true also fails
    // when it never did.
    std::optional<bool> closedWith;

    void SetUp() override {
        // Set before the services are built, so that they find the temporary directory.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        AuthService::resetStateForTests();
        billing.addAccount(kResetEmail, QStringLiteral("old-password"));
        root = std::make_unique<test::TestServices>(std::make_shared<fake::FakeAccountTransport>(server), keyring);
        // The clock is installed for the whole process, before the sheet opens and starts using
        // time; TearDown() removes it again.
        Clock::setInstance(&root->clock);
        root->clock.setEpochMs(1'760'000'000'000);
        open(Mode::ForgotPassword, kResetEmail);
    }
    // The sheet goes first because it uses root's views, and the events it leaves queued are
    // drained while root still exists.
    void TearDown() override {
        sheet.reset();
        test::drainEvents();
        root.reset();
        Clock::setInstance(nullptr);
        AuthService::resetStateForTests();
        // A null value means the variable was not set, which differs from set but empty; each is
        // restored as it was.
        if (savedDataHome.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", savedDataHome);
    }

    // Replaces and destroys any sheet already open. The signal is connected before open(), so that
    // a close during opening would be recorded too. closedWith is not cleared here.
    void open(Mode mode, const QString& email) {
        sheet = std::make_unique<PasswordResetController>();
        sheet->setContext(&root->views);
        QObject::connect(sheet.get(), &PasswordResetController::closed, [this](bool r) { closedWith = r; });
        sheet->open(mode, email);
    }
    // Drives a task to its end by moving the fake clock, so waits inside it cost no real time.
    // maxMs limits the fake time; a task that takes longer fails the check, but that leaves only
    // this helper.
    void run(Task<> task, qint64 maxMs = 30000) {
        const SharedFuture<void> f = share(std::move(task));
        ASSERT_TRUE(test::advanceUntilDone(root->clock, f, maxMs, 1));
        test::waitLong(f);
    }
    // Draining the events lets what the advance set off reach the sheet before the next check.
    void tick(qint64 ms) {
        root->clock.advance(ms);
        test::drainEvents();
    }
    // A code request answered, then the code step's fields.
    void toCodeStep() {
        run(sheet->emailSubmitTask());
        ASSERT_EQ(sheet->step(), Step::Code);
    }
    // The code the fake billing issued for the account, or an empty string when there is none.
    QString issuedCode() { return billing.resetCodes.value(kResetEmail).code; }
};

TEST(PasswordSheetRules, TimesAreMinutesAndSecondsBelowAnHour) {
    EXPECT_EQ(PasswordResetController::formatTime(180), "03:00");
    EXPECT_EQ(PasswordResetController::formatTime(899), "14:59");
    EXPECT_EQ(PasswordResetController::formatTime(0), "00:00");
    // From 3600 seconds on an hours part is added; 899 is 14 minutes and 59 seconds.
    EXPECT_EQ(PasswordResetController::formatTime(3600), "01:00:00");
    EXPECT_TRUE(PasswordResetController::stacksCodeRow(419));
    // 420 is the first width at which the row is no longer stacked.
    EXPECT_FALSE(PasswordResetController::stacksCodeRow(420));
}

TEST_F(PasswordSheetTest, AfterACodeRequestTheCountdownsRunInWholeSecondsAndWarnUnderTwoMinutes) {
    toCodeStep();
    EXPECT_EQ(server.countTo(kRequest), 1);
    EXPECT_EQ(sheet->title(), "Enter Reset Code");
    EXPECT_EQ(sheet->resendLabel(), "Resend Code (03:00)");
    EXPECT_FALSE(sheet->resendEnabled());
    EXPECT_EQ(sheet->expiryCountdown(), 900);
    tick(1000);
    EXPECT_EQ(sheet->resendLabel(), "Resend Code (02:59)");
    EXPECT_EQ(sheet->expiryText(), "Code expires in 14:59");
    // With the second before it this makes 180 s, the whole wait for a resend; the code itself
    // still has 720 s.
    tick(179'000);
    EXPECT_EQ(sheet->resendLabel(), "Resend Code");
    EXPECT_TRUE(sheet->resendEnabled());
    tick(900'000 - 180'000 - 120'000);  // 120 s left
    EXPECT_EQ(sheet->expiryCountdown(), 120);
    // The warning starts strictly below 120 s.
    EXPECT_FALSE(sheet->expiryWarning());
    tick(1000);
    EXPECT_EQ(sheet->expiryCountdown(), 119);
    EXPECT_TRUE(sheet->expiryWarning());
    tick(119'000);
    EXPECT_FALSE(sheet->expiryShown());
    // Run out, the code may still be submitted: the server judges it.
    sheet->setCode(QStringLiteral("123456"));
    // Looks only at the form of the code: this one is made up and still leads to the next step.
    sheet->submitCode();
    EXPECT_EQ(sheet->step(), Step::NewPassword);
}

TEST_F(PasswordSheetTest, FieldChecksBlockTheRequests) {
    sheet->setEmail(QStringLiteral("not-an-address"));
    run(sheet->emailSubmitTask());
    EXPECT_EQ(sheet->emailError(), "Invalid email format");
    sheet->setEmail(QString());
    run(sheet->emailSubmitTask());
    EXPECT_EQ(sheet->emailError(), "Email is required");
    EXPECT_EQ(server.countTo(kRequest), 0);

    sheet->setEmail(kResetEmail);
    toCodeStep();
    // Too short, then six characters with a space, then six with a letter: length alone is not
    // enough.
    for (const char* code : {"12345", "12 456", "12a456"}) {
        sheet->setCode(QString::fromUtf8(code));
        sheet->submitCode();
        EXPECT_EQ(sheet->codeError(), "Code must be 6 digits") << code;
        EXPECT_EQ(sheet->step(), Step::Code);
    }
    // The seventh character is cut off, which leaves a well-formed code, so the submit below moves
    // on.
    sheet->setCode(QStringLiteral("1234567"));
    EXPECT_EQ(sheet->code(), "123456") << "at most six characters";

    sheet->submitCode();
    // Seven characters, the same in both fields, so only the length rule can fail.
    sheet->setNewPassword(QStringLiteral("seven77"));
    sheet->setConfirmPassword(QStringLiteral("seven77"));
    run(sheet->passwordSubmitTask());
    EXPECT_EQ(sheet->newPasswordError(), "Password must be at least 8 characters");
    // Exactly eight characters pass the length rule, while the other field still holds "seven77".
    sheet->setNewPassword(QStringLiteral("eight888"));
    run(sheet->passwordSubmitTask());
    EXPECT_EQ(sheet->confirmPasswordError(), "Passwords must match");
    EXPECT_EQ(server.countTo(kConfirm), 0);
}

TEST_F(PasswordSheetTest, AResendRefusedForTooManyRequestsShowsTheCataloguesWords) {
    toCodeStep();
    tick(180'000);
    // Replaces the answer to one request only; the later resend gets the fake server's usual
    // reply. The server's "slow down" must not reach the user.
    server.respondOnce(kRequest, fake::FakeResponse::json(Json{{"success", false}, {"message", "slow down"}}, 429));
    run(sheet->resendTask());
    EXPECT_EQ(SnackbarService::instance().text(), "Too many reset requests. Please try again later");
    // A resend that goes through empties the code and restarts both countdowns.
    sheet->setCode(QStringLiteral("111111"));
    tick(3000);
    // This goes through 3 s after the refusal, so a refused resend does not start the 180 s wait
    // anew.
    run(sheet->resendTask());
    EXPECT_TRUE(sheet->code().isEmpty());
    EXPECT_EQ(sheet->resendCountdown(), 180);
    // About 717 s were left before the resend (900 - 180 - 3).
    EXPECT_EQ(sheet->expiryCountdown(), 900);
}

TEST_F(PasswordSheetTest, ConfirmSendsEmailCodeAndNewPasswordAndTheKeyringKeepsTheNewOne) {
    toCodeStep();
    const QString code = issuedCode();
    // Catches the empty string that issuedCode() gives when no code was issued.
    ASSERT_EQ(code.size(), 6);
    sheet->setCode(code);
    sheet->submitCode();
    sheet->setNewPassword(QStringLiteral("brand-new-pw"));
    sheet->setConfirmPassword(QStringLiteral("brand-new-pw"));
    run(sheet->passwordSubmitTask());
    // Has to hold before first() below, which needs at least one request in the list.
    ASSERT_EQ(server.countTo(kConfirm), 1);
    const Json body = server.requestsTo(kConfirm).first().json().value_or(Json());
    EXPECT_EQ(body.value("email", ""), kResetEmail.toStdString());
    EXPECT_EQ(body.value("code", ""), code.toStdString());
    EXPECT_EQ(body.value("newPassword", ""), "brand-new-pw");
    EXPECT_EQ(closedWith, true);
    // The test put nothing into the keyring, so both entries come from this reset.
    EXPECT_EQ(keyring->entries["secure_email"], kResetEmail);
    EXPECT_EQ(keyring->entries["secure_password"], "brand-new-pw");
    EXPECT_EQ(billing.account(kResetEmail)->password, "brand-new-pw");
}

TEST_F(PasswordSheetTest, AForcedSignOutThatOutlastsTenSecondsLeavesTheKeyringAsItWas) {
    keyring->entries["secure_email"] = kResetEmail;
    keyring->entries["secure_password"] = QStringLiteral("old-password");
    // The test holds the teardown claim itself, so a sign-out appears to be under way for the
    // whole submit. std::get throws if the claim was not granted.
    const auto claim = std::get<std::shared_ptr<AuthTeardownClaim>>(AuthSessionGeneration::claimTeardown(AuthSessionGeneration::current()));
    open(Mode::ChangePassword, kResetEmail);
    EXPECT_EQ(sheet->title(), "Change Password");
    sheet->setCurrentPassword(QStringLiteral("old-password"));
    // All three fields are equal, so the confirmation matches and only the rule against reusing
    // the current password can refuse.
    sheet->setNewPassword(QStringLiteral("old-password"));
    sheet->setConfirmPassword(QStringLiteral("old-password"));
    run(sheet->passwordSubmitTask());
    EXPECT_EQ(sheet->newPasswordError(), "New password must be different from current password");

    sheet->setNewPassword(QStringLiteral("changed-password"));
    sheet->setConfirmPassword(QStringLiteral("changed-password"));
    // 15 s of fake time leaves room for the ten-second wait but fails if the sheet waits for the
    // claim without end.
    run(sheet->passwordSubmitTask(), 15000);
    // Released only after the submit has finished; the claim is state shared by the process and
    // must not stay behind for other tests.
    AuthSessionGeneration::release(claim);
    EXPECT_EQ(closedWith, true);
    // The server already has the new password while the keyring keeps the old one, which is why
    // the message asks for a new sign-in.
    EXPECT_EQ(keyring->entries["secure_password"], "old-password");
    EXPECT_EQ(SnackbarService::instance().text(), "Your password was changed. Please sign in again with your new password.");
    EXPECT_EQ(billing.account(kResetEmail)->password, "changed-password");
}

} // namespace
