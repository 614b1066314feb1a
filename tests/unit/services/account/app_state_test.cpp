/*
 * Exercises the application state as a whole: deriving the user's state from products, publishing
 * product lists, timing public address lookups, saving settings and committing node choices. Tests
 * start tasks on the fixture's app, advance the fake clock or drain events, and compare what the
 * notifiers show with what was stored. Settings saves share one chain, and several tests block it
 * with a gate task to fix the order in which queued work runs. Node commits and refreshes are
 * checked by generation or revision numbers, which decide whether late work may still take effect.
 */
#include "app_state_env.h"
#include "services/account/auth_service.h"
#include "services/products/node_selection_service.h"
#include "services/products/selected_node_store.h"

using namespace qn;
using namespace qn::test;

namespace {

// Builds one product response with a package per status. The package list is set even when no
// status is given, so {} means an empty list and not an absent one. With nodes set, a single
// default node is added; otherwise newSystem is left as it was constructed.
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

// Takes the future by value so that the coroutine keeps its own copy while suspended. It returns a
// bool to fit runInSettingsSaveChain<bool>, which makes it usable as a task that blocks the chain
// until a gate opens.
Task<bool> waitOn(SharedFuture<void> f) {
    co_await f;
    co_return true;
}

} // namespace

TEST_F(AppStateTest, UserStateFromProducts) {
    // The table fixes the precedence. One active package in any product is enough for loginNormal,
    // suspended wins over expired, and nodes without packages still count as normal. Status text
    // is matched without regard to case or outer spaces, so " active " is active.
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
    // The outcome is read inside the callback, so it has to be set before listeners are called; a
    // late update would record the outcome of the previous publication.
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
    // Three assignments follow but the count rises by two, so one passes without a notification.
    // The outcome still changes from signedOut to unknown.
    app->productsNotifier().setValue(current);
    app->productsNotifier().setValue(list);
    const auto same = app->productsNotifier().value();
    app->productsNotifier().setValue(same);
    EXPECT_EQ(heard, before + 2);
    EXPECT_EQ(app->lastProductsPublicationOutcome, ProductsPublicationOutcome::unknown);
}

TEST_F(AppStateTest, PublicIpFollowsTheTunnel) {
    // Start-up makes a lookup of its own, which is checked and then cleared so that the counts
    // below belong to the tunnel changes alone.
    runTask(app->initializeApp());
    drainEvents();
    ASSERT_EQ(ip.lookups.size(), 1u);  // the start-up lookup
    ip.lookups.clear();

    app->onVpnState(VpnConnectionState::connected);
    EXPECT_EQ(app->ipAddressNotifier.value(), "203.0.113.7");
    // The delay is tested at its edge: after 2099 ms nothing has run, and one more millisecond
    // makes 2100 and starts the lookup.
    env.clock.advance(2099);
    drainEvents();
    EXPECT_TRUE(ip.lookups.empty());
    env.clock.advance(1);
    drainEvents();
    ASSERT_EQ(ip.lookups.size(), 1u);
    EXPECT_EQ(ip.lookups[0].second, VpnConnectionState::connected);
    // Draining after each period lets one refresh finish before the clock moves again. The first
    // lookup and three periods make 4.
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
    // 1000 ms is short of the 2100 ms delay, so the connected lookup is still pending when the
    // tunnel goes down and must be dropped.
    env.clock.advance(1000);
    app->onVpnState(VpnConnectionState::disconnected);
    ip.lookups.clear();
    env.clock.advance(AppStateService::kIpRefreshPeriodMs * 2);
    drainEvents();
    // Two whole refresh periods pass with a single lookup, so the periodic refresh does not run on
    // while disconnected.
    ASSERT_EQ(ip.lookups.size(), 1u);
    EXPECT_EQ(ip.lookups[0].second, VpnConnectionState::disconnected);
}

