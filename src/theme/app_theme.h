#pragma once
// Every design token the screens share: colours by brightness, type sizes, spacing, corner radii,
// window breakpoints, card shadows and badge colours. Views use these and never raw numbers.
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "theme/tv_theme_helper.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QQmlEngine>
#include <QVariantMap>
#include <memory>
#include <QtQml/qqmlregistration.h>

namespace qn {

struct AppColors {
    static QColor textPrimary(bool dark) { return dark ? QColor(0xFFFFFFFFu) : QColor::fromRgba(0xFF1A2139u); }
    static QColor textSecondary(bool dark) { return QColor::fromRgba(dark ? 0xFFB0B0B0u : 0xFF616161u); }
    static QColor cardColor(bool dark) { return QColor::fromRgba(dark ? 0xFF1E2740u : 0xFFFFFFFFu); }
    static QColor backgroundColor(bool dark) { return QColor::fromRgba(dark ? 0xFF0A0F1Eu : 0xFFF8F9FCu); }
    // The one blue of links, selections and filled controls: 4.5:1 on the page, on a card, on a
    // tile and on its own faint wash, in both themes (labels on it use labelOn).
    static QColor accent(bool dark) { return QColor::fromRgba(dark ? 0xFF93C5FDu : 0xFF1D4ED8u); }
    static QColor divider(bool dark) { return QColor::fromRgba(dark ? 0x1FFFFFFFu : 0x1F000000u); }
    static QColor surfaceVariant(bool dark) { return QColor::fromRgba(dark ? 0xFF2A3248u : 0xFFF5F5F5u); }

