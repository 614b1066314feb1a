/*
 * Splits a package's nodes into titled groups and flattens each open group into a list of country
 * headers and servers. buildGroups works with node positions: PackageNodes supplies the fields,
 * groupKey picks the bucket, keysOf prepares the sort keys once and entriesOver orders the members
 * by country and name. Server entries carry a position instead of a node, so they are only
 * meaningful with the node list they were built from. groupServersByType, sortServersWithinGroup
 * and sortCountriesWithOptimizedFirst apply the same rules to lists of whole nodes, so a changed
 * rule has to be changed in both places.
 */
#include "screens/servers/server_grouping.h"

#include "models/products/country.h"
#include "services/products/node_service.h"

#include <QHash>
#include <algorithm>

namespace qn {

// groupExpandedKey builds its keys from these names, so changing one makes a group's open state be
// looked up under another key.
QString serverGroupTypeName(ServerGroupType type) {
    switch (type) {
    case ServerGroupType::countryAuto: return QStringLiteral("countryAuto");
    case ServerGroupType::premium: return QStringLiteral("premium");
    case ServerGroupType::relay: return QStringLiteral("relay");
    case ServerGroupType::ipv6: return QStringLiteral("ipv6");
    case ServerGroupType::global: return QStringLiteral("global");
    case ServerGroupType::vmess: return QStringLiteral("vmess");
    case ServerGroupType::vless: return QStringLiteral("vless");
    case ServerGroupType::trojan: return QStringLiteral("trojan");
    case ServerGroupType::shadowsocks: return QStringLiteral("shadowsocks");
    case ServerGroupType::hysteria2: return QStringLiteral("hysteria2");
    case ServerGroupType::anytls: return QStringLiteral("anytls");
    case ServerGroupType::standard: return QStringLiteral("standard");
    case ServerGroupType::unsupported: return QStringLiteral("unsupported");
    }
    return QStringLiteral("standard");
}

// The premium group, for example, gives "group_expanded_premium".
QString groupExpandedKey(ServerGroupType type) { return QStringLiteral("group_expanded_") + serverGroupTypeName(type); }

namespace ServerGrouping {

namespace {
// The callable has to accept both kinds of node and return the same type for each, as std::visit
// requires.
template <typename F>
auto visitNode(const ProductNode& node, F&& f) {
    return std::visit(std::forward<F>(f), node);
}

// Matches anywhere in the name and in any case, so "Tokyo OPTIMIZED 2" counts.
bool nameHasOptimized(const ProductNode& node) { return ServerGrouping::nodeName(node).toLower().contains(QStringLiteral("optimized")); }

// Country blocks nearest to Asia first; GB, DE and CA go last in this order.
const QList<QStringList>& proximityBlocks() {
    // Built once on first use. Only the order of the blocks matters, since
    // sortCountriesByProximityToAsia sorts the codes inside each one alphabetically.
    static const QList<QStringList> blocks{
        {"CN", "HK", "TW", "JP", "KR", "SG", "MY", "TH", "VN", "ID", "PH", "KH", "IN", "BD", "LK", "PK", "NP", "MM", "LA"},
        {"AE", "SA", "QA", "BH", "KW", "OM", "JO", "LB", "SY", "IQ", "IR", "YE"},
        {"AU", "NZ", "FJ", "PG", "NC", "VU", "SB"},
        {"EG", "ZA", "NG", "KE", "GH", "ET", "TZ", "UG", "DZ", "SD", "MA", "AO", "MZ", "MW", "ZM", "ZW", "RW", "BI"},
        {"US", "MX", "BR", "AR", "CL", "PE", "CO", "VE", "EC", "BO", "PY", "UY", "GY", "SR", "GF", "PA", "CR", "NI", "HN", "SV",
         "GT", "BZ", "CU", "DO", "HT", "JM", "TT", "BB"},
        {"RU", "TR", "GR", "RO", "BG", "HU", "PL", "CZ", "SK", "SI", "HR", "RS", "BA", "AL", "MK", "ME", "XK", "IT", "ES", "PT",
         "FR", "CH", "AT", "BE", "NL", "LU", "DK", "SE", "NO", "FI", "EE", "LV", "LT", "IE"},
    };
    return blocks;
}
} // namespace

namespace {
// Lower case, because group keys are compared with lower-case literals. The classic kind has no
// lookup and is always "vmess".
QString protocolOf(const NewSystemProduct& n) { return wireName(n.protocolType).toLower(); }
QString protocolOf(const UserClassicVmessProduct&) { return QStringLiteral("vmess"); }
// Nodes that agree in address, port and protocol share a key. The different prefixes keep the two
// kinds of node apart.
QString keyOf(const NewSystemProduct& n) {
    return QStringLiteral("server_new_%1_%2_%3").arg(n.address).arg(n.port).arg(protocolOf(n));
}
// The uuid takes the place of the protocol, which is the same for all classic nodes and would tell
// nothing apart.
QString keyOf(const UserClassicVmessProduct& c) { return QStringLiteral("server_classic_%1_%2_%3").arg(c.address).arg(c.port).arg(c.uuid); }

// The first match wins, so the order of the tests is the priority: support, then words in the
// name, then the protocol. "IPLC IPv6" lands in premium, not ipv6, and a node with an unsupported
// protocol goes to "unsupported" whatever its name says.
template <typename N>
QString groupKeyOf(const N& node) {
    if (!isProtocolSupported(node)) return QStringLiteral("unsupported");
    const QString name = node.name.toLower();
    auto has = [&name](const char* word) { return name.contains(QLatin1String(word)); };
    if (has("iplc") || has("iepl")) return QStringLiteral("premium");
    if (has("relay") || has("fast") || has("hayabusa")) return QStringLiteral("relay");
    if (has("ipv6") || has("v6")) return QStringLiteral("ipv6");
    if (has("global")) return QStringLiteral("global");
    // Reached only when no word in the name matched: "Tokyo 1" over VLESS gets the key "vless".
    const QString protocol = protocolOf(node);
    return protocol.isEmpty() ? QStringLiteral("standard") : protocol;
}
} // namespace

QString nodeName(const ProductNode& node) {
    return visitNode(node, [](const auto& n) { return n.name; });
}
QString nodeAddress(const ProductNode& node) {
    return visitNode(node, [](const auto& n) { return n.address; });
}
qint64 nodePort(const ProductNode& node) {
    return visitNode(node, [](const auto& n) { return n.port; });
}
QString nodeProtocol(const ProductNode& node) {
    return visitNode(node, [](const auto& n) { return protocolOf(n); });
}

// Uses the same keyOf overloads as PackageNodes::key, so a node has the same key whether it is
// reached by value or by position.
QString nodeKey(const ProductNode& node) {
    return visitNode(node, [](const auto& n) { return keyOf(n); });
}

bool isDialable(const ProductNode& node) { return NodeService::isProtocolSupported(node); }

// Nodes of the new system come first, then the classic ones; an absent list adds nothing.
QList<ProductNode> allNodes(const UserProductsResponse& product) {
    QList<ProductNode> nodes;
    if (product.newSystem)
        for (const auto& n : *product.newSystem) nodes << ProductNode(n);
    if (product.classic)
        for (const auto& c : *product.classic) nodes << ProductNode(c);
    return nodes;
}

// QList is implicitly shared, so this takes references to the product's lists rather than copying
// nodes. sameNodesAs relies on that sharing. An absent list becomes an empty one.
PackageNodes::PackageNodes(const UserProductsResponse& product)
    : _newSystem(product.newSystem.value_or(QList<NewSystemProduct>())),
      _classic(product.classic.value_or(QList<UserClassicVmessProduct>())) {}

// Tests whether the product still holds the very same list data, not whether the contents are
// equal. That costs the same for ten nodes or thousands, but equal nodes loaded into a new list
// count as different.
bool PackageNodes::sameNodesAs(const UserProductsResponse& product) const {
    const QList<NewSystemProduct> fresh = product.newSystem.value_or(QList<NewSystemProduct>());
    const QList<UserClassicVmessProduct> classic = product.classic.value_or(QList<UserClassicVmessProduct>());
    // Empty lists are compared by emptiness, since they may have no common storage to recognise
    // them by.
    auto same = [](const auto& a, const auto& b) { return a.isEmpty() ? b.isEmpty() : a.isSharedWith(b); };
    return same(_newSystem, fresh) && same(_classic, classic);
}

// Makes a complete ProductNode, whereas the accessors below return a single value each; loops over
// many nodes do better with those.
ProductNode PackageNodes::at(qsizetype i) const {
    return _visit(i, [](const auto& n) { return ProductNode(n); });
}
QString PackageNodes::name(qsizetype i) const {
    return _visit(i, [](const auto& n) { return n.name; });
}
QString PackageNodes::address(qsizetype i) const {
    return _visit(i, [](const auto& n) { return n.address; });
}
qint64 PackageNodes::port(qsizetype i) const {
    return _visit(i, [](const auto& n) { return n.port; });
}
QString PackageNodes::protocol(qsizetype i) const {
    return _visit(i, [](const auto& n) { return protocolOf(n); });
}
QString PackageNodes::key(qsizetype i) const {
    return _visit(i, [](const auto& n) { return keyOf(n); });
}
QString PackageNodes::countryCode(qsizetype i) const {
    return _visit(i, [](const auto& n) { return getCountryCodeFromNode(n); });
}
bool PackageNodes::dialable(qsizetype i) const {
    return _visit(i, [](const auto& n) { return isProtocolSupported(n); });
}
// Goes through the same groupKeyOf as groupKeyFor, so both ways of grouping agree.
QString PackageNodes::groupKey(qsizetype i) const {
    return _visit(i, [](const auto& n) { return groupKeyOf(n); });
}

QList<UserProductsResponse> validProducts(const QList<UserProductsResponse>& published) {
    QList<UserProductsResponse> valid;
    for (const auto& p : published) {
        const auto uuid = p.tryGetUuid();
        // A product without a usable uuid is left out: none at all, an empty one or kZeroUuid.
        if (!uuid || uuid->isEmpty() || *uuid == QLatin1String(kZeroUuid)) continue;
        valid << p;
    }
    // Orders by name and, for equal names, by uuid, so the result does not depend on the published
    // order when uuids differ. A missing name counts as empty and sorts first.
    std::stable_sort(valid.begin(), valid.end(), [](const UserProductsResponse& a, const UserProductsResponse& b) {
        const QString an = a.name.value_or(QString()), bn = b.name.value_or(QString());
        if (an != bn) return an < bn;
        return a.tryGetUuid().value_or(QString()) < b.tryGetUuid().value_or(QString());
    });
    return valid;
}

// Covers the uuids and their order only. A product whose nodes changed keeps its signature, and a
// product without a uuid still leaves its empty place: "a", none, "b" gives "a__b".
QString productsSignature(const QList<UserProductsResponse>& published) {
    QStringList uuids;
    for (const auto& p : published) uuids << p.tryGetUuid().value_or(QString());
    return uuids.join('_');
}

// Accepts the short forms "ss" and "hy2" beside the full names, in any case. Anything unknown, the
// empty string included, is standard.
ServerGroupType groupTypeFromProtocol(const QString& protocol) {
    const QString p = protocol.toLower();
    if (p == QLatin1String("vmess")) return ServerGroupType::vmess;
    if (p == QLatin1String("vless")) return ServerGroupType::vless;
    if (p == QLatin1String("trojan")) return ServerGroupType::trojan;
    if (p == QLatin1String("shadowsocks") || p == QLatin1String("ss")) return ServerGroupType::shadowsocks;
    if (p == QLatin1String("hysteria2") || p == QLatin1String("hy2")) return ServerGroupType::hysteria2;
    if (p == QLatin1String("anytls")) return ServerGroupType::anytls;
    return ServerGroupType::standard;
}

// Goes through the group type so that aliases share a label: "hy2" and "hysteria2" both read
// "Hysteria 2". An unknown protocol is returned as it was given.
QString protocolDisplayName(const QString& protocol) {
    switch (groupTypeFromProtocol(protocol)) {
    case ServerGroupType::vmess: return QStringLiteral("VMess");
    case ServerGroupType::vless: return QStringLiteral("VLESS");
    case ServerGroupType::trojan: return QStringLiteral("Trojan");
    case ServerGroupType::shadowsocks: return QStringLiteral("Shadowsocks");
    case ServerGroupType::hysteria2: return QStringLiteral("Hysteria 2");
    case ServerGroupType::anytls: return QStringLiteral("AnyTLS");
    default: return protocol;
    }
}

QString groupKeyFor(const ProductNode& node) {
    return visitNode(node, [](const auto& n) { return groupKeyOf(n); });
}

// The six fixed groups are always returned, even when empty, and in this order. Protocol groups
// follow in the order their first node appears, and nodes keep their input order within a group.
std::vector<std::pair<QString, QList<ProductNode>>> groupServersByType(const QList<ProductNode>& nodes) {
    std::vector<std::pair<QString, QList<ProductNode>>> groups;
    for (const char* fixed : {"premium", "relay", "ipv6", "global", "standard", "unsupported"})
        groups.emplace_back(QString::fromLatin1(fixed), QList<ProductNode>{});
    for (const ProductNode& node : nodes) {
        const QString key = groupKeyFor(node);
        auto it = std::find_if(groups.begin(), groups.end(), [&key](const auto& g) { return g.first == key; });
        if (it == groups.end()) {
            groups.emplace_back(key, QList<ProductNode>{});
            // Appending may move the vector's storage, so the iterator is taken again afterwards.
            it = std::prev(groups.end());
        }
        it->second << node;
    }
    return groups;
}

// Takes the list by value and sorts that copy, leaving the caller's list alone. Optimized names
// come first, then the order is by lower-case name, and equal names keep their input order: "C",
// "a", "B optimized" becomes "B optimized", "a", "C".
QList<ProductNode> sortServersWithinGroup(QList<ProductNode> nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const ProductNode& a, const ProductNode& b) {
        const bool ao = nameHasOptimized(a), bo = nameHasOptimized(b);
        if (ao != bo) return ao;
        return ServerGrouping::nodeName(a).toLower() < ServerGrouping::nodeName(b).toLower();
    });
    return nodes;
}

