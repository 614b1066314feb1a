#include "services/vpn/config/route.h"
#include "core/platform/regular_file.h"

#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "services/vpn/config/rule_set_pin.h"
#include "services/vpn/config/route_classification.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

namespace qn {

namespace {

const char* const kTrigger = "geosite-geolocation-!cn";

Json strings(const QStringList& list) {
    Json a = Json::array();
    for (const auto& s : list) a.push_back(toStd(s));
    return a;
}

Json obj(std::initializer_list<std::pair<const char*, Json>> members) {
    Json o = Json::object();
    for (const auto& [k, v] : members) o[k] = v;
    return o;
}

Json rejecting(Json rule) {
    rule["action"] = "reject";
    rule["no_drop"] = true;
    return rule;
}

Json logical(const char* mode, Json rules) {
    Json o = Json::object();
    o["type"] = "logical";
    o["mode"] = mode;
    o["rules"] = std::move(rules);
    return o;
}

Json udp443() { return obj({{"network", "udp"}, {"port", 443}}); }

Json ruleSetRule(const QString& tag, CustomRuleAction action) {
    Json rule = obj({{"rule_set", toStd(tag)}});
    switch (action) {
    case CustomRuleAction::block: return rejecting(std::move(rule));
    case CustomRuleAction::proxy: rule["outbound"] = "proxy"; return rule;
    case CustomRuleAction::direct: rule["outbound"] = "direct"; return rule;
    }
    return rule;
}

const RuleSetConfig* findDefinition(const QList<RuleSetConfig>& defs, const QString& tag) {
    for (const auto& d : defs)
        if (d.tag == tag) return &d;
    return nullptr;
}

void addUnique(QStringList& set, const QString& value) {
    if (!set.contains(value)) set << value;
}

void collectTags(const Json& rule, QStringList& out) {
    if (!rule.is_object()) return;
    if (auto it = rule.find("rule_set"); it != rule.end()) {
        if (it->is_string()) addUnique(out, toQString(it->get<std::string>()));
        else if (it->is_array())
            for (const auto& t : *it)
                if (t.is_string()) addUnique(out, toQString(t.get<std::string>()));
    }
    if (auto it = rule.find("rules"); it != rule.end() && it->is_array())
        for (const auto& sub : *it) collectTags(sub, out);
}

bool namesTag(const Json& rule, const QString& tag) {
    QStringList tags;
    collectTags(rule, tags);
    return tags.contains(tag);
}

void appendSplitRules(Json& rules, const QStringList& patterns, const char* key, const char* outbound) {
    if (patterns.isEmpty()) return;
    Json rule = Json::object();
    rule[key] = strings(patterns);
    rule["outbound"] = outbound;
    rules.push_back(std::move(rule));
}

} // namespace

QString directPriorityConfigFailureReasonName(DirectPriorityConfigFailureReason reason) {
    switch (reason) {
    case DirectPriorityConfigFailureReason::triggerMissing: return QStringLiteral("triggerMissing");
    case DirectPriorityConfigFailureReason::customRulesConflict: return QStringLiteral("customRulesConflict");
    case DirectPriorityConfigFailureReason::triggerBundledAssetUnavailable:
        return QStringLiteral("triggerBundledAssetUnavailable");
    case DirectPriorityConfigFailureReason::triggerIntegrityMismatch: return QStringLiteral("triggerIntegrityMismatch");
    case DirectPriorityConfigFailureReason::fakeIpCacheUnavailable: return QStringLiteral("fakeIpCacheUnavailable");
    case DirectPriorityConfigFailureReason::fakeIpCacheRemotelyDisabled:
        return QStringLiteral("fakeIpCacheRemotelyDisabled");
    }
    return {};
}

QString toString(DirectPriorityConfigFailureReason reason) {
    return QStringLiteral("DirectPriorityConfigFailureReason.") + directPriorityConfigFailureReasonName(reason);
}

DirectPriorityConfigException::DirectPriorityConfigException(DirectPriorityConfigFailureReason reason, QString detail)
    : std::runtime_error(("DirectPriorityConfigException(" + directPriorityConfigFailureReasonName(reason) + ": " +
                          detail + ")")
                             .toStdString()),
      _reason(reason),
      _detail(std::move(detail)) {}

QString DirectPriorityConfigException::toString() const { return QString::fromStdString(what()); }

RuleSetPin pinnedDirectPriorityTrigger() { return {QN_TRIGGER_PIN_LENGTH, QStringLiteral(QN_TRIGGER_PIN_SHA256)}; }

RouteSectionInputs RouteSectionInputs::fromSettings(const SavedSettings& s, RoutingMode mode,
                                                    QList<RuleSetConfig> ruleSets) {
    RouteSectionInputs in;
    in.mode = mode;
    in.ruleSets = std::move(ruleSets);
    in.enableLanBypass = s.enableLanBypass;
    in.blockDnsLeakProtocols = s.blockDnsLeakProtocols;
    in.blockDot = s.blockDot;
    in.blockQuic = s.blockQuic;
    in.blockStun = s.blockStun;
    in.quicCnExemptEnabled = s.quicCnExemptEnabled;
    in.useCustomRules = s.useCustomRules;
    in.customRuleUrls = s.customRuleUrls;
    in.proxyAllAppleTraffic = s.proxyAllAppleTraffic;
    in.enableFakeIp = s.enableFakeIp;
    in.enableGamingBypass = s.enableGamingBypass;
    in.enableDomainRules = s.enableDomainRules;
    in.domainRules = s.domainRules;
    in.proxyApplePush = s.proxyApplePush;
    in.appleStoreSuffixCarveout = s.appleStoreSuffixCarveout;
    in.blockAds = s.blockAds;
    in.blockPorn = s.blockPorn;
    return in;
}

QStringList collectReferencedRuleSetTags(const Json& rules) {
    QStringList out;
    for (const auto& r : rules) collectTags(r, out);
    return out;
}

SplitDomains splitDomains(const QStringList& patterns) {
    SplitDomains out;
    for (const auto& p : patterns) {
        if (p.startsWith(QLatin1String("*."))) {
            // "*." alone names nothing; an empty suffix would match every host.
            if (p.size() > 2) out.suffixes << p.mid(2);
        } else if (!p.isEmpty()) {
            out.domains << p;
        }
    }
    return out;
}

void verifyPinnedDirectPriorityTrigger(const QByteArray& bytes, const QString& path, const RuleSetPin& pin) {
    const QString tag = QString::fromLatin1(kTrigger);
    if (bytes.size() != pin.length)
        throw DirectPriorityConfigException(DirectPriorityConfigFailureReason::triggerIntegrityMismatch,
                                            QStringLiteral("%1 from %2 is %3 bytes, pinned %4")
                                                .arg(tag, path)
                                                .arg(bytes.size())
                                                .arg(pin.length));
    const QString digest = QString::fromLatin1(crypto::sha256(bytes).toHex());
    if (digest != pin.sha256)
        throw DirectPriorityConfigException(DirectPriorityConfigFailureReason::triggerIntegrityMismatch,
                                            QStringLiteral("%1 from %2 digests %3, pinned %4")
                                                .arg(tag, path, digest, pin.sha256));
}

QList<RuleSetConfig> withForcedDirectPriorityTrigger(const QList<RuleSetConfig>& ruleSets,
                                                     const RouteSectionInputs& in) {
    using R = DirectPriorityConfigFailureReason;
    const QString tag = QString::fromLatin1(kTrigger);
    if (in.customRulesInForce())
        throw DirectPriorityConfigException(R::customRulesConflict,
                                            QStringLiteral("useCustomRules is on with ≥1 custom URL: custom rules replace "
                                                           "the standard rule-set universe that owns %1")
                                                .arg(tag));
    const RuleSetConfig* remembered = findDefinition(ruleSets, tag);
    const auto paths = in.bundledPaths ? in.bundledPaths(in.blockAds, in.blockPorn) : std::nullopt;
    if (!paths)
        throw DirectPriorityConfigException(R::triggerBundledAssetUnavailable,
                                            QStringLiteral("bundled rule-set extraction produced no paths at all"));
    if (!paths->contains(tag))
        throw DirectPriorityConfigException(R::triggerBundledAssetUnavailable,
                                            QStringLiteral("bundled rule-set extraction produced no path for ") + tag);
    const QString path = paths->value(tag);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !files::openRegularForRead(file))
        throw DirectPriorityConfigException(R::triggerBundledAssetUnavailable,
                                            QStringLiteral("extracted %1 is missing at %2").arg(tag, path));
    // One byte beyond the pin is enough to refuse a longer file; nothing larger is read.
    const QByteArray bytes = file.read(in.triggerPin.length + 1);
    verifyPinnedDirectPriorityTrigger(bytes, path, in.triggerPin);

