// The theme seen from across a room: untouched off a TV, larger type, buttons, rows and icons on one.
#include "theme/app_theme.h"
#include "theme/tv_theme_helper.h"

#include <gtest/gtest.h>

using namespace qn;

// Compares pointers, not values: off a TV the same theme object must come back, so even an
// identical copy would fail.
TEST(TVTheme, OffATVTheVeryThemeIsKept) {
    const auto light = ThemeData::base(false);
    EXPECT_EQ(TVThemeHelper::applyTVTheme(light, false).get(), light.get());
    // No detector registered: not a TV.
    EXPECT_FALSE(TVThemeHelper::isTV());
    // Without the second argument the helper decides for itself whether this is a TV, and here it
    // must reach the same answer as an explicit false.
    EXPECT_EQ(TVThemeHelper::applyTVTheme(light).get(), light.get());
}

TEST(TVTheme, OnATVTypeGrowsByAThirdAndControlsGetTheirTVSizes) {
    // Works on a copy, so the edits below stay out of the theme that base() handed over.
    auto given = std::make_shared<ThemeData>(*ThemeData::base(true));
    given->text.styles[TextTheme::labelSmall] = TextStyle{std::nullopt, 500, 1.2, std::nullopt};  // no size
    given->text.styles[TextTheme::displayLarge].reset();                                          // absent
    given->icons.size = 18;
    given->icons.opacity = 0.7;
    given->listRow.dense = true;
    const auto tv = TVThemeHelper::applyTVTheme(given, true);
    ASSERT_NE(tv.get(), given.get());

    // The factor is 1.3: 14 × 1.3 = 18.2. A style without a size keeps none while its weight and
    // line height survive, and an absent style stays absent.
    EXPECT_DOUBLE_EQ(*tv->text.size(TextTheme::bodyMedium), 18.2);  // 14 high
    EXPECT_FALSE(tv->text.styles[TextTheme::labelSmall]->fontSize.has_value());
    EXPECT_EQ(tv->text.styles[TextTheme::labelSmall]->weight, 500);
    EXPECT_EQ(tv->text.styles[TextTheme::labelSmall]->lineHeight, 1.2);
    EXPECT_FALSE(tv->text.styles[TextTheme::displayLarge].has_value());
    EXPECT_EQ(tv->text.styles[TextTheme::titleLarge]->weight, given->text.styles[TextTheme::titleLarge]->weight);

    ASSERT_TRUE(tv->raisedButton.has_value());
    EXPECT_EQ(tv->raisedButton->minimumSize, QSizeF(200, 56));
    EXPECT_EQ(tv->raisedButton->padding, QMarginsF(32, 16, 32, 16));
    EXPECT_EQ(tv->raisedButton->labelFontSize, 18);
    EXPECT_EQ(tv->listRow.contentPadding, QMarginsF(24, 12, 24, 12));
    EXPECT_EQ(tv->listRow.minVerticalPadding, 16);
    EXPECT_TRUE(tv->listRow.dense);
    // A fixed size, not a scaled one: 18 × 1.3 would give 23.4. Opacity and colour carry over from
    // the given theme.
    EXPECT_EQ(tv->icons.size, 32);
    EXPECT_EQ(tv->icons.opacity, 0.7);
    EXPECT_EQ(tv->icons.color, given->icons.color);

    // Both overlay colours are the given primary with only the alpha changed, 0.3 for focus and
    // 0.2 for highlight, so they follow the palette.
    QColor focus = given->primary;
    focus.setAlphaF(0.3f);
    QColor highlight = given->primary;
    highlight.setAlphaF(0.2f);
    EXPECT_EQ(tv->focusColor, focus);
    EXPECT_EQ(tv->highlightColor, highlight);
    EXPECT_EQ(tv->primary, given->primary);
    EXPECT_EQ(tv->dark, given->dark);
}

TEST(TVTheme, TheViewsReadTheThemeTheRootViewBuilt) {
    // The theme object is shared by the whole process, so the mode is remembered here and put back
    // at the end. The checks in between are EXPECTs, which carry on after a failure and so still
    // reach that restore.
    AppTheme* theme = AppTheme::instance();
    const int mode = theme->themeMode();
    theme->setThemeMode(0);
    // Both slots get a TV theme, so 18.2 is expected whether the light or the dark one is in use.
    theme->setThemes(TVThemeHelper::applyTVTheme(ThemeData::base(false), true), TVThemeHelper::applyTVTheme(ThemeData::base(true), true));
    EXPECT_DOUBLE_EQ(theme->fontBody(), 18.2);
    // The same 56 as the height of the TV button's minimum size, 200 by 56.
    EXPECT_DOUBLE_EQ(theme->controlHeight(), 56);
    // Plain themes go back in, which checks that the sizes return to the app's own constants and
    // leaves no TV sizes behind for later tests.
    theme->setThemes(ThemeData::base(false), ThemeData::base(true));
    EXPECT_DOUBLE_EQ(theme->fontBody(), AppTypography::body);
    EXPECT_DOUBLE_EQ(theme->fontDisplay(), AppTypography::display);
    EXPECT_DOUBLE_EQ(theme->fontMicro(), AppTypography::micro);
    EXPECT_DOUBLE_EQ(theme->controlHeight(), AppSizes::controlHeight);
    theme->setThemeMode(mode);
}
