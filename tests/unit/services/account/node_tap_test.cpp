// A tap on a node in the server list: what is committed and stored, when the list closes, and the
// guard that keeps a second tap out while a connected switch runs.
#include "app_localizations.h"
#include "support/log_capture.h"
#include "support/recording_tap_view.h"
#include "app_state_env.h"
#include "services/products/node_selection_service.h"
#include "services/products/selected_node_store.h"
#include "services/selection/node_tap_service.h"
#include "services/vpn/vpn_service.h"
#include "storage/safe_storage_service.h"

using namespace qn;
using namespace qn::test;

namespace {

using TapView = RecordingTapView;

class TapHome final : public NodeTapHome {
public:
    QList<bool> connecting;
    void setConnectingState(bool c) override { connecting << c; }
};

class NodeTapTest : public AppStateTest {
protected:
    std::unique_ptr<VPNService> vpn;
    std::unique_ptr<NodeTapService> taps;
    std::optional<Completer<void>> settingsGate;
    int generations = 0;

    void SetUp() override {
        AppStateTest::SetUp();
        VPNService::Deps d;
        d.clock = &env.clock;
        vpn = std::make_unique<VPNService>(d);
        NodeTapService::Deps t;
        t.vpn = vpn.get();
        t.appState = app.get();
        t.clock = &env.clock;
        t.loadSettings = [this]() { return gatedSettings(); };
        t.generate = [this](ConfigGenerationRequest) -> Task<GeneratedConfigWithContext> {
            ++generations;
            throw std::runtime_error("generation failed in test");
        };
        taps = std::make_unique<NodeTapService>(t);
    }
    void TearDown() override {
        taps.reset();
        vpn.reset();
        AppStateTest::TearDown();
    }
    Task<SavedSettings> gatedSettings() {
        if (settingsGate) {
            const SharedFuture<void> wait = settingsGate->future();
            co_await wait;
        }
        co_return SavedSettings{};
    }
    static NodeService::SelectedNode nodeOf(const UserProductsResponse& p) { return ProductNode(p.newSystem->first()); }
};

TEST_F(NodeTapTest, ATapWhileDisconnectedCommitsStoresAndClosesTheListWithoutAGuard) {
    const UserProductsResponse pkg = product("pkg-1", "tokyo.example");
    auto view = std::make_shared<TapView>();
    auto home = std::make_shared<TapHome>();
    int keySets = 0;
    taps->switchingNodeKey.addListener([&]() { ++keySets; });

    runTimed(taps->onNodeSelected(nodeOf(pkg), view, home, pkg));

    ASSERT_EQ(view->closes.size(), 1u);
    EXPECT_TRUE(NodeSelectionService::doNodesMatch(view->closes[0], nodeOf(pkg)));
    EXPECT_TRUE(NodeSelectionService::doNodesMatch(app->selectedNodeNotifier.value(), nodeOf(pkg)));
    ASSERT_TRUE(app->selectedProductNotifier.value().has_value());
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "pkg-1");
    const std::optional<Json> stored = runTimed(SelectedNodeStore::read(QStringLiteral("test")));
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(QString::fromStdString(stored->dump()).indexOf("tokyo.example"), -1) << stored->dump();
    EXPECT_EQ(keySets, 0);
    EXPECT_TRUE(home->connecting.isEmpty());
    EXPECT_TRUE(vpn->activeClaimLabels().isEmpty());
}

