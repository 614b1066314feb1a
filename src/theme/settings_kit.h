#pragma once
// The settings control kit's sizes and colours: the desktop build draws the settings pages denser
// than their base values (spacing x0.75, type x0.8, icons x0.82, each rounded to a whole number),
// and the kit's fills, outlines and meaning colours follow the theme's brightness.
#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace qn {

// One chip of the filter bar: the pill's fill and outline, its dot and its label.
struct FilterChipColours {
    QColor fill;
    QColor outline;
    QColor dot;
    QColor label;
};

struct SettingsDesktop {
    static constexpr bool isDesktop = true;  // this build is a desktop build
    static int padding(qreal base);
    static int fontSize(qreal base);
    static int iconSize(qreal base);
};

class SettingsKit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal lockedOpacity READ lockedOpacity CONSTANT)
    Q_PROPERTY(qreal inertOpacity READ inertOpacity CONSTANT)
    Q_PROPERTY(qreal maxColumnWidth READ maxColumnWidth CONSTANT)
    // The narrowest column a settings page splits into when it shows two side by side.
    Q_PROPERTY(qreal minColumnWidth READ minColumnWidth CONSTANT)
    Q_PROPERTY(QColor groupFill READ groupFill NOTIFY changed)
    Q_PROPERTY(QColor groupOutline READ groupOutline NOTIFY changed)
    Q_PROPERTY(QColor subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QColor warningFill READ warningFill NOTIFY changed)
    Q_PROPERTY(QColor warningText READ warningText NOTIFY changed)
    Q_PROPERTY(QColor errorFill READ errorFill NOTIFY changed)
    Q_PROPERTY(QColor errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QColor onColour READ onColour CONSTANT)
    Q_PROPERTY(QColor directColour READ directColour CONSTANT)
    Q_PROPERTY(QColor proxyColour READ proxyColour CONSTANT)
    Q_PROPERTY(QColor blockColour READ blockColour CONSTANT)
    Q_PROPERTY(QColor gamingColour READ gamingColour CONSTANT)
    Q_PROPERTY(QColor badgeTint READ badgeTint CONSTANT)
    // The filter bar: chips wrap onto lines from this content width, else they scroll sideways.
    Q_PROPERTY(qreal filterWrapWidth READ filterWrapWidth CONSTANT)
    Q_PROPERTY(QColor filterBarFill READ filterBarFill NOTIFY changed)
    Q_PROPERTY(QColor filterBarOutline READ filterBarOutline NOTIFY changed)

public:
    // Each engine makes its own: the kit holds no state of its own.
    explicit SettingsKit(QObject* parent = nullptr);

    Q_INVOKABLE static int padding(qreal base) { return SettingsDesktop::padding(base); }
    Q_INVOKABLE static int fontSize(qreal base) { return SettingsDesktop::fontSize(base); }
    Q_INVOKABLE static int iconSize(qreal base) { return SettingsDesktop::iconSize(base); }
    // The colour of a domain or custom rule action (0 direct, 1 proxy, 2 block).
    Q_INVOKABLE QColor actionColour(int action) const;
    Q_INVOKABLE QColor withAlpha(const QColor& colour, qreal alpha) const;
    // {fill, outline, dot, label} of a filter chip in the item's tint.
    Q_INVOKABLE QVariantMap filterChip(const QColor& tint, bool selected) const;
    static FilterChipColours filterChipColours(bool dark, const QColor& surface, const QColor& onSurface, const QColor& outline,
                                               const QColor& tint, bool selected);
    static bool filterChipsWrap(qreal contentWidth) { return contentWidth >= filterWrapWidth(); }

    static qreal lockedOpacity() { return 0.72; }
    static qreal inertOpacity() { return 0.5; }
    static qreal maxColumnWidth() { return 600; }
    static qreal minColumnWidth() { return 440; }
    static qreal filterWrapWidth() { return 560; }
    QColor filterBarFill() const;
    QColor filterBarOutline() const;
    QColor groupFill() const;
    QColor groupOutline() const;
    QColor subtitle() const;
    QColor warningFill() const;
    QColor warningText() const;
    QColor errorFill() const;
    QColor errorText() const;
    QColor onColour() const;
    QColor directColour() const;
    QColor proxyColour() const;
    QColor blockColour() const;
    QColor gamingColour() const;
    QColor badgeTint() const;

signals:
    void changed();

private:
    bool dark() const;
};

} // namespace qn
