#include "services/products/refresh_service.h"

#include "core/async/worker_call.h"
#include "core/json/json_text.h"
#include "core/log/log.h"
#include "models/products/country.h"
#include "utils/common_utils.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace qn {

namespace {

// Build settings for REALITY nodes that name no server name or short id.
const QString kDefaultRealityServerName = QStringLiteral("www.microsoft.com");
const QString kDefaultRealityShortId = QStringLiteral("6b");

QString textOf(const Json& v) {
    if (v.is_string()) return toQString(v.get_ref<const std::string&>());
    return toQString(dumpJson(v));
}

const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// Text form of a member; empty when absent.
QString textMember(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    return v ? textOf(*v) : QString();
}

// A panel value that must be text when present.
std::optional<QString> optText(const Json& obj, const char* key) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not text");
    return toQString(v->get_ref<const std::string&>());
}

qint64 firstInt(const Json& pkg, std::initializer_list<const char*> keys) {
    Json list = Json::array();
    for (const char* k : keys) list.push_back(pkg.is_object() ? pkg.value(k, Json()) : Json());
    return parseIntTolerantFirst(list);
}

qint64 singleInt(const Json& pkg, const char* key) { return parseIntTolerant(pkg.value(key, Json())); }

std::optional<qint64> parseIntStrict(const QString& text) {
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

UserProductsResponse baseProduct() {
    UserProductsResponse p;
    p.result = QStringLiteral("success");
    p.email = QString();
    p.message = QString();
    return p;
}

// The new-system and empty forms share their counters and name.
void fillNewSystemCounters(UserProductsResponse& p, const Json& pkg) {
    p.name = optText(pkg, "package_name");
    if (!p.name) p.name = optText(pkg, "package");
    if (!p.name) p.name = QStringLiteral("Unknown Package");
    p.u = firstInt(pkg, {"upload", "u"});
    p.d = firstInt(pkg, {"download", "d"});
    p.transferEnable = firstInt(pkg, {"transfer_enable", "traffic"});
    p.uuid = optText(pkg, "uuid");
}

const Json* nodeList(const Json& pkg, const char* key) {
    const Json* v = member(pkg, key);
    if (v && !v->is_array()) throw std::invalid_argument(std::string("\"") + key + "\" is not a list");
    return v;
}

} // namespace

void RefreshService::clearCache() {
    _lastConvertedProducts.reset();
    _lastConvertedProductTexts.reset();
}

Json RefreshService::parseNetworkSettings(const Json& value) {
    if (value.is_object()) return value;
    if (value.is_string()) {
        const QString t = toQString(value.get_ref<const std::string&>()).trimmed();
        if (t.isEmpty()) return nullptr;
        auto parsed = parseJson(t.toUtf8());
        if (parsed && parsed->is_object()) return *parsed;
    }
    return nullptr;
}

bool RefreshService::isRealityVlessNode(const Json& n) {
    if (textMember(n, "type").toLower() != QLatin1String("vless")) return false;
    if (textMember(n, "tls").toLower() == QLatin1String("reality")) return true;
    const Json s = parseNetworkSettings(n.value("network_settings_json", Json()));
    if (textMember(s, "security").toLower() == QLatin1String("reality")) return true;
    if (member(n, "encryption") && !textMember(n, "encryption").isEmpty()) return true;
    return member(n, "public_key") && !textMember(n, "public_key").isEmpty();
}

std::optional<QString> RefreshService::_firstFromArray(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    for (const auto& e : value)
        if (e.is_string() && !e.get_ref<const std::string&>().empty()) return toQString(e.get_ref<const std::string&>());
    return std::nullopt;
}

namespace {
QString resolveReality(const Json& n, const char* listKey, const char* panelKey, const QString& fallback) {
    const Json s = RefreshService::parseNetworkSettings(n.value("network_settings_json", Json()));
    if (const Json* rs = member(s, "realitySettings"); rs && rs->is_object()) {
        if (auto v = RefreshService::_firstFromArray(rs->value(listKey, Json()))) return *v;
    }
    if (auto v = RefreshService::_firstFromArray(s.is_object() ? s.value(listKey, Json()) : Json())) return *v;
    const QString panel = textMember(n, panelKey);
    return panel.isEmpty() ? fallback : panel;
}
} // namespace

