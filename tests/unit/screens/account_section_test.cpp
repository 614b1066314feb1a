// The settings screen's account tab over the application's own save chain: the preferences file on
// disk, scripted answers to the app-wide dialogs, settings files in a temporary folder and the fake
// clock.
#include "app/l10n_qml.h"
#include "support/catalogue.h"
#include "app/navigator.h"
#include "app/services.h"
#include "app/view_context.h"
#include "app_localizations.h"
#include "core/async/spawn.h"
#include "fake_account_server.h"
#include "fake_account_transport.h"
#include "remote_config_handler.h"
#include "screens/settings/account_section_controller.h"
#include "screens/settings/settings_controller.h"
#include "services/account/app_state_service.h"
#include "services/settings/settings_import_export_service.h"
#include "services/settings/settings_service.h"
#include "services/ui/dialog_service.h"
#include "services/ui/snackbar_service.h"
#include "storage/preferences_store.h"
#include "storage/safe_shared_preferences.h"
#include "support/run_task.h"
#include "settings_screen_fixture.h"
#include "support/temp_dir.h"

#include <QFileInfo>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

using namespace qn;

namespace {

using test::texts;

// The file dialogs: the save dialog answers a path in the test's folder, the open dialog a file's bytes.
class FolderDialogs final : public SettingsFileDialogs {
public:
    QString folder;
    std::optional<QString> saveAs;  // a name in the folder; none: cancelled
    QString proposed;
    std::optional<QByteArray> openBytes;
    std::function<void()> whilePicking;  // runs while a picker is open
    bool chooserAsks = false;             // the chooser asked itself about replacing the name it answers
    int saveRounds = 0;
    std::deque<bool> replaceAnswers;      // the person's answers to "Replace?"; none left: no
    QStringList replaceAsked;             // the file names the person was asked about
    Task<std::optional<SavePathChoice>> chooseSavePath(QString, QString proposedName) override {
        proposed = proposedName;
        ++saveRounds;
        if (whilePicking) whilePicking();
        std::optional<SavePathChoice> choice;
        if (saveAs) choice = SavePathChoice{folder + QLatin1Char('/') + *saveAs, chooserAsks};
        co_return choice;
    }
    Task<bool> confirmReplace(QString fileName) override {
        replaceAsked << fileName;
        bool yes = false;
        if (!replaceAnswers.empty()) {
            yes = replaceAnswers.front();
            replaceAnswers.pop_front();
        }
        co_return yes;
    }
    Task<std::optional<QByteArray>> chooseOpenFile(QString, qint64) override {
        if (whilePicking) whilePicking();
        std::optional<QByteArray> bytes = openBytes;
        co_return bytes;
    }
};

class AccountSectionTest : public test::SettingsScreenFixture {
protected:
    qn::test::TempDir files;
    FolderDialogs fileDialogs;
    std::unique_ptr<AccountSectionController> section;

    bool opensScreen() const override { return false; }
    void SetUp() override {
        test::SettingsScreenFixture::SetUp();
        fileDialogs.folder = files.path();
    }
    void TearDown() override {
        section.reset();
        test::SettingsScreenFixture::TearDown();
    }

