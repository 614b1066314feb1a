#include "app_state_env.h"
#include "services/products/selected_node_store.h"

using namespace qn;
using namespace qn::test;

namespace {

UserProductsResponse withPackages(std::initializer_list<const char*> statuses, bool nodes = false) {
    UserProductsResponse p;
    p.uuid = "u";
    p.package = QList<PackageInfo>{};
    for (const char* s : statuses) {
        PackageInfo info;
        info.status = s;
        p.package->push_back(info);
    }
    if (nodes) p.newSystem = QList<NewSystemProduct>{NewSystemProduct{}};
    return p;
}

Task<bool> waitOn(SharedFuture<void> f) {
    co_await f;
    co_return true;
}

} // namespace

TEST_F(AppStateTest, UserStateFromProducts) {
    struct Case {
        const char* name;
        QList<UserProductsResponse> products;
        UserState state;
    } cases[] = {
        {"no products", {}, UserState::loginInactive},
        {"empty package lists but nodes", {withPackages({}, true)}, UserState::loginNormal},
        {"one active among expired", {withPackages({"Expired"}), withPackages({"Expired", "Active"})}, UserState::loginNormal},
        {"status in another case", {withPackages({" active "})}, UserState::loginNormal},
        {"suspended", {withPackages({"Expired", "SUSPENDED"})}, UserState::loginSuspended},
        {"expired only", {withPackages({"Expired", "Cancelled"})}, UserState::loginExpired},
        {"nothing at all", {withPackages({})}, UserState::loginInactive},
    };
    for (const auto& c : cases) EXPECT_EQ(AppStateService::computeUserState(c.products), c.state) << c.name;
}

TEST_F(AppStateTest, PublicationCarriesItsOutcomeOnce) {
    int heard = 0;
    std::vector<ProductsPublicationOutcome> outcomes;
    app->productsNotifier().addListener([&] {
        ++heard;
        outcomes.push_back(app->lastProductsPublicationOutcome);
    });
    const QList<UserProductsResponse> list{product("a")};
    runTask(app->handleLoginSuccess2(list, AccountWriteGuard::unbound("t")));
    EXPECT_EQ(outcomes.back(), ProductsPublicationOutcome::unknown);
    app->publishSignedOut();
    EXPECT_EQ(outcomes.back(), ProductsPublicationOutcome::signedOut);
    EXPECT_EQ(app->userStateNotifier.value(), UserState::notLogin);

    // The very same list again: the outcome moves on, nobody is told.
    const auto current = app->productsNotifier().value();
    const int before = heard;
    app->productsNotifier().setValue(current);
    app->productsNotifier().setValue(list);
    const auto same = app->productsNotifier().value();
    app->productsNotifier().setValue(same);
    EXPECT_EQ(heard, before + 2);
    EXPECT_EQ(app->lastProductsPublicationOutcome, ProductsPublicationOutcome::unknown);
}

TEST_F(AppStateTest, PublicIpFollowsTheTunnel) {
    runTask(app->initializeApp());
    drainEvents();
    ASSERT_EQ(ip.lookups.size(), 1u);  // the start-up lookup
    ip.lookups.clear();

    app->onVpnState(VpnConnectionState::connected);
    EXPECT_EQ(app->ipAddressNotifier.value(), "203.0.113.7");
    env.clock.advance(2099);
    drainEvents();
    EXPECT_TRUE(ip.lookups.empty());
    env.clock.advance(1);
    drainEvents();
    ASSERT_EQ(ip.lookups.size(), 1u);
    EXPECT_EQ(ip.lookups[0].second, VpnConnectionState::connected);
    for (int i = 0; i < 3; ++i) {
        env.clock.advance(AppStateService::kIpRefreshPeriodMs);
        drainEvents();
    }
    ASSERT_EQ(ip.lookups.size(), 4u);
    EXPECT_EQ(ip.lookups[3].first - ip.lookups[2].first, AppStateService::kIpRefreshPeriodMs);

    // Connected, then down within 2100 ms: only the lookup for the disconnected state runs.
    app->onVpnState(VpnConnectionState::connecting);
    EXPECT_EQ(app->ipAddressNotifier.value(), "--");
    app->onVpnState(VpnConnectionState::connected);
    env.clock.advance(1000);
    app->onVpnState(VpnConnectionState::disconnected);
    ip.lookups.clear();
    env.clock.advance(AppStateService::kIpRefreshPeriodMs * 2);
    drainEvents();
    ASSERT_EQ(ip.lookups.size(), 1u);
    EXPECT_EQ(ip.lookups[0].second, VpnConnectionState::disconnected);
}

