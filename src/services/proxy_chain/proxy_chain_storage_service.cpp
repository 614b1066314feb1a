#include "services/proxy_chain/proxy_chain_storage_service.h"

#include "core/crypto/crypto.h"
#include "exceptions/plain_exception.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_storage_service.h"

#include <QDateTime>
#include <QUuid>

namespace qn {

namespace {

// An id is only ever one of ours (milliseconds, "_", hex digits; older ids were hex alone), so it
// cannot reach outside its keys.
bool wellFormedId(const QString& id) {
    if (id.isEmpty() || id.size() > 64) return false;
    for (const QChar c : id)
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')) && c != QLatin1Char('_')) return false;
    return true;
}

QString typeOf(const Json& outbound) {
    return outbound.is_object() && outbound.contains("type") && outbound["type"].is_string()
               ? toQString(outbound["type"].get<std::string>())
               : QString();
}

QString fieldText(const Json& v) { return v.is_string() ? toQString(v.get<std::string>()) : toQString(dumpJson(v)); }

// Keys that carry the same secrets under another name.
QStringList alternateKeys(const QString& protocol) {
    if (protocol == QLatin1String("vmess") || protocol == QLatin1String("vless")) return {QStringLiteral("id"), QStringLiteral("user")};
    if (protocol == QLatin1String("anytls")) return {QStringLiteral("auth"), QStringLiteral("uuid")};
    if (protocol == QLatin1String("hysteria2"))
        return {QStringLiteral("uuid"), QStringLiteral("obfs-password"), QStringLiteral("obfs_password"), QStringLiteral("obfsParam")};
    if (protocol == QLatin1String("socks") || protocol == QLatin1String("http")) return {QStringLiteral("user"), QStringLiteral("pass")};
    return {};
}

// The fields written to the keyring on store, each as its text.
QList<QPair<QString, QString>> extractSensitiveFields(const Json& o, const QString& protocol) {
    QList<QPair<QString, QString>> out;
    auto take = [&](const char* key) {
        if (o.contains(key) && !o[key].is_null()) out.append({QString::fromLatin1(key), fieldText(o[key])});
    };
    if (protocol == QLatin1String("vmess") || protocol == QLatin1String("vless")) {
        take("uuid");
        take("alter_id");
        take("flow");
    } else if (protocol == QLatin1String("trojan") || protocol == QLatin1String("anytls") || protocol == QLatin1String("shadowsocks")) {
        take("password");
    } else if (protocol == QLatin1String("hysteria2")) {
        take("password");
        take("auth");
        if (o.contains("obfs") && o["obfs"].is_object() && o["obfs"].contains("password") && !o["obfs"]["password"].is_null())
            out.append({QStringLiteral("obfs_password"), fieldText(o["obfs"]["password"])});
    } else if (protocol == QLatin1String("socks") || protocol == QLatin1String("http")) {
        take("username");
        take("password");
    }
    return out;
}

Json removeSensitiveFields(Json o, const QString& protocol) {
    for (const QString& field : ProxyChainStorageService::secretFields(protocol)) {
        if (field == QLatin1String("obfs_password")) {
            if (o.contains("obfs") && o["obfs"].is_object()) o["obfs"].erase("password");
        } else {
            o.erase(toStd(field));
        }
    }
    for (const QString& key : alternateKeys(protocol)) o.erase(toStd(key));
    return o;
}

QStringList writtenFieldNames(const QString& protocol) {
    if (protocol == QLatin1String("vmess") || protocol == QLatin1String("vless"))
        return {QStringLiteral("uuid"), QStringLiteral("alter_id"), QStringLiteral("flow")};
    if (protocol == QLatin1String("hysteria2"))
        return {QStringLiteral("password"), QStringLiteral("auth"), QStringLiteral("obfs_password")};
    return ProxyChainStorageService::secretFields(protocol);
}

// Every name a protocol may have written to the keyring, for an entry whose protocol is unknown.
QStringList everySecretName() {
    return {QStringLiteral("uuid"),     QStringLiteral("alter_id"), QStringLiteral("flow"),         QStringLiteral("password"),
            QStringLiteral("auth"),     QStringLiteral("obfs_password"), QStringLiteral("username")};
}

} // namespace

QStringList ProxyChainStorageService::secretFields(const QString& protocol) {
    if (protocol == QLatin1String("vmess")) return {QStringLiteral("uuid"), QStringLiteral("alter_id")};
    if (protocol == QLatin1String("vless")) return {QStringLiteral("uuid"), QStringLiteral("flow")};
    if (protocol == QLatin1String("trojan") || protocol == QLatin1String("shadowsocks") || protocol == QLatin1String("anytls"))
        return {QStringLiteral("password")};
    if (protocol == QLatin1String("hysteria2"))
        return {QStringLiteral("password"), QStringLiteral("auth"), QStringLiteral("obfs_password")};
    if (protocol == QLatin1String("socks") || protocol == QLatin1String("http"))
        return {QStringLiteral("username"), QStringLiteral("password")};
    return {};
}

QString ProxyChainStorageService::generateConfigId() {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_') + uuid.left(8);
}

bool ProxyChainStorageService::isReady() const { return _store.isReady(); }

std::optional<bool> ProxyChainStorageService::hasStoredConfig(const QString& id) {
    if (!wellFormedId(id)) return false;
    return _store.hasDataStrict(configKey(id), QStringLiteral("proxy_chain_readiness"));
}

Task<std::optional<Json>> ProxyChainStorageService::getProxyConfig(std::optional<QString> id) {
    if (!id || !wellFormedId(*id)) co_return std::nullopt;
    const std::optional<Json> stored =
        co_await _store.readBlocking(configKey(*id), QStringLiteral("ProxyChainStorageService.getProxyConfig"), kReadLimitMs);
    if (!stored || !stored->is_object()) co_return std::nullopt;
    Json outbound = *stored;
    const QString protocol = typeOf(outbound);
    if (protocol.isEmpty()) co_return outbound;
    for (const auto& field : secretFields(protocol)) {
        const std::optional<QString> secret = co_await _keyring.readValue(secretKey(*id, field));
        if (!secret) continue;
        if (field == QLatin1String("obfs_password")) {
            Json obfs = outbound.contains("obfs") && outbound["obfs"].is_object() ? outbound["obfs"] : Json::object();
            obfs["password"] = toStd(*secret);
            outbound["obfs"] = obfs;
        } else {
            outbound[toStd(field)] = toStd(*secret);
        }
    }
    co_return outbound;
}

Task<QString> ProxyChainStorageService::storeProxyConfig(Json outbound) {
    const QString id = generateConfigId();
    const QString protocol = typeOf(outbound);
    if (!outbound.is_object() || !outbound.contains("type") || outbound["type"].is_null())
        throw PlainException(QStringLiteral("Proxy config missing type"));
    const auto secrets = extractSensitiveFields(outbound, protocol);
    QStringList written;
    for (const auto& [field, value] : secrets) {
        co_await _keyring.writeValue(secretKey(id, field), value);
        written << field;
    }
    const Json plain = removeSensitiveFields(outbound, protocol);
    const bool stored =
        co_await _store.writeBlocking(configKey(id), plain, QStringLiteral("ProxyChainStorageService.storeProxyConfig"));
    if (!stored) {
        // Secrets of an entry that was never written would stay in the keyring with nothing naming them.
        for (const QString& field : written) {
            const bool deleted = co_await _keyring.deleteValue(secretKey(id, field));
            Q_UNUSED(deleted);
        }
        throw PlainException(QStringLiteral("Failed to persist proxy chain configuration"));
    }
    co_return id;
}

Task<> ProxyChainStorageService::deleteProxyConfig(std::optional<QString> id) {
    if (!id || !wellFormedId(*id)) co_return;
    const std::optional<Json> stored =
        co_await _store.readBlocking(configKey(*id), QStringLiteral("ProxyChainStorageService.deleteProxyConfig"), kReadLimitMs);
    const QString protocol = stored ? typeOf(*stored) : QString();
    // Without a readable entry its protocol is unknown: every name a protocol may have written goes;
    // with it, every name the store wrote for that protocol (a VMess "flow" too).
    const QStringList fields = protocol.isEmpty() ? everySecretName() : writtenFieldNames(protocol);
    for (const auto& field : fields) {
        const bool deleted = co_await _keyring.deleteValue(secretKey(*id, field));
        Q_UNUSED(deleted);
    }
    const bool removed = co_await _store.removeBlocking(configKey(*id), QStringLiteral("ProxyChainStorageService.deleteProxyConfig"));
    Q_UNUSED(removed);
}

} // namespace qn
