/*
 * Decides from one set of inputs whether Direct Priority may be suggested. The checks run in a
 * fixed order, flags and settings before connection and node, and the first that fails is the
 * reported block. When none fails, the result holds what the banner and the dot need.
 */
#include "services/selection/direct_priority_prompt_state.h"

#include "models/remote_config.h"
#include "models/routing_mode.h"
#include "services/selection/node_cn_reachability.h"

namespace qn {

DirectPriorityPromptState DirectPriorityPromptState::evaluate(const Inputs& in) {
    // The other fields keep their defaults, so a blocked state is suppressed and without
    // attention, yet still tells whether a global mute is offered.
    auto blocked = [&](DirectPriorityPromptBlock block) {
        DirectPriorityPromptState s;
        s.block = block;
        s.offersGlobalMute = in.dismissals.offersGlobalMute();
        return s;
    };
    if (!in.remote) return blocked(DirectPriorityPromptBlock::noSettings);
    const RemoteConfigLookup& remote = *in.remote;
    if (remote.getBool(QStringLiteral("features.direct_priority_card_enabled")) == false) return blocked(DirectPriorityPromptBlock::cardFlagOff);
    if (!in.settings) return blocked(DirectPriorityPromptBlock::noSettings);
    const SavedSettings& settings = *in.settings;
    if (!RoutingModeResolver::directPriorityFeatureEnabled(settings.directPriorityModeEnabled, remote))
        return blocked(DirectPriorityPromptBlock::featureFlagOff);
    if (settings.useCustomRules) return blocked(DirectPriorityPromptBlock::customRules);
    if (RoutingModeResolver::baseModeLockedByRemoteConfig(remote)) return blocked(DirectPriorityPromptBlock::baseModeForced);
    const RoutingMode effective = RoutingModeResolver::resolve(settings, remote).effectiveMode();
    if (effective == RoutingMode::directPriority) return blocked(DirectPriorityPromptBlock::alreadyDirectPriority);
    if (in.vpnState != VpnConnectionState::connected) return blocked(DirectPriorityPromptBlock::notConnected);
    // No claim, an undated one, a malformed stamp and an expired one all end in this single
    // reason.
    if (!in.claimNode || NodeCnReachability::evaluate(*in.claimNode, in.now) != CnReachabilityVerdict::unreachableFresh)
        return blocked(DirectPriorityPromptBlock::noFreshUnreachableTag);
    DirectPriorityPromptState s;
    s.dismissKey = NodeCnReachability::dismissKeyFor(*in.claimNode);
    // Without an id there is no key to dismiss the banner by, so it stays hidden; the dot does not
    // depend on this.
    s.suppressed = !s.dismissKey || in.dismissals.isSuppressed(*s.dismissKey);
    s.offersGlobalMute = in.dismissals.offersGlobalMute();
    // In global mode the dot stays off, while the banner may still show.
    s.attention = effective != RoutingMode::global;
    s.expiresAt = NodeCnReachability::renderableExpiryOf(*in.claimNode, in.now);
    return s;
}

} // namespace qn
