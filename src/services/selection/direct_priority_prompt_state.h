#pragma once
// Whether the home screen suggests Direct Priority: a card while the node the tunnel runs on is
// freshly known to be unable to reach mainland China, and an attention dot on the mode selector.
#include "core/json/json.h"
#include "models/saved_settings.h"
#include "models/vpn_connection_state.h"
#include "services/vpn/config/direct_priority_card_dismissal_store.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace qn {

class RemoteConfigLookup;

enum class DirectPriorityPromptBlock {
    none,
    cardFlagOff,
    androidTv,
    noSettings,
    featureFlagOff,
    customRules,
    baseModeForced,
    alreadyDirectPriority,
    notConnected,
    noFreshUnreachableTag,
};

struct DirectPriorityPromptState {
    // What one evaluation reads; the caller gathers it from the shared state.
    struct Inputs {
        const RemoteConfigLookup* remote = nullptr;
        std::optional<SavedSettings> settings;
        VpnConnectionState vpnState = VpnConnectionState::disconnected;
        // The node the tunnel runs on as a map (none while the selector's calibration is pending).
        std::optional<Json> claimNode;
        QDateTime now;
        DirectPriorityCardDismissalState dismissals;
    };

    DirectPriorityPromptBlock block = DirectPriorityPromptBlock::none;
    std::optional<QString> dismissKey;
    bool suppressed = true;
    bool offersGlobalMute = false;
    bool attention = false;
    std::optional<QDateTime> expiresAt;

    bool showsBanner() const { return block == DirectPriorityPromptBlock::none && dismissKey && !suppressed; }
    bool showsAttentionDot() const { return block == DirectPriorityPromptBlock::none && attention; }

    static DirectPriorityPromptState evaluate(const Inputs& in);
};

} // namespace qn
