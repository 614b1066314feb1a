#pragma once
// The application shell and the home screen: the highlighted navigation entry, the routing-mode
// changes and settings saves that reach a running tunnel, and the automatic-node poll.
#include "app/auto_node_poll.h"
#include "app/home_actions.h"
#include "services/ui/navigation_service.h"

namespace qn {

struct AppParts;

struct HomeWiring {
    explicit HomeWiring(AppParts& root);

    // The highlighted navigation entry, kept across restarts.
    NavigationService navigation;
    // Routing-mode changes, the settings save and the reconnect that puts them into force.
    HomeActions actions;
    // Which member of an automatic node carries the traffic.
    AutoNodePoll autoNodePoll;
};

} // namespace qn