TEST_F(NodeTapTest, ASecondTapDuringAConnectedSwitchIsIgnoredForTenSecondsAndTakenAfter) {
    const UserProductsResponse pkg = product("pkg-1", "tokyo.example");
    const UserProductsResponse other = product("pkg-1", "osaka.example");
    app->vpnStateNotifier.setValue(VpnConnectionState::connected);
    settingsGate.emplace();
    auto view = std::make_shared<TapView>();
    auto home = std::make_shared<TapHome>();
    auto first = share(taps->onNodeSelected(nodeOf(pkg), view, home, pkg));
    drainEvents();
    ASSERT_FALSE(first.isDone());
    EXPECT_EQ(taps->switchingNodeKey.value(), NodeSelectionService::nodeKeyFor(nodeOf(pkg)));
    // The connected switch raised the home screen's connecting flag.
    EXPECT_EQ(home->connecting, (QList<bool>{true}));

    // A guard exactly ten seconds old still holds.
    env.clock.advance(10000);
    auto secondView = std::make_shared<TapView>();
    runTimed(taps->onNodeSelected(nodeOf(other), secondView, home, other));
    EXPECT_TRUE(secondView->closes.empty());
    EXPECT_EQ(taps->switchingNodeKey.value(), NodeSelectionService::nodeKeyFor(nodeOf(pkg)));

    // Older than that it is dropped: the new tap runs and owns the guard.
    env.clock.advance(1);
    auto second = share(taps->onNodeSelected(nodeOf(other), secondView, home, other));
    drainEvents();
    ASSERT_FALSE(second.isDone());
    EXPECT_EQ(taps->switchingNodeKey.value(), NodeSelectionService::nodeKeyFor(nodeOf(other)));

    // Both fail to make their documents: nothing is torn down or committed; the first one's end
    // leaves the second's guard alone, the second's end releases it, the claims and the flag.
    settingsGate->complete();
    advanceUntilDone(env.clock, first, 10000);
    waitFor(first);
    advanceUntilDone(env.clock, second, 10000);
    waitFor(second);
    EXPECT_EQ(generations, 2);
    EXPECT_FALSE(taps->nodeSwitchInProgress());
    EXPECT_FALSE(taps->switchingNodeKey.value().has_value());
    EXPECT_TRUE(vpn->activeClaimLabels().isEmpty());
    ASSERT_FALSE(home->connecting.isEmpty());
    EXPECT_FALSE(home->connecting.last());
    EXPECT_FALSE(app->selectedNodeNotifier.value().has_value());
    EXPECT_TRUE(view->closes.empty());
}

// A tap that outlives the guard's expiry loses the guard to the next tap; when it finally ends it
// does not release the guard it no longer owns, so a third tap during the second is still ignored.
TEST_F(NodeTapTest, ATapPastTheGuardsExpiryLeavesTheNextTapsGuardInPlace) {
    const UserProductsResponse pkg = product("pkg-1", "tokyo.example");
    const UserProductsResponse other = product("pkg-1", "osaka.example");
    const UserProductsResponse third = product("pkg-1", "nagoya.example");
    app->vpnStateNotifier.setValue(VpnConnectionState::connected);
    auto home = std::make_shared<TapHome>();

    settingsGate.emplace();
    Completer<void> gateA = *settingsGate;
    auto viewA = std::make_shared<TapView>();
    auto a = share(taps->onNodeSelected(nodeOf(pkg), viewA, home, pkg));
    drainEvents();
    ASSERT_FALSE(a.isDone());

    env.clock.advance(NodeTapService::kGuardExpiryMs + 1);
    settingsGate.emplace();
    Completer<void> gateB = *settingsGate;
    auto viewB = std::make_shared<TapView>();
    auto b = share(taps->onNodeSelected(nodeOf(other), viewB, home, other));
    drainEvents();
    ASSERT_FALSE(b.isDone());
    EXPECT_EQ(taps->switchingNodeKey.value(), NodeSelectionService::nodeKeyFor(nodeOf(other)));

    gateA.complete();
    advanceUntilDone(env.clock, a, 10000);
    waitFor(a);
    ASSERT_FALSE(b.isDone());
    EXPECT_TRUE(taps->nodeSwitchInProgress());
    EXPECT_EQ(taps->switchingNodeKey.value(), NodeSelectionService::nodeKeyFor(nodeOf(other)));

    auto viewC = std::make_shared<TapView>();
    runTimed(taps->onNodeSelected(nodeOf(third), viewC, home, third));
    EXPECT_TRUE(viewC->closes.empty());
    EXPECT_EQ(generations, 1);  // only A has made its document so far

    gateB.complete();
    advanceUntilDone(env.clock, b, 10000);
    waitFor(b);
    EXPECT_EQ(generations, 2);
    EXPECT_FALSE(taps->nodeSwitchInProgress());
    EXPECT_TRUE(vpn->activeClaimLabels().isEmpty());
}

