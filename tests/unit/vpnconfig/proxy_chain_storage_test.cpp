// The user's exit proxy on disk and in the keyring, read back by the readiness gate and the
// document generator.
#include "config_fixture.h"
#include "exceptions/plain_exception.h"
#include "services/proxy_chain/proxy_chain_storage_service.h"
#include "services/vpn/vpn_connection_exception.h"
#include "support/account_storage_env.h"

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
    EXPECT_EQ(id.size(), 32);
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

} // namespace
} // namespace qn::test
