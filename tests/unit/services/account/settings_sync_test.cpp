// The settings sync against the fake account API: a person's save arms the pending marker and is
// uploaded, a conflict merges both sides, broken replies fail the download only, and the sign-out
// clears every sync key.
#include "account_api_harness.h"
#include "app_state_env.h"
#include "core/crypto/crypto.h"
#include "fake_user_settings.h"
#include "services/settings/settings_import_export_service.h"
#include "services/settings/settings_sync_bounds.h"
#include "services/settings/sync_notices.h"
#include "support/log_capture.h"

using namespace qn;
using namespace qn::test;

namespace {

// An encoder written apart from the service's: sorted top level, no whitespace, only the quotation
// mark, the backslash and control characters escaped.
std::string encode(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer()) return std::to_string(v.get<qint64>());
    if (v.is_string()) {
        std::string out = "\"";
        for (unsigned char c : v.get<std::string>()) {
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else out += char(c);
        }
        return out + "\"";
    }
    std::string out;
    if (v.is_array()) {
        out = "[";
        for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + encode(v[i]);
        return out + "]";
    }
    out = "{";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        out += (first ? "" : ",") + encode(Json(it.key())) + ":" + encode(it.value());
        first = false;
    }
    return out + "}";
}

std::string sortedTop(const Json& payload) {
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    std::string out = "{";
    for (size_t i = 0; i < keys.size(); ++i) out += (i ? "," : "") + encode(Json(keys[i])) + ":" + encode(payload[keys[i]]);
    return out + "}";
}

// What the person is told, as the message line would receive it.
struct RecordingSyncNotices final : SyncNotices {
    bool window = true;
    int uploadStops = 0;
    QList<QStringList> pushWarnings;
    bool canShowSyncNotices() const override { return window; }
    void settingsUploadStopped() override { ++uploadStops; }
    void syncedRulesShadowPushDomains(const QStringList& domains) override { pushWarnings << domains; }
};

// A stand-in for the tunnel's push-service check: rules not sent through the proxy whose domain
// lies under the push-service suffix.
QStringList shadowingPushDomains(const SavedSettings& s) {
    QStringList out;
    for (const DomainRule& r : s.domainRules)
        if (r.action() != DomainRuleAction::proxy && r.domain().endsWith(QLatin1String("push.apple.example.test"))) out << r.domain();
    return out;
}

class SettingsSyncTest : public AppStateTest {
protected:
    std::unique_ptr<AccountApiHarness> api;
    std::unique_ptr<fake::FakeUserSettings> remoteCopy;
    RecordingSyncNotices notices;

    void SetUp() override {
        BuildConfig::overrideForTests(fake::FakeAccountServer::trustOverlay());
        AppStateTest::SetUp();
        api = std::make_unique<AccountApiHarness>(AccountApiHarness::Wire::https, QStringList{QStringLiteral("127.0.0.1")}, &env.clock);
        api->billing().addAccount(QStringLiteral("user@example.com"), kPassword);
        api->credentials.credentials.email = QStringLiteral("user@example.com");
        remoteCopy = std::make_unique<fake::FakeUserSettings>(api->server(), api->billing());
        sync->setAccountApi(api->apiPath.get(), api->http, &api->credentials);
        sync->setAppState(app.get(), &vpn);
        sync->setNotices(&notices, shadowingPushDomains);
        vpn.state = VpnConnectionState::disconnected;
        runTask(app->initializeSettings());
        ASSERT_EQ(runTask(sync->commitLoginSession(QStringLiteral("user@example.com"), AccountWriteGuard::unbound("t"))),
                  LoginSessionCommitOutcome::established);
    }
    void TearDown() override {
        drainEvents();
        sync->setNotices(nullptr, {});
        remoteCopy.reset();
        api.reset();
        AppStateTest::TearDown();
        BuildConfig::reset();
    }
    QList<Json> uploads() const {
        QList<Json> out;
        for (const auto& r : api->server().requestsTo(fake::FakeUserSettings::endpointPath()))
            if (auto j = r.json(); j && j->value("action", std::string()) == "upload") out << *j;
        return out;
    }
    // A person's save, then everything the sync queued behind it.
    void userSave(const std::function<void(SavedSettings&)>& edit) {
        SavedSettings s = *app->savedSettingsNotifier.value();
        edit(s);
        ASSERT_EQ(runTimed(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
        settle();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            drainEvents();
            runTimed(sync->drainSyncChain());
        }
    }
    std::optional<Json> stored(const char* key) {
        std::shared_ptr<PreferencesHandle> h = runTask(prefsBackend.open(QStringLiteral("test")));
        return h->get(QString::fromLatin1(key));
    }
};

} // namespace

TEST_F(SettingsSyncTest, PayloadHashMatchesAnIndependentEncoder) {
    SavedSettings s;
    s.dns1 = QStringLiteral("dns.例え.jp \"q\" \\ \x01");
    s.blockAds = true;
    const Json payload = UserSettingsSyncService::buildSyncPayload(s, {});
    ASSERT_EQ(payload.size(), 44u);
    const QString expected = QString::fromLatin1(crypto::sha256(QByteArray::fromStdString(sortedTop(payload))).toHex());
    EXPECT_EQ(sync->payloadHash(s), expected);
    // Keys outside the payload do not change the hash.
    SavedSettings other = s;
    other.enableAutoSettingsSync = false;
    EXPECT_EQ(sync->payloadHash(other), expected);
}

TEST_F(SettingsSyncTest, SaveArmsTheMarkerAndUploadsTheFirstCopy) {
    const auto metadata = runTask(sync->readAccountMetadata());
    ASSERT_TRUE(metadata.stamp);
    EXPECT_EQ(*metadata.stamp, QString::fromLatin1(crypto::sha256(QByteArray("user@example.com")).toHex()));

    SavedSettings s = *app->savedSettingsNotifier.value();
    s.blockAds = !s.blockAds;
    ASSERT_EQ(runTimed(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
    EXPECT_TRUE(stored("user_settings_pending_v1"));
    settle();

    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1);
    std::vector<std::string> keys;
    for (auto it = sent[0].begin(); it != sent[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "email", "password", "app_version", "platform", "settings", "base_state"}));
    EXPECT_EQ(sent[0]["platform"], "linux");
    EXPECT_EQ(sent[0]["base_state"], "absent");
    EXPECT_EQ(sent[0]["settings"].size(), 44u);
    EXPECT_FALSE(stored("user_settings_pending_v1"));
    const auto after = runTask(sync->readAccountMetadata());
    EXPECT_EQ(after.lastSyncedHash, sync->payloadHash(s));
    EXPECT_EQ(after.serverHash, remoteCopy->copy("user@example.com")->hash);
}

TEST_F(SettingsSyncTest, ConflictKeepsBothSidesAndUploadsOnTheRemoteBase) {
    userSave([](SavedSettings& s) { s.dns2 = QStringLiteral("8.8.4.4"); });
    ASSERT_EQ(uploads().size(), 1);
    // Another device changes dns1.
    Json remote = remoteCopy->copy("user@example.com")->settings;
    remote["dns1"] = "9.9.9.9";
    remoteCopy->store("user@example.com", remote);
    const QString remoteHash = remoteCopy->copy("user@example.com")->hash;

    userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
    const SavedSettings now = runTask(settings->loadSettings());
    EXPECT_EQ(now.dns1, "9.9.9.9");
    EXPECT_EQ(now.dns2, "8.8.4.4");
    const auto sent = uploads();
    ASSERT_GE(sent.size(), 3);
    EXPECT_EQ(sent[2]["base_hash"], toStd(remoteHash));
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings["dns1"], "9.9.9.9");
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings["blockAds"], Json(now.blockAds));
}

TEST_F(SettingsSyncTest, MalformedDownloadFailsAndTheChainGoesOn) {
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});
    const QByteArray before = prefsBytes();
    api->server().respondOnce(fake::FakeUserSettings::endpointPath(),
                              fake::FakeResponse::json(Json{{"success", true}, {"data", {{"settings", "x"}}}}));
    const DownloadResult bad = runTimed(sync->downloadSettings(SyncOrigin::manual));
    EXPECT_TRUE(std::holds_alternative<DownloadFailed>(bad));
    EXPECT_NE(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    const DownloadResult good = runTimed(sync->downloadSettings(SyncOrigin::manual));
    ASSERT_TRUE(std::holds_alternative<DownloadApplied>(good));
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    (void)before;
}

// A copy with more keys or bytes than the bound is refused and nothing of it is applied; a copy at
// the key bound is applied.
TEST_F(SettingsSyncTest, ADownloadBeyondItsBoundIsRefusedAndAppliesNothing) {
    const auto copyWith = [](std::size_t keys, const std::string& dns) {
        Json settings{{"dns1", dns}};
        for (std::size_t i = 1; i < keys; ++i) settings["junk" + std::to_string(i)] = i;
        return settings;
    };
    const QString path = fake::FakeUserSettings::endpointPath();
    const auto answer = [](Json settings) {
        return fake::FakeResponse::json(Json{{"success", true}, {"data", {{"settings", std::move(settings)}, {"settings_hash", "h"}}}});
    };
    const fake::FakeResponse refused[] = {
        answer(copyWith(settings_sync_bounds::kMaxRemoteKeys + 1, "8.8.4.4")),
        answer(Json{{"dns1", "8.8.4.4"}, {"bypassDomains", std::string(std::size_t(settings_sync_bounds::kMaxAnswerBytes), 'a')}})};
    for (const fake::FakeResponse& bad : refused) {
        api->server().respondOnce(path, bad);
        EXPECT_TRUE(std::holds_alternative<DownloadFailed>(runTimed(sync->downloadSettings(SyncOrigin::manual))));
        EXPECT_NE(runTask(settings->loadSettings()).dns1, "8.8.4.4");
    }
    api->server().respondOnce(path, answer(copyWith(settings_sync_bounds::kMaxRemoteKeys, "9.9.9.9")));
    EXPECT_TRUE(std::holds_alternative<DownloadApplied>(runTimed(sync->downloadSettings(SyncOrigin::manual))));
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
}

