// A settings file read back into the stored settings: the file's preferences land on disk, while
// this device's own switches keep their stored values.
#include "app_state_env.h"
#include "services/settings/settings_import_export_service.h"

using namespace qn;
using namespace qn::test;

TEST_F(AppStateTest, ImportTakesTheFilesPreferencesButNeverThisDevicesSyncSwitch) {
    runTask(app->initializeSettings());
    for (const bool storedSwitch : {true, false}) {
        SCOPED_TRACE(storedSwitch ? "automatic sync on here" : "automatic sync off here");
        SavedSettings s = *app->savedSettingsNotifier.value();
        s.enableAutoSettingsSync = storedSwitch;
        ASSERT_EQ(runTimed(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
        Json file = Json::object();
        file["app"] = "quorbixnet";
        file["type"] = "quorbixnet-settings";
        file["schemaVersion"] = 1;
        file["settings"] = Json{{"enableAutoSettingsSync", !storedSwitch}, {"dns1", storedSwitch ? "9.9.9.9" : "8.8.8.8"}, {"blockAds", storedSwitch}};
        SettingsImportExportService files(*settings, *app, env.clock, sync.get());
        const SettingsImportResult result = runTimed(files.importBytes(QByteArray::fromStdString(dumpJson(file))));
        ASSERT_TRUE(std::holds_alternative<SettingsImportSuccess>(result)) << result.index();
        const SavedSettings now = runTask(settings->loadSettings());
        EXPECT_EQ(now.enableAutoSettingsSync, storedSwitch);
        EXPECT_EQ(now.dns1, storedSwitch ? "9.9.9.9" : "8.8.8.8");
        EXPECT_EQ(now.blockAds, storedSwitch);
        EXPECT_EQ(std::get<SettingsImportSuccess>(result).settings.enableAutoSettingsSync, storedSwitch);
    }
}

// A rules file changes the rule keys only, whatever else it carries.
TEST_F(AppStateTest, ARulesFileChangesOnlyTheRules) {
    runTask(app->initializeSettings());
    const SavedSettings before = runTask(settings->loadSettings());
    Json file = Json::object();
    file["app"] = "quorbixnet";
    file["type"] = "quorbixnet-rules";
    file["schemaVersion"] = 1;
    file["settings"] = Json{{"blockAds", !before.blockAds}, {"dns1", "9.9.9.9"}};
    SettingsImportExportService files(*settings, *app, env.clock, sync.get());
    const SettingsImportResult result = runTimed(files.importBytes(QByteArray::fromStdString(dumpJson(file))));
    ASSERT_TRUE(std::holds_alternative<SettingsImportSuccess>(result)) << result.index();
    const SavedSettings now = runTask(settings->loadSettings());
    EXPECT_EQ(now.blockAds, !before.blockAds);
    EXPECT_EQ(now.dns1, before.dns1);
}
