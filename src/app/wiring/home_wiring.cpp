/*
 * Builds the home screen's services from subsystems the root has already built.
 * directPriorityToggle is declared ahead of actions because actions is given it, so that order has
 * to stay.
 */
#include "app/wiring/home_wiring.h"

#include "app/wiring/app_parts.h"
#include "services/ui/dialog_service.h"

namespace qn {

// The dialog service is looked up when the toggle handler calls the lambda, not at construction,
// so none needs to exist while the root is being built.
HomeWiring::HomeWiring(AppParts& root)
    : navigation(root.storage.safeStorage, &root.storage.storageInit),
      directPriorityToggle(DirectPriorityToggleHandler::Deps{[] { return DialogService::current(); }, root.desktop.snackbar,
                                                             root.settings.remoteConfig}),
      directPriorityDismissals(root.storage.preferences),
      applePushBypassHint(root.storage.preferences),
      actions(HomeActions::Deps{root.account.appState, root.vpn.vpn, root.vpn.vpnConnection, root.settings.remoteConfig,
                                root.clock, root.desktop.snackbar, directPriorityToggle, root.vpn.vpnConfig,
                                root.vpn.configAdapter, root.vpn.ruleSets, &root.selection.nodeTaps.switchingNodeKey,
                                &root.settings.settingsSync}),
      autoNodePoll(AutoNodePoll::Deps{root.account.appState, root.vpn.vpn, root.nativeSide.vpnNative, root.clock,
                                      &root.selection.autoNodeHealth, &root.vpn.configAdapter}) {}

} // namespace qn
