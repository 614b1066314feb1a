/*
 * Checks what the application state shows and stores over an account's life: restore at start,
 * sign-out, the periodic check loop, the foreground refresh and the first settings load. A typical
 * test fills the cache or the stored selection, scripts the account's answers, runs one task and
 * then compares notifiers, stored keys and request counts. Calls of restart in the middle of a
 * test stand for a new start over the same storage. Steps that finish in queued work need
 * drainEvents before their result is checked, and timed ones need the fake clock moved too.
 */
#include "app_state_env.h"
#include "services/telemetry/app_crash_detection_service.h"
#include "services/account/last_used_credentials_service.h"
#include "services/products/selected_node_store.h"
#include "support/log_capture.h"

using namespace qn;
using namespace qn::test;

namespace {

// Records what the service reports through its callbacks. The lambdas capture this, so a Calls
// object must outlive the tasks it was passed to.
struct Calls {
    std::vector<UserState> states;
    int restored = 0;
    AppStateService::UserStateCallback onState() {
        return [this](UserState s) { states.push_back(s); };
    }
    AppStateService::ProductsCallback onProducts() {
        return [this](auto, auto, auto) { ++restored; };
    }
};

} // namespace

// ---- restore at start ---------------------------------------------------------------------------

TEST_F(AppStateTest, FreshCacheRestoresWithoutAServerCall) {
    cacheProducts({product("a"), product("b", "b.example")});
    // The second package is chosen on purpose: falling back to the first of the list would give
    // "a" and fail the checks below.
    runTask(app->persistSelectedProductLocally(product("b", "b.example"), AccountWriteGuard::unbound("t")));
    Calls calls;
    runTask(app->checkAndRestoreAuthState(view, calls.onState(), calls.onProducts()));
    EXPECT_EQ(account.packageRequests, 0);
    EXPECT_EQ(app->productsNotifier().value().size(), 2);
    EXPECT_EQ(app->lastProductsPublicationOutcome, ProductsPublicationOutcome::fetched);
    EXPECT_EQ(app->userStateNotifier.value(), UserState::loginNormal);
    ASSERT_TRUE(app->selectedNodeNotifier.value());
    // The test stored a package but chose no node, so the expected node is the automatic one of
    // package "b".
    EXPECT_EQ(std::get<AutoNode>(*app->selectedNodeNotifier.value()).productUuid, "b");
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "b");
    EXPECT_EQ(calls.restored, 1);
    EXPECT_FALSE(app->isRestoringState());
    // The restored account counts as signed in for this session.
    EXPECT_EQ(account.authenticatedMarks, 1);
}

// The cache is 2 * 3600 * 1000 = 7200000 ms old, twice the stored interval of 1h. With the default
// 6h it would still count as fresh and no request would be made.
TEST_F(AppStateTest, StaleCacheGivesOneFetch) {
    SavedSettings s = runTask(settings->loadSettings());
    s.refreshInterval = "1h";
    runTask(settings->saveSettings(s));
    cacheProducts({product("a")}, 2 * 3600 * 1000);
    account.packageAnswers = {QList<V2RayServicePackage>{panelPackage("a", "A fresh")}};
    Calls calls;
    runTask(app->checkAndRestoreAuthState(view, calls.onState(), calls.onProducts()));
    EXPECT_EQ(account.packageRequests, 1);
    // The cached name is "Pkg a", so "A fresh" can come from nowhere but the server's answer.
    EXPECT_EQ(app->productsNotifier().value().value(0).name, "A fresh");
}

TEST_F(AppStateTest, AnUnreadableCacheTimeIsRemovedAndTheCacheCountsAsStale) {
    cacheProducts({product("a")});
    env.safe->write("lastProductRefresh", "yesterday noon", "test");
    // A text in packageAnswers stands for a failed request, a list for a successful one.
    account.packageAnswers = {QStringLiteral("offline")};
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    // The restore's fetch, and the follow-up refresh that a cache of unknown age is due.
    EXPECT_EQ(account.packageRequests, 2);
    EXPECT_FALSE(env.stored("lastProductRefresh"));
    // The cache still serves.
    EXPECT_EQ(app->productsNotifier().value().size(), 1);
    // A failed fetch is not a rejected account: the user stays signed in on the cached packages.
    EXPECT_EQ(app->userStateNotifier.value(), UserState::loginNormal);
}

