/*
 * Decides whether two node values mean the same server and finds the product a node belongs to.
 * Typed nodes, automatic nodes and stored JSON maps are first reduced to a common signature, which
 * doNodesMatch compares; the list searches in hasMatchingNodeIn and findProductForNodeIn rest on
 * that comparison. findMatchingNodeInProduct instead compares the fields directly, in a strict
 * pass and then a lenient one. Functions ending in In work on a record passed to them, while their
 * task counterparts read it from SelectedNodeStore first and treat a failed read as no record.
 */
#include "services/products/node_selection_service.h"

#include "core/log/log.h"
#include "services/products/selected_node_store.h"

namespace qn {

namespace {

// The common form in which nodes of different types are compared. An empty optional means the
// source didn't carry the value, and doNodesMatch mostly skips a check for which one side has
// none. A set autoNodeId marks an automatic node.
struct Signature {
    QString kind;
    std::optional<QString> autoNodeId;
    std::optional<QString> address;
    std::optional<qint64> port;
    std::optional<QString> protocol;
    std::optional<QString> uuid;
    std::optional<QString> productUuid;
    bool ignoresPort = false;
};

// Reads a field as text whatever its JSON type, so a number 443 becomes "443". Missing and null
// fields give none, but an empty string is returned as a present, empty value.
std::optional<QString> textOf(const Json& map, const char* key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return toQString(it->get_ref<const std::string&>());
    return toQString(dumpJson(*it));
}

// Reduces a qualified name to its last part in lower case: "Type.VMESS" becomes "vmess", and a
// name without a dot is just lowered.
QString lastDotPart(const QString& text) { return text.section(QLatin1Char('.'), -1).toLower(); }

bool isAuto(const NodeSelectionService::SelectedNode& node) {
    if (std::holds_alternative<AutoNode>(node)) return true;
    if (const auto* map = std::get_if<Json>(&node)) return AutoNode::isAutoNode(*map);
    return false;
}

// A present id wins, even an empty one. Otherwise a country code such as "us" gives
// "auto_country_US", and a map with neither gets the general selector's id.
std::optional<QString> autoNodeId(const NodeSelectionService::SelectedNode& node) {
    if (const auto* a = std::get_if<AutoNode>(&node)) return a->id;
    const auto* map = std::get_if<Json>(&node);
    if (!map) return QStringLiteral("auto_selector_node");
    if (auto id = textOf(*map, "id")) return id;
    if (auto code = textOf(*map, "countryCode"); code && !code->isEmpty())
        return QStringLiteral("auto_country_") + code->toUpper();
    return QStringLiteral("auto_selector_node");
}

// Gives none for a map that can't be compared, which doNodesMatch treats as no match. Automatic
// nodes are handled first, since they may come as an AutoNode or as a map and have no server
// address to compare.
std::optional<Signature> signatureOf(const NodeSelectionService::SelectedNode& node) {
    Signature s;
    if (isAuto(node)) {
        s.kind = QStringLiteral("auto");
        s.autoNodeId = autoNodeId(node);
        if (const auto* a = std::get_if<AutoNode>(&node)) s.productUuid = a->productUuid;
        else s.productUuid = textOf(std::get<Json>(node), "productUuid");
        return s;
    }
    if (const auto* p = std::get_if<ProductNode>(&node)) {
        s.kind = QStringLiteral("whmcs");
        if (const auto* n = std::get_if<NewSystemProduct>(p)) {
            s.address = n->address;
            s.port = n->port;
            s.protocol = NodeSelectionService::lowerProtocolName(n->protocolType);
            s.uuid = n->uuid;
            s.ignoresPort = n->protocolType == NewProtocolType::hysteria2;
        } else {
            const auto& c = std::get<UserClassicVmessProduct>(*p);
            s.address = c.address;
            s.port = c.port;
            s.protocol = QStringLiteral("vmess");
            s.uuid = c.uuid;
        }
        // A typed product node carries no product UUID here, so a caller that wants it checked
        // must pass it through MatchOptions.
        return s;
    }
    const Json& map = std::get<Json>(node);
    if (!map.is_object()) return std::nullopt;
    const QString type = textOf(map, "type").value_or(QString()).toLower();
    if (type == QLatin1String("xboard")) return std::nullopt;
    // Types other than these two become "unknown", which doNodesMatch accepts against every kind,
    // leaving the address and the other fields to decide.
    s.kind = type == QLatin1String("auto") || type == QLatin1String("whmcs") ? type : QStringLiteral("unknown");
    s.address = textOf(map, "address");
    if (!s.address) s.address = textOf(map, "server");
    const auto portIt = map.find("port");
    s.port = portIt != map.end() ? NodeSelectionService::_parsePort(*portIt) : std::nullopt;
    // Also reached when "port" is present but can't be parsed, not just when it is missing.
    if (!s.port && map.contains("client_port")) s.port = NodeSelectionService::_parsePort(map.at("client_port"));
    std::optional<QString> raw = textOf(map, "protocolType");
    if (!raw) raw = textOf(map, "protocol");
    if (!raw) raw = textOf(map, "network");
    s.protocol = NodeSelectionService::_normalizeProtocol(raw);
    // Tested on the raw text, because normalising keeps only the part after the last dot and could
    // drop the name looked for.
    s.ignoresPort = raw && NodeSelectionService::isHysteria2Protocol(*raw);
    s.uuid = textOf(map, "uuid");
    s.productUuid = textOf(map, "productUuid");
    if (!s.productUuid) s.productUuid = textOf(map, "packageUuid");
    return s;
}

} // namespace

QString NodeSelectionService::lowerProtocolName(NewProtocolType type) { return lastDotPart(enumText(type)); }

bool NodeSelectionService::compareProtocolTypes(const QString& a, const QString& b) {
    return a == b || lastDotPart(a) == lastDotPart(b);
}

bool NodeSelectionService::isHysteria2Protocol(const QString& value) {
    const QString v = value.toLower();
    return v.contains(QLatin1String("hysteria2")) || v.contains(QLatin1String("hy2"));
}

std::optional<QString> NodeSelectionService::_normalizeProtocol(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    return lastDotPart(*value);
}

// Accepts an integer or text holding one, so 443 and " 443 " both give 443. Fractional numbers,
// other text and other JSON types give none.
std::optional<qint64> NodeSelectionService::_parsePort(const Json& value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = toQString(value.get_ref<const std::string&>()).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

// Builds a text key from the identifying fields. A classic node at address n1, port 443 with UUID
// u gives "server_classic_n1_443_u"; a new-system key ends in the protocol name instead of a UUID.
// A stored map has a key only when it describes an automatic node.
std::optional<QString> NodeSelectionService::nodeKeyFor(const std::optional<SelectedNode>& node) {
    if (!node) return std::nullopt;
    if (const auto* a = std::get_if<AutoNode>(&*node)) return a->id;
    if (const auto* map = std::get_if<Json>(&*node)) {
        if (!AutoNode::isAutoNode(*map)) return std::nullopt;
        const auto id = textOf(*map, "id");
        return id && !id->isEmpty() ? *id : QStringLiteral("auto_selector_node");
    }
    const auto& p = std::get<ProductNode>(*node);
    if (const auto* n = std::get_if<NewSystemProduct>(&p))
        return QStringLiteral("server_new_%1_%2_%3").arg(n->address).arg(n->port).arg(lowerProtocolName(n->protocolType));
    const auto& c = std::get<UserClassicVmessProduct>(p);
    return QStringLiteral("server_classic_%1_%2_%3").arg(c.address).arg(c.port).arg(c.uuid);
}

// Needs both nodes and a signature for each. The product check comes first, then server nodes are
// compared by their fields and automatic nodes by their id. A missing address fails the match,
// while a missing port, protocol or UUID on either side is passed over.
bool NodeSelectionService::doNodesMatch(const std::optional<SelectedNode>& node1, const std::optional<SelectedNode>& node2,
                                        const MatchOptions& options) {
    if (!node1 || !node2) return false;
    const auto s1 = signatureOf(*node1);
    const auto s2 = signatureOf(*node2);
    if (!s1 || !s2) return false;
    const auto p = options.node1ProductUuid ? options.node1ProductUuid : s1->productUuid;
    const auto q = options.node2ProductUuid ? options.node2ProductUuid : s2->productUuid;
    // The check is one-sided: node2 decides whether it applies. If node2 has no product UUID it
    // passes; if node2 has one and node1 has none or a different one, the match fails. Swapping
    // the arguments can therefore change the result.
    if (options.checkProductUuid && q && (!p || *p != *q)) return false;
    if (!s1->autoNodeId && !s2->autoNodeId) {
        const QString unknown = QStringLiteral("unknown");
        if (s1->kind != unknown && s2->kind != unknown && s1->kind != s2->kind) return false;
        if (!s1->address || !s2->address || *s1->address != *s2->address) return false;
        // Ports count only when both are known and neither node is hysteria2, so hysteria2 nodes
        // at one address match across ports.
        if (!s1->ignoresPort && !s2->ignoresPort && s1->port && s2->port && *s1->port != *s2->port) return false;
        if (s1->protocol && s2->protocol && !compareProtocolTypes(*s1->protocol, *s2->protocol)) return false;
        if (s1->uuid && s2->uuid) return *s1->uuid == *s2->uuid;
        return true;
    }
    // An automatic node never matches a server node. Two automatic nodes with the same id are
    // still told apart by their products when both name one.
    if (!s1->autoNodeId || !s2->autoNodeId || *s1->autoNodeId != *s2->autoNodeId) return false;
    if (s1->productUuid && s2->productUuid) return *s1->productUuid == *s2->productUuid;
    return true;
}

// The selected node goes second on purpose, because doNodesMatch lets the second node decide
// whether products are compared. A selection without a product UUID can thus match the same node
// in several products.
bool NodeSelectionService::isNodeSelectedInProduct(const std::optional<SelectedNode>& node, const std::optional<SelectedNode>& selectedNode,
                                                   const std::optional<QString>& productUuid1, const std::optional<QString>& productUuid2) {
    if (!node) return false;
    MatchOptions o;
    o.checkProductUuid = true;
    o.node1ProductUuid = productUuid1;
    o.node2ProductUuid = productUuid2;
    return doNodesMatch(node, selectedNode, o);
}

namespace {
QString uuidPrefix(const QString& uuid) { return uuid.left(8); }

// Unlike textOf, doesn't convert other types: a field that isn't text is logged and counts as
// missing.
std::optional<QString> storedText(const std::optional<Json>& record, const char* key) {
    if (!record || !record->is_object()) return std::nullopt;
    const auto it = record->find(key);
    if (it == record->end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        log::warn(QStringLiteral("Error reading product UUID for node: ") + key + QStringLiteral(" is not text"));
        return std::nullopt;
    }
    return toQString(it->get<std::string>());
}

// A standard exception from the store becomes a warning and an empty result, so the searches built
// on this go on without a stored preference.
Task<std::optional<Json>> readStoredRecord() {
    try {
        std::optional<Json> record = co_await SelectedNodeStore::read(QStringLiteral("NodeSelectionService"));
        co_return record;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Error reading product UUID for node: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}
} // namespace

// Compares the node with the product's list of the same type only; a missing list counts as empty.
// Each list member goes first with this product's UUID and the wanted node second with the stored
// one, so without a stored UUID the product check passes.
bool NodeSelectionService::hasMatchingNodeIn(const UserProductsResponse& product, const SelectedNode& node, bool checkProductUuid,
                                             const std::optional<QString>& storedProductUuid) {
    const auto* p = std::get_if<ProductNode>(&node);
    if (!p) return false;  // automatic nodes and stored maps are not list members
    MatchOptions o;
    o.checkProductUuid = checkProductUuid;
    o.node1ProductUuid = product.tryGetUuid();
    o.node2ProductUuid = storedProductUuid;
    const std::optional<SelectedNode> wanted = node;
    if (std::holds_alternative<UserClassicVmessProduct>(*p)) {
        for (const auto& n : product.classic.value_or(QList<UserClassicVmessProduct>{}))
            if (doNodesMatch(SelectedNode(ProductNode(n)), wanted, o)) return true;
        return false;
    }
    for (const auto& n : product.newSystem.value_or(QList<NewSystemProduct>{}))
        if (doNodesMatch(SelectedNode(ProductNode(n)), wanted, o)) return true;
    return false;
}

Task<bool> NodeSelectionService::hasMatchingNode(UserProductsResponse product, SelectedNode node, bool checkProductUuid) {
    std::optional<QString> stored;
    // The store is read only when the product matters. If that read fails, the stored UUID stays
    // empty and the node is matched by its own fields.
    if (checkProductUuid) {
        const std::optional<Json> record = co_await readStoredRecord();
        stored = storedText(record, "productUuid");
    }
    co_return hasMatchingNodeIn(product, node, checkProductUuid, stored);
}

// Tries the product named in the stored record first, then every product in list order. If
// products A and B both hold the node and the record names B, the result is B although A comes
// first; without a usable record it is A.
std::optional<UserProductsResponse> NodeSelectionService::findProductForNodeIn(const std::optional<SelectedNode>& node,
                                                                               const QList<UserProductsResponse>& products,
                                                                               const std::optional<Json>& storedRecord) {
    if (!node) return std::nullopt;
    std::optional<QString> preferred = storedText(storedRecord, "productUuid");
    if (!preferred || preferred->isEmpty()) preferred = storedText(storedRecord, "packageUuid");
    // An empty UUID must not act as a preference, or it would single out a product whose own UUID
    // is empty.
    if (preferred && preferred->isEmpty()) preferred.reset();
    if (preferred)
        for (const auto& product : products)
            if (product.tryGetUuid() == preferred && hasMatchingNodeIn(product, *node, false, std::nullopt)) {
                log::info(QStringLiteral("Found node in its original product: ") + uuidPrefix(*preferred));
                return product;
            }
    for (const auto& product : products)
        if (hasMatchingNodeIn(product, *node, false, std::nullopt)) {
            log::info(QStringLiteral("Found node in different product: ") + uuidPrefix(product.tryGetUuid().value_or(QString())));
            return product;
        }
    return std::nullopt;
}

Task<std::optional<UserProductsResponse>> NodeSelectionService::findProductForNode(std::optional<SelectedNode> node,
                                                                                 QList<UserProductsResponse> products) {
    if (!node) co_return std::nullopt;
    const std::optional<Json> record = co_await readStoredRecord();
    co_return findProductForNodeIn(node, products, record);
}

// Returns the product's own entry rather than the node passed in, so the caller gets the current
// list's values. Strict and lenient matching are separate passes: an exact match late in the list
// beats a lenient one near its start.
std::optional<ProductNode> NodeSelectionService::findMatchingNodeInProduct(const SelectedNode& node,
                                                                           const UserProductsResponse& product) {
    const auto* p = std::get_if<ProductNode>(&node);
    if (!p) {
        log::info(QStringLiteral("Node type not matched"));
        return std::nullopt;
    }
    // A classic node whose product has no classic list skips this block and ends at the "not
    // matched" exit below, as a new-system node does without its list.
    if (const auto* c = std::get_if<UserClassicVmessProduct>(p); c && product.classic) {
        for (const auto& n : *product.classic)
            if (n.address == c->address && n.port == c->port && n.uuid == c->uuid) {
                log::info(QStringLiteral("Found exact matching classic node"));
                return ProductNode{n};
            }
        // Accepts a changed UUID: a node saved as n1, port 443, UUID u1 still finds the entry n1,
        // port 443, UUID u2.
        for (const auto& n : *product.classic)
            if (n.address == c->address && n.port == c->port) {
                log::info(QStringLiteral("Found lenient matching classic node (address+port only)"));
                return ProductNode{n};
            }
        log::info(QStringLiteral("No matching classic node found after all attempts"));
        return std::nullopt;
    }
    if (const auto* ns = std::get_if<NewSystemProduct>(p); ns && product.newSystem) {
        const bool hy2 = ns->protocolType == NewProtocolType::hysteria2;
        const QString proto = lowerProtocolName(ns->protocolType);
        for (const auto& n : *product.newSystem) {
            if (n.address != ns->address || (!hy2 && n.port != ns->port)) continue;
            if (!compareProtocolTypes(lowerProtocolName(n.protocolType), proto)) continue;
            // UUIDs rule an entry out only when both sides have one and they differ.
            if (n.uuid && ns->uuid && *n.uuid != *ns->uuid) continue;
            log::info(n.uuid && ns->uuid ? QStringLiteral("Found exact matching new system node with matching UUID")
                                         : QStringLiteral("Found exact matching new system node (UUID check skipped)"));
            return ProductNode{n};
        }
        // Drops the port and UUID checks, so a node saved with port 443 is still found after its
        // entry moved to 8443, provided address and protocol agree. The first such entry wins.
        for (const auto& n : *product.newSystem)
            if (n.address == ns->address && compareProtocolTypes(lowerProtocolName(n.protocolType), proto)) {
                log::info(QStringLiteral("Found lenient matching new system node (address+protocol only)"));
                return ProductNode{n};
            }
        log::info(QStringLiteral("No matching new system node found after all attempts: no node with this address "
                                 "and protocol"));
        return std::nullopt;
    }
    log::info(QStringLiteral("Node type not matched"));
    return std::nullopt;
}

// Fills in missing bookkeeping fields in place and leaves existing values alone. True means the
// record was changed; a value that isn't an object is left as it is and gives false.
bool NodeSelectionService::normalizeStoredNodeMap(Json& record) {
    if (!record.is_object()) return false;
    bool added = false;
    if (!record.contains("schemaVersion")) {
        record["schemaVersion"] = 2;
        added = true;
    }
    if (!record.contains("savedAt")) {
        record["savedAt"] = SelectedNodeStore::localTimestamp().toStdString();
        added = true;
    }
    return added;
}

// Returns the stored UUIDs only if the record describes this very server. Address and port must
// both be present and equal; a port stored as the text "443" equals 443. Either UUID may still be
// empty in the result when its field is missing or not text.
std::optional<StoredNodeUuidIdentity> NodeSelectionService::storedNodeUuidIdentityIn(const std::optional<Json>& record,
                                                                                    const NewSystemProduct& node) {
    if (!record || !record->is_object()) return std::nullopt;
    const auto address = record->find("address");
    if (address == record->end() || !address->is_string() || toQString(address->get<std::string>()) != node.address) return std::nullopt;
    const auto port = record->find("port");
    if (port == record->end() || _parsePort(*port) != std::optional<qint64>(node.port)) return std::nullopt;
    auto text = [&record](const char* key) -> std::optional<QString> {
        const auto it = record->find(key);
        if (it == record->end() || !it->is_string()) return std::nullopt;
        return toQString(it->get<std::string>());
    };
    return StoredNodeUuidIdentity{text("nodeUuid"), text("productUuid")};
}

Task<std::optional<StoredNodeUuidIdentity>> NodeSelectionService::readStoredNodeUuidIdentityFor(NewSystemProduct node) {
    try {
        const std::optional<Json> record =
            co_await SelectedNodeStore::read(QStringLiteral("NodeSelectionService.readStoredNodeUuidIdentityFor"));
        co_return storedNodeUuidIdentityIn(record, node);
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("⚠️ Error reading stored node: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

// Prefers the product UUID stored for this address and port over that of the product passed in.
// The result is an empty string when neither has one, so the caller has to allow for that.
Task<QString> NodeSelectionService::userUuidForNewSystemNode(NewSystemProduct node, UserProductsResponse product) {
    const std::optional<StoredNodeUuidIdentity> stored = co_await readStoredNodeUuidIdentityFor(node);
    if (stored && stored->productUuid && !stored->productUuid->isEmpty()) {
        QString chosen = *stored->productUuid;
        co_return chosen;
    }
    QString own = product.uuid.value_or(QString());
    co_return own;
}

} // namespace qn
