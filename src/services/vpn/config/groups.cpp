/*
 * Assembles the selector, url-test, exit, node and direct outbounds as JSON and settles which
 * country groups there are. buildUnifiedOutbounds() checks the tags, groups the nodes by country
 * and only then writes the list, in which groups refer to their members by tag. The functions that
 * clip the country map and predict group tags share normalizedCountryCode() with it, so all three
 * agree on what counts as a country. seedTagForKey() turns a stored key into a node tag that can
 * serve as the builder's seed. wrapOutboundWithUrlTest() makes a smaller list around a single
 * outbound.
 */
#include "services/vpn/config/groups.h"

#include "core/log/log.h"
#include "core/random.h"
#include "exceptions/app_exception.h"
#include "exceptions/plain_exception.h"
#include "services/vpn/config/outbound_identity.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qn::outbound_groups {

namespace {

QString textOf(const Json& v) { return v.is_string() ? toQString(v.get_ref<const std::string&>()) : QString(); }

} // namespace

// Tests only the shape, not whether the country exists: " US " gives "us", while "usa" and "u1"
// give nothing.
std::optional<QString> normalizedCountryCode(const QString& code) {
    const QString c = code.trimmed().toLower();
    auto letter = [](QChar ch) { return ch >= QLatin1Char('a') && ch <= QLatin1Char('z'); };
    if (c.size() != 2 || !letter(c[0]) || !letter(c[1])) return std::nullopt;
    return c;
}

