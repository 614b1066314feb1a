// Home's routing-mode selector with and without the desktop's reduced animations: reduced, the
// Direct Priority pill, the description and the row itself change in the same frame; otherwise
// they move over their motion time. The base mode's tap guard lasts the slide either way.
#include "app/account_model.h"
#include "models/routing_mode.h"
#include "screens/home/home_controller.h"
#include "services/account/app_state_service.h"
#include "support/signed_in_root_view_fixture.h"
#include "theme/app_theme.h"

using namespace qn;
using namespace qn::test;

namespace {

class ModeSelectorMotionTest : public SignedInRootViewFixture {
protected:
    void TearDown() override {
        AppTheme::instance()->setReducedMotion(false);
        SignedInRootViewFixture::TearDown();
    }
    HomeController* showHome() {
        root.views.account()->setStatus(AccountModel::Status::Active);
        if (!showRootView({1024, 768}, Navigator::Route::Home)) return nullptr;
        drainEvents();
        return window->findChild<HomeController*>(QStringLiteral("homeController"));
    }
    // Publishes settings under the standard rules, Direct Priority or global mode.
    void publish(RoutingMode mode) {
        auto& notifier = root.services.appState().savedSettingsNotifier;
        SavedSettings s = notifier.value().value_or(SavedSettings{});
        s.directPriorityModeEnabled = true;
        s.useCustomRules = false;
        RoutingModeResolver::selectMode(s, mode);
        if (mode == RoutingMode::rule) RoutingModeResolver::clearSubOption(s);  // the standard rules
        notifier.setValue(s);
        drainEvents();
    }
    qreal real(const char* name, const char* property) {
        QQuickItem* i = item(QString::fromLatin1(name));
        return i ? i->property(property).toReal() : -1;
    }
};

TEST_F(ModeSelectorMotionTest, ReducedAnimationsChangeTheDirectPriorityRowAtOnceAndTheTapGuardStillHolds) {
    HomeController* home = showHome();
    ASSERT_NE(home, nullptr);
    QQuickItem* row = item(QStringLiteral("directPriorityRow"));
    ASSERT_NE(row, nullptr);
    for (const bool reduced : {true, false}) {
        SCOPED_TRACE(reduced ? "reduced" : "animated");
        AppTheme::instance()->setReducedMotion(reduced);
        publish(RoutingMode::rule);
        // Let any motion of the last round end before this one measures.
        ASSERT_TRUE(QTest::qWaitFor([&] { return real("directPriorityPill", "x") == 0 && real("directPriorityDescription:rule", "opacity") == 1; }, 3000))
            << real("directPriorityPill", "x") << " " << real("directPriorityDescription:rule", "opacity") << " " << home->directPriorityOn();
        ASSERT_TRUE(home->directPriorityRowShown());
        const qreal half = row->width() / 2;

        // Direct Priority comes on: the pill stands under it and the descriptions have crossed.
        publish(RoutingMode::directPriority);
        ASSERT_TRUE(home->directPriorityOn());
        const qreal pill = real("directPriorityPill", "x");
        const qreal ruleText = real("directPriorityDescription:rule", "opacity");
        const qreal directText = real("directPriorityDescription:direct", "opacity");
        if (reduced) {
            EXPECT_DOUBLE_EQ(pill, half);
            EXPECT_DOUBLE_EQ(ruleText, 0);
            EXPECT_DOUBLE_EQ(directText, 1);
        } else {
            EXPECT_LT(pill, half);  // on its way
            EXPECT_GT(ruleText, 0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return real("directPriorityPill", "x") == half; }, 3000));
            EXPECT_TRUE(QTest::qWaitFor([&] { return real("directPriorityDescription:direct", "opacity") == 1; }, 3000));
        }

        // Global mode: the row goes, at once when reduced, else its height closes over the motion time.
        publish(RoutingMode::global);
        EXPECT_FALSE(home->directPriorityRowShown());
        const qreal rowHeight = real("directPrioritySection", "height");
        if (reduced) EXPECT_EQ(rowHeight, 0);
        else EXPECT_GT(rowHeight, 0);
    }

    // Reduced animations shorten no guard: a second tap inside the highlight's slide is ignored.
    AppTheme::instance()->setReducedMotion(true);
    publish(RoutingMode::rule);
    ASSERT_EQ(home->highlightMode(), HomeController::RoutingChoice::Rule);
    tap(QStringLiteral("mode:global"));
    EXPECT_EQ(home->highlightMode(), HomeController::RoutingChoice::Global);
    EXPECT_TRUE(item(QStringLiteral("modeHighlight"))->property("sliding").toBool());
    root.clock.advance(HomeController::kModeSlideMs - 1);
    drainEvents();
    tap(QStringLiteral("mode:rule"));
    EXPECT_EQ(home->highlightMode(), HomeController::RoutingChoice::Global) << "a tap inside the slide was taken";
    root.clock.advance(1);
    drainEvents();
    EXPECT_FALSE(home->modeSliding());
}

} // namespace
