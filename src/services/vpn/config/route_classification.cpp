/*
 * Sorts each route rule by where its traffic leaves and works out which of its conditions a DNS
 * rule could carry. For one rule, fromRouteRules checks the terms, then finds the egress, then
 * builds the DNS projection. The term check has to come first, because the projection skips an
 * unknown key without recording it. A projection can lose conditions on the way; it then carries a
 * flag and the names of the terms dropped.
 */
#include "services/vpn/config/route_classification.h"

#include <QSet>

namespace qn {

namespace {

// Decides what the projection does with a key: domain terms are copied, ip_version is translated,
// addressFlow terms are dropped and recorded, and structure and verdict terms are left out without
// a record. An unknown term makes assertKnownTerms throw.
enum class TermGroup { structure, verdict, domain, addressFlow, ipVersion, unknown };

// The match is exact and case-sensitive. Adding a key to one of these sets both admits it in
// assertKnownTerms and fixes how project treats it.
TermGroup groupOf(const std::string& key) {
    static const QSet<QString> structure = {"type", "mode", "rules", "invert"};
    static const QSet<QString> verdict = {"outbound", "action", "method", "no_drop"};
    static const QSet<QString> domain = {"domain", "domain_suffix", "domain_keyword", "domain_regex", "rule_set"};
    static const QSet<QString> addressFlow = {"port",          "network",    "protocol", "ip_cidr",
                                              "ip_is_private", "clash_mode", "inbound"};
    const QString k = toQString(key);
    if (structure.contains(k)) return TermGroup::structure;
    if (verdict.contains(k)) return TermGroup::verdict;
    if (domain.contains(k)) return TermGroup::domain;
    if (addressFlow.contains(k)) return TermGroup::addressFlow;
    if (k == QLatin1String("ip_version")) return TermGroup::ipVersion;
    return TermGroup::unknown;
}

// A string is quoted from its raw text, because its JSON form would bring a second pair of quotes.
QString quoted(const Json& v) {
    if (v.is_string()) return QLatin1Char('"') + toQString(v.get<std::string>()) + QLatin1Char('"');
    return QLatin1Char('"') + toQString(dumpJson(v)) + QLatin1Char('"');
}

// One instance is passed through the whole recursion, so what nested rules drop or contribute is
// gathered for the outermost rule.
struct ProjectionState {
    bool widened = false;
    bool domainAddressable = false;
    QStringList dropped;
    void drop(const std::string& name) {
        widened = true;
        const QString n = toQString(name);
        if (!dropped.contains(n)) dropped << n;
    }
};

// Returns nothing when no condition survives. Example: a logical "and" of
// {"domain_suffix":["a.com"]} and {"port":443} loses its second part, so the result is the bare
// domain_suffix rule, with widened set and "port" in dropped.
std::optional<Json> project(const Json& r, ProjectionState& st) {
    if (r.is_object() && r.value("type", Json()) == Json("logical")) {
        Json kept = Json::array();
        const Json rules = r.value("rules", Json::array());
        for (const auto& sub : rules) {
            auto p = project(sub, st);
            if (p) kept.push_back(std::move(*p));
        }
        if (kept.empty()) return std::nullopt;
        // Needed besides drop(): a nested rule holding only verdict terms disappears without any
        // name being recorded.
        if (kept.size() < rules.size()) st.widened = true;
        const bool inverted = r.value("invert", Json()) == Json(true);
        // A lone survivor needs no logical wrapper, since "and" or "or" over one rule is that
        // rule. With invert on the wrapper it must stay, or the negation would be lost.
        if (kept.size() == 1 && !inverted) return kept[0];
        Json out = Json::object();
        out["type"] = "logical";
        out["mode"] = r.value("mode", Json());
        out["rules"] = std::move(kept);
        if (inverted) out["invert"] = true;
        return out;
    }
    Json out = Json::object();
    for (const auto& [key, value] : r.items()) {
        switch (groupOf(key)) {
        case TermGroup::domain:
            out[key] = value;
            st.domainAddressable = true;
            break;
        case TermGroup::ipVersion:
            // IPv4 addresses come in A records and IPv6 ones in AAAA records, so these two values
            // translate without loss. They leave domainAddressable alone: a rule with only
            // ip_version 6 projects to an AAAA query type and stays not addressable by domain.
            if (value == Json(4)) out["query_type"] = Json::array({"A"});
            else if (value == Json(6)) out["query_type"] = Json::array({"AAAA"});
            else st.drop(key);
            break;
        case TermGroup::addressFlow: st.drop(key); break;
        default:
            // Of the structure and verdict terms only invert changes what the rule matches, so
            // only it is kept.
            if (key == "invert") out[key] = value;
            break;
        }
    }
    // An invert alone negates no condition: {"port":443,"invert":true} is down to {"invert":true}
    // here and counts as nothing.
    if (out.empty() || (out.size() == 1 && out.contains("invert"))) return std::nullopt;
    return out;
}

} // namespace

QString toString(RouteEgress egress) {
    switch (egress) {
    case RouteEgress::proxy: return QStringLiteral("RouteEgress.proxy");
    case RouteEgress::direct: return QStringLiteral("RouteEgress.direct");
    case RouteEgress::reject: return QStringLiteral("RouteEgress.reject");
    case RouteEgress::unrouted: return QStringLiteral("RouteEgress.unrouted");
    }
    return {};
}

QString toString(DnsVantage vantage) {
    switch (vantage) {
    case DnsVantage::local: return QStringLiteral("DnsVantage.local");
    case DnsVantage::proxiedExit: return QStringLiteral("DnsVantage.proxiedExit");
    case DnsVantage::none: return QStringLiteral("DnsVantage.none");
    }
    return {};
}

// Together with dnsServerTagOf this maps proxy to "default" and direct to "local"; reject and
// unrouted have no vantage and so an empty server tag.
DnsVantage vantageOf(RouteEgress egress) {
    switch (egress) {
    case RouteEgress::proxy: return DnsVantage::proxiedExit;
    case RouteEgress::direct: return DnsVantage::local;
    default: return DnsVantage::none;
    }
}

QString dnsServerTagOf(DnsVantage vantage) {
    switch (vantage) {
    case DnsVantage::local: return QStringLiteral("local");
    case DnsVantage::proxiedExit: return QStringLiteral("default");
    case DnsVantage::none: return {};
    }
    return {};
}

// The base class is initialised before the members, so the text is built while message and rule
// still hold their values; the moves come after.
UnsupportedRouteRuleTermException::UnsupportedRouteRuleTermException(QString message, Json rule)
    : std::runtime_error(("UnsupportedRouteRuleTermException: " + message + " (rule: " +
                          toQString(dumpJson(rule)) + ")")
                             .toStdString()),
      _message(std::move(message)),
      _rule(std::move(rule)) {}

QString UnsupportedRouteRuleTermException::toString() const { return QString::fromStdString(what()); }

// Checks key names only, not values, and descends into nested rules. A nested failure carries the
// inner rule that holds the term, not the outer one. A rule that isn't an object raises
// std::invalid_argument instead.
void RoutingClassification::assertKnownTerms(const Json& rule) {
    if (!rule.is_object()) throw std::invalid_argument("route rule is not a JSON object");
    for (const auto& [key, value] : rule.items()) {
        if (groupOf(key) == TermGroup::unknown)
            throw UnsupportedRouteRuleTermException(QStringLiteral("unknown route-rule term \"%1\"").arg(toQString(key)), rule);
        if (key == "rules" && value.is_array())
            for (const auto& sub : value) assertKnownTerms(sub);
    }
}

// An outbound decides by itself, even when an action is present too. Only the outermost level is
// read, so a logical rule must carry its verdict there and not in its nested rules.
RouteEgress RoutingClassification::egressOf(const Json& rule) {
    if (rule.contains("outbound")) {
        const Json& o = rule["outbound"];
        if (o == Json("proxy")) return RouteEgress::proxy;
        if (o == Json("direct")) return RouteEgress::direct;
        throw UnsupportedRouteRuleTermException(
            QStringLiteral("outbound %1 is neither \"proxy\" nor \"direct\" — RoutingClassification has no DNS vantage for it")
                .arg(quoted(o)),
            rule);
    }
    const Json action = rule.value("action", Json());
    if (action == Json("reject")) return RouteEgress::reject;
    // These actions pick no exit, so they are valid but give no DNS vantage.
    if (action == Json("sniff") || action == Json("hijack-dns") || action == Json("resolve")) return RouteEgress::unrouted;
    throw UnsupportedRouteRuleTermException(
        QStringLiteral("route rule selects no outbound and carries action %1")
            .arg(action.is_null() ? QStringLiteral("\"null\"") : quoted(action)),
        rule);
}

// When nothing can be projected, the names of the dropped terms are discarded along with the
// state.
std::optional<DnsProjection> RoutingClassification::projectForDns(const Json& rule) {
    ProjectionState st;
    auto projected = project(rule, st);
    if (!projected) return std::nullopt;
    return DnsProjection{st.domainAddressable, std::move(*projected), st.widened, st.dropped};
}

// A rule without a projection still gets an entry, so the index equals the rule's position in the
// input. A throw leaves no partial result.
RoutingClassification RoutingClassification::fromRouteRules(const Json& rules) {
    RoutingClassification out;
    int i = 0;
    for (const auto& rule : rules) {
        assertKnownTerms(rule);
        RouteEgress egress = egressOf(rule);
        out.routes.push_back({i++, egress, projectForDns(rule)});
    }
    return out;
}

} // namespace qn
