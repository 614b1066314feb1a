// The consent dialog on a short window: its "more below" hint pulses while the dialog is open and
// the text runs on, and stops with the dialog; the consent box's glow pulses a few times, then rests
// (a running animation keeps the window drawing).
#include "screens/login/login_controller.h"
#include "support/root_view_fixture.h"

#include <QAnimationDriver>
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
    bool running(const char* name) const {
        QObject* animation = window->findChild<QObject*>(QString::fromLatin1(name));
        return animation && animation->property("running").toBool();
    }
    bool pulsing() const { return running("consentMoreBelowPulse"); }
    bool glowPulsing() const { return running("consentGlowPulse"); }
    LoginScreenController* login = nullptr;
};

// Animation time that moves only when the test says so.
class SteppedAnimations final : public QAnimationDriver {
public:
    SteppedAnimations() { install(); }
    ~SteppedAnimations() override { uninstall(); }
    void step(qint64 ms, qint64 by = 50) {
        for (qint64 t = 0; t < ms; t += by) {
            _elapsed += by;
            advance();
            QCoreApplication::processEvents();
        }
    }
    qint64 elapsed() const override { return _elapsed; }

protected:
    // The animation clock adds this driver's time to where it stood when the driver started.
    void start() override {
        _elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 _elapsed = 0;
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

TEST_F(ConsentDialog, TheConsentGlowPulsesThreeTimesThenRestsAndPulsesAgainWhenTheBoxIsUntickedAgain) {
    ASSERT_TRUE(test::pumpUntil([&] { return glowPulsing(); }, 10000)) << "unticked and in front: it pulses";
    QQuickItem* glow = item(QStringLiteral("privacyConsentGlow"));
    ASSERT_NE(glow, nullptr);
    SteppedAnimations animations;
    const auto answer = [&](bool allow) {
        login->requestConsent();
        ASSERT_TRUE(test::pumpUntil([&] { return login->consentDialogOpen(); }, 10000));
        animations.step(1000);
        login->answerConsent(allow);
        ASSERT_TRUE(test::pumpUntil([&] { return login->privacyChecked() == allow; }, 10000));
        animations.step(1000);
    };
    // Allowed: no glow. Refused later: the box is unticked again and draws the eye again.
    answer(true);
    EXPECT_FALSE(glow->isVisible());
    EXPECT_FALSE(glowPulsing());
    answer(false);
    ASSERT_TRUE(glowPulsing());

    // A pulse dims over 1.8 s and brightens again over 1.8 s; the dialog's second took 1 s of it.
    animations.step(3 * 3600 - 1800 - 1000);
    EXPECT_TRUE(glowPulsing());
    EXPECT_LT(glow->opacity(), 0.2) << "the third pulse at its dimmest";
    animations.step(2000);
    EXPECT_FALSE(glowPulsing()) << "an untouched sign-in screen stops drawing";
    EXPECT_TRUE(glow->isVisible());
    EXPECT_DOUBLE_EQ(glow->opacity(), 0.35) << "it rests at its brightest";
}
