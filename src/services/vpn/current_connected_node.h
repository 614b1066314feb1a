#pragma once
// The node the tunnel runs on, as the selector in the core has it once calibration confirmed it,
// and the name a screen shows for a node.
#include "models/products/auto_node.h"
#include "models/products/product_models.h"

#include <QString>
#include <optional>
#include <variant>

namespace qn {

class VPNService;

struct CurrentConnectedNode {
    QString tag;
    std::optional<ProductNode> node;  // absent when the tag stands for no node of the package
};

// None before the live context is calibrated, and for an automatic group's tag while the
// selector-group service is there to resolve its member.
std::optional<CurrentConnectedNode> currentConnectedNode(const VPNService& vpn, bool selectorGroupsRegistered = true);

// A node as the screens name it; the fallback for none, an empty name or anything unreadable.
using DisplayableNode = std::variant<AutoNode, UserClassicVmessProduct, NewSystemProduct, Json>;
QString connectedNodeDisplayName(const std::optional<DisplayableNode>& node, const QString& fallback);

} // namespace qn