TEST_F(AppStateTest, AStoredAutomaticNodeWhosePackageIdChangedIsFoundByThePackagesName) {
    cacheProducts({product("a"), product("b", "b.example")});
    // The stored selection cannot be read now (the keyring is late): it is kept, not replaced.
    env.safe->write("selectedProduct", "v1:AAAAAAAAAAAAAAAA:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "test");
    const auto b = product("b", "b.example");
    Json record = SelectedNodeStore::selectionRecord(NodeService::SelectedNode{*NodeService::buildDefaultAutoNode(b)}, b);
    // The id now matches no cached package and packageUuid is gone, so the name "Pkg b" written by
    // selectionRecord is what is left to find the package by.
    record["productUuid"] = "b-before-the-migration";
    record.erase("packageUuid");
    runTask(SelectedNodeStore::write(record, AccountWriteGuard::unbound("t"), "t"));
    drainEvents();

    // The restore has timed waits here, so the clock must move while it runs; up to 60 s of fake
    // time are allowed instead of the default 10 s.
    runTimed(app->checkAndRestoreAuthState(view, {}, {}), 60000);
    const auto& node = app->selectedNodeNotifier.value();
    ASSERT_TRUE(node && std::holds_alternative<AutoNode>(*node));
    EXPECT_EQ(std::get<AutoNode>(*node).productUuid, "b");
    // The unreadable selection stays unpublished. Filling in a default package here could lead to
    // it being saved over the stored choice.
    EXPECT_FALSE(app->selectedProductNotifier.value());
}

TEST_F(AppStateTest, StoredNodeOfAnotherPackageFallsBackToTheAutomaticNode) {
    cacheProducts({product("a"), product("b", "b.example")});
    const auto a = product("a");
    runTask(app->persistSelectedProductLocally(a, AccountWriteGuard::unbound("t")));
    const auto b = product("b", "b.example");
    const NodeService::SelectedNode bNode{ProductNode{b.newSystem->first()}};
    // Written straight to the store, past the service, to get a node of "b" beside the selected
    // package "a".
    runTask(SelectedNodeStore::write(SelectedNodeStore::selectionRecord(bNode, b), AccountWriteGuard::unbound("t"), "t"));
    drainEvents();

    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    ASSERT_TRUE(app->selectedProductNotifier.value());
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "a");
    const auto& node = app->selectedNodeNotifier.value();
    ASSERT_TRUE(node && std::holds_alternative<AutoNode>(*node));
    // The selected package wins over the stored node: the fallback is built from "a", not from the
    // package the node belonged to.
    EXPECT_EQ(std::get<AutoNode>(*node).productUuid, "a");
}

// A listener of the package that fills a missing node with the package's automatic one (as the
// home screen does) finds the restored node already in place: the stored choice survives.
TEST_F(AppStateTest, TheStoredNodeIsInPlaceWhenItsPackageIsPublished) {
    const auto b = product("b", "b.example");
    cacheProducts({product("a"), b});
    runTask(app->persistSelectedProductLocally(b, AccountWriteGuard::unbound("t")));
    const NodeService::SelectedNode bNode{ProductNode{b.newSystem->first()}};
    runTask(SelectedNodeStore::write(SelectedNodeStore::selectionRecord(bNode, b), AccountWriteGuard::unbound("t"), "t"));
    drainEvents();
    // Taken after the events are drained, so the later comparison is against the record as the
    // store finally holds it.
    const Json storedBefore = *env.stored("selectedNode");

    int defaults = 0;
    const int listener = app->selectedProductNotifier.addListener([&] {
        // Acts when a package is published while no node is set. A restore that published the
        // package first would land here and overwrite the stored node with an automatic one.
        if (app->selectedNodeNotifier.value() || !app->selectedProductNotifier.value()) return;
        ++defaults;
        spawn(QStringLiteral("test.default"),
              app->updateSelectedNode(NodeService::SelectedNode(*NodeService::buildDefaultAutoNode(*app->selectedProductNotifier.value()))));
    });
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    drainEvents();
    // The listener captures locals by reference while the notifier belongs to the fixture, so it
    // must be gone before the test body ends.
    app->selectedProductNotifier.removeListener(listener);
    EXPECT_EQ(defaults, 0);
    ASSERT_TRUE(app->selectedNodeNotifier.value());
    // A ProductNode is the explicit choice made above; an AutoNode would mean that a default had
    // replaced it.
    EXPECT_TRUE(std::holds_alternative<ProductNode>(*app->selectedNodeNotifier.value()));
    EXPECT_EQ(*env.stored("selectedNode"), storedBefore);
}