TEST_F(NodeTapTest, AnAutomaticNodeWhileDisconnectedIsCommittedAndClosesTheList) {
    const UserProductsResponse pkg = product("pkg-1", "tokyo.example");
    const auto automatic = NodeService::buildDefaultAutoNode(pkg);
    ASSERT_TRUE(automatic.has_value());
    auto view = std::make_shared<TapView>();
    auto home = std::make_shared<TapHome>();
    runTimed(taps->onNodeSelected(*automatic, view, home, pkg));
    ASSERT_EQ(view->closes.size(), 1u);
    ASSERT_TRUE(app->selectedNodeNotifier.value().has_value());
    EXPECT_TRUE(std::holds_alternative<AutoNode>(*app->selectedNodeNotifier.value()));
    EXPECT_EQ(generations, 0);
}

// The record a tap stores names the node so that the stored selection finds it again: the node's
// own uuid (classic) or the package's (new system), its type and protocol, and its package.
TEST_F(NodeTapTest, EachKindOfTapStoresARecordThatFindsTheNodeAgain) {
    UserProductsResponse classicPkg;
    classicPkg.result = "success";
    classicPkg.name = "v2old";
    classicPkg.uuid = "classic-pkg";
    UserClassicVmessProduct vmess;
    vmess.name = "HK vmess";
    vmess.address = "hk.example";
    vmess.port = 8443;
    vmess.uuid = "0b6c2a51-9f0e-4c1d-8a3b-5e7f9d2c4a6b";
    classicPkg.classic = QList<UserClassicVmessProduct>{vmess};
    classicPkg.newSystem = QList<NewSystemProduct>{};
    const UserProductsResponse freshPkg = product("fresh-pkg", "tokyo.example");
    const QList<UserProductsResponse> products{classicPkg, freshPkg};
    app->productsNotifier().setValue(products);

    struct Case {
        const char* name;
        NodeService::SelectedNode node;
        UserProductsResponse pkg;
        Json nodeType, nodeUuid, protocolType;
    };
    const std::vector<Case> cases = {
        {"classic", ProductNode(vmess), classicPkg, "classic", Json(vmess.uuid.toStdString()), Json(nullptr)},
        {"new system", nodeOf(freshPkg), freshPkg, "newSystem", Json("fresh-pkg"), Json("trojan")},
        {"automatic", *NodeService::buildDefaultAutoNode(freshPkg), freshPkg, "auto", Json(), Json()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = std::make_shared<TapView>();
        runTimed(taps->onNodeSelected(c.node, view, std::make_shared<TapHome>(), c.pkg));
        ASSERT_EQ(view->closes.size(), 1u);
        const std::optional<Json> stored = runTimed(SelectedNodeStore::read(QStringLiteral("test")));
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->value("nodeType", Json()), c.nodeType) << stored->dump();
        EXPECT_EQ(stored->value("productUuid", Json()), Json(c.pkg.uuid->toStdString()));
        EXPECT_EQ(stored->value("schemaVersion", Json()), Json(2));
        if (c.nodeType == "auto") {
            EXPECT_EQ(stored->value("isAutoNode", Json()), Json(true));
        } else {
            EXPECT_EQ(stored->value("nodeUuid", Json("absent")), c.nodeUuid);
            EXPECT_EQ(stored->value("protocolType", Json("absent")), c.protocolType);
        }
        // What the server list restores the running node from, and what the next start restores.
        const auto restored = NodeTapService::restoreNodeFromStorage(*stored, products, view->l10n());
        ASSERT_TRUE(restored.has_value());
        EXPECT_TRUE(NodeSelectionService::doNodesMatch(restored->node, c.node));
        EXPECT_EQ(restored->product.uuid, c.pkg.uuid);
    }
}

} // namespace

namespace {

TEST_F(NodeTapTest, APackageSwitchWhileConnectedToAnotherIsRefusedWithANotice) {
    QStringList notices;
    NodeTapService::Deps d;
    d.vpn = vpn.get();
    d.appState = app.get();
    d.clock = &env.clock;
    d.showInfo = [&](const QString& t) { notices << t; };
    NodeTapService service(d);
    const UserProductsResponse a = product("pkg-a");
    const UserProductsResponse b = product("pkg-b");
    runTimed(app->updateSelectedProduct(a, SelectionChangeReason::userSwitch));
    app->vpnStateNotifier.setValue(VpnConnectionState::connected);

    runTimed(service.switchToPackage(b));
    EXPECT_EQ(notices, QStringList{"Disconnect the VPN before switching to a different package."});
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "pkg-a");