// The result is ordered: the chain's exit if there is one, the selector, "auto", the country
// groups, the nodes, "direct". Two nodes coded "US" give selector, "auto", "auto_us", "node_0",
// "node_1", "direct". Broken preconditions throw StateError before any of the list is written.
Json buildUnifiedOutbounds(bool offerDirect, const std::optional<QString>& seedTag, const QString& defaultTag,
                           QList<Json> nodeOutbounds, const QString& selectorTag,
                           const std::optional<NodeCountryMap>& nodeTagToCountryCode,
                           const std::optional<Json>& proxyChainUserOutbound) {
    if (proxyChainUserOutbound && selectorTag == QLatin1String(kSelectorTag))
        throw StateError(QStringLiteral("buildUnifiedOutbounds: in proxy-chain mode selectorTag must not be \"proxy\" "
                                        "(that tag is reserved for the user-exit outbound)."));
    // Both tags are written into each list below, so a selector with either name would make the
    // tag ambiguous.
    if (selectorTag == QLatin1String("auto") || selectorTag == QLatin1String("direct"))
        throw StateError(QStringLiteral("buildUnifiedOutbounds: selectorTag \"%1\" collides with a reserved tag "
                                        "(\"auto\"/\"direct\")")
                             .arg(selectorTag));
    if (selectorTag.startsWith(QLatin1String("auto_")))
        throw StateError(QStringLiteral("buildUnifiedOutbounds: selectorTag \"%1\" collides with the reserved `auto_*` "
                                        "country-group prefix.")
                             .arg(selectorTag));
    // Node tags as written (bytes): "node_<digits>", each once. The tags this generator writes are
    // "node_<place>", found by their number; any others through a table.
    auto isNodeTag = [](std::string_view t) {
        // The length test refuses a bare "node_". Leading zeros and very long numbers pass here
        // although nodeTagPlace() refuses them; such tags are then found through the table.
        if (t.size() <= 5 || t.substr(0, 5) != "node_") return false;
        for (size_t i = 5; i < t.size(); ++i)
            if (t[i] < '0' || t[i] > '9') return false;
        return true;
    };
    const qsizetype n = nodeOutbounds.size();
    std::vector<std::string> tags;
    tags.reserve(size_t(n));
    // While each tag is "node_" plus its own index, tags cannot repeat and no table is needed.
    bool tagsArePlaces = true;
    std::unordered_map<std::string, qsizetype> placeOfTag;
    for (qsizetype i = 0; i < n; ++i) {
        // as_const keeps QList's index operator from detaching, which would copy all the outbounds
        // if the list is shared.
        const Json& o = std::as_const(nodeOutbounds)[i];
        const auto found = o.is_object() ? o.find("tag") : o.end();
        const Json* tag = o.is_object() && found != o.end() ? &*found : nullptr;
        if (!tag || !tag->is_string() || tag->get_ref<const std::string&>().empty())
            throw StateError(QStringLiteral("buildUnifiedOutbounds: node outbound at index %1 missing non-empty `tag` "
                                            "field: %2")
                                 .arg(i)
                                 .arg(toQString(o.dump())));
        const std::string& t = tag->get_ref<const std::string&>();
        if (!isNodeTag(t))
            throw StateError(QStringLiteral("buildUnifiedOutbounds: node outbound at index %1 has tag \"%2\" — must match "
                                            "`node_<int>` (plan §6.8).")
                                 .arg(i)
                                 .arg(toQString(t)));
        // The first tag that is not its own place switches to the table for good, and the earlier
        // tags are entered so that later duplicates are still caught. With "node_0", "node_2",
        // "node_0", the switch comes at index 1 and the throw at index 2.
        if (tagsArePlaces && nodeTagPlace(t) != i) {
            tagsArePlaces = false;
            for (qsizetype j = 0; j < i; ++j) placeOfTag.emplace(tags[size_t(j)], j);
        }
        if (!tagsArePlaces && !placeOfTag.emplace(t, i).second)
            throw StateError(
                QStringLiteral("buildUnifiedOutbounds: duplicate node tag \"%1\" at index %2.").arg(toQString(t)).arg(i));
        tags.push_back(t);
    }
    auto placeOf = [&](std::string_view t) -> qsizetype {
        if (!tagsArePlaces) {
            const auto it = placeOfTag.find(std::string(t));
            return it == placeOfTag.end() ? -1 : it->second;
        }
        // A text that is no node tag gives -1, which is below n and passes straight through; a
        // number of n or more also becomes -1.
        const qsizetype k = nodeTagPlace(t);
        return k < n ? k : -1;
    };

    // Country groups, ascending by code, members in node order.
    std::map<std::string, std::vector<qsizetype>> countries;
    if (nodeTagToCountryCode && !nodeTagToCountryCode->empty()) {
        // The first code given for each node, by its place.
        std::vector<const QString*> codeAt(size_t(n), nullptr);
        for (const auto& [tag, code] : *nodeTagToCountryCode) {
            const qsizetype place = placeOf(toStd(tag));
            // Entries for tags without a node are ignored, and a later entry for the same node
            // does not replace the first.
            if (place >= 0 && !codeAt[size_t(place)]) codeAt[size_t(place)] = &code;
        }
        // Packages repeat a handful of codes: each is normalised once, and leads to its group
        // (none for a code that is not a country's).
        QHash<QString, std::vector<qsizetype>*> groupOf;
        // Walking the nodes rather than the map is what puts the members in node order.
        for (qsizetype i = 0; i < n; ++i) {
            const QString* code = codeAt[size_t(i)];
            if (!code) continue;
            auto group = groupOf.constFind(*code);
            if (group == groupOf.constEnd()) {
                const auto cc = normalizedCountryCode(*code);
                // The stored pointers stay valid because std::map does not move its elements on
                // insertion. "US" and "us" are separate keys here but lead to the same group, and
                // a null pointer remembers a refused code.
                group = groupOf.insert(*code, cc ? &countries[toStd(*cc)] : nullptr);
            }
            if (*group) (*group)->push_back(i);
        }
    }
    const std::string defaultText = toStd(defaultTag);
    // A group exists only if at least one node was placed in it, so "auto_us" is refused as
    // default when no node has that country.
    const bool defaultIsGroup = defaultText.size() > 5 && defaultText.substr(0, 5) == "auto_" &&
                                countries.count(defaultText.substr(5));
    if (defaultText != "auto" && placeOf(defaultText) < 0 && !defaultIsGroup)
        throw StateError(QStringLiteral("buildUnifiedOutbounds: defaultTag \"%1\" is not \"auto\", not a node tag, and not "
                                        "an emitted country-auto tag")
                             .arg(defaultTag));

    // A member list of node places, the seed first when it is among them.
    const qsizetype seedPlace = seedTag ? placeOf(toStd(*seedTag)) : -1;
    // Null places stands for all the nodes. With places 0, 1, 2 and the seed at 1, the list is
    // "node_1", "node_0", "node_2": the seed is written first and then skipped, so it appears
    // once.
    auto memberList = [&](const std::vector<qsizetype>* places, bool seedFirst) {
        Json list = Json::array();
        auto& items = list.get_ref<Json::array_t&>();
        items.reserve(places ? places->size() : size_t(n));
        const bool seeded = seedFirst && seedPlace >= 0 &&
                            (!places || std::find(places->begin(), places->end(), seedPlace) != places->end());
        if (seeded) items.emplace_back(tags[size_t(seedPlace)]);
        const size_t count = places ? places->size() : size_t(n);
        for (size_t i = 0; i < count; ++i) {
            const qsizetype place = places ? (*places)[i] : qsizetype(i);
            if (!seeded || place != seedPlace) items.emplace_back(tags[size_t(place)]);
        }
        return list;
    };
    auto urlTest = [](std::string tag, Json members) {
        Json g = Json::object();
        g.get_ref<Json::object_t&>().reserve(7);
        g["tag"] = std::move(tag);
        g["type"] = "urltest";
        g["outbounds"] = std::move(members);
        g["url"] = kUrlTestUrl;
        g["interval"] = "3m";
        g["tolerance"] = 50;
        g["idle_timeout"] = "30m";
        return g;
    };

    // A proxy chain puts "direct" among the selector's choices even when offerDirect is false. The
    // direct outbound itself is added to the list either way.
    const bool direct = offerDirect || proxyChainUserOutbound.has_value();
    Json selectorMembers = Json::array();
    {
        auto& items = selectorMembers.get_ref<Json::array_t&>();
        items.reserve(countries.size() + size_t(n) + 2);
        items.emplace_back("auto");
        for (const auto& [cc, members] : countries) items.emplace_back("auto_" + cc);
        for (const auto& t : tags) items.emplace_back(t);
        if (direct) items.emplace_back("direct");
    }

    Json list = Json::array();
    // The four extra places are for the exit, the selector, "auto" and "direct".
    list.get_ref<Json::array_t&>().reserve(countries.size() + size_t(n) + 4);
    if (proxyChainUserOutbound) {
        Json exit = *proxyChainUserOutbound;
        // The exit's own tag and detour must give way: it takes the reserved tag, and its detour
        // names the selector, so it is reached through whichever member the selector has chosen.
        // The display names are dropped from the copy only.
        for (const char* k : {"tag", "detour", "remark", "name", "title"}) exit.erase(k);
        exit["tag"] = kSelectorTag;
        exit["detour"] = toStd(selectorTag);
        list.push_back(std::move(exit));
    }
    Json selector = Json::object();
    selector["tag"] = toStd(selectorTag);
    selector["type"] = "selector";
    selector["outbounds"] = std::move(selectorMembers);
    // The check above guarantees that this names one of the selector's members.
    selector["default"] = defaultText;
    list.push_back(std::move(selector));
    // The seed leads the group the default names: "auto" or its country's group.
    list.push_back(urlTest("auto", memberList(nullptr, defaultText == "auto")));
    for (const auto& [cc, members] : countries)
        list.push_back(urlTest("auto_" + cc, memberList(&members, defaultIsGroup && defaultText.substr(5) == cc)));
    // The nodes can be moved out only now; the groups were built from the copied tags and no
    // longer need them.
    for (Json& o : nodeOutbounds) list.push_back(std::move(o));
    list.push_back(createDirectOutbound());
    return list;
}

