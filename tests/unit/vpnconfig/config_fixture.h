#pragma once
// Fakes and nodes shared by the document tests: a machine that answers the administrator check as
// told, a remote configuration held in a map, an exit-proxy store, and a package with one node of
// every protocol.
#include "core/json/json.h"
#include "models/products/product_models.h"
#include "models/remote_config.h"
#include "services/proxy_chain/proxy_chain_readiness_service.h"
#include "services/vpn/config/config_adapter_service.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <map>
#include <set>

namespace qn::test {

inline const QString kUserUuid = QStringLiteral("0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f");
inline const QString kProductUuid = QStringLiteral("pkg-7f3e");
inline const char* kRealityKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA";

class FakeHost final : public ConfigAdapterHost {
public:
    bool admin = false;
    bool adminThrows = false;
    bool nftables = false;
    int persisted = 0;
    QList<dns_section::InterfaceAddress> addresses;
    QString supportDir;
    std::optional<QString> lastGoodKey;
    QStringList apiOrigins;
    int lastGoodKeyReads = 0;

    Task<bool> checkAdminPrivileges() override {
        if (adminThrows) throw std::runtime_error("native side gone");
        co_return admin;
    }
    Task<bool> hasNftablesSupport() override { co_return nftables; }
    Task<> persistAdminStatus(SavedSettings) override {
        ++persisted;
        co_return;
    }
    QList<dns_section::InterfaceAddress> localIpv4Addresses() override { return addresses; }
    QString appSupportDir() override { return supportDir; }
    Task<std::optional<QString>> lastGoodAutoNodeKey() override {
        ++lastGoodKeyReads;
        std::optional<QString> copy = lastGoodKey;
        co_return copy;
    }
    QStringList knownApiOrigins() override { return apiOrigins; }
};

class FakeRemote final : public RemoteConfigLookup {
public:
    std::map<QString, Json> values;
    std::set<QString> forced;

    void set(const QString& key, Json value, bool force = false) {
        values[key] = std::move(value);
        if (force) forced.insert(key);
    }
    std::optional<bool> getBool(const QString& key) const override {
        auto it = values.find(key);
        if (it == values.end() || !it->second.is_boolean()) return std::nullopt;
        return it->second.get<bool>();
    }
    std::optional<qint64> getInt(const QString& key) const override {
        auto it = values.find(key);
        if (it == values.end() || !it->second.is_number_integer()) return std::nullopt;
        return it->second.get<qint64>();
    }
    std::optional<QString> getString(const QString& key) const override {
        auto it = values.find(key);
        if (it == values.end() || !it->second.is_string()) return std::nullopt;
        return toQString(it->second.get<std::string>());
    }
    bool isForceOverrideActive(const QString& key) const override { return forced.count(key) > 0; }
    std::optional<QStringList> getStringList(const QString& key) const override {
        auto it = values.find(key);
        if (it == values.end() || !it->second.is_array()) return std::nullopt;
        QStringList out;
        for (const auto& e : it->second) out << toQString(e.is_string() ? e.get<std::string>() : e.dump());
        return out;
    }
    std::optional<QList<QPair<QString, QString>>> getStringMap(const QString& key) const override {
        auto it = values.find(key);
        if (it == values.end() || !it->second.is_object()) return std::nullopt;
        QList<QPair<QString, QString>> out;
        for (auto m = it->second.begin(); m != it->second.end(); ++m)
            out.append({toQString(m.key()), toQString(m.value().is_string() ? m.value().get<std::string>() : m.value().dump())});
        return out;
    }
};

class FakeChainStorage final : public ProxyChainStorage {
public:
    std::map<QString, Json> stored;
    Task<std::optional<Json>> getProxyConfig(std::optional<QString> id) override {
        if (!id) co_return std::nullopt;
        auto it = stored.find(*id);
        if (it == stored.end()) co_return std::nullopt;
        std::optional<Json> copy = it->second;  // co_return of a member would move it out
        co_return copy;
    }
};

inline Json exitProxyMap() {
    return Json::parse(R"({"type":"shadowsocks","tag":"mine","server":"192.0.2.50","server_port":8388,
        "method":"aes-256-gcm","password":"exit-secret","remark":"My exit","udp_over_tcp":false,"plugin_hint":"x"})");
}

