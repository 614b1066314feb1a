// A tap on a node in the server list: what is committed and stored, when the list closes, and the
// guard that keeps a second tap out while a connected switch runs.
#include "app_localizations.h"
#include "app_state_env.h"
#include "services/products/node_selection_service.h"
#include "services/products/selected_node_store.h"
#include "services/selection/node_tap_service.h"
#include "services/vpn/vpn_service.h"

using namespace qn;
using namespace qn::test;

namespace {

class TapView final : public NodeTapView {
public:
    std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(QStringView(u"en"));
    std::vector<std::optional<NodeService::SelectedNode>> closes;
    const AppLocalizations* l10n() const override { return english.get(); }
    void close(std::optional<NodeService::SelectedNode> result) override { closes.push_back(std::move(result)); }
};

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
