#pragma once
// The palette every screen shares: colours by brightness, corner radii, card shadows and badge
// colours. Stateless; it reads only the active theme's brightness and surface colours.
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QQmlEngine>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace qn {

struct AppColors {
    static QColor textPrimary(bool dark) { return dark ? QColor(0xFFFFFFFFu) : QColor::fromRgba(0xFF1A2139u); }
    static QColor textSecondary(bool dark) { return QColor::fromRgba(dark ? 0xFFB0B0B0u : 0xFF616161u); }
    static QColor cardColor(bool dark) { return QColor::fromRgba(dark ? 0xFF1E2740u : 0xFFFFFFFFu); }
    static QColor backgroundColor(bool dark) { return QColor::fromRgba(dark ? 0xFF0A0F1Eu : 0xFFF8F9FCu); }
    static QColor accent(bool dark) { return QColor::fromRgba(dark ? 0xFF60A5FAu : 0xFF2570FCu); }
    static QColor divider(bool dark) { return QColor::fromRgba(dark ? 0x1FFFFFFFu : 0x1F000000u); }
    static QColor surfaceVariant(bool dark) { return QColor::fromRgba(dark ? 0xFF2A3248u : 0xFFF5F5F5u); }

    // The styled dialog's accent by kind, and the fill of its dangerous primary button.
    static QColor dialogAccent(PremiumDialogType type);
    static QColor dangerFill() { return QColor::fromRgba(0xFFDC2626u); }
    // The message line's background by kind.
    static QColor snackbarBackground(SnackbarVariant variant);
    // Text on a filled button and on the message line.
    static QColor onAccent() { return QColor(Qt::white); }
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
};

struct AppBorders {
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

public:
    static AppTheme* instance();
    static AppTheme* create(QQmlEngine*, QJSEngine*);

    int themeMode() const { return _themeMode; }
    void setThemeMode(int mode);
    // The desktop's own preference, consulted when following the system.
    void setSystemDark(bool dark);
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
    ColorScheme scheme() const { return dark() ? ColorScheme::dark() : ColorScheme::light(); }

    Q_INVOKABLE QColor dialogAccent(qn::PremiumDialogTypes::Type type) const { return AppColors::dialogAccent(type); }
    Q_INVOKABLE QColor snackbarBackground(qn::SnackbarVariants::Variant variant) const {
        return AppColors::snackbarBackground(variant);
    }
    Q_INVOKABLE QColor faintTint(const QColor& color) const { return AppColors::faintTint(color); }

    // {background, border, foreground} for a pill badge of the given tint.
    Q_INVOKABLE QVariantMap badgeColors(const QColor& tint) const;

signals:
    void changed();

private:
    explicit AppTheme(QObject* parent = nullptr);
    int _themeMode = 2;
    bool _systemDark = false;
};

} // namespace qn