    QString relative = QStringLiteral("/geosite/geolocation-!cn.srs");
    for (const auto& [t, p] : in.defaultRuleSets)
        if (t == tag) {
            relative = p;
            break;
        }
    RuleSetConfig forced;
    forced.tag = tag;
    forced.url = in.ruleSetBaseUrl + relative;
    forced.localPath = path;
    forced.downloadDetour = remembered ? remembered->downloadDetour : std::optional<QString>(QStringLiteral("direct"));
    forced.action = CustomRuleAction::proxy;
    forced.isLocal = true;

    QList<RuleSetConfig> out;
    for (const auto& d : ruleSets)
        if (d.tag != tag) out << d;
    out << forced;
    return out;
}

void assertDirectPriorityTriggerInvariant(const Json* ruleSetList, const Json& rules) {
    const QString tag = QString::fromLatin1(kTrigger);
    bool present = false;
    if (ruleSetList && ruleSetList->is_array())
        for (const auto& e : *ruleSetList)
            if (e.is_object() && e.value("tag", Json()) == Json(kTrigger)) present = true;
    bool proxied = false;
    for (const auto& r : rules)
        if (r.is_object() && r.value("outbound", Json()) == Json("proxy") && namesTag(r, tag)) proxied = true;
    if (present && proxied) return;
    const bool referenced = collectReferencedRuleSetTags(rules).contains(tag);
    auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    throw DirectPriorityConfigException(
        DirectPriorityConfigFailureReason::triggerMissing,
        QStringLiteral("%1 present=%2 referencedAtAll=%3 proxied=%4 in the emitted route config — Direct Priority "
                       "would proxy nothing")
            .arg(tag, b(present), b(referenced), b(proxied)));
}

