/*
 * Turns classified route rules into DNS rules, with one notice per route rule saying what became
 * of it. derive walks the routes in order and appends at most one DNS rule for each, so the rules
 * keep the route order but can be fewer than the notices. The notices carry the terms lost in
 * projection, which reason() puts into words and wideningNotices() filters.
 */
#include "services/vpn/config/direct_priority_dns_rules.h"

namespace qn {

QString DnsDerivationNotice::reason() const {
    const QString head = QStringLiteral("route rule %1 -> ").arg(ruleIndex);
    // Sorting a copy gives the same text whatever order the terms were dropped in, and leaves the
    // notice itself unchanged.
    QStringList sorted = droppedTerms;
    sorted.sort();
    const QString terms = sorted.join(QStringLiteral(", "));
    switch (outcome) {
    case DnsDerivationOutcome::emitted: return head + QStringLiteral("DNS rule");
    case DnsDerivationOutcome::emittedWidened:
        return head + QStringLiteral("DNS rule, WIDENED: dropped ") + terms +
               QStringLiteral(" (DNS cannot express these; the lookup carries no such axis)");
    case DnsDerivationOutcome::skippedNotDomainAddressable:
        return head + QStringLiteral("no DNS rule: nothing DNS-addressable to match on");
    case DnsDerivationOutcome::skippedNoVantage:
        return head + QStringLiteral("no DNS rule: the rule selects no egress (sniff / hijack-dns / resolve, or a reject "
                                     "naming no host), so it has no vantage; its lookups fall to dns.final");
    case DnsDerivationOutcome::emittedReject:
        return head + QStringLiteral("DNS reject: a blocked name is not resolved at all, so the lookup never reaches the "
                                     "local resolver");
    case DnsDerivationOutcome::skippedWidenedReject:
        return head + QStringLiteral("no DNS rule: a WIDENED reject (dropped ") + terms +
               QStringLiteral(") would refuse lookups the route rule permits; the route layer still rejects the flows it "
                              "actually matches");
    }
    // Reached only for a value outside the enum. The switch has no default, so a compiler can warn
    // when a new outcome is not handled.
    return head;
}

QList<DnsDerivationNotice> DirectPriorityDnsDerivation::wideningNotices() const {
    QList<DnsDerivationNotice> out;
    for (const auto& n : notices)
        if (n.outcome == DnsDerivationOutcome::emittedWidened) out << n;
    return out;
}

DirectPriorityDnsDerivation DirectPriorityDnsRules::derive(const RoutingClassification& classification) {
    DirectPriorityDnsDerivation out;
    for (const auto& route : classification.routes) {
        DnsDerivationNotice notice;
        notice.ruleIndex = route.index;
        const auto& projection = route.dnsProjection;
        if (projection) notice.droppedTerms = projection->droppedTerms;
        const DnsVantage vantage = vantageOf(route.egress);
        // Rejects are handled before the vantage test, because a blocked name needs no server to
        // resolve it.
        if (route.egress == RouteEgress::reject && projection && projection->domainAddressable) {
            // A widened rule matches more names than its route rule. For a reject that would block
            // names the route allows, so no rule is made; for the server rules below it only
            // affects which resolver is asked, so the rule is kept and noted.
            if (projection->widened) {
                notice.outcome = DnsDerivationOutcome::skippedWidenedReject;
            } else {
                // The projection belongs to the const classification, so the rule is copied before
                // the action is added.
                Json rule = projection->rule;
                rule["action"] = "reject";
                // Keeps the core answering with a refusal even under many repeated lookups, where
                // it would otherwise start dropping them and leave clients waiting for a timeout.
                rule["no_drop"] = true;
                out.rules.push_back(std::move(rule));
                notice.outcome = DnsDerivationOutcome::emittedReject;
            }
        } else if (vantage == DnsVantage::none) {
            notice.outcome = DnsDerivationOutcome::skippedNoVantage;
        } else if (!projection) {
            notice.outcome = DnsDerivationOutcome::skippedNotDomainAddressable;
        } else {
            Json rule = projection->rule;
            // The server tag must match one defined in the servers list of the DNS section.
            rule["server"] = toStd(dnsServerTagOf(vantage));
            out.rules.push_back(std::move(rule));
            notice.outcome = projection->widened ? DnsDerivationOutcome::emittedWidened : DnsDerivationOutcome::emitted;
        }
        out.notices << notice;
    }
    return out;
}

} // namespace qn
