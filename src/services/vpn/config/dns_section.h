#pragma once
// The "dns" section: servers from the user's two resolver addresses, the rules of the routing mode,
// the fake-IP server and its range, the final server and the strategy.
#include "core/json/json.h"
#include "models/dns_server_value.h"
#include "models/routing_mode.h"
#include "models/saved_settings.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

namespace dns_section {

// The public plain resolver (build configuration "bootstrapResolverIpv4") that resolves DoH/DoT host
// names for "local"; its /24 is the client subnet of the CN-IP rule.
QString bootstrapResolver();
inline constexpr const char* kFakeIpRange = "198.18.0.0/15";
inline constexpr const char* kFakeIpAlternativeRange = "198.20.0.0/15";
inline constexpr const char* kFakeIpv6Range = "fc00::/18";

// A server object ("tag", optional "detour", "type", "server", optional "server_port" and "path",
// optional "domain_resolver").
Json serverFromAddress(const QString& tag, const QString& address, const std::optional<QString>& detour,
                       const QString& domainResolver);

QString normalizeDomainStrategy(const QString& strategy);
// Linux TUN routes IPv4 only: prefer_ipv6 becomes prefer_ipv4 in the copy, unless the remote guard
// ("features.linux_tun_prefer_ipv6_guard_default") says false.
void coerceLinuxTunDomainStrategy(SavedSettings& effective, std::optional<bool> remoteGuard);

struct InterfaceAddress {
    QString interfaceName;
    QString address;  // IPv4 dotted text
};
// The platform's listing of local IPv4 addresses (no loopback, no link-local).
QList<InterfaceAddress> localIpv4Addresses();
// 198.20.0.0/15 when a local address lies in 198.18.0.0/15, else 198.18.0.0/15.
QString safeFakeIpv4Range(const QList<InterfaceAddress>& addresses);

struct Inputs {
    QString dns1;
    QString dns2;
    Json routeRules = Json::array();
    RoutingMode mode = RoutingMode::rule;
    QStringList ruleSetTags;  // the tags of the rule-set definitions
    QString fakeIpv4Range = QString::fromLatin1(kFakeIpRange);
    // The derived rules of the Direct Priority mode, in route-rule order.
    Json directPriorityRules = Json::array();
};

// `effective` has been coerced already.
Json build(const Inputs& inputs, const SavedSettings& effective);

} // namespace dns_section

} // namespace qn