TEST_F(SettingsSyncTest, DownloadWhileConnectedIsDeferredAndAppliedOnQuiescence) {
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});
    vpn.refuseAdmission = SettingsApplyRefusal{DownloadDeferralReason::vpnActive, "tunnel is connected"};
    vpn.state = VpnConnectionState::connected;
    const DownloadResult deferred = runTimed(sync->downloadSettings(SyncOrigin::automatic));
    ASSERT_TRUE(std::holds_alternative<DownloadDeferred>(deferred));
    EXPECT_EQ(std::get<DownloadDeferred>(deferred).reason, DownloadDeferralReason::vpnActive);
    EXPECT_EQ(stored("user_settings_download_pending_while_connected"), Json(true));
    vpn.refuseAdmission.reset();
    vpn.state = VpnConnectionState::disconnected;
    runTimed(sync->retryPendingSyncWorkWhenQuiescent());
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    EXPECT_FALSE(stored("user_settings_download_pending_while_connected"));
}

TEST_F(SettingsSyncTest, DownloadNeverSwitchesTheExitProxyOnWithoutAnExit) {
    remoteCopy->store("user@example.com", Json{{"enableProxyChain", true}, {"dns1", "9.9.9.9"}});
    ASSERT_TRUE(std::holds_alternative<DownloadApplied>(runTimed(sync->downloadSettings(SyncOrigin::manual))));
    const SavedSettings now = runTask(settings->loadSettings());
    EXPECT_FALSE(now.enableProxyChain);
    EXPECT_EQ(now.dns1, "9.9.9.9");
    // The held-back value is not a local change: nothing is pending.
    EXPECT_FALSE(runTask(sync->pendingHash()));
}

TEST_F(SettingsSyncTest, SignOutRemovesEverySyncKey) {
    userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
    std::shared_ptr<PreferencesHandle> h = runTask(prefsBackend.open(QStringLiteral("test")));
    for (const QString& key : UserSettingsSyncService::syncStorageKeys())
        if (!h->get(key)) ASSERT_TRUE(runTask(h->setString(key, QStringLiteral("x"), QStringLiteral("test"))));
    runTimed(sync->beginLogoutTransition());
    for (const QString& key : UserSettingsSyncService::syncStorageKeys()) EXPECT_FALSE(h->get(key)) << key.toStdString();
    EXPECT_EQ(UserSettingsSyncService::syncStorageKeys().size(), 15);
    const QByteArray before = prefsBytes();
    SavedSettings s = *app->savedSettingsNotifier.value();
    s.blockAds = !s.blockAds;
    EXPECT_EQ(runTimed(app->updateAndSaveSettings(s)), SettingsWriteResult::refusedStaleSession);
    EXPECT_EQ(prefsBytes(), before);
    sync->endLogoutTransitionGate();
}

// The start-up choice: a device that never synced takes the account's copy; one whose settings are
// what it last synced takes it too; a change whose pending marker was lost is uploaded again; with
// automatic sync off nothing is sent until it is switched back on.
TEST_F(SettingsSyncTest, StartUpUploadsWhatChangedHereElseTakesTheAccountsCopy) {
    const QString path = fake::FakeUserSettings::endpointPath();
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});
    runTimed(sync->autoSyncOnStartup());
    settle();
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    EXPECT_TRUE(uploads().isEmpty());
    // Home shown again in the same session: no second reconciliation.
    const int asked = api->server().countTo(path);
    runTimed(sync->autoSyncOnStartup());
    EXPECT_EQ(api->server().countTo(path), asked);

    // A first upload, then an edit whose upload fails and whose marker is lost.
    userSave([](SavedSettings& s) { s.dns2 = QStringLiteral("8.8.4.4"); });
    ASSERT_EQ(uploads().size(), 1);
    api->server().respondOnce(path, fake::FakeResponse::json(Json{{"success", false}}, 500));
    userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
    const bool blockAds = runTask(settings->loadSettings()).blockAds;
    std::shared_ptr<PreferencesHandle> h = runTask(prefsBackend.open(QStringLiteral("test")));
    for (const char* key : {"user_settings_pending_v1", "user_settings_pending_hash", "user_settings_pending_since"})
        runTask(h->remove(QString::fromLatin1(key), QStringLiteral("test")));
    ASSERT_FALSE(runTask(sync->pendingHash()));

    sync->invalidateSyncSession();  // the next start
    ASSERT_EQ(runTask(sync->commitLoginSession(QStringLiteral("user@example.com"), AccountWriteGuard::unbound("t"))),
              LoginSessionCommitOutcome::established);
    const int uploadsBefore = int(uploads().size());
    runTimed(sync->autoSyncOnStartup());
    settle();
    ASSERT_EQ(uploads().size(), uploadsBefore + 1);
    EXPECT_EQ(uploads().last()["settings"]["blockAds"], Json(blockAds));
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings["blockAds"], Json(blockAds));
    EXPECT_FALSE(runTask(sync->pendingHash()));

    // Automatic sync off at the next start: nothing is asked; switching it on reconciles.
    remoteCopy->store("user@example.com", Json{{"dns1", "1.0.0.1"}});
    userSave([](SavedSettings& s) { s.enableAutoSettingsSync = false; });
    sync->invalidateSyncSession();
    ASSERT_EQ(runTask(sync->commitLoginSession(QStringLiteral("user@example.com"), AccountWriteGuard::unbound("t"))),
              LoginSessionCommitOutcome::established);
    runTask(app->initializeSettings());  // the start publishes the stored settings (automatic sync off)
    const int before = api->server().countTo(path);
    runTimed(sync->autoSyncOnStartup());
    settle();
    EXPECT_EQ(api->server().countTo(path), before);
    userSave([](SavedSettings& s) { s.enableAutoSettingsSync = true; });
    settle();
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "1.0.0.1");
}

// The support section: where the sync stands, without the account, hashes or values.
TEST_F(SettingsSyncTest, DiagnosticsSayWhereTheSyncStandsWithoutAccountData) {
    Json d = runTimed(sync->syncDiagnostics());
    EXPECT_EQ(d["pendingDirty"], Json(false));
    EXPECT_EQ(d["pendingAgeSeconds"], Json(nullptr));
    EXPECT_EQ(d["accountStamped"], Json(true));

    api->server().respondOnce(fake::FakeUserSettings::endpointPath(), fake::FakeResponse::json(Json{{"success", false}}, 500));
    userSave([](SavedSettings& s) { s.dns1 = QStringLiteral("9.9.9.9"); });
    std::shared_ptr<PreferencesHandle> h = runTask(prefsBackend.open(QStringLiteral("test")));
    const auto marker = stored("user_settings_pending_v1");
    ASSERT_TRUE(marker && marker->is_string());
    const qint64 since = Json::parse(marker->get<std::string>())["since"].get<qint64>();
    env.clock.advance(since + 90900 - env.clock.epochMs());
    ASSERT_TRUE(runTask(h->setString(QStringLiteral("user_settings_last_sync_attempt"), QStringLiteral("{broken"), QStringLiteral("test"))));
    d = runTimed(sync->syncDiagnostics());
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"baseState", "bootstrapPhase", "supersededApplyCount", "accountStamped", "pendingDirty",
                                              "pendingAgeSeconds", "preEditBaseSnapshotPresent", "lastSyncedBasePresent",
                                              "downloadPendingWhileConnected", "deferredDownloadIntentArmed", "lastSyncAttempt",
                                              "lastSyncAt"}));
    EXPECT_EQ(d["pendingDirty"], Json(true));
    EXPECT_EQ(d["pendingAgeSeconds"], Json(90));
    EXPECT_EQ(d["lastSyncAttempt"], Json(nullptr));
    EXPECT_EQ(d["baseState"], "unknown");
    const std::string text = dumpJson(d);
    EXPECT_EQ(text.find("example.com"), std::string::npos);
    EXPECT_EQ(text.find("9.9.9.9"), std::string::npos);
}

namespace {

// The sync's store, refusing to remove the pending marker, to write the account metadata or to
// write anything (a process that died), or running a step before a text is written, while the
// test says so.
struct StoreFaults {
    bool refuseMarkerClear = false;
    bool refuseMetadata = false;
    bool refuseAll = false;
    int refusePendingWrites = 0;  // the next this many writes of the pending marker fail
    std::function<Task<>(QString key, QString value)> beforeSetString;
    bool throwOnMarkerClear = false;  // removing the pending marker throws (a store that broke)
    std::function<void(QString key)> onRemove;  // runs as a removal that is not refused goes through
};

class MarkerClearRefusingHandle final : public PreferencesHandle {
public:
    MarkerClearRefusingHandle(std::shared_ptr<PreferencesHandle> inner, StoreFaults* faults) : _inner(std::move(inner)), _f(faults) {}
    std::optional<Json> get(const QString& key) const override { return _inner->get(key); }
    QStringList keys() const override { return _inner->keys(); }
    Task<bool> setBool(QString key, bool value, QString label) override {
        if (_f->refuseAll) return refused();
        return _inner->setBool(key, value, label);
    }
    Task<bool> setInt(QString key, qint64 value, QString label) override {
        if (_f->refuseAll) return refused();
        return _inner->setInt(key, value, label);
    }
    Task<bool> setString(QString key, QString value, QString label) override {
        if (_f->refuseAll || (_f->refuseMetadata && key == QLatin1String(UserSettingsSyncService::kMetadataKey))) co_return false;
        if (_f->refusePendingWrites > 0 && key == QLatin1String(UserSettingsSyncService::kPendingKey)) {
            --_f->refusePendingWrites;
            co_return false;
        }
        if (_f->beforeSetString) {
            std::function<Task<>(QString, QString)> step = _f->beforeSetString;
            co_await step(key, value);
        }
        const bool written = co_await _inner->setString(key, value, label);
        co_return written;
    }
    Task<bool> setStringList(QString key, QStringList value, QString label) override {
        if (_f->refuseAll) return refused();
        return _inner->setStringList(key, value, label);
    }
    Task<bool> remove(QString key, QString label) override {
        if (_f->refuseAll || (_f->refuseMarkerClear && key == QLatin1String(UserSettingsSyncService::kPendingKey))) return refused();
        if (_f->throwOnMarkerClear && key == QLatin1String(UserSettingsSyncService::kPendingKey))
            throw std::runtime_error("the preferences store broke");
        if (_f->onRemove) _f->onRemove(key);
        return _inner->remove(key, label);
    }
    Task<bool> reloadFromDisk() override { return _inner->reloadFromDisk(); }

private:
    static Task<bool> refused() { co_return false; }
    std::shared_ptr<PreferencesHandle> _inner;
    StoreFaults* _f;
};

class MarkerClearRefusingBackend final : public PreferencesBackend {
public:
    explicit MarkerClearRefusingBackend(PreferencesBackend& inner) : _inner(inner) {}
    StoreFaults faults;
    bool& refuseMarkerClear = faults.refuseMarkerClear;
    bool& refuseMetadata = faults.refuseMetadata;
    Task<std::shared_ptr<PreferencesHandle>> open(QString label) override {
        std::shared_ptr<PreferencesHandle> handle = co_await _inner.open(label);
        std::shared_ptr<PreferencesHandle> wrapped;
        if (handle) wrapped = std::make_shared<MarkerClearRefusingHandle>(handle, &faults);
        co_return wrapped;
    }
    void recordFailure(const QString& label, const QString& error, const QString& component) override {
        _inner.recordFailure(label, error, component);
    }

private:
    PreferencesBackend& _inner;
};

class StrandedDiscardTest : public SettingsSyncTest {
protected:
    MarkerClearRefusingBackend refusing{prefsBackend};
    PreferencesBackend* syncPreferences() override { return &refusing; }
    int downloads() const {
        int n = 0;
        for (const auto& r : api->server().requestsTo(fake::FakeUserSettings::endpointPath()))
            if (auto j = r.json(); j && j->value("action", std::string()) == "download") ++n;
        return n;
    }
};

} // namespace

