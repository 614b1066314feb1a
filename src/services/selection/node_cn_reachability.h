#pragma once
// Two tags a node map can carry: a claim that the node cannot be reached from China
// ("cn-unreachable") and the Unix second until which the claim is fresh ("cn-probe-expires=<n>").
// A claim is shown only with a valid, future stamp; a malformed stamp never makes a node claimable.
#include "core/json/json.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace qn {

enum class CnReachabilityVerdict { noTag, undatedClaim, unreachableFresh, expired, malformedFreshness };

namespace NodeCnReachability {
CnReachabilityVerdict evaluate(const Json& node, const QDateTime& now);
std::optional<QDateTime> renderableExpiryOf(const Json& node, const QDateTime& now);
// "map:" and the node's id text, for per-node dismissals; none without an id.
std::optional<QString> dismissKeyFor(const Json& node);
} // namespace NodeCnReachability

} // namespace qn