// At the end of the process the core's stop still changes the tunnel's state: no lookup starts from
// it, nor from a timer armed before, nor when asked directly.
TEST_F(AppStateTest, OnceTheProcessEndsNoIpLookupStarts) {
    runTask(app->initializeApp());
    drainEvents();
    app->onVpnState(VpnConnectionState::connected);
    env.clock.advance(1000);  // the connected lookup is still ahead
    ip.lookups.clear();
    // Called with a timer still armed; the two periods that follow would fire it if stopping left
    // it alive.
    app->stopForShutdown();
    env.clock.advance(AppStateService::kIpRefreshPeriodMs * 2);
    drainEvents();
    app->onVpnState(VpnConnectionState::disconnected);
    env.clock.advance(AppStateService::kIpRefreshPeriodMs * 2);
    drainEvents();
    // A direct request after the stop is answered with the address already shown, without a
    // lookup.
    EXPECT_EQ(runTask(app->getCurrentIp(true, VpnConnectionState::disconnected)), app->ipAddressNotifier.value());
    EXPECT_TRUE(ip.lookups.empty());
}

TEST_F(AppStateTest, PrivateAddressWhileConnectedIsRetriedThenGivenUp) {
    runTask(app->initializeApp());
    // A private address cannot be the tunnel's public one, so such an answer while connected is
    // treated as not yet valid and asked for again.
    ip.answer = "192.168.1.20";
    app->onVpnState(VpnConnectionState::connected);
    env.clock.advance(AppStateService::kConnectedIpDelayMs);
    drainEvents();
    // The first lookup after connecting is dropped from the list, and the times below count from
    // this moment.
    ip.lookups.clear();
    const qint64 start = env.clock.monotonicMs();
    // Steps of one second with a drain let each retry arm the next at its proper time; one jump of
    // 40 seconds would blur when they ran.
    for (int i = 0; i < 40; ++i) {
        env.clock.advance(1000);
        drainEvents();
    }
    std::vector<qint64> at;
    for (const auto& [t, s] : ip.lookups) at.push_back(t - start);
    // The gaps double from one second: 1000, then 2000 more is 3000, 4000 more is 7000, 8000 more
    // is 15000 and 16000 more is 31000.
    EXPECT_EQ(at, (std::vector<qint64>{1000, 3000, 7000, 15000, 31000}));

    // A state change drops a pending retry.
    ip.lookups.clear();
    app->onVpnState(VpnConnectionState::disconnected);
    app->onVpnState(VpnConnectionState::connected);
    env.clock.advance(AppStateService::kConnectedIpDelayMs);
    drainEvents();
    // The lookup just made got the private address again and left a retry waiting; leaving the
    // connected state has to cancel it.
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
    // Both saves are queued before either is waited for, so the result depends on the chain's
    // order and not on the test's.
    auto a = share(app->updateAndSaveSettings(first));
    auto b = share(app->updateAndSaveSettings(second));
    EXPECT_EQ(waitFor(a), SettingsWriteResult::applied);
    EXPECT_EQ(waitFor(b), SettingsWriteResult::applied);
    EXPECT_EQ(app->savedSettingsNotifier.value()->refreshInterval, "3d");
    // A new service on the same backend has nothing loaded yet, so the value it returns shows what
    // was really saved.
    settings = std::make_unique<SettingsService>(&prefsBackend, remote.get(), &env.clock);
    EXPECT_EQ(runTask(settings->loadSettings()).refreshInterval, "3d");
    EXPECT_EQ(app->settingsSaveGeneration(), 2u);
}

