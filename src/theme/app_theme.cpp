/*
 * Supplies the colours, shadows and theme state of the interface. AppColors derives fills and
 * readable inks from the two colour schemes, using the contrast and compositing helpers here.
 * AppTheme holds the mode, the theme pair, the system's darkness and the motion setting; its
 * setters emit changed(), which is how users of the theme learn that they must read again.
 * compositeOver comes before any contrast check on a translucent colour, because the luminance
 * code ignores alpha.
 */
#include "theme/app_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <cmath>

namespace qn {

QColor AppColors::dialogAccent(PremiumDialogType type) {
    switch (type) {
    // Leaves the switch for the accent of the light scheme, whatever theme is active.
    case PremiumDialogType::info: break;
    case PremiumDialogType::success: return QColor::fromRgba(0xFF10B981u);
    case PremiumDialogType::warning: return QColor::fromRgba(0xFFF59E0Bu);
    // Error's own red: the nearest to #EF4444 on which a white label reads at 4.5:1 with a little
    // room for the drawn edge (4.6:1; #EF4444 itself gives 3.8:1 with white, 4.2:1 with the dark ink).
    case PremiumDialogType::error: return QColor::fromRgba(0xFFDC3237u);
    case PremiumDialogType::danger: return dangerFill();
    }
    return accent(false);
}

QColor AppColors::snackbarBackground(SnackbarVariant variant) {
    switch (variant) {
    case SnackbarVariant::info: break;
    case SnackbarVariant::success: return QColor::fromRgba(0xFF2E7D32u);
    case SnackbarVariant::error: return QColor::fromRgba(0xFFD32F2Fu);
    }
    return QColor::fromRgba(0xFF1976D2u);
}

namespace {
double relativeLuminance(const QColor& color) {
    // Undoes the sRGB gamma so that channels can be added as light; values near black use the
    // straight part of the curve. The result runs from 0 for black to 1 for white.
    auto lin = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(color.redF()) + 0.7152 * lin(color.greenF()) + 0.0722 * lin(color.blueF());
}
} // namespace

// The order of the arguments does not matter. The ratio runs from 1 for equal luminance to 21 for
// black and white, 1.05 / 0.05.
double AppColors::contrast(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor AppColors::labelOn(const QColor& fill) {
    // Takes the ink with the higher contrast; a tie goes to onAccent.
    return contrast(onAccent(), fill) >= contrast(onLightFill(), fill) ? onAccent() : onLightFill();
}

QColor AppColors::waitingHighlight(bool dark) {
    QColor highlight = (dark ? ColorScheme::dark() : ColorScheme::light()).primary;
    highlight.setAlphaF(float(waitingHighlightOpacity));
    // Flattened onto the surface so that waitingHighlightLabel can measure the colour that is
    // really seen.
    return compositeOver(highlight, surfaceVariant(dark));
}

QColor AppColors::waitingHighlightLabel(bool dark) {
    // The labels' inks, and the deepest colour of the palette for the mid tone.
    const QColor fill = waitingHighlight(dark);
    QColor best = onAccent();
    // Only a strictly better ink replaces the current one, so on a tie the earlier candidate
    // stays.
    for (const QColor& ink : {onLightFill(), backgroundColor(true)})
        if (contrast(ink, fill) > contrast(best, fill)) best = ink;
    return best;
}

QColor AppColors::modeHighlightEnd(bool dark) {
    const QColor primary = (dark ? ColorScheme::dark() : ColorScheme::light()).primary;
    const QColor deeper = QColor::fromRgba(0xFF2570FCu);
    // Moves 30 percent of the way from the primary to the deeper blue: channels of 100 and 200
    // give 130. The primary's alpha is not carried over, so the result is opaque.
    const auto mix = [](float a, float b) { return a * 0.7f + b * 0.3f; };
    return QColor::fromRgbF(mix(primary.redF(), deeper.redF()), mix(primary.greenF(), deeper.greenF()),
                            mix(primary.blueF(), deeper.blueF()));
}

QColor AppColors::modeHoverLabel(bool dark) {
    return dark ? onAccent() : ColorScheme::light().primary;
}

AppTheme::DeviceClass AppTheme::deviceClass(qreal width) {
    // Each limit belongs to the class above it: a width equal to the tablet breakpoint is already
    // Tablet.
    if (width < AppBreakpoints::tablet) return DeviceClass::Mobile;
    if (width < AppBreakpoints::desktop) return DeviceClass::Tablet;
    return DeviceClass::Desktop;
}

QList<QColor> AppColors::connectGradient(bool red, bool hovered) {
    // Each list is built once, on first use. Hovering swaps the whole set of three stops for a
    // lighter one.
    static const QList<QColor> blue{QColor::fromRgba(0xFF2570FCu), QColor::fromRgba(0xFF1E88E5u), QColor::fromRgba(0xFF0D47A1u)};
    static const QList<QColor> blueHovered{QColor::fromRgba(0xFF3A82FDu), QColor::fromRgba(0xFF2196F3u), QColor::fromRgba(0xFF1565C0u)};
    static const QList<QColor> redStops{QColor::fromRgba(0xFFE53935u), QColor::fromRgba(0xFFD32F2Fu), QColor::fromRgba(0xFFB71C1Cu)};
    static const QList<QColor> redHovered{QColor::fromRgba(0xFFEF5350u), QColor::fromRgba(0xFFE53935u), QColor::fromRgba(0xFFC62828u)};
    return red ? (hovered ? redHovered : redStops) : (hovered ? blueHovered : blue);
}

QColor AppColors::connectGlow(bool red, bool hovered) {
    // The glow takes the first stop of the matching gradient at rest and only gains strength on
    // hover, so a change to that stop should be made here too.
    return withAlpha(QColor::fromRgba(red ? 0xFFE53935u : 0xFF2570FCu), hovered ? 0.5 : 0.3);
}

QColor AppColors::subOptionPill(bool dark) {
    return withAlpha((dark ? ColorScheme::dark() : ColorScheme::light()).primary, dark ? 0.32 : 0.18);
}

QColor AppColors::ruleFrameBorder(bool dark) { return withAlpha(textSecondary(dark), dark ? 0.32 : 0.40); }

QColor AppColors::dialogWash(const QColor& accent) { return withAlpha(accent, 0.10); }

QColor AppColors::lighter(const QColor& color, qreal share) {
    // Covers the given share of the distance to white: 0.2 with a share of 0.5 becomes 0.6. A
    // share of 0 changes nothing, 1 gives white, and alpha is kept.
    const auto towards = [share](float c) { return float(c + (1.0 - c) * share); };
    return QColor::fromRgbF(towards(color.redF()), towards(color.greenF()), towards(color.blueF()), color.alphaF());
}

QColor AppColors::withAlpha(const QColor& color, qreal alpha) {
    QColor c = color;
    // Replaces the alpha and does not multiply it: a colour at 0.5 given 0.3 ends at 0.3, not
    // 0.15.
    c.setAlphaF(float(alpha));
    return c;
}

QVariantList AppTheme::connectGradient(bool red, bool hovered) const {
    // Wraps the stops as variants so that QML can read them as a list.
    QVariantList stops;
    for (const QColor& c : AppColors::connectGradient(red, hovered)) stops << c;
    return stops;
}

QColor AppColors::faintTint(const QColor& color) {
    QColor tint = color;
    tint.setAlphaF(0.15f);
    return tint;
}

const QList<BoxShadow>& AppShadows::card() {
    // The leading byte is the alpha: 0x1A is 26 of 255, about a tenth of full black, while the
    // dark card's 0x40 is about a quarter.
    static const QList<BoxShadow> shadows{{QColor::fromRgba(0x1A000000u), QPointF(0, 5), 15, 0}};
    return shadows;
}

const QList<BoxShadow>& AppShadows::cardDark() {
    static const QList<BoxShadow> shadows{{QColor::fromRgba(0x40000000u), QPointF(0, 4), 10, 0}};
    return shadows;
}

QColor compositeOver(const QColor& fg, const QColor& bg) {
    const double af = fg.alphaF(), ab = bg.alphaF();
    const double out = af + ab * (1 - af);
    // Two fully transparent colours would otherwise lead to a division by zero below.
    if (out <= 0) return QColor(0, 0, 0, 0);
    // Each channel is weighted by its alpha and then divided by the total: white at 0.5 over
    // opaque black gives a total of 1 and a channel of 0.5.
    auto ch = [&](double cf, double cb) { return (cf * af + cb * ab * (1 - af)) / out; };
    QColor c;
    c.setRgbF(float(ch(fg.redF(), bg.redF())), float(ch(fg.greenF(), bg.greenF())),
              float(ch(fg.blueF(), bg.blueF())), float(out));
    return c;
}

bool isColorLight(const QColor& color) {
    auto lin = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double l = 0.2126 * lin(color.redF()) + 0.7152 * lin(color.greenF()) + 0.0722 * lin(color.blueF());
    // Equivalent to a luminance above about 0.337. Middle grey #808080, at about 0.216, therefore
    // counts as dark.
    return (l + 0.05) * (l + 0.05) > 0.15;
}

BadgeColors computeBadgeColors(bool dark, const QColor& surface, const QColor& onSurface, const QColor& tint) {
    QColor bgTint = tint;
    bgTint.setAlphaF(dark ? 0.24f : 0.12f);
    const QColor background = compositeOver(bgTint, surface);
    QColor borderTint = tint;
    borderTint.setAlphaF(dark ? 0.55f : 0.28f);
    // Laid over the finished background, not the bare surface, so the border carries both tints
    // and stands out from the fill.
    const QColor border = compositeOver(borderTint, background);
    // Judged on the flattened background, because the tint's own colour says little at such a low
    // alpha. With the light scheme this gives black on a light badge and white on a dark one.
    const QColor foreground = isColorLight(background) ? onSurface : QColor(Qt::white);
    return {background, border, foreground};
}

ColorScheme ColorScheme::light() {
    ColorScheme s;
    s.primary = AppColors::accent(false);
    s.onPrimary = Qt::white;
    s.secondary = QColor::fromRgba(0xFF448AFFu);
    s.onSecondary = Qt::black;
    s.error = QColor::fromRgba(0xFFB00020u);
    s.onError = Qt::white;
    s.surface = Qt::white;
    s.onSurface = Qt::black;
    s.background = Qt::white;
    s.onBackground = Qt::black;
    s.dialogBackground = Qt::white;
    return s;
}

ColorScheme ColorScheme::dark() {
    ColorScheme s;
    s.primary = AppColors::accent(true);
    s.onPrimary = AppColors::onLightFill();
    s.secondary = QColor::fromRgba(0xFF448AFFu);
    s.onSecondary = Qt::black;
    // Light enough to read at 4.5:1 on a dark card, not only on the page.
    s.error = QColor::fromRgba(0xFFE8899Au);
    s.onError = Qt::black;
    s.surface = QColor::fromRgba(0xFF121212u);
    s.onSurface = Qt::white;
    s.background = QColor::fromRgba(0xFF121212u);
    s.onBackground = Qt::white;
    // Differs from the page's 0xFF121212, so a dialog stands out from what lies behind it.
    s.dialogBackground = QColor::fromRgba(0xFF1E2740u);
    return s;
}

AppTheme::AppTheme(QObject* parent) : QObject(parent), _lightTheme(ThemeData::base(false)), _darkTheme(ThemeData::base(true)) {
    // The palette can be read only once a QGuiApplication exists; without one _systemDark keeps
    // its initial value. Lightness runs from 0 to 255, so 128 splits it in the middle.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QColor window = app->palette().color(QPalette::Window);
        _systemDark = window.lightness() < 128;
    }
}

AppTheme* AppTheme::instance() {
    // Created on first use and not deleted here, so the first call should come after the
    // application object exists.
    static AppTheme* theme = new AppTheme();
    return theme;
}

AppTheme* AppTheme::create(QQmlEngine*, QJSEngine*) {
    auto* theme = instance();
    // Without this the QML engine could take ownership and delete an object that C++ code still
    // reaches through instance().
    QQmlEngine::setObjectOwnership(theme, QQmlEngine::CppOwnership);
    return theme;
}

void AppTheme::setThemeMode(int mode) {
    // Setting the same value again stays silent, which spares listeners a needless update.
    if (mode == _themeMode) return;
    _themeMode = mode;
    emit changed();
}

void AppTheme::setThemes(std::shared_ptr<const ThemeData> light, std::shared_ptr<const ThemeData> dark) {
    // The pair is taken together or not at all, so neither theme can become null. Unlike the other
    // setters this one does not compare, and an identical pair still emits changed().
    if (!light || !dark) return;
    _lightTheme = std::move(light);
    _darkTheme = std::move(dark);
    emit changed();
}

void AppTheme::setReducedMotion(bool reduced) {
    if (reduced == _reducedMotion) return;
    _reducedMotion = reduced;
    emit changed();
}

void AppTheme::followDesktopMotionSetting() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the current motion setting simply stays.
    if (!bus.isConnected()) return;
    QDBusMessage read = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    read << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    // Asynchronous with a limit of 2000 ms, so a slow desktop service does not block the
    // interface.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // Deleted later because the watcher is still sending the signal that runs this code.
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;  // no portal: animate
        // The value comes wrapped in one or two variants.
        QVariant v = reply.arguments().first();
        // Stops as soon as the value is no longer wrapped, so a bool inside one variant and a bool
        // inside two both come out as a bool.
        for (int i = 0; i < 2 && v.canConvert<QDBusVariant>(); ++i) v = v.value<QDBusVariant>().variant();
        // The desktop says whether animations are enabled, the opposite of reduced motion: false
        // turns reduction on. A value of another type is ignored.
        if (v.typeId() == QMetaType::Bool) setReducedMotion(!v.toBool());
    });
}

void AppTheme::setSystemDark(bool dark) {
    if (dark == _systemDark) return;
    _systemDark = dark;
    emit changed();
}

QVariantMap AppTheme::badgeColors(const QColor& tint) const {
    // Computed from the scheme in force at the call, so a map fetched earlier keeps its old
    // colours after a theme change.
    const auto s = scheme();
    const auto b = computeBadgeColors(dark(), s.surface, s.onSurface, tint);
    return {{"background", b.background}, {"border", b.border}, {"foreground", b.foreground}};
}

} // namespace qn
