/*
 * Builds the application's light or dark theme as a value and enlarges it for a TV. base() fills a
 * fresh ThemeData; applyTVTheme() either hands back the pointer it got or returns an altered copy,
 * so a theme already shared is not changed. Whether this is a TV comes from the registered
 * detector, unless the caller passes the flag itself.
 */
#include "theme/tv_theme_helper.h"

#include "core/service_root.h"
#include "services/platform/tv_detector.h"
#include "theme/app_theme.h"

namespace qn {

namespace {
constexpr qreal kTvTextScale = 1.3;
} // namespace

std::shared_ptr<const ThemeData> ThemeData::base(bool dark) {
    auto theme = std::make_shared<ThemeData>();
    const ColorScheme scheme = dark ? ColorScheme::dark() : ColorScheme::light();
    theme->dark = dark;
    theme->primary = scheme.primary;
    theme->focusColor = AppColors::accent(dark);
    theme->highlightColor = AppColors::faintTint(AppColors::accent(dark));
    // Line height and letter spacing stay absent, and the weight is 400 unless given.
    auto style = [](qreal size, int weight = 400) { return TextStyle{size, weight, std::nullopt, std::nullopt}; };
    TextTheme& t = theme->text;
    t.styles[TextTheme::displayLarge] = style(AppTypography::display + 8, 700);
    t.styles[TextTheme::displayMedium] = style(AppTypography::display + 4, 700);
    t.styles[TextTheme::displaySmall] = style(AppTypography::display, 700);
    t.styles[TextTheme::headlineLarge] = style(AppTypography::headline + 2, 600);
    t.styles[TextTheme::headlineMedium] = style(AppTypography::headline, 600);
    t.styles[TextTheme::headlineSmall] = style(AppTypography::title, 600);
    t.styles[TextTheme::titleLarge] = style(AppTypography::title, 600);
    t.styles[TextTheme::titleMedium] = style(AppTypography::body + 2, 600);
    t.styles[TextTheme::titleSmall] = style(AppTypography::body, 600);
    t.styles[TextTheme::bodyLarge] = style(AppTypography::body + 2);
    t.styles[TextTheme::bodyMedium] = style(AppTypography::body);
    t.styles[TextTheme::bodySmall] = style(AppTypography::small);
    t.styles[TextTheme::labelLarge] = style(AppTypography::body, 500);
    t.styles[TextTheme::labelMedium] = style(AppTypography::caption, 500);
    t.styles[TextTheme::labelSmall] = style(AppTypography::micro, 500);
    theme->raisedButton = RaisedButtonTheme{QSizeF(64, AppSizes::controlHeight), QMarginsF(16, 8, 16, 8), AppTypography::body};
    theme->listRow.contentPadding = QMarginsF(16, 0, 16, 0);
    theme->listRow.iconColor = AppColors::textSecondary(dark);
    theme->listRow.textColor = AppColors::textPrimary(dark);
    theme->icons.size = 24;
    theme->icons.color = AppColors::textPrimary(dark);
    return theme;
}

TVDetector* TVThemeHelper::_tvDetector() {
    // Whatever the lookup throws is turned into null, which isTV() reads as not a TV.
    try {
        return RootInstance<TVDetector>::find();
    } catch (...) {
        return nullptr;
    }
}

bool TVThemeHelper::isTV() {
    const TVDetector* detector = _tvDetector();
    return detector && detector->isTV();
}

TextTheme TVThemeHelper::_scaleTVTextTheme(const TextTheme& text) {
    TextTheme scaled = text;
    // A style or size that is absent stays absent; a size of 10 becomes 13. Weight, line height
    // and spacing keep their values.
    for (auto& style : scaled.styles)
        if (style && style->fontSize) style->fontSize = *style->fontSize * kTvTextScale;
    return scaled;
}

std::shared_ptr<const ThemeData> TVThemeHelper::applyTVTheme(std::shared_ptr<const ThemeData> theme) {
    return applyTVTheme(std::move(theme), isTV());
}

std::shared_ptr<const ThemeData> TVThemeHelper::applyTVTheme(std::shared_ptr<const ThemeData> theme, bool tv) {
    // The same pointer comes back without a copy, and a null theme passes through as null.
    if (!tv || !theme) return theme;
    auto adjusted = std::make_shared<ThemeData>(*theme);
    // Scaled from the theme passed in, with no mark that it was done: applying this to its own
    // result would give 1.3 x 1.3 = 1.69, so start from an unscaled theme.
    adjusted->text = _scaleTVTextTheme(theme->text);
    // Fixed values replace the base ones: the label is 18 whatever size it had, without the 1.3
    // factor.
    adjusted->raisedButton = RaisedButtonTheme{QSizeF(200, 56), QMarginsF(32, 16, 32, 16), 18};
    adjusted->listRow.contentPadding = QMarginsF(24, 12, 24, 12);
    adjusted->listRow.minVerticalPadding = 16;
    adjusted->icons.size = 32;
    // A copy, so the alpha set here leaves primary as it was.
    QColor focus = theme->primary;
    focus.setAlphaF(0.3f);
    QColor highlight = theme->primary;
    highlight.setAlphaF(0.2f);
    adjusted->focusColor = focus;
    adjusted->highlightColor = highlight;
    return adjusted;
}

} // namespace qn