    runTimed(service.switchToPackage(a));  // the same package goes through
    EXPECT_EQ(notices.size(), 1);
    app->vpnStateNotifier.setValue(VpnConnectionState::disconnected);
    runTimed(service.switchToPackage(b));
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "pkg-b");
}

UserProductsResponse hysteriaPackage() {
    UserProductsResponse p;
    p.uuid = "pkg-h";
    p.name = "Hy";
    NewSystemProduct h;
    h.name = "HY-1";
    h.address = "hy.example";
    h.port = 8443;
    h.protocolType = NewProtocolType::hysteria2;
    p.newSystem = QList<NewSystemProduct>{h};
    return p;
}

TEST(StoredSelectionRestore, FindsTheLiveNodeOrNothing) {
    const QList<UserProductsResponse> products{hysteriaPackage()};
    struct Case {
        const char* name;
        const char* record;
        bool restored;
    };
    const Case cases[] = {
        {"hysteria2 on another port", R"({"productUuid":"pkg-h","address":"hy.example","port":9000,"protocolType":"hysteria2"})", true},
        {"hy2 skips the port but is not hysteria2", R"({"productUuid":"pkg-h","address":"hy.example","port":9000,"protocolType":"hy2"})", false},
        {"no protocol", R"({"productUuid":"pkg-h","address":"hy.example","port":8443})", false},
        {"another address", R"({"productUuid":"pkg-h","address":"x.example","port":8443,"protocolType":"hysteria2"})", false},
        {"a package that is gone", R"({"productUuid":"pkg-x","address":"hy.example","port":8443,"protocolType":"hysteria2"})", false},
        {"an automatic node of a package that is gone", R"({"nodeType":"auto","isAutoNode":true,"id":"auto_selector_node","productUuid":"pkg-x"})", true},
        {"a country code that is not a text", R"({"nodeType":"auto","isAutoNode":true,"isCountryAutoNode":true,"countryCode":5,"productUuid":"pkg-h"})", false},
    };
    for (const Case& c : cases) {
        const auto restored = NodeTapService::restoreNodeFromStorage(Json::parse(c.record), products, nullptr);
        EXPECT_EQ(restored.has_value(), c.restored) << c.name;
        if (restored) EXPECT_EQ(restored->product.uuid, "pkg-h") << c.name;
    }
}

} // namespace

namespace {

UserProductsResponse countryPackage(const QString& uuid, const QString& address, const QString& country) {
    UserProductsResponse p;
    p.result = "success";
    p.name = "Pkg " + uuid;
    p.uuid = uuid;
    NewSystemProduct n;
    n.name = country.toUpper() + " 1";
    n.address = address;
    n.port = 443;
    n.protocolType = NewProtocolType::trojan;
    n.password = "pw";
    n.country = country;
    p.newSystem = QList<NewSystemProduct>{n};
    return p;
}

QStringList countryRows(const AppStateService& app) {
    QStringList rows;
    for (const AutoNode& a : app.countryAutoNodes) rows << a.countryCode() + "@" + a.productUuid;
    return rows;
}

} // namespace

// The server list's per-country automatic nodes belong to the package it shows: a package switch
// names the new package's countries, and a tap on one of them connects in that package.
TEST_F(NodeTapTest, SwitchingPackageRebuildsTheCountryAutomaticNodesOfTheNewPackage) {
    const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(QStringView(u"en"));
    const AppLocalizations* texts = english.get();
    app->setCurrentTexts([texts]() { return texts; });
    const UserProductsResponse a = countryPackage("pkg-a", "jp.example", "jp");
    const UserProductsResponse b = countryPackage("pkg-b", "us.example", "us");
    app->productsNotifier().setValue({a, b});
    runTimed(app->updateSelectedProduct(a, SelectionChangeReason::userSwitch));
    EXPECT_EQ(countryRows(*app), QStringList{"JP@pkg-a"});

    runTimed(taps->switchToPackage(b));
    EXPECT_EQ(app->selectedProductNotifier.value()->uuid, "pkg-b");
    EXPECT_EQ(countryRows(*app), QStringList{"US@pkg-b"});

    // Without the views' catalogue nothing is invented: the list stays as it was.
    app->setCurrentTexts([]() -> const AppLocalizations* { return nullptr; });
    runTimed(taps->switchToPackage(a));
    EXPECT_EQ(countryRows(*app), QStringList{"US@pkg-b"});
}

