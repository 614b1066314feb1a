// What the tray menu shows for a state: items, labels, ticks and which items are enabled.
#include "app_localizations.h"
#include "services/desktop/tray_action_dispatcher.h"
#include "services/desktop/tray_menu_presenter.h"
#include "services/desktop/tray_state_controller.h"
#include "services/account/app_state_service.h"
#include "support/fake_clock.h"
#include "services/vpn/vpn_debounce_config.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace qn;
using Type = TrayMenuItem::Type;

namespace {

QStringList keysOf(const QList<TrayMenuItem>& menu) {
    QStringList out;
    for (const auto& i : menu) out << (i.type == Type::separator ? QStringLiteral("-") : i.key.isEmpty() ? i.label : i.key);
    return out;
}

const TrayMenuItem* byKey(const QList<TrayMenuItem>& menu, const QString& key) {
    for (const auto& i : menu) {
        if (i.key == key) return &i;
        if (const auto* c = byKey(i.children, key)) return c;
    }
    return nullptr;
}

TraySnapshot signedIn() {
    TraySnapshot s;
    s.hasAppState = true;
    s.canInitiateConnection = true;
    s.showPurchase = true;
    s.showUpdateItems = true;
    s.updateLabel = "Check for Updates";
    s.nodeEntries = {{"new_u1_jp.example_443_vless", "Tokyo"}, {"classic_c1_sg.example_80", "Singapore"}};
    s.selectedNodeId = "new_u1_jp.example_443_vless";
    s.currentNodeLabel = "Tokyo";
    return s;
}

TEST(TrayMenu, FallbackWithoutAnAccount) {
    const TrayMenuBuild b = TrayMenuPresenter::build(TraySnapshot{}, TrayStrings{});
    EXPECT_EQ(keysOf(b.menu), QStringList({"status_display", "-", "show_window", "-", "force_exit"}));
    EXPECT_EQ(b.menu[0].label, "○ Disconnected");
    EXPECT_FALSE(b.menu[0].enabled);
}

TEST(TrayMenu, FullMenuFollowsStateModeAndNodes) {
    TraySnapshot s = signedIn();
    TrayMenuBuild b = TrayMenuPresenter::build(s, TrayStrings{});
    EXPECT_EQ(keysOf(b.menu), QStringList({"connection_action", "-", "PAC Mode", "Node: Tokyo", "-", "show_window", "-", "purchase",
                                           "faq", "feedback", "-", "check_updates", "auto_update", "-", "force_exit"}));
    const TrayMenuItem& nodes = b.menu[3];
    ASSERT_EQ(nodes.children.size(), 2);
    EXPECT_EQ(nodes.children[0].label, "Tokyo");
    EXPECT_TRUE(nodes.children[0].checked);
    EXPECT_EQ(nodes.children[1].label, "Singapore");
    EXPECT_FALSE(nodes.children[1].checked);
    EXPECT_TRUE(byKey(b.menu, "auto_update")->checked);

    struct Case {
        VpnConnectionState state;
        bool canInitiate;
        const char* label;
        bool enabled;
    };
    for (const Case& c : {Case{VpnConnectionState::disconnected, true, "Connect • Disconnected", true},
                          Case{VpnConnectionState::disconnected, false, "Connect • Disconnected", false},
                          Case{VpnConnectionState::genericError, true, "Connect • Error", true},
                          Case{VpnConnectionState::connecting, true, "Disconnect • Connecting...", false},
                          Case{VpnConnectionState::connected, false, "Disconnect • Connected", true},
                          Case{VpnConnectionState::disconnecting, true, "Disconnect • Disconnecting...", false}}) {
        s.vpnState = c.state;
        s.canInitiateConnection = c.canInitiate;
        const TrayMenuBuild built = TrayMenuPresenter::build(s, TrayStrings{});
        const TrayMenuItem* action = byKey(built.menu, "connection_action");
        EXPECT_EQ(action->label, c.label);
        EXPECT_EQ(action->enabled, c.enabled) << c.label;
    }

    // Direct Priority shows as PAC; a remote lock disables both mode rows; no nodes, no node menu.
    s.effectiveMode = RoutingMode::directPriority;
    s.baseModeLocked = true;
    s.nodeEntries.clear();
    b = TrayMenuPresenter::build(s, TrayStrings{});
    EXPECT_EQ(keysOf(b.menu).mid(0, 4), QStringList({"connection_action", "-", "PAC Mode", "-"}));
    EXPECT_TRUE(byKey(b.menu, "pac_mode")->checked);
    EXPECT_FALSE(byKey(b.menu, "pac_mode")->enabled);
    EXPECT_FALSE(byKey(b.menu, "global_mode")->enabled);
    s.effectiveMode = RoutingMode::global;
    b = TrayMenuPresenter::build(s, TrayStrings{});
    EXPECT_EQ(b.menu[2].label, "Global Mode");
    EXPECT_TRUE(byKey(b.menu, "global_mode")->checked);
}

// Names from the account service are cut to a row's worth: the node, its package and the node
// the menu's title names, each with an ellipsis, the start kept.
TEST(TrayMenu, LongNamesFromTheServiceAreCutToARow) {
    const QString longNode = QString(5000, QChar(u'N'));
    const QString longPackage = QString(5000, QChar(u'P'));
    TraySnapshot s = signedIn();
    UserProductsResponse first;
    first.name = longPackage;
    UserProductsResponse second;
    second.name = QStringLiteral("Starter");
    s.nodeSource.products = {first, second};
    s.nodeEntries = {{"a", longNode, true, TrayNodeRef{0, 0}}, {"b", "Tokyo", true, TrayNodeRef{1, 0}}};
    s.currentNodeLabel = longNode;
    const TrayMenuBuild b = TrayMenuPresenter::build(s, TrayStrings{});
    const TrayMenuItem* nodes = nullptr;
    for (const auto& i : b.menu)
        if (i.label.startsWith("Node:")) nodes = &i;
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->children.size(), 2);
    const TrayMenuItem& package = nodes->children[0];
    ASSERT_EQ(package.children.size(), 1);
    for (const QString& label : {nodes->label, package.label, package.children[0].label}) {
        EXPECT_LE(label.size(), 100) << label.left(20).toStdString();
        EXPECT_TRUE(label.endsWith(QChar(0x2026))) << label.left(20).toStdString();
    }
    EXPECT_TRUE(package.label.startsWith("PPPP"));
    EXPECT_TRUE(package.children[0].label.startsWith("NNNN"));
    EXPECT_EQ(nodes->children[1].label, "Starter");
}