TEST_F(StrandedDiscardTest, ADiscardWhoseMarkerStaysIsFinishedBeforeTheNextManualSync) {
    // A local edit whose upload failed: the marker stays armed.
    api->server().respondOnce(fake::FakeUserSettings::endpointPath(), fake::FakeResponse::json(Json{{"success", false}}, 500));
    userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
    const std::optional<Json> marker = stored(UserSettingsSyncService::kPendingKey);
    ASSERT_TRUE(marker);
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});

    const DownloadResult blocked = runTimed(sync->manualDownload());
    ASSERT_TRUE(std::holds_alternative<DownloadBlockedByPendingLocalChanges>(blocked));
    refusing.refuseMarkerClear = true;
    const DownloadResult applied =
        runTimed(sync->manualDownload(std::get<DownloadBlockedByPendingLocalChanges>(blocked).discardToken));
    ASSERT_TRUE(std::holds_alternative<DownloadAppliedPendingClearFailed>(applied));
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    const std::optional<Json> note = stored(UserSettingsSyncService::kDiscardCleanupKey);
    ASSERT_TRUE(note && note->is_string());
    EXPECT_EQ(stored(UserSettingsSyncService::kPendingKey), marker);

    // While the marker still cannot be cleared, neither manual sync sends anything.
    const int before = downloads();
    EXPECT_TRUE(std::holds_alternative<DownloadCleanupPending>(runTimed(sync->manualDownload())));
    EXPECT_TRUE(std::holds_alternative<ManualUploadCleanupPending>(runTimed(sync->peekRemoteForManualUpload())));
    EXPECT_EQ(downloads(), before);

    // Once it can, the next manual sync clears marker and note first and then downloads unasked.
    refusing.refuseMarkerClear = false;
    const DownloadResult again = runTimed(sync->manualDownload());
    EXPECT_TRUE(std::holds_alternative<DownloadApplied>(again));
    EXPECT_FALSE(stored(UserSettingsSyncService::kPendingKey));
    EXPECT_FALSE(stored(UserSettingsSyncService::kDiscardCleanupKey));
    EXPECT_EQ(downloads(), before + 1);
}

TEST_F(SettingsSyncTest, TheFirstUnsyncedEditKeepsTheSettingsAsTheyWereBeforeIt) {
    ASSERT_FALSE(runTask(sync->readAccountMetadata()).preEditBase);
    const SavedSettings before = *app->savedSettingsNotifier.value();
    // The upload fails: the base stays for the next one to merge against.
    api->server().respondOnce(fake::FakeUserSettings::endpointPath(), fake::FakeResponse::json(Json{{"success", false}}, 500));
    userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
    const auto metadata = runTask(sync->readAccountMetadata());
    ASSERT_TRUE(metadata.preEditBase);
    EXPECT_EQ(*metadata.preEditBase, UserSettingsSyncService::buildSyncPayload(before, {}));

    // A second edit leaves the first base alone.
    api->server().respondOnce(fake::FakeUserSettings::endpointPath(), fake::FakeResponse::json(Json{{"success", false}}, 500));
    userSave([](SavedSettings& s) { s.dns1 = QStringLiteral("9.9.9.9"); });
    EXPECT_EQ(runTask(sync->readAccountMetadata()).preEditBase, metadata.preEditBase);
}

// A download that stored the settings but could not write what this device remembers of the synced
// copy says so: the caller still gets the stored settings.
TEST_F(StrandedDiscardTest, ADownloadWhoseSyncRecordIsRefusedReportsItWithTheStoredSettings) {
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});
    const auto before = runTask(sync->readAccountMetadata());
    refusing.refuseMetadata = true;
    const DownloadResult result = runTimed(sync->downloadSettings(SyncOrigin::manual));
    refusing.refuseMetadata = false;
    ASSERT_TRUE(std::holds_alternative<DownloadAppliedMetadataSettlementFailed>(result)) << result.index();
    const auto& unsettled = std::get<DownloadAppliedMetadataSettlementFailed>(result);
    EXPECT_EQ(unsettled.metadataOutcome, "storageWriteFailed");
    EXPECT_EQ(unsettled.settings.dns1, "9.9.9.9");
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    const auto after = runTask(sync->readAccountMetadata());
    EXPECT_EQ(after.lastSyncedHash, before.lastSyncedHash);
    EXPECT_EQ(after.serverHash, before.serverHash);
}

// The first upload of a device that knows nothing of the account's copy looks at it first: an empty
// account gets the copy with the base "absent"; a copy made elsewhere is merged, never overwritten.
TEST_F(SettingsSyncTest, TheFirstUploadLooksAtTheAccountsCopyBeforeWritingIt) {
    auto actions = [this] {
        QStringList out;
        for (const auto& r : api->server().requestsTo(fake::FakeUserSettings::endpointPath()))
            if (auto j = r.json()) out << QString::fromStdString(j->value("action", std::string()));
        return out;
    };
    userSave([](SavedSettings& s) { s.dns2 = QStringLiteral("8.8.4.4"); });
    EXPECT_EQ(actions(), (QStringList{"download", "upload"}));
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(uploads()[0]["base_state"], "absent");
    EXPECT_EQ(runTask(sync->readAccountMetadata()).baseState, "hash");
}

TEST_F(SettingsSyncTest, AFirstUploadOverACopyFromAnotherDeviceMergesBothAndNamesItsBase) {
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});
    const QString remoteHash = remoteCopy->copy("user@example.com")->hash;
    userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
    const SavedSettings now = runTask(settings->loadSettings());
    EXPECT_EQ(now.dns1, "9.9.9.9");
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]["base_hash"], toStd(remoteHash));
    EXPECT_FALSE(sent[0].contains("base_state"));
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings["dns1"], "9.9.9.9");
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings["blockAds"], Json(now.blockAds));
    EXPECT_FALSE(runTask(sync->pendingHash()));
}

TEST_F(SettingsSyncTest, AFailedOrMalformedFirstLookSendsNoUploadAndKeepsTheEdit) {
    const QString path = fake::FakeUserSettings::endpointPath();
    const fake::FakeResponse broken[] = {fake::FakeResponse::json(Json{{"success", false}}, 500),
                                         fake::FakeResponse::json(Json{{"success", true}, {"data", "x"}}),
                                         fake::FakeResponse::json(Json{{"success", true}, {"data", {{"settings", "x"}}}})};
    for (const fake::FakeResponse& answer : broken) {
        api->server().respondOnce(path, answer);
        userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
        EXPECT_TRUE(uploads().isEmpty());
        EXPECT_TRUE(runTask(sync->pendingHash()));
        EXPECT_EQ(runTask(sync->readAccountMetadata()).resolvedBaseState(), SettingsSyncBaseState::unknown);
    }
}


namespace {

// A server that refuses every upload with "SETTINGS_BASE_REQUIRED"; downloads find no copy.
void refuseEveryUpload(fake::FakeAccountServer& server, Json refusalData) {
    server.on(fake::FakeUserSettings::endpointPath(), [refusalData](const fake::RecordedRequest& r) {
        const auto body = r.json();
        if (body && body->value("action", std::string()) == "upload")
            return fake::FakeResponse::json(Json{{"success", false}, {"code", "SETTINGS_BASE_REQUIRED"}, {"data", refusalData}}, 409);
        return fake::FakeResponse::json(Json{{"success", true}, {"data", {{"settings", nullptr}, {"settings_hash", nullptr}, {"synced_at", nullptr}}}});
    });
}

QString lastAttemptResult(const std::optional<Json>& stored) {
    if (!stored || !stored->is_string()) return {};
    return QString::fromStdString(Json::parse(stored->get<std::string>()).value("result", std::string()));
}

} // namespace