// Codes found in no block follow the blocks alphabetically, ahead of the three that go last. For
// example US, GB, JP, ZZ, CN becomes CN, JP, US, ZZ, GB. Duplicates are removed, so each code
// comes out once.
QStringList sortCountriesByProximityToAsia(const QStringList& codes) {
    QStringList present = codes;
    present.removeDuplicates();
    QStringList ordered;
    for (const QStringList& block : proximityBlocks()) {
        QStringList inBlock;
        for (const QString& code : present)
            if (block.contains(code)) inBlock << code;
        inBlock.sort();
        ordered << inBlock;
    }
    const QStringList last{"GB", "DE", "CA"};
    QStringList rest;
    // The last three are in no block either and have to be kept out here, or they would be listed
    // twice.
    for (const QString& code : present)
        if (!ordered.contains(code) && !last.contains(code)) rest << code;
    rest.sort();
    ordered << rest;
    for (const QString& code : last)
        if (present.contains(code)) ordered << code;
    return ordered;
}

// Splits the proximity order in two without reordering either part. If only US has an optimized
// node, CN, JP, US becomes US, CN, JP.
QStringList sortCountriesWithOptimizedFirst(const std::vector<std::pair<QString, QList<ProductNode>>>& byCountry) {
    QStringList codes;
    for (const auto& [code, nodes] : byCountry) codes << code;
    const QStringList ordered = sortCountriesByProximityToAsia(codes);
    QStringList optimized, plain;
    for (const QString& code : ordered) {
        const auto it = std::find_if(byCountry.begin(), byCountry.end(), [&code](const auto& e) { return e.first == code; });
        const bool any = it != byCountry.end() && std::any_of(it->second.begin(), it->second.end(), nameHasOptimized);
        (any ? optimized : plain) << code;
    }
    return optimized + plain;
}

