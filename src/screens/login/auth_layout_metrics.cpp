/*
 * Builds the form sizes for a given page by blending two fixed sets. The page's width and height
 * become one factor between 0 and 1, and that factor moves each size in a table of member pointers
 * from its compact to its roomy value. The compact set is the struct's default values, so the only
 * full list of numbers here is the roomy one.
 */
#include "screens/login/auth_layout_metrics.h"

#include <algorithm>

namespace qn {

// Starts from a default object, which holds the compact values. A size left out here would
// therefore keep its compact value and stop growing with the page.
AuthLayoutMetrics AuthLayoutMetrics::roomy() {
    AuthLayoutMetrics m;
    m.roominess = 1;
    m.pagePadding = 20;
    m.contentPadding = 24;
    m.topSpacer = 14;
    m.bottomSpacer = 14;
    m.tabBarHeight = 60;
    m.tabLabelSize = 17;
    m.fieldHeight = 50;
    m.fieldTextSize = 16;
    m.fieldRadius = 14;
    m.labelSize = 14;
    m.iconSize = 24;
    m.fieldGap = 16;
    m.smallGap = 8;
    m.gapAfterSupportRow = 12;
    m.registrationGap = 16;
    m.gapBeforeSubmit = 20;
    m.gapBeforeLogo = 28;
    m.listGap = 12;
    m.checkboxGap = 8;
    m.submitHeight = 55;
    m.submitRadius = 16;
    m.submitTextSize = 18;
    m.cardRadius = 30;
    m.logoSize = 120;
    m.linkTextSize = 14;
    m.linkVerticalPadding = 6;
    m.rememberHorizontalPadding = 6;
    m.consentTextSize = 13;
    m.consentRowPadding = 8;
    m.consentCheckboxScale = 1.2;
    m.planTitleSize = 16;
    m.planDetailSize = 14;
    m.planCardPadding = 16;
    m.planCardMargin = 8;
    m.planCardRadius = 16;
    m.planSpinnerSize = 22;
    return m;
}

AuthLayoutMetrics AuthLayoutMetrics::fromViewport(qreal availableWidth, qreal screenHeight) {
    // The width counts from 320 (factor 0) to 430 (factor 1) and the height from 640 to 860;
    // beyond those ends the sizes stay put. The bounds are written as doubles because std::clamp
    // needs its arguments to share one type.
    const qreal widthFactor = std::clamp((availableWidth - 320) / 110, 0.0, 1.0);
    const qreal heightFactor = std::clamp((screenHeight - 640) / 220, 0.0, 1.0);
    // With a width of 430 and a height of 640 the factors are 1 and 0, so t is 0.75: fieldHeight
    // becomes 46 + 4 * 0.75 = 49 and logoSize 96 + 24 * 0.75 = 114.
    const qreal t = std::clamp(0.75 * widthFactor + 0.25 * heightFactor, 0.0, 1.0);
    const AuthLayoutMetrics c = compact();
    const AuthLayoutMetrics r = roomy();
    auto lerp = [t](qreal a, qreal b) { return a + (b - a) * t; };
    AuthLayoutMetrics m;
    m.roominess = t;
    // Every member but the roominess itself, in declaration order.
    qreal AuthLayoutMetrics::*const members[] = {
        &AuthLayoutMetrics::pagePadding, &AuthLayoutMetrics::contentPadding, &AuthLayoutMetrics::topSpacer,
        &AuthLayoutMetrics::bottomSpacer, &AuthLayoutMetrics::tabBarHeight, &AuthLayoutMetrics::tabLabelSize,
        &AuthLayoutMetrics::fieldHeight, &AuthLayoutMetrics::fieldTextSize, &AuthLayoutMetrics::fieldRadius,
        &AuthLayoutMetrics::labelSize, &AuthLayoutMetrics::iconSize, &AuthLayoutMetrics::fieldGap,
        &AuthLayoutMetrics::smallGap, &AuthLayoutMetrics::gapAfterSupportRow, &AuthLayoutMetrics::registrationGap,
        &AuthLayoutMetrics::gapBeforeSubmit, &AuthLayoutMetrics::gapBeforeLogo, &AuthLayoutMetrics::listGap,
        &AuthLayoutMetrics::checkboxGap, &AuthLayoutMetrics::submitHeight, &AuthLayoutMetrics::submitRadius,
        &AuthLayoutMetrics::submitTextSize, &AuthLayoutMetrics::cardRadius, &AuthLayoutMetrics::logoSize,
        &AuthLayoutMetrics::linkTextSize, &AuthLayoutMetrics::linkVerticalPadding,
        &AuthLayoutMetrics::rememberHorizontalPadding, &AuthLayoutMetrics::consentTextSize,
        &AuthLayoutMetrics::consentRowPadding, &AuthLayoutMetrics::consentCheckboxScale,
        &AuthLayoutMetrics::planTitleSize, &AuthLayoutMetrics::planDetailSize, &AuthLayoutMetrics::planCardPadding,
        &AuthLayoutMetrics::planCardMargin, &AuthLayoutMetrics::planCardRadius, &AuthLayoutMetrics::planSpinnerSize,
    };
    // A member missing from the table keeps the compact default that m was created with, whatever
    // t is.
    for (auto member : members) m.*member = lerp(c.*member, r.*member);
    return m;
}

} // namespace qn