TEST(TrayMenu, NodeIdsOfDifferentKindsNeverCollide) {
    NewSystemProduct n;
    n.name = "A";
    n.address = "h";
    n.port = 1;
    n.protocolType = NewProtocolType::vless;
    UserClassicVmessProduct c;
    c.name = "A";
    c.address = "h";
    c.port = 1;
    const auto newId = trayNodeIdFor(TrayNodePayload(ProductNode(n)));
    const auto classicId = trayNodeIdFor(TrayNodePayload(ProductNode(c)));
    EXPECT_EQ(newId, "new_ns_h_1_vless");
    EXPECT_EQ(classicId, "classic_00000000-0000-0000-0000-000000000000_h_1");
    EXPECT_EQ(trayNodeIdFor(TrayNodePayload(Json::object({{"id", "h_1"}}))), "map_h_1");
    EXPECT_EQ(trayNodeIdFor(TrayNodePayload(Json::object({{"address", "h"}, {"port", 1}}))), "map_h_1");
    EXPECT_FALSE(trayNodeIdFor(TrayNodePayload(Json("loose text"))));
}

TEST(TrayMenu, TextsInEveryLanguage) {
    // Each language's menu: the catalogue's own words, none left empty.
    for (const char* locale : {"en", "ar", "fa", "ja", "ko", "ru", "vi", "zh", "zh_TW"}) {
        const auto catalogue = lookupAppLocalizations(QString::fromLatin1(locale));
        const TrayStrings s = TrayStrings::from(catalogue.get());
        const TrayMenuBuild b = TrayMenuPresenter::build(signedIn(), s);
        EXPECT_EQ(byKey(b.menu, "force_exit")->label, catalogue->trayQuit()) << locale;
        EXPECT_EQ(byKey(b.menu, "connection_action")->label, catalogue->trayConnect() + " • " + catalogue->trayStatusDisconnected()) << locale;
        EXPECT_EQ(byKey(b.menu, "show_window")->label, catalogue->trayOpenWindow()) << locale;
        if (QLatin1String(locale) != QLatin1String("en")) EXPECT_NE(s.quit, TrayStrings{}.quit) << locale;
    }
}

