#pragma once
// The user's exit proxies on disk: the outbound without its secrets in the key-value store, each
// secret in the keyring, merged back when the generator reads it.
#include "services/proxy_chain/proxy_chain_readiness_service.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace qn {

class SafeStorageService;
class SecureStorageService;

class ProxyChainStorageService final : public ProxyChainStorage {
public:
    static constexpr qint64 kReadLimitMs = 2000;

    ProxyChainStorageService(SafeStorageService& store, SecureStorageService& keyring) : _store(store), _keyring(keyring) {}

    Task<std::optional<Json>> getProxyConfig(std::optional<QString> id) override;
    bool isReady() const override;
    // A new id; throws PlainException when the outbound has no "type" or the store refuses it.
    Task<QString> storeProxyConfig(Json outbound);
    Task<> deleteProxyConfig(std::optional<QString> id);

    // The members of a protocol read back from the keyring and left out of the key-value copy
    // ("obfs_password" is "password" inside "obfs").
    static QStringList secretFields(const QString& protocol);
    // Milliseconds since the epoch, "_", and the first 8 hex digits of a random UUID.
    static QString generateConfigId();
    // Whether the entry is there; nothing when the store cannot tell (not ready, unreadable).
    std::optional<bool> hasStoredConfig(const QString& id) override;
    static QString configKey(const QString& id) { return QStringLiteral("proxy_chain_") + id + QStringLiteral("_config"); }
    static QString secretKey(const QString& id, const QString& field) {
        return QStringLiteral("proxy_chain_") + id + QLatin1Char('_') + field;
    }

private:
    SafeStorageService& _store;
    SecureStorageService& _keyring;
};

} // namespace qn
