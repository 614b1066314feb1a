// A tap on a node in the server list: what is committed and stored, when the list closes, and the
// guard that keeps a second tap out while a connected switch runs.
#include "app_localizations.h"
#include "support/recording_tap_view.h"
#include "app_state_env.h"
#include "services/products/node_selection_service.h"
#include "services/products/selected_node_store.h"
#include "services/selection/node_tap_service.h"
#include "services/vpn/vpn_service.h"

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

TEST_F(NodeTapTest, ASecondTapDuringAConnectedSwitchIsIgnoredEvenPastTenSeconds) {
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

    // The switch may legitimately run far longer than 10 s (stop budget, corroboration, retries).
    env.clock.advance(11000);
    auto secondView = std::make_shared<TapView>();
    runTimed(taps->onNodeSelected(nodeOf(other), secondView, home, other));
    EXPECT_TRUE(secondView->closes.empty());
    EXPECT_TRUE(taps->nodeSwitchInProgress());

    // The first tap fails to make its document: nothing is torn down or committed, and the guard,
    // the claim and the connecting flag are all released.
    settingsGate->complete();
    advanceUntilDone(env.clock, first, 10000);
    waitFor(first);
    EXPECT_EQ(generations, 1);
    EXPECT_FALSE(taps->nodeSwitchInProgress());
    EXPECT_FALSE(taps->switchingNodeKey.value().has_value());
    EXPECT_TRUE(vpn->activeClaimLabels().isEmpty());
    ASSERT_FALSE(home->connecting.isEmpty());
    EXPECT_FALSE(home->connecting.last());
    EXPECT_FALSE(app->selectedNodeNotifier.value().has_value());
    EXPECT_TRUE(view->closes.empty());

    // A later tap is taken again.
    settingsGate.reset();
    app->vpnStateNotifier.setValue(VpnConnectionState::disconnected);
    runTimed(taps->onNodeSelected(nodeOf(other), secondView, home, other));
    EXPECT_EQ(secondView->closes.size(), 1u);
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