// Uses a backend whose credential calls both throw, so the restore fails on the credentials
// whichever of the two it asks for.
TEST_F(AppStateTest, RestoringFlagIsClearedWhateverWayTheRestoreEnds) {
    struct Throwing final : AccountBackend {
        Task<CredentialReadResult> getCredentialsWithStatus() override { throw std::runtime_error("x"); }
        Task<StoredCredentialsStatus> hasStoredCredentialsWithStatus() override { throw std::runtime_error("keyring crashed"); }
        Task<AccountStatusResponse> checkAccountStatus(QString) override { co_return AccountStatusResponse{}; }
        Task<QList<V2RayServicePackage>> getAllPackages(QString, QString) override { co_return QList<V2RayServicePackage>{}; }
        Task<> signOut(std::optional<AccountWriteGuard>) override { co_return; }
    } throwing;
    // The service is given a pointer to a local of this test. Setting the account fake again
    // further down also takes that pointer out before the local goes away.
    app->setCollaborators(&throwing, &vpn, &ip, settings.get());
    Calls calls;
    runTask(app->checkAndRestoreAuthState(view, calls.onState(), {}));
    EXPECT_FALSE(app->isRestoringState());
    // The exception does not reach the caller: it ends as a single notLogin report.
    EXPECT_EQ(calls.states, std::vector<UserState>{UserState::notLogin});

    // A second restore is not refused by a flag left behind.
    app->setCollaborators(&account, &vpn, &ip, settings.get());
    cacheProducts({product("a")});
    runTask(app->checkAndRestoreAuthState(view, calls.onState(), {}));
    EXPECT_EQ(app->userStateNotifier.value(), UserState::loginNormal);
}

// ---- sign-out -----------------------------------------------------------------------------------

TEST_F(AppStateTest, SignOutClearsEverything) {
    UserProductsResponse a = product("a");
    // product() leaves the country unset, and without one there would be no country rows whose
    // removal could be checked.
    a.newSystem->first().country = QStringLiteral("jp");
    cacheProducts({a});
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    app->updateCountryAutoNodes(generateCountryAutoNodes(a, *view->l10n()));
    ASSERT_FALSE(app->countryAutoNodes.isEmpty());
    app->ipAddressNotifier.setValue("198.51.100.1");
    Calls calls;
    // share keeps the first sign-out as a future, so the second call meets it while it is still
    // under way.
    auto first = share(app->logout(calls.onState()));
    runTask(app->logout(calls.onState()));  // a second tap returns at once
    waitFor(first);
    drainEvents();
    // One report for two calls, just as the disconnect and the account's sign-out are counted once
    // below: the second call adds nothing.
    EXPECT_EQ(calls.states, std::vector<UserState>{UserState::notLogin});
    EXPECT_EQ(app->userStateNotifier.value(), UserState::notLogin);
    EXPECT_TRUE(app->productsNotifier().value().isEmpty());
    // The next account's server list shows no country rows of this one before its own restore.
    EXPECT_TRUE(app->countryAutoNodes.isEmpty());
    EXPECT_EQ(app->lastProductsPublicationOutcome, ProductsPublicationOutcome::signedOut);
    // The address set above is replaced by the placeholder, so the next account does not see the
    // one looked up for this one.
    EXPECT_EQ(app->ipAddressNotifier.value(), "--");
    EXPECT_FALSE(app->savedSettingsNotifier.value());
    EXPECT_EQ(vpn.disconnects, 1);
    EXPECT_EQ(account.signOuts, 1);
    EXPECT_FALSE(env.stored("products"));
    EXPECT_FALSE(env.stored("selectedNode"));
    EXPECT_FALSE(env.stored(AppStateService::kPendingSignOutKey));
}