    // The styled dialog's accent by kind, and the fill of its dangerous primary button.
    static QColor dialogAccent(PremiumDialogType type);
    static QColor dangerFill() { return QColor::fromRgba(0xFFDC2626u); }
    // The message line's background by kind.
    static QColor snackbarBackground(SnackbarVariant variant);
    // Text on a filled button and on the message line.
    static QColor onAccent() { return QColor(Qt::white); }
    // Text on a light fill (amber, green): white does not reach 4.5:1 there.
    static QColor onLightFill() { return QColor::fromRgba(0xFF1A2139u); }
    // The label colour that reads best on a fill: white or the dark ink.
    static QColor labelOn(const QColor& fill);
    // WCAG contrast ratio of two opaque colours (1 to 21).
    static double contrast(const QColor& a, const QColor& b);
    // Black at half opacity behind a modal dialog.
    static QColor barrier() { return QColor::fromRgba(0x80000000u); }
    // Black at 60 % opacity behind the referral dialog.
    static QColor strongBarrier() { return QColor::fromRgba(0x99000000u); }
    // The box that stands in for a flag that cannot be drawn: grey at 30 % opacity.
    static QColor flagFallback() { return QColor::fromRgba(0x4D9E9E9Eu); }
    // The faint wash of a colour behind a badge.
    static QColor faintTint(const QColor& color);
    // Amber of warnings: the icon and filled button, the wash of a warning box, and the text on
    // that wash (light amber on dark surfaces, dark amber on light ones).
    static QColor warningAmber() { return QColor::fromRgba(0xFFF59E0Bu); }
    static QColor warningWash() { return QColor::fromRgba(0x1FF59E0Bu); }
    static QColor warningLabel(bool dark) { return QColor::fromRgba(dark ? 0xFFFCD34Du : 0xFFB45309u); }
    // Secondary copy inside a dialog: translucent white or black.
    static QColor mutedText(bool dark) { return QColor::fromRgba(dark ? 0xB3FFFFFFu : 0x99000000u); }
    // A button that is shown but cannot act yet: grey 700 on dark, grey 400 on light.
    static QColor inactiveFill(bool dark) { return QColor::fromRgba(dark ? 0xFF616161u : 0xFFBDBDBDu); }
    // The green of a money highlight.
    static QColor earningGreen() { return QColor::fromRgba(0xFF10B981u); }
    // The same green as text: deeper on light surfaces so it reads at 4.5:1.
    static QColor earningText(bool dark) { return dark ? earningGreen() : QColor::fromRgba(0xFF047857u); }
    // The home screen: the state headline (connected, changing), the mode chip's tints and the
    // usage bar's levels.
    static QColor statusConnected(bool dark) { return QColor::fromRgba(dark ? 0xFF60A5FAu : 0xFF2570FCu); }
    static QColor statusBusy(bool dark) { return QColor::fromRgba(dark ? 0xFFFFB74Du : 0xFFE65100u); }
    static QColor tunChip() { return QColor::fromRgba(0xFF1976D2u); }
    static QColor proxyChip() { return QColor::fromRgba(0xFF00897Bu); }
    static QColor usageNormal() { return QColor::fromRgba(0xFF4CAF50u); }
    static QColor usageWarning() { return QColor::fromRgba(0xFFFFA726u); }
    static QColor usageCritical() { return QColor::fromRgba(0xFFE53935u); }
    // The home screen's routing-mode bar: its highlight over the bar's tile colour, drawn
    // translucent while the change it stands for waits behind one in flight, and the label on
    // it then (a mid tone on which neither white nor the dark ink reaches 4.5:1 in the dark theme).
    static constexpr qreal waitingHighlightOpacity = 0.55;
    static QColor waitingHighlight(bool dark);
    static QColor waitingHighlightLabel(bool dark);
    // The opaque highlight runs from the primary colour to it mixed 30 % towards a deeper blue,
    // under a glow that grows while the pointer is over the other mode, whose label then lights.
    static QColor modeHighlightEnd(bool dark);
    static QColor modeHoverLabel(bool dark);
    static constexpr qreal modeGlowOpacity = 0.18;
    static constexpr qreal modeGlowHoverOpacity = 0.36;
    // A control the remote configuration locks is drawn faded.
    static constexpr qreal lockedControlOpacity = 0.72;
    // The connect button: a left-to-right gradient of three stops, blue or red, brighter under the
    // pointer; its glow (30 %, 50 % hovered); the veil over it while it cannot act.
    static QList<QColor> connectGradient(bool red, bool hovered);
    static QColor connectGlow(bool red, bool hovered);
    static QColor disabledVeil() { return QColor::fromRgba(0x42000000u); }
    // The status card's logo and idle state line: white or the dark ink, faded.
    static QColor logoIdle(bool dark) { return QColor::fromRgba(dark ? 0xDEFFFFFFu : 0xDE1A2139u); }
    static QColor statusIdle(bool dark) { return QColor::fromRgba(dark ? 0x99FFFFFFu : 0x99000000u); }
    // The Direct Priority row: the pill under the chosen variant, its label, the attention dot,
    // and the description's frame under Direct Priority or the standard rules.
    static QColor subOptionPill(bool dark);
    static QColor subOptionChosenLabel(bool dark) { return dark ? QColor(Qt::white) : QColor::fromRgba(0xFF0D47A1u); }
    static QColor attentionDot(bool dark) { return QColor::fromRgba(dark ? 0xFFFFB74Du : 0xFFBF360Cu); }
    static QColor directFrameFill() { return QColor::fromRgba(0x0FE69F00u); }
    static QColor directFrameBorder(bool dark) { return QColor::fromRgba(dark ? 0x8CFFB74Du : 0xB38A5300u); }
    static QColor ruleFrameBorder(bool dark);
    // The styled dialog's header wash (the accent faint at the start, gone at the far corner).
    static QColor dialogWash(const QColor& accent);
    // A colour moved a share towards white (a highlighted filled button).
    static QColor lighter(const QColor& color, qreal share);
    static QColor withAlpha(const QColor& color, qreal alpha);
};

// Type sizes in logical pixels. Large text (contrast 3:1 suffices) is `display`, or `title` and up in bold.
struct AppTypography {
    static constexpr qreal micro = 8;
    static constexpr qreal caption = 12;
    static constexpr qreal small = 13;
    static constexpr qreal body = 14;
    static constexpr qreal title = 18;
    static constexpr qreal headline = 20;
    static constexpr qreal display = 24;
};

// Gaps, margins and paddings: a 4-pixel scale.
struct AppSpacing {
    static constexpr qreal xxs = 2;
    static constexpr qreal xs = 4;
    static constexpr qreal sm = 8;
    static constexpr qreal md = 12;
    static constexpr qreal lg = 16;
    static constexpr qreal xl = 20;
    static constexpr qreal xxl = 24;
    static constexpr qreal xxxl = 32;
    static constexpr qreal huge = 48;
};

// Window classes by logical width: below `tablet` a phone, from `desktop` a desktop.
struct AppBreakpoints {
    static constexpr qreal tablet = 768;
    static constexpr qreal desktop = 1200;
};

// Fixed sizes of the widget kit.
struct AppSizes {
    static constexpr qreal controlHeight = 40;
    static constexpr qreal checkBox = 20;
    static constexpr qreal iconLarge = 64;
    static constexpr qreal iconHero = 72;
    // A control of the top bar: its box and its icon.
    static constexpr qreal barButtonBox = 46;
    static constexpr qreal barButtonIcon = 28;
    // Widest a centred card, form or message line grows.
    static constexpr qreal cardMaxWidth = 480;
    static constexpr qreal formMaxWidth = 360;
    static constexpr qreal messageMaxWidth = 560;
    // A page's lists and cards on a wide window: wide enough for a row of filter chips and a
    // record's fields on one line, narrow enough that a row still reads as one.
    static constexpr qreal pageMaxWidth = 800;
    // The narrowest column a page splits into when it shows two side by side: a phone's column,
    // the width every card is laid out for.
    static constexpr qreal columnMinWidth = 340;
};

struct AppBorders {
    static constexpr qreal tiny = 4;
    static constexpr qreal small = 8;
    static constexpr qreal medium = 12;
    static constexpr qreal large = 16;
    static constexpr qreal extraLarge = 20;
    static constexpr qreal circular = 999;
};

struct BoxShadow {
    QColor color;
    QPointF offset;
    qreal blurRadius = 0;
    qreal spreadRadius = 0;
};

struct AppShadows {
    static const QList<BoxShadow>& card();
    static const QList<BoxShadow>& cardDark();
    static const QList<BoxShadow>& cardShadow(bool dark) { return dark ? cardDark() : card(); }
};

struct BadgeColors {
    QColor background;
    QColor border;
    QColor foreground;
};

// Source-over compositing of fg onto bg.
QColor compositeOver(const QColor& fg, const QColor& bg);
// Relative-luminance estimate used for badge labels.
bool isColorLight(const QColor& color);
BadgeColors computeBadgeColors(bool dark, const QColor& surface, const QColor& onSurface, const QColor& tint);

// The light and dark colour schemes of the root view.
struct ColorScheme {
    QColor primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface, background,
        onBackground, dialogBackground;
    qreal dialogElevation = 8;
    static ColorScheme light();
    static ColorScheme dark();
};

// Theme state for the views: follows the theme mode (0 light, 1 dark, else the system).
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int themeMode READ themeMode WRITE setThemeMode NOTIFY changed)
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY changed)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY changed)
    Q_PROPERTY(QColor cardColor READ cardColor NOTIFY changed)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor divider READ divider NOTIFY changed)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor scaffoldBackground READ scaffoldBackground NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(qreal fontMicro READ fontMicro NOTIFY changed)
    Q_PROPERTY(qreal fontCaption READ fontCaption NOTIFY changed)
    Q_PROPERTY(qreal fontSmall READ fontSmall NOTIFY changed)
    Q_PROPERTY(qreal fontBody READ fontBody NOTIFY changed)
    Q_PROPERTY(qreal fontTitle READ fontTitle NOTIFY changed)
    Q_PROPERTY(qreal fontHeadline READ fontHeadline NOTIFY changed)
    Q_PROPERTY(qreal fontDisplay READ fontDisplay NOTIFY changed)
    Q_PROPERTY(qreal spacingXxs READ spacingXxs CONSTANT)
    Q_PROPERTY(qreal spacingXs READ spacingXs CONSTANT)
    Q_PROPERTY(qreal spacingSm READ spacingSm CONSTANT)
    Q_PROPERTY(qreal spacingMd READ spacingMd CONSTANT)
    Q_PROPERTY(qreal spacingLg READ spacingLg CONSTANT)
    Q_PROPERTY(qreal spacingXl READ spacingXl CONSTANT)
    Q_PROPERTY(qreal spacingXxl READ spacingXxl CONSTANT)
    Q_PROPERTY(qreal spacingXxxl READ spacingXxxl CONSTANT)
    Q_PROPERTY(qreal spacingHuge READ spacingHuge CONSTANT)
    Q_PROPERTY(qreal breakpointTablet READ breakpointTablet CONSTANT)
    Q_PROPERTY(qreal breakpointDesktop READ breakpointDesktop CONSTANT)
    Q_PROPERTY(qreal controlHeight READ controlHeight NOTIFY changed)
    Q_PROPERTY(qreal checkBoxSize READ checkBoxSize CONSTANT)
    Q_PROPERTY(qreal iconLarge READ iconLarge CONSTANT)
    Q_PROPERTY(qreal iconHero READ iconHero CONSTANT)
    Q_PROPERTY(qreal barButtonBox READ barButtonBox CONSTANT)
    Q_PROPERTY(qreal barButtonIcon READ barButtonIcon CONSTANT)
    Q_PROPERTY(qreal cardMaxWidth READ cardMaxWidth CONSTANT)
    Q_PROPERTY(qreal formMaxWidth READ formMaxWidth CONSTANT)
    Q_PROPERTY(qreal messageMaxWidth READ messageMaxWidth CONSTANT)
    Q_PROPERTY(qreal pageMaxWidth READ pageMaxWidth CONSTANT)
    Q_PROPERTY(qreal columnMinWidth READ columnMinWidth CONSTANT)
    Q_PROPERTY(qreal radiusTiny READ radiusTiny CONSTANT)
    Q_PROPERTY(qreal radiusSmall READ radiusSmall CONSTANT)
    Q_PROPERTY(qreal radiusMedium READ radiusMedium CONSTANT)
    Q_PROPERTY(qreal radiusLarge READ radiusLarge CONSTANT)
    Q_PROPERTY(qreal radiusExtraLarge READ radiusExtraLarge CONSTANT)
    Q_PROPERTY(qreal radiusCircular READ radiusCircular CONSTANT)
    Q_PROPERTY(QColor shadowColor READ shadowColor NOTIFY changed)
    Q_PROPERTY(qreal shadowOffsetY READ shadowOffsetY NOTIFY changed)
    Q_PROPERTY(qreal shadowBlur READ shadowBlur NOTIFY changed)
    Q_PROPERTY(QColor dangerFill READ dangerFill CONSTANT)
    Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
    Q_PROPERTY(QColor onLightFill READ onLightFill CONSTANT)
    Q_PROPERTY(QColor barrier READ barrier CONSTANT)
    Q_PROPERTY(QColor strongBarrier READ strongBarrier CONSTANT)
    Q_PROPERTY(QColor transparent READ transparent CONSTANT)
    Q_PROPERTY(QColor flagFallback READ flagFallback CONSTANT)
    Q_PROPERTY(QColor warningAmber READ warningAmber CONSTANT)
    Q_PROPERTY(QColor warningWash READ warningWash CONSTANT)
    Q_PROPERTY(QColor warningLabel READ warningLabel NOTIFY changed)
    Q_PROPERTY(QColor mutedText READ mutedText NOTIFY changed)
    Q_PROPERTY(QColor inactiveFill READ inactiveFill NOTIFY changed)
    Q_PROPERTY(QColor earningGreen READ earningGreen CONSTANT)
    Q_PROPERTY(QColor earningText READ earningText NOTIFY changed)
    Q_PROPERTY(QColor statusConnected READ statusConnected NOTIFY changed)
    Q_PROPERTY(QColor statusBusy READ statusBusy NOTIFY changed)
    Q_PROPERTY(QColor tunChip READ tunChip CONSTANT)
    Q_PROPERTY(QColor proxyChip READ proxyChip CONSTANT)
    Q_PROPERTY(QColor usageNormal READ usageNormal CONSTANT)
    Q_PROPERTY(QColor usageWarning READ usageWarning CONSTANT)
    Q_PROPERTY(QColor usageCritical READ usageCritical CONSTANT)
    Q_PROPERTY(qreal waitingHighlightOpacity READ waitingHighlightOpacity CONSTANT)
    Q_PROPERTY(QColor waitingHighlightLabel READ waitingHighlightLabel NOTIFY changed)
    Q_PROPERTY(qreal lockedControlOpacity READ lockedControlOpacity CONSTANT)
    Q_PROPERTY(QColor modeHighlightEnd READ modeHighlightEnd NOTIFY changed)
    Q_PROPERTY(QColor modeHoverLabel READ modeHoverLabel NOTIFY changed)
    Q_PROPERTY(qreal modeGlowOpacity READ modeGlowOpacity CONSTANT)
    Q_PROPERTY(qreal modeGlowHoverOpacity READ modeGlowHoverOpacity CONSTANT)
    Q_PROPERTY(QColor disabledVeil READ disabledVeil CONSTANT)
    Q_PROPERTY(QColor logoIdle READ logoIdle NOTIFY changed)
    Q_PROPERTY(QColor statusIdle READ statusIdle NOTIFY changed)
    Q_PROPERTY(QColor subOptionPill READ subOptionPill NOTIFY changed)
    Q_PROPERTY(QColor subOptionChosenLabel READ subOptionChosenLabel NOTIFY changed)
    Q_PROPERTY(QColor attentionDot READ attentionDot NOTIFY changed)
    Q_PROPERTY(QColor directFrameFill READ directFrameFill CONSTANT)
    Q_PROPERTY(QColor directFrameBorder READ directFrameBorder NOTIFY changed)
    Q_PROPERTY(QColor ruleFrameBorder READ ruleFrameBorder NOTIFY changed)
    // Motion of the home screen's controls (milliseconds) and the connect button's height.
    Q_PROPERTY(int dialogMotionMs READ dialogMotionMs CONSTANT)
    // The desktop asks for reduced animations (its "enable-animations" setting off): motions that
    // only decorate a change (the Direct Priority row) happen at once.
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY changed)
    Q_PROPERTY(int subOptionMotionMs READ subOptionMotionMs CONSTANT)
    Q_PROPERTY(qreal connectButtonHeight READ connectButtonHeight CONSTANT)
    // The styled dialog's header badge and the narrowest of its buttons; the mode selector's glyphs.
    Q_PROPERTY(qreal dialogBadge READ dialogBadge CONSTANT)
    Q_PROPERTY(qreal dialogButtonMinWidth READ dialogButtonMinWidth CONSTANT)
    Q_PROPERTY(qreal glyphSmall READ glyphSmall CONSTANT)

