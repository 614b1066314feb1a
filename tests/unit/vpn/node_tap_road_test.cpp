// A tap in the server list while the tunnel runs on the stand-in core: what the core's controller
// and the native side see, what the application state selects and stores, and where the list closes.
#include "node_switch_fixture.h"

#include "app_localizations.h"
#include "models/routing_mode.h"
#include "support/recording_tap_view.h"
#include "core/service_root.h"
#include "services/account/app_state_service.h"
#include "services/products/node_selection_service.h"
#include "services/products/product_service.h"
#include "services/products/selected_node_store.h"
#include "services/selection/node_tap_service.h"
#include "services/vpn/config/config_adapter_service.h"
#include "services/vpn/config/vpn_config_service.h"
#include "storage/key_value_store.h"
#include "storage/safe_storage_service.h"
#include "storage/secure_blob_service.h"
#include "support/bound_blobs.h"
#include "storage/secure_storage_service.h"
#include "storage/storage_init_service.h"
#include "support/fake_keyring.h"
#include "support/temp_dir.h"

#include <QRegularExpression>

using namespace qn;
using namespace qn::test;

namespace {

using TapView = RecordingTapView;

// Answers for a machine without admin rights or nftables and stores nothing, so the configuration
// service does not depend on where the test runs. supportDir has to be set before documents are
// generated.
class NoMachine final : public ConfigAdapterHost {
public:
    Task<bool> checkAdminPrivileges() override { co_return false; }
    Task<bool> hasNftablesSupport() override { co_return false; }
    Task<> persistAdminStatus(SavedSettings) override { co_return; }
    QString appSupportDir() override { return supportDir; }  // where the shipped rule sets are put
    QString supportDir;
};

// The nodes share port, protocol and uuid; the address is what generate() and storedAddress() tell
// them apart by.
NewSystemProduct node(const char* name, const char* address) {
    NewSystemProduct n;
    n.name = name;
    n.address = address;
    n.port = 443;
    n.protocolType = NewProtocolType::vless;
    n.uuid = "11111111-2222-3333-4444-555555555555";
    return n;
}

// The application state over a store on disk (real time: the core runs for real), followed by a
// node tap service on the tunnel of the fixture.
class NodeTapRoadTest : public VpnNodeSwitchTest {
protected:
    qn::test::TempDir storeDir;
    KeyValueStore kv{storeDir.path(), Clock::system()};
    std::unique_ptr<SafeStorageService> safe;
    // Declared after safe, to which it refers, so it is destroyed before it even when TearDown
    // does not get that far.
    std::unique_ptr<RootBinding<SafeStorageService>> binding;
    StorageInitService init;
    std::shared_ptr<FakeKeyringBackend> keyring = std::make_shared<FakeKeyringBackend>();
    std::unique_ptr<SecureStorageService> secure = std::make_unique<SecureStorageService>(Clock::system(), keyring);
    test::BoundBlobs blobs{*secure};
    test::BoundLaunchMemo launch;
    std::unique_ptr<AppStateService> app;
    NoMachine machine;
    std::unique_ptr<ConfigAdapterService> adapter;
    std::unique_ptr<VPNConfigService> config;
    std::unique_ptr<NodeTapService> taps;
    std::shared_ptr<TapView> view = std::make_shared<TapView>();
    VpnStateStream::Subscription following;
    // Set to false, it freezes the application state at its last value while the tunnel goes on
    // changing, which is how a test makes the two disagree.
    bool followTunnel = true;
    bool realDocuments = false;  // documents from the configuration service instead of the small ones
    QStringList errors;
    // Counts the documents asked for by the tap service. Zero after a tap shows that the switch
    // went through the controller alone.
    int generations = 0;

    UserProductsResponse pkg;
    NewSystemProduct a = node("Tokyo", "198.51.100.1");
    NewSystemProduct b = node("Osaka", "198.51.100.2");
    NewSystemProduct c = node("Kobe", "198.51.100.3");

