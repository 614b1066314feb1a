// The user's exit proxy on disk and in the keyring, read back by the readiness gate and the
// document generator.
#include "config_fixture.h"
#include "core_runner.h"
#include "services/proxy_chain/proxy_chain_service.h"
#include "exceptions/plain_exception.h"
#include "services/proxy_chain/proxy_chain_storage_service.h"
#include "services/vpn/vpn_connection_exception.h"
#include "support/account_storage_env.h"

#include "support/log_capture.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace qn::test {
namespace {

class ProxyChainStorageTest : public ::testing::Test {
protected:
    AccountStorageEnv env;
    ProxyChainStorageService storage{*env.safe, *env.secure};
    ProxyChainReadinessService readiness{storage, env.clock};
    FakeHost host;
    ConfigAdapterService adapter{host, nullptr, &storage};

    static Json hysteriaExit() {
        return Json::parse(R"({"type":"hysteria2","server":"192.0.2.60","server_port":443,"password":"exit-pass",)"
                           R"("obfs":{"type":"salamander","password":"obfs-pass"},"tls":{"enabled":true,"server_name":"exit.example"},)"
                           R"("remark":"Home exit"})");
    }
};

TEST_F(ProxyChainStorageTest, SecretsLiveInTheKeyringAndComeBackForTheDocument) {
    const QString id = runTask(storage.storeProxyConfig(hysteriaExit()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{13,}_[0-9a-f]{8}$")).match(id).hasMatch()) << id.toStdString();
    const auto onDisk = env.stored(toStd(ProxyChainStorageService::configKey(id)).c_str());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(dumpJson(*onDisk), R"({"type":"hysteria2","server":"192.0.2.60","server_port":443,"obfs":{"type":"salamander"},)"
                                 R"("tls":{"enabled":true,"server_name":"exit.example"},"remark":"Home exit"})");
    EXPECT_EQ(env.keyring->entries[QStringLiteral("proxy_chain_") + id + QStringLiteral("_password")], "exit-pass");
    EXPECT_EQ(env.keyring->entries[QStringLiteral("proxy_chain_") + id + QStringLiteral("_obfs_password")], "obfs-pass");

    const auto read = runTask(storage.getProxyConfig(id));
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["password"], "exit-pass");
    EXPECT_EQ((*read)["obfs"], hysteriaExit()["obfs"]);
    EXPECT_EQ(read->size(), hysteriaExit().size());
    EXPECT_EQ(env.keyring->entries.size(), 2u);

    SavedSettings s = baseSettings();
    s.enableProxyChain = true;
    s.customProxyConfigId = id;
    const ProxyChainReadiness ready = runTask(readiness.ensureReady(&s));
    ASSERT_TRUE(ready.exit);
    EXPECT_EQ((*ready.exit)["password"], "exit-pass");
    const ConfigAdapterService::ExitProxy exit = runTask(adapter.loadExitProxy(id));
    EXPECT_EQ(exit.coreReady["password"], "exit-pass");
    EXPECT_EQ(exit.coreReady["obfs"]["password"], "obfs-pass");
    EXPECT_EQ(exit.snapshot.toString(), "ProxyChainRuntimeSnapshot(applied, exit=Home exit, proto=hysteria2)");

    runTask(storage.deleteProxyConfig(id));
    EXPECT_FALSE(env.stored(toStd(ProxyChainStorageService::configKey(id)).c_str()));
    EXPECT_TRUE(env.keyring->entries.empty());
    EXPECT_FALSE(runTask(storage.getProxyConfig(id)));
}

TEST_F(ProxyChainStorageTest, ReadinessRefusalsCarryTheirCodes) {
    SavedSettings s = baseSettings();
    s.enableProxyChain = true;
    auto refusal = [&]() -> std::pair<QString, QString> {
        try {
            runTask(readiness.ensureReady(&s));
        } catch (const VPNConnectionException& e) {
            return {e.code.value_or(QString()), e.message};
        }
        return {};
    };
    s.customProxyConfigId = QStringLiteral("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(refusal(), std::make_pair(QStringLiteral("vpnErrorProxyChainNodeNotFound"),
                                        QStringLiteral("Proxy chain configuration was removed. Please reconfigure your "
                                                       "proxy chain in settings.")));
    // The stale id above switched the chain off in the working copy.
    EXPECT_FALSE(s.enableProxyChain);
    EXPECT_FALSE(s.customProxyConfigId);
    s.enableProxyChain = true;
    Json noServer = hysteriaExit();
    noServer.erase("server");
    s.customProxyConfigId = runTask(storage.storeProxyConfig(noServer));
    EXPECT_EQ(refusal(), std::make_pair(QStringLiteral("vpnErrorProxyChainNodeInvalid"),
                                        QStringLiteral("Proxy chain node is invalid. Please re-import it.")));
    // An id is ours only: anything else names no entry.
    EXPECT_FALSE(runTask(storage.getProxyConfig(QStringLiteral("../products"))));
    try {
        runTask(storage.storeProxyConfig(Json::parse(R"({"server":"192.0.2.1"})")));
        FAIL();
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), "Proxy config missing type");
    }
}


