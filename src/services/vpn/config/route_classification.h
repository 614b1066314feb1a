#pragma once
// Where each route rule's traffic leaves and which part of it a DNS rule could express. Only the
// rule terms listed here and the outbounds "proxy" and "direct" are accepted, so a new kind of route
// rule cannot enter a Direct Priority configuration without a decision on its DNS side.
#include "core/json/json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qn {

enum class RouteEgress { proxy, direct, reject, unrouted };
enum class DnsVantage { local, proxiedExit, none };

QString toString(RouteEgress egress);   // "RouteEgress.proxy"
QString toString(DnsVantage vantage);   // "DnsVantage.local"
DnsVantage vantageOf(RouteEgress egress);
// The DNS server tag a vantage names: "local", "default", or empty for none.
QString dnsServerTagOf(DnsVantage vantage);

class UnsupportedRouteRuleTermException : public std::runtime_error {
public:
    UnsupportedRouteRuleTermException(QString message, Json rule);
    const QString& message() const { return _message; }
    const Json& rule() const { return _rule; }
    QString toString() const;

private:
    QString _message;
    Json _rule;
};

struct DnsProjection {
    bool domainAddressable = false;
    Json rule;
    bool widened = false;
    QStringList droppedTerms;  // in the order first dropped
};

struct ClassifiedRoute {
    int index = 0;
    RouteEgress egress = RouteEgress::unrouted;
    std::optional<DnsProjection> dnsProjection;
};

class RoutingClassification {
public:
    std::vector<ClassifiedRoute> routes;

    // Throws UnsupportedRouteRuleTermException at the first rule that fails.
    static RoutingClassification fromRouteRules(const Json& rules);
    static RouteEgress egressOf(const Json& rule);
    static std::optional<DnsProjection> projectForDns(const Json& rule);
    static void assertKnownTerms(const Json& rule);
};

} // namespace qn