    void SetUp() override {
        // The base comes first: the subscription and the tap service below both need its vpn.
        VpnNodeSwitchTest::SetUp();
        runLong(kv.initialize());
        safe = std::make_unique<SafeStorageService>([this] { return &kv; }, Clock::system());
        binding = std::make_unique<RootBinding<SafeStorageService>>(*safe, "SafeStorageService");
        safe->initialize(init);
        // The store is open, bound and marked ready before the application state exists, because
        // the selections made below are written to it.
        init.markInitialized();
        app = std::make_unique<AppStateService>(Clock::system());
        machine.supportDir = tmp.path() + "/support";
        adapter = std::make_unique<ConfigAdapterService>(machine);
        config = std::make_unique<VPNConfigService>(*adapter);

        pkg.uuid = "pkg-road-0001";
        pkg.name = "Road";
        pkg.newSystem = QList<NewSystemProduct>{a, b, c};
        app->productsNotifier().setValue({pkg});
        runLong(app->updateSelectedProduct(pkg, SelectionChangeReason::userSwitch));
        // Tokyo is the selection every test starts from, and so the one a tap that gives up has to
        // bring back.
        runLong(app->updateSelectedNode(NodeService::SelectedNode(ProductNode(a))));
        // Stands in for the link between tunnel and application state: each state of the service
        // is copied to the notifier the tap service can see through appState.
        following = vpn->vpnStateStream().listen([this](VpnConnectionState s) {
            if (followTunnel) app->vpnStateNotifier.setValue(s);
        });

        NodeTapService::Deps t;
        t.vpn = vpn.get();
        t.appState = app.get();
        t.clock = &Clock::system();
        t.config = config.get();
        t.loadSettings = [this]() { return currentSettings(); };
        // Counted and routed by generate(), so a test can switch from small documents to real ones
        // after the tunnel is up.
        t.generate = [this](ConfigGenerationRequest r) { return generate(std::move(r)); };
        t.showError = [this](const QString& text, qint64) { errors << text; };
        taps = std::make_unique<NodeTapService>(t);
    }
    void TearDown() override {
        // The subscription writes to app and the tap service holds plain pointers to vpn, app and
        // config, so both end first. The events they left queued are drained while those objects
        // still exist, and again after app is gone; the store binding goes last, since app may
        // still use it until then.
        following.cancel();
        taps.reset();
        drainEvents();
        VpnNodeSwitchTest::TearDown();
        app.reset();
        drainEvents();
        binding.reset();
    }