// Follows one settings object through three saves: by the person, from a download, and by the
// person with no e-mail. Only the first prepares an upload, so the queue stays at one entry to the
// end.
TEST_F(AppStateTest, PersonsSaveArmsTheUploadAndRestartsUpdateChecks) {
    SavedSettings s = runTask(settings->loadSettings());
    s.dns1 = "9.9.9.9";
    ASSERT_FALSE(updates->hasScheduledCheck());
    ASSERT_EQ(runTask(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
    // The pending marker on disk holds the hash of the settings as stored, and the upload is handed over.
    const QString hash = sync->payloadHash(*app->savedSettingsNotifier.value());
    EXPECT_EQ(runTask(sync->pendingHash()), hash);
    EXPECT_TRUE(prefsBytes().contains(hash.toLatin1()));
    ASSERT_EQ(sync->queuedUploads().size(), 1);
    EXPECT_EQ(sync->queuedUploads()[0].email, "user@example.com");
    EXPECT_EQ(sync->queuedUploads()[0].hash, hash);
    EXPECT_TRUE(updates->hasScheduledCheck());

    // A download lands without marking anything for upload.
    s.dns1 = "1.0.0.1";
    ASSERT_EQ(runTask(app->updateAndSaveSettings(s, SettingsWriteOrigin::syncDownload)), SettingsWriteResult::applied);
    // The download changed dns1, yet the marker still holds the first save's hash: downloaded
    // values are not sent back.
    EXPECT_EQ(runTask(sync->pendingHash()), hash);
    EXPECT_EQ(sync->queuedUploads().size(), 1);
    // The generation counts the person's saves, so the download leaves it at 1.
    EXPECT_EQ(app->settingsSaveGeneration(), 1u);

    // Signed out (no e-mail): the save lands, nothing is promised for upload, the dirty mark goes.
    account.email.reset();
    s.dns1 = "8.8.4.4";
    ASSERT_EQ(runTask(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
    EXPECT_EQ(sync->queuedUploads().size(), 1);
    EXPECT_FALSE(sync->dirtyHash());
}

TEST(SyncPayload, ForcedKeysAndTheCustomRuleTrioStayLocal) {
    SavedSettings s;
    // With no forced keys the payload has 44 entries. The auto-sync switch is left out even then,
    // so one device's choice does not travel to another.
    const Json full = UserSettingsSyncService::buildSyncPayload(s, {});
    EXPECT_EQ(full.size(), 44u);
    EXPECT_EQ(full.begin().key(), "dns1");
    EXPECT_FALSE(full.contains("enableAutoSettingsSync"));
    EXPECT_EQ(UserSettingsSyncService::buildSyncPayload(s, {QStringLiteral("dns1")}).size(), 43u);
    // Naming one key of the custom rule group removes all three, so 44 becomes 41. Sending part of
    // the group would leave its lists out of step with each other.
    const Json noRules = UserSettingsSyncService::buildSyncPayload(s, {QStringLiteral("customRuleActions")});
    EXPECT_EQ(noRules.size(), 41u);
    EXPECT_FALSE(noRules.contains("customRuleUrls"));
    // A key outside the payload does not change the hash; one inside does.
    UserSettingsSyncService sync;
    SavedSettings t = s;
    // Flips a setting that is kept out of the payload, so the two objects differ while their
    // hashes must agree.
    t.enableAutoSettingsSync = !s.enableAutoSettingsSync;
    EXPECT_EQ(sync.payloadHash(s), sync.payloadHash(t));
    t.dns2 = "203.0.113.53";
    EXPECT_NE(sync.payloadHash(s), sync.payloadHash(t));
    EXPECT_EQ(sync.payloadHash(s).size(), 64);
}

TEST_F(AppStateTest, SaveDuringTheSignOutGateIsRefusedAndTouchesNothing) {
    SavedSettings s = runTask(settings->loadSettings());
    s.refreshInterval = "1h";
    // A first save gives the preferences some content, so the unchanged bytes checked later are
    // not just an empty file staying empty.
    ASSERT_EQ(runTask(app->updateAndSaveSettings(s)), SettingsWriteResult::applied);
    // The sign-out's own clearing of the sync keys comes first.
    runTask(app->syncSession().beginLogoutTransition());
    // Taken after the transition has begun, since beginning it changes the preferences too; a
    // difference found later can then only come from the refused save.
    const QByteArray before = prefsBytes();
    ASSERT_FALSE(before.isEmpty());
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
    // Occupies the chain until the gate completes, so the save queued next is certain to be
    // waiting when the session is invalidated.
    auto blocker = share(app->runInSettingsSaveChain<bool>([opened] { return waitOn(opened); }));
    auto queued = share(app->updateAndSaveSettings(s));
    drainEvents();
    // The session ends after the save was accepted into the queue but before its turn, so the
    // session has to be checked again when the turn comes.
    app->syncSession().invalidateSyncSession();
    gate.complete();
    waitFor(blocker);
    EXPECT_EQ(waitFor(queued), SettingsWriteResult::refusedStaleSession);
    // Neither the refused 12h nor an older value is shown, but the 7d that the download stored.
    EXPECT_EQ(app->savedSettingsNotifier.value()->refreshInterval, "7d");
}

// Queues a repair, an edit, a failing mutation and a last mutation behind one blocker. They run in
// that order, each mutation loading the settings in its own turn, so none writes back a copy that
// was loaded before the edit.
TEST_F(AppStateTest, AMutationLoadsAndSavesInOneTurnSoAnEditQueuedMeanwhileIsKept) {
    Completer<void> gate;
    const SharedFuture<void> opened = gate.future();
    auto blocker = share(app->runInSettingsSaveChain<bool>([opened] { return waitOn(opened); }));
    auto repaired = share(app->mutateAndSaveSettings([](SavedSettings& s) { s.enableProxyChain = false; }));
    // Loaded while the chain is blocked, so this copy dates from before the repair and the edit
    // has to win by its place in the queue.
    SavedSettings edit = runTask(settings->loadSettings());
    edit.enableProxyChain = true;
    edit.refreshInterval = "1h";
    auto edited = share(app->updateAndSaveSettings(edit));
    // Throws in the middle of the chain to show that the error reaches its own caller and that the
    // work queued behind still runs.
    auto failing = share(app->mutateAndSaveSettings([](SavedSettings&) { throw std::runtime_error("mutation failed"); }));
    auto after = share(app->mutateAndSaveSettings([](SavedSettings& s) { s.dns1 = "9.9.9.9"; }));
    gate.complete();
    waitFor(blocker);
    EXPECT_EQ(waitFor(repaired), SettingsWriteResult::applied);
    EXPECT_EQ(waitFor(edited), SettingsWriteResult::applied);
    EXPECT_THROW(waitFor(failing), std::runtime_error);
    EXPECT_EQ(waitFor(after), SettingsWriteResult::applied);
    // The person's edit, queued between the mutation's load and save under the old scheme, stands,
    // and the last mutation saw it.
    const SavedSettings stored = runTask(settings->loadSettings());
    // The repair sets the proxy chain to false, the edit then stores true and 1h, and the last
    // mutation changes only dns1, so all three values stand together.
    EXPECT_EQ(stored.refreshInterval, "1h");
    EXPECT_TRUE(stored.enableProxyChain);
    EXPECT_EQ(stored.dns1, "9.9.9.9");
    EXPECT_EQ(app->savedSettingsNotifier.value()->dns1, "9.9.9.9");
    // A device-side repair is not the person's edit: one upload was prepared, for the edit.
    EXPECT_EQ(sync->queuedUploads().size(), 1);
}

TEST_F(AppStateTest, ThePersonsSaveAnswersTheSettingsAsStored) {
    SavedSettings s = runTask(settings->loadSettings());
    s.refreshInterval = "3d";
    // This variant also returns the settings as they were stored, so the caller need not load them
    // again.
    const auto written = runTask(app->updateAndSaveSettingsWithCommitted(s));
    EXPECT_EQ(written.result, SettingsWriteResult::applied);
    ASSERT_TRUE(written.committed);
    EXPECT_EQ(written.committed->refreshInterval, "3d");
    runTask(app->syncSession().beginLogoutTransition());
    const auto refused = runTask(app->updateAndSaveSettingsWithCommitted(s));
    EXPECT_EQ(refused.result, SettingsWriteResult::refusedStaleSession);
    // A refused save carries no settings, so callers must check the result or the optional before
    // reading them.
    EXPECT_FALSE(refused.committed);
    app->syncSession().endLogoutTransitionGate();
}

TEST_F(AppStateTest, TheSignOutsAutoSyncOptOutClearTakesItsTurnInTheSettingsSaveChain) {
    SavedSettings s = runTask(settings->loadSettings());
    // The opt-out is stored first so that its key is present on disk; its absence at the end then
    // proves that the sign-out removed it.
    s.enableAutoSettingsSync = false;
    runTask(settings->saveSettings(s));
    ASSERT_TRUE(prefsBytes().contains("enableAutoSettingsSync"));
    AuthServiceContext c;
    c.settings = settings.get();
    c.appState = app.get();
    c.settingsSync = sync.get();
    c.secureStorage = env.secure.get();
    c.keyValue = env.safe.get();
    AuthService auth(c);

    Completer<void> release;
    // The lambda keeps its own copy of the future, so it does not depend on the local gate object
    // when the chain calls it.
    std::function<Task<bool>()> hold = [opened = release.future()]() { return waitOn(opened); };
    const SharedFuture<bool> held = share(app->runInSettingsSaveChain<bool>(hold));
    const SharedFuture<void> signedOut = share(auth.logout());
    // Lets the sign-out run as far as it can, so that what still holds it back is the blocked
    // chain.
    drainEvents();
    // A write queued earlier still holds the chain: the clear waits behind it.
    EXPECT_FALSE(signedOut.isDone());
    EXPECT_TRUE(prefsBytes().contains("enableAutoSettingsSync"));
    release.complete();
    waitFor(signedOut);
    EXPECT_TRUE(waitFor(held));
    // The key is removed, not set to another value, so the next account starts without the
    // previous one's opt-out.
    EXPECT_FALSE(prefsBytes().contains("enableAutoSettingsSync"));
}

// ---- committing a node choice -----------------------------------------------------------------------

TEST_F(AppStateTest, CommitsRunInOrderAndOnlyTheLatestCanBeRolledBack) {
    const auto a = product("a");
    const auto b = product("b", "b.example");
    const NodeService::SelectedNode aNode{ProductNode{a.newSystem->first()}};
    const NodeService::SelectedNode bNode{ProductNode{b.newSystem->first()}};
    // The generation counter belongs to the class and may have been moved by earlier tests, so
    // everything is counted from the value found here.
    const quint64 base = NodeSelectionService::selectionGeneration();
    auto first = share(NodeSelectionService::commitProductThenNode(*app, aNode, a, "regular_node_commit"));
    // Started before the first commit is waited for; both still receive consecutive generations
    // and the later one decides what is selected.
    auto second = share(NodeSelectionService::commitProductThenNode(*app, bNode, b, "regular_node_commit"));
    EXPECT_EQ(waitFor(first), base + 1);
    EXPECT_EQ(waitFor(second), base + 2);
    drainEvents();
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "b");
    // The record on disk is the encrypted blob of the last commit.
    const auto stored = env.stored("selectedNode");
    ASSERT_TRUE(stored && stored->is_string());
    // The prefix shows that the value is the encrypted form and not the plain record; reading it
    // through SelectedNodeStore gives the fields back.
    EXPECT_TRUE(QString::fromStdString(stored->get<std::string>()).startsWith("v1:"));
    const auto record = runTask(SelectedNodeStore::read("t"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->value("address", ""), "b.example");
    EXPECT_EQ(record->value("productUuid", ""), "b");

    int rebuilt = 0;
    auto rebuild = [&rebuilt] { ++rebuilt; };
    // Generation base + 1 has been followed by base + 2, so undoing it now would throw away the
    // newer choice. It stands down without touching the selection or calling rebuild.
    EXPECT_EQ(runTask(NodeSelectionService::_rollBackSelectionIfCurrent(base + 1, *app, std::nullopt, std::nullopt, "stale", rebuild)),
              SelectionRollbackResult::superseded);
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "b");
    EXPECT_EQ(rebuilt, 0);
    // The latest generation may be undone: product and node a come back in memory and on disk, and
    // rebuild runs once.
    EXPECT_EQ(runTask(NodeSelectionService::_rollBackSelectionIfCurrent(base + 2, *app, aNode, a, "connect failed", rebuild)),
              SelectionRollbackResult::applied);
    drainEvents();
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "a");
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(runTask(SelectedNodeStore::read("t"))->value("address", ""), "jp.example");
    // A rollback takes no new generation, so the number still stands for the last commit.
    EXPECT_EQ(NodeSelectionService::selectionGeneration(), base + 2);
}

TEST_F(AppStateTest, FailedCommitKeepsItsGenerationSoAnOlderRollbackStandsDown) {
    const quint64 base = NodeSelectionService::selectionGeneration();
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // error comes out when the task is awaited and not when the function is called.
    std::function<Task<>()> failing = []() -> Task<> { throw std::runtime_error("store gone"); co_return; };
    EXPECT_THROW(runTask(NodeSelectionService::commitSelection(failing, "tray_node_click")), std::runtime_error);
    // The number is taken even though the action failed. It is not handed back, so a rollback
    // holding the older number can tell that another commit has been tried since.
    EXPECT_EQ(NodeSelectionService::selectionGeneration(), base + 1);
    EXPECT_EQ(runTask(NodeSelectionService::_rollBackSelectionIfCurrent(base, *app, std::nullopt, std::nullopt, "late", {})),
              SelectionRollbackResult::superseded);
    // The lock was released: the next commit runs.
    std::function<Task<>()> noop = []() -> Task<> { co_return; };
    // A lock left held by the failed commit would stop this one from finishing; it completes and
    // takes base + 2.
    EXPECT_EQ(runTask(NodeSelectionService::commitSelection(noop, "auto_switch_commit")), base + 2);
}

// A refresh overtaken by a selection change, during which a newer sign-in commits, cannot correct
// the stored node itself: it hands the repair on, and the next applied refresh stores the live node.
TEST_F(AppStateTest, AStaleNodeRecordHandedOnByARefreshIsRepairedByTheNextAppliedOne) {
    const auto a = product("a");
    const auto b = product("b", "b.example");
    const NodeService::SelectedNode aNode{ProductNode{a.newSystem->first()}};
    const NodeService::SelectedNode bNode{ProductNode{b.newSystem->first()}};
    // Stores a both in memory and on disk, which gives the stale record that the rest of the test
    // needs.
    runTask(app->updateSelectedProduct(a, SelectionChangeReason::userSwitch));
    runTask(app->updateSelectedNode(aNode));
    // The live selection moves to b in memory only, as the refresh's carry-over left a's on disk.
    app->selectedProductNotifier.setValue(b);
    app->selectedNodeNotifier.setValue(bNode);
    // Moves the selection revision on, so a refresh that started from the earlier revision counts
    // as overtaken.
    app->markSelectionChanged();
    ASSERT_EQ(runTask(SelectedNodeStore::read("t"))->value("address", ""), "jp.example");

    RefreshResult result;
    result.success = true;
    result.products = QList<UserProductsResponse>{a, b};
    result.selectedProduct = a;
    result.selectedNode = aNode;
    // The session is current when the apply starts; a newer sign-in commits while it works.
    int asks = 0;
    // The guard answers true the first time and false from the second. The second question also
    // begins a new session, which places the newer sign-in in the middle of the apply. The test
    // for exactly 2 keeps further questions from beginning yet another session.
    const AccountWriteGuard overtaken = AccountWriteGuard::session(QStringLiteral("t"), [&asks] {
        if (++asks == 2) AuthSessionGeneration::begin(AuthSessionChange::credentialsCommitted);
        return asks < 2;
    });
    // One less than the current revision stands for a refresh that began before the selection
    // moved to b.
    EXPECT_EQ(runTask(app->applyRefreshedProducts(overtaken, result, app->selectionRevision - 1)),
              RefreshApplyOutcome::supersededBySelectionChange);
    // The flag is how the repair is handed on: the old session may not write any more, so it
    // leaves word that the stored node no longer matches the live one.
    EXPECT_TRUE(app->staleSelectedNodeBlob());
    EXPECT_EQ(runTask(SelectedNodeStore::read("t"))->value("address", ""), "jp.example") << "nothing written for the old session";

    result.selectedProduct = b;
    result.selectedNode = bNode;
    // This guard is made after the new sign-in and the revision is current, so the refresh applies
    // and the record on disk can be corrected to b.
    EXPECT_EQ(runTask(app->applyRefreshedProducts(AccountWriteGuard::session(QStringLiteral("t2")), result, app->selectionRevision)),
              RefreshApplyOutcome::applied);
    drainEvents();
    // Cleared once the live node has been stored; left set, it would ask for the same repair
    // again.
    EXPECT_FALSE(app->staleSelectedNodeBlob());
    const auto record = runTask(SelectedNodeStore::read("t"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->value("address", ""), "b.example");
    EXPECT_EQ(record->value("productUuid", ""), "b");
}

TEST_F(AppStateTest, CountryAutomaticNodesAreListedByTheNameTheUserReads) {
    // The map is ordered by country code: at, ch, de, jp. Taken over unsorted, the names would
    // begin with Österreich and Switzerland, so the expected order can only come from sorting by
    // name.
    QMap<QString, AutoNode> byCode;
    for (const auto& [code, name] : {std::pair{"ch", "Switzerland"}, {"de", "Germany"}, {"at", "Österreich"}, {"jp", "Japan"}}) {
        AutoNode n = AutoNode::forCountryMembers({}, QString::fromUtf8(code), QString::fromUtf8(name), product("p"));
        byCode.insert(QString::fromUtf8(code), n);
    }
    app->updateCountryAutoNodes(byCode);
    QStringList names;
    for (const AutoNode& n : app->countryAutoNodes) names << n.countryName.value_or(QString());
    // Österreich comes after Switzerland, so an accented capital sorts behind the plain letters
    // and not next to O.
    EXPECT_EQ(names, QStringList({"Germany", "Japan", "Switzerland", QString::fromUtf8("Österreich")}));
}
