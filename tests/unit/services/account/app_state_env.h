/*
 * Builds an AppStateService on collaborators that a test can script and count, so that start,
 * refresh and sign-out run without a server or a tunnel. SetUp creates the stores and services
 * first and then calls restart, which hands their raw pointers to a fresh service; TearDown drops
 * that service before what it points to. A test sets the public fields of the fakes, runs a task,
 * and reads counters, notifiers or stored keys. Time moves when the test advances the clock in
 * env, and queued work runs when events are drained.
 */
#pragma once
// The application state over the stored account (key-value store, keyring blobs), the settings in
// the real preferences file, scripted account services, VPN and IP lookups, and a fake clock.
#include "services/account/app_state_service.h"
#include "services/update/update_service.h"
#include "storage/preferences_store.h"
#include "storage/safe_preferences_backend.h"
#include "storage/safe_shared_preferences.h"
#include "support/account_storage_env.h"
#include "support/fake_account_backend.h"
#include "unit/services/remote_config_fixture.h"

#include <QFile>
#include <gtest/gtest.h>

namespace qn::test {

// A lease that grants everything until a test sets pending or commitRefusal. It is shared through
// FakeVpn::nextLease, so the test keeps a handle and can read the counters after the lease was
// used.
class FakeLease final : public SettingsApplyLease {
public:
    std::optional<SettingsApplyRefusal> pending;
    std::optional<SettingsApplyRefusal> commitRefusal;
    bool committed = false;
    int releases = 0;
    bool quiescenceLost = false;
    std::optional<SettingsApplyRefusal> pendingRefusal() const override { return pending; }
    std::optional<SettingsApplyRefusal> beginCommit() override {
        // A refused commit leaves committed false, so the flag tells a commit that began from one
        // that was merely asked for.
        if (commitRefusal) return commitRefusal;
        committed = true;
        return std::nullopt;
    }
    bool release() override {
        ++releases;
        return quiescenceLost;
    }
    qint64 revisionAtAdmission() const override { return 7; }
};

class FakeVpn final : public AppStateVpn {
public:
    std::optional<SettingsApplyRefusal> refuseAdmission;
    std::shared_ptr<FakeLease> nextLease = std::make_shared<FakeLease>();
    std::optional<VpnConnectionState> state;
    int disconnects = 0;
    bool failDisconnect = false;
    std::optional<VpnConnectionState> authoritativeState() const override { return state; }
    Task<> initialize() override { co_return; }
    Task<> disconnect() override {
        // Counted before the throw, so disconnects gives the attempts, including those that
        // failDisconnect makes fail.
        ++disconnects;
        if (failDisconnect) throw std::runtime_error("native side gone");
        co_return;
    }
    Task<> clearSystemProxy() override { co_return; }
    Task<SettingsApplyAdmission> admitSettingsApply(QString) override {
        if (refuseAdmission) co_return *refuseAdmission;
        // The same lease object goes out on each admission until a test replaces nextLease, so
        // releases adds up across several applies.
        std::shared_ptr<SettingsApplyLease> lease = nextLease;
        co_return lease;
    }
    Task<std::optional<SettingsApplyRefusal>> refuseBeforeCommitOnNativeOperation(QString) override { co_return std::nullopt; }
};

class FakeIp final : public IpLookup {
public:
    QString answer = QStringLiteral("203.0.113.7");
    std::vector<std::pair<qint64, VpnConnectionState>> lookups;  // (time, state)
    // Null until SetUp points it at the fixture's clock, which a lookup needs for its time stamp.
    Clock* clock = nullptr;
    Task<IpResolution> resolveCurrentIp(bool, VpnConnectionState state) override {
        lookups.emplace_back(clock->monotonicMs(), state);
        co_return IpResolution{answer, false};
    }
};

class AppStateTest : public ::testing::Test {
protected:
    AccountStorageEnv env;
    std::unique_ptr<PreferencesStore> prefsStore;
    // The guarded preferences over this test's file, bound for the code that reaches its instance.
    SafeSharedPreferences guardedPrefs{env.clock, [d = env.dir.path()]() -> Task<QString> { co_return d; },
                                       [this]() -> Task<PreferencesStore*> {
                                           // prefsStore is still null when this lambda is created
                                           // and is read when the task runs, so guardedPrefs can
                                           // be used from SetUp on, not earlier.
                                           prefsStore->ensureLoaded();
                                           co_return prefsStore.get();
                                       }};
    RootBinding<SafeSharedPreferences> guardedPrefsBinding{guardedPrefs, "SafeSharedPreferences"};
    SafePreferencesBackend prefsBackend{guardedPrefs};
    std::unique_ptr<RemoteConfigService> remote;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<UserSettingsSyncService> sync;
    std::unique_ptr<UpdateService> updates;
    FakeAccountBackend account;
    FakeVpn vpn;
    FakeIp ip;
    std::shared_ptr<FakeView> view = std::make_shared<FakeView>();
    // Declared last, so it is destroyed before the fakes and services whose raw pointers it was
    // given.
    std::unique_ptr<AppStateService> app;

