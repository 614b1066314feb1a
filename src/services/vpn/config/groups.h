#pragma once
// The outbound groups around the node outbounds: the selector the VPN service switches, the "auto"
// group, one group per country, the user's exit proxy and "direct". Pure and stateless.
#include "core/json/json.h"
#include "services/proxy_chain/proxy_chain_snapshot.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace qn {

// Node tag ("node_<k>") to country code, ordered by tag as written.
using NodeCountryMap = std::vector<std::pair<QString, QString>>;

namespace outbound_groups {

inline constexpr const char* kUrlTestUrl = "https://www.gstatic.com/generate_204";
inline constexpr const char* kSelectorTag = "proxy";
inline constexpr const char* kChainSelectorTag = "proxy-chain-quorbixvpn";
inline constexpr int kCountryGroupCap = 30;

// Throws StateError when a tag invariant does not hold. The node outbounds move into the list when
// the caller hands them over.
Json buildUnifiedOutbounds(bool offerDirect, const std::optional<QString>& seedTag, const QString& defaultTag,
                           QList<Json> nodeOutbounds, const QString& selectorTag,
                           const std::optional<NodeCountryMap>& nodeTagToCountryCode,
                           const std::optional<Json>& proxyChainUserOutbound);
// The country-group tags buildUnifiedOutbounds makes from the same map.
std::set<QString> predictEmittedCountryAutoTags(const std::optional<NodeCountryMap>& map);
// At most kCountryGroupCap countries; the requested and protected ones are never dropped.
std::optional<NodeCountryMap> clipCountryGroups(const std::optional<std::set<QString>>& protectedTags,
                                                const std::optional<QString>& requestedTag,
                                                const std::optional<NodeCountryMap>& map);
ProxyChainRuntimeSnapshot buildAppliedProxyChainSnapshot(const Json& coreReady, const Json& normalized);
// The tag of the first outbound whose canonical key is the given one (the seed, the rule-set
// detour). `canonicalKeys`, when it holds one key per outbound in their order, spares computing them.
std::optional<QString> seedTagForKey(const std::optional<QString>& key, const QList<Json>& nodeOutbounds,
                                     const QStringList& canonicalKeys = {});
// k for the tag "node_<k>" as the generator writes it (decimal, no leading zero), else -1.
qsizetype nodeTagPlace(std::string_view tag);

// The single-node document's groups.
Json wrapOutboundWithUrlTest(Json outbound, bool offerDirect);
Json createUrlTestGroup(const QString& memberTag);
Json createDirectOutbound();
// Throws PlainException for an empty list.
QString getRandomElement(const Json& list);

// The lower-case code when it is two letters a-z after trimming and lower-casing.
std::optional<QString> normalizedCountryCode(const QString& code);

} // namespace outbound_groups

} // namespace qn
