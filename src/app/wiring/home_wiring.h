#pragma once
// The application shell and the home screen: the highlighted navigation entry, the routing-mode
// changes and settings saves that reach a running tunnel, and the automatic-node poll.
#include "app/auto_node_poll.h"
#include "app/direct_priority_toggle_handler.h"
#include "app/home_actions.h"
#include "services/vpn/apple_push_bypass_hint_store.h"
#include "services/vpn/config/direct_priority_card_dismissal_store.h"
#include "services/ui/navigation_service.h"

namespace qn {

struct AppParts;

struct HomeWiring {
    explicit HomeWiring(AppParts& root);

    // The highlighted navigation entry, kept across restarts.
    NavigationService navigation;
    // The Direct Priority switch of the home screen and the rules settings, and the dismissals of
    // the home screen's suggestion card.
    DirectPriorityToggleHandler directPriorityToggle;
    DirectPriorityCardDismissalStore directPriorityDismissals;
    // The rules card's Apple push bypass hint and its stored dismissal.
    ApplePushBypassHintStore applePushBypassHint;
    // Routing-mode changes, the settings save and the reconnect that puts them into force.
    HomeActions actions;
    // Which member of an automatic node carries the traffic.
    AutoNodePoll autoNodePoll;
};

} // namespace qn
