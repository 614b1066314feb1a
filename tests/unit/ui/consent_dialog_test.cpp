// The consent dialog on a short window: its "more below" hint pulses while the dialog is open and
// the text runs on, and stops with the dialog (a running animation keeps the window drawing).
#include "screens/login/login_controller.h"
#include "support/root_view_fixture.h"

#include <QQuickWindow>
#include <gtest/gtest.h>

using namespace qn;

namespace {

class ConsentDialog : public test::RootViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(showRootView({390, 560}, Navigator::Route::Login));
        test::drainEvents();
        login = window->findChild<LoginScreenController*>(QStringLiteral("loginController"));
        ASSERT_NE(login, nullptr);
    }
    bool pulsing() const {
        QObject* pulse = window->findChild<QObject*>(QStringLiteral("consentMoreBelowPulse"));
        return pulse && pulse->property("running").toBool();
    }
    LoginScreenController* login = nullptr;
};

} // namespace

TEST_F(ConsentDialog, TheMoreBelowHintPulsesOnlyWhileTheDialogIsOpen) {
    EXPECT_FALSE(pulsing());
    login->requestConsent();
    ASSERT_TRUE(test::pumpUntil([&] { return login->consentDialogOpen() && popupShown(QStringLiteral("consentDialog")); }, 10000));
    EXPECT_TRUE(test::pumpUntil([&] { return pulsing(); }, 10000)) << "the text runs on below a 560-high window";
    login->dismissConsent();
    ASSERT_TRUE(test::pumpUntil([&] { return !popupShown(QStringLiteral("consentDialog")); }, 10000));
    EXPECT_TRUE(test::pumpUntil([&] { return !pulsing(); }, 10000));
}