// Works from the map alone, so it can name a group that the builder leaves out because no node in
// its list has that country. It does not miss one that the builder makes from the same map.
std::set<QString> predictEmittedCountryAutoTags(const std::optional<NodeCountryMap>& map) {
    std::set<QString> out;
    if (!map) return out;
    for (const auto& [tag, code] : *map)
        if (const auto cc = normalizedCountryCode(code)) out.insert(QStringLiteral("auto_") + *cc);
    return out;
}

// Limits the number of country groups by removing the entries of the smallest countries from the
// map. Their nodes lose only the country group: the builder still lists them in "auto" and in the
// selector.
std::optional<NodeCountryMap> clipCountryGroups(const std::optional<std::set<QString>>& protectedTags,
                                                const std::optional<QString>& requestedTag,
                                                const std::optional<NodeCountryMap>& map) {
    if (!map || map->empty()) return map;
    // Packages repeat a handful of codes: each distinct one is normalised once.
    QHash<QString, int> perCode;
    for (const auto& [tag, code] : *map) ++perCode[code];
    std::map<QString, int> counts;
    // Spellings of one country are added together here: three entries "US" and two "us" count as
    // five for "us".
    for (auto it = perCode.cbegin(); it != perCode.cend(); ++it)
        if (const auto cc = normalizedCountryCode(it.key())) counts[*cc] += it.value();
    if (int(counts.size()) <= kCountryGroupCap) return map;

    static const QRegularExpression two(QStringLiteral("^[a-z]{2}$"));
    std::optional<QString> requested;
    if (requestedTag && requestedTag->startsWith(QLatin1String("auto_")) && two.match(requestedTag->mid(5)).hasMatch())
        requested = requestedTag->mid(5);
    // The requested country and the protected ones are exempt from dropping, however few nodes
    // they have.
    std::set<QString> keep;
    if (requested) keep.insert(*requested);
    if (protectedTags)
        for (const QString& t : *protectedTags)
            if (t.startsWith(QLatin1String("auto_")))
                if (const auto cc = normalizedCountryCode(t.mid(5))) keep.insert(*cc);

    std::vector<std::pair<int, QString>> order;
    for (const auto& [cc, n] : counts) order.push_back({n, cc});
    // Pairs sort by count and then by code, so the smallest countries come first and ties are
    // settled the same way each time. With de 1, jp 1, us 4 and one to drop, "de" goes.
    std::sort(order.begin(), order.end());
    const int toDrop = int(counts.size()) - kCountryGroupCap;
    std::set<QString> dropped;
    for (const auto& [n, cc] : order) {
        if (int(dropped.size()) >= toDrop) break;
        // Exempt countries are passed over without a substitute once the order runs out, so the
        // result can stay above the cap when many are protected.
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
        // Entries whose code is not a country's are kept, as they form no group and do not count
        // towards the cap.
        if (!cc || !dropped.count(*cc)) out.push_back(entry);
    }
    return out;
}