public:
    // Window classes; `deviceClass(width)` tells which one a width falls in.
    enum class DeviceClass { Mobile, Tablet, Desktop };
    Q_ENUM(DeviceClass)

    static AppTheme* instance();
    static AppTheme* create(QQmlEngine*, QJSEngine*);

    int themeMode() const { return _themeMode; }
    void setThemeMode(int mode);
    // The desktop's own preference, consulted when following the system.
    void setSystemDark(bool dark);
    bool reducedMotion() const { return _reducedMotion; }
    void setReducedMotion(bool reduced);
    // Reads the desktop's animation setting through the settings portal, when there is one.
    void followDesktopMotionSetting();
    bool dark() const { return _themeMode == 1 || (_themeMode != 0 && _systemDark); }

    QColor textPrimary() const { return AppColors::textPrimary(dark()); }
    QColor textSecondary() const { return AppColors::textSecondary(dark()); }
    QColor cardColor() const { return AppColors::cardColor(dark()); }
    QColor backgroundColor() const { return AppColors::backgroundColor(dark()); }
    QColor accent() const { return AppColors::accent(dark()); }
    QColor divider() const { return AppColors::divider(dark()); }
    QColor surfaceVariant() const { return AppColors::surfaceVariant(dark()); }
    QColor primary() const { return scheme().primary; }
    QColor surface() const { return scheme().surface; }
    QColor onSurface() const { return scheme().onSurface; }
    QColor scaffoldBackground() const { return scheme().background; }
    QColor error() const { return scheme().error; }
    // Type sizes from the current theme (larger on a TV).
    qreal fontMicro() const { return fontOf(TextTheme::labelSmall, AppTypography::micro); }
    qreal fontCaption() const { return fontOf(TextTheme::labelMedium, AppTypography::caption); }
    qreal fontSmall() const { return fontOf(TextTheme::bodySmall, AppTypography::small); }
    qreal fontBody() const { return fontOf(TextTheme::bodyMedium, AppTypography::body); }
    qreal fontTitle() const { return fontOf(TextTheme::titleLarge, AppTypography::title); }
    qreal fontHeadline() const { return fontOf(TextTheme::headlineMedium, AppTypography::headline); }
    qreal fontDisplay() const { return fontOf(TextTheme::displaySmall, AppTypography::display); }
    // The root view's light and dark themes, as it built them.
    void setThemes(std::shared_ptr<const ThemeData> light, std::shared_ptr<const ThemeData> dark);
    const ThemeData& themeData() const { return dark() ? *_darkTheme : *_lightTheme; }
    static qreal spacingXxs() { return AppSpacing::xxs; }
    static qreal spacingXs() { return AppSpacing::xs; }
    static qreal spacingSm() { return AppSpacing::sm; }
    static qreal spacingMd() { return AppSpacing::md; }
    static qreal spacingLg() { return AppSpacing::lg; }
    static qreal spacingXl() { return AppSpacing::xl; }
    static qreal spacingXxl() { return AppSpacing::xxl; }
    static qreal spacingXxxl() { return AppSpacing::xxxl; }
    static qreal spacingHuge() { return AppSpacing::huge; }
    static qreal breakpointTablet() { return AppBreakpoints::tablet; }
    static qreal breakpointDesktop() { return AppBreakpoints::desktop; }
    qreal controlHeight() const {
        const auto& button = themeData().raisedButton;
        return button ? button->minimumSize.height() : AppSizes::controlHeight;
    }
    static qreal checkBoxSize() { return AppSizes::checkBox; }
    static qreal iconLarge() { return AppSizes::iconLarge; }
    static qreal iconHero() { return AppSizes::iconHero; }
    static qreal barButtonBox() { return AppSizes::barButtonBox; }
    static qreal barButtonIcon() { return AppSizes::barButtonIcon; }
    static qreal cardMaxWidth() { return AppSizes::cardMaxWidth; }
    static qreal formMaxWidth() { return AppSizes::formMaxWidth; }
    static qreal messageMaxWidth() { return AppSizes::messageMaxWidth; }
    static qreal pageMaxWidth() { return AppSizes::pageMaxWidth; }
    static qreal columnMinWidth() { return AppSizes::columnMinWidth; }
    // Below the tablet breakpoint a phone, from the desktop one a desktop; a width that cannot be
    // compared counts as a desktop.
    Q_INVOKABLE static qn::AppTheme::DeviceClass deviceClass(qreal width);
    qreal radiusTiny() const { return AppBorders::tiny; }
    qreal radiusSmall() const { return AppBorders::small; }
    qreal radiusMedium() const { return AppBorders::medium; }
    qreal radiusLarge() const { return AppBorders::large; }
    qreal radiusExtraLarge() const { return AppBorders::extraLarge; }
    qreal radiusCircular() const { return AppBorders::circular; }
    QColor shadowColor() const { return AppShadows::cardShadow(dark()).first().color; }
    qreal shadowOffsetY() const { return AppShadows::cardShadow(dark()).first().offset.y(); }
    qreal shadowBlur() const { return AppShadows::cardShadow(dark()).first().blurRadius; }
    QColor dangerFill() const { return AppColors::dangerFill(); }
    QColor onAccent() const { return AppColors::onAccent(); }
    QColor onLightFill() const { return AppColors::onLightFill(); }
    Q_INVOKABLE QColor labelOn(const QColor& fill) const { return AppColors::labelOn(fill); }
    QColor barrier() const { return AppColors::barrier(); }
    QColor strongBarrier() const { return AppColors::strongBarrier(); }
    QColor transparent() const { return QColor(Qt::transparent); }
    QColor flagFallback() const { return AppColors::flagFallback(); }
    QColor warningAmber() const { return AppColors::warningAmber(); }
    QColor warningWash() const { return AppColors::warningWash(); }
    QColor warningLabel() const { return AppColors::warningLabel(dark()); }
    QColor mutedText() const { return AppColors::mutedText(dark()); }
    QColor inactiveFill() const { return AppColors::inactiveFill(dark()); }
    QColor earningGreen() const { return AppColors::earningGreen(); }
    QColor earningText() const { return AppColors::earningText(dark()); }
    QColor statusConnected() const { return AppColors::statusConnected(dark()); }
    QColor statusBusy() const { return AppColors::statusBusy(dark()); }
    QColor tunChip() const { return AppColors::tunChip(); }
    QColor proxyChip() const { return AppColors::proxyChip(); }
    QColor usageNormal() const { return AppColors::usageNormal(); }
    QColor usageWarning() const { return AppColors::usageWarning(); }
    QColor usageCritical() const { return AppColors::usageCritical(); }
    static qreal waitingHighlightOpacity() { return AppColors::waitingHighlightOpacity; }
    QColor waitingHighlightLabel() const { return AppColors::waitingHighlightLabel(dark()); }
    static qreal lockedControlOpacity() { return AppColors::lockedControlOpacity; }
    QColor modeHighlightEnd() const { return AppColors::modeHighlightEnd(dark()); }
    QColor modeHoverLabel() const { return AppColors::modeHoverLabel(dark()); }
    static qreal modeGlowOpacity() { return AppColors::modeGlowOpacity; }
    static qreal modeGlowHoverOpacity() { return AppColors::modeGlowHoverOpacity; }
    static QColor disabledVeil() { return AppColors::disabledVeil(); }
    QColor logoIdle() const { return AppColors::logoIdle(dark()); }
    QColor statusIdle() const { return AppColors::statusIdle(dark()); }
    QColor subOptionPill() const { return AppColors::subOptionPill(dark()); }
    QColor subOptionChosenLabel() const { return AppColors::subOptionChosenLabel(dark()); }
    QColor attentionDot() const { return AppColors::attentionDot(dark()); }
    static QColor directFrameFill() { return AppColors::directFrameFill(); }
    QColor directFrameBorder() const { return AppColors::directFrameBorder(dark()); }
    QColor ruleFrameBorder() const { return AppColors::ruleFrameBorder(dark()); }
    static int dialogMotionMs() { return 300; }
    static int subOptionMotionMs() { return 180; }
    static qreal connectButtonHeight() { return 44; }
    static qreal dialogBadge() { return 40; }
    static qreal dialogButtonMinWidth() { return 112; }
    static qreal glyphSmall() { return 16; }
    ColorScheme scheme() const { return dark() ? ColorScheme::dark() : ColorScheme::light(); }

    Q_INVOKABLE QColor dialogAccent(qn::PremiumDialogTypes::Type type) const { return AppColors::dialogAccent(type); }
    Q_INVOKABLE QColor snackbarBackground(qn::SnackbarVariants::Variant variant) const {
        return AppColors::snackbarBackground(variant);
    }
    Q_INVOKABLE QColor faintTint(const QColor& color) const { return AppColors::faintTint(color); }
    Q_INVOKABLE QColor dialogWash(const QColor& accent) const { return AppColors::dialogWash(accent); }
    Q_INVOKABLE QColor lighter(const QColor& color, qreal share) const { return AppColors::lighter(color, share); }
    Q_INVOKABLE QColor withAlpha(const QColor& color, qreal alpha) const { return AppColors::withAlpha(color, alpha); }
    Q_INVOKABLE QVariantList connectGradient(bool red, bool hovered) const;
    Q_INVOKABLE QColor connectGlow(bool red, bool hovered) const { return AppColors::connectGlow(red, hovered); }

    // {background, border, foreground} for a pill badge of the given tint.
    Q_INVOKABLE QVariantMap badgeColors(const QColor& tint) const;

signals:
    void changed();

private:
    explicit AppTheme(QObject* parent = nullptr);
    qreal fontOf(TextTheme::Slot slot, qreal fallback) const { return themeData().text.size(slot).value_or(fallback); }
    int _themeMode = 2;
    std::shared_ptr<const ThemeData> _lightTheme;
    std::shared_ptr<const ThemeData> _darkTheme;
    bool _systemDark = false;
    bool _reducedMotion = false;
};

} // namespace qn