// A refusal that needs a base is merged at most once per save; without a usable copy it is not
// merged at all. The edit stays pending for a later retry and nothing keeps running.
TEST_F(SettingsSyncTest, ARefusalThatNeedsABaseEndsAfterAHandfulOfUploads) {
    struct Case {
        const char* name;
        Json refusal;
        int uploads;
        const char* recorded;
    };
    const Case cases[] = {
        {"a copy without its hash", Json{{"settings", {{"dns1", "9.9.9.9"}}}}, 1, "base_required_unusable"},
        {"no copy at all", Json::object(), 1, "base_required_unusable"},
        {"a copy with its hash, refused again", Json{{"settings", {{"dns1", "9.9.9.9"}}}, {"settings_hash", "h-remote"}}, 2,
         "base_required_budget_spent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refuseEveryUpload(api->server(), c.refusal);
        api->server().clearRequests();
        const int told = notices.uploadStops;
        userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
        for (int i = 0; i < 20; ++i) settle();
        EXPECT_EQ(uploads().size(), c.uploads);
        EXPECT_EQ(sync->activeWork(), 0u);
        EXPECT_TRUE(runTask(sync->pendingHash()));
        EXPECT_EQ(lastAttemptResult(stored(UserSettingsSyncService::kLastAttemptKey)), c.recorded);
        EXPECT_EQ(runTask(sync->readAccountMetadata()).resolvedBaseState(), SettingsSyncBaseState::unknown);
        // The person is told once for this edit, also when a later retry is refused the same way.
        EXPECT_EQ(notices.uploadStops, told + 1);
        runTimed(sync->retryPendingUploadIfNeeded());
        for (int i = 0; i < 5; ++i) settle();
        EXPECT_GT(uploads().size(), c.uploads);
        EXPECT_EQ(notices.uploadStops, told + 1);
    }
}

// A save queued its upload, and a newer save armed the marker before that upload ran: the queued
// one stands down, and the account receives the newer save's settings only.
TEST_F(SettingsSyncTest, AQueuedUploadOvertakenByANewerSaveSendsNothingAndTheNewerOneIsSent) {
    userSave([](SavedSettings& s) { s.dns2 = QStringLiteral("8.8.4.4"); });
    ASSERT_EQ(uploads().size(), 1);
    SavedSettings older = *app->savedSettingsNotifier.value();
    older.dns1 = QStringLiteral("1.1.1.1");
    // The account cannot be reached for a while: the newer save's marker stays.
    api->server().on(fake::FakeUserSettings::endpointPath(), [](const fake::RecordedRequest&) { return fake::FakeResponse::dropped(); });
    userSave([](SavedSettings& s) { s.dns1 = QStringLiteral("9.9.9.9"); });
    const SavedSettings newer = *app->savedSettingsNotifier.value();
    ASSERT_EQ(runTask(sync->pendingHash()), sync->payloadHash(newer));
    api->server().clearRequests();

    sync->enqueuePreparedUpload(PreparedSyncUpload{older, sync->payloadHash(older), QStringLiteral("user@example.com"), sync->currentSessionToken()});
    settle();
    EXPECT_TRUE(uploads().isEmpty());
    EXPECT_EQ(runTask(sync->pendingHash()), sync->payloadHash(newer));

    // Reachable again (the account's copy as the first upload left it).
    const Json kept = remoteCopy->copy("user@example.com")->settings;
    remoteCopy = std::make_unique<fake::FakeUserSettings>(api->server(), api->billing());
    remoteCopy->store("user@example.com", kept);
    api->server().clearRequests();
    runTimed(sync->retryPendingUploadIfNeeded());
    settle();
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]["settings"]["dns1"], "9.9.9.9");
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings["dns1"], "9.9.9.9");
    EXPECT_FALSE(runTask(sync->pendingHash()));
}

// Another device that writes again before each of this device's uploads lands: three merges, then
// the chain stops, says so once and keeps the edit pending.
TEST_F(SettingsSyncTest, ADeviceThatKeepsWritingGetsThreeMergesThenTheUploadsStop) {
    userSave([](SavedSettings& s) { s.dns2 = QStringLiteral("8.8.4.4"); });
    ASSERT_EQ(uploads().size(), 1);
    struct OtherDevice {
        int writes = 0;
        Json copy;
    };
    auto other = std::make_shared<OtherDevice>();
    other->copy = remoteCopy->copy("user@example.com")->settings;
    api->server().on(fake::FakeUserSettings::endpointPath(), [other](const fake::RecordedRequest& r) {
        const auto body = r.json();
        if (body && body->value("action", std::string()) == "upload" && body->contains("settings")) {
            other->copy = (*body)["settings"];
            other->copy["dns1"] = "10.0.0." + std::to_string(++other->writes);
        }
        Json data{{"settings", other->copy}, {"settings_hash", toStd(fake::FakeUserSettings::hashOf(other->copy))},
                  {"synced_at", "2026-01-02 00:00:00"}};
        if (body && body->value("action", std::string()) == "upload")
            return fake::FakeResponse::json(Json{{"success", false}, {"code", "SETTINGS_CONFLICT"}, {"data", data}}, 409);
        return fake::FakeResponse::json(Json{{"success", true}, {"data", data}});
    });
    api->server().clearRequests();
    const int told = notices.uploadStops;
    userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
    for (int i = 0; i < 20; ++i) settle();
    EXPECT_EQ(uploads().size(), 4);  // the edit, then one upload per merge
    EXPECT_EQ(lastAttemptResult(stored(UserSettingsSyncService::kLastAttemptKey)), "conflict_budget_spent");
    EXPECT_EQ(notices.uploadStops, told + 1);
    EXPECT_TRUE(runTask(sync->pendingHash()));
    EXPECT_EQ(sync->activeWork(), 0u);
}

// Uploads whose answers are lost stay listed as in flight, the newest few only, also when a stored
// list is longer.
TEST_F(SettingsSyncTest, UploadsWithLostAnswersAreRememberedNewestFewOnly) {
    userSave([](SavedSettings& s) { s.dns2 = QStringLiteral("8.8.4.4"); });
    ASSERT_EQ(uploads().size(), 1);
    api->server().on(fake::FakeUserSettings::endpointPath(), [](const fake::RecordedRequest&) { return fake::FakeResponse::dropped(); });
    QStringList hashes;
    for (int i = 1; i <= SyncAccountMetadata::kMaxInFlight + 2; ++i) {
        userSave([i](SavedSettings& s) { s.dns1 = QStringLiteral("10.0.1.%1").arg(i); });
        hashes << sync->payloadHash(*app->savedSettingsNotifier.value());
    }
    ASSERT_GE(uploads().size(), SyncAccountMetadata::kMaxInFlight + 3);
    EXPECT_EQ(runTask(sync->readAccountMetadata()).inFlightHashes, hashes.mid(2));
    // As written to the file, not only as read back.
    const std::optional<Json> onDisk = stored(UserSettingsSyncService::kMetadataKey);
    ASSERT_TRUE(onDisk);
    const Json written = onDisk->is_string() ? Json::parse(onDisk->get<std::string>()) : *onDisk;
    ASSERT_TRUE(written.contains("inFlight"));
    EXPECT_EQ(written["inFlight"].size(), size_t(SyncAccountMetadata::kMaxInFlight));

    Json stored = Json::object();
    stored["inFlight"] = Json::array();
    for (int i = 0; i < 10; ++i) stored["inFlight"].push_back("h" + std::to_string(i));
    const SyncAccountMetadata read = SyncAccountMetadata::tryParse(toQString(dumpJson(stored)));
    EXPECT_EQ(read.inFlightHashes, (QStringList{"h6", "h7", "h8", "h9"}));
}

namespace {

// One row of the three-way merge: the settings both devices last synced, the edit the other device
// uploaded, the edit made here meanwhile, and what both must hold afterwards.
struct MergeCase {
    std::string name;
    std::function<void(SavedSettings&)> base;
    std::function<void(Json&)> remote;
    std::function<void(SavedSettings&)> local;
    std::function<void(const SavedSettings&)> expect;
};

const QString kOldRules = QStringLiteral("https://rules.example/old.srs");
const QString kKeptRules = QStringLiteral("https://rules.example/kept.srs");
const QString kNewRules = QStringLiteral("https://rules.example/new.srs");

std::vector<MergeCase> mergeCases() {
    auto twoRules = [](SavedSettings& s) {
        s.customRuleUrls = {kOldRules, kKeptRules};
        s.customRuleActions = {CustomRuleAction::direct, CustomRuleAction::direct};
        s.customRuleInverses = {false, false};
    };
    return {
        {"this device's switch and the other's text both stay", [](SavedSettings&) {},
         [](Json& r) { r["dns1"] = "9.9.9.9"; }, [](SavedSettings& s) { s.blockAds = !s.blockAds; },
         [](const SavedSettings& s) {
             EXPECT_EQ(s.dns1, "9.9.9.9");
             EXPECT_EQ(s.blockAds, !SavedSettings().blockAds);
         }},
        {"both changed one key: this device wins", [](SavedSettings&) {}, [](Json& r) { r["dns1"] = "9.9.9.9"; },
         [](SavedSettings& s) { s.dns1 = QStringLiteral("8.8.8.8"); }, [](const SavedSettings& s) { EXPECT_EQ(s.dns1, "8.8.8.8"); }},
        {"a rule set replaced here keeps this device's whole list", twoRules,
         [](Json& r) {
             r["customRuleActions"] = Json::array({"proxy", "block"});
             r["customRuleInverses"] = Json::array({true, true});
         },
         [](SavedSettings& s) { s.customRuleUrls[0] = kNewRules; },
         [](const SavedSettings& s) {
             EXPECT_EQ(s.customRuleUrls, (QStringList{kNewRules, kKeptRules}));
             EXPECT_EQ(s.customRuleActions, (QList<CustomRuleAction>{CustomRuleAction::direct, CustomRuleAction::direct}));
         }},
        {"rule sets untouched here take the other device's whole list", twoRules,
         [](Json& r) {
             r["customRuleActions"] = Json::array({"proxy", "block"});
             r["customRuleInverses"] = Json::array({true, true});
         },
         [](SavedSettings& s) { s.blockPorn = !s.blockPorn; },
         [](const SavedSettings& s) {
             EXPECT_EQ(s.customRuleUrls, (QStringList{kOldRules, kKeptRules}));
             EXPECT_EQ(s.customRuleActions, (QList<CustomRuleAction>{CustomRuleAction::proxy, CustomRuleAction::block}));
             EXPECT_EQ(s.blockPorn, !SavedSettings().blockPorn);
         }},
    };
}

class SyncMergeCases : public SettingsSyncTest, public ::testing::WithParamInterface<MergeCase> {};

} // namespace

TEST_P(SyncMergeCases, AConflictKeepsWhatEachSideChanged) {
    const MergeCase& c = GetParam();
    userSave([&](SavedSettings& s) {
        c.base(s);
        s.dns2 = QStringLiteral("8.8.4.4");
    });
    ASSERT_EQ(uploads().size(), 1);
    Json remote = remoteCopy->copy("user@example.com")->settings;
    c.remote(remote);
    remoteCopy->store("user@example.com", remote);
    const QString remoteHash = remoteCopy->copy("user@example.com")->hash;

    userSave(c.local);
    const SavedSettings now = runTask(settings->loadSettings());
    c.expect(now);
    // The merge went up on the other device's copy, and the account holds what this device holds.
    ASSERT_GE(uploads().size(), 3);
    EXPECT_EQ(uploads()[2]["base_hash"], toStd(remoteHash));
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings, UserSettingsSyncService::buildSyncPayload(now, {}));
    EXPECT_FALSE(runTask(sync->pendingHash()));
}

