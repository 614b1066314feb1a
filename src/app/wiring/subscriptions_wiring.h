#pragma once
// The subscriptions screens' services: the device's mirror of pending cancellations. Built from
// the root's clock and storage; owned by the root through one member.
#include "services/subscriptions/pending_cancellation_store.h"

namespace qn {

struct AppParts;

struct SubscriptionsWiring {
    explicit SubscriptionsWiring(AppParts& root);

    PendingCancellationStore pendingCancellations;
};

} // namespace qn
