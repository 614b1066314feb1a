#pragma once
// The server list's rules as pure functions: which packages the list offers, the node key rows
// compare by, the grouped view's groups (line type, protocol, newer-app-needed), the order of
// countries and of nodes within a country, and the flat rows of both views.
#include "models/products/auto_node.h"
#include "models/products/product_models.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace qn {

class AppLocalizations;

enum class ServerGroupType { countryAuto, premium, relay, ipv6, global, vmess, vless, trojan, shadowsocks, hysteria2, anytls, standard, unsupported };
QString serverGroupTypeName(ServerGroupType type);
// "group_expanded_" + the type's name.
QString groupExpandedKey(ServerGroupType type);

namespace ServerGrouping {

inline constexpr const char* kZeroUuid = "00000000-0000-0000-0000-000000000000";

// "server_new_<address>_<port>_<protocol>" or "server_classic_<address>_<port>_<uuid>".
QString nodeKey(const ProductNode& node);
QString nodeName(const ProductNode& node);
QString nodeAddress(const ProductNode& node);
qint64 nodePort(const ProductNode& node);
// "vmess" for classic nodes, the protocol's name for new-system ones.
QString nodeProtocol(const ProductNode& node);
bool isDialable(const ProductNode& node);
// The package's new-system nodes, then its classic nodes, dialable or not.
QList<ProductNode> allNodes(const UserProductsResponse& product);

// The same nodes in the same order, read where the package holds them: its lists are shared, never
// copied, so the groups and rows of a package of thousands of nodes refer to each node by position.
class PackageNodes {
public:
    explicit PackageNodes(const UserProductsResponse& product);
    qsizetype size() const { return _newSystem.size() + _classic.size(); }
    // Whether these are the product's lists (its nodes did not change since).
    bool sameNodesAs(const UserProductsResponse& product) const;
    bool hasBothKinds() const { return !_newSystem.isEmpty() && !_classic.isEmpty(); }
    // A copy of one node, for a tap or a comparison.
    ProductNode at(qsizetype i) const;
    QString name(qsizetype i) const;
    QString address(qsizetype i) const;
    qint64 port(qsizetype i) const;
    QString protocol(qsizetype i) const;
    QString key(qsizetype i) const;
    QString countryCode(qsizetype i) const;
    bool dialable(qsizetype i) const;
    QString groupKey(qsizetype i) const;

private:
    template <typename F>
    decltype(auto) _visit(qsizetype i, F&& f) const {
        return i < _newSystem.size() ? f(_newSystem[i]) : f(_classic[i - _newSystem.size()]);
    }
    QList<NewSystemProduct> _newSystem;
    QList<UserClassicVmessProduct> _classic;
};

// Packages the selector offers: a readable, non-empty, non-zero uuid; sorted by name, then uuid.
QList<UserProductsResponse> validProducts(const QList<UserProductsResponse>& published);
// "<uuid>_<uuid>..." of the published order (empty text for a package without one).
QString productsSignature(const QList<UserProductsResponse>& published);

ServerGroupType groupTypeFromProtocol(const QString& protocol);
QString protocolDisplayName(const QString& protocol);
// The group key of one node: premium, relay, ipv6, global, unsupported or its protocol key.
QString groupKeyFor(const ProductNode& node);
// Fixed keys (premium, relay, ipv6, global, standard, unsupported) first, then protocol keys in
// order of first appearance.
std::vector<std::pair<QString, QList<ProductNode>>> groupServersByType(const QList<ProductNode>& nodes);
QList<ProductNode> sortServersWithinGroup(QList<ProductNode> nodes);
QStringList sortCountriesByProximityToAsia(const QStringList& codes);
QStringList sortCountriesWithOptimizedFirst(const std::vector<std::pair<QString, QList<ProductNode>>>& byCountry);

struct GroupEntry {
    enum class Kind { autoNode, countryHeader, server };
    Kind kind = Kind::server;
    std::optional<AutoNode> autoNode;
    QString countryCode;
    int count = 0;
    // Servers: the node's position among the nodes the entries were made over (for a package's
    // groups, its `allNodes` order).
    qsizetype nodeIndex = -1;
};

struct ServerGroup {
    ServerGroupType type = ServerGroupType::standard;
    QString title;  // stored title
    bool isProtocolGroup = false;
    bool expanded = false;
    int serverCount = 0;
    QList<GroupEntry> entries;
};

// The groups of one package in display order, each open one with its entries (a closed group has
// its count only); `expanded` answers the stored open state of a group type (none when nothing is
// stored).
std::vector<ServerGroup> buildGroups(const UserProductsResponse& product, const QList<AutoNode>& countryAutoNodes,
                                     const std::function<std::optional<bool>(ServerGroupType)>& expanded);
// The same over the package's nodes already at hand (`nodes` made from `product`).
std::vector<ServerGroup> buildGroups(const PackageNodes& nodes, const UserProductsResponse& product,
                                     const QList<AutoNode>& countryAutoNodes,
                                     const std::function<std::optional<bool>(ServerGroupType)>& expanded);
QList<GroupEntry> buildGroupEntries(const QList<AutoNode>& autoNodes, const QList<ProductNode>& servers);

} // namespace ServerGrouping
} // namespace qn
