#pragma once
// The subscriptions screens' services: the device's mirror of pending cancellations and the
// renewal reminder of the session. Built from the root's clock, storage and App Store status;
// owned by the root through one member.
#include "services/subscriptions/pending_cancellation_store.h"
#include "services/subscriptions/renewal_notice_service.h"
#include "services/subscriptions/storekit2_service.h"

namespace qn {

struct AppParts;

struct SubscriptionsWiring {
    explicit SubscriptionsWiring(AppParts& root);

    PendingCancellationStore pendingCancellations;
    // Fed by every invoice list answer (sign-in's account API context), cleared at sign-out.
    RenewalNoticeService renewalNotice;
    // In-app purchases: no store on this platform; the purchase page closes at once.
    StoreUnavailable store;
    StoreKit2Service storeKit;
};

} // namespace qn