namespace {
// What the order of a group reads of each node, worked out once per node rather than at every
// comparison of a sort over thousands.
struct NodeKeys {
    // The three vectors run in parallel: index i in each belongs to the node at position i.
    std::vector<QString> folded;  // lower-case name
    std::vector<char> optimized;
    std::vector<QString> country;
};

// Reads the nodes only through the two callbacks, so a plain list and PackageNodes can both be the
// source without copying nodes.
template <typename NameAt, typename CountryAt>
NodeKeys keysOf(qsizetype count, NameAt&& nameAt, CountryAt&& countryAt) {
    NodeKeys k;
    k.folded.reserve(size_t(count));
    k.optimized.reserve(size_t(count));
    k.country.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        k.folded.push_back(nameAt(i).toLower());
        k.optimized.push_back(k.folded.back().contains(QLatin1String("optimized")) ? 1 : 0);
        k.country.push_back(countryAt(i));
    }
    return k;
}

// The entries of one group over the members (positions into `keys`), in the order of
// buildGroupEntries.
QList<GroupEntry> entriesOver(const QList<AutoNode>& autoNodes, const std::vector<qsizetype>& members, const NodeKeys& keys) {
    QList<GroupEntry> entries;
    // Automatic nodes lead the list in the order given and get no country header.
    for (const AutoNode& a : autoNodes) {
        GroupEntry e;
        e.kind = GroupEntry::Kind::autoNode;
        e.autoNode = a;
        e.countryCode = a.countryCode();
        entries << e;
    }
    // Buckets stand in order of first appearance, and countryAt finds a bucket by its code. It
    // stores indexes, not pointers, because the vector may move its buckets as it grows.
    std::vector<std::pair<QString, std::vector<qsizetype>>> byCountry;
    QHash<QString, size_t> countryAt;
    for (const qsizetype i : members) {
        const QString& code = keys.country[size_t(i)];
        auto it = countryAt.constFind(code);
        if (it == countryAt.constEnd()) {
            // The size is read before the append, which makes it the index of the bucket added
            // next.
            it = countryAt.insert(code, byCountry.size());
            byCountry.emplace_back(code, std::vector<qsizetype>{});
        }
        byCountry[*it].second.push_back(i);
    }
    for (auto& [code, nodes] : byCountry)
        std::stable_sort(nodes.begin(), nodes.end(), [&keys](qsizetype a, qsizetype b) {
            // Only positions are moved; the comparison reads the prepared keys and follows the
            // same rule as sortServersWithinGroup.
            const bool ao = keys.optimized[size_t(a)], bo = keys.optimized[size_t(b)];
            if (ao != bo) return ao;
            return keys.folded[size_t(a)] < keys.folded[size_t(b)];
        });
    // Countries nearest to Asia first, those with an "optimized" node ahead of the rest.
    QStringList codes;
    for (const auto& [code, nodes] : byCountry) codes << code;
    QStringList optimized, plain;
    for (const QString& code : sortCountriesByProximityToAsia(codes)) {
        const auto& nodes = byCountry[countryAt.value(code)].second;
        const bool any = std::any_of(nodes.begin(), nodes.end(), [&keys](qsizetype i) { return keys.optimized[size_t(i)] != 0; });
        (any ? optimized : plain) << code;
    }
    // With a single country a header would separate nothing. Three JP and two US nodes give seven
    // entries, two of them headers; three JP nodes alone give three.
    const bool headers = byCountry.size() >= 2;
    entries.reserve(entries.size() + qsizetype(members.size() + (headers ? byCountry.size() : 0)));
    for (const QString& code : optimized + plain) {
        const auto& nodes = byCountry[countryAt.value(code)].second;
        if (headers) {
            GroupEntry h;
            h.kind = GroupEntry::Kind::countryHeader;
            h.countryCode = code;
            h.count = int(nodes.size());
            entries << h;
        }
        for (const qsizetype i : nodes) {
            GroupEntry e;
            e.kind = GroupEntry::Kind::server;
            e.countryCode = code;
            // The position in the whole node list, not within the group or the country, so it can
            // be used to look the node up directly.
            e.nodeIndex = i;
            entries << e;
        }
    }
    return entries;
}
} // namespace

