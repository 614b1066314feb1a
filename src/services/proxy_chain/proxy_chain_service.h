#pragma once
// The user's exit proxy as the core gets it: read from a JSON text or map, stripped to what the core
// accepts for its protocol, and checked before a document carries it.
#include "core/json/json.h"

#include <QString>
#include <optional>

namespace qn {

namespace ProxyChainService {

// The outbound map without "tag" and "detour"; nothing when the input is not an outbound
// (share links are not read by this build).
std::optional<Json> normalizeOutbound(const Json& input);
std::optional<Json> normalizeOutbound(const QString& text);
// Only the members the core accepts for the outbound's type (empty when none remain or the type is
// not one the core can dial as an exit).
Json sanitizeOutboundForCore(const Json& outbound);
// The first problem found, or nothing when the outbound is valid.
std::optional<QString> validateOutboundConfig(const Json& outbound);

} // namespace ProxyChainService

} // namespace qn
