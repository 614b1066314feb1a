#include "services/vpn/config/carve_out.h"

#include "core/config/build_config.h"
#include "models/remote_config.h"
#include "services/vpn/config/rule_set.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace qn {

namespace {

Json stringArray(const QStringList& list) {
    Json a = Json::array();
    for (const auto& s : list) a.push_back(toStd(s));
    return a;
}

Json intArray(const QList<qint64>& list) {
    Json a = Json::array();
    for (auto n : list) a.push_back(n);
    return a;
}

void completeWithAction(Json& rule, CustomRuleAction action) {
    switch (action) {
    case CustomRuleAction::direct: rule["outbound"] = "direct"; break;
    case CustomRuleAction::proxy: rule["outbound"] = "proxy"; break;
    case CustomRuleAction::block:
        rule["action"] = "reject";
        rule["no_drop"] = true;
        break;
    }
}

} // namespace

CarveOutLists CarveOutLists::builtIn() {
    const auto& config = BuildConfig::instance();
    CarveOutLists l;
    l.apnsDomainSuffixes = config.stringList("apnsPushDomainSuffixes");
    l.apnsDomainPorts = {5223, 443, 2197};
    l.apnsIpCidrs = {QStringLiteral("17.0.0.0/8")};
    l.apnsIpPorts = {5223};
    l.appStoreSuffixes = config.stringList("appStoreCarveoutSuffixes");
    l.appStoreHost = config.string("appStoreCarveoutHost");
    l.appStoreHosts = config.stringList("appStoreDownloadHosts");
    l.appStorePurchaseHostRegex = config.string("appStorePurchaseHostPattern");
    l.gamingPorts = {3478, 3479, 3480, 3481, 5060, 5061, 5062, 5063, 3784, 9987};
    l.gamingDomains = config.stringList("gamingBypassDomains");
    return l;
}

CarveOutLists CarveOutLists::resolve(const std::optional<QStringList>& apnsSuffixes,
                                     const std::optional<QList<qint64>>& apnsDomainPorts,
                                     const std::optional<QStringList>& apnsCidrs,
                                     const std::optional<QList<qint64>>& apnsIpPorts,
                                     const std::optional<QList<qint64>>& gamingPorts,
                                     const std::optional<QStringList>& gamingDomains) {
    CarveOutLists l = builtIn();
    if (auto v = validApnsDomainSuffixes(apnsSuffixes)) l.apnsDomainSuffixes = *v;
    if (auto v = validApnsPorts(apnsDomainPorts)) l.apnsDomainPorts = *v;
    if (auto v = validApnsCidrs(apnsCidrs)) l.apnsIpCidrs = *v;
    if (auto v = validApnsPorts(apnsIpPorts)) l.apnsIpPorts = *v;
    if (gamingPorts && !gamingPorts->isEmpty()) l.gamingPorts = *gamingPorts;
    if (gamingDomains) l.gamingDomains = *gamingDomains;
    return l;
}

CarveOutLists CarveOutLists::fromRemote(const RemoteConfigLookup& remote) {
    auto trimmed = [](std::optional<QStringList> list) {
        if (list) {
            for (auto& s : *list) s = s.trimmed();
            list->removeAll(QString());
        }
        return list;
    };
    return resolve(trimmed(remote.getStringList(QStringLiteral("apns.push_domain_suffixes"))),
                   remote.getIntList(QStringLiteral("apns.push_domain_ports")),
                   trimmed(remote.getStringList(QStringLiteral("apns.push_ip_cidrs"))),
                   remote.getIntList(QStringLiteral("apns.push_ip_ports")),
                   remote.getIntList(QStringLiteral("gaming.bypass_ports")),
                   remote.getStringList(QStringLiteral("gaming.bypass_domains")));
}

