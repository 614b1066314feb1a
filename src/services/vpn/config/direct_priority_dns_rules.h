#pragma once
// The DNS rules of the Direct Priority mode, derived from its route rules: a name is resolved from
// the vantage its traffic leaves from (the local network or the proxied exit).
#include "core/json/json.h"
#include "services/vpn/config/route_classification.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qn {

enum class DnsDerivationOutcome { emitted, emittedWidened, skippedNotDomainAddressable, skippedNoVantage, emittedReject, skippedWidenedReject };

struct DnsDerivationNotice {
    int ruleIndex = 0;
    DnsDerivationOutcome outcome = DnsDerivationOutcome::emitted;
    QStringList droppedTerms;
    // One English sentence for the console.
    QString reason() const;
};

struct DirectPriorityDnsDerivation {
    Json rules = Json::array();  // in route-rule order
    QList<DnsDerivationNotice> notices;  // one per route rule
    QList<DnsDerivationNotice> wideningNotices() const;
};

namespace DirectPriorityDnsRules {
DirectPriorityDnsDerivation derive(const RoutingClassification& classification);
} // namespace DirectPriorityDnsRules

} // namespace qn
