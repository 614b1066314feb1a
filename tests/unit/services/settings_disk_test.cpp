// The settings service over the real preferences file: every write goes through the atomic
// writer's queue and suspends, and a fresh store and service read the file back.
#include "core/time/clock.h"
#include "remote_config_fixture.h"
#include "services/settings/settings_service.h"
#include "storage/preferences_store.h"
#include "storage/safe_preferences_backend.h"
#include "storage/safe_shared_preferences.h"
#include "support/fake_clock.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qn;
using namespace qn::test;

namespace {

class SettingsOnDisk : public ::testing::Test {
protected:
    qn::test::TempDir dir;
    FakeClock clock;
    std::unique_ptr<PreferencesStore> store;
    SafeSharedPreferences guarded{clock, [d = dir.path()]() -> Task<QString> { co_return d; },
                                  [this]() -> Task<PreferencesStore*> {
                                      store->ensureLoaded();
                                      co_return store.get();
                                  }};
    SafePreferencesBackend backend{guarded};
    std::unique_ptr<RemoteConfigService> rc;
    std::unique_ptr<SettingsService> svc;

    QString file() const { return dir.path() + QStringLiteral("/preferences.json"); }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        restart();
    }

    // A new store, remote configuration and settings service over the same file, as after a restart.
    void restart() {
        svc.reset();
        rc.reset();
        store = std::make_unique<PreferencesStore>([f = file()] { return f; });
        rc = std::make_unique<RemoteConfigService>(&backend, nullptr, &clock, kTestSigningKey);
        svc = std::make_unique<SettingsService>(&backend, rc.get(), &clock);
    }

    Json fileContent() const {
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly)) return nullptr;
        return parseJson(f.readAll()).value_or(Json());
    }
};

// Every stored field away from its default, in the shapes the load keeps as they are.
SavedSettings changedSettings() {
    SavedSettings s = SavedSettings::defaults();
    for (const auto& f : settingsFields()) {
        if (f.persist == SettingsPersist::RemoteOnly) continue;  // never stored: loads as the default
        const QString text = f.keyText() + QStringLiteral("-x");
        std::visit(
            [&](auto&& p) {
                using T = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<T, bool SavedSettings::*>) s.*p = !(s.*p);
                else if constexpr (std::is_same_v<T, std::optional<bool> SavedSettings::*>) s.*p = true;
                else if constexpr (std::is_same_v<T, int SavedSettings::*>) s.*p += 3;
                else if constexpr (std::is_same_v<T, std::optional<int> SavedSettings::*>) s.*p = 4242;
                else if constexpr (std::is_same_v<T, QString SavedSettings::*>) s.*p = text;
                else if constexpr (std::is_same_v<T, std::optional<QString> SavedSettings::*>) s.*p = text;
                else if constexpr (std::is_same_v<T, QStringList SavedSettings::*>) s.*p = {text, QString::fromUtf8("\u00e9")};
            },
            f.member);
    }
    // Values that the load validates or migrates.
    s.proxyTypeIndex = 0;  // Direct Priority: index 0 with the flag
    s.directPriority = true;
    s.directPriorityDormant = false;
    s.dns1 = QStringLiteral("https://dns1-x.test/dns-query");  // a save refuses a text that makes no resolver
    s.dns2 = QStringLiteral("9.9.9.9");
    s.refreshInterval = QStringLiteral("12h");
    s.domainStrategy = QStringLiteral("prefer_ipv6");
    s.pollIntervalSeconds = 900;
    s.customRuleUrls = {QStringLiteral("x/category-ads-all.srs"), QStringLiteral("x/own.srs")};
    s.customRuleActions = {CustomRuleAction::direct, CustomRuleAction::proxy};
    s.domainRules = {DomainRule(QStringLiteral("a.test"), DomainRuleAction::block),
                     DomainRule(QStringLiteral("b.test"), DomainRuleAction::direct)};
    s.proxyChainMode = ProxyChainMode::single;
    s.proxyChainRemark = QString();  // empty: removed, loads as none
    s.proxyChainLastFailure = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123LL, Qt::UTC);
    return s;
}

} // namespace

TEST_F(SettingsOnDisk, SavedSettingsReloadThroughAFreshStoreAndService) {
    auto loaded = runLong(svc->loadSettings());
    EXPECT_FALSE(loaded.isStoreFailureFallback);
    SavedSettings s = changedSettings();

    auto saving = share(svc->saveSettingsWithOutcome(s));
    EXPECT_FALSE(saving.isDone());  // the first write waits for the writer's queue
    EXPECT_EQ(waitLong(saving), SettingsSaveOutcome::applied);

    const Json disk = fileContent();
    ASSERT_TRUE(disk.is_object());
    EXPECT_EQ(disk["proxyTypeIndex"], Json(0));
    EXPECT_EQ(disk["routingModeEnvelopeV1"], Json(R"({"proxyTypeIndex":0,"directPriority":true})"));
    EXPECT_EQ(disk["customRuleActions"], Json(R"(["direct","proxy"])"));
    EXPECT_EQ(disk["customRuleInverses"], Json::array({"false", "true"}));
    EXPECT_EQ(disk["domainRulesJson"], Json(R"([{"domain":"a.test","action":"block"},{"domain":"b.test","action":"direct"}])"));
    EXPECT_EQ(disk["disabledDefaultRuleSets"], Json(R"(["disabledDefaultRuleSets-x","é"])"));
    EXPECT_EQ(disk["proxyChainMode"], Json("single"));
    EXPECT_EQ(disk["proxyChainLastFailure"], Json("2023-11-14T22:13:20.123Z"));
    EXPECT_EQ(disk["windowsIsAdmin"], Json(true));
    EXPECT_EQ(disk["proxyChainPort"], Json(4242));
    for (const char* absent : {"proxyChainRemark", "quicCnExemptEnabled", "domainRules", "bypassDomains", "lanBypassConfig"})
        EXPECT_FALSE(disk.contains(absent)) << absent;
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());

    restart();
    const auto reloaded = runLong(svc->loadSettings());
    EXPECT_FALSE(reloaded.isStoreFailureFallback);
    s.proxyChainRemark.reset();  // the empty text was removed
    EXPECT_EQ(dumpJson(reloaded.toJson()), dumpJson(s.toJson()));

    // Sign-out: nothing of the settings is left in the file.
    EXPECT_TRUE(runLong(svc->clearSettings()));
    restart();
    EXPECT_EQ(fileContent(), Json::object());
    auto fresh = SavedSettings::defaults();
    fresh.customRuleInverses = deriveInversesFromActions(fresh.customRuleActions);
    EXPECT_EQ(dumpJson(runLong(svc->loadSettings()).toJson()), dumpJson(fresh.toJson()));
}