std::optional<QStringList> validApnsDomainSuffixes(const std::optional<QStringList>& list) {
    if (!list) return std::nullopt;
    static const QRegularExpression re(
        QStringLiteral("^[a-zA-Z0-9]([a-zA-Z0-9-]*[a-zA-Z0-9])?(\\.[a-zA-Z0-9]([a-zA-Z0-9-]*[a-zA-Z0-9])?)+$"));
    QStringList out;
    for (const auto& e : *list) {
        const QString t = e.trimmed();
        if (re.match(t).hasMatch()) out << t;
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
}

std::optional<QList<qint64>> validApnsPorts(const std::optional<QList<qint64>>& list) {
    if (!list) return std::nullopt;
    QList<qint64> out;
    for (auto p : *list)
        if (p >= 1 && p <= 65535) out << p;
    if (out.isEmpty()) return std::nullopt;
    return out;
}

std::optional<QStringList> validApnsCidrs(const std::optional<QStringList>& list) {
    if (!list) return std::nullopt;
    QStringList out;
    for (const auto& e : *list) {
        const QString t = e.trimmed();
        const qsizetype slash = t.indexOf(QLatin1Char('/'));
        if (slash <= 0 || slash == t.size() - 1) continue;
        QHostAddress address;
        if (!address.setAddress(t.left(slash))) continue;
        bool ok = false;
        const int bits = t.mid(slash + 1).toInt(&ok);
        const int maxBits = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        if (ok && bits >= 0 && bits <= maxBits) out << t;
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
}

QStringList effectiveApnsPushDomainSuffixes(const std::optional<QStringList>& remote) {
    if (auto v = validApnsDomainSuffixes(remote)) return *v;
    return CarveOutLists::builtIn().apnsDomainSuffixes;
}

std::optional<CustomRuleAction> resolveAppStoreCarveoutAction(const SavedSettings& settings,
                                                              const QList<QPair<QString, CustomRuleAction>>& pairs) {
    if (customRulesInForce(settings)) {
        for (const auto& [tag, action] : pairs)
            if (tag == rule_set_tag::geolocationNotCn) return action;
        return std::nullopt;
    }
    return settings.proxyAllAppleTraffic ? CustomRuleAction::proxy : CustomRuleAction::direct;
}

Json apnsRouteRules(const CarveOutLists& l, bool proxyApplePush) {
    const char* x = proxyApplePush ? "proxy" : "direct";
    Json rules = Json::array();
    Json byDomain = Json::object();
    byDomain["network"] = "tcp";
    byDomain["port"] = intArray(l.apnsDomainPorts);
    byDomain["domain_suffix"] = stringArray(l.apnsDomainSuffixes);
    byDomain["outbound"] = x;
    rules.push_back(std::move(byDomain));
    Json byIp = Json::object();
    byIp["ip_cidr"] = stringArray(l.apnsIpCidrs);
    byIp["port"] = intArray(l.apnsIpPorts);
    byIp["network"] = "tcp";
    byIp["outbound"] = x;
    rules.push_back(std::move(byIp));
    return rules;
}

Json appStoreRouteRules(const CarveOutLists& l, CustomRuleAction action, bool suffixCarveout,
                        const QStringList& definedTags) {
    Json rules = Json::array();
    if (suffixCarveout) {
        Json term = Json::object();
        term["domain_suffix"] = stringArray(l.appStoreSuffixes);
        term["domain"] = stringArray(QStringList{l.appStoreHost});
        Json inverted = Json::array();
        for (const auto& tag : {rule_set_tag::appleCn, rule_set_tag::geositeCn}) {
            if (!definedTags.contains(tag)) continue;
            Json t = Json::object();
            t["rule_set"] = toStd(tag);
            t["invert"] = true;
            inverted.push_back(std::move(t));
        }
        if (!inverted.empty()) {
            Json logical = Json::object();
            logical["type"] = "logical";
            logical["mode"] = "and";
            Json members = Json::array({term});
            for (auto& t : inverted) members.push_back(t);
            logical["rules"] = std::move(members);
            term = std::move(logical);
        }
        completeWithAction(term, action);
        rules.push_back(std::move(term));
        return rules;
    }
    Json hosts = Json::object();
    hosts["domain"] = stringArray(l.appStoreHosts);
    completeWithAction(hosts, action);
    rules.push_back(std::move(hosts));
    Json purchase = Json::object();
    purchase["domain_regex"] = stringArray(QStringList{l.appStorePurchaseHostRegex});
    completeWithAction(purchase, action);
    rules.push_back(std::move(purchase));
    return rules;
}

Json gamingPortRule(const CarveOutLists& l) {
    Json rule = Json::object();
    rule["port"] = intArray(l.gamingPorts);
    rule["network"] = "udp";
    rule["outbound"] = "direct";
    return rule;
}

} // namespace qn