TEST_F(AppStateTest, AfterASignOutTheNextSessionsStartFollowsTheTunnelAgainAndTheFormStartsEmpty) {
    // The follow-the-tunnel check after the sign-out means something only if the tunnel was
    // followed before it, hence the fatal check on connected.
    runTask(app->initializeApp());
    app->onVpnState(VpnConnectionState::connected);
    ASSERT_EQ(app->vpnStateNotifier.value(), VpnConnectionState::connected);
    LastUsedCredentialsService::set(QStringLiteral("user@example.com"), QStringLiteral("pw"));

    runTask(app->logout());
    drainEvents();
    const auto last = LastUsedCredentialsService::getLastUsedCredentials();
    EXPECT_FALSE(last.at(QStringLiteral("email")));
    EXPECT_FALSE(last.at(QStringLiteral("password")));
    // Signed out, the state no longer follows the tunnel.
    app->onVpnState(VpnConnectionState::connected);
    EXPECT_EQ(app->vpnStateNotifier.value(), VpnConnectionState::disconnected);
    // The sign-out's gate is closed again: the next session's edits are stored.
    EXPECT_EQ(sync->logoutGate(), 0);
    SavedSettings edit = runTask(settings->loadSettings());
    edit.dns1 = QStringLiteral("9.9.9.9");
    EXPECT_EQ(runTask(app->updateAndSaveSettings(edit)), SettingsWriteResult::applied);
    EXPECT_EQ(runTask(settings->loadSettings()).dns1, "9.9.9.9");

    // The next session's home screen starts the state service again: the tunnel is followed and
    // the public IP is looked up once it is up.
    account.email = QStringLiteral("next@example.com");
    account.password = QStringLiteral("pw2");
    runTask(app->initializeApp());
    EXPECT_EQ(app->userStateNotifier.value(), UserState::loginNormal);
    // Drops the lookups made during start-up, so the count of one below belongs to this connection
    // alone.
    ip.lookups.clear();
    app->onVpnState(VpnConnectionState::connected);
    EXPECT_EQ(app->vpnStateNotifier.value(), VpnConnectionState::connected);
    // The lookup is put off after the connection comes up. Moving the clock by exactly that delay
    // is enough to make it run.
    env.clock.advance(AppStateService::kConnectedIpDelayMs);
    drainEvents();
    ASSERT_EQ(ip.lookups.size(), 1u);
    EXPECT_EQ(ip.lookups.front().second, VpnConnectionState::connected);
}

TEST_F(AppStateTest, TheStoredSettingsAreClearedBeforeAndAfterTheAccountsSignOut) {
    SavedSettings s = runTask(settings->loadSettings());
    s.refreshInterval = "1h";
    runTask(settings->saveSettings(s));
    std::optional<QString> seenDuringSignOut;
    // Runs within the account's sign-out, between the two clearings: it sees the result of the
    // first and leaves something for the second to remove.
    account.duringSignOut = [this, &seenDuringSignOut]() -> Task<> {
        const SavedSettings during = co_await settings->loadSettings();
        seenDuringSignOut = during.refreshInterval;
        // Something the account's sign-out lets through is not left for the next account.
        SavedSettings late = during;
        late.refreshInterval = "12h";
        co_await settings->saveSettings(late);
    };
    runTask(app->logout());
    drainEvents();
    // "1h" was stored before, so reading the default "6h" here shows that the settings were
    // already cleared when the account's sign-out ran.
    EXPECT_EQ(seenDuringSignOut, QStringLiteral("6h"));
    // Looks for the key in the file itself. The load below gives "6h" for a missing key, but would
    // give it for a stored "6h" as well.
    EXPECT_FALSE(prefsBytes().contains("refreshInterval"));
    EXPECT_EQ(runTask(settings->loadSettings()).refreshInterval, "6h");
}

TEST_F(AppStateTest, FailedTeardownStepIsCompletedAtTheNextStart) {
    cacheProducts({product("a")});
    // The account's step is the one that leaves the sign-out unfinished; the others still run and
    // clear their own data.
    account.failSignOut = true;
    vpn.failDisconnect = true;  // logged, never stops the sign-out
    runTask(app->logout());
    drainEvents();
    // The other steps ran on their own.
    EXPECT_FALSE(env.stored("products"));
    // The marker survives in storage because a step failed. It is what the next start goes by to
    // finish the work.
    EXPECT_EQ(env.stored(AppStateService::kPendingSignOutKey), Json(true));
    ASSERT_TRUE(account.email);

    // The next start finishes the sign-out before deciding what to show.
    restart();
    account.failSignOut = false;
    EXPECT_EQ(runTask(app->getInitialState()), UserState::notLogin);
    EXPECT_FALSE(account.email);
    EXPECT_FALSE(env.stored(AppStateService::kPendingSignOutKey));
    // Asked again without the marker, the answer rests on the credentials, which are gone by now.
    EXPECT_EQ(runTask(app->getInitialState()), UserState::notLogin);
    account.email = "again@example.com";
    account.password = "pw";
    // With the marker removed, new credentials are left alone. Had it stayed, this start would
    // have signed the new account out.
    EXPECT_EQ(runTask(app->getInitialState()), UserState::loginNormal);
}