    // Three direct members behind the selector, the urltest group "auto" over the first two.
    QString unified(const char* defaultMember) const {
        Json doc = gen->document(settings);
        // The default leads and the loop adds the rest without repeating it: "node_3" gives
        // [node_3, node_1, node_2, auto].
        Json members = Json::array({defaultMember});
        for (const char* m : {"node_1", "node_2", "node_3", "auto"})
            if (std::string(m) != defaultMember) members.push_back(m);
        doc["outbounds"][0]["outbounds"] = members;
        doc["outbounds"].push_back(Json{{"type", "direct"}, {"tag", "node_2"}});
        doc["outbounds"].push_back(Json{{"type", "direct"}, {"tag", "node_3"}});
        doc["outbounds"].push_back(Json{{"type", "urltest"},
                                        {"tag", "auto"},
                                        {"outbounds", Json::array({"node_1", "node_2"})},
                                        {"url", "https://connectivity.example.test/generate_204"},
                                        {"interval", "3m"}});
        return QString::fromStdString(dumpJson(doc));
    }
    // Kobe is listed under a member the selector does not have: its select is refused.
    UnifiedConnectionContext tapContext(const char* defaultMember) const {
        UnifiedConnectionContext ctx;
        ctx.epoch = 11;
        ctx.productUuid = pkg.uuid.value_or(QString());
        ctx.selectorTag = "proxy";
        ctx.initialDefaultTag = defaultMember;
        // Tags must agree with unified(): Tokyo and Osaka map to real members, while node_9
        // appears in neither the selector nor selectorTargetTags.
        ctx.tagToNode = {{"node_1", ProductNode(a)}, {"node_2", ProductNode(b)}, {"node_9", ProductNode(c)}};
        ctx.selectorTargetTags = {"node_1", "node_2", "node_3", "auto"};
        return ctx;
    }
    Task<GeneratedConfigWithContext> generate(ConfigGenerationRequest r) {
        // Counted before the branch, so real and small documents both add to it.
        ++generations;
        if (realDocuments) {
            GeneratedConfigWithContext made = co_await config->generateConfigWithContext(std::move(r));
            co_return made;
        }
        // A request without a selected node gets the group as default. With one, the address
        // decides: Tokyo gives node_1, Osaka node_2 and any other node_3. Kobe thus gets a member
        // that exists here, although the live context lists it under node_9, so a reconnect can
        // succeed where the select could not.
        const char* member = "auto";
        if (r.selectedNode) {
            const QString address = std::visit([](const auto& n) { return n.address; }, *r.selectedNode);
            member = address == a.address ? "node_1" : address == b.address ? "node_2" : "node_3";
        }
        GeneratedConfigWithContext g;
        g.config = unified(member);
        g.context = tapContext(member);
        co_return g;
    }
    void connectOnTokyo() {
        vpn->stageUnifiedContext(tapContext("node_1"));
        runLong(vpn->connect(unified("node_1"), RoutingModeCodec::decode(false, 0), 0, VpnNode(a), pkg));
        ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);
        // The tap service is given the application state as well as the tunnel, so both have to
        // say connected before a tap counts as one on a running tunnel.
        ASSERT_EQ(app->vpnStateNotifier.value(), VpnConnectionState::connected);
        ASSERT_TRUE(pumpUntil([&] { return vpn->liveUnifiedContext() && vpn->liveUnifiedContext()->calibrationConfirmed; }, 20000));
    }
    // Returns when the whole tap has finished, including a reconnect if there was one, so the
    // expectations after it see the final state. Work the service leaves running on its own may
    // still follow.
    void tap(NodeService::SelectedNode chosen) { runLong(taps->onNodeSelected(std::move(chosen), view, {}, pkg)); }
    // Takes the number of requests seen before the action, which leaves out those made while
    // connecting and calibrating.
    QStringList requestLines(std::size_t from) const {
        QStringList lines;
        const auto all = requests();
        for (std::size_t i = from; i < all.size(); ++i) lines << all[i].line;
        return lines;
    }
    // Journal entries for native calls carry the prefix "native:", so stopVPN is looked up as
    // "native:stopVPN" if that is the constant's text.
    int count(const char* method) const { return journal.count("native:" + QString(method)); }
    // Reads the store rather than the notifier, so it shows what would be found after a restart;
    // nullopt means nothing is stored.
    std::optional<QString> storedAddress() const {
        const std::optional<Json> stored = runLong(SelectedNodeStore::read(QStringLiteral("test")));
        if (!stored) return std::nullopt;
        return stringOr(*stored, "address");
    }
    bool selected(const NewSystemProduct& n) const {
        return NodeSelectionService::doNodesMatch(app->selectedNodeNotifier.value(), NodeService::SelectedNode(ProductNode(n)));
    }
};

TEST_F(NodeTapRoadTest, ATapWhileConnectedMovesTheSelectorWithTheSecretAndNeverRestartsTheCore) {
    connectOnTokyo();
    // Taken after calibration, whose own controller requests would otherwise be mixed with those
    // of the tap.
    const std::size_t before = requests().size();
    tap(ProductNode(b));

    // The order matters: the selector is moved first, then the open connections are dropped so
    // that they are made again through the new node, and the read back shows what the selector now
    // holds.
    EXPECT_EQ(requestLines(before), QStringList({"PUT /proxies/proxy", "DELETE /connections", "GET /proxies/proxy"}));
    const auto all = requests();
    for (std::size_t i = before; i < all.size(); ++i) {
        EXPECT_EQ(all[i].authorization, "Bearer " + kControllerSecret) << all[i].line.toStdString();
        if (all[i].line == "PUT /proxies/proxy") EXPECT_EQ(Json::parse(all[i].body.toStdString()), Json({{"name", "node_2"}}));
    }
    EXPECT_EQ(vpn->switchMetrics().back().toMap()["put_status"], "ok");
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 0);
    // The one load is that of the first connect; a second would mean the tunnel had been started
    // again.
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 1);
    EXPECT_EQ(generations, 0);
    EXPECT_TRUE(selected(b));
    EXPECT_EQ(storedAddress(), b.address);
    ASSERT_EQ(view->closes.size(), 1u);
    EXPECT_TRUE(NodeSelectionService::doNodesMatch(view->closes[0], NodeService::SelectedNode(ProductNode(b))));
    EXPECT_FALSE(taps->nodeSwitchInProgress());
    runLong(vpn->disconnect());
}