INSTANTIATE_TEST_SUITE_P(Rows, SyncMergeCases, ::testing::ValuesIn(mergeCases()),
                         [](const ::testing::TestParamInfo<MergeCase>& info) {
                             std::string n;
                             for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// First contact without a snapshot of the settings before the edit: a value this device never
// changed equals what the remote configuration publishes as its default, so it yields to the
// account's copy.
TEST_F(SettingsSyncTest, FirstContactMeasuresEditsAgainstThePublishedDefaults) {
    std::shared_ptr<PreferencesHandle> h = runTask(prefsBackend.open(QStringLiteral("test")));
    const auto doc = RemoteConfig::fromApiData(rcData(rcConfig({{"dns.dns1_default", rcEntry("1.1.1.2")}}), 7), QDateTime::currentDateTime());
    ASSERT_TRUE(runTask(h->setString(QStringLiteral("remote_config_cache"), toQString(dumpJson(doc.toJson())), QStringLiteral("test"))));
    runTask(remote->loadCachedConfig());
    runTask(app->initializeSettings());
    ASSERT_EQ(app->savedSettingsNotifier.value()->dns1, "1.1.1.2");
    // The account held nothing when this device looked; another device uploads meanwhile.
    ASSERT_TRUE(std::holds_alternative<ManualUploadPreview>(runTimed(sync->peekRemoteForManualUpload())));
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}, {"blockAds", false}});

    userSave([](SavedSettings& s) { s.blockAds = true; });
    const SavedSettings now = runTask(settings->loadSettings());
    EXPECT_EQ(now.dns1, "9.9.9.9");
    EXPECT_TRUE(now.blockAds);
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings["dns1"], "9.9.9.9");
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings["blockAds"], Json(true));
}

// Another account, or state no account owns, is replaced by the stamp and the settings as they
// are, and the earlier edit's marker goes.
TEST_F(SettingsSyncTest, AnotherAccountsSyncStateIsReplacedByTheSettingsAsTheyAre) {
    for (const bool foreign : {true, false}) {
        SCOPED_TRACE(foreign ? "foreign" : "unstamped");
        api->server().respondOnce(fake::FakeUserSettings::endpointPath(), fake::FakeResponse::json(Json{{"success", false}}, 500));
        userSave([](SavedSettings& s) { s.dns1 = s.dns1 == "8.8.8.8" ? QStringLiteral("9.9.9.9") : QStringLiteral("8.8.8.8"); });
        ASSERT_TRUE(runTask(sync->pendingHash()));
        SyncAccountMetadata m = runTask(sync->readAccountMetadata());
        m.stamp = foreign ? std::optional<QString>(UserSettingsSyncService::ownershipStamp(QStringLiteral("other@example.com")))
                          : std::nullopt;
        m.serverHash = QStringLiteral("h-other");
        m.baseState = QStringLiteral("hash");
        std::shared_ptr<PreferencesHandle> h = runTask(prefsBackend.open(QStringLiteral("test")));
        ASSERT_TRUE(runTask(h->setString(QString::fromLatin1(UserSettingsSyncService::kMetadataKey), toQString(dumpJson(m.toJson())),
                                         QStringLiteral("test"))));
        sync->invalidateSyncSession();
        ASSERT_EQ(runTask(sync->commitLoginSession(QStringLiteral("user@example.com"), AccountWriteGuard::unbound("t"))),
                  LoginSessionCommitOutcome::established);
        const SyncAccountMetadata after = runTask(sync->readAccountMetadata());
        Json expected = Json::object();
        expected["stamp"] = toStd(UserSettingsSyncService::ownershipStamp(QStringLiteral("user@example.com")));
        expected["preEditBase"] = UserSettingsSyncService::buildSyncPayload(runTask(settings->loadSettings()), {});
        EXPECT_EQ(after.toJson(), expected);
        EXPECT_FALSE(runTask(sync->pendingHash()));
        EXPECT_FALSE(stored(UserSettingsSyncService::kPendingKey));
    }
}

// After a restart (no edit known in memory) a stored marker still protects the edit: an automatic
// download stands down as superseded, a manual one asks first.
TEST_F(SettingsSyncTest, AStoredMarkerProtectsTheEditAfterARestart) {
    api->server().respondOnce(fake::FakeUserSettings::endpointPath(), fake::FakeResponse::json(Json{{"success", false}}, 500));
    userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
    const bool mine = runTask(settings->loadSettings()).blockAds;
    remoteCopy->store("user@example.com", Json{{"blockAds", !mine}});
    sync->invalidateSyncSession();
    ASSERT_EQ(runTask(sync->commitLoginSession(QStringLiteral("user@example.com"), AccountWriteGuard::unbound("t"))),
              LoginSessionCommitOutcome::established);
    ASSERT_FALSE(sync->dirtyHash());
    ASSERT_TRUE(runTask(sync->pendingHash()));

    EXPECT_TRUE(std::holds_alternative<DownloadFailed>(runTimed(sync->downloadSettings(SyncOrigin::automatic))));
    EXPECT_EQ(lastAttemptResult(stored(UserSettingsSyncService::kLastAttemptKey)), "superseded");
    EXPECT_TRUE(std::holds_alternative<DownloadBlockedByPendingLocalChanges>(runTimed(sync->manualDownload())));
    EXPECT_EQ(runTask(settings->loadSettings()).blockAds, mine);
}

namespace {
// A person's save landing while a conflict merge settles: right after the merge was applied, or
// while it records the account's copy.
class SaveDuringMergeTest : public StrandedDiscardTest {
protected:
    enum class When { afterTheApply, duringTheRecordOfTheCopy };
    When when = When::afterTheApply;
    QString remoteHash;
    bool fired = false;
    bool isTheMoment(const QString& key, const QString& value) const {
        if (when == When::afterTheApply)
            return key == QLatin1String(UserSettingsSyncService::kLastAttemptKey) && value.contains(QLatin1String("\"applied\""));
        return key == QLatin1String(UserSettingsSyncService::kMetadataKey) && !remoteHash.isEmpty() &&
               SyncAccountMetadata::tryParse(value).serverHash == remoteHash;
    }
    Task<> saveAtTheMoment(QString key, QString value) {
        if (fired || !isTheMoment(key, value)) co_return;
        fired = true;
        SavedSettings s = *app->savedSettingsNotifier.value();
        s.dns2 = QStringLiteral("1.0.0.1");
        const SettingsWriteResult saved = co_await app->updateAndSaveSettings(s);
        EXPECT_EQ(saved, SettingsWriteResult::applied);
    }
    void run(When moment) {
        when = moment;
        userSave([](SavedSettings& s) { s.dns2 = QStringLiteral("8.8.4.4"); });
        Json remote = remoteCopy->copy("user@example.com")->settings;
        remote["dns1"] = "9.9.9.9";
        remoteCopy->store("user@example.com", remote);
        remoteHash = remoteCopy->copy("user@example.com")->hash;
        refusing.faults.beforeSetString = [this](QString key, QString value) { return saveAtTheMoment(key, value); };

        userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
        ASSERT_TRUE(fired);
        const SavedSettings now = runTask(settings->loadSettings());
        EXPECT_EQ(now.dns1, "9.9.9.9");
        EXPECT_EQ(now.dns2, "1.0.0.1");
        // After the conflicting upload only the newer save's settings go up; never the older merge.
        const auto sent = uploads();
        ASSERT_GE(sent.size(), 3);
        for (qsizetype i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i]["settings"]["dns2"], "1.0.0.1") << i;
        EXPECT_EQ(remoteCopy->copy("user@example.com")->settings, UserSettingsSyncService::buildSyncPayload(now, {}));
        EXPECT_FALSE(runTask(sync->pendingHash()));
    }
};
} // namespace

TEST_F(SaveDuringMergeTest, ASaveRightAfterTheMergeWasAppliedKeepsItsMarker) { run(When::afterTheApply); }
TEST_F(SaveDuringMergeTest, ASaveWhileTheMergeRecordsTheCopyKeepsItsMarker) { run(When::duringTheRecordOfTheCopy); }

// The account accepted an upload, but the process died before it could note that. The next edit
// of the same switch (back to where it was) must reach the account, not be merged away.
TEST_F(StrandedDiscardTest, AnAcceptedEditSurvivesACrashBeforeItsAnswerWasNoted) {
    const QString path = fake::FakeUserSettings::endpointPath();
    userSave([](SavedSettings& s) { s.dns2 = QStringLiteral("8.8.4.4"); });
    ASSERT_EQ(uploads().size(), 1);
    const bool original = runTask(settings->loadSettings()).blockAds;

    auto gate = std::make_shared<fake::FakeGate>();
    api->server().holdAnswers(path, gate);
    SavedSettings s = *app->savedSettingsNotifier.value();
    s.blockAds = !original;
    ASSERT_EQ(runTimed(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
    for (int i = 0; i < 200 && uploads().size() < 2; ++i) drainEvents();
    ASSERT_EQ(uploads().size(), 2);
    refusing.faults.refuseAll = true;  // dead: nothing of the answer reaches the disk
    gate->open();
    settle();
    refusing.faults.refuseAll = false;
    ASSERT_EQ(remoteCopy->copy("user@example.com")->settings["blockAds"], Json(!original));

    sync->invalidateSyncSession();  // the next start
    ASSERT_EQ(runTask(sync->commitLoginSession(QStringLiteral("user@example.com"), AccountWriteGuard::unbound("t"))),
              LoginSessionCommitOutcome::established);
    userSave([&](SavedSettings& next) { next.blockAds = original; });
    EXPECT_EQ(runTask(settings->loadSettings()).blockAds, original);
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings["blockAds"], Json(original));
    EXPECT_FALSE(runTask(sync->pendingHash()));
}

// At start-up the settings as they are become the pre-edit base even with automatic sync off; a
// migration that must reach the account is uploaded once and its fence goes.
TEST_F(SettingsSyncTest, StartUpKeepsThePreEditBaseAndFlushesAMigrationOnce) {
    // Written as this device's own setting: no sync hook runs for it.
    auto deviceWrite = [this](bool automatic) {
        SavedSettings s = *app->savedSettingsNotifier.value();
        s.enableAutoSettingsSync = automatic;
        ASSERT_EQ(runTimed(app->updateAndSaveSettings(s, SettingsWriteOrigin::localDevice)), SettingsWriteResult::applied);
        settle();
    };
    deviceWrite(false);
    ASSERT_FALSE(runTask(sync->readAccountMetadata()).preEditBase);
    const int before = api->server().countTo(fake::FakeUserSettings::endpointPath());
    runTimed(sync->autoSyncOnStartup());
    settle();
    EXPECT_EQ(runTask(sync->readAccountMetadata()).preEditBase,
              UserSettingsSyncService::buildSyncPayload(runTask(settings->loadSettings()), {}));
    EXPECT_EQ(api->server().countTo(fake::FakeUserSettings::endpointPath()), before);
    EXPECT_EQ(lastAttemptResult(stored(UserSettingsSyncService::kLastAttemptKey)), "automatic_disabled_startup");

    std::shared_ptr<PreferencesHandle> h = runTask(prefsBackend.open(QStringLiteral("test")));
    ASSERT_TRUE(runTask(h->setBool(QString::fromLatin1(UserSettingsSyncService::kAppleProxyFenceKey), true, QStringLiteral("test"))));
    deviceWrite(true);  // switched back on: the full reconciliation runs
    EXPECT_FALSE(stored(UserSettingsSyncService::kAppleProxyFenceKey));
    ASSERT_EQ(uploads().size(), 1);
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings, UserSettingsSyncService::buildSyncPayload(runTask(settings->loadSettings()), {}));
    EXPECT_FALSE(runTask(sync->pendingHash()));
}