// A sign-out cut short, then a sign-in in the same process: the sign-in ends the old sign-out
// before it stores its session, so the home screen's start-up check and the next start keep it.
TEST_F(AppStateTest, ASignInAfterASignOutThatDidNotFinishKeepsTheNewSession) {
    cacheProducts({product("a")});
    account.failSignOut = true;
    runTask(app->logout());
    drainEvents();
    ASSERT_EQ(env.stored(AppStateService::kPendingSignOutKey), Json(true));

    account.failSignOut = false;
    // Has to come before the new credentials and packages are stored. Finishing the old sign-out
    // after them would clear the new session.
    EXPECT_TRUE(runTask(app->endPendingSignOutBeforeSignIn()));
    account.email = "next@example.com";
    account.password = "pw2";
    runTask(ProductService::saveProductState(AccountWriteGuard::unbound("t"), {product("b")}, true, AuthProvider::whmcs));

    runTask(app->initializeApp());
    EXPECT_EQ(app->userStateNotifier.value(), UserState::loginNormal);
    EXPECT_EQ(account.email, QStringLiteral("next@example.com"));
    EXPECT_TRUE(env.stored("products"));
    // Holds for a missing marker and for one stored as false; what matters is that no start reads
    // it as a pending sign-out.
    EXPECT_NE(env.stored(AppStateService::kPendingSignOutKey), Json(true));
    restart();
    EXPECT_EQ(runTask(app->getInitialState()), UserState::loginNormal);
    EXPECT_EQ(account.email, QStringLiteral("next@example.com"));
}

// The window hidden (or the application quitting) before the start-up restore ran: the empty state
// shown so far is not saved over the stored selection.
TEST_F(AppStateTest, NothingIsSavedBeforeTheStoredSelectionIsRestored) {
    cacheProducts({product("a"), product("b", "b.example")});
    runTask(app->persistSelectedProductLocally(product("b", "b.example"), AccountWriteGuard::unbound("t")));
    drainEvents();
    // Compared as stored on disk, so that a rewrite of the record would show as well as its
    // removal.
    const auto before = storedOnDisk(env.dir.path(), "selectedProduct");
    ASSERT_TRUE(before.has_value());
    restart();
    // The restarted service has no package selected yet. Saving that emptiness would delete the
    // stored choice, as the same call does at the end of this test.
    runTask(app->_persistCurrentState());
    EXPECT_EQ(storedOnDisk(env.dir.path(), "selectedProduct"), before);
    EXPECT_TRUE(storedOnDisk(env.dir.path(), "products").has_value());

    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    ASSERT_TRUE(app->selectedProductNotifier.value());
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "b");
    // Restored, what is shown is saved again.
    app->selectedProductNotifier.setValue(std::nullopt);
    runTask(app->_persistCurrentState());
    // The empty selection is now the real state, so saving it removes the key. The earlier call
    // was held back for want of a restore, not because the value was empty.
    EXPECT_FALSE(storedOnDisk(env.dir.path(), "selectedProduct").has_value());
}

// ---- periodic refresh -----------------------------------------------------------------------------

TEST_F(AppStateTest, RejectedCredentialsDuringATickStoreBothFlagsAndLeadToSignIn) {
    cacheProducts({product("a")});
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    // The text decides the case: "401 Unauthorized" counts as rejected credentials, while
    // "offline" in the restore test above leaves the account signed in.
    account.packageAnswers = {QStringLiteral("401 Unauthorized")};
    Calls calls;
    runTask(app->initCheckLoop(view, calls.onState(), calls.onProducts()));
    EXPECT_EQ(account.packageRequests, 0);  // arming does not refresh
    env.clock.advance(21600 * 1000LL);
    drainEvents();
    // Up to 20 steps of 500 ms, 10 s of fake time, and it stops at the first navigation, the last
    // effect the test waits for.
    for (int i = 0; i < 20 && view->navigations == 0; ++i) {
        env.clock.advance(500);
        drainEvents();
    }
    EXPECT_EQ(account.packageRequests, 1);
    EXPECT_EQ(env.stored("credentialErrorConfirmed"), Json(true));
    EXPECT_EQ(env.stored("pendingCredentialError"), Json(true));
    EXPECT_EQ(view->navigations, 1);
    EXPECT_EQ(app->userStateNotifier.value(), UserState::notLogin);
    EXPECT_TRUE(app->productsNotifier().value().isEmpty());
    // The loop ended with the account.
    env.clock.advance(21600 * 1000LL);
    drainEvents();
    // Six more hours bring no further request, so no tick was armed again after the sign-out.
    EXPECT_EQ(account.packageRequests, 1);
}

