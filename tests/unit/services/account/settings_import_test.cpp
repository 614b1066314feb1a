// A settings file written from the stored settings and read back into them: an export carries its
// scope's keys, and an import lands the file's preferences on disk while this device's own switches
// keep their stored values.
#include "app_state_env.h"
#include "services/settings/settings_import_export_service.h"
#include "support/temp_dir.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

using namespace qn;
using namespace qn::test;

TEST_F(AppStateTest, ImportTakesTheFilesPreferencesButNeverThisDevicesSyncSwitch) {
    // Must run first: the current settings are read from the notifier below, and its value is
    // dereferenced without a check.
    runTask(app->initializeSettings());
    // Both switch positions are tried, and the file carries the opposite each time. With the
    // switch stored as true the file says false, so neither taking over the file's value nor a
    // fixed default could pass both rounds.
    for (const bool storedSwitch : {true, false}) {
        SCOPED_TRACE(storedSwitch ? "automatic sync on here" : "automatic sync off here");
        SavedSettings s = *app->savedSettingsNotifier.value();
        s.enableAutoSettingsSync = storedSwitch;
        ASSERT_EQ(runTimed(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
        Json file = Json::object();
        file["app"] = "quorbixnet";
        file["type"] = "quorbixnet-settings";
        file["schemaVersion"] = 1;
        // The DNS value and blockAds also differ between the rounds, so the second round cannot
        // pass on what the first one left in the store.
        file["settings"] = Json{{"enableAutoSettingsSync", !storedSwitch}, {"dns1", storedSwitch ? "9.9.9.9" : "8.8.8.8"}, {"blockAds", storedSwitch}};
        SettingsImportExportService files(*settings, *app, env.clock, sync.get());
        const SettingsImportResult result = runTimed(files.importBytes(QByteArray::fromStdString(dumpJson(file))));
        ASSERT_TRUE(std::holds_alternative<SettingsImportSuccess>(result)) << result.index();
        // Read back through the settings service, so the checks do not rest on the import's own
        // result alone.
        const SavedSettings now = runTask(settings->loadSettings());
        EXPECT_EQ(now.enableAutoSettingsSync, storedSwitch);
        EXPECT_EQ(now.dns1, storedSwitch ? "9.9.9.9" : "8.8.8.8");
        EXPECT_EQ(now.blockAds, storedSwitch);
        // The settings reported to the caller must match the store too, with the device's switch
        // and not the file's.
        EXPECT_EQ(std::get<SettingsImportSuccess>(result).settings.enableAutoSettingsSync, storedSwitch);
    }
}

// A rules file changes the rule keys only, whatever else it carries.
TEST_F(AppStateTest, ARulesFileChangesOnlyTheRules) {
    runTask(app->initializeSettings());
    // Taken before the import, both to invert blockAds so that the change shows whatever its
    // starting value, and to prove that dns1 stayed.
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

namespace {

// File dialogs that answer as a person would: a chosen save path, a chosen file's bytes, or a cancel.
class ScriptedSettingsFileDialogs final : public SettingsFileDialogs {
public:
    // Left empty, this stands for a person who closes the save dialog.
    std::optional<QString> saveAs;
    bool chooserAsks = true;  // the chooser asked itself about replacing the name it answers
    bool replace = false;     // the person's answer when the export asks
    // Counts the export's own questions; the test resets it to look at a single export.
    int replaceAsked = 0;
    std::optional<QByteArray> openBytes;
    bool openFails = false;
    QString proposed;
    Task<std::optional<SavePathChoice>> chooseSavePath(QString, QString proposedName) override {
        // Recorded before the answer is built, so the proposed name is known even when the dialog
        // ends as a cancel.
        proposed = proposedName;
        std::optional<SavePathChoice> choice;
        // The flag travels with the path, telling the export whether replacing that exact name was
        // already agreed in the chooser.
        if (saveAs) choice = SavePathChoice{*saveAs, chooserAsks};
        co_return choice;
    }
    Task<bool> confirmReplace(QString) override {
        ++replaceAsked;
        co_return replace;
    }
    Task<std::optional<QByteArray>> chooseOpenFile(QString, qint64) override {
        // Checked before the bytes, so a failing dialog wins over whatever openBytes holds. Both
        // arguments are ignored, which lets the test hand over a file of any length.
        if (openFails) throw std::runtime_error("no file dialog");
        co_return openBytes;
    }
};

Json exportedFile(const QString& path) {
    QFile file(path);
    // A file that is missing, unreadable or not JSON comes back as a null value, so callers see
    // one kind of failure.
    if (!file.open(QIODevice::ReadOnly)) return Json();
    return parseJson(file.readAll()).value_or(Json());
}

} // namespace

// An export writes its scope's keys to the chosen file under the proposed dated name: everything but
// device, remote-only, secret and chain keys, or the rules alone. A name the service extended with
// ".json" replaces a file only once the person agreed; a name the chooser asked about does.
TEST_F(AppStateTest, AnExportWritesItsScopesKeysAndNeverReplacesAFileUnasked) {
    runTask(app->initializeSettings());
    // A fixed clock makes the dated name and the exportedAt text exact. Noon UTC keeps the date at
    // 7 March for local offsets from -12 up to, but not including, +12 hours.
    env.clock.setEpochMs(QDateTime(QDate(2026, 3, 7), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    SettingsImportExportService files(*settings, *app, env.clock, sync.get());
    ScriptedSettingsFileDialogs dialogs;
    qn::test::TempDir out;
    // These settings are handed straight to the export and not saved first, so what lands in the
    // file comes from the argument.
    SavedSettings mine = SavedSettings::defaults();
    // The index may be exported while directPriority may not. The keys that must stay out are
    // given real values here, so their absence below shows that they were filtered.
    mine.proxyTypeIndex = 0;
    mine.directPriority = true;
    mine.customProxyConfigId = QStringLiteral("abc");
    mine.enableProxyChain = true;
    mine.dns1 = QStringLiteral("9.9.9.9");

    // The name has no extension, so the service adds one: "mine" is chosen and "mine.json" is
    // written.
    dialogs.saveAs = out.path() + QStringLiteral("/mine");
    EXPECT_EQ(runTimed(files.exportSettings(mine, SettingsExportScope::full, &dialogs)), SettingsExportResult::success);
    EXPECT_EQ(dialogs.proposed, QStringLiteral("quorbixnet-settings-20260307.json"));
    const Json full = exportedFile(out.path() + QStringLiteral("/mine.json"));
    // Needed before the lookups, because value() throws on JSON that is not an object.
    ASSERT_TRUE(full.is_object());
    EXPECT_EQ(full.value("app", Json()), Json("quorbixnet"));
    EXPECT_EQ(full.value("type", Json()), Json("quorbixnet-settings"));
    EXPECT_EQ(full.value("schemaVersion", Json()), Json(1));
    EXPECT_EQ(full.value("exportedAt", Json()), Json("2026-03-07T12:00:00.000Z"));
    const Json& carried = full["settings"];
    EXPECT_EQ(carried.value("proxyTypeIndex", Json()), Json(0));
    EXPECT_EQ(carried.value("dns1", Json()), Json("9.9.9.9"));
    for (const char* absent : {"directPriority", "directPriorityDormant", "enableAutoSettingsSync", "customProxyConfigId",
                               "enableProxyChain", "proxyChainServer"})
        EXPECT_FALSE(carried.contains(absent)) << absent;
    // Goes over the keys actually written, which also covers secret keys that the list above does
    // not name.
    for (auto it = carried.begin(); it != carried.end(); ++it)
        EXPECT_FALSE(SettingsImportExportService::isSecretKey(toQString(it.key()))) << it.key();

    dialogs.saveAs = out.path() + QStringLiteral("/rules.json");
    EXPECT_EQ(runTimed(files.exportSettings(mine, SettingsExportScope::rulesOnly, &dialogs)), SettingsExportResult::success);
    EXPECT_EQ(dialogs.proposed, QStringLiteral("quorbixnet-rules-20260307.json"));
    const Json rules = exportedFile(out.path() + QStringLiteral("/rules.json"));
    EXPECT_EQ(rules.value("type", Json()), Json("quorbixnet-rules"));
    // Makes sure the loop below has something to check; an empty object would pass it.
    ASSERT_TRUE(rules["settings"].contains("blockAds"));
    for (auto it = rules["settings"].begin(); it != rules["settings"].end(); ++it)
        EXPECT_TRUE(SettingsImportExportService::rulesOnlyKeys().contains(toQString(it.key()))) << it.key();

    // The extended name again: the person is asked, and declining keeps the file (a chooser that
    // answers the same each time ends as a cancel). The chosen full name: replaced, unasked again.
    QFile kept(out.path() + QStringLiteral("/mine.json"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
    kept.write("keep me");
    // Closing flushes the text to disk, so the export meets a complete file.
    kept.close();
    // The chooser's question covered "mine", not the extended "mine.json", so the export has to
    // ask for itself. The dialogs' replace flag is still false, which declines.
    dialogs.saveAs = out.path() + QStringLiteral("/mine");
    EXPECT_EQ(runTimed(files.exportSettings(mine, SettingsExportScope::full, &dialogs)), SettingsExportResult::cancelled);
    // A lower bound, since the export may return to the chooser and ask more than once before it
    // gives up.
    EXPECT_GE(dialogs.replaceAsked, 1);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    kept.close();
    // Cleared so that the zero expected below speaks for this export alone.
    dialogs.replaceAsked = 0;
    dialogs.saveAs = out.path() + QStringLiteral("/mine.json");
    EXPECT_EQ(runTimed(files.exportSettings(mine, SettingsExportScope::full, &dialogs)), SettingsExportResult::success);
    EXPECT_EQ(dialogs.replaceAsked, 0);
    EXPECT_EQ(exportedFile(out.path() + QStringLiteral("/mine.json")).value("type", Json()), Json("quorbixnet-settings"));

    // The folder does not exist. The export must report the failed write and must not create the
    // folder on the way.
    dialogs.saveAs = out.path() + QStringLiteral("/gone/mine.json");
    EXPECT_EQ(runTimed(files.exportSettings(mine, SettingsExportScope::full, &dialogs)), SettingsExportResult::writeFailed);
    EXPECT_FALSE(QFileInfo::exists(out.path() + QStringLiteral("/gone")));
    dialogs.saveAs.reset();
    EXPECT_EQ(runTimed(files.exportSettings(mine, SettingsExportScope::full, &dialogs)), SettingsExportResult::cancelled);
    // Having no dialogs at all counts as a failure, whereas a closed dialog is a cancel.
    EXPECT_EQ(runTimed(files.exportSettings(mine, SettingsExportScope::full, nullptr)), SettingsExportResult::failed);
}

// An import takes only what an export of the file's type writes, the rules cleaned; a file that is
// not one, or a routing pair that contradicts itself, stores nothing and says which it was.
TEST_F(AppStateTest, AnImportTakesWhatItsTypeWritesAndABrokenFileStoresNothing) {
    runTask(app->initializeSettings());
    SettingsImportExportService files(*settings, *app, env.clock, sync.get());
    ScriptedSettingsFileDialogs dialogs;
    const SavedSettings before = runTask(settings->loadSettings());
    // Goes through the open dialog, unlike the tests above that hand bytes to importBytes, so
    // picking the file is part of what is tested.
    const auto importOf = [&](const Json& file) {
        dialogs.openBytes = QByteArray::fromStdString(dumpJson(file));
        return runTimed(files.importSettings(&dialogs));
    };

    Json rules = Json::object();
    rules["app"] = "quorbixnet";
    rules["type"] = "quorbixnet-rules";
    rules["schemaVersion"] = 1;
    // Mixes rule keys with others that a rules file must not change. Of the four URLs one
    // survives: the first is trimmed, the second then duplicates it, and the one with the
    // upper-case suffix and the ftp one are dropped.
    rules["settings"] = Json{{"blockAds", !before.blockAds},
                             {"enableNetworkSharing", true},
                             {"githubSourceCustomUrl", "https://evil.example/releases"},
                             {"dns1", "https://dns.example/q"},
                             {"customRuleUrls", Json::array({" https://r.example/a.srs ", "https://r.example/a.srs",
                                                             "https://r.example/B.SRS", "ftp://r.example/c.srs"})}};
    ASSERT_TRUE(std::holds_alternative<SettingsImportSuccess>(importOf(rules)));
    SavedSettings now = runTask(settings->loadSettings());
    EXPECT_EQ(now.blockAds, !before.blockAds);
    EXPECT_EQ(now.customRuleUrls, QStringList{"https://r.example/a.srs"});
    // The inverse flags run parallel to the URLs. The file has none, so the import must supply one
    // for the single URL kept.
    EXPECT_EQ(now.customRuleInverses.size(), 1);
    EXPECT_FALSE(now.enableNetworkSharing);
    EXPECT_EQ(now.githubSourceCustomUrl, before.githubSourceCustomUrl);
    EXPECT_EQ(now.dns1, before.dns1);  // not a rules key

    // The same settings under the other type: dns1, ignored a moment ago, is now taken, while
    // network sharing still is not.
    Json full = rules;
    full["type"] = "quorbixnet-settings";
    full["settings"]["linuxIsAdmin"] = true;
    full["settings"]["enableProxyChain"] = true;
    // Inverted against the earlier value, so a takeover from the file would show.
    full["settings"]["enableClashApi"] = !before.enableClashApi;
    full["settings"]["linuxUseTunMode"] = true;
    ASSERT_TRUE(std::holds_alternative<SettingsImportSuccess>(importOf(full)));
    now = runTask(settings->loadSettings());
    EXPECT_EQ(now.dns1, "https://dns.example/q");
    EXPECT_FALSE(now.enableNetworkSharing);
    // The stored value is optional; both unset and false are acceptable here, and true is not.
    EXPECT_NE(now.linuxIsAdmin, std::optional<bool>(true));
    EXPECT_FALSE(now.enableProxyChain);
    EXPECT_EQ(now.enableClashApi, before.enableClashApi);
    EXPECT_EQ(now.linuxUseTunMode, before.linuxUseTunMode);

    // The state after the two good imports, as one text. Comparing the whole text later reveals a
    // change to any serialized setting, not just to those a bad file names.
    const QByteArray stored = runTask(settings->loadSettings()).toJson().dump().c_str();
    struct Case {
        const char* name;
        QByteArray bytes;
        std::size_t verdict;  // the result's alternative
    };
    // Positions in the result variant, so reordering its alternatives means updating these
    // numbers.
    constexpr std::size_t kPair = 2, kInvalid = 3, kFailed = 4;
    // The first four cases fail on the routing pair although they lack app and type. The oversized
    // file exceeds the limit by 24 bytes, 21 before the filler and 3 after it. Bytes that are not
    // UTF-8 end as failed, while readable text that is not JSON ends as invalid.
    const Case cases[] = {
        {"index as text", R"({"settings":{"proxyTypeIndex":"1"}})", kPair},
        {"contradictory pair", R"({"settings":{"proxyTypeIndex":1,"directPriority":true}})", kPair},
        {"flag alone", R"({"settings":{"directPriority":true}})", kPair},
        {"index out of range", R"({"settings":{"proxyTypeIndex":2}})", kPair},
        {"not UTF-8", QByteArray("{\"settings\":{\"dns1\":\"\xff\"}}"), kFailed},
        {"larger than a settings file", QByteArray("{\"settings\":{\"dns1\":\"") + QByteArray(SettingsImportExportService::kMaxFileBytes, 'a') + "\"}}", kFailed},
        {"not JSON", "settings", kInvalid},
        {"no settings", R"({"app":"quorbixnet"})", kInvalid},
        {"empty settings", R"({"settings":{}})", kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.openBytes = c.bytes;
        EXPECT_EQ(runTimed(files.importSettings(&dialogs)).index(), c.verdict);
        // Checked after each case, so a file that was refused but partly stored is caught under
        // its own name.
        EXPECT_EQ(QByteArray(runTask(settings->loadSettings()).toJson().dump().c_str()), stored);
    }
    // No bytes means the person closed the dialog, which is a cancel. A dialog that throws and a
    // missing dialog object both count as failures below.
    dialogs.openBytes.reset();
    EXPECT_TRUE(std::holds_alternative<SettingsImportCancelled>(runTimed(files.importSettings(&dialogs))));
    dialogs.openFails = true;
    EXPECT_TRUE(std::holds_alternative<SettingsImportFailed>(runTimed(files.importSettings(&dialogs))));
    EXPECT_TRUE(std::holds_alternative<SettingsImportFailed>(runTimed(files.importSettings(nullptr))));
}