// Counts reads: the gate with the chain off must not touch storage.
class CountingStorage final : public ProxyChainStorage {
public:
    explicit CountingStorage(ProxyChainStorage& inner) : _inner(inner) {}
    int reads = 0;
    Task<std::optional<Json>> getProxyConfig(std::optional<QString> id) override {
        ++reads;
        std::optional<Json> got = co_await _inner.getProxyConfig(id);
        co_return got;
    }
    bool isReady() const override { return _inner.isReady(); }
    std::optional<bool> hasStoredConfig(const QString& id) override { return _inner.hasStoredConfig(id); }

private:
    ProxyChainStorage& _inner;
};

class RecordingWriter final : public ProxyChainSettingsWriter {
public:
    QStringList calls;
    Task<> disableProxyChain() override {
        calls << QStringLiteral("disable");
        co_return;
    }
    Task<> clearProxyConfigId(QString staleId) override {
        calls << QStringLiteral("clear ") + staleId;
        co_return;
    }
};

std::pair<QString, QString> refusalOf(ProxyChainReadinessService& gate, SavedSettings* s) {
    try {
        runTask(gate.ensureReady(s));
    } catch (const VPNConnectionException& e) {
        return {e.localizationKey.value_or(QString()), e.message};
    }
    return {};
}

TEST_F(ProxyChainStorageTest, SecretsOfEveryProtocolStayOutOfTheStoreRow) {
    const Json socks = Json::parse(R"({"type":"socks","server":"s.example","server_port":1080,"user":"u","pass":"p","username":"u","password":"p"})");
    const QString id = runTask(storage.storeProxyConfig(socks));
    EXPECT_EQ(dumpJson(*env.stored(toStd(ProxyChainStorageService::configKey(id)).c_str())),
              R"({"type":"socks","server":"s.example","server_port":1080})");
    const auto back = runTask(storage.getProxyConfig(id));
    EXPECT_EQ(dumpJson(*back), R"({"type":"socks","server":"s.example","server_port":1080,"username":"u","password":"p"})");

    // A VLESS alter_id reaches the keyring and stays in the row (it is no VLESS secret).
    const QString vlessId = runTask(storage.storeProxyConfig(
        Json::parse(R"({"type":"vless","server":"v.example","server_port":1,"uuid":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","alter_id":0,"id":"x"})")));
    EXPECT_EQ(dumpJson(*env.stored(toStd(ProxyChainStorageService::configKey(vlessId)).c_str())),
              R"({"type":"vless","server":"v.example","server_port":1,"alter_id":0})");
    EXPECT_EQ(env.keyring->entries[ProxyChainStorageService::secretKey(vlessId, QStringLiteral("alter_id"))], "0");

    // Deleting an entry that cannot be read still removes every secret its id may have.
    waitFor(env.kv.remove(ProxyChainStorageService::configKey(vlessId)));
    runTask(storage.deleteProxyConfig(vlessId));
    runTask(storage.deleteProxyConfig(id));
    EXPECT_TRUE(env.keyring->entries.empty());
}

TEST_F(ProxyChainStorageTest, AFailedStoreLeavesNoKeyringEntry) {
    SafeStorageService notReady([this] { return &env.kv; }, env.clock);
    ProxyChainStorageService cold{notReady, *env.secure};
    auto pending = share(cold.storeProxyConfig(hysteriaExit()));
    EXPECT_TRUE(advanceUntilDone(env.clock, pending, 10000));
    try {
        waitFor(pending);
        FAIL();
    } catch (const PlainException& e) {
        EXPECT_EQ(e.message(), "Failed to persist proxy chain configuration");
    }
    EXPECT_TRUE(env.keyring->entries.empty());
}

TEST_F(ProxyChainStorageTest, GateDecisions) {
    CountingStorage counting{storage};
    RecordingWriter writer;
    ProxyChainReadinessService gate{counting, env.clock, nullptr, &writer};
    SavedSettings s = baseSettings();
    s.customProxyConfigId = QStringLiteral("123_abcdef01");
    EXPECT_FALSE(runTask(gate.ensureReady(&s)).exit);
    EXPECT_EQ(counting.reads, 0);

    // Definitely absent: forgotten in the stored settings and the working copy.
    s.enableProxyChain = true;
    EXPECT_EQ(refusalOf(gate, &s).first, "vpnErrorProxyChainNodeNotFound");
    EXPECT_EQ(writer.calls, QStringList{QStringLiteral("clear 123_abcdef01")});
    EXPECT_FALSE(s.enableProxyChain);
    EXPECT_FALSE(s.customProxyConfigId);

    // A trojan exit whose keyring password is gone after a restart is invalid.
    const QString id = runTask(storage.storeProxyConfig(
        Json::parse(R"({"type":"trojan","server":"t.example","server_port":443,"password":"pw"})")));
    env.keyring->entries.clear();
    s.enableProxyChain = true;
    s.customProxyConfigId = id;
    EXPECT_EQ(refusalOf(gate, &s),
              std::make_pair(QStringLiteral("vpnErrorProxyChainNodeInvalid"), QStringLiteral("Proxy chain node is invalid. Please re-import it.")));
    EXPECT_TRUE(s.enableProxyChain);

    // No id: switched off, and stored so.
    s.customProxyConfigId = QStringLiteral("  ");
    const ProxyChainReadiness off = runTask(gate.ensureReady(&s));
    EXPECT_TRUE(off.switchedOff);
    EXPECT_FALSE(s.enableProxyChain);
    EXPECT_EQ(writer.calls.last(), "disable");
}

TEST_F(ProxyChainStorageTest, StorageStillStartingIsRetriedOnceThenReported) {
    SafeStorageService notReady([this] { return &env.kv; }, env.clock);
    ProxyChainStorageService cold{notReady, *env.secure};
    RecordingWriter writer;
    ProxyChainReadinessService gate{cold, env.clock, nullptr, &writer};
    SavedSettings s = baseSettings();
    s.enableProxyChain = true;
    s.customProxyConfigId = QStringLiteral("123_abcdef01");
    LogCapture log;
    const qint64 start = env.clock.monotonicMs();
    auto pending = share(gate.ensureReady(&s));
    EXPECT_TRUE(advanceUntilDone(env.clock, pending, 20000));
    try {
        waitFor(pending);
        FAIL();
    } catch (const VPNConnectionException& e) {
        EXPECT_EQ(e.message, "Failed to load proxy chain configuration. Please try again.");
        EXPECT_EQ(e.localizationKey, "vpnErrorProxyChainNodeNotFound");
    }
    EXPECT_GE(env.clock.monotonicMs() - start, 200);
    EXPECT_EQ(log.count(QStringLiteral("⏳ ProxyChainReadinessService: storage not initialized yet")), 1);
    EXPECT_TRUE(writer.calls.isEmpty());
    EXPECT_EQ(s.customProxyConfigId, QStringLiteral("123_abcdef01"));
}

// A store whose start-up has not finished: each read waits its 2 s for it, and the gate tries once
// more 200 ms after the first wait, so the user hears of it after 4.2 s, with the id still stored.
TEST_F(ProxyChainStorageTest, StorageThatNeverStartsIsWaitedForTwiceThenReported) {
    StorageInitService starting;
    SafeStorageService waiting([this] { return &env.kv; }, env.clock);
    waiting.initialize(starting);
    ProxyChainStorageService cold{waiting, *env.secure};
    RecordingWriter writer;
    ProxyChainReadinessService gate{cold, env.clock, nullptr, &writer};
    SavedSettings s = baseSettings();
    s.enableProxyChain = true;
    s.customProxyConfigId = QStringLiteral("123_abcdef01");
    const qint64 start = env.clock.monotonicMs();
    auto pending = share(gate.ensureReady(&s));
    EXPECT_FALSE(advanceUntilDone(env.clock, pending, 4100));
    EXPECT_TRUE(advanceUntilDone(env.clock, pending, 1000));
    try {
        waitFor(pending);
        FAIL();
    } catch (const VPNConnectionException& e) {
        EXPECT_EQ(e.message, "Failed to load proxy chain configuration. Please try again.");
    }
    const qint64 waited = env.clock.monotonicMs() - start;
    EXPECT_GE(waited, 4200);
    EXPECT_LT(waited, 4300);
    EXPECT_TRUE(writer.calls.isEmpty());
}

// Each protocol's exit, from its share link through the store to a document the core takes.
TEST_F(ProxyChainStorageTest, EveryProtocolsExitPassesTheCore) {
    host.supportDir = env.dir.filePath(QStringLiteral("support"));
    const std::vector<std::string> links = {
        "vmess://" + QByteArray(R"({"v":"2","ps":"V","add":"v.example","port":8443,"id":"0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f","aid":"4",)"
                                R"("scy":"auto","net":"ws","path":"/ws","host":"cdn.example","tls":"tls","sni":"v.example"})")
                         .toBase64()
                         .toStdString(),
        "trojan://secret@t.example:8443?sni=t.example&type=grpc&serviceName=svc#T",
        "vless://0b5f4c1e-8a2d-4c3e-9f10-2a7b6c5d4e3f@r.example:443?security=reality&sni=www.example.com&pbk=" +
            std::string(kRealityKey) + "&sid=ab#R",
        "ss://" + QByteArray("aes-256-gcm:pa:ss").toBase64().toStdString() + "@s.example:8388#S",
        "hysteria2://hpass@h.example:443?obfs=salamander&obfs-password=op&mport=20000-30000&upmbps=10&downmbps=50#H",
        "anytls://apass@a.example:443?sni=s.example&alpn=h2#A",
        "socks5://user:pw@k.example:1080?version=5#K",
        "https://user:pw@p.example:8443?sni=other.example#P",
    };
    std::vector<std::pair<QString, Json>> docs;
    for (const auto& text : links) {
        const auto outbound = ProxyChainService::normalizeOutbound(QString::fromStdString(text));
        ASSERT_TRUE(outbound) << text;
        const QString id = runTask(storage.storeProxyConfig(*outbound));
        const ConfigAdapterService::ExitProxy exit = runTask(adapter.loadExitProxy(id));
        for (const char* gone : {"alter_id", "remark", "tag", "pbk", "sni", "sid", "mport", "id"})
            EXPECT_FALSE(exit.coreReady.contains(gone)) << text << " keeps " << gone;
        if (exit.coreReady["type"] == "vless") {
            EXPECT_EQ(exit.coreReady["flow"], "xtls-rprx-vision");
            EXPECT_EQ(exit.coreReady["tls"]["utls"]["fingerprint"], "chrome");
        }
        SavedSettings s = baseSettings();
        s.enableProxyChain = true;
        s.customProxyConfigId = id;
        s.networkSharingPort = freeTcpPort();  // the documents run side by side
        UnifiedConfigRequest r;
        r.dns1 = s.dns1;
        r.dns2 = s.dns2;
        r.allNodes = {trojanNode()};
        r.productUuid = kProductUuid;
        r.selectedIndex = 0;
        r.settings = s;
        r.userUuid = kUserUuid;
        const UnifiedConfigBuildResult built = runTask(adapter.generateUnifiedConfig(r));
        const Json doc = Json::parse(toStd(built.configJson));
        EXPECT_EQ(doc["outbounds"][0]["type"], exit.coreReady["type"]) << text;
        docs.push_back({toQString(exit.coreReady["type"].get<std::string>()), doc});
    }
    CoreRunner core;
    for (const auto& v : core.checkAll(docs)) EXPECT_EQ(v.code, 0) << "check " << v.name.toStdString() << "\n" << v.err.toStdString();
    for (const auto& v : core.runAll(docs)) EXPECT_TRUE(v.started) << "run " << v.name.toStdString() << "\n" << v.err.toStdString();
}

} // namespace
} // namespace qn::test