// A stored selection that is no node record at all cannot belong to the package just chosen.
TEST_F(NodeTapTest, AStoredSelectionOfAnotherFormatIsReplacedByTheNewPackagesAutomaticNode) {
    const UserProductsResponse a = product("pkg-a", "jp.example");
    const UserProductsResponse b = product("pkg-b", "us.example");
    runTimed(app->updateSelectedProduct(a, SelectionChangeReason::userSwitch));
    app->selectedNodeNotifier.setValue(nodeOf(a));
    for (const Json& stored : {Json("[1, 2]"), Json("{not json"), Json::array({1, 2})}) {
        SCOPED_TRACE(stored.dump());
        runTimed(app->updateSelectedProduct(a, SelectionChangeReason::userSwitch));
        app->selectedNodeNotifier.setValue(nodeOf(a));
        ASSERT_TRUE(SafeStorageService::instance().write(QStringLiteral("selectedNode"), stored, QStringLiteral("test")));
        drainEvents();
        runTimed(app->updateSelectedProduct(b, SelectionChangeReason::userSwitch));
        const auto& now = app->selectedNodeNotifier.value();
        ASSERT_TRUE(now && std::holds_alternative<AutoNode>(*now));
        EXPECT_EQ(std::get<AutoNode>(*now).productUuid, "pkg-b");
        const std::optional<Json> record = runTimed(SelectedNodeStore::read(QStringLiteral("test")));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->value("productUuid", ""), "pkg-b");
    }
}

TEST(StoredNodeUuidIdentity, IsTheStoredSelectionsOwnWhenItNamesThisNode) {
    NewSystemProduct node;
    node.address = "hy.example";
    node.port = 8443;
    node.protocolType = NewProtocolType::hysteria2;
    struct Case {
        const char* name;
        const char* record;
        std::optional<QString> nodeUuid, productUuid;
        bool found;
    };
    const Case cases[] = {
        {"the node", R"({"address":"hy.example","port":8443,"nodeUuid":"n-1","productUuid":"pkg-1"})", "n-1", "pkg-1", true},
        {"its port as text", R"({"address":"hy.example","port":"8443","productUuid":"pkg-1"})", std::nullopt, "pkg-1", true},
        {"another port", R"({"address":"hy.example","port":9000,"productUuid":"pkg-1"})", std::nullopt, std::nullopt, false},
        {"another address", R"({"address":"x.example","port":8443,"productUuid":"pkg-1"})", std::nullopt, std::nullopt, false},
        {"ids that are not texts", R"({"address":"hy.example","port":8443,"nodeUuid":7,"productUuid":null})", std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto identity = NodeSelectionService::storedNodeUuidIdentityIn(Json::parse(c.record), node);
        ASSERT_EQ(identity.has_value(), c.found);
        if (!identity) continue;
        EXPECT_EQ(identity->nodeUuid, c.nodeUuid);
        EXPECT_EQ(identity->productUuid, c.productUuid);
    }
    EXPECT_FALSE(NodeSelectionService::storedNodeUuidIdentityIn(std::nullopt, node).has_value());
}

// The connect authenticates a new-system node with the package the stored selection chose it in.
TEST_F(NodeTapTest, TheUserIdOfANewSystemNodeComesFromTheStoredSelectionThatNamesIt) {
    const UserProductsResponse a = product("pkg-a", "jp.example");
    const NewSystemProduct node = a.newSystem->first();
    UserProductsResponse shown = a;
    shown.uuid = "pkg-shown";
    // Nothing stored: the package's own uuid.
    EXPECT_EQ(runTimed(NodeSelectionService::userUuidForNewSystemNode(node, shown)), "pkg-shown");
    runTimed(app->updateSelectedProduct(a, SelectionChangeReason::userSwitch));
    runTimed(app->updateSelectedNode(nodeOf(a)));
    const auto identity = runTimed(NodeSelectionService::readStoredNodeUuidIdentityFor(node));
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->productUuid, "pkg-a");
    EXPECT_EQ(runTimed(NodeSelectionService::userUuidForNewSystemNode(node, shown)), "pkg-a");
    NewSystemProduct elsewhere = node;
    elsewhere.port = 8443;
    EXPECT_EQ(runTimed(NodeSelectionService::userUuidForNewSystemNode(elsewhere, shown)), "pkg-shown");
}

