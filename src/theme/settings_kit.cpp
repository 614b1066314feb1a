/*
 * Scales the settings pages' sizes and picks their colours from the theme's brightness. The
 * theme-dependent getters ask AppTheme at the moment of the call and cache nothing, and the
 * theme's change signal is passed on so that bindings read them again. The filter bar colours are
 * mixed from theme roles at fixed strengths, and a chip's four colours come from a static function
 * that depends on its arguments alone.
 */
#include "theme/settings_kit.h"

#include "theme/app_theme.h"

#include <cmath>

namespace qn {

namespace {
// Halves away from zero, as the kit's scaled sizes are specified.
int roundHalfAway(qreal v) { return int(std::lround(v)); }
} // namespace

// A base of 14 gives 10.5 and so 11 here; the other branch would cut a fraction off instead of
// rounding it.
int SettingsDesktop::padding(qreal base) { return isDesktop ? roundHalfAway(base * 0.75) : int(base); }
int SettingsDesktop::fontSize(qreal base) { return isDesktop ? roundHalfAway(base * 0.8) : int(base); }
int SettingsDesktop::iconSize(qreal base) { return isDesktop ? roundHalfAway(base * 0.82) : int(base); }

SettingsKit::SettingsKit(QObject* parent) : QObject(parent) {
    // Signal to signal: the properties declared with NOTIFY changed are re-read after a theme
    // change, while the CONSTANT ones must keep returning the same value.
    connect(AppTheme::instance(), &AppTheme::changed, this, &SettingsKit::changed);
}

bool SettingsKit::dark() const { return AppTheme::instance()->dark(); }

// Hex is alpha first: dark gives white at 8/255, about 3%, so what lies beneath shows through,
// while the light fill is opaque.
QColor SettingsKit::groupFill() const { return QColor::fromRgba(dark() ? 0x08FFFFFFu : 0xFFFAFAFAu); }
QColor SettingsKit::groupOutline() const { return QColor::fromRgba(dark() ? 0x14FFFFFFu : 0xFFEEEEEEu); }
QColor SettingsKit::subtitle() const { return QColor::fromRgba(dark() ? 0xB3FFFFFFu : 0xFF616161u); }
QColor SettingsKit::warningFill() const { return QColor::fromRgba(dark() ? 0xFF2E2618u : 0xFFFFF7E8u); }
QColor SettingsKit::warningText() const { return QColor::fromRgba(dark() ? 0xFFF5C16Cu : 0xFF8A4B0Au); }
QColor SettingsKit::errorFill() const { return QColor::fromRgba(dark() ? 0xFF3A1F1Fu : 0xFFFFE8E8u); }
QColor SettingsKit::errorText() const { return QColor::fromRgba(dark() ? 0xFFFFB3B3u : 0xFFB3261Eu); }
QColor SettingsKit::onColour() const { return QColor::fromRgba(0xFF4CAF50u); }
QColor SettingsKit::directColour() const { return QColor::fromRgba(0xFF4CAF50u); }
QColor SettingsKit::proxyColour() const { return QColor::fromRgba(0xFF1976D2u); }
QColor SettingsKit::blockColour() const { return QColor::fromRgba(0xFFE53935u); }
QColor SettingsKit::gamingColour() const { return QColor::fromRgba(0xFFFFA726u); }
QColor SettingsKit::badgeTint() const { return QColor::fromRgba(0xFFF57C00u); }

QColor SettingsKit::actionColour(int action) const {
    switch (action) {
    case 1: return proxyColour();
    case 2: return blockColour();
    // An action other than 1 or 2, 0 included, gets the direct colour.
    default: return directColour();
    }
}

namespace {
// Multiplies the alpha the colour already has: 0.5 with a factor of 0.42 gives 0.21, and a fully
// transparent colour stays so.
QColor alpha(QColor c, qreal a) {
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}
} // namespace

// The outline-variant role falls back to the on-background colour, which this theme has.
QColor SettingsKit::filterBarFill() const {
    const AppTheme* t = AppTheme::instance();
    return compositeOver(dark() ? alpha(Qt::white, 0.035) : alpha(Qt::black, 0.018), t->surface());
}

QColor SettingsKit::filterBarOutline() const {
    return alpha(AppTheme::instance()->scheme().onBackground, dark() ? 0.42 : 0.70);
}

FilterChipColours SettingsKit::filterChipColours(bool dark, const QColor& surface, const QColor& onSurface, const QColor& outline,
                                                 const QColor& tint, bool selected) {
    if (!selected)
        return {QColor(0, 0, 0, 0), alpha(outline, dark ? 0.28 : 0.50), alpha(tint, 0.42), alpha(onSurface, dark ? 0.82 : 0.74)};
    const QColor fill = compositeOver(alpha(tint, dark ? 0.26 : 0.14), surface);
    // Mixed over the finished fill, not the surface, so the fill must be computed first; the label
    // below is also chosen by that fill's lightness.
    const QColor edge = compositeOver(alpha(tint, dark ? 0.70 : 0.30), fill);
    return {fill, edge, tint, isColorLight(fill) ? onSurface : QColor(Qt::white)};
}

QVariantMap SettingsKit::filterChip(const QColor& tint, bool selected) const {
    const AppTheme* t = AppTheme::instance();
    const FilterChipColours c = filterChipColours(dark(), t->surface(), t->onSurface(), t->scheme().onBackground, tint, selected);
    return {{QStringLiteral("fill"), c.fill}, {QStringLiteral("outline"), c.outline}, {QStringLiteral("dot"), c.dot},
            {QStringLiteral("label"), c.label}};
}

QColor SettingsKit::withAlpha(const QColor& colour, qreal alpha) const {
    QColor c = colour;
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

} // namespace qn