Task<> countCall(int* n) {
    ++*n;
    co_return;
}

Task<> pick(QList<std::pair<TrayNodePayload, std::optional<UserProductsResponse>>>* picked, TrayNodePayload node,
            std::optional<UserProductsResponse> product) {
    picked->append({std::move(node), std::move(product)});
    co_return;
}

// A node at port 443 (vless) or, with a classic uuid, a classic node at port 80.
template <class Node>
Node nodeAt(const QString& name, const QString& address, const QString& classicUuid = {}) {
    Node n;
    n.name = name;
    n.address = address;
    if constexpr (std::is_same_v<Node, NewSystemProduct>) {
        n.uuid = "u-" + name;
        n.port = 443;
        n.protocolType = NewProtocolType::vless;
    } else {
        n.uuid = classicUuid;
        n.port = 80;
    }
    return n;
}

// Every node of every package is listed once, ticked where selected, and choosing one hands the
// node itself and its own package to the selection, whichever package it is in.
TEST(TrayActions, ChoosingANodeSelectsThatNodeOfItsPackage) {
    FakeClock clock;
    AppStateService app(clock);
    app.userStateNotifier.setValue(UserState::loginNormal);
    UserProductsResponse first;
    first.uuid = "pkg-1";
    first.name = "Premium";
    first.classic = QList<UserClassicVmessProduct>{nodeAt<UserClassicVmessProduct>("Osaka", "os.example", "c1")};
    first.newSystem = QList<NewSystemProduct>{nodeAt<NewSystemProduct>("Tokyo", "jp.example"), nodeAt<NewSystemProduct>("Berlin", "de.example")};
    UserProductsResponse second;
    second.uuid = "pkg-2";
    second.name = "Starter";
    // The same node in both packages is listed once.
    second.newSystem = QList<NewSystemProduct>{nodeAt<NewSystemProduct>("Auckland", "nz.example"), nodeAt<NewSystemProduct>("Tokyo", "jp.example")};
    app.productsNotifier().setValue({first, second});
    // A selection stored as a map is ticked on the node it stands for.
    app.selectedNodeNotifier.setValue(TrayNodePayload(Json{{"id", "x"}, {"name", "Berlin"}, {"address", "de.example"}, {"port", 443}}));
    TrayStateController state(nullptr, nullptr, [](bool) {});
    state.bindAppStateService(&app);

    const TraySnapshot snap = test::runTask(state.snapshot(TrayStrings{}));
    const TrayMenuBuild b = TrayMenuPresenter::build(snap, TrayStrings{});
    const TrayMenuItem* nodes = nullptr;
    for (const auto& i : b.menu)
        if (i.label.startsWith("Node:")) nodes = &i;
    ASSERT_TRUE(nodes);
    // Each package is a submenu under its name (the same names recur across packages); the stored
    // selection kept apart from the lists stays beside them.
    QStringList top;
    for (const auto& n : nodes->children) top << n.label + (n.type == Type::submenu ? "/" : "");
    EXPECT_EQ(top, (QStringList{"Premium/", "Starter/", "Berlin"}));
    QList<const TrayMenuItem*> leaves;
    QStringList shown;
    for (const auto& n : nodes->children) {
        if (n.type != Type::submenu) leaves << &n;
        for (const auto& leaf : n.children) leaves << &leaf;
    }
    for (const TrayMenuItem* n : leaves) shown << n->label + (n->checked ? "*" : "");
    EXPECT_EQ(shown, (QStringList{"Berlin*", "Osaka", "Tokyo", "Auckland", "Berlin"}));
    EXPECT_EQ(trayItemKey(*leaves[0], b.nodeSource), "node_new_u-Berlin_de.example_443_vless");
    EXPECT_EQ(trayItemKey(*leaves[4], b.nodeSource), "node_map_x");

    QList<std::pair<TrayNodePayload, std::optional<UserProductsResponse>>> picked;
    TrayActionDeps deps;
    deps.selectNode = [&picked](TrayNodePayload node, std::optional<UserProductsResponse> product) {
        return pick(&picked, std::move(node), std::move(product));
    };
    TrayActionDispatcher dispatcher(deps);
    TrayActionContext c;
    c.stateController = &state;
    c.nodePayload = [&b, &leaves](const QString& nodeId) -> std::optional<TrayNodePayload> {
        for (const TrayMenuItem* n : leaves)
            if (n->node && trayItemKey(*n, b.nodeSource) == "node_" + nodeId) return b.nodeSource.payloadAt(*n->node);
        return std::nullopt;
    };
    for (const TrayMenuItem* n : leaves) test::runTask(dispatcher.dispatch(trayItemKey(*n, b.nodeSource), c));
    ASSERT_EQ(picked.size(), 5);
    QStringList chosen;
    for (const auto& [node, product] : picked)
        chosen << trayNodeIdFor(node).value_or("?") + "@" + (product ? product->uuid.value_or("?") : QString("none"));
    EXPECT_EQ(chosen, (QStringList{"new_u-Berlin_de.example_443_vless@pkg-1", "classic_c1_os.example_80@pkg-1",
                                   "new_u-Tokyo_jp.example_443_vless@pkg-1", "new_u-Auckland_nz.example_443_vless@pkg-2",
                                   "map_x@pkg-1"}));
    EXPECT_EQ(nodeName(std::get<ProductNode>(picked[3].first)), "Auckland");
    EXPECT_EQ(std::get<Json>(picked[4].first)["address"], "de.example");
}