// The connect button told node selection the automatic node the tunnel runs on: a tap on it closes
// the list without a commit or a switch; a server node forgets it.
TEST_F(NodeTapTest, TheAutomaticNodeTheTunnelRunsOnClosesTheListWithoutASwitch) {
    const UserProductsResponse pkg = product("pkg-1");
    app->productsNotifier().setValue({pkg});
    const AutoNode automatic = *NodeService::buildDefaultAutoNode(pkg);
    app->vpnStateNotifier.setValue(VpnConnectionState::connected);
    taps->updateConnectedAutoNode(NodeService::SelectedNode(automatic));
    EXPECT_EQ(taps->connectedAutoNodeId(), automatic.id);
    auto view = std::make_shared<TapView>();
    auto home = std::make_shared<TapHome>();
    runTimed(taps->onNodeSelected(automatic, view, home, pkg));
    ASSERT_EQ(view->closes.size(), 1u);
    EXPECT_EQ(generations, 0);
    EXPECT_FALSE(app->selectedNodeNotifier.value().has_value());
    EXPECT_EQ(home->connecting, QList<bool>{false});
    EXPECT_TRUE(vpn->activeClaimLabels().isEmpty());

    // The stored map form of an automatic node is remembered too; a server node forgets it.
    taps->updateConnectedAutoNode(NodeService::SelectedNode(Json{{"isAutoNode", true}, {"id", "auto_country_JP"}, {"productUuid", "pkg-1"}}));
    EXPECT_EQ(taps->connectedAutoNodeId(), "auto_country_JP");
    EXPECT_EQ(taps->connectedAutoNodeProductUuid(), "pkg-1");
    taps->updateConnectedAutoNode(nodeOf(pkg));
    EXPECT_FALSE(taps->connectedAutoNodeId().has_value());
    EXPECT_FALSE(taps->connectedAutoNodeProductUuid().has_value());
}

// The package uuid of the automatic node the tunnel runs on is a node credential: the log line
// that records the node keeps only its first characters.
TEST_F(NodeTapTest, TheConnectedAutomaticNodesLogLineKeepsThePackageUuidMasked) {
    const QString uuid = QStringLiteral("5f0c1d2e-7a41-4b9c-9e3d-0123456789ab");
    LogCapture log;
    taps->updateConnectedAutoNode(NodeService::SelectedNode(Json{{"isAutoNode", true}, {"id", "auto_country_JP"}, {"productUuid", toStd(uuid)}}));
    EXPECT_EQ(taps->connectedAutoNodeProductUuid(), uuid);
    ASSERT_EQ(log.count(QStringLiteral("Connected auto node set to")), 1) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.count(uuid.mid(8)), 0) << log.lines.join('\n').toStdString();
    EXPECT_EQ(log.count(QStringLiteral("product=5f0c1d2e")), 1);
}

// A language switch while a tap waits replaces the list's catalogue: the committed tap rebuilds the
// package's country nodes with the catalogue of now, never with the one the switch freed.
TEST_F(NodeTapTest, ALanguageSwitchWhileATapWaitsIsReadAfterTheWait) {
    QStringList rebuiltIn;
    NodeTapService::Deps d;
    d.vpn = vpn.get();
    d.appState = app.get();
    d.clock = &env.clock;
    d.loadSettings = [this]() { return gatedSettings(); };
    d.rebuildCountryAutoNodes = [&rebuiltIn](const UserProductsResponse&, const AppLocalizations& l) {
        rebuiltIn << l.localeName() + QStringLiteral(":") + l.connected();
    };
    NodeTapService service(d);
    const UserProductsResponse pkg = product("pkg-1", "tokyo.example");
    auto view = std::make_shared<TapView>();
    settingsGate.emplace();
    auto tap = share(service.onNodeSelected(nodeOf(pkg), view, std::make_shared<TapHome>(), pkg));
    drainEvents();
    ASSERT_FALSE(tap.isDone());

    view->english = lookupAppLocalizations(QStringView(u"ar"));  // the old catalogue is gone
    settingsGate->complete();
    advanceUntilDone(env.clock, tap, 10000);
    waitFor(tap);
    ASSERT_EQ(view->closes.size(), 1u);
    EXPECT_EQ(rebuiltIn, QStringList{QStringLiteral("ar:") + lookupAppLocalizations(QStringView(u"ar"))->connected()});
}
