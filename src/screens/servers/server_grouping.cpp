#include "screens/servers/server_grouping.h"

#include "models/products/country.h"
#include "services/products/node_service.h"

#include <QHash>
#include <algorithm>

namespace qn {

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

QString groupExpandedKey(ServerGroupType type) { return QStringLiteral("group_expanded_") + serverGroupTypeName(type); }

namespace ServerGrouping {

namespace {
template <typename F>
auto visitNode(const ProductNode& node, F&& f) {
    return std::visit(std::forward<F>(f), node);
}

bool nameHasOptimized(const ProductNode& node) { return ServerGrouping::nodeName(node).toLower().contains(QStringLiteral("optimized")); }

// Country blocks nearest to Asia first; GB, DE and CA go last in this order.
const QList<QStringList>& proximityBlocks() {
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
    if (const auto* n = std::get_if<NewSystemProduct>(&node)) return wireName(n->protocolType).toLower();
    return QStringLiteral("vmess");
}

QString nodeKey(const ProductNode& node) {
    if (const auto* n = std::get_if<NewSystemProduct>(&node))
        return QStringLiteral("server_new_%1_%2_%3").arg(n->address).arg(n->port).arg(ServerGrouping::nodeProtocol(node));
    const auto& c = std::get<UserClassicVmessProduct>(node);
    return QStringLiteral("server_classic_%1_%2_%3").arg(c.address).arg(c.port).arg(c.uuid);
}

bool isDialable(const ProductNode& node) { return NodeService::isProtocolSupported(node); }

QList<ProductNode> allNodes(const UserProductsResponse& product) {
    QList<ProductNode> nodes;
    if (product.newSystem)
        for (const auto& n : *product.newSystem) nodes << ProductNode(n);
    if (product.classic)
        for (const auto& c : *product.classic) nodes << ProductNode(c);
    return nodes;
}

QList<UserProductsResponse> validProducts(const QList<UserProductsResponse>& published) {
    QList<UserProductsResponse> valid;
    for (const auto& p : published) {
        const auto uuid = p.tryGetUuid();
        if (!uuid || uuid->isEmpty() || *uuid == QLatin1String(kZeroUuid)) continue;
        valid << p;
    }
    std::stable_sort(valid.begin(), valid.end(), [](const UserProductsResponse& a, const UserProductsResponse& b) {
        const QString an = a.name.value_or(QString()), bn = b.name.value_or(QString());
        if (an != bn) return an < bn;
        return a.tryGetUuid().value_or(QString()) < b.tryGetUuid().value_or(QString());
    });
    return valid;
}

QString productsSignature(const QList<UserProductsResponse>& published) {
    QStringList uuids;
    for (const auto& p : published) uuids << p.tryGetUuid().value_or(QString());
    return uuids.join('_');
}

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
    if (!ServerGrouping::isDialable(node)) return QStringLiteral("unsupported");
    const QString name = ServerGrouping::nodeName(node).toLower();
    auto has = [&name](const char* word) { return name.contains(QLatin1String(word)); };
    if (has("iplc") || has("iepl")) return QStringLiteral("premium");
    if (has("relay") || has("fast") || has("hayabusa")) return QStringLiteral("relay");
    if (has("ipv6") || has("v6")) return QStringLiteral("ipv6");
    if (has("global")) return QStringLiteral("global");
    const QString protocol = ServerGrouping::nodeProtocol(node);
    return protocol.isEmpty() ? QStringLiteral("standard") : protocol;
}

std::vector<std::pair<QString, QList<ProductNode>>> groupServersByType(const QList<ProductNode>& nodes) {
    std::vector<std::pair<QString, QList<ProductNode>>> groups;
    for (const char* fixed : {"premium", "relay", "ipv6", "global", "standard", "unsupported"})
        groups.emplace_back(QString::fromLatin1(fixed), QList<ProductNode>{});
    for (const ProductNode& node : nodes) {
        const QString key = groupKeyFor(node);
        auto it = std::find_if(groups.begin(), groups.end(), [&key](const auto& g) { return g.first == key; });
        if (it == groups.end()) {
            groups.emplace_back(key, QList<ProductNode>{});
            it = std::prev(groups.end());
        }
        it->second << node;
    }
    return groups;
}

QList<ProductNode> sortServersWithinGroup(QList<ProductNode> nodes) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const ProductNode& a, const ProductNode& b) {
        const bool ao = nameHasOptimized(a), bo = nameHasOptimized(b);
        if (ao != bo) return ao;
        return ServerGrouping::nodeName(a).toLower() < ServerGrouping::nodeName(b).toLower();
    });
    return nodes;
}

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
    for (const QString& code : present)
        if (!ordered.contains(code) && !last.contains(code)) rest << code;
    rest.sort();
    ordered << rest;
    for (const QString& code : last)
        if (present.contains(code)) ordered << code;
    return ordered;
}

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