QString RefreshService::resolveRealityServerName(const Json& n) {
    return resolveReality(n, "serverNames", "snidomain", kDefaultRealityServerName);
}

QString RefreshService::resolveRealityShortId(const Json& n) {
    return resolveReality(n, "shortIds", "short_id", kDefaultRealityShortId);
}

qint64 RefreshService::_calculatePort(const QString&, const Json& n) {
    // A Hysteria2 node with a single port dials that port, like every other protocol.
    return parseIntStrict(textMember(n, "client_port")).value_or(0);
}

void RefreshService::_handleClassicNodes(QList<UserProductsResponse>& out, const Json& pkg, const Json& nodes) {
    QList<UserClassicVmessProduct> converted;
    for (const auto& element : nodes) {
        const QStringList parts = textOf(element).split(QLatin1Char('|'));
        if (parts.size() < 9) continue;
        try {
            UserClassicVmessProduct n;
            n.name = parts[0];
            n.address = parts[1];
            const auto port = parseIntStrict(parts[2]);
            if (!port) throw std::invalid_argument("port is not an integer");
            n.port = *port;
            n.tls = parts[3].toLower() == QLatin1String("tls");
            n.host = parts[4];
            n.wsPath = parts[7];
            n.network = networkTypeFromWire(parts[8]);
            n.crypto = UserProductCrypto::none;
            n.uuid = optText(pkg, "uuid").value_or(QString());
            n.region = getCountryFromName(n.name);
            converted.push_back(std::move(n));
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("Error parsing classic node: ") + QString::fromUtf8(e.what()));
        }
    }
    if (converted.isEmpty()) return;
    UserProductsResponse p = baseProduct();
    p.name = optText(pkg, "package");
    if (!p.name) p.name = QStringLiteral("v2old");
    p.u = firstInt(pkg, {"u", "usage"});
    p.d = singleInt(pkg, "d");
    p.transferEnable = singleInt(pkg, "traffic");
    p.uuid = optText(pkg, "uuid");
    p.dueDate = optText(pkg, "due_date");
    p.classic = std::move(converted);
    p.newSystem = QList<NewSystemProduct>{};
    out.push_back(std::move(p));
}

void RefreshService::_handleNewNodes(QList<UserProductsResponse>& out, const Json& pkg, const Json& nodes) {
    QList<NewSystemProduct> converted;
    for (const auto& n : nodes) {
        try {
            if (!n.is_object()) throw std::invalid_argument("node is not an object");
            const QString t = textMember(n, "type").toLower();
            const QString c = textMember(n, "client_port");
            const bool reality = isRealityVlessNode(n);
            const bool hyRange = t == QLatin1String("hysteria2") && c.contains(QLatin1Char('-'));
            NewSystemProduct node;
            node.port = hyRange ? parseIntStrict(c.section(QLatin1Char('-'), 0, 0)).value_or(0) : _calculatePort(t, n);
            node.name = optText(n, "name").value_or(QString());
            node.address = optText(n, "address").value_or(QString());
            node.protocolType = newProtocolTypeFromWire(t);
            node.serverKey = optText(n, "server_key");
            node.method = optText(n, "encryption");
            node.password = optText(n, "password");
            node.obfsPassword = optText(n, t == QLatin1String("hysteria2") ? "encryption" : "obfs_password");
            node.serverName = reality ? std::optional<QString>(resolveRealityServerName(n)) : optText(n, "snidomain");
            const bool vlessKey = t == QLatin1String("vless") && !textMember(n, "encryption").isEmpty();
            node.publicKey = optText(n, vlessKey ? "encryption" : "public_key");
            node.shortId = reality ? std::optional<QString>(resolveRealityShortId(n)) : optText(n, "short_id");
            node.tls = textMember(n, "tls").toLower() == QLatin1String("tls");
            node.wsPath = optText(n, "ws_path");
            node.sni = optText(n, "snidomain");
            node.uuid = optText(pkg, "uuid").value_or(QString());
            node.flow = optText(n, "flow");
            node.fingerprint = optText(n, "fingerprint");
            node.country = optText(n, "country");
            const Json insecure = n.value("allow_insecure", Json());
            node.allowInsecure = (insecure.is_boolean() && insecure.get<bool>()) ||
                                 (insecure.is_number() && insecure.get<double>() == 1.0) ||
                                 (insecure.is_string() && insecure.get_ref<const std::string&>() == "1");
            node.networkSettingsJson = parseNetworkSettings(n.value("network_settings_json", Json()));
            if (hyRange) node.clientPortRange = c;
            if (const Json* sl = member(n, "speed_limit")) {
                if (!sl->is_number_integer()) throw std::invalid_argument("\"speed_limit\" is not an integer");
                node.speedLimit = sl->get<qint64>();
            }
            converted.push_back(std::move(node));
        } catch (const std::exception& e) {
            log::warn(QStringLiteral("Error parsing new node: ") + QString::fromUtf8(e.what()));
        }
    }
    if (converted.isEmpty()) return;
    UserProductsResponse p = baseProduct();
    fillNewSystemCounters(p, pkg);
    p.dueDate = optText(pkg, "next_due_date");
    p.classic = QList<UserClassicVmessProduct>{};
    p.newSystem = std::move(converted);
    out.push_back(std::move(p));
}

