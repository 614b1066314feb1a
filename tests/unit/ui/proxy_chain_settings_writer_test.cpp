// What the exit-proxy gate decides reaches preferences.json through the application's save chain:
// a stale id is forgotten only while the file still holds it.
#include "app/wiring/vpn_wiring.h"
#include "services/proxy_chain/proxy_chain_readiness_service.h"
#include "services/proxy_chain/proxy_chain_storage_service.h"
#include "services/vpn/vpn_connection_exception.h"
#include "unit/services/account/app_state_env.h"

namespace qn::test {
namespace {

class ProxyChainSettingsWriterTest : public AppStateTest {
protected:
    // The member of preferences.json that holds a setting, whatever prefix the file gives its keys.
    Json onDisk(const std::string& key) const {
        const Json file = Json::parse(prefsBytes().toStdString(), nullptr, false);
        if (!file.is_object()) return Json();
        for (auto it = file.begin(); it != file.end(); ++it)
            if (it.key() == key || (it.key().size() > key.size() && it.key().ends_with("." + key))) return it.value();
        return Json();
    }
    void storeChain(const QString& id) {
        SavedSettings s = *app->savedSettingsNotifier.value();
        s.enableProxyChain = true;
        s.customProxyConfigId = id;
        ASSERT_EQ(runTimed(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
    }
};

TEST_F(ProxyChainSettingsWriterTest, AStaleExitIdIsForgottenOnDiskOnlyWhileTheFileHoldsIt) {
    runTask(app->initializeSettings());
    storeChain(QStringLiteral("123_abcdef01"));
    ASSERT_EQ(onDisk("customProxyConfigId"), Json("123_abcdef01"));

    ProxyChainStorageService storage{*env.safe, *env.secure};
    SettingsProxyChainWriter writer{*app};
    ProxyChainReadinessService gate{storage, env.clock, nullptr, &writer};
    SavedSettings working = *app->savedSettingsNotifier.value();
    try {
        runTimed(gate.ensureReady(&working));
        FAIL();
    } catch (const VPNConnectionException& e) {
        EXPECT_EQ(e.localizationKey, "vpnErrorProxyChainNodeNotFound");
    }
    EXPECT_TRUE(onDisk("customProxyConfigId").is_null());
    EXPECT_EQ(onDisk("enableProxyChain"), Json(false));

    // Another exit chosen meanwhile: the old id's repair leaves the new choice alone.
    storeChain(QStringLiteral("456_abcdef02"));
    runTimed(writer.clearProxyConfigId(QStringLiteral("123_abcdef01")));
    EXPECT_EQ(onDisk("customProxyConfigId"), Json("456_abcdef02"));
    EXPECT_EQ(onDisk("enableProxyChain"), Json(true));
}

} // namespace
} // namespace qn::test