// All servers are members here, so the positions are simply 0 to size - 1 and nodeIndex refers to
// the list passed in.
QList<GroupEntry> buildGroupEntries(const QList<AutoNode>& autoNodes, const QList<ProductNode>& servers) {
    const NodeKeys keys = keysOf(
        servers.size(), [&](qsizetype i) { return ServerGrouping::nodeName(servers[i]); }, [&](qsizetype i) { return getCountryCodeFromNode(servers[i]); });
    std::vector<qsizetype> members(size_t(servers.size()));
    for (qsizetype i = 0; i < servers.size(); ++i) members[size_t(i)] = i;
    return entriesOver(autoNodes, members, keys);
}

// For callers that hold no PackageNodes of their own; wrapping the product shares its lists, so
// little is lost by doing it on each call.
std::vector<ServerGroup> buildGroups(const UserProductsResponse& product, const QList<AutoNode>& countryAutoNodes,
                                     const std::function<std::optional<bool>(ServerGroupType)>& expanded) {
    return buildGroups(PackageNodes(product), product, countryAutoNodes, expanded);
}

// The nodes must come from the same product: the automatic node is built from the product, while
// the groups and their positions come from the nodes.
std::vector<ServerGroup> buildGroups(const PackageNodes& nodes, const UserProductsResponse& product,
                                     const QList<AutoNode>& countryAutoNodes,
                                     const std::function<std::optional<bool>(ServerGroupType)>& expanded) {
    std::vector<ServerGroup> groups;
    const qsizetype count = nodes.size();

    ServerGroup automatic;
    automatic.type = ServerGroupType::countryAuto;
    automatic.title = QStringLiteral("Auto-Select");
    // The automatic group is open unless the callback says otherwise, the reverse of the groups
    // below. No callback and a callback without an answer both give this default.
    automatic.expanded = expanded ? expanded(automatic.type).value_or(true) : true;
    // Over the dialable nodes in list order: with one kind of node that is the product's own order,
    // and the node shares the product's lists; only a package of both kinds needs its own list.
    QList<AutoNode> autoNodes;
    if (nodes.hasBothKinds()) {
        QList<ProductNode> dialable;
        for (qsizetype i = 0; i < count; ++i)
            if (nodes.dialable(i)) dialable << nodes.at(i);
        autoNodes << AutoNode(dialable, product);
    } else {
        autoNodes << AutoNode::overProduct(product);
    }
    autoNodes << countryAutoNodes;
    // At least 1, since the product-wide automatic node is always there; three country nodes make
    // it 4.
    automatic.serverCount = int(autoNodes.size());
    // With no members no key is ever read, so empty keys are enough.
    automatic.entries = entriesOver(autoNodes, {}, NodeKeys{});
    groups.push_back(std::move(automatic));

    // Fixed keys first, then protocol keys in order of first appearance.
    std::vector<std::pair<QString, std::vector<qsizetype>>> split;
    // The same split as in groupServersByType, but holding positions, so no node is copied into a
    // bucket.
    for (const char* fixed : {"premium", "relay", "ipv6", "global", "standard", "unsupported"})
        split.emplace_back(QString::fromLatin1(fixed), std::vector<qsizetype>{});
    for (qsizetype i = 0; i < count; ++i) {
        const QString key = nodes.groupKey(i);
        auto it = std::find_if(split.begin(), split.end(), [&key](const auto& g) { return g.first == key; });
        if (it == split.end()) {
            split.emplace_back(key, std::vector<qsizetype>{});
            // Taken again after the append, which may have moved the vector's storage.
            it = std::prev(split.end());
        }
        it->second.push_back(i);
    }
    // Covers every node, not one group, because the members are positions in the whole list and
    // index straight into these keys.
    const NodeKeys keys = keysOf(count, [&](qsizetype i) { return nodes.name(i); }, [&](qsizetype i) { return nodes.countryCode(i); });
    // A key without nodes adds nothing, so empty groups do not show. The order of the calls below,
    // not that of the buckets, is the order on screen.
    auto add = [&](const QString& key, ServerGroupType type, const QString& title, bool protocolGroup) {
        const auto it = std::find_if(split.begin(), split.end(), [&key](const auto& g) { return g.first == key; });
        if (it == split.end() || it->second.empty()) return;
        ServerGroup g;
        g.type = type;
        g.title = title;
        g.isProtocolGroup = protocolGroup;
        // Closed unless the callback says otherwise.
        g.expanded = expanded ? expanded(type).value_or(false) : false;
        // Set for closed groups too, whose entries stay empty; the count must therefore not be
        // taken from entries.
        g.serverCount = int(it->second.size());
        // A closed group shows its header only: its entries are made when it opens.
        if (g.expanded) g.entries = entriesOver({}, it->second, keys);
        groups.push_back(std::move(g));
    };
    add("premium", ServerGroupType::premium, QStringLiteral("Premium"), false);
    add("relay", ServerGroupType::relay, QStringLiteral("Relay"), false);
    add("ipv6", ServerGroupType::ipv6, QStringLiteral("IPv6"), false);
    // A protocol key absent from this list gets no group, so a new protocol has to be added here
    // as well as in groupTypeFromProtocol. The aliases are listed because buckets are named after
    // the raw protocol, not the type.
    for (const char* protocol : {"vmess", "vless", "trojan", "shadowsocks", "ss", "hysteria2", "hy2", "anytls"}) {
        const QString key = QString::fromLatin1(protocol);
        add(key, groupTypeFromProtocol(key), protocolDisplayName(key), true);
    }
    // "global" follows "standard" here although its bucket was created earlier, and nodes with an
    // unsupported protocol close the list. A package with "IPLC 1" and "Tokyo 1", both VLESS,
    // comes out as automatic, Premium, VLESS.
    add("standard", ServerGroupType::standard, QStringLiteral("Standard Servers"), false);
    add("global", ServerGroupType::global, QStringLiteral("Global"), false);
    add("unsupported", ServerGroupType::unsupported, QStringLiteral("Requires App Update"), false);
    return groups;
}

} // namespace ServerGrouping
} // namespace qn
