// Home's routing-mode bar under the pointer: over the other mode the highlight leans towards it
// (on the mirrored side in Arabic), its glow grows and that mode's label lights; over the mode in
// force nothing moves. The opaque highlight runs to the theme's deeper end.
#include "app/account_model.h"
#include "app/view_context.h"
#include "support/signed_in_root_view_fixture.h"
#include "theme/app_theme.h"

#include <QColor>

using namespace qn;
using namespace qn::test;

namespace {

class ModeSelectorPointerTest : public SignedInRootViewFixture {
protected:
    bool showHome(const char* language) {
        root.views.account()->setStatus(AccountModel::Status::Active);
        if (!window && !showRootView({1024, 768}, Navigator::Route::Home)) return false;
        RootView::instance()->localeController()->setCurrentLocale(QString::fromLatin1(language));
        root.views.navigator()->resetTo(Navigator::Route::Home);
        drainEvents();
        // The pointer starts away from the bar: a test before this one may have left it where a
        // segment now stands, and a move to where it already is delivers no hover.
        QTest::mouseMove(window, QPoint(2, window->height() - 2));
        drainEvents();
        return true;
    }
    QPointF centreOf(QQuickItem* i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)); }
    void pointAt(QQuickItem* i) {
        QTest::mouseMove(window, centreOf(i).toPoint());
        drainEvents();
    }
};

TEST_F(ModeSelectorPointerTest, OverTheOtherModeTheHighlightLeansTowardsItAndItsLabelLights) {
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(showHome(language));
        QQuickItem* highlight = item(QStringLiteral("modeHighlight"));
        QQuickItem* glow = item(QStringLiteral("modeHighlightGlow"));
        QQuickItem* rule = item(QStringLiteral("mode:rule"));
        QQuickItem* global = item(QStringLiteral("mode:global"));
        ASSERT_TRUE(highlight && glow && rule && global);
        ASSERT_TRUE(highlight->isVisible());
        const bool globalInForce = global->property("selected").toBool();
        ASSERT_NE(globalInForce, rule->property("selected").toBool());
        const bool dark = AppTheme::instance()->dark();
        QQuickItem* inForce = globalInForce ? global : rule;
        QQuickItem* other = globalInForce ? rule : global;
        const QString otherLabel = other->objectName() + QStringLiteral(":label");
        const qreal segment = highlight->width();
        // The highlight first slides to the mode in force (real animation time: the bar leans only at rest).
        const qreal rest = globalInForce ? 1 : 0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(highlight->property("slide").toReal() - rest) < 1e-6; }, 3000));
        const auto colourOf = [&](const QString& name) { return item(name)->property("color").value<QColor>(); };
        // Colour changes the pointer makes fade over 150 ms.
        const auto settlesTo = [&](const QString& name, const QColor& wanted) {
            return QTest::qWaitFor([&] { return colourOf(name) == wanted; }, 3000);
        };

        EXPECT_EQ(highlight->property("endColor").value<QColor>(), AppColors::modeHighlightEnd(dark));
        const qreal restingGlow = glow->property("target").toReal();
        EXPECT_DOUBLE_EQ(restingGlow, AppColors::modeGlowOpacity);

        pointAt(other);
        const qreal lean = highlight->property("nudgeTarget").toReal();
        EXPECT_NEAR(std::abs(lean), 0.08 * segment, 0.01);
        // Towards the other mode, whichever side the row puts it on.
        const qreal towards = centreOf(other).x() - centreOf(highlight).x();
        EXPECT_GT(lean * towards, 0) << "lean " << lean << " towards " << towards;
        EXPECT_DOUBLE_EQ(glow->property("target").toReal(), AppColors::modeGlowHoverOpacity);
        EXPECT_TRUE(settlesTo(otherLabel, AppColors::modeHoverLabel(dark))) << colourOf(otherLabel).name().toStdString();

        pointAt(inForce);
        EXPECT_EQ(highlight->property("nudgeTarget").toReal(), 0);
        EXPECT_DOUBLE_EQ(glow->property("target").toReal(), restingGlow);
        EXPECT_TRUE(settlesTo(otherLabel, AppColors::textSecondary(dark))) << colourOf(otherLabel).name().toStdString();

        // The pointer leaves the window: nothing leans.
        QTest::mouseMove(window, QPoint(2, window->height() - 2));
        drainEvents();
        pointAt(other);
        QTest::mouseMove(window, QPoint(2, window->height() - 2));
        drainEvents();
        EXPECT_EQ(highlight->property("nudgeTarget").toReal(), 0);
    }
}

} // namespace