TEST(TrayActions, ANodeIdNoLongerInTheMenuSelectsNothing) {
    FakeClock clock;
    AppStateService app(clock);
    app.userStateNotifier.setValue(UserState::loginNormal);
    TrayStateController state(nullptr, nullptr, [](bool) {});
    state.bindAppStateService(&app);
    int selections = 0, shown = 0, servers = 0;
    TrayActionDeps deps;
    deps.selectNode = [&selections](TrayNodePayload, std::optional<UserProductsResponse>) { return countCall(&selections); };
    deps.showServers = [&servers] { ++servers; };
    TrayActionDispatcher dispatcher(deps);
    TrayActionContext c;
    c.stateController = &state;
    c.showWindow = [&shown] { ++shown; };
    test::runTask(dispatcher.dispatch("node_new_gone_h_1_vless", c));
    EXPECT_EQ(selections, 0);
    EXPECT_EQ(servers, 1);
    EXPECT_EQ(shown, 1);
    // Unknown keys, the empty one included, do nothing.
    test::runTask(dispatcher.dispatch("", c));
    test::runTask(dispatcher.dispatch("launch_at_login_admin", c));
    EXPECT_EQ(selections + servers + shown, 2);
}

// A connect that runs until the test ends it, and reports whether it learnt that a later request
// overtook it.
struct PendingConnect {
    int started = 0;
    bool sawSuperseded = false;
    std::optional<Completer<void>> release;
};
Task<> pendingConnect(PendingConnect* p, std::function<bool()> superseded) {
    ++p->started;
    p->release.emplace();
    const SharedFuture<void> done = p->release->future();
    co_await done;
    p->sawSuperseded = superseded();
}