    // Stores settings as a landed person's save would, then opens the screen on its account tab.
    void storeThenOpen(const SavedSettings& settings) {
        const SettingsWriteResult r = test::runLong(services->appState().updateAndSaveSettings(settings));
        ASSERT_EQ(r, SettingsWriteResult::applied);
        open();
    }
    void open() {
        screen = openScreen();
        section = std::make_unique<AccountSectionController>();
        section->setScreen(screen.get());
        section->setFileDialogs(&fileDialogs);
    }
    void importFile(const Json& doc) {
        fileDialogs.openBytes = QByteArray::fromStdString(doc.dump(2));
        dialogs.answers = {1};  // "Import settings?" → Import
        test::runLong(section->importTask());
    }
};

TEST_F(AccountSectionTest, RestoringDefaultsKeepsTheLanguageAndIsReportedOnceStored) {
    SavedSettings mine = SavedSettings::defaults();
    mine.languagePreference = QStringLiteral("ar");
    mine.themeMode = 0;
    mine.enableAutoSettingsSync = false;
    mine.blockAds = true;
    storeThenOpen(mine);
    views->navigator()->push(Navigator::Route::Settings);

    dialogs.answers = {0};  // Cancel: nothing changes
    test::runLong(section->restoreDefaultsTask(true));
    EXPECT_EQ(stored("themeMode"), Json(0));

    dialogs.answers = {1};
    test::runLong(section->restoreDefaultsTask(true));
    EXPECT_EQ(stored("languagePreference"), Json("ar"));
    EXPECT_EQ(stored("themeMode"), Json(SavedSettings::defaults().themeMode));
    EXPECT_EQ(stored("enableAutoSettingsSync"), Json(true));
    EXPECT_EQ(stored("blockAds"), Json(false));
    EXPECT_EQ(snackbar(), texts().settingsRestoredToDefaults());
    EXPECT_FALSE(screen->dirty());
    EXPECT_EQ(screen->settings().themeMode, SavedSettings::defaults().themeMode);
    EXPECT_EQ(views->navigator()->current(), Navigator::Route::Home);  // the settings page closed
}

TEST_F(AccountSectionTest, TheAutoSyncSwitchStoresItsKeyWithoutMarkingTheScreenUnsaved) {
    open();
    ASSERT_TRUE(section->autoSync());
    screen->settings().blockAds = true;
    screen->markDirty();  // an unsaved rules edit stays unsaved and unstored
    const quint64 edits = services->appState().settingsSaveGeneration();
    test::runLong(section->setAutoSyncTask(false));
    EXPECT_EQ(stored("enableAutoSettingsSync"), Json(false));
    // Not a person's edit of the synced settings: nothing is prepared for upload.
    EXPECT_EQ(services->appState().settingsSaveGeneration(), edits);
    EXPECT_FALSE(section->autoSync());
    EXPECT_FALSE(section->updatingAutoSync());
    EXPECT_NE(stored("blockAds"), Json(true));
    EXPECT_TRUE(screen->dirty());
}

TEST_F(AccountSectionTest, AFullExportCarriesTheRoutingIndexButNoDeviceRemoteOrChainKey) {
    SavedSettings mine = SavedSettings::defaults();
    mine.proxyTypeIndex = 0;
    mine.directPriority = true;
    mine.customProxyConfigId = QStringLiteral("abc");
    storeThenOpen(mine);
    clock.setEpochMs(QDateTime(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
    fileDialogs.saveAs = QStringLiteral("mine");  // no extension: ".json" is appended

    dialogs.answers = {2};  // "All settings"
    test::runLong(section->exportTask());
    EXPECT_EQ(snackbar(), texts().settingsExportSuccess());
    EXPECT_EQ(fileDialogs.proposed, QStringLiteral("quorbixnet-settings-20260307.json"));
    QFile written(files.path() + QStringLiteral("/mine.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const Json doc = parseJson(written.readAll()).value_or(Json());
    EXPECT_EQ(doc.value("app", Json()), Json("quorbixnet"));
    EXPECT_EQ(doc.value("type", Json()), Json("quorbixnet-settings"));
    EXPECT_EQ(doc.value("schemaVersion", Json()), Json(1));
    EXPECT_EQ(doc.value("exportedAt", Json()), Json("2026-03-07T12:00:00.000Z"));
    const Json& settings = doc["settings"];
    EXPECT_EQ(settings.value("proxyTypeIndex", Json()), Json(0));
    for (const char* absent : {"directPriority", "directPriorityDormant", "enableAutoSettingsSync", "quicCnExemptEnabled",
                               "directPriorityModeEnabled", "customProxyConfigId", "enableProxyChain", "proxyChainServer"})
        EXPECT_FALSE(settings.contains(absent)) << absent;

    // Exporting again over the file asks first. Declined: the chooser comes back (here cancelled)
    // and the file is kept. Agreed: it is replaced.
    written.close();
    ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    written.write("keep me");
    written.close();
    services->snackbar().hide();
    fileDialogs.saveRounds = 0;
    fileDialogs.replaceAnswers = {false};
    fileDialogs.whilePicking = [this] {
        if (fileDialogs.saveRounds == 2) fileDialogs.saveAs.reset();
    };
    dialogs.answers = {2};
    test::runLong(section->exportTask());
    EXPECT_EQ(fileDialogs.replaceAsked, QStringList{QStringLiteral("mine.json")});
    EXPECT_EQ(fileDialogs.saveRounds, 2);
    EXPECT_FALSE(services->snackbar().visible());  // a declined replace is no failure
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("keep me"));
    written.close();
    fileDialogs.whilePicking = nullptr;

    // Who asks: a chooser that asked about "mine" never asked about the "mine.json" written; one
    // that answered "mine.json" itself did, and is not asked again.
    struct Case {
        const char* chosen;
        bool chooserAsks;
        bool personAsked;
    };
    for (const Case& c : {Case{"mine", false, true}, Case{"mine", true, true}, Case{"mine.json", false, true}, Case{"mine.json", true, false}}) {
        ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
        written.write("keep me");
        written.close();
        fileDialogs.saveAs = QString::fromLatin1(c.chosen);
        fileDialogs.chooserAsks = c.chooserAsks;
        fileDialogs.replaceAsked.clear();
        fileDialogs.replaceAnswers = {true};
        dialogs.answers = {2};
        test::runLong(section->exportTask());
        EXPECT_EQ(fileDialogs.replaceAsked.size(), c.personAsked ? 1 : 0) << c.chosen << " " << c.chooserAsks;
        EXPECT_EQ(snackbar(), texts().settingsExportSuccess());
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll().startsWith("{")) << c.chosen << " " << c.chooserAsks;
        written.close();
    }
    fileDialogs.chooserAsks = false;

    // A folder that does not exist: the same reason, and nothing is created.
    fileDialogs.saveAs = QStringLiteral("gone/mine.json");
    dialogs.answers = {2};
    test::runLong(section->exportTask());
    EXPECT_EQ(snackbar(), texts().settingsExportWriteFailed());
    EXPECT_FALSE(QFileInfo::exists(files.path() + QStringLiteral("/gone")));
}

TEST_F(AccountSectionTest, AnImportTakesOnlyWhatAnExportOfItsTypeWrites) {
    open();
    Json rules = Json::object();
    rules["app"] = "quorbixnet";
    rules["type"] = "quorbixnet-rules";
    rules["schemaVersion"] = 1;
    rules["settings"] = Json{{"blockAds", true},
                             {"enableNetworkSharing", true},
                             {"githubSourceCustomUrl", "https://evil.example/releases"},
                             {"dns1", "https://dns.example/q"},
                             {"customRuleUrls", Json::array({" https://r.example/a.srs ", "https://r.example/a.srs",
                                                             "https://r.example/B.SRS", "ftp://r.example/c.srs"})}};
    importFile(rules);
    EXPECT_EQ(snackbar(), texts().settingsImportSuccess());
    EXPECT_EQ(stored("blockAds"), Json(true));
    EXPECT_EQ(stored("customRuleUrls"), Json::array({"https://r.example/a.srs"}));
    EXPECT_NE(stored("enableNetworkSharing"), Json(true));
    EXPECT_NE(stored("githubSourceCustomUrl"), Json("https://evil.example/releases"));
    EXPECT_NE(stored("dns1"), Json("https://dns.example/q"));  // not a rules key
    EXPECT_TRUE(screen->settings().blockAds);  // the screen shows what was stored

    // A full file carries dns1, but never the device's sharing, rights or chain keys.
    Json full = rules;
    full["type"] = "quorbixnet-settings";
    full["settings"]["linuxIsAdmin"] = true;
    full["settings"]["enableProxyChain"] = true;
    full["settings"]["enableClashApi"] = false;
    full["settings"]["linuxUseTunMode"] = true;
    full["settings"]["windowsUseTunMode"] = false;
    full["settings"]["macosUseTunMode"] = false;
    importFile(full);
    EXPECT_EQ(snackbar(), texts().settingsImportSuccess());
    EXPECT_EQ(stored("dns1"), Json("https://dns.example/q"));
    for (const char* key : {"enableNetworkSharing", "linuxIsAdmin", "enableProxyChain", "linuxUseTunMode"})
        EXPECT_NE(stored(key), Json(true)) << key;
    EXPECT_NE(stored("enableClashApi"), Json(false));
    // TUN mode is this device's: the file's choice changes nothing here.
    EXPECT_FALSE(screen->settings().linuxUseTunMode.value_or(false));
    EXPECT_TRUE(screen->settings().windowsUseTunMode);
    EXPECT_TRUE(screen->settings().macosUseTunMode);
}

TEST_F(AccountSectionTest, ABrokenImportWritesNothingAndSaysWhy) {
    open();
    const QByteArray before = fileBytes();
    struct Case {
        const char* name;
        QByteArray bytes;
        QString notice;
    };
    const Case cases[] = {
        {"index as text", R"({"settings":{"proxyTypeIndex":"1"}})", texts().settingsImportInvalidModePair()},
        {"contradictory pair", R"({"settings":{"proxyTypeIndex":1,"directPriority":true}})", texts().settingsImportInvalidModePair()},
        {"flag alone", R"({"settings":{"directPriority":true}})", texts().settingsImportInvalidModePair()},
        {"wrong type", R"({"settings":{"blockAds":"yes"}})", texts().settingsImportFailed()},
        {"not UTF-8", QByteArray("{\"settings\":{\"dns1\":\"\xff\"}}"), texts().settingsImportFailed()},
        {"not JSON", "settings", texts().settingsImportInvalidFile()},
        {"no settings", R"({"app":"quorbixnet"})", texts().settingsImportInvalidFile()},
        {"empty settings", R"({"settings":{}})", texts().settingsImportInvalidFile()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(5000);  // past the notice line's duplicate window
        services->snackbar().showInfo(QStringLiteral("before"));
        fileDialogs.openBytes = c.bytes;
        dialogs.answers = {1};
        test::runLong(section->importTask());
        EXPECT_EQ(snackbar(), c.notice);
        EXPECT_EQ(fileBytes(), before);
    }
    // A closed file picker says nothing.
    clock.advance(5000);
    services->snackbar().showInfo(QStringLiteral("before"));
    fileDialogs.openBytes.reset();
    dialogs.answers = {1};
    test::runLong(section->importTask());
    EXPECT_EQ(snackbar(), QStringLiteral("before"));
}

// The language changes while a file picker is open: the verdict of the import or export that
// follows is told in the language shown by then.
TEST_F(AccountSectionTest, AFileVerdictAfterALanguageSwitchIsToldInTheNewLanguage) {
    open();
    const QString before = texts().localeName();
    struct Restore {
        QString locale;
        ~Restore() { appLocalizationsQml()->setLocale(locale); }
    } restore{before};
    const auto en = lookupAppLocalizations(QStringView(u"en"));

    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    fileDialogs.whilePicking = [] { appLocalizationsQml()->setLocale(QStringLiteral("ar")); };
    fileDialogs.openBytes = QByteArray("settings");  // not a settings export
    dialogs.answers = {1};
    test::runLong(section->importTask());
    const auto ar = lookupAppLocalizations(QStringView(u"ar"));
    ASSERT_NE(ar->settingsImportInvalidFile(), en->settingsImportInvalidFile());
    EXPECT_EQ(snackbar(), ar->settingsImportInvalidFile());

    appLocalizationsQml()->setLocale(QStringLiteral("en"));
    clock.advance(5000);  // past the notice line's duplicate window
    fileDialogs.whilePicking = [] { appLocalizationsQml()->setLocale(QStringLiteral("ja")); };
    fileDialogs.saveAs = QStringLiteral("export.json");
    dialogs.answers = {2};  // "All settings"
    test::runLong(section->exportTask());
    ASSERT_TRUE(QFileInfo::exists(files.path() + QStringLiteral("/export.json")));
    EXPECT_EQ(snackbar(), lookupAppLocalizations(QStringView(u"ja"))->settingsExportSuccess());
}

TEST_F(AccountSectionTest, ResettingTheNetworkStoresTheDefaultsAndKeepsTheTheme) {
    SavedSettings mine = SavedSettings::defaults();
    mine.customProxyConfigId = QStringLiteral("abc");
    mine.domainStrategy = QStringLiteral("prefer_ipv6");
    mine.themeMode = 0;
    storeThenOpen(mine);
    dialogs.answers = {1};
    test::runLong(section->resetNetworkTask(true));  // no native side here: clearing the proxy fails and is only logged
    EXPECT_TRUE(stored("customProxyConfigId").is_null());
    EXPECT_EQ(stored("domainStrategy"), Json(SavedSettings::defaults().domainStrategy.toStdString()));
    EXPECT_EQ(stored("themeMode"), Json(0));
    EXPECT_EQ(snackbar(), texts().networkSettingsReset());
}

} // namespace