QList<GroupEntry> buildGroupEntries(const QList<AutoNode>& autoNodes, const QList<ProductNode>& servers) {
    QList<GroupEntry> entries;
    for (const AutoNode& a : autoNodes) {
        GroupEntry e;
        e.kind = GroupEntry::Kind::autoNode;
        e.autoNode = a;
        e.countryCode = a.countryCode();
        entries << e;
    }
    std::vector<std::pair<QString, QList<ProductNode>>> byCountry;
    for (const ProductNode& node : servers) {
        const QString code = getCountryCodeFromNode(node);
        auto it = std::find_if(byCountry.begin(), byCountry.end(), [&code](const auto& e) { return e.first == code; });
        if (it == byCountry.end()) {
            byCountry.emplace_back(code, QList<ProductNode>{});
            it = std::prev(byCountry.end());
        }
        it->second << node;
    }
    for (auto& [code, nodes] : byCountry) nodes = sortServersWithinGroup(nodes);
    const QStringList order = sortCountriesWithOptimizedFirst(byCountry);
    const bool headers = byCountry.size() >= 2;
    for (const QString& code : order) {
        const auto it = std::find_if(byCountry.begin(), byCountry.end(), [&code](const auto& e) { return e.first == code; });
        if (headers) {
            GroupEntry h;
            h.kind = GroupEntry::Kind::countryHeader;
            h.countryCode = code;
            h.count = int(it->second.size());
            entries << h;
        }
        for (const ProductNode& node : it->second) {
            GroupEntry e;
            e.kind = GroupEntry::Kind::server;
            e.countryCode = code;
            e.node = node;
            entries << e;
        }
    }
    return entries;
}

std::vector<ServerGroup> buildGroups(const UserProductsResponse& product, const QList<AutoNode>& countryAutoNodes,
                                     const std::function<std::optional<bool>(ServerGroupType)>& expanded) {
    std::vector<ServerGroup> groups;
    const QList<ProductNode> nodes = allNodes(product);
    QList<ProductNode> dialable;
    for (const ProductNode& n : nodes)
        if (ServerGrouping::isDialable(n)) dialable << n;

    ServerGroup automatic;
    automatic.type = ServerGroupType::countryAuto;
    automatic.title = QStringLiteral("Auto-Select");
    automatic.expanded = expanded ? expanded(automatic.type).value_or(true) : true;
    QList<AutoNode> autoNodes{AutoNode(dialable, product)};
    autoNodes << countryAutoNodes;
    automatic.serverCount = int(autoNodes.size());
    automatic.entries = buildGroupEntries(autoNodes, {});
    groups.push_back(std::move(automatic));

    const auto split = groupServersByType(nodes);
    auto add = [&](const QString& key, ServerGroupType type, const QString& title, bool protocolGroup) {
        const auto it = std::find_if(split.begin(), split.end(), [&key](const auto& g) { return g.first == key; });
        if (it == split.end() || it->second.isEmpty()) return;
        ServerGroup g;
        g.type = type;
        g.title = title;
        g.isProtocolGroup = protocolGroup;
        g.expanded = expanded ? expanded(type).value_or(false) : false;
        g.serverCount = int(it->second.size());
        g.entries = buildGroupEntries({}, it->second);
        groups.push_back(std::move(g));
    };
    add("premium", ServerGroupType::premium, QStringLiteral("Premium"), false);
    add("relay", ServerGroupType::relay, QStringLiteral("Relay"), false);
    add("ipv6", ServerGroupType::ipv6, QStringLiteral("IPv6"), false);
    for (const char* protocol : {"vmess", "vless", "trojan", "shadowsocks", "ss", "hysteria2", "hy2", "anytls"}) {
        const QString key = QString::fromLatin1(protocol);
        add(key, groupTypeFromProtocol(key), protocolDisplayName(key), true);
    }
    add("standard", ServerGroupType::standard, QStringLiteral("Standard Servers"), false);
    add("global", ServerGroupType::global, QStringLiteral("Global"), false);
    add("unsupported", ServerGroupType::unsupported, QStringLiteral("Requires App Update"), false);
    return groups;
}

} // namespace ServerGrouping
} // namespace qn