struct SignedInTray {
    FakeClock clock;
    AppStateService app{clock};
    TrayStateController state{nullptr, nullptr, [](bool) {}};
    SignedInTray() {
        VPNDebounceConfig::reset();
        app.userStateNotifier.setValue(UserState::loginNormal);
        UserProductsResponse p;
        p.uuid = "pkg-1";
        p.newSystem = QList<NewSystemProduct>{nodeAt<NewSystemProduct>("Tokyo", "jp.example")};
        app.productsNotifier().setValue({p});
        app.selectedProductNotifier.setValue(p);
        app.selectedNodeNotifier.setValue(TrayNodePayload(ProductNode(p.newSystem->first())));
        state.bindAppStateService(&app);
    }
    ~SignedInTray() { VPNDebounceConfig::reset(); }
    // A connect that runs until the test ends it, and counted disconnects.
    TrayActionDeps deps(PendingConnect& pending, int& disconnects) {
        TrayActionDeps d;
        d.clock = &clock;
        d.connect = [&pending](std::function<bool()> superseded) { return pendingConnect(&pending, std::move(superseded)); };
        d.disconnect = [&disconnects] { return countCall(&disconnects); };
        return d;
    }
    TrayActionContext context(std::optional<TrayConnectionRequest> shown) {
        TrayActionContext c;
        c.stateController = &state;
        c.shownConnection = shown;
        return c;
    }
};

// A signed-in tray whose "Connect" was clicked and whose connect runs until the test ends it,
// with the disconnects counted.
struct TrayWithAConnectUnderWay : SignedInTray {
    PendingConnect pending;
    int disconnects = 0;
    TrayActionDispatcher dispatcher{deps(pending, disconnects)};
    SharedFuture<void> connecting = share(dispatcher.dispatch("connection_action", context(TrayConnectionRequest::connect)));
    TrayWithAConnectUnderWay() { test::drainEvents(); }
};

