#include "services/proxy_chain/proxy_chain_storage_service.h"

#include "core/crypto/crypto.h"
#include "exceptions/plain_exception.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"

namespace qn {

namespace {

// An id is only ever one of ours: hex digits, so it cannot reach outside its keys.
bool wellFormedId(const QString& id) {
    if (id.isEmpty() || id.size() > 64) return false;
    for (const QChar c : id)
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f'))) return false;
    return true;
}

std::optional<QString> secretOf(const Json& outbound, const QString& field) {
    const Json* holder = &outbound;
    std::string name = toStd(field);
    if (field == QLatin1String("obfs_password")) {
        if (!outbound.contains("obfs") || !outbound["obfs"].is_object()) return std::nullopt;
        holder = &outbound["obfs"];
        name = "password";
    }
    if (!holder->contains(name) || !(*holder)[name].is_string()) return std::nullopt;
    return toQString((*holder)[name].get<std::string>());
}

void eraseSecret(Json& outbound, const QString& field) {
    if (field == QLatin1String("obfs_password")) {
        if (outbound.contains("obfs") && outbound["obfs"].is_object()) outbound["obfs"].erase("password");
        return;
    }
    outbound.erase(toStd(field));
}

void putSecret(Json& outbound, const QString& field, const QString& value) {
    if (field == QLatin1String("obfs_password")) {
        if (!outbound.contains("obfs") || !outbound["obfs"].is_object()) return;
        outbound["obfs"]["password"] = toStd(value);
        return;
    }
    outbound[toStd(field)] = toStd(value);
}

} // namespace

QStringList ProxyChainStorageService::secretFields(const QString& protocol) {
    if (protocol == QLatin1String("vless") || protocol == QLatin1String("vmess")) return {QStringLiteral("uuid")};
    if (protocol == QLatin1String("tuic")) return {QStringLiteral("uuid"), QStringLiteral("password")};
    if (protocol == QLatin1String("hysteria2")) return {QStringLiteral("password"), QStringLiteral("obfs_password")};
    return {QStringLiteral("password")};
}

bool ProxyChainStorageService::isReady() const { return _store.isReady(); }

Task<std::optional<Json>> ProxyChainStorageService::getProxyConfig(std::optional<QString> id) {
    if (!id || !wellFormedId(*id)) co_return std::nullopt;
    const std::optional<Json> stored =
        co_await _store.readBlocking(configKey(*id), QStringLiteral("ProxyChainStorageService.getProxyConfig"), kReadLimitMs);
    if (!stored || !stored->is_object()) co_return std::nullopt;
    Json outbound = *stored;
    const QString protocol = outbound.contains("type") && outbound["type"].is_string()
                                 ? toQString(outbound["type"].get<std::string>())
                                 : QString();
    for (const auto& field : secretFields(protocol)) {
        const std::optional<QString> secret = co_await _keyring.readValue(secretKey(*id, field));
        if (secret) putSecret(outbound, field, *secret);
    }
    co_return outbound;
}

Task<QString> ProxyChainStorageService::storeProxyConfig(Json outbound) {
    if (!outbound.is_object() || !outbound.contains("type") || !outbound["type"].is_string())
        throw PlainException(QStringLiteral("Proxy config missing type"));
    const QString id = crypto::toHexLower(crypto::secureRandomBytes(16));
    const QString protocol = toQString(outbound["type"].get<std::string>());
    for (const auto& field : secretFields(protocol)) {
        const std::optional<QString> secret = secretOf(outbound, field);
        if (!secret) continue;
        co_await _keyring.writeValue(secretKey(id, field), *secret);
        eraseSecret(outbound, field);
    }
    const bool written =
        co_await _store.writeBlocking(configKey(id), outbound, QStringLiteral("ProxyChainStorageService.storeProxyConfig"));
    if (!written) throw PlainException(QStringLiteral("Failed to persist proxy chain configuration"));
    co_return id;
}

Task<> ProxyChainStorageService::deleteProxyConfig(std::optional<QString> id) {
    if (!id || !wellFormedId(*id)) co_return;
    const std::optional<Json> stored =
        co_await _store.readBlocking(configKey(*id), QStringLiteral("ProxyChainStorageService.deleteProxyConfig"), kReadLimitMs);
    const QString protocol = stored && stored->is_object() && stored->contains("type") && (*stored)["type"].is_string()
                                 ? toQString((*stored)["type"].get<std::string>())
                                 : QString();
    // Without the stored entry its protocol is unknown: every field a protocol keeps goes.
    const QStringList fields = protocol.isEmpty()
                                   ? QStringList{QStringLiteral("uuid"), QStringLiteral("password"), QStringLiteral("obfs_password")}
                                   : secretFields(protocol);
    for (const auto& field : fields) {
        const bool deleted = co_await _keyring.deleteValue(secretKey(*id, field));
        Q_UNUSED(deleted);
    }
    const bool removed = co_await _store.removeBlocking(configKey(*id), QStringLiteral("ProxyChainStorageService.deleteProxyConfig"));
    Q_UNUSED(removed);
}

} // namespace qn