Json buildRouteSection(const RouteSectionInputs& in) {
    const bool dp = in.mode == RoutingMode::directPriority;
    const bool global = in.mode == RoutingMode::global;
    const bool customInForce = in.customRulesInForce();
    const QList<RuleSetConfig> defs = dp ? withForcedDirectPriorityTrigger(in.ruleSets, in) : in.ruleSets;
    auto defined = [&](const QString& tag) { return findDefinition(defs, tag) != nullptr; };

    Json rules = Json::array();
    rules.push_back(obj({{"action", "sniff"}}));
    {
        Json hijack = logical("or", Json::array({obj({{"port", 53}}), obj({{"protocol", "dns"}})}));
        hijack["action"] = "hijack-dns";
        rules.push_back(std::move(hijack));
    }
    if (in.enableLanBypass) rules.push_back(obj({{"ip_is_private", true}, {"outbound", "direct"}}));

    // Protocols that would leak DNS or bypass the tunnel.
    const bool quicBlocked = in.blockDnsLeakProtocols && in.blockQuic;
    Json terms = Json::array();
    if (in.blockDnsLeakProtocols && in.blockDot) terms.push_back(obj({{"port", 853}}));
    if (quicBlocked && !dp &&
        (global || !in.quicCnExemptEnabled || !defined(rule_set_tag::geositeCn) || !defined(rule_set_tag::geolocationCn)))
        terms.push_back(udp443());
    if (in.blockStun) terms.push_back(obj({{"protocol", "stun"}}));
    if (terms.size() == 1) rules.push_back(rejecting(terms[0]));
    else if (terms.size() > 1) rules.push_back(rejecting(logical("or", terms)));

    std::optional<Json> dpQuicRule;
    if (quicBlocked && in.mode == RoutingMode::rule && in.quicCnExemptEnabled && defined(rule_set_tag::geositeCn) &&
        defined(rule_set_tag::geolocationCn)) {
        rules.push_back(rejecting(logical("and", Json::array({obj({{"clash_mode", "global"}}), udp443()}))));
        if (const RuleSetConfig* apple = findDefinition(defs, rule_set_tag::appleCn)) {
            const bool appleProxied = customInForce
                                          ? apple->action == CustomRuleAction::proxy
                                          : apple->action != CustomRuleAction::block && in.proxyAllAppleTraffic;
            if (appleProxied)
                rules.push_back(rejecting(
                    logical("and", Json::array({udp443(), obj({{"rule_set", toStd(rule_set_tag::appleCn)}})}))));
        }
        Json notCn = Json::object();
        notCn["type"] = "logical";
        notCn["mode"] = "or";
        notCn["invert"] = true;
        notCn["rules"] = Json::array({obj({{"rule_set", toStd(rule_set_tag::geositeCn)}}),
                                      obj({{"rule_set", toStd(rule_set_tag::geolocationCn)}})});
        rules.push_back(rejecting(logical("and", Json::array({udp443(), notCn}))));
    } else if (quicBlocked && dp) {
        if (defined(rule_set_tag::geolocationNotCn))
            dpQuicRule = rejecting(
                logical("and", Json::array({obj({{"protocol", "quic"}}), obj({{"rule_set", kTrigger}})})));
        else
            log::warn(QStringLiteral("⚠️ directPriority: blockQuic is ON but rule-set geosite-geolocation-!cn is absent — "
                                     "no QUIC reject emitted (§4.4). The missing trigger is the §4.5 invariant failure."));
    }

    if (!in.enableFakeIp) rules.push_back(obj({{"action", "resolve"}}));
    rules.push_back(obj({{"clash_mode", "direct"}, {"outbound", "direct"}}));
    rules.push_back(obj({{"clash_mode", "global"}, {"outbound", "proxy"}}));

    // The service's own endpoints.
    const OwnInfraInventory noInventory;
    const OwnInfraInventory& inventory = dp ? in.ownInfrastructure : noInventory;
    OwnInfraRoutingSnapshot::recordGeneration(inventory.controlPlaneHostNames() + inventory.telemetryHostNames(), dp);
    if (dp) {
        if (!in.serviceWebDomains.isEmpty())
            rules.push_back(obj({{"domain_suffix", strings(in.serviceWebDomains)}, {"outbound", "proxy"}}));
        if (!inventory.pinnedIpCidrs.isEmpty())
            rules.push_back(obj({{"ip_cidr", strings(inventory.pinnedIpCidrs)}, {"outbound", "direct"}}));
        if (!inventory.unpinnedIps.isEmpty()) {
            QStringList ranges;
            for (const auto& ip : inventory.unpinnedIps) {
                const QHostAddress a(ip);
                ranges << ip + (a.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("/128") : QStringLiteral("/32"));
            }
            rules.push_back(obj({{"ip_cidr", strings(ranges)}, {"outbound", "proxy"}}));
            log::warn(QStringLiteral("⚠️ directPriority own-infra: IP door(s) with no measured pin, proxied by default — ") +
                      inventory.unpinnedIps.join(QStringLiteral(", ")) + QStringLiteral(" (§4.3)"));
        }
        if (!inventory.controlPlaneHosts.isEmpty())
            rules.push_back(obj({{"domain", strings(inventory.controlPlaneHostNames())}, {"outbound", "proxy"}}));
    }

    for (const auto& tag : {rule_set_tag::adsAll, rule_set_tag::porn})
        if (defined(tag)) rules.push_back(rejecting(obj({{"rule_set", toStd(tag)}})));

    // The user's domain rules (and the gaming hosts).
    QStringList directSet, proxySet, blockSet, gamingSet;
    if (in.enableGamingBypass)
        for (const auto& p : in.carveOuts.gamingDomains) addUnique(dp ? gamingSet : directSet, p);
    if (in.enableDomainRules) {
        for (const auto& r : in.domainRules) {
            switch (r.action()) {
            case DomainRuleAction::direct: addUnique(directSet, r.domain()); break;
            case DomainRuleAction::proxy: addUnique(proxySet, r.domain()); break;
            case DomainRuleAction::block: addUnique(blockSet, r.domain()); break;
            }
        }
    }
    if (!directSet.isEmpty() || !proxySet.isEmpty() || !blockSet.isEmpty()) {
        const SplitDomains direct = splitDomains(directSet), proxy = splitDomains(proxySet), block = splitDomains(blockSet);
        if (!block.domains.isEmpty()) rules.push_back(rejecting(obj({{"domain", strings(block.domains)}})));
        appendSplitRules(rules, proxy.domains, "domain", "proxy");
        appendSplitRules(rules, direct.domains, "domain", "direct");
        if (!block.suffixes.isEmpty()) rules.push_back(rejecting(obj({{"domain_suffix", strings(block.suffixes)}})));
        appendSplitRules(rules, proxy.suffixes, "domain_suffix", "proxy");
        appendSplitRules(rules, direct.suffixes, "domain_suffix", "direct");
    }
    if (dp && !inventory.telemetryHosts.isEmpty())
        rules.push_back(obj({{"domain", strings(inventory.telemetryHostNames())}, {"outbound", "proxy"}}));

    if (in.enableGamingBypass) {
        if (dp) {
            const SplitDomains gaming = splitDomains(gamingSet);
            appendSplitRules(rules, gaming.domains, "domain", "direct");
            appendSplitRules(rules, gaming.suffixes, "domain_suffix", "direct");
        }
        rules.push_back(gamingPortRule(in.carveOuts));
    }

    if (!global) {
        for (const auto& r : apnsRouteRules(in.carveOuts, in.proxyApplePush)) rules.push_back(r);
        QList<QPair<QString, CustomRuleAction>> pairs;
        QStringList definedTags;
        for (const auto& d : defs) {
            pairs.append({d.tag, d.action});
            definedTags << d.tag;
        }
        std::optional<CustomRuleAction> storeAction;
        if (customInForce) {
            for (const auto& [tag, action] : pairs)
                if (tag == rule_set_tag::geolocationNotCn) {
                    storeAction = action;
                    break;
                }
        } else {
            storeAction = in.proxyAllAppleTraffic ? CustomRuleAction::proxy : CustomRuleAction::direct;
        }
        if (storeAction)
            for (const auto& r : appStoreRouteRules(in.carveOuts, *storeAction, in.appleStoreSuffixCarveout, definedTags))
                rules.push_back(r);
    }

    if (!global && !defs.isEmpty()) {
        if (const RuleSetConfig* apple = findDefinition(defs, rule_set_tag::appleCn)) {
            CustomRuleAction a = apple->action;
            if (!customInForce)
                a = apple->action == CustomRuleAction::block ? CustomRuleAction::block
                    : in.proxyAllAppleTraffic               ? CustomRuleAction::proxy
                                                            : CustomRuleAction::direct;
            rules.push_back(ruleSetRule(rule_set_tag::appleCn, a));
        }
        if (defined(rule_set_tag::geositeCn)) rules.push_back(ruleSetRule(rule_set_tag::geositeCn, CustomRuleAction::direct));
        if (defined(rule_set_tag::geolocationCn))
            rules.push_back(ruleSetRule(rule_set_tag::geolocationCn, CustomRuleAction::direct));
        std::optional<QString> foreign;
        if (defined(rule_set_tag::geolocationNotCn)) {
            foreign = rule_set_tag::geolocationNotCn;
        } else {
            for (const auto& d : defs)
                if (d.tag != rule_set_tag::appleCn && d.action == CustomRuleAction::proxy) {
                    foreign = d.tag;
                    break;
                }
        }
        if (!dp && foreign && defined(rule_set_tag::geoipCn)) {
            Json cnIp = logical("and", Json::array({obj({{"rule_set", toStd(rule_set_tag::geoipCn)}}),
                                                    obj({{"rule_set", toStd(*foreign)}, {"invert", true}})}));
            cnIp["outbound"] = "direct";
            rules.push_back(std::move(cnIp));
        }
        const QStringList excluded = {rule_set_tag::adsAll,        rule_set_tag::porn,    rule_set_tag::appleCn,
                                      rule_set_tag::geositeCn,     rule_set_tag::geolocationCn, rule_set_tag::geoipCn};
        const bool foreignExcluded = foreign && (!dp || *foreign == rule_set_tag::geolocationNotCn);
        for (const auto& d : defs) {
            if (excluded.contains(d.tag) || (foreignExcluded && d.tag == *foreign)) continue;
            rules.push_back(ruleSetRule(d.tag, d.action));
        }
    }

    if (dp) {
        if (dpQuicRule) rules.push_back(*dpQuicRule);
        if (defined(rule_set_tag::geolocationNotCn))
            rules.push_back(obj({{"rule_set", kTrigger}, {"outbound", "proxy"}}));
        else
            log::warn(QStringLiteral("⛔ directPriority: rule-set geosite-geolocation-!cn is ABSENT — no traffic would be "
                                     "proxied (§4.5 broken invariant)."));
    }

    Json section = Json::object();
    section["rules"] = rules;
    section["auto_detect_interface"] = true;
    section["final"] = dp ? "direct" : "proxy";
    section["default_domain_resolver"] = "local";
    if (!defs.isEmpty()) {
        const QStringList referenced = collectReferencedRuleSetTags(rules);
        Json entries = Json::array();
        QStringList written;
        for (const auto& d : defs) {
            // One entry per tag: the core refuses a repeated rule-set tag.
            if (!referenced.contains(d.tag) || written.contains(d.tag)) continue;
            written << d.tag;
            entries.push_back(d.toSingBoxRuleSet());
        }
        if (!entries.empty()) section["rule_set"] = std::move(entries);
    }

    if (dp) {
        const Json* list = section.contains("rule_set") ? &section["rule_set"] : nullptr;
        assertDirectPriorityTriggerInvariant(list, section["rules"]);
        (void)RoutingClassification::fromRouteRules(section["rules"]);
    }
    return section;
}

} // namespace qn