// Kobe maps to node_9, which the selector lacks, so the live select fails and the service falls
// back: generate() makes a document with node_3 first, the tunnel is stopped once and started with
// it. The two loads and two documents are the first connect plus this reconnect.
TEST_F(NodeTapRoadTest, ARefusedSelectReconnectsWithOneStopAndOneStartOfTheNewDocument) {
    connectOnTokyo();
    tap(ProductNode(c));

    EXPECT_EQ(vpn->switchMetrics().back().toMap()["fallback_reason"], "select_failed");
    EXPECT_EQ(generations, 1);
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 1);
    EXPECT_EQ(count(native::vpn_methods::loadVPNPreference), 2);
    const auto docs = journal.documents();
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[1]["outbounds"][0]["outbounds"][0], "node_3");
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    // The reconnect has to give up its hold on the tunnel, or later switches would find it taken.
    EXPECT_FALSE(vpn->nodeSwitchInFlight());
    EXPECT_TRUE(selected(c));
    EXPECT_EQ(storedAddress(), c.address);
    EXPECT_EQ(view->closes.size(), 1u);
    // The refused select is not shown to the user, since the reconnect made the choice good.
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    runLong(vpn->disconnect());
}

TEST_F(NodeTapRoadTest, TheAutomaticNodeWhileConnectedSelectsTheGroupAndAsksItToRetestOnce) {
    connectOnTokyo();
    const std::size_t before = requests().size();
    const AutoNode automatic = *NodeService::buildDefaultAutoNode(pkg);
    tap(automatic);
    // Filters by path, so the retest is found wherever it falls among the other requests.
    auto groupTests = [&] { return requestLines(before).filter(QRegularExpression("^GET /group/auto/delay\\?")); };
    // The retest is not part of what tap() waits for, so its request may reach the core's file
    // after the tap has returned.
    ASSERT_TRUE(pumpUntil([&] { return !groupTests().isEmpty(); }, 20000));

    const QStringList lines = requestLines(before);
    // Only the first three are compared, because the retest follows them at a moment that is not
    // fixed.
    EXPECT_EQ(lines.mid(0, 3), QStringList({"PUT /proxies/proxy", "DELETE /connections", "GET /proxies/proxy"}));
    ASSERT_EQ(groupTests().size(), 1) << lines.join(" | ").toStdString();
    EXPECT_TRUE(groupTests()[0].contains("timeout=5000")) << groupTests()[0].toStdString();
    const auto all = requests();
    for (std::size_t i = before; i < all.size(); ++i) {
        EXPECT_EQ(all[i].authorization, "Bearer " + kControllerSecret) << all[i].line.toStdString();
        if (all[i].line == "PUT /proxies/proxy") EXPECT_EQ(Json::parse(all[i].body.toStdString()), Json({{"name", "auto"}}));
    }
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 0);
    // The service remembers which automatic node it is connected through, which the tunnel alone
    // could not tell: the core knows just the tag "auto".
    EXPECT_EQ(taps->connectedAutoNodeId(), automatic.id);
    ASSERT_TRUE(app->selectedNodeNotifier.value().has_value());
    EXPECT_TRUE(std::holds_alternative<AutoNode>(*app->selectedNodeNotifier.value()));
    runLong(vpn->disconnect());
}

