#include "services/vpn/config/groups.h"

#include "core/log/log.h"
#include "core/random.h"
#include "exceptions/app_exception.h"
#include "exceptions/plain_exception.h"
#include "services/vpn/config/outbound_identity.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

namespace qn::outbound_groups {

namespace {

Json urlTestBase(const QString& tag, const QStringList& members) {
    Json g = Json::object();
    g["tag"] = toStd(tag);
    g["type"] = "urltest";
    g["outbounds"] = toJson(members);
    g["url"] = kUrlTestUrl;
    g["interval"] = "3m";
    g["tolerance"] = 50;
    g["idle_timeout"] = "30m";
    return g;
}

void moveToFront(QStringList& list, const QString& tag) {
    const auto i = list.indexOf(tag);
    if (i > 0) list.move(i, 0);
}

QString textOf(const Json& v) { return v.is_string() ? toQString(v.get_ref<const std::string&>()) : QString(); }

} // namespace

std::optional<QString> normalizedCountryCode(const QString& code) {
    const QString c = code.trimmed().toLower();
    auto letter = [](QChar ch) { return ch >= QLatin1Char('a') && ch <= QLatin1Char('z'); };
    if (c.size() != 2 || !letter(c[0]) || !letter(c[1])) return std::nullopt;
    return c;
}

Json buildUnifiedOutbounds(bool offerDirect, const std::optional<QString>& seedTag, const QString& defaultTag,
                           QList<Json> nodeOutbounds, const QString& selectorTag,
                           const std::optional<NodeCountryMap>& nodeTagToCountryCode,
                           const std::optional<Json>& proxyChainUserOutbound) {
    if (proxyChainUserOutbound && selectorTag == QLatin1String(kSelectorTag))
        throw StateError(QStringLiteral("buildUnifiedOutbounds: in proxy-chain mode selectorTag must not be \"proxy\" "
                                        "(that tag is reserved for the user-exit outbound)."));
    if (selectorTag == QLatin1String("auto") || selectorTag == QLatin1String("direct"))
        throw StateError(QStringLiteral("buildUnifiedOutbounds: selectorTag \"%1\" collides with a reserved tag "
                                        "(\"auto\"/\"direct\")")
                             .arg(selectorTag));
    if (selectorTag.startsWith(QLatin1String("auto_")))
        throw StateError(QStringLiteral("buildUnifiedOutbounds: selectorTag \"%1\" collides with the reserved `auto_*` "
                                        "country-group prefix.")
                             .arg(selectorTag));
    auto isNodeTag = [](const QString& t) {
        if (!t.startsWith(QLatin1String("node_")) || t.size() == 5) return false;
        for (qsizetype i = 5; i < t.size(); ++i)
            if (t[i] < QLatin1Char('0') || t[i] > QLatin1Char('9')) return false;
        return true;
    };
    QStringList tags;
    tags.reserve(nodeOutbounds.size());
    QHash<QString, qsizetype> seen;  // tag -> place
    seen.reserve(nodeOutbounds.size());
    for (int i = 0; i < nodeOutbounds.size(); ++i) {
        const Json& o = std::as_const(nodeOutbounds)[i];
        const auto found = o.is_object() ? o.find("tag") : o.end();
        const Json* tag = o.is_object() && found != o.end() ? &*found : nullptr;
        if (!tag || !tag->is_string() || tag->get_ref<const std::string&>().empty())
            throw StateError(QStringLiteral("buildUnifiedOutbounds: node outbound at index %1 missing non-empty `tag` "
                                            "field: %2")
                                 .arg(i)
                                 .arg(toQString(o.dump())));
        const QString t = textOf(*tag);
        if (!isNodeTag(t))
            throw StateError(QStringLiteral("buildUnifiedOutbounds: node outbound at index %1 has tag \"%2\" — must match "
                                            "`node_<int>` (plan §6.8).")
                                 .arg(i)
                                 .arg(t));
        if (seen.contains(t))
            throw StateError(QStringLiteral("buildUnifiedOutbounds: duplicate node tag \"%1\" at index %2.").arg(t).arg(i));
        seen.insert(t, i);
        tags << t;
    }

    // Country groups, ascending by code, members in node order.
    std::map<QString, QStringList> countries;
    if (nodeTagToCountryCode && !nodeTagToCountryCode->empty()) {
        // The first code given for each node, by its place.
        std::vector<const QString*> codeAt(size_t(tags.size()), nullptr);
        for (const auto& [tag, code] : *nodeTagToCountryCode) {
            const auto place = seen.constFind(tag);
            if (place != seen.constEnd() && !codeAt[size_t(*place)]) codeAt[size_t(*place)] = &code;
        }
        // Packages repeat a handful of codes: each is normalised once.
        QHash<QString, std::optional<QString>> normalized;
        for (qsizetype i = 0; i < tags.size(); ++i) {
            const QString* code = codeAt[size_t(i)];
            if (!code) continue;
            auto cc = normalized.constFind(*code);
            if (cc == normalized.constEnd()) cc = normalized.insert(*code, normalizedCountryCode(*code));
            if (*cc) countries[**cc] << tags[i];
        }
    }
    std::set<QString> groupTags;
    for (const auto& [cc, members] : countries) groupTags.insert(QStringLiteral("auto_") + cc);
    if (defaultTag != QLatin1String("auto") && !seen.contains(defaultTag) && !groupTags.count(defaultTag))
        throw StateError(QStringLiteral("buildUnifiedOutbounds: defaultTag \"%1\" is not \"auto\", not a node tag, and not "
                                        "an emitted country-auto tag")
                             .arg(defaultTag));

    const bool direct = offerDirect || proxyChainUserOutbound.has_value();
    QStringList selectorMembers{QStringLiteral("auto")};
    for (const auto& [cc, members] : countries) selectorMembers << QStringLiteral("auto_") + cc;
    selectorMembers << tags;
    if (direct) selectorMembers << QStringLiteral("direct");

    QStringList autoMembers = tags;
    if (seedTag) {
        if (defaultTag == QLatin1String("auto")) {
            if (seen.contains(*seedTag)) moveToFront(autoMembers, *seedTag);
        } else if (groupTags.count(defaultTag)) {
            moveToFront(countries[defaultTag.mid(5)], *seedTag);
        }
    }

    Json list = Json::array();
    if (proxyChainUserOutbound) {
        Json exit = *proxyChainUserOutbound;
        for (const char* k : {"tag", "detour", "remark", "name", "title"}) exit.erase(k);
        exit["tag"] = kSelectorTag;
        exit["detour"] = toStd(selectorTag);
        list.push_back(std::move(exit));
    }
    Json selector = Json::object();
    selector["tag"] = toStd(selectorTag);
    selector["type"] = "selector";
    selector["outbounds"] = toJson(selectorMembers);
    selector["default"] = toStd(defaultTag);
    list.push_back(std::move(selector));
    list.push_back(urlTestBase(QStringLiteral("auto"), autoMembers));
    for (const auto& [cc, members] : countries) list.push_back(urlTestBase(QStringLiteral("auto_") + cc, members));
    for (Json& o : nodeOutbounds) list.push_back(std::move(o));
    list.push_back(createDirectOutbound());
    return list;
}

std::set<QString> predictEmittedCountryAutoTags(const std::optional<NodeCountryMap>& map) {
    std::set<QString> out;
    if (!map) return out;
    for (const auto& [tag, code] : *map)
        if (const auto cc = normalizedCountryCode(code)) out.insert(QStringLiteral("auto_") + *cc);
    return out;
}

std::optional<NodeCountryMap> clipCountryGroups(const std::optional<std::set<QString>>& protectedTags,
                                                const std::optional<QString>& requestedTag,
                                                const std::optional<NodeCountryMap>& map) {
    if (!map || map->empty()) return map;
    std::map<QString, int> counts;
    for (const auto& [tag, code] : *map)
        if (const auto cc = normalizedCountryCode(code)) ++counts[*cc];
    if (int(counts.size()) <= kCountryGroupCap) return map;

    static const QRegularExpression two(QStringLiteral("^[a-z]{2}$"));
    std::optional<QString> requested;
    if (requestedTag && requestedTag->startsWith(QLatin1String("auto_")) && two.match(requestedTag->mid(5)).hasMatch())
        requested = requestedTag->mid(5);
    std::set<QString> keep;
    if (requested) keep.insert(*requested);
    if (protectedTags)
        for (const QString& t : *protectedTags)
            if (t.startsWith(QLatin1String("auto_")))
                if (const auto cc = normalizedCountryCode(t.mid(5))) keep.insert(*cc);

    std::vector<std::pair<int, QString>> order;
    for (const auto& [cc, n] : counts) order.push_back({n, cc});
    std::sort(order.begin(), order.end());
    const int toDrop = int(counts.size()) - kCountryGroupCap;
    std::set<QString> dropped;
    for (const auto& [n, cc] : order) {
        if (int(dropped.size()) >= toDrop) break;
        if (!keep.count(cc)) dropped.insert(cc);
    }
    if (dropped.empty()) return map;
    QStringList droppedList(dropped.begin(), dropped.end());
    log::info(QStringLiteral("📦 country-group cap clipped %1 of %2 countries (cap=%3, requested=%4, dropped=[%5])")
                  .arg(dropped.size())
                  .arg(counts.size())
                  .arg(kCountryGroupCap)
                  .arg(requested.value_or(QStringLiteral("-")), droppedList.join(QStringLiteral(", "))));
    NodeCountryMap out;
    for (const auto& entry : *map) {
        const auto cc = normalizedCountryCode(entry.second);
        if (!cc || !dropped.count(*cc)) out.push_back(entry);
    }
    return out;
}

ProxyChainRuntimeSnapshot buildAppliedProxyChainSnapshot(const Json& coreReady, const Json& normalized) {
    auto nonBlank = [](const Json& map, const char* key) -> std::optional<QString> {
        if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return std::nullopt;
        const QString t = toQString(map[key].get<std::string>()).trimmed();
        return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
    };
    std::optional<QString> label;
    for (const char* k : {"remark", "name", "title", "tag"})
        if ((label = nonBlank(normalized, k))) break;
    std::optional<QString> endpoint = nonBlank(coreReady, "server");
    if (endpoint && coreReady.contains("server_port"))
        endpoint = *endpoint + QLatin1Char(':') + jsonText(coreReady["server_port"]).value_or(QString());
    ProxyChainRuntimeSnapshot s;
    s.disposition = ProxyChainDisposition::applied;
    s.exit = label ? label : endpoint;
    s.proto = nonBlank(coreReady, "type");
    return s;
}

std::optional<QString> seedTagForKey(const std::optional<QString>& key, const QList<Json>& nodeOutbounds) {
    if (!key || key->isEmpty()) return std::nullopt;
    for (const Json& o : nodeOutbounds) {
        if (canonicalOutboundKey(o) != *key) continue;
        const QString tag = o.contains("tag") ? textOf(o["tag"]) : QString();
        return tag.isEmpty() ? std::nullopt : std::optional<QString>(tag);
    }
    return std::nullopt;
}

Json createDirectOutbound() {
    Json d = Json::object();
    d["type"] = "direct";
    d["tag"] = "direct";
    return d;
}

Json createUrlTestGroup(const QString& memberTag) {
    Json g = Json::object();
    g["type"] = "urltest";
    g["tag"] = "proxy-urltest";
    g["outbounds"] = Json::array({toStd(memberTag)});
    g["url"] = kUrlTestUrl;
    g["interval"] = "3m";
    g["tolerance"] = 50;
    return g;
}

Json wrapOutboundWithUrlTest(Json outbound, bool offerDirect) {
    QString t = outbound.contains("tag") ? textOf(outbound["tag"]) : QString();
    if (t.isEmpty()) t = QStringLiteral("proxy");
    const QString main = t + QStringLiteral("-main");
    outbound["tag"] = toStd(main);
    Json selector = Json::object();
    selector["type"] = "selector";
    selector["tag"] = toStd(t);
    QStringList members{main};
    if (offerDirect) members << QStringLiteral("direct");
    selector["outbounds"] = toJson(members);
    selector["default"] = toStd(main);
    return Json::array({selector, createUrlTestGroup(main), outbound, createDirectOutbound()});
}

QString getRandomElement(const Json& list) {
    if (!list.is_array() || list.empty()) throw PlainException(QStringLiteral("Input must be a non-empty array"));
    const Json& e = list[RandomSource::instance().nextUInt(uint32_t(list.size()))];
    return jsonText(e).value_or(QString());
}

} // namespace qn::outbound_groups
