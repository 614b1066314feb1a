/*
 * Reads the live unified context to tell which tag is selected and which package node it stands
 * for, and reduces four node representations to one display string. Neither function keeps state,
 * so an answer holds for the moment of the call and has to be asked for again after a switch.
 */
#include "services/vpn/current_connected_node.h"

#include "services/vpn/vpn_service.h"

namespace qn {

std::optional<CurrentConnectedNode> currentConnectedNode(const VPNService& vpn, bool selectorGroupsRegistered) {
    const auto& context = vpn.liveUnifiedContext();
    if (!context || !context->calibrationConfirmed) return std::nullopt;
    const QString tag = context->currentSelectedTag;
    if (tag.isEmpty()) return std::nullopt;
    const bool automaticGroup = tag == QLatin1String("auto") || tag.startsWith(QLatin1String("auto_"));
    // An automatic tag that is still the initial default is reported as it stands. With the
    // default "auto" and the current tag "auto_x" among the selector targets, the answer is none
    // once the groups are registered.
    if (tag != context->initialDefaultTag && context->selectorTargetTags.contains(tag) && automaticGroup && selectorGroupsRegistered)
        return std::nullopt;
    CurrentConnectedNode current;
    current.tag = tag;
    for (const auto& [t, node] : context->tagToNode)
        if (t == tag) {
            current.node = node;
            break;
        }
    return current;
}

QString connectedNodeDisplayName(const std::optional<DisplayableNode>& node, const QString& fallback) {
    if (!node) return fallback;
    try {
        if (const auto* a = std::get_if<AutoNode>(&*node)) return a->displayName();
        if (const auto* c = std::get_if<UserClassicVmessProduct>(&*node)) return c->name.isEmpty() ? fallback : c->name;
        if (const auto* n = std::get_if<NewSystemProduct>(&*node)) return n->name.isEmpty() ? fallback : n->name;
        const Json& map = std::get<Json>(*node);
        if (!map.is_object()) return fallback;
        for (const char* key : {"displayName", "name", "id"}) {
            const auto it = map.find(key);
            // Only a missing or null value moves on to the next key.
            if (it == map.end() || it->is_null()) continue;
            // A value that is no text is shown as its JSON, so an id of 7 reads "7".
            const QString text = it->is_string() ? toQString(it->get<std::string>()) : QString::fromStdString(dumpJson(*it));
            return text.isEmpty() ? fallback : text;
        }
    } catch (const std::exception&) {
    }
    return fallback;
}

} // namespace qn
