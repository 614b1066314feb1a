#pragma once
// The one way a signed-in screen starts buying a plan: reads the stored credentials, checks that
// the asking screen still shows and the sign-in session did not end meanwhile, opens the web
// purchase page (no store purchases on this platform) and reports how it ended.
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

Task<PlanPurchaseLaunchResult> openPlanPurchaseFlow(Navigator* navigator, PagesServices pages, std::function<bool()> isOwnerActive);

} // namespace qn