inline NewSystemProduct node(NewProtocolType type, const QString& name, const QString& address, qint64 port) {
    NewSystemProduct n;
    n.name = name;
    n.address = address;
    n.port = port;
    n.protocolType = type;
    n.networkSettingsJson = nullptr;
    return n;
}

inline NewSystemProduct realityNode(const QString& name = QStringLiteral("🇯🇵 Tokyo 01")) {
    NewSystemProduct n = node(NewProtocolType::vless, name, QStringLiteral("203.0.113.10"), 443);
    n.country = QStringLiteral("JP");
    n.publicKey = QString::fromLatin1(kRealityKey);
    n.shortId = QStringLiteral("6ba85179e30d4fc2");
    n.serverName = QStringLiteral("www.example.com");
    return n;
}

inline NewSystemProduct vlessWsNode() {
    NewSystemProduct n = node(NewProtocolType::vless, QStringLiteral("🇩🇪 Frankfurt WS"), QStringLiteral("de.example.net"), 8443);
    n.serverName = QStringLiteral("de.example.net");
    n.country = QStringLiteral("DE");
    n.networkSettingsJson = Json::parse(
        R"({"network":"ws","wsSettings":{"path":"/ray","headers":{"Host":"de.example.net"}},
            "tls":{"utls":{"fingerprint":"firefox"},"alpn":["h2"],"verify_cert":"yes"}})");
    return n;
}

inline NewSystemProduct hysteriaNode() {
    NewSystemProduct n = node(NewProtocolType::hysteria2, QStringLiteral("🇺🇸 Los Angeles HY2"), QStringLiteral("198.51.100.7"), 443);
    n.country = QStringLiteral("US");
    n.clientPortRange = QStringLiteral("20000-30000");
    n.obfsPassword = QStringLiteral("obfs-pw");
    n.serverName = QStringLiteral("hy.example.com");
    return n;
}

inline NewSystemProduct shadowsocksNode() {
    NewSystemProduct n = node(NewProtocolType::shadowsocks, QStringLiteral("🇸🇬 Singapore SS"), QStringLiteral("198.51.100.8"), 8388);
    n.method = QStringLiteral("2022-blake3-aes-256-gcm");
    return n;
}

inline NewSystemProduct trojanNode() {
    NewSystemProduct n = node(NewProtocolType::trojan, QStringLiteral("🇺🇸 New York Trojan"), QStringLiteral("198.51.100.9"), 443);
    n.serverName = QStringLiteral("ny.example.com");
    n.country = QStringLiteral("US");
    n.networkSettingsJson = Json::parse(R"({"network":"grpc","grpcSettings":{"serviceName":"tun"}})");
    return n;
}

inline NewSystemProduct anytlsNode() {
    NewSystemProduct n = node(NewProtocolType::anytls, QStringLiteral("🇭🇰 Hong Kong AnyTLS"), QStringLiteral("198.51.100.10"), 443);
    n.sni = QStringLiteral("hk.example.com");
    return n;
}

inline NewSystemProduct vmessNode() {
    NewSystemProduct n = node(NewProtocolType::vmess, QStringLiteral("🇬🇧 London VMess"), QStringLiteral("198.51.100.11"), 443);
    n.allowInsecure = true;
    n.networkSettingsJson = Json::parse(R"({"transport":{"type":"ws","path":"/vm","early_data":true}})");
    return n;
}

inline UserClassicVmessProduct classicNode() {
    UserClassicVmessProduct c;
    c.name = QStringLiteral("🇨🇦 Toronto Classic");
    c.address = QStringLiteral("198.51.100.12");
    c.port = 443;
    c.tls = true;
    c.host = QStringLiteral("ca.example.com");
    c.network = UserProductNetworkType::websocket;
    c.wsPath = QStringLiteral("/ws");
    return c;
}

inline QList<ProductNode> everyProtocol() {
    return {realityNode(), vlessWsNode(), hysteriaNode(), shadowsocksNode(), trojanNode(), anytlsNode(), vmessNode(),
            classicNode()};
}

// Defaults as a fresh install has them, with the machine's answers fixed.
inline SavedSettings baseSettings() {
    SavedSettings s = SavedSettings::defaults();
    s.linuxUseTunMode = false;
    s.linuxIsAdmin = false;
    return s;
}

} // namespace qn::test