    QString prefsFile() const { return env.dir.path() + QStringLiteral("/preferences.json"); }
    // The store the settings sync keeps its keys in; a test may put a refusing one in front.
    virtual PreferencesBackend* syncPreferences() { return &prefsBackend; }

    void SetUp() override {
        prefsStore = std::make_unique<PreferencesStore>([f = prefsFile()] { return f; });
        remote = std::make_unique<RemoteConfigService>(&prefsBackend, nullptr, &env.clock, kTestSigningKey);
        settings = std::make_unique<SettingsService>(&prefsBackend, remote.get(), &env.clock);
        // syncPreferences is virtual and is called here, not in a constructor, so the override of
        // a derived fixture takes effect.
        sync = std::make_unique<UserSettingsSyncService>(syncPreferences(), &env.clock, remote.get());
        updates = std::make_unique<UpdateService>(env.clock);
        ip.clock = &env.clock;
        env.safe->write("currentUserEmail", "user@example.com", "test");
        // The tracker is reached through static calls and outlives the fixture, so it is reset
        // here and in TearDown to keep one test's empty answers out of the next.
        EmptyPackageTracker::forgetAccount();
        restart();
    }
    void TearDown() override {
        // The service goes first because it was given a raw pointer to updates. Events are drained
        // while env and the fakes still exist for the work left in the queue.
        app.reset();
        updates.reset();
        drainEvents();
        EmptyPackageTracker::forgetAccount();
    }
    // A new service over the same storage, as after a restart.
    void restart() {
        // The old service is gone before the new one is built, so the two do not share the storage
        // at the same time. The fakes are kept: credentials, scripted answers and counters carry
        // over.
        app.reset();
        app = std::make_unique<AppStateService>(env.clock);
        app->setCollaborators(&account, &vpn, &ip, settings.get());
        app->setSettingsSync(sync.get());
        app->setUpdateService(updates.get());
        app->setSecureStorage(env.secure.get());
    }
    QByteArray prefsBytes() const {
        QFile f(prefsFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The cache as a fetch stores it, stamped ageMs ago.
    void cacheProducts(QList<UserProductsResponse> products, qint64 ageMs = 0) {
        // The clock is set back for the save and forward again after the events are drained. With
        // ageMs 7200000 the cache is stamped two hours before the time the test goes on with.
        env.clock.setEpochMs(env.clock.epochMs() - ageMs);
        runTask(ProductService::saveProductState(AccountWriteGuard::unbound("t"), std::move(products), true, AuthProvider::whmcs));
        drainEvents();
        env.clock.setEpochMs(env.clock.epochMs() + ageMs);
    }
    static UserProductsResponse product(const QString& uuid, const QString& address = QStringLiteral("jp.example")) {
        UserProductsResponse p;
        p.result = "success";
        p.name = "Pkg " + uuid;
        p.uuid = uuid;
        NewSystemProduct n;
        n.name = "JP-1";
        n.address = address;
        n.port = 443;
        n.protocolType = NewProtocolType::trojan;
        n.password = "pw";
        p.newSystem = QList<NewSystemProduct>{n};
        return p;
    }
    // The check loop started and its first tick (6 h later) run until its package answer is applied.
    void runCheckLoopTickUntilApplied() {
        // Sampled before the loop is armed, so that an answer applied at once would count as well.
        const quint64 applied = app->productRefreshRevision;
        runTask(app->initCheckLoop(view, {}, {}));
        env.clock.advance(21600 * 1000LL);
        // At most 2000 steps of 50 ms, which is 100 s of fake time, for the waits between the tick
        // and its applied answer.
        for (int i = 0; i < 2000 && app->productRefreshRevision == applied; ++i) {
            env.clock.advance(50);
            drainEvents();
        }
        // A fatal assertion leaves this helper but not its caller, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(app->productRefreshRevision, applied) << "the tick applied its answer";
    }
    // Runs a task while the fake clock moves, so its timed waits pass.
    template <typename T>
    T runTimed(Task<T> task, qint64 maxMs = 10000) {
        // maxMs is fake time, not real time: a task that waits longer than the default 10 s needs
        // a larger value.
        auto f = share(std::move(task));
        advanceUntilDone(env.clock, f, maxMs);
        return waitFor(f);
    }
};

} // namespace qn::test