// A discard the person confirmed holds only for the edit they saw: a save in between asks again.
TEST_F(SettingsSyncTest, AConfirmedDiscardHoldsOnlyForTheEditThePersonSaw) {
    const QString path = fake::FakeUserSettings::endpointPath();
    api->server().respondOnce(path, fake::FakeResponse::json(Json{{"success", false}}, 500));
    userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});
    const DownloadResult first = runTimed(sync->manualDownload());
    ASSERT_TRUE(std::holds_alternative<DownloadBlockedByPendingLocalChanges>(first));
    const ManualDownloadDiscardToken seen = std::get<DownloadBlockedByPendingLocalChanges>(first).discardToken;

    api->server().respondOnce(path, fake::FakeResponse::json(Json{{"success", false}}, 500));
    userSave([](SavedSettings& s) { s.blockPorn = !s.blockPorn; });
    const DownloadResult stale = runTimed(sync->manualDownload(seen));
    ASSERT_TRUE(std::holds_alternative<DownloadBlockedByPendingLocalChanges>(stale));
    const ManualDownloadDiscardToken fresh = std::get<DownloadBlockedByPendingLocalChanges>(stale).discardToken;
    EXPECT_NE(fresh.saveGeneration, seen.saveGeneration);
    EXPECT_NE(runTask(settings->loadSettings()).dns1, "9.9.9.9");

    ASSERT_TRUE(std::holds_alternative<DownloadApplied>(runTimed(sync->manualDownload(fresh))));
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    EXPECT_FALSE(runTask(sync->pendingHash()));
    EXPECT_FALSE(sync->dirtyHash());
}

namespace {
Json rulesCopy(const QList<DomainRule>& rules, const char* dns1) {
    Json list = Json::array();
    for (const DomainRule& r : rules) list.push_back(r.toJson());
    return Json{{"enableDomainRules", true}, {"proxyApplePush", true}, {"domainRules", list}, {"dns1", dns1}};
}
} // namespace

// Downloaded domain rules that keep push-service domains off the proxy are told once, listing
// them; told again only after the conflict went away and came back. Without a window yet, the
// check is tried again 8 s later.
TEST_F(SettingsSyncTest, SyncedRulesThatShadowPushDomainsAreToldOncePerConflict) {
    const QList<DomainRule> conflicting{{QStringLiteral("push.apple.example.test"), DomainRuleAction::direct},
                                        {QStringLiteral("example.org"), DomainRuleAction::block},
                                        {QStringLiteral("courier.push.apple.example.test"), DomainRuleAction::block}};
    const QList<DomainRule> harmless{{QStringLiteral("push.apple.example.test"), DomainRuleAction::proxy}};
    auto download = [&](const QList<DomainRule>& rules, const char* dns1) {
        remoteCopy->store("user@example.com", rulesCopy(rules, dns1));
        ASSERT_TRUE(std::holds_alternative<DownloadApplied>(runTimed(sync->downloadSettings(SyncOrigin::manual))));
        ASSERT_EQ(runTask(settings->loadSettings()).dns1, dns1);
    };

    notices.window = false;
    download(conflicting, "9.9.9.1");
    EXPECT_TRUE(notices.pushWarnings.isEmpty());
    notices.window = true;
    env.clock.advance(7900);
    drainEvents();
    EXPECT_TRUE(notices.pushWarnings.isEmpty());
    env.clock.advance(200);
    drainEvents();
    ASSERT_EQ(notices.pushWarnings.size(), 1);
    EXPECT_EQ(notices.pushWarnings[0].join(QStringLiteral(", ")), "push.apple.example.test, courier.push.apple.example.test");

    download(conflicting, "9.9.9.2");  // the same conflict: not told again
    EXPECT_EQ(notices.pushWarnings.size(), 1);
    download(harmless, "9.9.9.3");  // resolved
    EXPECT_EQ(notices.pushWarnings.size(), 1);
    download(conflicting, "9.9.9.4");  // back: told again
    EXPECT_EQ(notices.pushWarnings.size(), 2);

    // Push traffic not proxied: nothing to warn of.
    Json direct = rulesCopy(conflicting, "9.9.9.5");
    direct["proxyApplePush"] = false;
    remoteCopy->store("user@example.com", direct);
    ASSERT_TRUE(std::holds_alternative<DownloadApplied>(runTimed(sync->downloadSettings(SyncOrigin::manual))));
    download(conflicting, "9.9.9.6");
    EXPECT_EQ(notices.pushWarnings.size(), 3);
}

// The push-service warning's later try, still waiting when the sync goes (the process ends), ends
// with it: it holds no shutdown drain for its 8 s and never resumes on the sync once it is gone.
TEST_F(SettingsSyncTest, AWaitingPushWarningRetryEndsWithTheSync) {
    const QList<DomainRule> conflicting{{QStringLiteral("push.apple.example.test"), DomainRuleAction::direct}};
    notices.window = false;
    remoteCopy->store("user@example.com", rulesCopy(conflicting, "9.9.9.1"));
    ASSERT_TRUE(std::holds_alternative<DownloadApplied>(runTimed(sync->downloadSettings(SyncOrigin::manual))));
    settle();
    const size_t withRetry = TaskScope::activeEverywhere();
    notices.window = true;
    app.reset();
    sync.reset();
    drainEvents();
    EXPECT_EQ(TaskScope::activeEverywhere(), withRetry - 1);
    env.clock.advance(9000);
    drainEvents();
    EXPECT_TRUE(notices.pushWarnings.isEmpty());
    // The fixture's tear-down speaks to a sync.
    sync = std::make_unique<UserSettingsSyncService>(syncPreferences(), &env.clock, remote.get());
    restart();
}

// A committed download's record names where the write came from, the tunnel revision it was
// admitted at and the stored keys it changed, never their values.
TEST_F(SettingsSyncTest, TheAppliedRecordNamesOriginRevisionAndChangedKeys) {
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});
    env.clock.setEpochMs(QDateTime(QDate(2026, 5, 1), QTime(8, 30, 15, 250), Qt::UTC).toMSecsSinceEpoch());
    ASSERT_TRUE(std::holds_alternative<DownloadApplied>(runTimed(sync->downloadSettings(SyncOrigin::manual))));
    const auto text = stored(UserSettingsSyncService::kLastAttemptKey);
    ASSERT_TRUE(text && text->is_string());
    const Json record = Json::parse(text->get<std::string>());
    EXPECT_EQ(record.value("action", Json()), Json("download"));
    EXPECT_EQ(record.value("result", Json()), Json("applied"));
    EXPECT_EQ(record.value("origin", Json()), Json("syncDownload"));
    EXPECT_EQ(record.value("admissionRevision", Json()), Json(7));
    ASSERT_TRUE(record.contains("changedVpnKeys") && record["changedVpnKeys"].is_array());
    EXPECT_NE(std::find(record["changedVpnKeys"].begin(), record["changedVpnKeys"].end(), Json("dns1")), record["changedVpnKeys"].end());
    const std::string at = record.value("at", Json()).get<std::string>();
    EXPECT_EQ(at.substr(0, 16), "2026-05-01T08:30");
    EXPECT_EQ(at.size(), 24u);  // seconds with milliseconds and the trailing "Z"
    EXPECT_EQ(at.back(), 'Z');
    EXPECT_EQ(text->get<std::string>().find("9.9.9.9"), std::string::npos);
    EXPECT_FALSE(record.contains("code"));
}

// Automatic sync switched off while the API origin is still being chosen: the request is never
// sent, and the withdrawal is logged and recorded. A manual download goes on regardless.
TEST_F(SettingsSyncTest, AnAutomaticRequestIsWithdrawnWhenSyncIsSwitchedOffDuringOriginSelection) {
    auto gate = std::make_shared<fake::FakeGate>();
    api->server().holdAnswers(fake::FakeAccountServer::pathsEndpoint(), gate);
    api->server().holdAnswers(fake::FakeAccountServer::probeEndpoint(), gate);
    api->server().clearRequests();
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});
    test::LogCapture console;
    auto download = share(sync->downloadSettings(SyncOrigin::automatic));
    ASSERT_TRUE(pumpUntil([&] {
        return api->server().countTo(fake::FakeAccountServer::pathsEndpoint()) + api->server().countTo(fake::FakeAccountServer::probeEndpoint()) > 0;
    }));
    SavedSettings off = *app->savedSettingsNotifier.value();
    off.enableAutoSettingsSync = false;
    ASSERT_EQ(runTimed(app->updateAndSaveSettings(off)), SettingsWriteResult::applied);
    gate->open();
    const DownloadResult result = waitFor(download);
    EXPECT_TRUE(std::holds_alternative<DownloadSuppressedAutomatic>(result));
    EXPECT_EQ(api->server().countTo(fake::FakeUserSettings::endpointPath()), 0);
    EXPECT_NE(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    EXPECT_EQ(console.count("download_post withdrawn during API path selection"), 1);
    EXPECT_GE(console.count("sync.auto.suppressed at download_post"), 1);
}