// Describes the exit in use: the label comes from the normalized form, which may carry display
// names, and the endpoint and protocol from the form made for the core. The endpoint stands in
// only when there is no label.
ProxyChainRuntimeSnapshot buildAppliedProxyChainSnapshot(const Json& coreReady, const Json& normalized) {
    auto nonBlank = [](const Json& map, const char* key) -> std::optional<QString> {
        // The key must be known to exist before it is read, because indexing a const JSON object
        // with a missing key is undefined behaviour.
        if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return std::nullopt;
        const QString t = toQString(map[key].get<std::string>()).trimmed();
        return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
    };
    std::optional<QString> label;
    // The first usable name in this order wins; a blank one counts as absent, so a "remark" of
    // spaces falls through to "name".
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

std::optional<QString> seedTagForKey(const std::optional<QString>& key, const QList<Json>& nodeOutbounds,
                                     const QStringList& canonicalKeys) {
    if (!key || key->isEmpty()) return std::nullopt;
    // The prepared keys are trusted only when there is one per node, since they are matched by
    // index; otherwise each node's key is computed as the loop reaches it.
    const bool known = canonicalKeys.size() == nodeOutbounds.size();
    for (qsizetype k = 0; k < nodeOutbounds.size(); ++k) {
        const Json& o = nodeOutbounds[k];
        if ((known ? canonicalKeys[k] : canonicalOutboundKey(o)) != *key) continue;
        const QString tag = o.contains("tag") ? textOf(o["tag"]) : QString();
        // The first node with the key decides: if it has no tag, the search ends without a seed.
        return tag.isEmpty() ? std::nullopt : std::optional<QString>(tag);
    }
    return std::nullopt;
}

qsizetype nodeTagPlace(std::string_view tag) {
    // A leading zero is refused so that each place has one spelling: "node_0" is 0 and "node_7" is
    // 7, but "node_07" is -1. At most ten digits are let through, which keeps k within a 64-bit
    // qsizetype.
    if (tag.size() <= 5 || tag.size() > 15 || tag.substr(0, 5) != "node_" || (tag[5] == '0' && tag.size() > 6)) return -1;
    qsizetype k = 0;
    for (size_t i = 5; i < tag.size(); ++i) {
        if (tag[i] < '0' || tag[i] > '9') return -1;
        k = k * 10 + (tag[i] - '0');
    }
    return k;
}

Json createDirectOutbound() {
    Json d = Json::object();
    d["type"] = "direct";
    d["tag"] = "direct";
    return d;
}

// The group's tag is fixed, so a list can hold only one of these without a clash.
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

// The selector takes over the outbound's tag and the outbound is renamed, so whatever refers to
// the old tag now reaches the selector. An outbound tagged "x" becomes "x-main" behind a selector
// "x"; without a tag the names are "proxy-main" and "proxy".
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
    // Tested before the draw, because an empty list has no index to pick.
    if (!list.is_array() || list.empty()) throw PlainException(QStringLiteral("Input must be a non-empty array"));
    const Json& e = list[RandomSource::instance().nextUInt(uint32_t(list.size()))];
    return jsonText(e).value_or(QString());
}

} // namespace qn::outbound_groups