TEST_F(AppStateTest, PrivateAddressWhileConnectedIsRetriedThenGivenUp) {
    runTask(app->initializeApp());
    ip.answer = "192.168.1.20";
    app->onVpnState(VpnConnectionState::connected);
    env.clock.advance(AppStateService::kConnectedIpDelayMs);
    drainEvents();
    ip.lookups.clear();
    const qint64 start = env.clock.monotonicMs();
    for (int i = 0; i < 40; ++i) {
        env.clock.advance(1000);
        drainEvents();
    }
    std::vector<qint64> at;
    for (const auto& [t, s] : ip.lookups) at.push_back(t - start);
    EXPECT_EQ(at, (std::vector<qint64>{1000, 3000, 7000, 15000, 31000}));

    // A state change drops a pending retry.
    ip.lookups.clear();
    app->onVpnState(VpnConnectionState::disconnected);
    app->onVpnState(VpnConnectionState::connected);
    env.clock.advance(AppStateService::kConnectedIpDelayMs);
    drainEvents();
    app->onVpnState(VpnConnectionState::disconnecting);
    ip.lookups.clear();
    env.clock.advance(60000);
    drainEvents();
    EXPECT_TRUE(ip.lookups.empty());
}

TEST_F(AppStateTest, SettingsSavesLandInQueueOrder) {
    SavedSettings first = runTask(settings->loadSettings());
    first.refreshInterval = "1h";
    SavedSettings second = first;
    second.refreshInterval = "3d";
    auto a = share(app->updateAndSaveSettings(first));
    auto b = share(app->updateAndSaveSettings(second));
    EXPECT_EQ(waitFor(a), SettingsWriteResult::applied);
    EXPECT_EQ(waitFor(b), SettingsWriteResult::applied);
    EXPECT_EQ(app->savedSettingsNotifier.value()->refreshInterval, "3d");
    settings = std::make_unique<SettingsService>(&prefsBackend, remote.get(), &env.clock);
    EXPECT_EQ(runTask(settings->loadSettings()).refreshInterval, "3d");
    EXPECT_EQ(app->settingsSaveGeneration, 2u);
}

TEST_F(AppStateTest, SaveDuringTheSignOutGateIsRefusedAndTouchesNothing) {
    SavedSettings s = runTask(settings->loadSettings());
    s.refreshInterval = "1h";
    ASSERT_EQ(runTask(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
    const QByteArray before = prefsBytes();
    ASSERT_FALSE(before.isEmpty());

    app->syncSession().beginLogoutTransition();
    s.refreshInterval = "7d";
    EXPECT_EQ(runTask(app->updateAndSaveSettings(s)), SettingsWriteResult::refusedStaleSession);
    drainEvents();
    EXPECT_EQ(prefsBytes(), before);
    // A download still goes through the chain.
    EXPECT_EQ(runTask(app->updateAndSaveSettings(s, SettingsWriteOrigin::syncDownload)), SettingsWriteResult::applied);
    app->syncSession().endLogoutTransitionGate();

    // A save queued before the session ended is refused in the chain and the screens get the stored value back.
    s.refreshInterval = "12h";
    Completer<void> gate;
    const SharedFuture<void> opened = gate.future();
    auto blocker = share(app->runInSettingsSaveChain<bool>([opened] { return waitOn(opened); }));
    auto queued = share(app->updateAndSaveSettings(s));
    drainEvents();
    app->syncSession().invalidateSyncSession();
    gate.complete();
    waitFor(blocker);
    EXPECT_EQ(waitFor(queued), SettingsWriteResult::refusedStaleSession);
    EXPECT_EQ(app->savedSettingsNotifier.value()->refreshInterval, "7d");
}