// A download overtaken by the person's saves, with no edit left to upload (they went back to the
// synced values), is tried again 3 s later and then lands.
TEST_F(SettingsSyncTest, ASupersededDownloadWithNothingPendingIsRetriedThreeSecondsLater) {
    const QString path = fake::FakeUserSettings::endpointPath();
    userSave([](SavedSettings& s) { s.dns1 = QStringLiteral("1.1.1.1"); });
    ASSERT_FALSE(runTask(sync->pendingHash()));
    Json theirs = remoteCopy->copy("user@example.com")->settings;
    theirs["dns2"] = "9.9.9.9";
    remoteCopy->store("user@example.com", theirs);

    auto gate = std::make_shared<fake::FakeGate>();
    api->server().holdAnswers(path, gate);
    const int before = api->server().countTo(path);
    auto download = share(sync->downloadSettings(SyncOrigin::automatic));
    ASSERT_TRUE(pumpUntil([&] { return api->server().countTo(path) > before; }));
    for (const char* dns1 : {"8.8.8.8", "1.1.1.1"}) {
        SavedSettings s = *app->savedSettingsNotifier.value();
        s.dns1 = QString::fromLatin1(dns1);
        ASSERT_EQ(runTimed(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
    }
    ASSERT_FALSE(runTask(sync->pendingHash()));
    gate->open();
    EXPECT_TRUE(std::holds_alternative<DownloadFailed>(waitFor(download)));
    EXPECT_NE(runTask(settings->loadSettings()).dns2, "9.9.9.9");
    EXPECT_EQ(sync->supersededApplyCount(), 1);

    const int asked = api->server().countTo(path);
    env.clock.advance(2900);
    drainEvents();
    runTask(sync->drainSyncChain());
    EXPECT_EQ(api->server().countTo(path), asked);
    EXPECT_NE(runTask(settings->loadSettings()).dns2, "9.9.9.9");
    env.clock.advance(200);
    ASSERT_TRUE(pumpUntil([&] { return api->server().countTo(path) > asked; }));
    settle();
    EXPECT_EQ(runTask(settings->loadSettings()).dns2, "9.9.9.9");
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "1.1.1.1");
    EXPECT_FALSE(runTask(sync->isDownloadPendingWhileConnected()));
}

// The sync's own client trusts the build's bundled roots unless the remote configuration turns
// them off, and follows the switch when a newer configuration arrives; the account's certificate
// here is signed only by such a root.
TEST_F(SettingsSyncTest, TheSyncClientTrustsBundledRootsUnlessTheRemoteConfigurationTurnsThemOff) {
    BuildConfig::overrideForTests(Json{{"extraTrustAnchorsPem", Json::array({fake::defaultTestCertificates().caPem.toStdString()})}});
    AccountApiHarness own(AccountApiHarness::Wire::https, QStringList{QStringLiteral("127.0.0.1")}, &env.clock);
    own.billing().addAccount(QStringLiteral("user@example.com"), kPassword);
    own.credentials.credentials.email = QStringLiteral("user@example.com");
    fake::FakeUserSettings ownCopy(own.server(), own.billing());
    MemoryPreferences flagStore;
    auto configs = std::make_shared<ScriptedTransport>();
    RemoteConfigService flags(&flagStore, configs, &env.clock, kTestSigningKey);
    UserSettingsSyncService ownSync(syncPreferences(), &env.clock, &flags);
    ownSync.setAccountApi(own.apiPath.get(), nullptr, &own.credentials);
    ownSync.setAppState(app.get(), &vpn);
    ASSERT_EQ(runTask(ownSync.commitLoginSession(QStringLiteral("user@example.com"), AccountWriteGuard::unbound("t"))),
              LoginSessionCommitOutcome::established);
    qint64 version = 10;
    struct Case {
        const char* name;
        std::optional<bool> bundledRoots;
        bool reaches;
    };
    const Case cases[] = {{"not set", std::nullopt, true}, {"off", false, false}, {"on again", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json config = c.bundledRoots ? rcConfig({{"features.api_path_bundled_roots_enabled", rcEntry(*c.bundledRoots)}})
                                           : rcConfig({{"features.some_other_switch", rcEntry(true)}});
        configs->answers.push_back({200, rcBody(rcData(config, ++version)), {}});
        runTask(flags.fetchConfig(true));
        ASSERT_EQ(flags.getBool(QStringLiteral("features.api_path_bundled_roots_enabled")), c.bundledRoots);
        ownCopy.store("user@example.com", Json{{"dns1", c.reaches ? "9.9.9.9" : "9.9.9.8"}});
        own.server().clearRequests();
        const DownloadResult result = runTimed(ownSync.downloadSettings(SyncOrigin::manual), 30000);
        EXPECT_EQ(ownSync.trustsBundledRoots(), c.bundledRoots.value_or(true));
        EXPECT_EQ(own.server().countTo(fake::FakeUserSettings::endpointPath()) > 0, c.reaches);
        EXPECT_EQ(std::holds_alternative<DownloadApplied>(result), c.reaches);
        if (!c.reaches) EXPECT_EQ(lastAttemptResult(stored(UserSettingsSyncService::kLastAttemptKey)), "network_failed");
    }
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    runTimed(ownSync.drainSyncChain());
}

// An imported file whose save could not arm the sync marker is armed again and uploaded; when the
// second arming fails too, the import says so and nothing is sent.
TEST_F(StrandedDiscardTest, AnImportWhoseSaveCouldNotArmTheMarkerIsArmedAgainAndUploaded) {
    SettingsImportExportService files(*settings, *app, env.clock, sync.get());
    auto file = [](const char* dns1) {
        const Json doc{{"app", "quorbixnet"}, {"type", "quorbixnet-settings"}, {"schemaVersion", 1}, {"settings", {{"dns1", dns1}}}};
        return QByteArray::fromStdString(doc.dump());
    };
    refusing.faults.refusePendingWrites = 1;
    EXPECT_TRUE(std::holds_alternative<SettingsImportSuccess>(runTimed(files.importBytes(file("9.9.9.9")))));
    settle();
    ASSERT_TRUE(remoteCopy->copy("user@example.com"));
    EXPECT_EQ(remoteCopy->copy("user@example.com")->settings.value("dns1", Json()), Json("9.9.9.9"));
    EXPECT_FALSE(runTask(sync->pendingHash()));

    const int sent = int(uploads().size());
    refusing.faults.refusePendingWrites = 2;
    EXPECT_TRUE(std::holds_alternative<SettingsImportSyncNotArmed>(runTimed(files.importBytes(file("8.8.8.8")))));
    settle();
    EXPECT_EQ(int(uploads().size()), sent);
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "8.8.8.8");
}

namespace {

Json lastAttempt(const std::optional<Json>& raw) {
    if (!raw || !raw->is_string()) return Json();
    return parseJson(raw->get<std::string>()).value_or(Json());
}

int syncRequests(AccountApiHarness& api, const char* action) {
    int n = 0;
    for (const auto& r : api.server().requestsTo(fake::FakeUserSettings::endpointPath()))
        if (auto j = r.json(); j && j->value("action", std::string()) == action) ++n;
    return n;
}

} // namespace

// The service's answer for an account without a copy (an empty object, no hash, no time) is no copy:
// the base becomes "absent" and nothing is recorded as synced. An empty copy that names its time is
// a copy, and is applied.
TEST_F(SettingsSyncTest, AnEmptyAnswerWithoutHashOrTimeIsNoCopy) {
    const DownloadResult none = runTimed(sync->manualDownload());
    ASSERT_TRUE(std::holds_alternative<DownloadNoRemote>(none)) << none.index();
    const auto metadata = runTask(sync->readAccountMetadata());
    EXPECT_EQ(metadata.resolvedBaseState(), SettingsSyncBaseState::absent);
    EXPECT_FALSE(metadata.lastSynced);
    EXPECT_FALSE(stored(UserSettingsSyncService::kLastSyncAtKey));
    EXPECT_EQ(lastAttempt(stored(UserSettingsSyncService::kLastAttemptKey)).value("result", std::string()), "no_remote");

    api->server().respondOnce(fake::FakeUserSettings::endpointPath(),
                              fake::FakeResponse::json(Json{{"success", true},
                                                            {"data", {{"settings", Json::object()}, {"settings_hash", nullptr},
                                                                      {"synced_at", "2026-01-01 00:00:01"}}}}));
    EXPECT_TRUE(std::holds_alternative<DownloadApplied>(runTimed(sync->manualDownload())));
    EXPECT_TRUE(runTask(sync->readAccountMetadata()).lastSynced);
    EXPECT_EQ(lastAttempt(stored(UserSettingsSyncService::kLastAttemptKey)).value("result", std::string()), "applied");
}

// Switching automatic sync back on reconciles once; a session that ended with it off does not turn
// the next session's first publication into an edge (that start-up runs its own reconciliation).
TEST_F(SettingsSyncTest, AutomaticSyncBackOnReconcilesButANewSessionsFirstPublicationDoesNot) {
    test::LogCapture console;
    auto publish = [this](bool on) {
        SavedSettings s = *app->savedSettingsNotifier.value();
        s.enableAutoSettingsSync = on;
        ASSERT_EQ(runTimed(app->updateAndSaveSettings(s, SettingsWriteOrigin::localDevice)), SettingsWriteResult::applied);
        settle();
    };
    const QString edge = QStringLiteral("automatic sync re-enabled (published false→true) — running the full reconciliation");
    publish(false);
    publish(true);
    EXPECT_EQ(console.count(edge), 1);
    EXPECT_EQ(syncRequests(*api, "download"), 1);

    publish(false);
    ASSERT_EQ(runTask(sync->commitLoginSession(QStringLiteral("user@example.com"), AccountWriteGuard::unbound("t"))),
              LoginSessionCommitOutcome::established);
    publish(true);
    EXPECT_EQ(console.count(edge), 1);
    EXPECT_EQ(syncRequests(*api, "download"), 1);
}

// A sign-in whose guard stops speaking for the session while it settles ownership leaves the stored
// state of another account as it was, and stands down.
TEST_F(SettingsSyncTest, AStaleSignInLeavesAnotherAccountsSyncStateAlone) {
    std::shared_ptr<PreferencesHandle> h = runTask(prefsBackend.open(QStringLiteral("test")));
    SyncAccountMetadata foreign;
    foreign.stamp = UserSettingsSyncService::ownershipStamp(QStringLiteral("other@example.com"));
    foreign.baseState = QStringLiteral("hash");
    foreign.serverHash = QStringLiteral("abc");
    ASSERT_TRUE(runTask(h->setString(QString::fromLatin1(UserSettingsSyncService::kMetadataKey), toQString(dumpJson(foreign.toJson())),
                                     QStringLiteral("test"))));
    ASSERT_TRUE(runTask(h->setString(QString::fromLatin1(UserSettingsSyncService::kPendingKey),
                                     QStringLiteral("{\"hash\":\"h1\",\"since\":1}"), QStringLiteral("test"))));
    const auto metadataBefore = stored(UserSettingsSyncService::kMetadataKey);
    const auto markerBefore = stored(UserSettingsSyncService::kPendingKey);

    int permitted = 2;  // the gate reset and the queued commit; a newer sign-in owns what follows
    const AccountWriteGuard guard = AccountWriteGuard::session(QStringLiteral("test sign-in"), [&permitted] { return permitted-- > 0; });
    test::LogCapture console;
    EXPECT_EQ(runTask(sync->commitLoginSession(QStringLiteral("user@example.com"), guard)), LoginSessionCommitOutcome::supersededBySuccessor);
    EXPECT_EQ(console.count("Account write REFUSED (prepare ownership entry)"), 1);
    EXPECT_EQ(stored(UserSettingsSyncService::kMetadataKey), metadataBefore);
    EXPECT_EQ(stored(UserSettingsSyncService::kPendingKey), markerBefore);
}

// An older build kept the metadata under six keys: read without a session they give the record and
// stay; the sign-in moves them into the one record and removes them.
TEST_F(SettingsSyncTest, AnOlderBuildsSixMetadataKeysMoveIntoTheRecordAtSignIn) {
    std::shared_ptr<PreferencesHandle> h = runTask(prefsBackend.open(QStringLiteral("test")));
    ASSERT_TRUE(runTask(h->remove(QString::fromLatin1(UserSettingsSyncService::kMetadataKey), QStringLiteral("test"))));
    const QString stamp = UserSettingsSyncService::ownershipStamp(QStringLiteral("user@example.com"));
    const std::vector<std::pair<const char*, QString>> legacy{
        {"user_settings_sync_account_stamp", stamp},
        {"user_settings_base_state", QStringLiteral("hash")},
        {"user_settings_server_settings_hash", QStringLiteral("abc")},
        {"user_settings_last_synced_settings", QStringLiteral("{\"dns1\":\"1.1.1.1\"}")},
        {"user_settings_last_synced_payload_hash", QStringLiteral("def")},
        {"user_settings_pre_edit_base_snapshot", QStringLiteral("{\"dns1\":\"8.8.8.8\"}")}};
    for (const auto& [key, value] : legacy) ASSERT_TRUE(runTask(h->setString(QString::fromLatin1(key), value, QStringLiteral("test"))));

    const SyncAccountMetadata peek = runTask(sync->readAccountMetadata());
    EXPECT_EQ(peek.serverHash, "abc");
    EXPECT_FALSE(stored(UserSettingsSyncService::kMetadataKey));
    EXPECT_TRUE(stored("user_settings_base_state"));

    ASSERT_EQ(runTask(sync->commitLoginSession(QStringLiteral("user@example.com"), AccountWriteGuard::unbound("t"))),
              LoginSessionCommitOutcome::established);
    const auto record = stored(UserSettingsSyncService::kMetadataKey);
    ASSERT_TRUE(record && record->is_string());
    const SyncAccountMetadata moved = SyncAccountMetadata::tryParse(toQString(record->get<std::string>()));
    EXPECT_EQ(moved.stamp, stamp);
    EXPECT_EQ(moved.resolvedBaseState(), SettingsSyncBaseState::hash);
    EXPECT_EQ(moved.serverHash, "abc");
    EXPECT_EQ(moved.lastSynced, (Json{{"dns1", "1.1.1.1"}}));
    EXPECT_EQ(moved.lastSyncedHash, "def");
    EXPECT_EQ(moved.preEditBase, (Json{{"dns1", "8.8.8.8"}}));
    for (const auto& [key, value] : legacy) EXPECT_FALSE(stored(key)) << key;
}

// However the tunnel goes down (here the core died: no tap, no claim released), a download held back
// while it ran follows once the state has settled on disconnected.
TEST_F(SettingsSyncTest, ADownloadDeferredWhileConnectedFollowsWhenTheTunnelSettlesDown) {
    runTask(app->initializeApp());
    drainEvents();
    remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});
    vpn.state = VpnConnectionState::connected;
    vpn.refuseAdmission = SettingsApplyRefusal{DownloadDeferralReason::vpnActive, "tunnel is connected"};
    app->onVpnState(VpnConnectionState::connected);
    ASSERT_TRUE(std::holds_alternative<DownloadDeferred>(runTimed(sync->downloadSettings(SyncOrigin::automatic))));
    settle();  // the retry queued with the deferral finds the tunnel up
    EXPECT_NE(runTask(settings->loadSettings()).dns1, "9.9.9.9");

    vpn.refuseAdmission.reset();
    vpn.state = VpnConnectionState::disconnected;
    app->onVpnState(VpnConnectionState::disconnected);
    env.clock.advance(AppStateService::kDisconnectedIpDelayMs - 1);
    settle();
    EXPECT_NE(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    env.clock.advance(1);
    settle();
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    EXPECT_FALSE(stored(UserSettingsSyncService::kDownloadPendingKey));
}

