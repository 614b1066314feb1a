/*
 * Holds the form's sizes as a plain value type that QML can read through its gadget properties.
 * The default member values form the compact set, roomy() supplies the other end, and
 * fromViewport() returns a blend of the two. A gadget has no change signals, so a new viewport
 * calls for a new value from fromViewport() and not for edits to an old one.
 */
#pragma once
// Sizes of the sign-in and registration form, interpolated between a compact and a roomy set by
// how much room the page has: width weighs three times as much as the screen's height.
#include <QObject>
#include <QtGlobal>
#include <QtQml/qqmlregistration.h>


namespace qn {

// A new size has to be added in four places: the property list, the members with a compact
// default, roomy(), and the pointer table in fromViewport(). The compiler does not notice when one
// of the last two is forgotten.
struct AuthLayoutMetrics {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(qreal roominess MEMBER roominess)
    Q_PROPERTY(qreal pagePadding MEMBER pagePadding)
    Q_PROPERTY(qreal contentPadding MEMBER contentPadding)
    Q_PROPERTY(qreal topSpacer MEMBER topSpacer)
    Q_PROPERTY(qreal bottomSpacer MEMBER bottomSpacer)
    Q_PROPERTY(qreal tabBarHeight MEMBER tabBarHeight)
    Q_PROPERTY(qreal tabLabelSize MEMBER tabLabelSize)
    Q_PROPERTY(qreal fieldHeight MEMBER fieldHeight)
    Q_PROPERTY(qreal fieldTextSize MEMBER fieldTextSize)
    Q_PROPERTY(qreal fieldRadius MEMBER fieldRadius)
    Q_PROPERTY(qreal labelSize MEMBER labelSize)
    Q_PROPERTY(qreal iconSize MEMBER iconSize)
    Q_PROPERTY(qreal fieldGap MEMBER fieldGap)
    Q_PROPERTY(qreal smallGap MEMBER smallGap)
    Q_PROPERTY(qreal gapAfterSupportRow MEMBER gapAfterSupportRow)
    Q_PROPERTY(qreal registrationGap MEMBER registrationGap)
    Q_PROPERTY(qreal gapBeforeSubmit MEMBER gapBeforeSubmit)
    Q_PROPERTY(qreal gapBeforeLogo MEMBER gapBeforeLogo)
    Q_PROPERTY(qreal listGap MEMBER listGap)
    Q_PROPERTY(qreal checkboxGap MEMBER checkboxGap)
    Q_PROPERTY(qreal submitHeight MEMBER submitHeight)
    Q_PROPERTY(qreal submitRadius MEMBER submitRadius)
    Q_PROPERTY(qreal submitTextSize MEMBER submitTextSize)
    Q_PROPERTY(qreal cardRadius MEMBER cardRadius)
    Q_PROPERTY(qreal logoSize MEMBER logoSize)
    Q_PROPERTY(qreal linkTextSize MEMBER linkTextSize)
    Q_PROPERTY(qreal linkVerticalPadding MEMBER linkVerticalPadding)
    Q_PROPERTY(qreal rememberHorizontalPadding MEMBER rememberHorizontalPadding)
    Q_PROPERTY(qreal consentTextSize MEMBER consentTextSize)
    Q_PROPERTY(qreal consentRowPadding MEMBER consentRowPadding)
    Q_PROPERTY(qreal consentCheckboxScale MEMBER consentCheckboxScale)
    Q_PROPERTY(qreal planTitleSize MEMBER planTitleSize)
    Q_PROPERTY(qreal planDetailSize MEMBER planDetailSize)
    Q_PROPERTY(qreal planCardPadding MEMBER planCardPadding)
    Q_PROPERTY(qreal planCardMargin MEMBER planCardMargin)
    Q_PROPERTY(qreal planCardRadius MEMBER planCardRadius)
    Q_PROPERTY(qreal planSpinnerSize MEMBER planSpinnerSize)

public:
    qreal roominess = 0;  // 0 compact .. 1 roomy
    // From here down the initialisers are the compact set itself, so changing one also changes
    // what each page between the two ends gets.
    qreal pagePadding = 12;
    qreal contentPadding = 16;
    qreal topSpacer = 8;
    qreal bottomSpacer = 8;
    qreal tabBarHeight = 54;
    qreal tabLabelSize = 15;
    qreal fieldHeight = 46;
    qreal fieldTextSize = 15;
    qreal fieldRadius = 12;
    qreal labelSize = 13;
    qreal iconSize = 20;
    qreal fieldGap = 12;
    qreal smallGap = 6;
    qreal gapAfterSupportRow = 8;
    qreal registrationGap = 12;
    qreal gapBeforeSubmit = 14;
    qreal gapBeforeLogo = 18;
    qreal listGap = 8;
    qreal checkboxGap = 6;
    qreal submitHeight = 50;
    qreal submitRadius = 14;
    qreal submitTextSize = 16;
    qreal cardRadius = 24;
    qreal logoSize = 96;
    qreal linkTextSize = 13;
    qreal linkVerticalPadding = 4;
    qreal rememberHorizontalPadding = 4;
    qreal consentTextSize = 12;
    qreal consentRowPadding = 4;
    // A factor and not a length, unlike its neighbours, yet it is blended the same way: halfway
    // between 1.0 and 1.2 it is 1.1.
    qreal consentCheckboxScale = 1.0;
    qreal planTitleSize = 15;
    qreal planDetailSize = 13;
    qreal planCardPadding = 12;
    qreal planCardMargin = 6;
    qreal planCardRadius = 12;
    qreal planSpinnerSize = 18;

    // availableWidth: what the layout offers the page body; screenHeight: the whole screen's.
    static AuthLayoutMetrics fromViewport(qreal availableWidth, qreal screenHeight);
    // Relies on the default initialisers above and on roominess being 0; there is no second table
    // of compact values to keep in step.
    static AuthLayoutMetrics compact() { return AuthLayoutMetrics{}; }
    // The far end of the blend, with roominess 1; fromViewport() reaches it once both the width
    // and the height are at their upper bounds.
    static AuthLayoutMetrics roomy();
};

} // namespace qn