void RefreshService::_handleEmptyPackage(QList<UserProductsResponse>& out, const Json& pkg) {
    UserProductsResponse p = baseProduct();
    fillNewSystemCounters(p, pkg);
    p.dueDate = optText(pkg, "next_due_date");
    if (!p.dueDate) p.dueDate = optText(pkg, "due_date");
    p.classic = QList<UserClassicVmessProduct>{};
    p.newSystem = QList<NewSystemProduct>{};
    out.push_back(std::move(p));
}

namespace {

// One package's products, read in place; a package that cannot be converted is logged and left out.
void convertPackageInto(QList<UserProductsResponse>& out, const Json& pkg) {
    try {
        if (!pkg.is_object()) throw std::invalid_argument("package is not an object");
        if (const Json* nodes = nodeList(pkg, "nodes"); nodes && !nodes->empty()) {
            RefreshService::_handleClassicNodes(out, pkg, *nodes);
        } else if (const Json* node = nodeList(pkg, "node"); node && !node->empty()) {
            RefreshService::_handleNewNodes(out, pkg, *node);
        } else {
            RefreshService::_handleEmptyPackage(out, pkg);
        }
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("Error converting package: ") + QString::fromUtf8(e.what()));
    }
}

// Kept for the session: without the room the writing grew it by (up to as much again).
std::string textOfMap(const Json& map) {
    std::string text;
    appendJsonText(text, map);
    text.shrink_to_fit();
    return text;
}

// What the worker hands back: the products as read back from their maps, and each map's text.
struct Converted {
    QList<UserProductsResponse> records;
    std::vector<std::string> texts;
};

// Package by package, product by product: a product's map is made, written as text and read back,
// and the product and its map are let go before the next one is made, so a sign-in of thousands
// of nodes holds its records about once, never all maps at once.
std::shared_ptr<Converted> convertAndReadBack(const std::vector<const Json*>& packages) {
    auto converted = std::make_shared<Converted>();
    for (const Json* pkg : packages) {
        QList<UserProductsResponse> made;
        convertPackageInto(made, *pkg);
        for (UserProductsResponse& product : made) {
            const Json map = product.toJson();
            product = UserProductsResponse{};
            converted->texts.push_back(textOfMap(map));
            converted->records.push_back(UserProductsResponse::fromJson(map));
        }
    }
    return converted;
}

void logDropped(const Json& element) {
    log::warn(QStringLiteral("❌ Dropped unsupported package during local conversion: not a JSON object (") +
              QString::fromLatin1(element.type_name()) + QLatin1Char(')'));
}

} // namespace