// Arming the pending marker holds its hash as the dirty hash; a marker that does not land puts the
// earlier dirty hash back.
TEST_F(StrandedDiscardTest, ArmingTheMarkerHoldsItsHashAsDirtyUntilAWriteFails) {
    SavedSettings off = *app->savedSettingsNotifier.value();
    off.enableAutoSettingsSync = false;  // nothing uploads, so nothing clears it
    ASSERT_EQ(runTimed(app->updateAndSaveSettings(off, SettingsWriteOrigin::localDevice)), SettingsWriteResult::applied);
    settle();
    SavedSettings first = off;
    first.dns1 = QStringLiteral("9.9.9.9");
    ASSERT_TRUE(runTimed(sync->markPendingAndUpload(first)));
    EXPECT_EQ(sync->dirtyHash(), sync->payloadHash(first));

    SavedSettings second = off;
    second.dns1 = QStringLiteral("8.8.8.8");
    refusing.faults.refusePendingWrites = 1;
    EXPECT_FALSE(runTimed(sync->markPendingAndUpload(second)));
    EXPECT_EQ(sync->dirtyHash(), sync->payloadHash(first));
    EXPECT_EQ(runTask(sync->pendingHash()), sync->payloadHash(first));
}

namespace {

class DiscardSettlementTest : public StrandedDiscardTest {
protected:
    // A local edit whose upload failed, a copy from another device, and the person's confirmed
    // discard, with the store's faults set between the question and the answer.
    DownloadResult confirmDiscardOverAPendingEdit(const std::function<void()>& beforeConfirm) {
        api->server().respondOnce(fake::FakeUserSettings::endpointPath(), fake::FakeResponse::json(Json{{"success", false}}, 500));
        userSave([](SavedSettings& s) { s.blockAds = !s.blockAds; });
        remoteCopy->store("user@example.com", Json{{"dns1", "9.9.9.9"}});
        const DownloadResult blocked = runTimed(sync->manualDownload());
        if (!std::holds_alternative<DownloadBlockedByPendingLocalChanges>(blocked)) return blocked;
        beforeConfirm();
        return runTimed(sync->manualDownload(std::get<DownloadBlockedByPendingLocalChanges>(blocked).discardToken));
    }
};

} // namespace

// The stranded cleanup reports how its last clearing ended, and the record says the same.
TEST_F(DiscardSettlementTest, TheCleanupPendingRecordNamesHowTheLastClearingEnded) {
    const DownloadResult applied = confirmDiscardOverAPendingEdit([this] { refusing.refuseMarkerClear = true; });
    ASSERT_TRUE(std::holds_alternative<DownloadAppliedPendingClearFailed>(applied)) << applied.index();

    const DownloadResult refused = runTimed(sync->manualDownload());
    ASSERT_TRUE(std::holds_alternative<DownloadCleanupPending>(refused));
    EXPECT_EQ(std::get<DownloadCleanupPending>(refused).cleanupOutcome, PendingCleanupOutcome::storageWriteFailed);
    EXPECT_EQ(lastAttempt(stored(UserSettingsSyncService::kLastAttemptKey)).value("result", std::string()),
              "cleanup_pending_storageWriteFailed");

    // The session ends while the marker is being cleared.
    refusing.refuseMarkerClear = false;
    refusing.faults.onRemove = [this](const QString& key) {
        if (key == QLatin1String(UserSettingsSyncService::kPendingKey)) sync->invalidateSyncSession();
    };
    const DownloadResult stale = runTimed(sync->manualDownload());
    refusing.faults.onRemove = {};
    ASSERT_TRUE(std::holds_alternative<DownloadCleanupPending>(stale)) << stale.index();
    EXPECT_EQ(std::get<DownloadCleanupPending>(stale).cleanupOutcome, PendingCleanupOutcome::staleSession);
    EXPECT_EQ(lastAttempt(stored(UserSettingsSyncService::kLastAttemptKey)).value("result", std::string()),
              "cleanup_pending_staleSession");
}

// A confirmed discard whose settlement threw after the commit is told as such: the settings are the
// account's, the cleanup is noted, and the record names the settlement.
TEST_F(DiscardSettlementTest, AConfirmedDiscardWhoseSettlementThrewIsRecordedAsSuch) {
    test::LogCapture console;
    const DownloadResult applied = confirmDiscardOverAPendingEdit([this] { refusing.faults.throwOnMarkerClear = true; });
    refusing.faults.throwOnMarkerClear = false;
    ASSERT_TRUE(std::holds_alternative<DownloadAppliedPendingClearFailed>(applied)) << applied.index();
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");
    EXPECT_EQ(console.count("download applied, but the confirmed discard settlement threw — "), 1);
    EXPECT_EQ(lastAttempt(stored(UserSettingsSyncService::kLastAttemptKey)).value("result", std::string()), "discard_settlement_failed");
    EXPECT_TRUE(stored(UserSettingsSyncService::kDiscardCleanupKey));
}