// A tick whose answer moved the selected package's nodes to another country replaces the country
// automatic nodes the server list offers with those of the refreshed package.
TEST_F(AppStateTest, APeriodicRefreshRebuildsTheCountryAutomaticNodesOfTheRefreshedPackage) {
    UserProductsResponse cached = product("a");
    cached.newSystem->first().country = QStringLiteral("jp");
    cacheProducts({cached});
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    ASSERT_TRUE(app->selectedProductNotifier.value().has_value());
    // Fills the list by hand with the rows of the cached package, so there is something old for
    // the tick to replace.
    app->updateCountryAutoNodes(generateCountryAutoNodes(cached, *view->l10n()));
    auto codes = [&] {
        QStringList out;
        for (const AutoNode& n : app->countryAutoNodes) out << n.countryCode().toLower();
        return out;
    };
    ASSERT_EQ(codes(), QStringList{"jp"});

    // The package id stays "a", so this is the selected package refreshed, with its single node
    // now in another country.
    V2RayServicePackage moved = panelPackage("a", "Pkg a");
    moved.data["node"] = Json::array({Json{{"type", "trojan"}, {"name", "Berlin 1"}, {"address", "de.example"},
                                           {"client_port", "443"}, {"password", "pw"}, {"country", "de"}}});
    account.packageAnswers = {QList<V2RayServicePackage>{moved}};
    ASSERT_NO_FATAL_FAILURE(runCheckLoopTickUntilApplied());
    drainEvents();
    // Exactly one code: the old "jp" row is replaced, not kept beside the new one.
    EXPECT_EQ(codes(), QStringList{"de"});
}

TEST_F(AppStateTest, ClosedAccountEndsTheLoopBeforeAnyPackageRequest) {
    cacheProducts({product("a")});
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    // Set after the restore, so the tick's own status check is the one that finds the account
    // closed.
    account.status.closed = true;
    runTask(app->initCheckLoop(view, {}, {}));
    env.clock.advance(21600 * 1000LL);
    // Runs all 20 steps, since there is no event to stop at: the test waits to see that no package
    // request comes.
    for (int i = 0; i < 20; ++i) {
        env.clock.advance(500);
        drainEvents();
    }
    EXPECT_EQ(account.statusChecks, 1);
    EXPECT_EQ(account.packageRequests, 0);
    EXPECT_EQ(app->userStateNotifier.value(), UserState::notLogin);
    EXPECT_FALSE(env.stored("products"));
}

TEST_F(AppStateTest, IntervalsFromSettings) {
    struct Case {
        const char* text;
        qint64 seconds;
    } cases[] = {{"1h", 3600}, {"14d", 604800}, {"30d", 604800}, {"2h", 21600}, {"", 21600}, {"7d", 604800}};
    // Long intervals are capped at a week: 14d and 30d both give 7 * 86400 = 604800 s. Texts that
    // are not recognised, such as "2h" or an empty one, give the default of 6 * 3600 = 21600 s.
    for (const auto& c : cases) EXPECT_EQ(AppStateService::_getRefreshIntervalDuration(c.text), c.seconds) << c.text;
    SavedSettings s = runTask(settings->loadSettings());
    s.enablePeriodicRefresh = false;
    runTask(settings->saveSettings(s));
    // Switching the periodic refresh off gives the idle interval in place of the one in
    // refreshInterval.
    EXPECT_EQ(runTask(app->_getRefreshInterval()), AppStateService::kIdleIntervalSeconds);
}

// ---- foreground refresh ---------------------------------------------------------------------------