// The item does what it offered when the menu was built, whatever the tunnel did since: the
// user's last request wins, from whichever control it came.
TEST(TrayActions, TheConnectionItemDoesWhatItOfferedAndTheLastRequestWins) {
    using R = TrayConnectionRequest;
    EXPECT_EQ(trayConnectionRequestFor(VpnConnectionState::disconnected), R::connect);
    EXPECT_EQ(trayConnectionRequestFor(VpnConnectionState::genericError), R::connect);
    EXPECT_EQ(trayConnectionRequestFor(VpnConnectionState::connecting), R::disconnect);
    EXPECT_EQ(trayConnectionRequestFor(VpnConnectionState::connected), R::disconnect);
    {
        SignedInTray t;
        TraySnapshot snap = signedIn();
        snap.vpnState = VpnConnectionState::disconnected;
        EXPECT_EQ(TrayMenuPresenter::build(snap, TrayStrings{}).connectionRequest, R::connect);
        EXPECT_FALSE(TrayMenuPresenter::build(TraySnapshot{}, TrayStrings{}).connectionRequest);
    }

    // Home connected a moment ago; the menu still reads "Connect": the click leaves the connect
    // under way alone (it used to stop it).
    {
        SignedInTray t;
        int connects = 0, disconnects = 0;
        TrayActionDeps deps;
        deps.clock = &t.clock;
        deps.connect = [&connects](std::function<bool()>) { return countCall(&connects); };
        deps.disconnect = [&disconnects] { return countCall(&disconnects); };
        TrayActionDispatcher dispatcher(deps);
        t.app.vpnStateNotifier.setValue(VpnConnectionState::connecting);
        test::runTask(dispatcher.dispatch("connection_action", t.context(R::connect)));
        EXPECT_EQ(connects + disconnects, 0);
        // A menu that offered "Disconnect" stops the tunnel.
        test::runTask(dispatcher.dispatch("connection_action", t.context(R::disconnect)));
        EXPECT_EQ(disconnects, 1);
    }

    // A disconnect while a tray connect runs is carried out, and the connect learns it has been
    // overtaken (so it does not start again afterwards).
    {
        TrayWithAConnectUnderWay t;
        ASSERT_EQ(t.pending.started, 1);
        t.app.vpnStateNotifier.setValue(VpnConnectionState::connected);
        test::runTask(t.dispatcher.dispatch("connection_action", t.context(R::disconnect)));
        EXPECT_EQ(t.disconnects, 1);
        t.pending.release->complete();
        test::waitFor(t.connecting);
        EXPECT_TRUE(t.pending.sawSuperseded);
        EXPECT_FALSE(t.dispatcher.isBusy());
    }

    // "Connect" right after a disconnect waits out the cooldown rather than being dropped; a
    // disconnect request meanwhile cancels it.
    {
        SignedInTray t;
        int connects = 0, disconnects = 0;
        TrayActionDeps deps;
        deps.clock = &t.clock;
        deps.connect = [&connects, &t](std::function<bool()>) {
            t.app.vpnStateNotifier.setValue(VpnConnectionState::connected);
            return countCall(&connects);
        };
        deps.disconnect = [&disconnects] { return countCall(&disconnects); };
        TrayActionDispatcher dispatcher(deps);
        VPNDebounceConfig::updateConnectionAttemptTime(t.clock);
        t.clock.advance(500);
        auto waiting = share(dispatcher.dispatch("connection_action", t.context(R::connect)));
        test::drainEvents();
        EXPECT_EQ(connects, 0);
        t.clock.advance(1499);
        test::drainEvents();
        EXPECT_EQ(connects, 0);
        t.clock.advance(2);
        test::waitFor(waiting);
        EXPECT_EQ(connects, 1);

        // Clicked again while it waits: "Connect" still gives one connect, not none; "Disconnect"
        // cancels the waiting one.
        const struct {
            R again;
            int connectsAdded;
        } clicks[] = {{R::connect, 1}, {R::disconnect, 0}};
        for (const auto& c : clicks) {
            const int before = connects;
            t.app.vpnStateNotifier.setValue(VpnConnectionState::disconnected);
            VPNDebounceConfig::updateConnectionAttemptTime(t.clock);
            waiting = share(dispatcher.dispatch("connection_action", t.context(R::connect)));
            test::drainEvents();
            test::runTask(dispatcher.dispatch("connection_action", t.context(c.again)));
            t.clock.advance(2500);
            test::waitFor(waiting);
            EXPECT_EQ(connects, before + c.connectsAdded) << int(c.again);
        }
    }

    // Connect, disconnect (which stops that connect) and connect again while the first still winds
    // down: the tunnel is asked up again once it has gone down.
    {
        TrayWithAConnectUnderWay t;
        t.app.vpnStateNotifier.setValue(VpnConnectionState::connecting);
        test::runTask(t.dispatcher.dispatch("connection_action", t.context(R::disconnect)));
        t.app.vpnStateNotifier.setValue(VpnConnectionState::disconnected);
        test::runTask(t.dispatcher.dispatch("connection_action", t.context(R::connect)));
        EXPECT_EQ(t.pending.started, 1);
        t.pending.release->complete();
        test::drainEvents();
        t.clock.advance(2100);
        test::drainEvents();
        EXPECT_EQ(t.pending.started, 2);
        EXPECT_FALSE(t.pending.sawSuperseded);
        t.pending.release->complete();
        test::waitFor(t.connecting);
        EXPECT_EQ(t.disconnects, 1);
    }
}

// A node item hands the node to the node tap, which moves a running tunnel itself: no restart
// follows that would tear the new node down again.
TEST(TrayActions, ANodeChosenWhileConnectedIsNotRestartedOver) {
    SignedInTray t;
    t.app.vpnStateNotifier.setValue(VpnConnectionState::connected);
    QList<std::pair<TrayNodePayload, std::optional<UserProductsResponse>>> picked;
    int restarts = 0;
    TrayActionDeps deps;
    deps.clock = &t.clock;
    deps.selectNode = [&picked](TrayNodePayload node, std::optional<UserProductsResponse> product) {
        return pick(&picked, std::move(node), std::move(product));
    };
    deps.restartConnection = [&restarts](std::function<bool()>) { return countCall(&restarts); };
    TrayActionDispatcher dispatcher(deps);
    TrayActionContext c = t.context(std::nullopt);
    const TrayNodePayload tokyo = *t.app.selectedNodeNotifier.value();
    c.nodePayload = [tokyo](const QString&) -> std::optional<TrayNodePayload> { return tokyo; };
    test::runTask(dispatcher.dispatch("node_" + *trayNodeIdFor(tokyo), c));
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0].second->uuid, "pkg-1");
    EXPECT_EQ(restarts, 0);
}

} // namespace