#ifdef QN_TEST_BUILD
QList<UserProductsResponse> RefreshService::_convertPackagesSync(const QList<V2RayServicePackage>& packages) {
    QList<UserProductsResponse> out;
    for (const auto& package : packages) convertPackageInto(out, package.data);
    return out;
}
#endif

Task<QList<UserProductsResponse>> RefreshService::convertPackagesToUserProducts(QList<V2RayServicePackage> packages) {
    // Read in place: the caller's list (often still held by the sign-in) is neither copied nor detached.
    auto owner = std::make_shared<const QList<V2RayServicePackage>>(std::move(packages));
    std::vector<const Json*> objects;
    objects.reserve(size_t(owner->size()));
    for (const V2RayServicePackage& p : *owner) {
        if (p.data.is_object()) objects.push_back(&p.data);
        else logDropped(p.data);
    }
    // Only unsupported packages: nothing converted, the last conversion stays remembered.
    if (objects.empty() && !owner->isEmpty()) co_return QList<UserProductsResponse>{};
    co_return co_await _convertInPlaceRead(std::move(owner), std::move(objects));
}

Task<QList<UserProductsResponse>> RefreshService::convertPackagesToUserProducts(QList<Json> packages) {
    auto owner = std::make_shared<const QList<Json>>(std::move(packages));
    std::vector<const Json*> objects;
    objects.reserve(size_t(owner->size()));
    for (const Json& p : *owner) {
        if (p.is_object()) objects.push_back(&p);
        else logDropped(p);
    }
    if (objects.empty() && !owner->isEmpty()) co_return QList<UserProductsResponse>{};
    co_return co_await _convertInPlaceRead(std::move(owner), std::move(objects));
}

Task<QList<UserProductsResponse>> RefreshService::_convertInPlaceRead(std::shared_ptr<const void> owner,
                                                                      std::vector<const Json*> packages) {
    if (packages.empty()) {
        _lastConvertedProducts = QList<UserProductsResponse>{};
        _lastConvertedProductTexts = std::vector<std::string>{};
        co_return QList<UserProductsResponse>{};
    }
    // Only the maps' text is kept, one string per product (what the cache and the selected product's
    // record store, byte for byte): the maps' tree is several times its size.
    std::optional<QList<UserProductsResponse>> products;
    std::vector<std::string> texts;
    const Liveness alive = _scope.watch();
    try {
        bool fail = false;
        std::function<void()> before;
#ifdef QN_TEST_BUILD
        fail = failWorkerForTest;
        before = beforeWorkerForTest;
#endif
        if (fail) throw std::runtime_error("worker failed");
        // The worker's result is shared, not copied, out of the wait.
        auto work = [owner, packages, before]() {
            if (before) before();
            return convertAndReadBack(packages);
        };
        std::shared_ptr<Converted> converted = co_await runOnWorker(std::move(work), _scope.token());
        if (!alive) throw OperationCancelled();
        products = std::move(converted->records);
        texts = std::move(converted->texts);
    } catch (const OperationCancelled&) {
        // The service went away (or the process ends) while the worker ran: nothing of it is touched.
        throw;
    } catch (const std::exception& e) {
        log::warn(QStringLiteral("[RefreshService.convertPackagesToUserProducts] worker failed, converting in place: ") +
                  QString::fromUtf8(e.what()));
    }
    if (!products) {
        QList<UserProductsResponse> made;
        for (const Json* pkg : packages) convertPackageInto(made, *pkg);
        texts.clear();
        texts.reserve(size_t(made.size()));
        for (const auto& p : made) texts.push_back(textOfMap(p.toJson()));
        products = std::move(made);
    }
    // The packages' tree goes as soon as the products exist (unless the caller still holds it).
    packages.clear();
    owner.reset();
    _lastConvertedProducts = *products;
    _lastConvertedProductTexts = std::move(texts);
    co_return *products;
}

} // namespace qn