// A fresh answer of the account service, from the periodic tick or from the window coming back,
// asks for the remote configuration when none is held; one that is still fresh is not asked again.
TEST_F(AppStateTest, AFreshPackageAnswerAsksForTheRemoteConfigurationOnlyWhenItIsDue) {
    cacheProducts({product("a")});
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    struct Case {
        const char* name;
        std::function<void()> refresh;
    } cases[] = {
        {"foreground refresh",
         [&] {
             runTask(app->refreshFromServer(view, app->selectedProductNotifier.value(), app->selectedNodeNotifier.value(), {}));
             drainEvents();
         }},
        {"check-loop tick",
         [&] {
             // A fatal failure here leaves the lambda, not the test, so the checks after the
             // refresh still run.
             ASSERT_NO_FATAL_FAILURE(runCheckLoopTickUntilApplied());
             // The tick counts as applied before the configuration request need be done, so
             // another 40 * 50 ms = 2 s are given to it.
             for (int i = 0; i < 40; ++i) {
                 env.clock.advance(50);
                 drainEvents();
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<ScriptedTransport>();
        // A new cache, transport and service for each case, so the second case too starts with no
        // configuration held.
        MemoryPreferences cache;
        RemoteConfigService served(&cache, transport, &env.clock, kTestSigningKey);
        app->setRemoteConfig(&served);
        // A document without a lifetime stays fresh.
        transport->answers.push_back({200, rcBody(rcData(rcConfig({{"dns.dns1_default", rcEntry("9.9.9.9")}}), 7)), "\"e7\""});
        account.packageAnswers = {QList<V2RayServicePackage>{panelPackage("a", "A")}};
        c.refresh();
        EXPECT_EQ(transport->requests.size(), 1u);
        EXPECT_EQ(served.configRevision(), 1);  // the answer is in force
        account.packageAnswers = {QList<V2RayServicePackage>{panelPackage("a", "A")}};
        c.refresh();
        // The count stays at one although a second fresh package answer came in, because the
        // configuration fetched before is still fresh.
        EXPECT_EQ(transport->requests.size(), 1u);
        // served is a local of this pass through the loop, so the service must let go of it before
        // it is destroyed.
        app->setRemoteConfig(nullptr);
    }
}

// A language switch while the foreground refresh waits for the account service: what the home
// screen is told is in the new language, from the catalogue of now.
TEST_F(AppStateTest, ALanguageSwitchDuringAForegroundRefreshIsToldInTheNewLanguage) {
    cacheProducts({product("a")});
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    const std::unique_ptr<AppLocalizations> arabic = lookupAppLocalizations(u"ar");
    // Switches the catalogue while the request is under way. Text looked up before the request
    // would be in the old language and fail the comparison.
    account.duringPackageRequest = [this] { view->texts = lookupAppLocalizations(u"ar"); };

    account.packageAnswers = {QList<V2RayServicePackage>{panelPackage("a", "A")}};
    runTask(app->refreshFromServer(view, app->selectedProductNotifier.value(), app->selectedNodeNotifier.value(), {}, {}, true));
    ASSERT_FALSE(view->successes.isEmpty());
    EXPECT_EQ(view->successes.last(), arabic->text(u"refreshSuccess"));

    // Back to another language, so that the hook's switch during the second request is a real
    // change again.
    view->texts = lookupAppLocalizations(u"en");
    account.packageAnswers = {QList<V2RayServicePackage>{}};  // a first empty answer: the cache stands in
    runTask(app->refreshFromServer(view, app->selectedProductNotifier.value(), app->selectedNodeNotifier.value(), {}));
    ASSERT_FALSE(view->infos.isEmpty());
    EXPECT_EQ(view->infos.last(), arabic->text(u"refreshing"));
}

TEST_F(AppStateTest, ForegroundRefreshAppliesAndConfirmsEmptiness) {
    cacheProducts({product("a")});
    runTask(app->checkAndRestoreAuthState(view, {}, {}));
    account.packageAnswers = {QList<V2RayServicePackage>{panelPackage("a", "Renamed"), panelPackage("c", "C", "c.example")}};
    Calls calls;
    runTask(app->refreshFromServer(view, app->selectedProductNotifier.value(), app->selectedNodeNotifier.value(), calls.onProducts(), {}, true));
    EXPECT_EQ(app->productsNotifier().value().size(), 2);
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "a");
    EXPECT_EQ(calls.restored, 1);
    // The last argument of this refresh is true, which makes it report its success to the view.
    EXPECT_EQ(view->successes.size(), 1);
    EXPECT_FALSE(app->isLoadingNotifier.value());

    account.packageAnswers = {QList<V2RayServicePackage>{}};
    runTask(app->refreshFromServer(view, app->selectedProductNotifier.value(), std::nullopt, calls.onProducts()));
    // One empty answer may be a passing fault, so the two cached packages stay and the answer is
    // merely counted.
    EXPECT_EQ(app->productsNotifier().value().size(), 2);  // first empty answer: the cache
    drainEvents();
    EXPECT_EQ(env.stored("emptyPackage_user@example.com_count"), Json(1));
    // The second empty answer in a row confirms the first: the packages are cleared and the
    // account counts as expired, not as signed out.
    runTask(app->refreshFromServer(view, app->selectedProductNotifier.value(), std::nullopt, calls.onProducts()));
    EXPECT_TRUE(app->productsNotifier().value().isEmpty());
    EXPECT_EQ(app->lastProductsPublicationOutcome, ProductsPublicationOutcome::serverConfirmedEmpty);
    EXPECT_EQ(app->userStateNotifier.value(), UserState::loginExpired);
    EXPECT_FALSE(app->selectedProductNotifier.value());
    EXPECT_EQ(view->errors.value(0), view->texts->text(u"noActivePackages"));
    drainEvents();
    EXPECT_FALSE(env.stored("selectedProduct"));
    EXPECT_FALSE(env.stored("selectedNode"));
    EXPECT_FALSE(env.stored("products"));
    // The count is removed once emptiness is confirmed, so it does not carry over to a later empty
    // answer.
    EXPECT_FALSE(env.stored("emptyPackage_user@example.com_count"));
}

// Two runs died half a minute in: the next run's first settings load switches the core's controller
// off, stores that and leaves the question to turn it back on; a later home screen's load of the
// same run counts no launch.
TEST_F(AppStateTest, TheFirstSettingsLoadOfARunChecksForACrashLoopOnce) {
    AppCrashDetectionService::Options options;
    KeyValueStore* kv = &env.kv;
    options.store = [kv] { return kv; };
    options.clock = &env.clock;
    options.buildNumber = [] { return QStringLiteral("77"); };
    std::unique_ptr<AppCrashDetectionService> detection;
    std::unique_ptr<RootBinding<AppCrashDetectionService>> bound;
    // Stands for a process start: a new state service and a new detection service over the same
    // key-value store, which is all that passes from run to run.
    auto newRun = [&] {
        restart();
        // The binding refers to the old detection service, so it is released before that one is
        // replaced.
        bound.reset();
        detection = std::make_unique<AppCrashDetectionService>(options);
        detection->setStorageReady(true);
        bound = std::make_unique<RootBinding<AppCrashDetectionService>>(*detection, "AppCrashDetectionService");
    };
    // Returns a copy, so nothing refers to the temporary record. A missing marker gives null,
    // which equals none of the expected numbers.
    auto exitCount = [&] { return env.kv.read(AppCrashDetectionService::kMarkerKey).value_or(Json())["exitCount"]; };
    ASSERT_TRUE(runTask(settings->loadSettings()).enableClashApi);
    for (int run = 0; run < 2; ++run) {
        newRun();
        runTask(app->initializeSettings());
        drainEvents();
        // Each start counts the run that died before it: 0 on the first, 1 on the second. The
        // third start finds a second early death, which trips the check.
        EXPECT_EQ(exitCount(), run);
        EXPECT_TRUE(app->savedSettingsNotifier.value()->enableClashApi);
        env.clock.advance(30'000);  // and dies
    }

    newRun();
    runTask(app->initializeSettings());
    drainEvents();
    EXPECT_FALSE(app->savedSettingsNotifier.value()->enableClashApi);
    // Loaded again from storage, to show that the change was saved and not just published.
    EXPECT_FALSE(runTask(settings->loadSettings()).enableClashApi);
    const auto pending = detection->readRestorePending();
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->clashApi);
    EXPECT_FALSE(pending->inferred);
    // The count starts over once the controller is off, so the next launch is not taken for part
    // of the same crash loop.
    EXPECT_EQ(exitCount(), 0);

    // Another home screen of this run: the settings are published again, the launch is not counted.
    env.clock.advance(30'000);
    runTask(app->initializeSettings());
    drainEvents();
    // The same 30 s passed as between the runs above, but newRun was not called, so this load is
    // not taken for a launch.
    EXPECT_EQ(exitCount(), 0);
    EXPECT_FALSE(app->savedSettingsNotifier.value()->enableClashApi);
    // The binding goes before the service it refers to.
    bound.reset();
    detection.reset();
}