// The automatic node chosen while connected on a selector that does not list it (so a reconnect),
// routing by rules over remote rule sets that cannot be downloaded: the core is given the document
// with the shipped sets, as a connect would be, and the tunnel is up on the automatic node.
TEST_F(NodeTapRoadTest, AnAutomaticSwitchWhoseRemoteRuleSetsFailConnectsOnTheShippedOnes) {
    UnifiedConnectionContext withoutGroup = tapContext("node_1");
    // The running document still has the group; it is the context that leaves it out, and that is
    // enough to rule out a live select.
    withoutGroup.selectorTargetTags = {"node_1", "node_2", "node_3"};
    vpn->stageUnifiedContext(withoutGroup);
    runLong(vpn->connect(unified("node_1"), RoutingModeCodec::decode(false, 0), 0, VpnNode(a), pkg));
    ASSERT_EQ(vpn->currentState(), VpnConnectionState::connected);

    // Changed after the first connect, so Tokyo's document stays small and only the reconnect
    // meets the remote sets.
    settings.useRemoteRuleSets = true;
    settings.ruleSetDownloadDetour = "direct";
    settings.githubSourceMode = "custom";
    // Nothing listens on this local port, so the downloads are refused at once and without any
    // outside network.
    settings.githubSourceCustomUrl = QStringLiteral("http://127.0.0.1:%1").arg(gen->closedPort);
    RoutingModeResolver::selectMode(settings, RoutingMode::rule);
    realDocuments = true;
    const AutoNode automatic = *NodeService::buildDefaultAutoNode(pkg);
    tap(automatic);

    // Lists each rule set type once, in order of appearance: local, local, local gives [local],
    // while a mixture gives two entries and fails the comparisons below. A document without a
    // route gives an empty list.
    auto kinds = [](const Json& doc) {
        QStringList out;
        for (const Json& set : doc.value("route", Json::object()).value("rule_set", Json::array()))
            out << toQString(set.value("type", ""));
        out.removeDuplicates();
        return out;
    };
    const auto docs = journal.documents();
    // A lower bound, because the number of attempts between the first remote document and the last
    // is left open. Index 1 is the first document of the reconnect and back() the one that stayed.
    ASSERT_GE(docs.size(), 3u);  // Tokyo's, then at least the refused remote one and the last
    EXPECT_EQ(kinds(docs[1]), QStringList{"remote"}) << dumpJson(docs[1]["route"]);
    const Json& last = docs.back();
    EXPECT_EQ(kinds(last), QStringList{"local"}) << dumpJson(last["route"]);
    QStringList groups;
    // Groups are found by type, as the real documents need not use the tag "auto" of the small
    // ones.
    for (const Json& o : last["outbounds"])
        if (o.value("type", "") == "urltest") groups << toQString(o.value("tag", ""));
    EXPECT_FALSE(groups.isEmpty()) << "the last document runs no automatic group";
    EXPECT_EQ(vpn->currentState(), VpnConnectionState::connected);
    EXPECT_EQ(app->vpnStateNotifier.value(), VpnConnectionState::connected);
    EXPECT_FALSE(vpn->nodeSwitchInFlight());
    ASSERT_TRUE(app->selectedNodeNotifier.value().has_value());
    EXPECT_TRUE(std::holds_alternative<AutoNode>(*app->selectedNodeNotifier.value()));
    // However many documents were tried, the list closes once.
    EXPECT_EQ(view->closes.size(), 1u);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    runLong(vpn->disconnect());
}

TEST_F(NodeTapRoadTest, AnAutomaticTapThatFindsAnotherSwitchOwningTheTunnelPutsThePreviousNodeBack) {
    connectOnTokyo();
    // Another switch has torn the tunnel down and holds it between its halves; the screen still
    // shows connected.
    followTunnel = false;
    // The returned owner stands for the hold on the tunnel; the wait and the abort below need the
    // same one.
    const auto owner = runLong(vpn->disconnectForNodeSwitching(unified("node_2"), {}));
    ASSERT_TRUE(owner.has_value());
    runLong(vpn->awaitCorroboratedDisconnected(owner, 10000));

    // The tap sees connected on the screen but cannot get the tunnel, so it has to undo its own
    // selection: Tokyo returns in the notifier, in the store and in the value the list closes
    // with.
    tap(*NodeService::buildDefaultAutoNode(pkg));
    EXPECT_TRUE(selected(a));
    EXPECT_EQ(storedAddress(), a.address);
    ASSERT_EQ(view->closes.size(), 1u);
    ASSERT_TRUE(view->closes[0].has_value());
    EXPECT_TRUE(NodeSelectionService::doNodesMatch(view->closes[0], NodeService::SelectedNode(ProductNode(a))));
    EXPECT_EQ(count(native::vpn_methods::stopVPN), 1);  // only the other switch's teardown
    EXPECT_TRUE(vpn->nodeSwitchInFlight());            // still the other switch's
    // Ends the hold under its own owner, which the tap had to leave untouched, so that no switch
    // is pending when the fixture is torn down.
    runLong(vpn->abortNodeSwitchReconnect(owner, QStringLiteral("test_end"), false));
}

} // namespace
