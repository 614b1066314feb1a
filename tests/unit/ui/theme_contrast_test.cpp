// Every text/background pair the views draw reads at WCAG AA in both themes: 4.5:1 for body text,
// 3:1 for large text (the dialog's badge glyph repeats what its title says and is not counted). Computed from the tokens, so a palette change that breaks a pair fails here.
#include "theme/app_theme.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

struct Pair {
    const char* what;
    QColor text;
    QColor background;
    bool large = false;
};

// Translucent tokens are composited over what lies beneath them, as the screen does.
QList<Pair> pairsOf(bool dark) {
    const QColor card = AppColors::cardColor(dark);
    const QColor page = AppColors::backgroundColor(dark);
    const ColorScheme scheme = dark ? ColorScheme::dark() : ColorScheme::light();
    const QColor warningBox = compositeOver(AppColors::warningWash(), card);
    QList<Pair> pairs{
        {"primary text on the page", AppColors::textPrimary(dark), page},
        {"primary text on a card", AppColors::textPrimary(dark), card},
        {"primary text on the scaffold", AppColors::textPrimary(dark), scheme.background},
        {"secondary text on the page", AppColors::textSecondary(dark), page},
        {"secondary text on a card", AppColors::textSecondary(dark), card},
        {"error line on the page", scheme.error, page},
        {"error line on a card", scheme.error, card},
        {"link on the page", AppColors::accent(dark), page},
        {"link on a card", AppColors::accent(dark), card},
        {"muted dialog copy", compositeOver(AppColors::mutedText(dark), card), card},
        {"warning label on its wash", AppColors::warningLabel(dark), warningBox},
        {"secondary text on a tile", AppColors::textSecondary(dark), AppColors::surfaceVariant(dark)},
        {"primary text on a tile", AppColors::textPrimary(dark), AppColors::surfaceVariant(dark)},
        {"earning line on a card", AppColors::earningText(dark), card},
        {"connected headline on a card", AppColors::statusConnected(dark), card, true},
        {"changing-state headline on a card", AppColors::statusBusy(dark), card, true},
    };
    // Home's routing-mode bar in each state: the chosen mode's label on its highlight (opaque, or
    // translucent over the bar while the change waits), the other on the bar, the Direct Priority
    // row's chosen variant on its faint pill, and the texts under it (which a lock does not fade).
    QColor waiting = scheme.primary;
    waiting.setAlphaF(float(AppColors::waitingHighlightOpacity));
    const QColor waitingBehind = compositeOver(waiting, AppColors::surfaceVariant(dark));
    pairs.append({
        {"chosen mode on its highlight", AppColors::labelOn(scheme.primary), scheme.primary},
        {"chosen mode on its highlight's deeper end", AppColors::labelOn(scheme.primary), AppColors::modeHighlightEnd(dark)},
        {"other mode under the pointer on the bar", AppColors::modeHoverLabel(dark), AppColors::surfaceVariant(dark)},
        {"waiting mode on its translucent highlight", AppColors::waitingHighlightLabel(dark), waitingBehind},
        {"other mode on the bar", AppColors::textSecondary(dark), AppColors::surfaceVariant(dark)},
        {"chosen routing variant on its pill", AppColors::textPrimary(dark), compositeOver(AppColors::faintTint(scheme.primary), card)},
        {"other routing variant on a card", AppColors::textSecondary(dark), card},
        {"Direct Priority's description in its amber frame", AppColors::textSecondary(dark),
         compositeOver(AppColors::faintTint(AppColors::warningAmber()), card)},
        {"lock caption and waiting notice on a card", AppColors::textSecondary(dark), card},
    });
    for (SnackbarVariant v : {SnackbarVariant::info, SnackbarVariant::success, SnackbarVariant::error})
        pairs.append({"message line", AppColors::onAccent(), AppColors::snackbarBackground(v)});
    // Filled buttons label themselves with the colour that reads on their fill.
    const QList<QColor> fills{AppColors::dangerFill(), AppColors::warningAmber(), scheme.primary,
                              AppColors::inactiveFill(dark)};
    for (const QColor& fill : fills) pairs.append({"filled button label", AppColors::labelOn(fill), fill});
    for (PremiumDialogType t : {PremiumDialogType::info, PremiumDialogType::success, PremiumDialogType::warning,
                                PremiumDialogType::error, PremiumDialogType::danger}) {
        const QColor accent = AppColors::dialogAccent(t);
        pairs.append({"dialog action label", AppColors::labelOn(accent), accent});
    }
    return pairs;
}

TEST(ThemeContrast, EveryTextPairReachesAaInBothThemes) {
    for (bool dark : {false, true}) {
        for (const Pair& p : pairsOf(dark)) {
            const double ratio = AppColors::contrast(p.text, p.background);
            EXPECT_GE(ratio, p.large ? 3.0 : 4.5)
                << (dark ? "dark: " : "light: ") << p.what << " " << p.text.name().toStdString() << " on "
                << p.background.name().toStdString();
        }
    }
}

TEST(ThemeContrast, RatioMatchesKnownValues) {
    EXPECT_NEAR(AppColors::contrast(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(AppColors::contrast(Qt::white, Qt::white), 1.0, 1e-9);
    EXPECT_NEAR(AppColors::contrast(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    // The dark ink wins on amber, white on deep red.
    EXPECT_EQ(AppColors::labelOn(AppColors::warningAmber()), AppColors::onLightFill());
    EXPECT_EQ(AppColors::labelOn(AppColors::dangerFill()), AppColors::onAccent());
}

TEST(ThemeTokens, WindowClassesSplitAtTheBreakpoints) {
    EXPECT_EQ(AppTheme::deviceClass(767), AppTheme::DeviceClass::Mobile);
    EXPECT_EQ(AppTheme::deviceClass(768), AppTheme::DeviceClass::Tablet);
    EXPECT_EQ(AppTheme::deviceClass(1199), AppTheme::DeviceClass::Tablet);
    EXPECT_EQ(AppTheme::deviceClass(1200), AppTheme::DeviceClass::Desktop);
    EXPECT_EQ(AppTheme::deviceClass(qQNaN()), AppTheme::DeviceClass::Desktop);
}

} // namespace
} // namespace qn
