#include "app/wiring/home_wiring.h"

#include "app/wiring/app_parts.h"

namespace qn {

HomeWiring::HomeWiring(AppParts& root)
    : navigation(root.storage.safeStorage, &root.storage.storageInit),
      actions(HomeActions::Deps{root.account.appState, root.vpn.vpn, root.vpn.vpnConnection, root.settings.remoteConfig,
                                root.clock, root.desktop.snackbar}),
      autoNodePoll(AutoNodePoll::Deps{root.account.appState, root.vpn.vpn, root.nativeSide.vpnNative, root.clock}) {}

} // namespace qn
