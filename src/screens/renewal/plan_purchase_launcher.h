#pragma once
// The one way a signed-in screen starts buying a plan: reads the stored credentials, checks that
// the asking screen still shows and the sign-in session did not end meanwhile, opens the web
// purchase page or, when asked to use in-app purchase, the App Store page (never the default on
// this platform, which has no store) and reports how it ended.
#include "app/wiring_pages.h"
#include "core/async/task.h"

#include <functional>

namespace qn {

class Navigator;

enum class PlanPurchaseLaunchResult {
    opened,
    purchaseVerified,
    invalidCredentials,
    missingCredentials,
    credentialsUnavailable,
    sessionEnded,
    cancelled,
};

// useInAppPurchase unset: the platform's choice (the web page here).
Task<PlanPurchaseLaunchResult> openPlanPurchaseFlow(Navigator* navigator, PagesServices pages, std::function<bool()> isOwnerActive,
                                                    std::optional<bool> useInAppPurchase = std::nullopt);

} // namespace qn
