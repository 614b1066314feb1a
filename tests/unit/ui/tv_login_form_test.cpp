// The sign-in page's remote-control form with the TV flag forced: the consent section's links open
// the terms dialog, which names the address, takes the focus on Close and closes with the remote.
#include "screens/login/login_controller.h"
#include "support/root_view_fixture.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace qn;

namespace {

// Fixture for the sign-in route at 1920 by 1080 with the TV flag forced through the page's own
// controller. Tests send real key clicks to the window, so what a key does depends on which item
// holds the focus at that moment.
class TvLoginForm : public test::RootViewFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(showRootView({1920, 1080}, Navigator::Route::Login));
        window->requestActivate();
        test::drainEvents();
        // The controller is looked up by object name in the window's object tree, so the page has
        // to be shown first.
        login = window->findChild<LoginScreenController*>(QStringLiteral("loginController"));
        ASSERT_NE(login, nullptr);
        login->setTvOverride(true);
        test::drainEvents();
        ASSERT_NE(item("loginTvForm"), nullptr);
    }
    void TearDown() override {
        // googletest runs TearDown even when an assertion in SetUp failed, so the controller may
        // still be null here. Passing nullopt takes the forced flag away again.
        if (login) login->setTvOverride(std::nullopt);
        test::drainEvents();
    }
    bool dialogShown() const { return popupShown(QStringLiteral("tvTermsDialog")); }
    void key(Qt::Key k) {
        QTest::keyClick(window, k, Qt::NoModifier);
        test::drainEvents();
    }

    LoginScreenController* login = nullptr;
};

} // namespace

TEST_F(TvLoginForm, TheTermsLinksNameTheAddressAndCloseWithTheRemote) {
    struct Case {
        const char* link;
        const char* title;
        QString address;
    };
    const Case cases[] = {{"tvViewEula", "Terms of Use (EULA)", LoginScreenController::licenceAgreementUrl()},
                          {"tvViewPrivacy", "Privacy Agreement", LoginScreenController::privacyPolicyUrl()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // With an empty address the comparison with the address label below could pass on a blank
        // label.
        ASSERT_FALSE(c.address.isEmpty());
        item(QString::fromLatin1(c.link))->forceActiveFocus();
        test::drainEvents();
        // Return goes to whatever has the focus, so a link that did not take it ends the test
        // here.
        ASSERT_EQ(focused(), QString::fromLatin1(c.link));

        key(Qt::Key_Return);
        ASSERT_TRUE(dialogShown());
        EXPECT_EQ(textOf(QStringLiteral("tvTermsTitle")), c.title);
        EXPECT_EQ(textOf(QStringLiteral("tvTermsAddress")), c.address);
        const QString body = textOf(QStringLiteral("tvTermsBody"));
        // Only the start of the body is fixed: the sentence, then the address as a paragraph of
        // its own. Whatever follows is free to change.
        EXPECT_TRUE(body.startsWith("To view the full terms, please visit:\n\n" + c.address + "\n\n")) << body.toStdString();
        EXPECT_EQ(focused(), "tvTermsClose");

        // Close already holds the focus, so the same key that opened the dialog shuts it, and the
        // next link starts with no dialog in the way.
        key(Qt::Key_Return);
        EXPECT_FALSE(dialogShown());
        // The popup on screen and the controller's state are checked separately, since one could
        // change without the other.
        EXPECT_FALSE(login->tvTermsOpen());
    }

    // Escape closes it too; the consent stays as it was and nothing asked for it.
    login->showTvTerms(LoginScreenController::TvTerms::Eula);
    test::drainEvents();
    ASSERT_TRUE(dialogShown());
    key(Qt::Key_Escape);
    EXPECT_FALSE(dialogShown());
    EXPECT_FALSE(login->tvTermsOpen());
    EXPECT_FALSE(login->consentDialogOpen());
    EXPECT_FALSE(login->privacyChecked());
}

TEST_F(TvLoginForm, SelectingTheConsentSectionAsksForConsent) {
    item(QStringLiteral("tvConsent"))->forceActiveFocus();
    test::drainEvents();
    key(Qt::Key_Return);
    // The consent dialog is waited for rather than expected right after the key press.
    EXPECT_TRUE(test::pumpUntil([&] { return login->consentDialogOpen(); }, 10000));
    // Dismissing is not agreeing: the privacy box must still be unticked afterwards.
    login->dismissConsent();
    test::drainEvents();
    EXPECT_FALSE(login->privacyChecked());
}
